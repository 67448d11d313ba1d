/*
 * Builds per-paxel metering maps for the two HDR modes. Each map has a weight channel and a face
 * channel. ComputeMeteringMap starts with a centre-weighted base, multiplies in face boosts and
 * then metering-area weights, and finally scales the weights so that the largest becomes 1, with
 * the divisor capped at 250. The face and area steps change the weight channel only by
 * multiplying, so their order does not change the weights. Faces also write the face channel.
 * Separate helpers move faces and metering areas into a crop's coordinates before they are mapped.
 */
#include "ae/metering_map.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "absl/types/span.h"
#include "base/logging.h"

namespace vexa {

// Each table is indexed by AeType, and ComputeMeteringMap reads them only for kHdrShort and
// kHdrLong.
const float kCwaInnerRad[kAeTypeCount] = {0.1f, 0.1f};
const float kCwaOuterRad[kAeTypeCount] = {0.8f, 0.55f};
const float kCwaInnerStr[kAeTypeCount] = {0.8f, 0.75f};
const float kCwaOuterStr[kAeTypeCount] = {0.288f, 0.288f};
const float kFaceBoostFactor[kAeTypeCount] = {63.0f, 115.0f};
// Blends a fixed boost, taken at this share, with a boost inversely proportional to face area.
const float kFaceSizeAffectsNetFaceWeight[kAeTypeCount] = {0.75f, 0.53f};

namespace {

// Weights above this are clipped to 1 by the normalisation, so one extreme
// pixel cannot flatten the rest of the map.
constexpr float kMaxNormalizationWeight = 250.0f;
// Area of a face of size 0.08, the size the boost factors are tuned for.
constexpr float kTypicalFaceArea = 0.0064f;

// The face mask's shape as ComputeMeteringMap uses it.
constexpr float kFaceOuterStrength = 0.0f;
// In GenerateFaceMask's units, where the face rectangle's corner lies at squared radius 1, full
// strength holds out to squared radius 0.25 and falls to 0 at 0.5625.
constexpr float kFaceInnerStrength = 1.0f;
constexpr float kFaceOuterRadius = 0.75f;
constexpr float kFaceInnerRadius = 0.5f;

// Channel indices as plain ints: array element access takes integral
// indices only.
constexpr int kWeight = kMeteringMapWeightChannel;
constexpr int kFace = kMeteringMapFaceChannel;

float Square(float v) { return v * v; }

}  // namespace

MeteringMap ComputeMeteringMap(
    int w, int h, AeType mode, const std::vector<FaceInfo>& faces,
    const std::vector<WeightedNormalizedRect>& weighted_metering_areas) {
  CHECK(mode == kHdrShort || mode == kHdrLong) << "mode " << mode;
  CenterWeightedAverageOptions options;
  options.inner_radius = kCwaInnerRad[mode];
  options.outer_radius = kCwaOuterRad[mode];
  options.inner_strength = kCwaInnerStr[mode];
  options.outer_strength = kCwaOuterStr[mode];
  options.horizontal_stretch = 1.0f;
  options.vertical_stretch = 1.0f;

  // The map has all channels, and InitMeteringMap zeroes the face channel along with the rest.
  MeteringMap map({w, h, kMeteringMapChannelCount});
  InitMeteringMap(map, options);
  if (!faces.empty()) {
    ApplyFaceWeights(map, mode, faces, kFaceBoostFactor[mode],
                     kFaceOuterStrength, kFaceInnerStrength, kFaceOuterRadius,
                     kFaceInnerRadius);
  }
  if (!weighted_metering_areas.empty()) {
    ApplyMeteringAreas(map, weighted_metering_areas, 1.0f);
  }

  float max_weight = 0.0f;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      max_weight = std::max(max_weight, map(x, y, kWeight));
    }
  }
  // For example, a maximum of 500 is scaled by 1/250, so every pixel above 250 clips to 1. A
  // maximum of 4 is scaled by 1/4.
  const float capped_max_weight = std::min(max_weight, kMaxNormalizationWeight);
  // An all-zero map, for instance when no metering area touches the frame, is returned unscaled.
  if (capped_max_weight > 0.0f) {
    ScaleAndClipWeights(map, 1.0f / capped_max_weight);
  }
  return map;
}

