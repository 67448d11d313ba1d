// Conversion of NV12/NV21 frames to 8-bit interleaved RGB with the
// full-range BT.601 matrix in 6-bit fixed point.
//
// Each chroma pair serves its 2 x 2 block of pixels unchanged (no chroma
// interpolation); every channel is (M Y + M (C - 128) ... + 32) >> 6 clamped
// to 0..255, so results are exact and identical on every machine.
//
//   vexa::InterleavedImageU8 rgb = vexa::YuvToRgb(thumbnail, context);
//   if (rgb.width() == 0) return false;  // the reason is in the ERROR log
#ifndef VEXA_YUV_AE_YUV_TO_RGB_H_
#define VEXA_YUV_AE_YUV_TO_RGB_H_

#include "base/context.h"
#include "image/image.h"
#include "image/yuv.h"

namespace vexa {

// Fraction bits of the conversion matrix; the kernel's shift and rounding
// term are fixed to match.
inline constexpr int kYuvToRgbBits = 6;

// Converts `yuv` into `rgb` (channel 0 R, 1 G, 2 B). The destination must be
// width x height x 3 with an x stride of 3 or 4; with 4 the spare byte of
// every pixel is never written. The chroma order follows the view's format
// (kInvalid converts as NV12). Returns false, after an ERROR line, for a
// destination of other extents or x stride, or when the kernel refuses the
// planes (for example a chroma plane whose row stride is odd); `rgb` is then
// untouched. Works on the Halide runtime's thread pool; `context` travels
// only as the kernel's user context.
bool YuvToRgb(const YuvReadView& yuv, InterleavedWriteViewU8 rgb,
              const Context& context);

// The same conversion into a new, densely packed width x height x 3 image;
// an empty image (all extents 0) on failure.
InterleavedImageU8 YuvToRgb(const YuvReadView& yuv, const Context& context);

}  // namespace vexa

#endif  // VEXA_YUV_AE_YUV_TO_RGB_H_
