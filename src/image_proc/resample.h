// Resampling of 8- and 16-bit interleaved images and NV12/NV21 frames.
//
// `Resample` scales `src` to the size of the already allocated `dst` with a
// filter the caller picks. Enlargements in both axes with the default or
// the linear filter run the generated bilinear kernels; reductions by 2, 4,
// 8 or 16 (and larger powers of two, in steps) whose tap tables are exact
// boxes run the generated box kernels; everything else runs the separable
// fixed-point resampler, spread over the context's task system.
//
//   vexa::YuvImage thumbnail(80, 60, vexa::YuvFormat::kNv12,
//                            vexa::ImageDefaultSampleAllocator());
//   if (!vexa::Resample(frame, vexa::ContinuousKernel(vexa::BoxKernel),
//                       vexa::ContinuousKernel(vexa::BoxKernel),
//                       thumbnail.ref(), context, {-1, -1})) {
//     return false;  // the reason is in the ERROR log
//   }
#ifndef VEXA_IMAGE_PROC_RESAMPLE_H_
#define VEXA_IMAGE_PROC_RESAMPLE_H_

#include "base/context.h"
#include "image/image.h"
#include "image/yuv.h"
#include "image_proc/filter_kernels.h"

namespace vexa {

// Per axis, the output size divided by the input size. At 0 or below the rate
// is taken from the image sizes; explicit rates are used as given even when
// they do not match the sizes (rates {1, 1} into a smaller destination copy the
// top-left part of the source).
struct ResampleRate {
  float rate_x = -1.0f;
  float rate_y = -1.0f;
};

// Resamples `src` into `dst` (same channel count, mins 0, channel stride 1).
// `kernel` is the filter (empty: the area filter). Returns false, with an
// ERROR line, when either image is empty, the channel counts differ, a size
// or stride does not fit in 32 bits, an explicit rate is not finite or too
// small to build a filter for, the filter's weights sum to a negative value
// or NaN, the separable road is needed and the source's x stride is not its
// channel count, or a generated kernel fails (its own report). `dst` is
// untouched by the checks that precede any work and undefined after a later
// failure.
bool Resample(InterleavedReadViewU8 src, ContinuousKernel kernel,
              InterleavedWriteViewU8 dst, const Context& context,
              ResampleRate resample_rate);
bool Resample(InterleavedReadViewU16 src, ContinuousKernel kernel,
              InterleavedWriteViewU16 dst, const Context& context,
              ResampleRate resample_rate);

// Resamples the luma plane with `luma_kernel`, then the chroma plane (two
// channels, order kept) with `chroma_kernel`, both with `resample_rate`;
// each plane derives its own rates from its sizes where the rate is 0 or
// less. Returns false, with an ERROR line, when one plane fails ("Resample
// failed (YUV luma)" leaves the chroma plane untouched) or when one frame
// is NV12 and the other NV21 (nothing written).
bool Resample(const YuvReadView& src, ContinuousKernel luma_kernel,
              ContinuousKernel chroma_kernel, const YuvWriteView& dst,
              const Context& context, ResampleRate resample_rate);

// Rounded box average by the integer factor F = src size / dst size, the
// same in both axes: factors 2, 4, 8 and 16 directly, larger ones as a
// reduction by 16 followed by the rest (32 = 16 then 2, 512 = 16, 16, 2).
// Returns false for sizes that are not an exact common factor or a factor
// that is not a power of two (silently, with dst untouched), for empty
// images or differing channel counts (ERROR line), or when a box kernel
// fails (its own report).
bool BoxDownsample(InterleavedReadViewU8 src, InterleavedWriteViewU8 dst,
                   const Context& context);
bool BoxDownsample(InterleavedReadViewU16 src, InterleavedWriteViewU16 dst,
                   const Context& context);

// A gray view seen as an interleaved view of one channel; no copy.
InterleavedReadViewU8 ToInterleaved(const GrayReadViewU8& view);
InterleavedWriteViewU8 ToInterleaved(const GrayWriteViewU8& view);

}  // namespace vexa

#endif  // VEXA_IMAGE_PROC_RESAMPLE_H_
