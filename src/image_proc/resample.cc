/*
 * Scales interleaved 8- and 16-bit images and two-plane YUV frames, choosing per call among
 * generated bilinear kernels, generated box-average kernels and the separable tap-table resampler.
 * Each public entry forwards to a template that first runs the shared image checks, then derives
 * per-axis rates and tries the roads in a fixed order: bilinear for enlargement in both axes, box
 * for exact power-of-two reductions, separable for the rest. Tap-table building adds point-sampled
 * outputs to a counter owned by the public entry, which hands it to LogPointSampled once after the
 * work, so the YUV entry reports both planes together. BoxDownsample is also a target of the
 * resampler and calls itself for factors above 16.
 */
#include "image_proc/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include "BilinearUpsampleU16Halide.h"
#include "BilinearUpsampleU8Halide.h"
#include "BoxDownsample16xU16Halide.h"
#include "BoxDownsample16xU8Halide.h"
#include "BoxDownsample2xU16Halide.h"
#include "BoxDownsample2xU8Halide.h"
#include "BoxDownsample4xU16Halide.h"
#include "BoxDownsample4xU8Halide.h"
#include "BoxDownsample8xU16Halide.h"
#include "BoxDownsample8xU8Halide.h"
#include "base/logging.h"
#include "base/scoped_trace.h"
#include "image/halide_buffer.h"
#include "image_proc/separable_resampler.h"
#include "image_proc/tap_tables.h"

