/*
 * Holds per-channel gain samples on a coarse grid and reads them bilinearly at normalised
 * positions; the RGB read averages channels 1 and 2 as green. Radial maps are generated from a
 * corner gain and a falloff exponent. AdjustRawVignetting multiplies such a map into an existing
 * one sample by sample. An empty map reads as gain 1.
 */
#include "image_metadata/spatial_gain_map.h"

#include <cmath>

#include "base/logging.h"
#include "base/rect.h"
#include "image/image.h"

namespace vexa {
namespace {

// Splits a sample coordinate into the two neighbouring indices (clamped to
// [0, n - 1]) and the weight of the second. The coordinate is first limited
// to [-1, n]: beyond that both neighbours are the edge sample anyway, and
// the truncation to int stays defined. A NaN passes through to the weight.
void Neighbours(float x, int n, int* a, int* b, float* d) {
  if (x < -1.0f) x = -1.0f;
  if (x > static_cast<float>(n)) x = static_cast<float>(n);
  const int xi = std::isnan(x) ? 0 : static_cast<int>(x);
  *d = x - static_cast<float>(xi);
  // Example: x = 2.3, n = 5 gives a = 2, b = 3, d = 0.3; at the last sample, x = 4 gives a = b = 4
  // with d = 0.
  auto clamp = [n](int i) { return i < 0 ? 0 : (i > n - 1 ? n - 1 : i); };
  *a = clamp(xi);
  *b = clamp(xi + 1);
}

float InterpolateAt(const InterleavedReadViewF& image, float u, float v,
                    int c) {
  const int w = static_cast<int>(image.width());
  const int h = static_cast<int>(image.height());
  int xa, xb, ya, yb;
  float dx, dy;
  // u = 0 and u = 1 land on the first and last sample centres, so the map's corners are exactly
  // its edge samples.
  Neighbours(static_cast<float>(w - 1) * u, w, &xa, &xb, &dx);
  Neighbours(static_cast<float>(h - 1) * v, h, &ya, &yb, &dy);
  // fma computes (1 - dx) * left + dx * right, a linear blend along x, done for both rows and then
  // repeated along y.
  const float top = std::fma(1.0f - dx, image(xa, ya, c), dx * image(xb, ya, c));
  const float bottom =
      std::fma(1.0f - dx, image(xa, yb, c), dx * image(xb, yb, c));
  return std::fma(top, 1.0f - dy, dy * bottom);
}

}  // namespace

SpatialGainMap::SpatialGainMap(Size size) {
  CHECK_GE(size.width, 0);
  CHECK_GE(size.height, 0);
  gain_map_ = InterleavedImageF({size.width, size.height, kNumChannels});
}

bool SpatialGainMap::empty() const {
  return gain_map_.width() * gain_map_.height() * gain_map_.channels() <= 0;
}

void SpatialGainMap::ScaleBy(const SpatialGainMap& scale_map) {
  // Samples are matched by index, not position, so a larger scale map contributes only its
  // top-left corner.
  CHECK_GE(scale_map.width(), width());
  CHECK_GE(scale_map.height(), height());
  const InterleavedReadViewF scale = scale_map.gain_map_.cref();
  for (int y = 0; y < height(); ++y) {
    for (int x = 0; x < width(); ++x) {
      for (int c = 0; c < kNumChannels; ++c) {
        gain_map_(x, y, c) *= scale(x, y, c);
      }
    }
  }
}

float SpatialGainMap::InterpolatedReadRggb(float fx, float fy, int ch) const {
  if (ch < 0 || ch >= kNumChannels) return 0.0f;
  // No map means no shading correction.
  if (empty()) return 1.0f;
  return InterpolateAt(gain_map_.cref(), fx, fy, ch);
}

float SpatialGainMap::InterpolatedReadRgb(float fx, float fy, int ch) const {
  switch (ch) {
    case 0:
      return InterpolatedReadRggb(fx, fy, 0);
    case 1:
      return (InterpolatedReadRggb(fx, fy, 2) +
              InterpolatedReadRggb(fx, fy, 1)) *
             0.5f;
    case 2:
      return InterpolatedReadRggb(fx, fy, 3);
    default:
      return 0.0f;
  }
}

SpatialGainMap ParameterizedSpatialGainMap(Size size, float gain_at_corner,
                                           float falloff_exponent) {
  SpatialGainMap map(size);
  const float w = static_cast<float>(size.width);
  const float h = static_cast<float>(size.height);
  const float max_dx = w * 0.5f;
  const float max_dy = h * 0.5f;
  // Normalises by the squared half-diagonal; corner sample centres sit half a sample inside the
  // image, so their r is a little below 1.
  const float scale = 1.0f / std::fma(max_dx, max_dx, max_dy * max_dy);
  const float half_exponent = falloff_exponent * 0.5f;
  InterleavedWriteViewF samples = map.ref();
  for (int sy = 0; sy < size.height; ++sy) {
    const float dy = std::fma(0.5f, -h, static_cast<float>(sy) + 0.5f);
    for (int sx = 0; sx < size.width; ++sx) {
      const float dx = std::fma(0.5f, -w, static_cast<float>(sx) + 0.5f);
      // Squared distance from the centre over the squared half-diagonal.
      const float r = std::fma(dx, dx, dy * dy) * scale;
      // g is the normalised distance raised to the exponent; the gain is 1 where g = 0 and blends
      // toward gain_at_corner as g grows. Example: the 5 x 3 corner sample has r = 5 / 8.5, about
      // 0.59, and exponent 1 gives g of about 0.77.
      const float g = powf(r, half_exponent);
      const float gain = (1.0f - g) + g * gain_at_corner;
      for (int c = 0; c < SpatialGainMap::kNumChannels; ++c) {
        samples(sx, sy, c) = gain;
      }
    }
  }
  return map;
}

const SpatialGainMap& GetFlatSpatialGainMap() {
  // Built once on first use and never freed, so the returned reference stays valid to program
  // exit; a corner gain of 1 makes every sample (1 - g) + g = 1.
  static const SpatialGainMap* const flat =
      new SpatialGainMap(ParameterizedSpatialGainMap(Size{5, 3}, 1.0f, 1.0f));
  return *flat;
}

void AdjustRawVignetting(const RawVignetteParams& raw_vignette_params,
                         SpatialGainMap* sgm) {
  CHECK(sgm != nullptr);
  // An identity adjustment skips building and multiplying a map.
  if (raw_vignette_params.IsIdentity()) return;
  sgm->ScaleBy(ParameterizedSpatialGainMap(
      Size{sgm->width(), sgm->height()}, raw_vignette_params.scale_at_corner,
      raw_vignette_params.falloff_exponent));
}

}  // namespace vexa