void InitMeteringMap(MeteringMapWriteView metering_map,
                     const CenterWeightedAverageOptions& options) {
  const int width = static_cast<int>(metering_map.width());
  const int height = static_cast<int>(metering_map.height());
  nda::fill(metering_map, 0.0f);
  // Strengths this close give a flat map of 1, not of either strength.
  if (std::fabs(options.inner_strength - options.outer_strength) < 0.01f) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        metering_map(x, y, kWeight) = 1.0f;
      }
    }
    return;
  }

  // The centre lies between the middle pixels, so an even-sized map is weighted symmetrically.
  const float cx = static_cast<float>(width) * 0.5f - 0.5f;
  const float cy = static_cast<float>(height) * 0.5f - 0.5f;
  const float sx =
      (1.0f / (static_cast<float>(width) * 0.5f)) * options.horizontal_stretch;
  const float sy =
      (1.0f / (static_cast<float>(height) * 0.5f)) * options.vertical_stretch;
  // The corner pixel (0,0) sets the unit distance, so the corners have q = 1 and always take the
  // outer strength.
  const float max_dist =
      std::sqrt(Square((0.0f - cx) * sx) + Square((0.0f - cy) * sy));
  const float inv_max_dist = 1.0f / max_dist;
  const float inv_max_dist_sq = 1.0f / Square(max_dist);
  const float inner_sq = Square(options.inner_radius);
  const float outer_sq = Square(options.outer_radius);
  // The band edges are tested on squared distance, but the ramp is linear in distance. With inner
  // 0.1 and outer 0.55, a pixel at distance 0.325 gets t = 0.5, so the short mode gives 0.75 +
  // (0.288 - 0.75) * 0.5 = 0.519.
  const float inv_ramp = 1.0f / (options.outer_radius - options.inner_radius);
  const float ramp_strength = options.outer_strength - options.inner_strength;

  for (int y = 0; y < height; ++y) {
    const float dy = (static_cast<float>(y) - cy) * sy;
    for (int x = 0; x < width; ++x) {
      const float dx = (static_cast<float>(x) - cx) * sx;
      const float d2 = Square(dx) + Square(dy);
      // A single pixel has no distance to its corner: it is all centre.
      const float q = max_dist > 0.0f ? d2 * inv_max_dist_sq : 0.0f;
      float weight;
      if (q < inner_sq) {
        weight = options.inner_strength;
      } else if (q > outer_sq) {
        weight = options.outer_strength;
      } else {
        const float t =
            (std::sqrt(d2) * inv_max_dist - options.inner_radius) * inv_ramp;
        weight = options.inner_strength + ramp_strength * t;
      }
      metering_map(x, y, kWeight) = weight;
    }
  }
}

void ApplyFaceWeights(MeteringMapWriteView map, AeType mode,
                      absl::Span<const FaceInfo> faces,
                      float face_boost_factor, float outer_strength,
                      float inner_strength, float outer_rad, float inner_rad) {
  if (faces.empty()) return;
  CHECK(mode == kHdrShort || mode == kHdrLong) << "mode " << mode;
  const float k = kFaceSizeAffectsNetFaceWeight[mode];

  // Smaller faces get a larger boost. A face without area would get an
  // infinite one and swamp the whole map, so such faces are left out.
  std::vector<FaceInfo> boosted_faces;
  std::vector<float> factors;
  boosted_faces.reserve(faces.size());
  factors.reserve(faces.size());
  for (const FaceInfo& face : faces) {
    // A face of size 0.08 has the typical area and gets exactly the boost factor. Size 0.04
    // quarters the area, so the short mode gives 63 * (0.75 + 0.25 * 4) = 110.25.
    const float this_face_area = face.size * face.size;
    const float factor =
        face_boost_factor * (k + (1.0f - k) * kTypicalFaceArea / this_face_area);
    // A size of zero divides by zero and a NaN size fails the comparison, so both are skipped
    // before they reach the mask.
    if (!(face.size > 0.0f) || !std::isfinite(factor)) continue;
    boosted_faces.push_back(face);
    factors.push_back(factor);
  }
  if (boosted_faces.empty()) return;

  const int width = static_cast<int>(map.width());
  const int height = static_cast<int>(map.height());
  PlanarImageF mask({width, height, 2});
  GenerateFaceMask(boosted_faces, factors, mask, outer_strength,
                   inner_strength, outer_rad, inner_rad);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Outside every face the mask is 1, so the weight there is unchanged. The face channel is
      // overwritten everywhere.
      map(x, y, kWeight) *= mask(x, y, 0);
      map(x, y, kFace) = mask(x, y, 1);
    }
  }
}

