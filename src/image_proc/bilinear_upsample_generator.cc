// Bilinear upsampling of 8- and 16-bit images in 16.16 fixed point: the
// generator behind vexa::BilinearUpsampleU8Halide and
// vexa::BilinearUpsampleU16Halide. The sample type comes from the
// "input.type" parameter (uint8 or uint16); the output has the same type.
//
// Sampling: output pixel v maps to the source position
//   pos(v) = (2v + 1) * step - 65536,  step = round_to_even(65536 / rate),
// twice the source coordinate with 16 fraction bits. The left (upper) tap is
// pos >> 17, the right (lower) tap the next one, and the right tap's weight is
// the top 8 of the 17 fraction bits, counted in 255ths (16-bit samples: that
// byte repeated, in 65535ths). Rows are interpolated first into the per-row
// scratch "upsampled_y", rounded to the sample type, then columns; every tap
// is clamped to the input on its own.
//
// At rates of exactly 2 on both axes the step is the constant 32768, and the
// simplifier turns the taps into (v - 1) >> 1 and the weights into the
// parity of v, so those bodies are exact at every coordinate and need no
// position arithmetic.
#include <cstdint>
#include <stdexcept>

#include "Halide.h"

namespace {

using Halide::Expr;
using Halide::Func;
using Halide::TailStrategy;
using Halide::Var;
using Halide::cast;

// Positions keep 17 fraction bits: one for the half-pixel offset of the
// centres, 16 for the step.
Expr Position(const Expr& v, const Expr& step) { return (2 * v + 1) * step - 65536; }

// floor((a * (255 - w) + b * w + 127) / 255): nearest rounding without a tie,
// since 255 is odd. The numerator fits 16 bits, so eight lanes per SSE
// register.
//
// The quotient (at most 255) is narrowed as a signed 16-bit value with
// saturation, which never triggers: that is packuswb alone, where a
// truncating cast masked every register first (two pand per 16 samples).
// Measured on 1920 x 1080 gray input at rate 2, one core of an 8-core
// x86-64 (AMD EPYC) under load: 1.74-1.75 -> 1.61-1.66 times libyuv's
// SSE4.1 row in the same runs.
Expr Lerp8(const Expr& a, const Expr& b, const Expr& w) {
  Expr w16 = cast<uint16_t>(w);
  Expr num = cast<uint16_t>(a) * (255 - w16) + cast<uint16_t>(b) * w16 + 127;
  return Halide::saturating_cast<uint8_t>(cast<int16_t>(num / 255));
}

// The 16-bit form: the 8-bit weight repeated into both bytes, so the right
// tap still weighs exactly w/255; the numerator (at most 4294868992) fits
// 32 bits.
//
// The division is taken as (n + (n >> 16) + 1) >> 16, which equals n / 65535
// for every n below 65535 * 65536 (write n = 65535 q + r: the shift sees
// 65536 q + r + 1 when r >= q and 65536 q + r when r < q) and does not wrap
// below 2^32 - 65536; SSE4.1 has no 32-bit multiply-high, so the division
// by a constant cost two 64-bit multiplies and their shuffles per register.
// Measured on 1920 x 1080 one-channel input at rate 2, one core of an 8-core
// x86-64 (AMD EPYC) under load: 4.6 ms -> 3.5-3.9 ms.
Expr Lerp16(const Expr& a, const Expr& b, const Expr& w) {
  Expr w32 = cast<uint32_t>(w) * 257;
  Expr num = cast<uint32_t>(a) * (65535 - w32) + cast<uint32_t>(b) * w32 + 32767;
  return cast<uint16_t>((num + (num >> 16) + 1) >> 16);
}

class BilinearUpsample : public Halide::Generator<BilinearUpsample> {
 public:
  Input<Halide::Buffer<>> input{"input", 3};
  Input<float> rate_x{"rate_x"};
  Input<float> rate_y{"rate_y"};
  Output<Halide::Buffer<>> output{"output", 3};

