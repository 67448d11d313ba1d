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
#include "image_proc/transpose.h"

namespace vexa {
namespace {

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

// Sums are formed in the unsigned type of the accumulator's width so that
// they wrap like two's complement without undefined behaviour.
template <typename IntermediateT>
using Accumulator = std::make_unsigned_t<IntermediateT>;

// acc[i] = sum over the taps k of taps: tap_k * in[k * in_stride + i], for
// i < n, in tap order.
template <typename IntermediateT, typename T>
void AccumulateRow(const T* in, nda::index_t in_stride,
                   const DiscreteKernel& taps, Accumulator<IntermediateT>* acc,
                   nda::index_t n) {
  using Acc = Accumulator<IntermediateT>;
  const DiscreteKernelType* t = taps.data();
  const int num_taps = taps.extent();
  {
    const Acc tap = static_cast<Acc>(static_cast<IntermediateT>(t[0]));
    for (nda::index_t i = 0; i < n; ++i) {
      acc[i] = static_cast<Acc>(tap * static_cast<Acc>(in[i]));
    }
  }
  // Wrapping sums do not depend on the order of their terms, so taps are
  // taken four at a time to save accumulator loads and stores.
  int k = 1;
  for (; k + 3 < num_taps; k += 4) {
    const Acc t0 = static_cast<Acc>(static_cast<IntermediateT>(t[k]));
    const Acc t1 = static_cast<Acc>(static_cast<IntermediateT>(t[k + 1]));
    const Acc t2 = static_cast<Acc>(static_cast<IntermediateT>(t[k + 2]));
    const Acc t3 = static_cast<Acc>(static_cast<IntermediateT>(t[k + 3]));
    const T* r0 = in + k * in_stride;
    const T* r1 = r0 + in_stride;
    const T* r2 = r1 + in_stride;
    const T* r3 = r2 + in_stride;
    for (nda::index_t i = 0; i < n; ++i) {
      acc[i] = static_cast<Acc>(
          acc[i] + t0 * static_cast<Acc>(r0[i]) + t1 * static_cast<Acc>(r1[i]) +
          t2 * static_cast<Acc>(r2[i]) + t3 * static_cast<Acc>(r3[i]));
    }
  }
  for (; k < num_taps; ++k) {
    const Acc tap = static_cast<Acc>(static_cast<IntermediateT>(t[k]));
    const T* row = in + k * in_stride;
    for (nda::index_t i = 0; i < n; ++i) {
      acc[i] = static_cast<Acc>(acc[i] + tap * static_cast<Acc>(row[i]));
    }
  }
}

// out[i] = clamp((acc[i] + 32) >> 6) with an arithmetic shift; the rounding
// add is done in a wider type, so it cannot wrap.
template <typename IntermediateT, typename T>
void NarrowRow(const Accumulator<IntermediateT>* acc, T* out, nda::index_t n) {
  using Wide = std::conditional_t<(sizeof(IntermediateT) < sizeof(int)), int,
                                  int64_t>;
  constexpr Wide kMaxValue = std::numeric_limits<T>::max();
  for (nda::index_t i = 0; i < n; ++i) {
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
  if (n <= 0 || out.height() <= 0) return;
  const nda::index_t x0 = out.x().min();
  const nda::index_t in_stride = in.y().stride();
  // One accumulator per sample of the row, so that every tap streams a
  // whole input row: consecutive rows of a dense image are then read in
  // memory order, which the hardware prefetches. (Column strips that jump
  // to another page on every row ran two to three times slower.)
  std::unique_ptr<Accumulator<IntermediateT>[]> acc(
      new Accumulator<IntermediateT>[n]);
  for (nda::index_t y : out.y()) {
    const DiscreteKernel& taps = kernels(y);
    AccumulateRow<IntermediateT, T>(&in(x0, taps.min()), in_stride, taps,
                                    acc.get(), n);
    NarrowRow<IntermediateT, T>(acc.get(), &out(x0, y), n);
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
      ResampleY<IntermediateT, T>(
          IgnoreChannels(src),
          IgnoreChannels(TransposeWriteView<T>(strip.ref())), kernels_y);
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
template bool ResampleSeparable<uint16_t>(
    const InterleavedReadView<uint16_t>&, const InterleavedWriteView<uint16_t>&,
    const Context&, const DiscreteKernelArray&, const DiscreteKernelArray&,
    bool, int);

}  // namespace vexa
