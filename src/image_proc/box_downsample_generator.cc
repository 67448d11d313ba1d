// Box downsampling by 2, 4, 8 or 16 of interleaved 8- or 16-bit images: every
// output sample is the mean of the F x F input block beneath it, rounded to
// nearest with halves up, (S + F*F/2) >> log2(F*F).
//
// One generator serves the whole family; the build instantiates it per
// factor ("factor") and element type ("image.type"). Sums are exact in the
// next wider unsigned type (16 bits for 8-bit samples, 32 for 16-bit), and
// the only rounding is the final one.
//
// Bodies: one per interleaved channel count 1 to 4 (both buffers hold
// exactly channels 0 .. N-1 with x stride N), and a general body for any
// other layout. Rows are cut into bands of 16 / F output rows, one band per
// task of the runtime's parallel loop.
//
// Bounds queries: a descriptor with a null host and no device is rewritten
// to the region the call would touch, with x stride 1, row stride = x extent
// and the required channel stride of 1. For more than one channel such an
// answer describes overlapping storage (x and channel stride both 1); it is
// a region, not a layout to allocate, and nothing in the library allocates
// from it.
#include <stdexcept>
#include <string>

#include "Halide.h"

namespace {

using Halide::Expr;
using Halide::Func;
using Halide::MemoryType;
using Halide::RDom;
using Halide::TailStrategy;
using Halide::Type;
using Halide::Var;

// Channels up to which the general body keeps its scratch on the stack: 64
// bytes of column sums per channel, plus the few bytes of padding the
// generated code adds, stay within the 16 KiB the stack may hold. Larger
// blocks go to the heap explicitly, where a failed allocation is reported
// (the runtime's own stack-or-heap scratch would not report it). Not 256:
// Halide pads each dynamically sized block by three elements, so 256
// channels ask for 16390 (8-bit) or 16396 (16-bit) bytes, past 16 KiB, and
// the runtime's unchecked heap would take them.
constexpr int kStackChannels = 255;

class BoxDownsample : public Halide::Generator<BoxDownsample> {
 public:
  GeneratorParam<int> factor{"factor", 2};

  Input<Halide::Buffer<>> image{"image", 3};
  Output<Halide::Buffer<>> downsampled{"downsampled", 3};

