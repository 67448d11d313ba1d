// Options of the affine bilateral grid filter (affine_bilateral_grid_filter.h).
#ifndef VEXA_HDRNET_GL_AFFINE_BILATERAL_GRID_FILTER_OPTIONS_H_
#define VEXA_HDRNET_GL_AFFINE_BILATERAL_GRID_FILTER_OPTIONS_H_

#include <array>
#include <vector>

namespace hdrnet {

// What one Apply does; the caller fills every field for every call.
struct AffineBilateralGridFilterOptions {
  // Upper limits of the four channels, one entry per depth layer.
  using RowCoeffs = std::vector<std::array<float, 4>>;

  static constexpr int kFilterKernelHalfSize = 2;
  static constexpr int kMaxSupportedGridCols = 4;

  // Gaussian widths in grid cells along x and y, and along z.
  float spatial_sigma;
  float range_sigma;
  // Weight of the previous grid in the temporal blend, used clamped to
  // [0, 1]; 0 or less switches the blend off.
  float iir_filter_strength;
  // Empty (no limit) or exactly one entry per depth layer: entry z limits
  // every cell at depth z of every row, applied after the blend.
  RowCoeffs row_coeff_max;
};

}  // namespace hdrnet

#endif  // VEXA_HDRNET_GL_AFFINE_BILATERAL_GRID_FILTER_OPTIONS_H_
