#include "yuv_ae/yuv_to_rgb.h"

#include <utility>

#include "Yuv420ToRgbHalide.h"
#include "base/logging.h"
#include "base/scoped_trace.h"
#include "image/color_matrix.h"
#include "image/halide_buffer.h"
#include "image/sample_allocator.h"

namespace vexa {

bool YuvToRgb(const YuvReadView& yuv, InterleavedWriteViewU8 rgb,
              const Context& context) {
  ScopedTrace trace("YuvToRgb", true);
  const int w = yuv.width();
  const int h = yuv.height();
  if (rgb.width() != w || rgb.height() != h || rgb.channels() != 3) {
    LOG(ERROR) << "YuvToRgb expected destination extents (" << w << ", " << h
               << ", 3) but got a buffer with extents (" << rgb.width() << ", "
               << rgb.height() << ", " << rgb.channels() << ").";
    return false;
  }
  // A frame without pixels converts to nothing, whatever stride its empty
  // destination was given.
  if (w == 0 || h == 0) return true;
  if (rgb.x().stride() != 3 && rgb.x().stride() != 4) {
    LOG(ERROR) << "YuvToRgb: Destination rgb must have x().stride() of 3 or 4.";
    return false;
  }

  auto luma_buf = ArrayToHalideBuffer(yuv.luma());
  auto chroma_buf = ArrayToHalideBuffer(yuv.chroma());
  // A one-column chroma plane may carry any x stride (its view resolves it
  // densely); only column 0 is read, so describe it as the pairs it is.
  if (chroma_buf.dim(0).extent() <= 1) chroma_buf.raw_buffer()->dim[0].stride = 2;
  auto rgb_buf = ArrayToHalideBuffer(rgb);

  const ColorMatrix yuv2rgb = ColorMatrix::GetStandardYuvToRgb(yuv.yuv_format());
  const FixedColorMatrix yuv2rgb_fixed = yuv2rgb.GetFixedMatrix(kYuvToRgbBits);
  // Element (i, j) = coefficient of output channel i for input component j.
  Halide::Runtime::Buffer<const int16_t> matrix_buf =
      ArrayToHalideBuffer(yuv2rgb_fixed.mat());

  const int result = Yuv420ToRgbHalide(&context, luma_buf.raw_buffer(),
                                       chroma_buf.raw_buffer(),
                                       matrix_buf.raw_buffer(),
                                       rgb_buf.raw_buffer());
  if (result != 0) {
    LOG(ERROR) << "Yuv420ToRgbHalide failed!";
    return false;
  }
  return true;
}

InterleavedImageU8 YuvToRgb(const YuvReadView& yuv, const Context& context) {
  InterleavedImageU8 rgb({yuv.width(), yuv.height(), 3},
                         StlImageAllocator<uint8_t>(ImageDefaultSampleAllocator()));
  if (!YuvToRgb(yuv, rgb.ref(), context)) return InterleavedImageU8();
  return rgb;
}

}  // namespace vexa
