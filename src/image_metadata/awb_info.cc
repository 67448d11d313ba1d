/*
 * Derives the white-balance colour transform: the four Bayer gains collapse to three RGB gains,
 * and ApplyAwb folds them in as a diagonal after the stored colour matrix, giving one kRgb-to-kRgb
 * ColorMatrix.
 */
#include "image_metadata/awb_info.h"

#include <array>

#include "image/color_matrix.h"

namespace vexa {

std::array<float, 3> AwbInfo::rgb_gains() const {
  // Gr and Gb share one green gain: {2, 1, 3, 4} gives {2, 2, 4}.
  return {rggb_gains[0], (rggb_gains[1] + rggb_gains[2]) * 0.5f,
          rggb_gains[3]};
}

bool AwbInfo::IsValid() const {
  for (float gain : rggb_gains) {
    if (gain <= 0.0f) return false;
  }
  return true;
}

void AwbInfo::SetIdentityRgbToRgb() {
  rgb2rgb = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
}

ColorMatrix ApplyAwb(const AwbInfo& awb) {
  const std::array<float, 3> gains = awb.rgb_gains();
  const ColorMatrix diagonal = ColorMatrix::GetDiagonal(
      gains[0], gains[1], gains[2], ColorSpaceType::kRgb);
  const ColorMatrix matrix(awb.rgb2rgb.data(), ColorSpaceType::kRgb,
                           ColorSpaceType::kRgb);
  return matrix.Multiply(diagonal);
}

}  // namespace vexa
