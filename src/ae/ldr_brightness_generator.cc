// Reduction of one rendered half of the split HDR image to the two sums of
// the auto-exposure T value: the weighted sum of squared pixel brightness
// and the sum of weights.
//
// A pixel's brightness is its brightest channel, raised for green-dominant
// and lowered for blue-dominant colours, lowered on faces by a bias, clamped
// to [0, 255] and optionally inverted (255 - v, the long mode measures
// darkness). Its weight is the metering weight times its half's share of the
// paxel. The doubled red of the blue-excess term is an 8-bit product: it
// wraps modulo 256, exactly as the camera's measurement does.
//
// The domain is the rgb buffer's extent, from 0; frac_above and the
// metering map must cover it. Pixels are summed 8 to a vector and two rows
// at a time into separate partial sums per lane and row parity, which are
// added in lane order at the end (strict_float keeps this order). Runs on
// the calling thread.
#include "Halide.h"

namespace {

using Halide::cast;
using Halide::clamp;
using Halide::Expr;
using Halide::Func;
using Halide::MemoryType;
using Halide::RDom;
using Halide::Tuple;
using Halide::Var;

constexpr int kLanes = 8;
constexpr int kRows = 2;

class ReduceToLdrValueForAe : public Halide::Generator<ReduceToLdrValueForAe> {
 public:
  Input<Halide::Buffer<uint8_t>> rgb{"rgb", 3};
  Input<Halide::Buffer<uint8_t>> frac_above{"frac_above", 2};
  Input<Halide::Buffer<float>> metering_map{"metering_map", 3};
  Input<int32_t> pass{"pass"};
  Input<bool> invert{"invert"};
  Input<float> face_pixel_bias_dn{"face_pixel_bias_dn"};
  Output<Halide::Buffer<float>> result{"result", 1};

  void generate() {
    Expr width = rgb.dim(0).extent();
    Expr height = rgb.dim(1).extent();

    // ---- Algorithm ----
    // Lane l of column block bx and row parity p of row pair by reads pixel
    // (8 bx + l, 2 by + p); lanes past the domain read its last pixel and
    // add nothing. The promise tells bounds inference the domain, which is
    // what the loop touches whenever it runs.
    RDom r(0, (width + kLanes - 1) / kLanes, 0, (height + kRows - 1) / kRows, "r");
    Expr px = r.x * kLanes + lane_;
    Expr py = r.y * kRows + parity_;
    Expr inside = px < width && py < height;
    Expr x = Halide::unsafe_promise_clamped(Halide::min(px, width - 1), 0, width - 1);
    Expr y = Halide::unsafe_promise_clamped(Halide::min(py, height - 1), 0, height - 1);

    Expr red = cast<int32_t>(rgb(x, y, 0));
    Expr green = cast<int32_t>(rgb(x, y, 1));
    Expr blue = cast<int32_t>(rgb(x, y, 2));
    Expr frac = cast<int32_t>(frac_above(x, y));
    Expr share = Halide::select(pass == 1, 255 - frac, frac);
    Expr weight = (metering_map(x, y, 0) * 0.003921569f) * cast<float>(share);
    Expr face = metering_map(x, y, 1);

    Expr brightest = Halide::max(red, green, blue);
    Expr green_excess = Halide::max(green - Halide::max(red, blue), 0);
    Expr red2 = (red * 2) & 255;  // an 8-bit product: 200 gives 144
    Expr blue_excess = Halide::max(blue - Halide::max(red2, green), 0);
    Expr v = cast<float>(120 * green_excess - 100 * blue_excess) / 256.0f +
             cast<float>(brightest);
    v = v - face * face_pixel_bias_dn;
    v = clamp(v, 0.0f, 255.0f);
    v = Halide::select(invert, 255.0f - v, v);

    Expr value_term = Halide::select(inside, (v * v) * weight, 0.0f);
    Expr weight_term = Halide::select(inside, weight, 0.0f);
    partial_(lane_, parity_) = Tuple(0.0f, 0.0f);
    partial_(lane_, parity_) = Tuple(partial_(lane_, parity_)[0] + value_term,
                                     partial_(lane_, parity_)[1] + weight_term);

    // Both row parities of a lane, then the lanes in order.
    RDom lanes(0, kLanes, "lanes");
    Expr lane_value = partial_(lanes, 0)[0] + partial_(lanes, 1)[0];
    Expr lane_weight = partial_(lanes, 0)[1] + partial_(lanes, 1)[1];
    total_() = Tuple(0.0f, 0.0f);
    total_() = Tuple(total_()[0] + lane_value, total_()[1] + lane_weight);

    result(i_) = Halide::select(i_ == 0, total_()[0], total_()[1]);

    // ---- Constraints ----
    rgb.dim(0).set_stride(3);
    rgb.dim(2).set_min(0).set_extent(3).set_stride(1);
    metering_map.dim(0).set_stride(2);
    metering_map.dim(2).set_min(0).set_extent(2).set_stride(1);
    result.dim(0).set_min(0).set_extent(2);

    // ---- Schedule ----
    // 16 partial sums of each kind on the stack; the update runs row pairs,
    // then column blocks, both rows of a block, 8 lanes in a vector.
    partial_.compute_root()
        .bound(lane_, 0, kLanes)
        .bound(parity_, 0, kRows)
        .store_in(MemoryType::Stack);
    partial_.update().reorder(lane_, parity_, r.x, r.y).vectorize(lane_).unroll(parity_);
    total_.compute_root().store_in(MemoryType::Stack);
    result.bound(i_, 0, 2);
  }

 private:
  Var lane_{"lane"}, parity_{"parity"}, i_{"i"};
  Func partial_{"partial"}, total_{"total"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(ReduceToLdrValueForAe, reduce_to_ldr_value_for_ae)
