// YUV 4:2:0 semi-planar to 8-bit RGB through a 3 x 3 fixed-point matrix with
// 6 fraction bits:
//
//   rgb(x, y, c) = sat8((m(c,0) Y + m(c,1) (C0 - 128) + m(c,2) (C1 - 128)
//                        + 32) >> 6)
//
// Y = luma(x, y); C0, C1 = the chroma pair (x / 2, y / 2). The products and
// sums are 16-bit and wrap; the rounding shift is taken without widening
// (with the standard matrices nothing wraps). The chroma byte order is the
// matrix's business: NV21 callers pass the matrix with its two chroma
// columns exchanged.
//
// Bodies: one per rgb x stride, 3 (packed RGB) and 4 (RGB plus a spare byte
// that is never written); any other stride fails the call. Rows go in pairs
// that share a chroma row, four pairs per task of the runtime's parallel
// loop; each pair advances 32 pixels (16 chroma pairs) at a time.
//
// The rgb region is even in x and y (min and extent), which is what lets a
// chroma pair always serve whole 2 x 2 blocks.
#include "Halide.h"

namespace {

using Halide::Expr;
using Halide::Func;
using Halide::TailStrategy;
using Halide::Var;

class Yuv420ToRgb : public Halide::Generator<Yuv420ToRgb> {
 public:
  Input<Halide::Buffer<uint8_t, 2>> luma{"luma"};
  Input<Halide::Buffer<uint8_t, 3>> chroma{"chroma"};
  Input<Halide::Buffer<int16_t, 2>> matrix{"matrix"};
  Output<Halide::Buffer<uint8_t, 3>> rgb{"rgb"};

  void generate() {
    // ---- Algorithm ----
    // The chroma contribution of one pair to channel c, shared by the four
    // pixels of its 2 x 2 block.
    Expr c0 = Halide::cast<int16_t>(chroma(xc_, yc_, 0)) - 128;
    Expr c1 = Halide::cast<int16_t>(chroma(xc_, yc_, 1)) - 128;
    chroma_term_(xc_, yc_, c_) = matrix(c_, 1) * c0 + matrix(c_, 2) * c1;

    Expr s = matrix(c_, 0) * Halide::cast<int16_t>(luma(x_, y_)) +
             chroma_term_(x_ / 2, y_ / 2, c_);
    rgb(x_, y_, c_) = Halide::ConciseCasts::u8_sat(Halide::Internal::rounding_shift_right(s, 6));

    // ---- Layout ----
    chroma.dim(0).set_stride(2);
    chroma.dim(1).set_stride((chroma.dim(1).stride() / 2) * 2);
    chroma.dim(2).set_bounds(0, 2).set_stride(1);
    // Pairs are read as 16-bit units.
    chroma.set_host_alignment(2);
    matrix.dim(0).set_bounds(0, 3).set_stride(3);
    matrix.dim(1).set_bounds(0, 3).set_stride(1);
    rgb.dim(0).set_min((rgb.dim(0).min() / 2) * 2);
    rgb.dim(0).set_extent((rgb.dim(0).extent() / 2) * 2);
    rgb.dim(1).set_min((rgb.dim(1).min() / 2) * 2);
    rgb.dim(1).set_extent((rgb.dim(1).extent() / 2) * 2);
    rgb.dim(0).set_stride(Expr());
    rgb.dim(2).set_bounds(0, 3).set_stride(1);

    // ---- Schedule ----
    // Measured (bench/vexa_ae_benchmark, 8-core x86-64): an 80 x 60
    // thumbnail in about 20 us, a 1920 x 1080 frame in 1.1 ms on one thread
    // and 0.43 ms on the default pool (libyuv's NV12ToRAW: 0.6 ms).
    //
    // Row pairs (the even extent makes the pair split exact), four pairs per
    // task, 32 pixels per step; GuardWithIf keeps the last step and the last
    // task inside the region, so nothing outside any buffer is touched.
    rgb.split(y_, yo_, yi_, 2, TailStrategy::GuardWithIf)
        .split(yo_, yo_, yoi_, 4, TailStrategy::GuardWithIf)
        .split(x_, xo_, xi_, 32, TailStrategy::GuardWithIf)
        .reorder(c_, xi_, yi_, xo_, yoi_, yo_)
        .parallel(yo_);
    for (int stride : {3, 4}) {
      // Stride 3: the unrolled channels of a 32-pixel vector interleave into
      // one 96-byte store. Stride 4: three byte stores per pixel, the spare
      // byte left alone.
      rgb.specialize(rgb.dim(0).stride() == stride)
          .unroll(c_)
          .unroll(yi_)
          .vectorize(xi_);
    }
    rgb.specialize_fail("YuvToRgb requires a source RGB to have x_stride of 3 or 4.");

    // The chroma terms of one step (16 pairs, three channels) are formed once
    // and added to both rows of the pair; 96 bytes on the task's stack, so
    // the bodies allocate nothing.
    chroma_term_.compute_at(rgb, xo_)
        .store_in(Halide::MemoryType::Stack)
        .bound_extent(c_, 3)
        .reorder(xc_, c_, yc_)
        .unroll(c_)
        .vectorize(xc_, 16, TailStrategy::GuardWithIf);
  }

 private:
  Var x_{"x"}, y_{"y"}, c_{"c"}, xc_{"xc"}, yc_{"yc"};
  Var xo_{"xo"}, xi_{"xi"}, yo_{"yo"}, yi_{"yi"}, yoi_{"yoi"};
  Func chroma_term_{"chroma_term"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(Yuv420ToRgb, yuv420_to_rgb)
