// Exposure rendering: linear 16-bit RGB at a per-channel scale to the 8-bit
// RGB the camera would show, through a 12-bit fixed-point model of its
// rendering (white-balance scale, colour matrix, punch tone curve on a
// brightness measure, saturation curve per channel, and a saturation
// adjustment from shadow to highlight).
//
// The per-call setup (matrix quantisation, the shift and 15-bit multiplier
// of every channel's scale) runs once per call; every pixel then uses only
// integer arithmetic except for the tone gain and the saturation-curve
// index. Results are exact to the bit: the kernel is built with strict_float
// so the shift, whose logarithm sits right at the edges of its floor for
// scales that are powers of two, comes out the same on every build. The
// 16-bit wraps of the fixed-point steps are part of the behaviour.
//
// The output is covered by tiles of 8 columns by 3 rows; the last tile of
// each axis is shifted back to end at the far edge, so the output must be at
// least 8 x 3. Runs on the calling thread.
#include "Halide.h"

namespace {

using Halide::cast;
using Halide::clamp;
using Halide::Expr;
using Halide::Func;
using Halide::MemoryType;
using Halide::TailStrategy;
using Halide::Tuple;
using Halide::Var;

constexpr int kTileWidth = 8;
constexpr int kTileHeight = 3;

// Low 16 bits of an int32 read as signed, widened again.
Expr Wrap16(const Expr& v) { return cast<int32_t>(cast<int16_t>(v)); }

// (v + 2^(n-1)) >> n: round halves up.
Expr RoundShift(const Expr& v, int n) { return (v + (1 << (n - 1))) >> n; }

class ExposeHq : public Halide::Generator<ExposeHq> {
 public:
  Input<Halide::Buffer<uint16_t>> input{"input", 3};
  Input<Halide::Buffer<float>> rgb_scales{"rgb_scales", 1};
  Input<Halide::Buffer<float>> ccm{"ccm", 2};
  Input<Halide::Buffer<int16_t>> punch_curve_plus_inv_sat_curve{
      "punch_curve_plus_inv_sat_curve", 1};
  Input<Halide::Buffer<int16_t>> sat_curve{"sat_curve", 1};
  Input<float> white_level{"white_level"};
  Input<float> highlight_saturation{"highlight_saturation"};
  Input<float> shadow_saturation{"shadow_saturation"};
  Output<Halide::Buffer<uint8_t>> result{"result", 3};

