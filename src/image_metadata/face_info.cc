/*
 * Converts faces between a centre-and-size form and normalised rectangles, and moves faces into a
 * crop. CropFaceInfo chains the two conversions: it builds the unclamped square from the pre-crop
 * size, re-expresses it relative to the crop, and turns it back into a face using the crop's pixel
 * size, so the size refers to the crop's longer side. Landmarks are moved separately. Any
 * non-finite input or result falls back to the face with its location unset.
 */
#include "image_metadata/face_info.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/logging.h"
#include "base/rect.h"

namespace vexa {
namespace {

bool IsFinite(const NormalizedRect& rect) {
  return std::isfinite(rect.x0) && std::isfinite(rect.x1) &&
         std::isfinite(rect.y0) && std::isfinite(rect.y1);
}

bool HasArea(Size size) { return size.width > 0 && size.height > 0; }

float ClampUnit(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

// lroundf narrowed to int; out-of-range products saturate instead of
// wrapping.
int RoundToInt(float v) {
  // float(INT_MAX) rounds up to 2^31, so this catches every value that would not fit in an int.
  if (v >= static_cast<float>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<float>(INT_MIN)) return INT_MIN;
  return static_cast<int>(std::lroundf(v));
}

// The face kept with its location unset, for faces that cannot be placed.
FaceInfo UnsetLocation(const FaceInfo& face) {
  // Starts from a full copy so id, angles, familiarity and nis_type survive, then takes the
  // location fields from a default face so the unset values are defined in one place.
  FaceInfo result = face;
  const FaceInfo unset;
  result.pos_x = unset.pos_x;
  result.pos_y = unset.pos_y;
  result.size = unset.size;
  result.confidence = unset.confidence;
  result.landmarks.clear();
  return result;
}

}  // namespace

NormalizedRect FaceInfoToNormalizedRect(const FaceInfo& face, Size image_size,
                                        bool clamp) {
  // Starting invalid lets the no-area and non-finite cases share the clamp step below.
  NormalizedRect rect = NormalizedRect::MakeInvalid();
  if (HasArea(image_size)) {
    const float w = static_cast<float>(image_size.width);
    const float h = static_cast<float>(image_size.height);
    float hx, hy;
    // Example: 400 x 200 image, size 0.2: hx = 0.2, hy = 0.2 * 400 / 200 = 0.4, halved to 0.1 and
    // 0.2, so centre (0.5, 0.5) gives 0.4..0.6 x 0.3..0.7.
    if (w > h) {
      hx = face.size;
      hy = (face.size * w) / h;
    } else {
      hx = (face.size * h) / w;
      hy = face.size;
    }
    hx *= 0.5f;
    hy *= 0.5f;
    const NormalizedRect square{face.pos_x - hx, face.pos_x + hx,
                                face.pos_y - hy, face.pos_y + hy};
    // A face holding NaN or infinite values has no usable square.
    if (IsFinite(square)) rect = square;
  }
  if (clamp) {
    rect.x0 = ClampUnit(rect.x0);
    rect.x1 = ClampUnit(rect.x1);
    rect.y0 = ClampUnit(rect.y0);
    rect.y1 = ClampUnit(rect.y1);
  }
  return rect;
}

FaceInfo NormalizedRectToFaceInfo(const FaceInfo& base_face_info,
                                  const NormalizedRect& rect,
                                  Size image_size) {
  FaceInfo face = base_face_info;
  face.pos_x = (rect.x0 + rect.x1) * 0.5f;
  face.pos_y = (rect.y0 + rect.y1) * 0.5f;
  // Measures along the same side FaceInfoToNormalizedRect uses, so the two functions round-trip; a
  // square image takes the height, where both extents are equal.
  face.size = image_size.width > image_size.height ? rect.x1 - rect.x0
                                                   : rect.y1 - rect.y0;
  face.landmarks.clear();
  return face;
}

FaceInfo CropFaceInfo(const FaceInfo& face, const NormalizedRect& crop,
                      Size pre_crop_image_size) {
  const float crop_width = crop.x1 - crop.x0;
  const float crop_height = crop.y1 - crop.y0;
  // The crop and the image come from the host; a crop without area would
  // divide by zero below.
  const bool crop_usable = IsFinite(crop) && crop_width > 0.0f &&
                           crop_height > 0.0f && HasArea(pre_crop_image_size);
  const bool face_usable = std::isfinite(face.pos_x) &&
                           std::isfinite(face.pos_y) &&
                           std::isfinite(face.size);
  FaceInfo cropped_face;
  bool ok = crop_usable && face_usable;
  if (ok) {
    const NormalizedRect face_rect =
        FaceInfoToNormalizedRect(face, pre_crop_image_size, /*clamp=*/false);
    const NormalizedRect cropped_face_rect = face_rect.RelativeTo(crop);
    // The crop's pixel size decides which side the new size is measured along: half of a 400 x 200
    // image is 200 x 100, still wider than high.
    const Size post_crop_size{
        RoundToInt(crop_width *
                   static_cast<float>(pre_crop_image_size.width)),
        RoundToInt(crop_height *
                   static_cast<float>(pre_crop_image_size.height))};
    cropped_face =
        NormalizedRectToFaceInfo(face, cropped_face_rect, post_crop_size);
    // Landmarks are points, so they get the plain affine map: (0.25, 0.75) in crop 0.25..0.75 on
    // both axes becomes (0, 1).
    for (const auto& [id, landmark] : face.landmarks) {
      cropped_face.landmarks[id] = {(landmark.x - crop.x0) / crop_width,
                                    (landmark.y - crop.y0) / crop_height};
    }
    // A tiny crop can still overflow to infinity.
    ok = std::isfinite(cropped_face.pos_x) &&
         std::isfinite(cropped_face.pos_y) && std::isfinite(cropped_face.size);
  }
  if (!ok) {
    LOG(ERROR) << "Cannot express face " << face.id << " at (" << face.pos_x
               << ", " << face.pos_y << ") size " << face.size << " in crop ["
               << crop.x0 << ", " << crop.x1 << ") x [" << crop.y0 << ", "
               << crop.y1 << ") of a " << pre_crop_image_size
               << " image; its location is dropped";
    return UnsetLocation(face);
  }
  return cropped_face;
}

}  // namespace vexa