void GenerateFaceMask(absl::Span<const FaceInfo> faces,
                      const std::vector<float>& face_boost_factors,
                      PlanarWriteViewF output, float outer_strength,
                      float inner_strength, float outer_rad, float inner_rad) {
  const int width = static_cast<int>(output.width());
  const int height = static_cast<int>(output.height());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Channel 0 is a multiplier that starts at 1 and channel 1 is the face strength, which
      // starts at 0.
      output(x, y, 0) = 1.0f;
      output(x, y, 1) = 0.0f;
    }
  }
  if (faces.empty()) return;
  CHECK_EQ(faces.size(), face_boost_factors.size());

  outer_strength = std::clamp(outer_strength, 0.0f, 1.0f);
  inner_strength = std::clamp(inner_strength, 0.0f, 1.0f);
  const float inner_sq = Square(inner_rad);
  const float inv_ramp = 1.0f / (Square(outer_rad) - inner_sq);
  const float fw = static_cast<float>(width);
  const float fh = static_cast<float>(height);

  for (size_t i = 0; i < faces.size(); ++i) {
    const NormalizedRect r =
        FaceInfoToNormalizedRect(faces[i], Size{width, height}, true);
    const float px0 = r.x0 * fw, px1 = r.x1 * fw;
    const float py0 = r.y0 * fh, py1 = r.y1 * fh;
    // Floor and ceil include pixels the rectangle only partly covers, and the bounds are then cut
    // to the image.
    const float row_begin = std::floor(py0), row_end = std::ceil(py1);
    const float col_begin = std::floor(px0), col_end = std::ceil(px1);
    // Also rejects NaN edges before they reach an integer conversion.
    if (!(row_begin < row_end) || !(col_begin < col_end)) continue;
    const int y_begin = std::max(0, static_cast<int>(row_begin));
    const int y_end = std::min(height, static_cast<int>(row_end));
    const int x_begin = std::max(0, static_cast<int>(col_begin));
    const int x_end = std::min(width, static_cast<int>(col_end));

    const float cx = (px0 + px1) * 0.5f;
    const float cy = (py0 + py1) * 0.5f;
    const float dx = (px1 - px0) * 0.5f;
    const float dy = (py1 - py0) * 0.5f;
    // A face whose half-diagonal is under one pixel is normalised by 1 instead, so r_sq does not
    // blow up.
    const float inv_max_r_squared =
        1.0f / std::max(Square(dx) + Square(dy), 1.0f);
    const float factor = face_boost_factors[i];
    for (int y = y_begin; y < y_end; ++y) {
      const float fy = static_cast<float>(y) + 0.5f - cy;
      for (int x = x_begin; x < x_end; ++x) {
        const float fx = static_cast<float>(x) + 0.5f - cx;
        const float r_sq = (Square(fx) + Square(fy)) * inv_max_r_squared;
        // With the face defaults, t = (r_sq - 0.25) / 0.3125. A pixel at r_sq 0.40625 gets t = 0.5
        // and strength 0.5.
        const float t = std::clamp((r_sq - inner_sq) * inv_ramp, 0.0f, 1.0f);
        const float face_str = std::clamp(
            inner_strength * (1.0f - t) + outer_strength * t, 0.0f, 1.0f);
        const float face_weight = face_str * factor;
        output(x, y, 1) = std::max(output(x, y, 1), face_str);
        // Overlapping faces take the maximum, not the sum. Because the multiplier starts at 1, a
        // face never lowers a weight.
        output(x, y, 0) = std::max(output(x, y, 0), face_weight);
      }
    }
  }
}

