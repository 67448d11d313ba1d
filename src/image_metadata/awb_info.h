// The white-balance result that travels with a frame, and its colour matrix.
//
// Usage:
//   AwbInfo awb;
//   awb.rggb_gains = {2.0f, 1.0f, 1.0f, 1.5f};
//   awb.SetIdentityRgbToRgb();
//   if (awb.IsValid()) ColorMatrix m = ApplyAwb(awb);
#ifndef VEXA_IMAGE_METADATA_AWB_INFO_H_
#define VEXA_IMAGE_METADATA_AWB_INFO_H_

#include <array>

#include "image/color_matrix.h"

namespace vexa {

enum class WhiteBalanceMethod : int {
  kDefault = 0,
  kVexa = 1,
};

// White-balance gains and the colour correction applied after them.
struct AwbInfo {
  // Gains for R, Gr, Gb, B.
  std::array<float, 4> rggb_gains = {};
  // 3 x 3 colour correction, row-major: element 3i + j is the weight of input
  // channel j in output channel i.
  std::array<float, 9> rgb2rgb = {};
  WhiteBalanceMethod method = WhiteBalanceMethod::kDefault;

  // {R, (Gr + Gb) * 0.5, B}.
  std::array<float, 3> rgb_gains() const;

  // False when any gain is 0 or less; callers reject white balance with it.
  // A NaN gain does not count as invalid.
  bool IsValid() const;

  // Sets `rgb2rgb` to the identity.
  void SetIdentityRgbToRgb();
};

// rgb2rgb x diag(rgb_gains()), input and output kRgb: on a camera RGB
// vector this white-balances first and then applies the colour matrix.
ColorMatrix ApplyAwb(const AwbInfo& awb);

}  // namespace vexa

#endif  // VEXA_IMAGE_METADATA_AWB_INFO_H_
