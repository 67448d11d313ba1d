// Detected faces and their conversions to and from frame-relative
// rectangles and into a crop of the frame.
//
// Usage:
//   NormalizedRect square = FaceInfoToNormalizedRect(face, size, true);
//   FaceInfo in_crop = CropFaceInfo(face, crop, size);
#ifndef VEXA_IMAGE_METADATA_FACE_INFO_H_
#define VEXA_IMAGE_METADATA_FACE_INFO_H_

#include <map>

#include "base/rect.h"

namespace vexa {

// One detected face. A default-constructed face is the unset face.
struct FaceInfo {
  // A landmark point, in the same normalised coordinates as the centre.
  struct Landmark {
    float x = 0.0f;
    float y = 0.0f;
  };

  // Face centre as fractions of the image width and height.
  float pos_x = -1.0f;
  float pos_y = -1.0f;
  // The square face's side, relative to the longer of the image's sides.
  float size = 0.0f;
  float confidence = 0.0f;
  // Carried unchanged.
  float familiarity = -1.0f;
  float nis_type = -1.0f;
  int id = -1;
  // Degrees; -360 when not set. Carried unchanged.
  float tilt_angle = -360.0f;
  float pan_angle = -360.0f;
  float roll_angle = -360.0f;
  // Landmark points by landmark id.
  std::map<int, Landmark> landmarks;
};

// The face's square in normalised coordinates, centred on (pos_x, pos_y):
// half extents size / 2 along the longer image side and the matching
// fraction along the shorter one. With `clamp`, every edge is limited to
// [0, 1]. An image size without area, or a face whose square comes out NaN,
// has no square: the result is NormalizedRect::MakeInvalid() (clamped too
// when asked), which is empty.
NormalizedRect FaceInfoToNormalizedRect(const FaceInfo& face, Size image_size,
                                        bool clamp);

// A face centred in `rect`, with `size` its width when the image is wider
// than high and its height otherwise; every other field is copied from
// `base_face_info`, and there are no landmarks.
FaceInfo NormalizedRectToFaceInfo(const FaceInfo& base_face_info,
                                  const NormalizedRect& rect, Size image_size);

// The face re-expressed in the coordinates of `crop` of an image of
// `pre_crop_image_size`: centre, size and landmarks move into the crop, all
// other fields are kept. The face is cropped whatever its overlap with the
// crop. A crop or face that cannot be re-expressed (a crop without area or
// with a non-finite edge, an image size without area, or a result that is
// not finite) logs an error and gives the face with its location unset:
// centre (-1, -1), size 0, confidence 0 and no landmarks.
FaceInfo CropFaceInfo(const FaceInfo& face, const NormalizedRect& crop,
                      Size pre_crop_image_size);

}  // namespace vexa

#endif  // VEXA_IMAGE_METADATA_FACE_INFO_H_
