#include "image_proc/separable_resampler.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "base/parallel_for.h"
#include "image/sample_allocator.h"
#include "image_proc/resample_rows.h"
#include "image_proc/transpose.h"

namespace vexa {
namespace {

// Scratch images keep the coordinates of the samples they hold, so their
// mins are free.
template <typename T>
using ScratchImage = nda::array<T, TransposeShape, StlImageAllocator<T>>;

template <typename T>
ScratchImage<T> MakeScratch(const nda::interval<>& x, const nda::interval<>& y,
                            nda::index_t channels) {
  return ScratchImage<T>(
      TransposeShape(nda::dim<>(x.min(), x.extent()),
                     nda::dim<>(y.min(), y.extent()),
                     nda::dim<0, nda::dynamic, 1>(0, channels)),
      StlImageAllocator<T>(ImageDefaultSampleAllocator()));
}

// Rows a to b - 1 of `rows`, keeping their coordinates.
template <typename T>
RowsView<T> RowRange(const RowsView<T>& rows, nda::index_t a, nda::index_t b) {
  return RowsView<T>(&rows(rows.x().min(), a),
                     RowsShape(nda::dense_dim<>(rows.x().min(), rows.width()),
                               nda::dim<>(a, b - a, rows.y().stride())));
}

// Destination rows per task when a lone split shares its vertical pass out.
constexpr nda::index_t kSharedPassRows = 4;

}  // namespace

template <typename IntermediateT, typename T>
void ResampleY(RowsView<const T> in, RowsView<T> out,
               const DiscreteKernelArray& kernels) {
  const nda::index_t n = out.width();
  if (n <= 0 || out.height() <= 0) return;
  const nda::index_t x0 = out.x().min();
  const nda::index_t in_stride = in.y().stride();
  // One accumulator per sample of the row, so that every tap streams a
  // whole input row: consecutive rows of a dense image are then read in
  // memory order, which the hardware prefetches. (Column strips that jump
  // to another page on every row ran two to three times slower.)
  using Acc = std::make_unsigned_t<IntermediateT>;
  std::unique_ptr<Acc[]> acc(new Acc[n]);
  for (nda::index_t y : out.y()) {
    const DiscreteKernel& taps = kernels(y);
    resample_internal::AccumulateRows(&in(x0, taps.min()), in_stride,
                                      taps.data(), taps.extent(), acc.get(), n);
    resample_internal::NarrowRow(acc.get(), &out(x0, y), n);
  }
}

template void ResampleY<int16_t, uint8_t>(RowsView<const uint8_t>,
                                          RowsView<uint8_t>,
                                          const DiscreteKernelArray&);
template void ResampleY<int32_t, uint16_t>(RowsView<const uint16_t>,
                                           RowsView<uint16_t>,
                                           const DiscreteKernelArray&);

template <typename T>
bool ResampleSeparable(const InterleavedReadView<T>& src,
                       const InterleavedWriteView<T>& dst,
                       const Context& context,
                       const DiscreteKernelArray& kernels_x,
                       const DiscreteKernelArray& kernels_y,
                       bool is_box_downsample, int downsample_rate) {
  using IntermediateT = std::conditional_t<sizeof(T) == 1, int16_t, int32_t>;
  const nda::index_t channels = src.channels();
  const nda::index_t src_width = src.width();
  const nda::index_t dst_width = dst.width();

  std::vector<nda::interval<>> splits;
  for (nda::index_t y = 0; y < dst.height(); y += kResampleTileSize) {
    splits.push_back(nda::range(
        y, std::min<nda::index_t>(y + kResampleTileSize, dst.height())));
  }

  std::atomic<bool> failed{false};
  auto split_body = [&](const nda::interval<>& yo) {
    if (failed.load(std::memory_order_relaxed)) return;
    const auto dst_y = dst(nda::_, yo, nda::_);
    if (is_box_downsample && downsample_rate == 1) {
      // Identity tables in both axes.
      nda::copy(src, dst_y);
      return;
    }

    // Vertical pass over whole source rows (read in memory order), then
    // transposed into strip_tr: x = destination rows, y = source columns.
    ScratchImage<T> strip_tr =
        MakeScratch<T>(yo, nda::interval<>(0, src_width), channels);
    {
      ScratchImage<T> strip =
          MakeScratch<T>(nda::interval<>(0, src_width), yo, channels);
      const RowsView<const T> in_rows = IgnoreChannels(src);
      const RowsView<T> strip_rows =
          IgnoreChannels(TransposeWriteView<T>(strip.ref()));
      if (splits.size() == 1 && yo.extent() > kSharedPassRows) {
        // A lone split (a thumbnail of a large frame: 60 rows from 3000)
        // would leave the pool idle through the vertical pass, which reads
        // the whole source. Its rows are independent and read whole source
        // rows each, so groups of them run as tasks; every sample is the
        // same as on one thread. (The 80 x 60 thumbnail of a 4000 x 3000
        // NV12 frame: 1.2-1.5 ms -> 0.95 ms on the pool of a loaded 8-core
        // x86-64.)
        const nda::index_t rows = yo.extent();
        const int groups =
            static_cast<int>((rows + kSharedPassRows - 1) / kSharedPassRows);
        ParallelFor(groups, &context, [&](int g) {
          const nda::index_t a = yo.min() + g * kSharedPassRows;
          const nda::index_t b = std::min(a + kSharedPassRows, yo.min() + rows);
          ResampleY<IntermediateT, T>(in_rows, RowRange(strip_rows, a, b),
                                      kernels_y);
        });
      } else {
        ResampleY<IntermediateT, T>(in_rows, strip_rows, kernels_y);
      }
      if (!Transpose<T>(strip.cref(), strip_tr.ref())) {
        failed = true;
        return;
      }
    }

    // Horizontal pass over the transposed rows, one strip of destination
    // columns at a time, transposed back into the destination.
    const RowsView<const T> rows_tr = IgnoreChannels(strip_tr.cref());
    for (nda::index_t x = 0; x < dst_width; x += kResampleTileSize) {
      const nda::interval<> xo = nda::range(
          x, std::min<nda::index_t>(x + kResampleTileSize, dst_width));
      ScratchImage<T> out_tr = MakeScratch<T>(yo, xo, channels);
      ResampleY<IntermediateT, T>(
          rows_tr, IgnoreChannels(TransposeWriteView<T>(out_tr.ref())),
          kernels_x);
      const TransposeWriteView<T> dst_xy(dst_y(xo, nda::_, nda::_));
      if (!Transpose<T>(out_tr.cref(), dst_xy)) {
        failed = true;
        return;
      }
    }
  };
  if (splits.size() == 1) {
    // Nothing to share out: waking a worker would only add its latency.
    split_body(splits[0]);
  } else {
    ParallelForEach(splits, &context, split_body);
  }
  return !failed;
}

template bool ResampleSeparable<uint8_t>(const InterleavedReadView<uint8_t>&,
                                         const InterleavedWriteView<uint8_t>&,
                                         const Context&,
                                         const DiscreteKernelArray&,
                                         const DiscreteKernelArray&, bool, int);
template bool ResampleSeparable<uint16_t>(const InterleavedReadView<uint16_t>&,
                                          const InterleavedWriteView<uint16_t>&,
                                          const Context&,
                                          const DiscreteKernelArray&,
                                          const DiscreteKernelArray&, bool,
                                          int);

}  // namespace vexa