  void generate() {
    const Halide::Type type = input.type();
    if (type != Halide::UInt(8) && type != Halide::UInt(16)) {
      throw std::invalid_argument("bilinear_upsample: input.type must be uint8 or uint16");
    }
    const bool wide = type.bits() == 16;
    // Columns per vector step: one SSE register of 16-bit (8-bit samples) or
    // 32-bit (16-bit samples) intermediates, twice.
    const int lanes = wide ? 8 : 16;
    auto lerp = [&](const Expr& a, const Expr& b, const Expr& w) {
      return wide ? Lerp16(a, b, w) : Lerp8(a, b, w);
    };

    Var x("x"), y("y"), c("c");
    Expr step_x = cast<int32_t>(Halide::round(65536.0f / rate_x));
    Expr step_y = cast<int32_t>(Halide::round(65536.0f / rate_y));

    // Each tap is clamped on its own, so border samples repeat.
    Func clamped = Halide::BoundaryConditions::repeat_edge(
        input, {{input.dim(0).min(), input.dim(0).extent()},
                {input.dim(1).min(), input.dim(1).extent()}});

    // Weights are taken as a remainder rather than a truncation so that, at
    // rate 2, the simplifier sees they are constant across a vector of
    // column pairs and hoists them.
    Expr pos_y = Position(y, step_y);
    Expr top = pos_y >> 17;
    Expr weight_y = cast<uint8_t>((pos_y >> 9) % 256);
    upsampled_y_(x, y, c) = lerp(clamped(x, top, c), clamped(x, top + 1, c), weight_y);

    Expr pos_x = Position(x, step_x);
    Expr left = pos_x >> 17;
    Expr weight_x = cast<uint8_t>((pos_x >> 9) % 256);
    output(x, y, c) = lerp(upsampled_y_(left, y, c), upsampled_y_(left + 1, y, c), weight_x);

    // Any x stride, as long as both buffers share it.
    input.dim(0).set_stride(output.dim(0).stride());
    output.dim(0).set_stride(Expr());

    AddSafetyRequirements(step_x, step_y, wide);
    Schedule(x, y, c, lanes);
  }

 private:
  // Both buffers interleaved with `channels` samples per pixel.
  Expr Interleaved(int channels) {
    auto layout = [&](auto& buffer) {
      return buffer.dim(0).stride() == channels && buffer.dim(2).min() == 0 &&
             buffer.dim(2).extent() == channels && buffer.dim(2).stride() == 1;
    };
    return layout(input) && layout(output);
  }

  // The calls served by the rate-2 bodies.
  Expr Rate2Group() {
    Expr interleaved = Interleaved(1) || Interleaved(2) || Interleaved(3) || Interleaved(4);
    return rate_x == 2.0f && rate_y == 2.0f && interleaved;
  }

  // Refuses, after every argument check, the calls whose results would be
  // wrong or whose addressing could leave the buffers:
  //  - a rate that is not finite or is zero (NaN, zero, infinite). A
  //    negative rate is taken: its negative step mirrors the sampling (rate
  //    -1 copies input column -x - 1 to output column x), and the scratch
  //    then starts at the left tap of the last output column;
  //  - source positions that do not fit 32 bits with room for the scratch's
  //    rounding to whole vectors (tiny rates, very wide outputs, coordinates
  //    far from the origin); the rate-2 bodies derive taps from coordinates
  //    and are exempt;
  //  - sample offsets from absolute coordinates that would leave 32 bits.
  void AddSafetyRequirements(const Expr& step_x, const Expr& step_y, bool wide) {
    auto nonzero_finite = [](const Expr& rate) {
      Expr magnitude = Halide::reinterpret<int32_t>(rate) & 0x7fffffff;
      return magnitude > 0 && magnitude < 0x7f800000;
    };
    // Position numerators stay below this in magnitude; the margin covers the
    // scratch columns computed beyond the last tap.
    const int64_t limit = (int64_t{1} << 31) - (int64_t{1} << (wide ? 20 : 21));
    auto in_domain = [&](const Expr& rate, const Expr& min, const Expr& extent) {
      Expr first = 2 * cast<int64_t>(min) + 1;
      Expr last = 2 * (cast<int64_t>(min) + cast<int64_t>(extent) - 1) + 1;
      Expr reach = cast<double>(Halide::max(Halide::abs(first), Halide::abs(last)));
      Expr step = Halide::abs(cast<double>(Halide::round(65536.0f / rate)));
      return reach * step <= Expr(static_cast<double>(limit));
    };
    Expr rates_ok = nonzero_finite(rate_x) && nonzero_finite(rate_y) &&
                    in_domain(rate_x, output.dim(0).min(), output.dim(0).extent()) &&
                    in_domain(rate_y, output.dim(1).min(), output.dim(1).extent());
    add_requirement(Rate2Group() || rates_ok,
                    "BilinearUpsample: rates must be finite and not zero, and the output's "
                    "source positions must fit 32 bits; rate_x:", rate_x, "rate_y:", rate_y,
                    "step_x:", step_x, "step_y:", step_y);

    auto offsets_fit = [](auto& buffer) {
      Expr reach = Expr(int64_t{0});
      for (int d = 0; d < 3; ++d) {
        Expr min = cast<int64_t>(buffer.dim(d).min());
        Expr max = min + cast<int64_t>(buffer.dim(d).extent()) - 1;
        Expr stride = cast<int64_t>(buffer.dim(d).stride());
        reach += Halide::max(Halide::abs(min * stride), Halide::abs(max * stride));
      }
      return reach <= Expr(int64_t{INT32_MAX});
    };
    add_requirement(offsets_fit(input) && offsets_fit(output),
                    "BilinearUpsample: sample offsets from absolute coordinates must fit "
                    "32 bits");
  }