void ApplyMeteringAreas(MeteringMapWriteView map,
                        absl::Span<const WeightedNormalizedRect> metering_areas,
                        float size_scale_factor) {
  // A zero, negative or NaN scale leaves the map unchanged.
  if (metering_areas.empty() || !(size_scale_factor > 0.0f)) return;
  const int width = static_cast<int>(map.width());
  const int height = static_cast<int>(map.height());
  if (width <= 0 || height <= 0) return;

  // Overlapping areas add their weights, and a pixel outside every area keeps 0. So once areas
  // exist, only the pixels they cover keep any weight.
  GrayImageF touch_weights({width, height});
  nda::fill(touch_weights, 0.0f);
  for (const WeightedNormalizedRect& area : metering_areas) {
    NormalizedRect rect = area.rect;
    if (size_scale_factor != 1.0f) {
      rect.CenterCrop(rect.width() * size_scale_factor,
                      rect.height() * size_scale_factor);
    }
    if (!(area.weight > 0.0f)) continue;
    // An area wholly outside the frame (one outside the host's crop, say)
    // is dropped: clamped onto the nearest edge row or column it would pile
    // its weight there, and the map would meter a strip at the frame's edge
    // that nobody asked for. Bounds are inclusive, as the pixel bounds
    // below: an area that ends exactly on an edge (x1 = 0) covers the pixels
    // along it.
    const bool touches_frame =
        rect.x1 >= 0.0f && rect.x0 <= 1.0f && rect.y1 >= 0.0f && rect.y0 <= 1.0f;
    if (!touches_frame) continue;
    // Clamping is needed only after scaling, because the pixel bounds below are clamped in either
    // case.
    if (size_scale_factor != 1.0f) {
      rect.x0 = std::clamp(rect.x0, 0.0f, 1.0f);
      rect.x1 = std::clamp(rect.x1, 0.0f, 1.0f);
      rect.y0 = std::clamp(rect.y0, 0.0f, 1.0f);
      rect.y1 = std::clamp(rect.y1, 0.0f, 1.0f);
    }
    PixelRect p = PixelRect::FromNormalizedRect(rect, width, height);
    // Pixel bounds are inclusive, so an area always covers at least one pixel per axis.
    p.x0 = std::clamp(p.x0, 0, width - 1);
    p.x1 = std::clamp(p.x1, 0, width - 1);
    p.y0 = std::clamp(p.y0, 0, height - 1);
    p.y1 = std::clamp(p.y1, 0, height - 1);
    for (int y = p.y0; y <= p.y1; ++y) {
      for (int x = p.x0; x <= p.x1; ++x) {
        touch_weights(x, y) += area.weight;
      }
    }
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      map(x, y, kWeight) *= touch_weights(x, y);
    }
  }
}

void ScaleAndClipWeights(MeteringMapWriteView map, float scale) {
  const int width = static_cast<int>(map.width());
  const int height = static_cast<int>(map.height());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float& weight = map(x, y, kWeight);
      // Weights are only capped at 1 and never floored, so zeros stay zero.
      weight = std::min(weight * scale, 1.0f);
    }
  }
}

std::vector<FaceInfo> CropFaces(absl::Span<const FaceInfo> faces,
                                const NormalizedRect& crop,
                                Size pre_crop_image_size) {
  std::vector<FaceInfo> cropped;
  cropped.reserve(faces.size());
  // A face that overlaps the crop is kept and converted with CropFaceInfo. A face wholly outside
  // the crop is dropped.
  for (const FaceInfo& face : faces) {
    const NormalizedRect face_rect =
        FaceInfoToNormalizedRect(face, pre_crop_image_size, false);
    const float x0 = std::max(face_rect.x0, crop.x0);
    const float x1 = std::min(face_rect.x1, crop.x1);
    const float y0 = std::max(face_rect.y0, crop.y0);
    const float y1 = std::min(face_rect.y1, crop.y1);
    // Written so that a NaN edge counts as no overlap.
    if (x0 < x1 && y0 < y1) {
      cropped.push_back(CropFaceInfo(face, crop, pre_crop_image_size));
    }
  }
  return cropped;
}

std::vector<WeightedNormalizedRect> CropMeteringAreas(
    absl::Span<const WeightedNormalizedRect> metering_areas,
    const NormalizedRect& crop) {
  std::vector<WeightedNormalizedRect> cropped;
  cropped.reserve(metering_areas.size());
  // Areas are not filtered here. One that lands outside the crop is later dropped by
  // ApplyMeteringAreas' frame test.
  for (const WeightedNormalizedRect& area : metering_areas) {
    WeightedNormalizedRect relative;
    relative.rect = area.rect.RelativeTo(crop);
    relative.weight = area.weight;
    cropped.push_back(relative);
  }
  return cropped;
}

}  // namespace vexa
