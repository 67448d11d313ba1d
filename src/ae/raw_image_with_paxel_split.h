// The paxel-split preview image: the first reduction of every AE input.
//
// The engine never meters a full-resolution frame. An input (an Intel IPU6
// statistics grid, or a raw frame) is reduced to a small grid of paxels,
// each kept as two halves and a share: the bright half is the mean colour
// of the paxel's samples above the paxel's mean, the dark half the mean
// colour of the rest, and the share says what fraction of samples was
// bright. Keeping both halves lets later stages treat each region as a
// mixture of a bright and a dark part.
//
//   RawImageWithPaxelSplit paxels(stats);          // half the block grid
//   RawImageWithPaxelSplit paxels(frame, metadata, sgm, context);  // 40 wide
//   float rms[3];
//   paxels.RmsAverageValues(rms);
//
// The object is built once per AE run, read once by
// SplitHdrImage::CreateFromFrame and then discarded.
#ifndef VEXA_AE_RAW_IMAGE_WITH_PAXEL_SPLIT_H_
#define VEXA_AE_RAW_IMAGE_WITH_PAXEL_SPLIT_H_

#include <array>
#include <cstdint>

#include "ae/ae_types.h"
#include "base/context.h"
#include "base/rect.h"
#include "image/image.h"
#include "image_metadata/bayer_pattern.h"
#include "image_metadata/spatial_gain_map.h"
#include "image_raw/raw_image.h"

namespace vexa {

// Statistics blocks per paxel in each direction.
constexpr int kAeStatsDownsampleFactor = 2;
// The smallest paxel grid the later stages can work on (the exposure
// rendering handles 8 columns and 3 rows at a time), and the statistics
// grid that yields it.
constexpr int kMinPaxelWidth = 8;
constexpr int kMinPaxelHeight = 3;
constexpr int kMinAeStatsGridWidth = kMinPaxelWidth * kAeStatsDownsampleFactor;
constexpr int kMinAeStatsGridHeight =
    kMinPaxelHeight * kAeStatsDownsampleFactor;

// True when `stats` has a grid of at least kMinAeStatsGridWidth x
// kMinAeStatsGridHeight blocks that fits in its block array. Otherwise
// logs an ERROR line naming the grid size and returns false.
bool IsUsableAeStatsGrid(const AeStatsIntelIpu6& stats);

namespace paxel_split_internal {

// The size of the intermediate RGB image a raw frame of w x h is reduced to
// before the paxel split: half the frame when its longer side is below 540,
// else 180 on the longer side (the shorter one scaled and truncated).
Size IntermediateSizeForRawFrame(int w, int h);

}  // namespace paxel_split_internal

class RawImageWithPaxelSplit {
 public:
  // Capture metadata of a raw frame, as the paxel split reads it.
  struct RawImageMetadata {
    int white_level = 0;
    BayerPattern bayer_pattern = BayerPattern::kInvalid;
    // R, Gr, Gb, B; carried for the caller, not read here.
    std::array<float, 4> wb_gains_rggb = {};
    // Black level of each position of the 2 x 2 cell, in the order (0,0),
    // (1,0), (0,1), (1,1).
    std::array<float, 4> black_levels_bayer = {};
  };

  // An empty image whose clipped fraction is not computed (-1) and whose
  // white level is 0; RoughDownsampleWithPaxelSplit fills the images.
  RawImageWithPaxelSplit() = default;

  // The paxel split of an IPU6 statistics grid at half the grid size, in
  // 8-bit block-average units, with the statistics' white level. A block
  // counts as clipped when its saturation byte is 128 or more. A grid of
  // fewer than 2 blocks either way, or of more blocks than the record
  // holds, is a fatal check; callers gate grids with IsUsableAeStatsGrid,
  // which also refuses grids too small for the later stages.
  explicit RawImageWithPaxelSplit(const AeStatsIntelIpu6& stats_intel_ipu6);

  // The paxel split of a raw frame, 40 paxels wide, after black-level
  // subtraction and lens-shading correction. A one-channel or packed frame
  // is read as whole 2 x 2 Bayer quads (a last odd column or row is left
  // out); a three-channel frame is box-resampled. Preconditions (fatal
  // checks): a frame of at least 2 x 2 pixels; a standard or quad Bayer
  // pattern; a non-empty gain map. `context` supplies the task system.
  RawImageWithPaxelSplit(const RawReadView& frame,
                         const RawImageMetadata& metadata,
                         const SpatialGainMap& sgm, const Context& context);

  RawImageWithPaxelSplit(const RawImageWithPaxelSplit&) = delete;
  RawImageWithPaxelSplit& operator=(const RawImageWithPaxelSplit&) = delete;

  int width() const { return static_cast<int>(above_.width()); }
  int height() const { return static_cast<int>(above_.height()); }
  // Share of clipped source samples (0 to 1); -1 before a constructor
  // computed it.
  float fraction_pixels_clipped() const { return fraction_pixels_clipped_; }
  // The white level of the values of the two halves.
  int white_level() const { return white_level_; }
  // Per paxel the mean linear R, G, B of the bright and of the dark samples.
  InterleavedReadView<float, 3> above() const { return above_.cref(); }
  InterleavedReadView<float, 3> below() const { return below_.cref(); }
  // Per paxel the bright share scaled to 0..255 (128 without a split).
  GrayReadViewU8 frac_above() const { return frac_above_.cref(); }

  // Splits `rgb_map` into downsample_width x downsample_height paxels,
  // replacing all three images. A paxel grid finer than the source still gives
  // each paxel at least one source pixel. Both sizes must be at least 1 and
  // `rgb_map` must have 3 channels and at least one pixel (fatal checks).
  void RoughDownsampleWithPaxelSplit(PlanarReadViewF rgb_map,
                                     int downsample_width,
                                     int downsample_height);

  // Root mean square over all paxels of each paxel's overall mean R, G, B
  // (the two halves merged by their shares), into raw_rgb_out[0..2].
  void RmsAverageValues(float* raw_rgb_out) const;

  // Subtracts `black_levels_rgb` from both halves and multiplies them by
  // the gain map read at each paxel's centre; results that would be
  // negative or not a number become 0. A paxel whose halves both sit at or
  // near the black level gets their common mean in both halves.
  void ApplyBlsAndSgm(const std::array<float, 3>& black_levels_rgb,
                      const SpatialGainMap& sgm);

 private:
  float fraction_pixels_clipped_ = -1.0f;
  InterleavedImage<float, 3> above_;
  InterleavedImage<float, 3> below_;
  GrayImageU8 frac_above_;
  int white_level_ = 0;
};

}  // namespace vexa

#endif  // VEXA_AE_RAW_IMAGE_WITH_PAXEL_SPLIT_H_