namespace vexa {
namespace {

// The generated kernels and the kernel buffer descriptions address samples
// with 32-bit extents and strides; larger images are refused before any
// buffer is described.
template <typename View>
bool FitsKernelLimits(const View& view) {
  // Extents are bounded only from above; strides are signed, so they are bounded on both sides.
  constexpr nda::index_t kMax = std::numeric_limits<int32_t>::max();
  constexpr nda::index_t kMin = std::numeric_limits<int32_t>::min();
  // The resampler's scratch rows hold width * channels samples.
  for (nda::index_t v : {view.width(), view.height(), view.channels(),
                         view.width() * view.channels()}) {
    if (v > kMax) return false;
  }
  for (nda::index_t v :
       {view.x().stride(), view.y().stride(), view.c().stride()}) {
    if (v > kMax || v < kMin) return false;
  }
  return true;
}

// The checks both entries make before any work; `entry` names the caller in
// the ERROR line.
template <typename T>
bool UsableImages(const char* entry, const InterleavedReadView<T>& src,
                  const InterleavedWriteView<T>& dst) {
  // Empty images are refused first, so the later divisions by the dst and src widths never divide
  // by zero.
  if (src.empty() || dst.empty()) {
    LOG(ERROR) << entry << ": src or dst empty.";
    return false;
  }
  if (src.channels() != dst.channels()) {
    LOG(ERROR) << entry
               << ": src and dst have differing number of channels.";
    return false;
  }
  if (!FitsKernelLimits(src) || !FitsKernelLimits(dst)) {
    LOG(ERROR) << entry << ": src or dst too large.";
    return false;
  }
  return true;
}

// Picks the generated box kernel for the sample type and factor and returns its status, 0 on
// success. The only caller passes 2, 4, 8 or 16, so the default branches serve 16. The context
// goes to the kernel as its user context.
template <typename T>
int BoxKernelByFactor(const Context& context, int factor,
                      halide_buffer_t* image, halide_buffer_t* downsampled) {
  const void* user_context = &context;
  if constexpr (std::is_same<T, uint8_t>::value) {
    switch (factor) {
      case 2:
        return BoxDownsample2xU8Halide(user_context, image, downsampled);
      case 4:
        return BoxDownsample4xU8Halide(user_context, image, downsampled);
      case 8:
        return BoxDownsample8xU8Halide(user_context, image, downsampled);
      default:
        return BoxDownsample16xU8Halide(user_context, image, downsampled);
    }
  } else {
    switch (factor) {
      case 2:
        return BoxDownsample2xU16Halide(user_context, image, downsampled);
      case 4:
        return BoxDownsample4xU16Halide(user_context, image, downsampled);
      case 8:
        return BoxDownsample8xU16Halide(user_context, image, downsampled);
      default:
        return BoxDownsample16xU16Halide(user_context, image, downsampled);
    }
  }
}

// The same dispatch for the bilinear kernels; the rates are passed through unchanged, so explicit
// rates that disagree with the sizes reach the kernel as given.
template <typename T>
int BilinearUpsample(const Context& context, halide_buffer_t* input,
                     float rate_x, float rate_y, halide_buffer_t* output) {
  if constexpr (std::is_same<T, uint8_t>::value) {
    return BilinearUpsampleU8Halide(&context, input, rate_x, rate_y, output);
  } else {
    return BilinearUpsampleU16Halide(&context, input, rate_x, rate_y, output);
  }
}

template <typename T>
bool BoxDownsampleImpl(const InterleavedReadView<T>& src,
                       const InterleavedWriteView<T>& dst,
                       const Context& context) {
  ScopedTrace trace("BoxDownsample", true);
  if (!UsableImages("BoxDownsample", src, dst)) return false;
  const int sw = static_cast<int>(src.width());
  const int sh = static_cast<int>(src.height());
  const int dw = static_cast<int>(dst.width());
  const int dh = static_cast<int>(dst.height());
  // The factor comes from the widths by truncating division and is then checked exactly against
  // both axes in 64 bits: 192 x 96 into 96 x 24 gives factor 2, and 2 x 24 != 96 refuses it
  // without a log line.
  const int factor = sw / dw;
  if (int64_t{factor} * dw != sw || int64_t{factor} * dh != sh) return false;
  // The kernels reduce by 2, 4, 8 or 16, and larger factors go in steps of
  // 16, so only powers of two can be done. Anything else is refused before
  // any work: 20 on a 40 x 40 image would reduce by 16 into an intermediate
  // of dst's own size and call itself on it for ever.
  if (factor < 2 || (factor & (factor - 1)) != 0) return false;
  if (factor <= 16) {
    auto src_buf = ArrayToHalideBuffer(src);
    auto dst_buf = ArrayToHalideBuffer(dst);
    return BoxKernelByFactor<T>(context, factor, src_buf.raw_buffer(),
                                dst_buf.raw_buffer()) == 0;
  }
  // Larger factors in steps, each rounded: 32 is 16 then 2.
  InterleavedImage<T> intermediate({sw / 16, sh / 16, src.channels()});
  return BoxDownsample(src, intermediate, context) &&
         BoxDownsample(intermediate, dst, context);
}

// Outputs that fell back to point sampling are added to `*point_sampled`;
// the public entry logs them once.
template <typename T>
bool ResampleImpl(const InterleavedReadView<T>& src,
                  const ContinuousKernel& kernel,
                  const InterleavedWriteView<T>& dst, const Context& context,
                  ResampleRate resample_rate, long* point_sampled) {
  ScopedTrace trace("Resample", true);
  if (!UsableImages("Resample", src, dst)) return false;
  const int sw = static_cast<int>(src.width());
  const int sh = static_cast<int>(src.height());
  const int dw = static_cast<int>(dst.width());
  const int dh = static_cast<int>(dst.height());

  // A rate at or below 0 is derived from the sizes; a NaN rate also fails this test and is
  // derived, so only explicit infinities reach the finiteness check.
  const float rate_x = resample_rate.rate_x > 0.0f
                           ? resample_rate.rate_x
                           : static_cast<float>(dw) / static_cast<float>(sw);
  const float rate_y = resample_rate.rate_y > 0.0f
                           ? resample_rate.rate_y
                           : static_cast<float>(dh) / static_cast<float>(sh);
  if (!std::isfinite(rate_x) || !std::isfinite(rate_y)) {
    LOG(ERROR) << "Resample: rates " << rate_x << ", " << rate_y
               << " are not finite.";
    return false;
  }

  // Both axes must enlarge strictly: 50 x 40 into 100 x 40 has rate_y 1 and goes to the separable
  // road even with the linear filter.
  const bool is_upsample = 1.0f < rate_y && 1.0f < rate_x;
  const bool is_area_kernel = !kernel;
  if (is_upsample && (is_area_kernel || IsKernel(kernel, LinearKernel))) {
    auto src_buf = ArrayToHalideBuffer(src);
    auto dst_buf = ArrayToHalideBuffer(dst);
    return BilinearUpsample<T>(context, src_buf.raw_buffer(), rate_x, rate_y,
                               dst_buf.raw_buffer()) == 0;
  }

  // Exact power-of-two reductions with the box or area filter: the tables
  // would be boxes, so the box road is taken without building them.
  if (IsKnownBoxDownsample(kernel, rate_x, rate_y, sw, sh, dw, dh)) {
    return BoxDownsample(src, dst, context);
  }

  // Each axis gets its own filter from its own rate; a failure returns false before any table or
  // output is built.
  AxisFilter filter_x;
  AxisFilter filter_y;
  if (!MakeAxisFilter(kernel, rate_x, &filter_x) ||
      !MakeAxisFilter(kernel, rate_y, &filter_y)) {
    return false;
  }
  // Both axes add their point-sampled outputs to the same counter, so the caller sees the sum over
  // both tables.
  const std::optional<DiscreteKernelArray> kernels_x = BuildKernels(
      nda::interval<>(0, sw), nda::interval<>(0, dw), rate_x, filter_x.kernel,
      filter_x.max_kernel_radius, filter_x.support, point_sampled);
  if (!kernels_x) return false;
  const std::optional<DiscreteKernelArray> kernels_y = BuildKernels(
      nda::interval<>(0, sh), nda::interval<>(0, dh), rate_y, filter_y.kernel,
      filter_y.max_kernel_radius, filter_y.support, point_sampled);
  if (!kernels_y) return false;

  // Only rate_x picks the factor; the y tables are tested against it too.
  const long log2_downsample_rate =
      std::max(0L, -std::lroundf(std::log2f(rate_x)));
  // A shift above 30 would overflow the int factor; rate 1e-30 would ask for about 100.
  if (log2_downsample_rate > 30) {
    LOG(ERROR) << "Resample: rate " << rate_x << " is too small.";
    return false;
  }
  const int downsample_rate = 1 << log2_downsample_rate;
  // The flag is also passed to the separable road when the sizes rule out the box road.
  const bool is_box_downsample = IsBoxDownsample(*kernels_x, downsample_rate) &&
                                 IsBoxDownsample(*kernels_y, downsample_rate);

  // The sizes must match the power exactly in both axes: 256 x 256 into 128 x 64 gets factor 2
  // from rate_x, and 128 << 1 matches the width but 64 << 1 does not match the height, so it goes
  // separable.
  if (int64_t{sw} == (int64_t{dw} << log2_downsample_rate) &&
      int64_t{sh} == (int64_t{dh} << log2_downsample_rate) &&
      downsample_rate >= 2 && is_box_downsample) {
    return BoxDownsample(src, dst, context);
  }

  // Only the separable road reads a src row as one run of width * channels samples; the bilinear
  // and box roads have already returned, so they accept other x strides.
  if (!RowSamplesContiguous(src)) {
    LOG(ERROR) << "Resample: the samples of a src row are not contiguous "
                  "(x stride "
               << src.x().stride() << ", " << src.channels() << " channels).";
    return false;
  }
  return ResampleSeparable<T>(src, dst, context, *kernels_x, *kernels_y,
                              is_box_downsample, downsample_rate);
}

}  // namespace

bool Resample(InterleavedReadViewU8 src, ContinuousKernel kernel,
              InterleavedWriteViewU8 dst, const Context& context,
              ResampleRate resample_rate) {
  // Handed to LogPointSampled after ResampleImpl returns, success or not, so fallbacks counted
  // before a failure still reach it.
  long point_sampled = 0;
  const bool ok = ResampleImpl<uint8_t>(src, kernel, dst, context,
                                        resample_rate, &point_sampled);
  LogPointSampled(point_sampled);
  return ok;
}

bool Resample(InterleavedReadViewU16 src, ContinuousKernel kernel,
              InterleavedWriteViewU16 dst, const Context& context,
              ResampleRate resample_rate) {
  long point_sampled = 0;
  const bool ok = ResampleImpl<uint16_t>(src, kernel, dst, context,
                                         resample_rate, &point_sampled);
  LogPointSampled(point_sampled);
  return ok;
}

bool Resample(const YuvReadView& src, ContinuousKernel luma_kernel,
              ContinuousKernel chroma_kernel, const YuvWriteView& dst,
              const Context& context, ResampleRate resample_rate) {
  ScopedTrace trace("Resample", true);
  // Resampling cannot reorder the chroma pair, so the result would have
  // its colours swapped.
  if (YuvFormatsHaveUvSwapped(src.yuv_format(), dst.yuv_format())) {
    LOG(ERROR) << "Resample: src and dst chroma orders differ (NV12 and "
                  "NV21).";
    return false;
  }
  // Both planes' fallbacks make one line.
  long point_sampled = 0;
  // Luma runs first; if it fails, chroma is never resampled, and the count so far still goes to
  // LogPointSampled.
  if (!ResampleImpl<uint8_t>(ToInterleaved(src.luma()), luma_kernel,
                             ToInterleaved(dst.luma()), context, resample_rate,
                             &point_sampled)) {
    LogPointSampled(point_sampled);
    LOG(ERROR) << "Resample failed (YUV luma)";
    return false;
  }
  // The chroma plane is already a two-channel interleaved view; with derived rates its own sizes
  // set its rates.
  if (!ResampleImpl<uint8_t>(src.chroma(), chroma_kernel, dst.chroma(),
                             context, resample_rate, &point_sampled)) {
    LogPointSampled(point_sampled);
    LOG(ERROR) << "Resample failed (YUV chroma)";
    return false;
  }
  LogPointSampled(point_sampled);
  return true;
}

bool BoxDownsample(InterleavedReadViewU8 src, InterleavedWriteViewU8 dst,
                   const Context& context) {
  return BoxDownsampleImpl<uint8_t>(src, dst, context);
}

bool BoxDownsample(InterleavedReadViewU16 src, InterleavedWriteViewU16 dst,
                   const Context& context) {
  return BoxDownsampleImpl<uint16_t>(src, dst, context);
}

namespace {

template <typename T>
InterleavedView<T> GrayToInterleaved(const GrayView<T>& view) {
  using Shape = InterleavedImageShape<>;
  // Same base and x/y strides; the added channel dimension has min 0, extent 1 and the fixed
  // stride 1, so the view addresses exactly the gray samples.
  return InterleavedView<T>(
      view.base(),
      Shape(nda::dim<0, nda::dynamic>(0, view.width(), view.x().stride()),
            nda::dim<0, nda::dynamic>(0, view.height(), view.y().stride()),
            nda::dim<0, nda::dynamic, 1>(0, 1)));
}

}  // namespace

InterleavedReadViewU8 ToInterleaved(const GrayReadViewU8& view) {
  return GrayToInterleaved(view);
}

InterleavedWriteViewU8 ToInterleaved(const GrayWriteViewU8& view) {
  return GrayToInterleaved(view);
}

}  // namespace vexa
