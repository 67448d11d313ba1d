// 3 x 3 binomial blur of a 16-bit interleaved RGB image:
//
//   result(x, y, c) = (sum of k(dx) k(dy) rgb(x + dx, y + dy, c) + 8) >> 4,
//   k = (1, 2, 1), edge pixels repeated,
//
// summed exactly in 32 bits. Both buffers are interleaved RGB (x stride 3,
// three channels of stride 1).
//
// The output rows are produced in increasing y from a window of four clamped
// input rows ("input_rows", folded storage on the heap, one allocation per
// call); input row y + 1 enters the window before output row y is written.
// Input row y is thus already in the window when output row y overwrites it, so
// `result` may alias `rgb`: the auto-exposure engine blurs its merged preview
// in place. Runs on the calling thread; the images are small previews, so there
// is no parallel loop.
#include "Halide.h"

namespace {

using Halide::cast;
using Halide::clamp;
using Halide::Expr;
using Halide::Func;
using Halide::MemoryType;
using Halide::TailStrategy;
using Halide::Var;

constexpr int kVector = 8;  // uint16 lanes of an SSE register

class Blur3x3 : public Halide::Generator<Blur3x3> {
 public:
  Input<Halide::Buffer<uint16_t>> rgb{"rgb", 3};
  Output<Halide::Buffer<uint16_t>> result{"result", 3};

  void generate() {
    // ---- Algorithm ----
    const Expr x_min = rgb.dim(0).min();
    const Expr x_max = rgb.dim(0).max();
    const Expr y_min = rgb.dim(1).min();
    const Expr y_max = rgb.dim(1).max();
    input_rows_(x_, y_, c_) =
        rgb(clamp(x_, x_min, x_max), clamp(y_, y_min, y_max), c_);
    auto in = [&](const Expr& x, const Expr& y) {
      return cast<uint32_t>(input_rows_(x, y, c_));
    };
    vertical_(x_, y_, c_) = in(x_, y_ - 1) + 2 * in(x_, y_) + in(x_, y_ + 1);
    result(x_, y_, c_) = cast<uint16_t>(
        (vertical_(x_ - 1, y_, c_) + 2 * vertical_(x_, y_, c_) +
         vertical_(x_ + 1, y_, c_) + 8) >> 4);

    // ---- Schedule ----
    for (Halide::OutputImageParam p : {Halide::OutputImageParam(rgb),
                                       Halide::OutputImageParam(result)}) {
      p.dim(0).set_stride(3);
      p.dim(2).set_min(0).set_extent(3).set_stride(1);
    }

    // Rows in increasing y, all three channels of a pixel together; any
    // width, down to a single pixel.
    result.reorder(c_, x_, y_)
        .unroll(c_)
        .vectorize(x_, kVector, TailStrategy::GuardWithIf);
    // The vertical sums stay inline: three window rows are read per output
    // vector, and the window stays the kernel's only allocation.
    // Sliding window over the input rows: each iteration of result's y loop
    // copies in only row y + 1; storage folds to four rows.
    input_rows_.store_root()
        .compute_at(result, y_)
        .store_in(MemoryType::Heap)
        .reorder(c_, x_, y_)
        .unroll(c_)
        .vectorize(x_, kVector, TailStrategy::GuardWithIf);
  }

 private:
  Var x_{"x"}, y_{"y"}, c_{"c"};
  Func input_rows_{"input_rows"};
  Func vertical_{"vertical"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(Blur3x3, blur3x3)