  void generate() {
    const int f = factor;
    if (f != 2 && f != 4 && f != 8 && f != 16) {
      throw std::invalid_argument("factor must be 2, 4, 8 or 16");
    }
    const Type type = image.type();
    if (type != Halide::UInt(8) && type != Halide::UInt(16)) {
      throw std::invalid_argument("image.type must be uint8 or uint16");
    }
    const Type wide = type.bits() == 8 ? Halide::UInt(16) : Halide::UInt(32);
    int log2_area = 0;
    while ((1 << log2_area) < f * f) ++log2_area;

    // ---- Algorithm ----
    // The interleaved bodies and the general body form the same sums in
    // different stages. All forms sit in selects on layout conditions of the
    // input, which the specialisations below fold to constants, so each body
    // contains (and realises the scratch of) its own form only.
    auto in = [&](Expr xx, Expr yy) { return Halide::cast(wide, image(xx, yy, c_)); };
    auto columns = [&](Func s) {
      Expr e = s(f * x_, y_, c_);
      for (int i = 1; i < f; ++i) e += s(f * x_ + i, y_, c_);
      return e;
    };
    // Vertical sums of the F rows of each input column, then the sum of
    // each run of F columns. (For F = 2 the pair sums of the block's rows
    // are added in the other order; all sums are exact, so the order does
    // not matter.) The interleaved bodies add the rows in registers.
    Expr vertical = in(x_, f * y_);
    for (int j = 1; j < f; ++j) vertical += in(x_, f * y_ + j);
    sum_intm_local_(x_, y_, c_) = vertical;
    Expr fast_sum = columns(sum_intm_local_);
    Expr general_sum;
    if (f == 2) {
      // Gray and two-channel rows: the rows of the even and of the odd
      // pixels are added with widening adds of whole vectors, whose samples
      // one load and a mask or shift separate; no scratch, no shuffles.
      auto sample = [&](Expr xx, Expr yy) { return image(xx, yy, c_); };
      Expr by_phase =
          Halide::Internal::widening_add(sample(2 * x_, 2 * y_), sample(2 * x_, 2 * y_ + 1)) +
          Halide::Internal::widening_add(sample(2 * x_ + 1, 2 * y_), sample(2 * x_ + 1, 2 * y_ + 1));
      fast_sum = Halide::select(FastInput(1) || FastInput(2), by_phase, fast_sum);
      // General body: the block sums of one vector in scratch "sum".
      RDom r(0, 2, 0, 2, "r");
      sum_(x_, y_, c_) = Halide::cast(wide, 0);
      sum_(x_, y_, c_) += in(2 * x_ + r.x, 2 * y_ + r.y);
      general_sum = sum_(x_, y_, c_);
      sum_rdom_ = r;
    } else {
      // General body: column sums ("sum_intm", rows accumulated one by one)
      // and block sums ("sum") of one vector in scratch, on the stack for a
      // few hundred channels and on the heap beyond.
      RDom rows(0, f, "rows");
      sum_intm_(x_, y_, c_) = Halide::cast(wide, 0);
      sum_intm_(x_, y_, c_) += in(x_, f * y_ + rows);
      rows_rdom_ = rows;
      sum_local_(x_, y_, c_) = columns(sum_intm_local_);
      sum_(x_, y_, c_) = columns(sum_intm_);
      general_sum = Halide::select(image.dim(2).extent() <= kStackChannels,
                                   sum_local_(x_, y_, c_), sum_(x_, y_, c_));
    }
    const bool pair_form = type.bits() == 8 && (f == 2 || f == 4);
    if (pair_form) {
      // Gray 8-bit rows at factors 2 and 4: the F rows of each pair of
      // adjacent columns are summed as one reduction over a 2 x F domain
      // whose column pair is vectorised, which the x86 backend emits as
      // pmaddubsw (multiply by 1 and add adjacent bytes) per row. The sums
      // (at most 2 * 4 * 255) never saturate, so the saturating adds it needs
      // are plain adds.
      RDom rp(0, 2, 0, f, "rp");
      pair_sum_(x_, y_, c_) = Halide::cast<int16_t>(0);
      pair_sum_(x_, y_, c_) = Halide::Internal::saturating_add(
          pair_sum_(x_, y_, c_),
          Halide::Internal::widening_mul(image(2 * x_ + rp.x, f * y_ + rp.y, c_),
                                         Halide::cast<int8_t>(1)));
      pair_rdom_ = rp;
      Expr pairs = Halide::cast(wide, pair_sum_(x_ * (f / 2), y_, c_));
      for (int i = 1; i < f / 2; ++i) pairs += Halide::cast(wide, pair_sum_(x_ * (f / 2) + i, y_, c_));
      fast_sum = Halide::select(FastInput(1), pairs, fast_sum);
    }
    Expr total = Halide::select(AnyFastInput(), fast_sum, general_sum);
    Expr half = Halide::cast(wide, f * f / 2);
    // The result fits the element type: no saturation is needed.
    downsampled(x_, y_, c_) = Halide::cast(type, (total + half) >> log2_area);

    // ---- Schedule ----
    // Any x stride, channels adjacent.
    image.dim(0).set_stride(Expr());
    downsampled.dim(0).set_stride(Expr());
    image.dim(2).set_stride(1);
    downsampled.dim(2).set_stride(1);

    // One task reads 16 input rows; one vector of output pixels covers 32
    // input columns of 8-bit samples or 16 of 16-bit ones.
    const int rows_per_task = 16 / f;
    const int pixels_per_vector = (type.bits() == 8 ? 32 : 16) / f;
    const int lanes = 128 / wide.bits();

    // GuardWithIf: the last band and the last vector of a row stop at the
    // region's edge, so nothing outside it is read or written.
    downsampled.split(y_, yo_, yi_, rows_per_task, TailStrategy::GuardWithIf)
        .split(x_, xo_, xi_, pixels_per_vector, TailStrategy::GuardWithIf)
        .parallel(yo_);
    for (int n = 1; n <= 4; ++n) {
      // The unrolled channel loop inside the vector becomes deinterleaving
      // shuffles on load and one interleaved store.
      Halide::Stage body =
          downsampled.specialize(FastLayout(n)).reorder(c_, xi_, xo_, yi_, yo_).unroll(c_);
      if (pixels_per_vector > 1) body.vectorize(xi_);
      if (n == 1 && pair_form) {
        // Gray rows of the pair form: four vectors per loop iteration. The
        // loop is bound by its loads; unrolled, it spends fewer
        // instructions beside them (loop control, addresses). At factor 4
        // the four stores per vector of "pair_sum" that nothing reads stay:
        // Halide 14 keeps it on the stack, the tail's run-time size rules
        // out registers. Eight vectors per iteration at factor 4 were slower.
        // 4000 x 3000 gray, one core of an 8-core x86-64 (AMD EPYC) under
        // load, same runs, as times libyuv's SSE4.1 rows: factor 2
        // 1.07-1.11 -> 0.97-1.01 (unrolled by 2) -> 0.86-0.89 (by 4),
        // factor 4 1.02-1.05 -> 0.99-1.03 (by 2), 1.00-1.06 (by 4).
        body.split(xo_, xoo_, xo_, 4, TailStrategy::GuardWithIf).unroll(xo_);
      }
    }
    if (f != 2) {
      // General body, few channels: scratch on the stack.
      downsampled.specialize(!AnyFastInput() && image.dim(2).extent() <= kStackChannels)
          .reorder(xi_, c_, xo_, yi_, yo_);
    }
    // General body: gathers with the buffers' own strides, all channels of
    // one vector of pixels at a time. (The remaining case, an interleaved
    // input with a differently laid out output, is correct with either
    // form and needs no body of its own.)
    downsampled.specialize(!AnyFastInput()).reorder(xi_, c_, xo_, yi_, yo_);
    downsampled.reorder(xi_, c_, xo_, yi_, yo_);
    if (pixels_per_vector > 1) downsampled.vectorize(xi_);

    if (pair_form) {
      // The pair sums of one vector of gray pixels: 16 lanes of 16 bits,
      // all F rows accumulated in registers; at factor 4 the two pair sums
      // of an output pixel are then added with phaddw. Per 8 output bytes
      // at factor 4: 8 loads, 8 pmaddubsw, 6 adds, 1 phaddw, rounding and a
      // byte shuffle, about 30 instructions where the column sums through
      // scratch took about 85. Measured on 4000 x 3000 gray, one core of an
      // 8-core x86-64 (AMD EPYC) under load, serial tasks: factor 4
      // 0.73-0.93 ms -> 0.38-0.51 ms, factor 2 0.56-0.93 ms -> 0.49-0.82 ms,
      // 1.06 times libyuv's SSE4.1 rows in the same runs.
      // (The general bodies realise it too, on the stack like the column
      // sums, though their selects never read it.)
      pair_sum_.compute_at(downsampled, xo_)
          .vectorize(x_, 16, TailStrategy::GuardWithIf)
          .store_in(MemoryType::Stack);
      pair_sum_.update()
          .reorder(pair_rdom_.x, x_, pair_rdom_.y, c_, y_)
          .atomic(true)
          .vectorize(pair_rdom_.x)
          .vectorize(x_, 16, TailStrategy::GuardWithIf)
          .unroll(pair_rdom_.y);
    }
    if (f == 2) {
      // One heap block per vector.
      sum_.compute_at(downsampled, xo_);
      if (pixels_per_vector > 1) {
        sum_.vectorize(x_, pixels_per_vector, TailStrategy::GuardWithIf);
        sum_.update()
            .reorder(sum_rdom_.x, sum_rdom_.y, x_, c_, y_)
            .vectorize(x_, pixels_per_vector, TailStrategy::GuardWithIf);
      }
    }
    // Column sums of one vector of pixels: 16 input samples per load of
    // 8-bit input, 8 of 16-bit input. Constant-sized in the interleaved
    // bodies (at most 256 bytes); in the general body the stack takes them
    // up to 16 KiB.
    sum_intm_local_.compute_at(downsampled, xo_)
        .vectorize(x_, 128 / type.bits(), TailStrategy::GuardWithIf)
        .store_in(MemoryType::Stack);
    if (f == 2) return;
    sum_local_.compute_at(downsampled, xo_).store_in(MemoryType::Stack);
    // Beyond that, heap blocks from halide_malloc, whose failure is
    // reported as out of memory.
    sum_intm_.compute_at(downsampled, xo_)
        .vectorize(x_, lanes, TailStrategy::GuardWithIf)
        .store_in(MemoryType::Heap);
    sum_intm_.update()
        .reorder(x_, rows_rdom_, c_, y_)
        .vectorize(x_, lanes, TailStrategy::GuardWithIf);
    sum_.compute_at(downsampled, xo_).store_in(MemoryType::Heap);
  }

 private:
  Expr FastInput(int n) {
    return image.dim(2).extent() == n && image.dim(0).stride() == n && image.dim(2).min() == 0;
  }
  Expr AnyFastInput() { return FastInput(1) || FastInput(2) || FastInput(3) || FastInput(4); }
  // The layout of the body for n interleaved channels.
  Expr FastLayout(int n) {
    return FastInput(n) && downsampled.dim(2).extent() == n &&
           downsampled.dim(0).stride() == n && downsampled.dim(2).min() == 0;
  }

  Var x_{"x"}, y_{"y"}, c_{"c"}, xo_{"xo"}, xi_{"xi"}, yo_{"yo"}, yi_{"yi"}, xoo_{"xoo"};
  Func sum_{"sum"}, sum_intm_{"sum_intm"};
  Func sum_local_{"sum_local"}, sum_intm_local_{"sum_intm_local"};
  Func pair_sum_{"pair_sum"};
  RDom sum_rdom_, rows_rdom_, pair_rdom_;
};

}  // namespace

HALIDE_REGISTER_GENERATOR(BoxDownsample, box_downsample)
