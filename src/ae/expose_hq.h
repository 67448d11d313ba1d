// Exposure rendering: how the camera would show the engine's linear image
// if it had been captured at another exposure.
//
// ExposeHq multiplies a linear 16-bit RGB image by a gain and renders it to
// 8-bit RGB through a compact fixed-point model of the camera's rendering:
// white-balance gains, the 3 x 3 colour matrix, the punch tone curve applied
// to each pixel's brightness, the saturation curve per channel, and a
// saturation adjustment from shadows to highlights. The per-pixel work is
// the generated kernel vexa::ExposeHqHalide; results are exact to the bit.
//
//   ScratchImage rendered(image.width(), image.height());
//   if (!ExposeHq(image, 32767, tet / virtual_tet, awb, {1.0f, 1.0f},
//                 rendered.ref())) { ... }
//
// Reentrant: the tone tables are built once per process, thread-safely;
// nothing else is shared.
#ifndef VEXA_AE_EXPOSE_HQ_H_
#define VEXA_AE_EXPOSE_HQ_H_

#include <cstddef>
#include <memory>

#include "ae/ae_types.h"
#include "image/image.h"
#include "image_metadata/awb_info.h"

namespace vexa {

// The rendering's smallest destination: the kernel works in tiles of
// 8 columns by 3 rows.
constexpr int kExposeHqMinWidth = 8;
constexpr int kExposeHqMinHeight = 3;

// Renders `dst_map` one to one from `linear_image` (no resampling: each output
// pixel from the input pixel at the same x, y), with the gain
// `digital_gain_to_apply_now` applied. `white_level` is the sample value of
// white at gain 1; larger samples are clipped by the arithmetic. The
// per-channel scale is desired_wb.rgb_gains() x the gain; desired_wb.rgb2rgb is
// the colour matrix; `color_sat_params` gives the highlight and shadow
// saturation ({1, 1} keeps the saturation curve as it is).
//
// `dst_map` must be at least 8 x 3 pixels and `linear_image` at least as
// large as `dst_map` (only its top-left part of that size is read).
// Otherwise the kernel refuses, "ExposeHqHalide failed.\n" is logged at
// ERROR, `dst_map` is left unwritten and the result is false; true when the
// image was rendered. Values are never refused: out-of-range samples,
// scales and coefficients are absorbed by the clamps of the arithmetic.
bool ExposeHq(InterleavedReadView<unsigned short, 3> linear_image,
              int white_level, float digital_gain_to_apply_now,
              const AwbInfo& desired_wb, const ColorSatParams& color_sat_params,
              InterleavedWriteView<unsigned char, 3> dst_map);

// A width x height 8-bit RGB image (x stride 3) for one rendering, with
// samples not initialised. Images of up to kInPlaceBytes (an 80 x 60
// preview) live inside the object, so one on the stack measures common
// preview sizes without touching the heap; larger ones are allocated.
class ScratchImage {
 public:
  static constexpr size_t kInPlaceBytes = 14400;

  // Negative sizes count as 0.
  ScratchImage(int width, int height);
  ScratchImage(const ScratchImage&) = delete;
  ScratchImage& operator=(const ScratchImage&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  InterleavedWriteView<unsigned char, 3> ref();
  InterleavedReadView<unsigned char, 3> cref() const;

 private:
  int width_;
  int height_;
  std::unique_ptr<unsigned char[]> heap_;
  unsigned char* data_;
  alignas(16) unsigned char in_place_[kInPlaceBytes];
};

}  // namespace vexa

#endif  // VEXA_AE_EXPOSE_HQ_H_