  void generate() {
    // ---- Per call ----
    // Colour matrix with 12 fractional bits; ccm(j, i) takes input channel
    // j into output channel i.
    matrix_(j_, i_) =
        cast<int16_t>(clamp(Halide::round(ccm(j_, i_) * 4096.0f), -32768.0f, 32767.0f));
    // Each channel's scale into the 12-bit domain, as 2^shift x mult / 2^15.
    // The logarithm is Halide's own polynomial; a negative scale gives NaN,
    // which the upper clamp turns into 16 (and the multiplier into 0).
    Expr inv_white = 1.0f / white_level;
    scale12_(c_) = (rgb_scales(c_) * 4095.0f) * inv_white;
    Expr w = scale12_(c_);
    shift_(c_) = cast<int32_t>(
        clamp(Halide::floor(Halide::log(w) / 0.6931472f), 0.0f, 16.0f));
    Expr reduced = w / cast<float>(Expr(1) << shift_(c_));
    mult_(c_) = cast<uint32_t>(
        clamp(Halide::round(reduced * 32768.0f), 0.0f, 65535.0f));
    // Saturation factors, 12 fractional bits, truncated toward zero.
    Expr hq = cast<int32_t>(cast<int16_t>(
        clamp(highlight_saturation * 4096.0f, -32768.0f, 32767.0f)));
    Expr sq = cast<int32_t>(cast<int16_t>(
        clamp(shadow_saturation * 4096.0f, -32768.0f, 32767.0f)));
    Expr d = Wrap16(sq - hq);

    // ---- Per pixel ----
    // 1. Scale to 12 bits.
    Expr a[3];
    for (int c = 0; c < 3; ++c) {
      Expr in = cast<uint32_t>(input(x_, y_, c));
      Expr shifted = Halide::min(in << cast<uint32_t>(shift_(c)), Expr(65535u));
      a[c] = cast<int32_t>(
          Halide::min((shifted * mult_(c) + Expr(16384u)) >> Expr(15u), Expr(4095u)));
    }
    // 2. Colour matrix.
    Expr b[3];
    for (int i = 0; i < 3; ++i) {
      Expr sum = cast<int32_t>(matrix_(0, i)) * a[0] +
                 cast<int32_t>(matrix_(1, i)) * a[1] +
                 cast<int32_t>(matrix_(2, i)) * a[2];
      b[i] = clamp(RoundShift(sum, 12), 0, 4095);
    }
    // 3. Brightness, about (3 hi + lo) / 4.
    Expr hi = Halide::max(b[0], b[1], b[2]);
    Expr lo = Halide::min(b[0], b[1], b[2]);
    Expr luma = (hi + ((lo + hi + 1) >> 1) + 1) >> 1;
    // 4. Tone gain; it never darkens. luma lies in [0, 4095]; the clamp
    // only tells the bounds of the table read.
    Expr punch = cast<float>(punch_curve_plus_inv_sat_curve(clamp(luma, 0, 4095)));
    Expr gain = Halide::min(
        Halide::max(punch * (1.0f / cast<float>(Halide::max(luma, 1))), 1.0f), 32767.0f);
    // 5. Saturation curve. The product is never negative; the clamp only
    // tells the bounds of the table read.
    Expr s[3];
    for (int c = 0; c < 3; ++c) {
      Expr t = cast<int32_t>(Halide::min(Halide::round(cast<float>(b[c]) * gain), 4095.0f));
      s[c] = cast<int32_t>(sat_curve(clamp(t, 0, 4095)));
    }
    // 6. Saturation adjustment about the mid value, from the shadow factor
    // at black to the highlight factor at white.
    Expr lo2 = Halide::min(s[0], s[1], s[2]);
    Expr hi2 = Halide::max(s[0], s[1], s[2]);
    Expr mid = (lo2 + hi2 + 1) >> 1;
    Expr dark = Wrap16(4095 - mid);
    Expr q = Wrap16(RoundShift(dark * dark, 12));
    Expr factor = Wrap16(hq + Wrap16(RoundShift(d * q, 12)));
    // 7. Vivid colours (bright maximum, dark minimum) move back towards
    // their unadjusted values by up to about 64 %.
    Expr r = Wrap16(RoundShift(Wrap16(4095 - lo2) * hi2, 12));
    Expr r2 = Wrap16(RoundShift(r * r, 12));
    Expr k = RoundShift(r2 * 20972, 15);
    Expr out[3];
    for (int c = 0; c < 3; ++c) {
      Expr u = Halide::max(
          0, Wrap16(mid + Wrap16(RoundShift(Wrap16(s[c] - mid) * factor, 12))));
      Expr v = Wrap16(u + Wrap16(RoundShift(Wrap16(s[c] - u) * k, 12)));
      // 8. Back to 8 bits.
      out[c] = cast<uint8_t>(clamp((v + 8) >> 4, 0, 255));
    }
    rendered_(x_, y_) = Tuple(out[0], out[1], out[2]);
    result(x_, y_, c_) = Halide::mux(c_, {rendered_(x_, y_)[0], rendered_(x_, y_)[1],
                                         rendered_(x_, y_)[2]});

    // ---- Constraints ----
    input.dim(0).set_stride(3);
    input.dim(2).set_min(0).set_extent(3).set_stride(1);
    punch_curve_plus_inv_sat_curve.dim(0).set_min(0).set_extent(4096);
    result.dim(0).set_stride(3);
    result.dim(2).set_min(0).set_extent(3).set_stride(1);

    // ---- Schedule ----
    // The setup tables are tiny and computed once per call, on the stack.
    matrix_.compute_root().bound(j_, 0, 3).bound(i_, 0, 3).store_in(MemoryType::Stack);
    scale12_.compute_root().bound(c_, 0, 3).store_in(MemoryType::Stack);
    shift_.compute_root().bound(c_, 0, 3).store_in(MemoryType::Stack);
    mult_.compute_root().bound(c_, 0, 3).store_in(MemoryType::Stack);
    // 8 x 3 tiles; the last tile of a row or column is shifted inwards, so
    // edge pixels may be computed twice with the same result.
    result.bound(c_, 0, 3)
        .split(y_, yo_, yi_, kTileHeight, TailStrategy::ShiftInwards)
        .split(x_, xo_, xi_, kTileWidth, TailStrategy::ShiftInwards)
        .reorder(c_, xi_, yi_, xo_, yo_)
        .unroll(c_)
        .vectorize(xi_)
        .unroll(yi_);
    // One tile of rendered pixels at a time, kept in registers or on the
    // stack, then interleaved into the output.
    rendered_.compute_at(result, xo_).store_in(MemoryType::Stack).vectorize(x_).unroll(y_);
  }

 private:
  Var x_{"x"}, y_{"y"}, c_{"c"}, i_{"i"}, j_{"j"};
  Var xo_{"xo"}, xi_{"xi"}, yo_{"yo"}, yi_{"yi"};
  Func matrix_{"matrix"}, scale12_{"scale12"}, shift_{"shift"}, mult_{"mult"};
  Func rendered_{"rendered"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(ExposeHq, expose_hq)