  // Measured on one core (x86-64, 1920 x 1080 one-channel input): 1.5 ms
  // (8-bit) and 4.8 ms (16-bit) at rate 2, 5.1 ms and 10.5 ms at rate 1.5;
  // with the 16-bit division by shifts, 1.8 ms and 3.9 ms at rate 2, 5.2 ms
  // and 9.2 ms at rate 1.5 (AMD EPYC under load, 1.76, 1.27, 1.80 and 1.15
  // times libyuv's SSE4.1 rows in the same run); with the 8-bit narrowing
  // by packuswb and the bodies at the origin, 1.29 ms and 2.84 ms at rate 2,
  // 4.43 ms and 6.87 ms at rate 1.5 (1.53, 1.19, 1.75 and 1.25 times).
  void Schedule(Var x, Var y, Var c, int lanes) {
    Var chunk("chunk"), xi("xi"), xv("xv"), yi("yi"), yq("yq");
    // About 24 tasks on a tall output, at least 8 rows each, always an even
    // number of rows so row pairs never straddle two tasks.
    Expr chunk_rows = Halide::max(8, output.dim(1).extent() / 24) / 2 * 2;
    Expr rate2 = rate_x == 2.0f && rate_y == 2.0f;

    output.split(y, chunk, y, chunk_rows, TailStrategy::GuardWithIf).parallel(chunk);
    // One scratch row (a row pair at rate 2) per output row, reused by the
    // task; small enough to stay in L1 and on the task's stack.
    upsampled_y_.compute_at(output, y);

    // Rate 2: weights depend only on parity, so output columns come in pairs
    // whose members read the scratch at unit stride with constant weights,
    // and rows come in pairs. Odd widths would need a partial pair: the
    // region is rounded up to even, and the entry refuses an odd width.
    // Outputs at the origin (every call of the resampler) get bodies of
    // their own: with the coordinates known, the weights are constants and
    // both output columns of a pair read the scratch from the same
    // addresses, so each vector is loaded once instead of twice. 1920 x 1080
    // gray at rate 2, one core of an 8-core x86-64 (AMD EPYC) under load, in
    // the same runs: 8-bit 1.70-1.74 -> 1.55-1.59 times libyuv's SSE4.1 row,
    // 16-bit 1.26-1.33 -> 1.18-1.19 (a later run: 1.22-1.23 -> 1.20).
    Expr origin = output.dim(0).min() == 0 && output.dim(1).min() == 0;
    for (int channels = 1; channels <= 4; ++channels) {
      for (Expr condition : {rate2 && Interleaved(channels) && origin, rate2 && Interleaved(channels)}) {
        output.specialize(condition)
            .split(y, y, yi, 2, TailStrategy::GuardWithIf)
            .split(x, x, xi, 2, TailStrategy::RoundUp)
            .split(x, x, xv, lanes, TailStrategy::GuardWithIf)
            .reorder(c, xi, xv, yi, x, y, chunk)
            .unroll(c)
            .unroll(xi)
            .vectorize(xv)
            .unroll(yi);
      }
    }
    // Any rate, interleaved: channels innermost so stores stay dense.
    for (int channels = 1; channels <= 4; ++channels) {
      output.specialize(Interleaved(channels))
          .reorder(c, x, y, chunk)
          .unroll(c)
          .vectorize(x, lanes, TailStrategy::GuardWithIf);
    }
    // Any other layout: one channel at a time.
    output.reorder(x, y, c, chunk).vectorize(x, lanes, TailStrategy::GuardWithIf);

    // The scratch row covers whole vectors from its first column; the few
    // columns past the last tap are computed and never read.
    for (int channels = 1; channels <= 4; ++channels) {
      upsampled_y_.specialize(Interleaved(channels))
          .reorder(c, x, y)
          .unroll(c)
          .vectorize(x, lanes, TailStrategy::RoundUp);
    }
    upsampled_y_.vectorize(x, lanes, TailStrategy::RoundUp);
  }

  Func upsampled_y_{"upsampled_y"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(BilinearUpsample, bilinear_upsample)
