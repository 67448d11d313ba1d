// The lens-shading gain map of a raw frame and its radial vignetting model.
//
// A map is a small width x height image of four gains per sample, in R, Gr,
// Gb, B order. Positions are normalised: u = 0 is the first sample column and
// u = 1 the last (likewise v over rows), and reads are bilinear.
//
// Usage:
//   SpatialGainMap sgm = GetFlatSpatialGainMap();
//   AdjustRawVignetting({0.5f, 2.0f}, &sgm);
//   float r_gain = sgm.InterpolatedReadRgb(0.5f, 0.5f, 0);
#ifndef VEXA_IMAGE_METADATA_SPATIAL_GAIN_MAP_H_
#define VEXA_IMAGE_METADATA_SPATIAL_GAIN_MAP_H_

#include "base/rect.h"
#include "image/image.h"

namespace vexa {

// Lens-shading gains, four channels per sample: 0 R, 1 Gr, 2 Gb, 3 B.
class SpatialGainMap {
 public:
  static constexpr int kNumChannels = 4;

  // An empty map.
  SpatialGainMap() = default;
  // A size.width x size.height map from the process default allocator; the
  // samples are not initialised. Negative sizes are a fatal check.
  explicit SpatialGainMap(Size size);
  // Copies keep their own samples, taken from the source's allocator.
  SpatialGainMap(const SpatialGainMap& src) = default;
  SpatialGainMap& operator=(const SpatialGainMap& src) = default;
  SpatialGainMap(SpatialGainMap&& src) = default;
  SpatialGainMap& operator=(SpatialGainMap&& src) = default;

  int width() const { return static_cast<int>(gain_map_.width()); }
  int height() const { return static_cast<int>(gain_map_.height()); }

  // True when width x height x channels is 0 or less.
  bool empty() const;

  // The samples, (x, y, channel).
  InterleavedReadViewF cref() const { return gain_map_.cref(); }
  InterleavedWriteViewF ref() { return gain_map_.ref(); }

  // Multiplies every sample by `scale_map`'s sample at the same position and
  // channel. `scale_map` must be at least as large as this map (fatal check).
  void ScaleBy(const SpatialGainMap& scale_map);

  // Bilinear read of channel `ch` (0..3) at normalised (fx, fy). Beyond 1
  // the edge value holds; between -1 / (size - 1) and 0 the first two
  // samples are extrapolated, further below the edge value holds. An empty
  // map reads as the neutral gain 1; a channel outside 0..3 reads as 0.
  float InterpolatedReadRggb(float fx, float fy, int ch) const;

  // The same in RGB terms: ch 0 is R, 1 the mean of Gr and Gb, 2 is B; any
  // other ch gives 0.
  float InterpolatedReadRgb(float fx, float fy, int ch) const;

 private:
  InterleavedImageF gain_map_;
};

// A radial vignetting model: the gain at the image corner relative to the
// centre, and how fast it falls off.
struct RawVignetteParams {
  float scale_at_corner = 1.0f;
  float falloff_exponent = 1.0f;

  // True when scale_at_corner is exactly 1 (a NaN is not).
  bool IsIdentity() const { return scale_at_corner == 1.0f; }
};

// A map of `size` whose every channel at a sample is
// (1 - g) + g * gain_at_corner, with g = (distance of the sample centre from
// the image centre / half-diagonal) ^ falloff_exponent: 1 at the centre,
// gain_at_corner at the corner.
SpatialGainMap ParameterizedSpatialGainMap(Size size, float gain_at_corner,
                                           float falloff_exponent);

// The process-wide 5 x 3 map of ones, built on first use and never freed.
const SpatialGainMap& GetFlatSpatialGainMap();

// Multiplies `sgm` by the radial map of `raw_vignette_params` at sgm's size,
// unless the parameters are the identity. `sgm` must not be null.
void AdjustRawVignetting(const RawVignetteParams& raw_vignette_params,
                         SpatialGainMap* sgm);

}  // namespace vexa

#endif  // VEXA_IMAGE_METADATA_SPATIAL_GAIN_MAP_H_
