#include "image_proc/separable_resampler.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "base/parallel_for.h"
#include "image/sample_allocator.h"
#include "image_proc/transpose.h"

namespace vexa {
namespace {

// Samples per strip of a row in ResampleY: 64 accumulators stay in
// registers (four AVX2 vectors of 16-bit lanes for 8-bit images).
constexpr int kVectorizeWidth = 64;
// Rounding bias of a pass.
constexpr int kRound = 1 << (kKernelQ - 1);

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

// One strip of one output row: kExtent samples (or `extent` when kExtent is
// 0). Accumulation is done in the unsigned type of the accumulator's width
// so that it wraps like two's complement without undefined behaviour.
template <typename IntermediateT, typename T, int kExtent>
void ResampleStrip(const T* in, nda::index_t in_stride,
                   const DiscreteKernel& taps, T* out, int extent) {
  using Acc = std::make_unsigned_t<IntermediateT>;
  // The rounding add must not wrap.
  using Wide = std::conditional_t<(sizeof(IntermediateT) < sizeof(int)), int,
                                  int64_t>;
  const int n = kExtent > 0 ? kExtent : extent;
  Acc acc[kVectorizeWidth] = {};
  const DiscreteKernelType* t = taps.data();
  const int num_taps = taps.extent();
  for (int k = 0; k < num_taps; ++k) {
    const Acc tap = static_cast<Acc>(static_cast<IntermediateT>(t[k]));
    const T* row = in + k * in_stride;
    for (int i = 0; i < n; ++i) {
      acc[i] = static_cast<Acc>(acc[i] + tap * static_cast<Acc>(row[i]));
    }
  }
  constexpr Wide kMaxValue = std::numeric_limits<T>::max();
  for (int i = 0; i < n; ++i) {
    const Wide v =
        (static_cast<Wide>(static_cast<IntermediateT>(acc[i])) + kRound) >>
        kKernelQ;
    out[i] = static_cast<T>(std::min(std::max(v, Wide{0}), kMaxValue));
  }
}

}  // namespace

template <typename IntermediateT, typename T>
void ResampleY(RowsView<const T> in, RowsView<T> out,
               const DiscreteKernelArray& kernels) {
  const nda::index_t n = out.width();
  if (n <= 0) return;
  const nda::index_t x0 = out.x().min();
  const nda::index_t in_stride = in.y().stride();
  for (nda::index_t y : out.y()) {
    const DiscreteKernel& taps = kernels(y);
    const T* in_row = &in(x0, taps.min());
    T* out_row = &out(x0, y);
    if (n < kVectorizeWidth) {
      ResampleStrip<IntermediateT, T, 0>(in_row, in_stride, taps, out_row,
                                         static_cast<int>(n));
      continue;
    }
    nda::index_t x = 0;
    for (; x + kVectorizeWidth <= n; x += kVectorizeWidth) {
      ResampleStrip<IntermediateT, T, kVectorizeWidth>(
          in_row + x, in_stride, taps, out_row + x, kVectorizeWidth);
    }
    if (x < n) {
      // The last full-width strip of the row; it recomputes samples of the
      // previous strip with the same values.
      x = n - kVectorizeWidth;
      ResampleStrip<IntermediateT, T, kVectorizeWidth>(
          in_row + x, in_stride, taps, out_row + x, kVectorizeWidth);
    }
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
  ParallelForEach(splits, &context, [&](const nda::interval<>& yo) {
    if (failed.load(std::memory_order_relaxed)) return;
    const auto dst_y = dst(nda::_, yo, nda::_);
    if (is_box_downsample && downsample_rate == 1) {
      // Identity tables in both axes.
      nda::copy(src, dst_y);
      return;
    }

    // Vertical pass, one strip of source columns at a time, transposed
    // into strip_tr (x = destination rows, y = source columns).
    ScratchImage<T> strip_tr =
        MakeScratch<T>(yo, nda::interval<>(0, src_width), channels);
    for (nda::index_t x = 0; x < src_width; x += kResampleTileSize) {
      const nda::interval<> xo = nda::range(
          x, std::min<nda::index_t>(x + kResampleTileSize, src_width));
      ScratchImage<T> strip = MakeScratch<T>(xo, yo, channels);
      ResampleY<IntermediateT, T>(
          IgnoreChannels(src(xo, nda::_, nda::_)),
          IgnoreChannels(TransposeWriteView<T>(strip.ref())), kernels_y);
      if (!Transpose<T>(strip.cref(), strip_tr(yo, xo, nda::_))) {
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
  });
  return !failed;
}

template bool ResampleSeparable<uint8_t>(const InterleavedReadView<uint8_t>&,
                                         const InterleavedWriteView<uint8_t>&,
                                         const Context&,
                                         const DiscreteKernelArray&,
                                         const DiscreteKernelArray&, bool, int);
template bool ResampleSeparable<uint16_t>(
    const InterleavedReadView<uint16_t>&, const InterleavedWriteView<uint16_t>&,
    const Context&, const DiscreteKernelArray&, const DiscreteKernelArray&,
    bool, int);

}  // namespace vexa
