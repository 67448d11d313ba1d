// The general road of the resampler (internal to image_proc): a separable
// fixed-point filter over interleaved 8- or 16-bit images.
//
// A vertical pass applies the y tap tables to the source; its result is
// transposed so that the x tap tables, too, run as a vertical pass, whose
// output is transposed back into the destination 64 columns at a time.
// Running both as vertical passes is the point: each multiplies one tap by
// whole rows of consecutive samples. Work is shared out as tasks of the
// context's task system, one per 64 destination rows, each with two scratch
// images of 64 rows by the source width.
//
//   if (!RowSamplesContiguous(src)) return false;
//   return ResampleSeparable<uint8_t>(src, dst, context, *kernels_x,
//                                     *kernels_y, is_box, downsample_rate);
#ifndef VEXA_IMAGE_PROC_SEPARABLE_RESAMPLER_H_
#define VEXA_IMAGE_PROC_SEPARABLE_RESAMPLER_H_

#include "base/context.h"
#include "image/image.h"
#include "image_proc/tap_tables.h"
#include "nda/array.h"

namespace vexa {

// Rows per split of the destination, and columns per strip of the
// horizontal pass.
constexpr int kResampleTileSize = 64;

// A two-dimensional view of rows of samples: dimension 0 runs along a row
// with stride 1, dimension 1 over rows with any stride.
using RowsShape = nda::shape<nda::dense_dim<>, nda::dim<>>;
template <typename T>
using RowsView = nda::array_ref<T, RowsShape>;

// True when the samples of one row of `view` are contiguous: x stride equal
// to the channel count, or a single column. The row stride is free.
template <typename T, typename Shape>
bool RowSamplesContiguous(const nda::array_ref<T, Shape>& view) {
  return view.c().stride() == 1 &&
         (view.x().stride() == view.channels() || view.width() <= 1);
}

// `view` seen as rows of width * channels samples: dimension 0 runs over
// x * channels + c from x min * channels, dimension 1 over y. Fatal check:
// RowSamplesContiguous(view).
template <typename T, typename Shape>
RowsView<T> IgnoreChannels(const nda::array_ref<T, Shape>& view) {
  CHECK(RowSamplesContiguous(view));
  const nda::index_t channels = view.channels();
  return RowsView<T>(
      view.base(),
      RowsShape(
          nda::dense_dim<>(view.x().min() * channels, view.width() * channels),
          nda::dim<>(view.y().min(), view.height(), view.y().stride())));
}

// For every row y of `out` and sample x:
//   out(x, y) = clamp((sum over taps k of kernels(y): tap_k * in(x, k) + 32)
//                     >> 6)
// with the sum in the accumulator type (16-bit for 8-bit samples, 32-bit for
// 16-bit samples, both wrapping) and the clamp to the sample range. `in`
// must cover out's dimension 0 interval and the rows the tables index.
// Instances: <int16_t, uint8_t> and <int32_t, uint16_t>.
template <typename IntermediateT, typename T>
void ResampleY(RowsView<const T> in, RowsView<T> out,
               const DiscreteKernelArray& kernels);

// Resamples `src` to the size of `dst` (same channel count, mins 0, row
// samples of `src` contiguous) with `kernels_x` over dst's columns and
// `kernels_y` over dst's rows. With `is_box_downsample` and a
// `downsample_rate` of 1 (identity tables in both axes) the source is
// copied. Returns false only when a transpose kernel fails, after its ERROR
// line; `dst` is then undefined. T is uint8_t or uint16_t.
template <typename T>
bool ResampleSeparable(const InterleavedReadView<T>& src,
                       const InterleavedWriteView<T>& dst,
                       const Context& context,
                       const DiscreteKernelArray& kernels_x,
                       const DiscreteKernelArray& kernels_y,
                       bool is_box_downsample, int downsample_rate);

}  // namespace vexa

#endif  // VEXA_IMAGE_PROC_SEPARABLE_RESAMPLER_H_
