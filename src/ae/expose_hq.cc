/*
 * Wraps the generated ExposeHqHalide kernel and provides ScratchImage, a destination for it.
 * ExposeHq folds the digital gain into the white-balance gains and fetches the camera's two 12-bit
 * tone tables. It then describes every argument as a Halide buffer over the caller's memory and
 * passes the buffers to the kernel, reducing the kernel's status to a logged bool. ScratchImage
 * holds one 8-bit RGB image in an inline buffer or on the heap and hands out views of it.
 */
#include "ae/expose_hq.h"

#include <algorithm>
#include <array>

#include "ExposeHqHalide.h"
#include "base/logging.h"
#include "image/halide_buffer.h"
#include "tonemap/tone_curves.h"

namespace vexa {

bool ExposeHq(InterleavedReadView<unsigned short, 3> linear_image,
              int white_level, float digital_gain_to_apply_now,
              const AwbInfo& desired_wb, const ColorSatParams& color_sat_params,
              InterleavedWriteView<unsigned char, 3> dst_map) {
  std::array<float, 3> rgb_scales = desired_wb.rgb_gains();
  // Scale per channel = white-balance gain x gain, for example 1.9 x 0.37 = 0.703. The kernel
  // divides by white_level itself.
  for (float& scale : rgb_scales) scale *= digital_gain_to_apply_now;

  const LookupTable1D<short, 12>& punch_plus_inverse_sat =
      RawPipelinePunchCurvePlusInverseSatCurve12to12();
  const LookupTable1D<short, 12>& sat = RawPipelineSaturationCurve12to12();

  // Every descriptor keeps its dimensions inside the object: nothing here
  // allocates.
  auto input = ArrayToHalideBuffer(linear_image);
  auto scales = ArrayToHalideBuffer(rgb_scales);
  // ccm(j, i): column j (stride 1) of row i (stride 3).
  auto ccm = ArrayToHalideBuffer(desired_wb.rgb2rgb.data(), {3, 3});
  auto punch_table =
      ArrayToHalideBuffer(punch_plus_inverse_sat.values(), {punch_plus_inverse_sat.size()});
  auto sat_table = ArrayToHalideBuffer(sat.values(), {sat.size()});
  auto result = ArrayToHalideBuffer(dst_map);

  const int status = ExposeHqHalide(
      input.raw_buffer(), scales.raw_buffer(), ccm.raw_buffer(),
      punch_table.raw_buffer(), sat_table.raw_buffer(),
      static_cast<float>(white_level), color_sat_params.highlight_saturation,
      color_sat_params.shadow_saturation, result.raw_buffer());
  // Any nonzero runtime status counts as failure; the code itself is only logged as a generic
  // message.
  if (status != 0) {
    LOG(ERROR) << "ExposeHqHalide failed.\n";
    return false;
  }
  return true;
}

ScratchImage::ScratchImage(int width, int height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)) {
  const size_t bytes = static_cast<size_t>(width_) * height_ * 3;
  // 80 x 60 x 3 = 14400 fits exactly; 81 x 60 needs 14580 bytes and goes to the heap.
  if (bytes <= kInPlaceBytes) {
    data_ = in_place_;
  } else {
    heap_.reset(new unsigned char[bytes]);
    data_ = heap_.get();
  }
}

InterleavedWriteView<unsigned char, 3> ScratchImage::ref() {
  // Rows are packed with no padding: the row stride is 3 x width_, for both the write and the read
  // view.
  return InterleavedWriteView<unsigned char, 3>(
      data_, InterleavedImageShape<3>({0, width_}, {0, height_, 3 * width_}, {}));
}

InterleavedReadView<unsigned char, 3> ScratchImage::cref() const {
  return InterleavedReadView<unsigned char, 3>(
      data_, InterleavedImageShape<3>({0, width_}, {0, height_, 3 * width_}, {}));
}

}  // namespace vexa
