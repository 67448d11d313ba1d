// Transpose of a three-dimensional (x, y, c) image: output(x, y, c) =
// input(y, x, c), for 8-, 16- or 32-bit elements ("input.type").
//
// The output is covered by 8 x 8 tiles carrying all channels, tile columns
// outside, tile rows inside; the last tile of an axis is shifted back to end
// at the far edge (so outputs must be at least 8 x 8). Interleaved layouts of
// 1 to 4 channels transpose each tile in registers; every other layout goes
// through an 8 x 8 x C scratch block "transposed" per tile. Runs on the
// calling thread.
#include <stdexcept>

#include "Halide.h"

namespace {

using Halide::Expr;
using Halide::Func;
using Halide::TailStrategy;
using Halide::Type;
using Halide::Var;

constexpr int kTile = 8;

class Transpose : public Halide::Generator<Transpose> {
 public:
  Input<Halide::Buffer<>> input{"input", 3};
  Output<Halide::Buffer<>> output{"output", 3};

  void generate() {
    const Type type = input.type();
    if (type != Halide::UInt(8) && type != Halide::UInt(16) && type != Halide::UInt(32)) {
      throw std::invalid_argument("input.type must be uint8, uint16 or uint32");
    }

    // ---- Algorithm ----
    // Interleaved layouts: load whole tile rows of the input into a small
    // block stored transposed ("block"), which the output rows then read.
    // Other layouts: gather into "transposed". A select on the input's
    // layout, folded by the specialisations below, keeps each path's stages
    // out of the other's body.
    block_(x_, y_, c_) = input(x_, y_, c_);
    transposed_(x_, y_, c_) = input(y_, x_, c_);
    output(x_, y_, c_) = Halide::select(AnyFastInput(), block_(y_, x_, c_),
                                        transposed_(x_, y_, c_));

    // ---- Schedule ----
    input.dim(0).set_stride(Expr());
    output.dim(0).set_stride(Expr());

    // Tile columns outside, tile rows inside; the last tile of each axis is
    // shifted inwards and rewrites some samples with the same values.
    output.tile(x_, y_, xo_, yo_, xi_, yi_, kTile, kTile, TailStrategy::ShiftInwards)
        .reorder(c_, xi_, yi_, yo_, xo_);
    for (int n = 1; n <= 4; ++n) {
      // Eight vector stores of 8 x N interleaved elements per tile.
      output.specialize(FastLayout(n)).unroll(c_).vectorize(xi_).unroll(yi_);
    }
    output.specialize(!AnyFastInput()).reorder(xi_, yi_, c_, yo_, xo_);
    output.reorder(xi_, yi_, c_, yo_, xo_);

    // Eight vector loads of 8 x N interleaved elements, stored in the
    // output's order so that the block is rearranged in registers.
    // (The channel loop's extent is only known inside each body, so it is
    // unrolled by 4 with guards that the bodies fold away.)
    block_.compute_at(output, yo_)
        .reorder(c_, x_, y_)
        .unroll(c_, 4, TailStrategy::GuardWithIf)
        .vectorize(x_, kTile)
        .unroll(y_)
        .reorder_storage(c_, y_, x_);
    // One heap block of the tile's samples per tile.
    transposed_.compute_at(output, yo_).store_in(Halide::MemoryType::Heap);
  }

 private:
  Expr FastInput(int n) {
    return input.dim(0).stride() == n && input.dim(2).extent() == n && input.dim(2).min() == 0 &&
           input.dim(2).stride() == 1;
  }
  Expr AnyFastInput() { return FastInput(1) || FastInput(2) || FastInput(3) || FastInput(4); }
  // The layout of the fast path for n interleaved channels.
  Expr FastLayout(int n) {
    return FastInput(n) && output.dim(0).stride() == n && output.dim(2).extent() == n &&
           output.dim(2).min() == 0 && output.dim(2).stride() == 1;
  }

  Var x_{"x"}, y_{"y"}, c_{"c"}, xo_{"xo"}, yo_{"yo"}, xi_{"xi"}, yi_{"yi"};
  Func block_{"block"}, transposed_{"transposed"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(Transpose, transpose)
