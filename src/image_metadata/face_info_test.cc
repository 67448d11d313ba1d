/*
 * Tests the face conversions: default field values, the square built for wide, tall and square
 * images with and without clamping, the conversion back to a face, moving faces and landmarks into
 * a crop, and the logged fallback to an unset location for crops or faces that cannot be placed.
 */
#include "image_metadata/face_info.h"

#include <cmath>
#include <limits>

#include "base/logging.h"
#include "base/rect.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vexa {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Compares edges with float tolerance because the halving and division steps are not exact.
void ExpectRect(const NormalizedRect& r, float x0, float x1, float y0,
                float y1) {
  EXPECT_FLOAT_EQ(r.x0, x0);
  EXPECT_FLOAT_EQ(r.x1, x1);
  EXPECT_FLOAT_EQ(r.y0, y0);
  EXPECT_FLOAT_EQ(r.y1, y1);
}

// Gives every carried field a distinctive non-default value so the tests can tell copied fields
// from defaulted ones.
FaceInfo MakeFace(float x, float y, float size) {
  FaceInfo face;
  face.pos_x = x;
  face.pos_y = y;
  face.size = size;
  face.confidence = 0.9f;
  face.id = 7;
  face.familiarity = 0.5f;
  face.nis_type = 2.0f;
  face.tilt_angle = 10.0f;
  face.pan_angle = 20.0f;
  face.roll_angle = 30.0f;
  return face;
}

// Pins the default values that UnsetLocation copies and that the drop test expects.
TEST(FaceInfoTest, DefaultIsTheUnsetFace) {
  const FaceInfo face;
  EXPECT_EQ(face.pos_x, -1.0f);
  EXPECT_EQ(face.pos_y, -1.0f);
  EXPECT_EQ(face.size, 0.0f);
  EXPECT_EQ(face.confidence, 0.0f);
  EXPECT_EQ(face.familiarity, -1.0f);
  EXPECT_EQ(face.nis_type, -1.0f);
  EXPECT_EQ(face.id, -1);
  EXPECT_EQ(face.tilt_angle, -360.0f);
  EXPECT_EQ(face.pan_angle, -360.0f);
  EXPECT_EQ(face.roll_angle, -360.0f);
  EXPECT_TRUE(face.landmarks.empty());
}

TEST(FaceInfoTest, FaceInfoToNormalizedRectTable) {
  struct Case {
    float x, y, size;
    Size image;
    bool clamp;
    float x0, x1, y0, y1;
  };
  // In the tall 200 x 400 row the roles swap: hx = 0.2 * 400 / 200 = 0.4 halves to 0.2, giving x
  // 0.3..0.7 with y 0.4..0.6. Rows without a square expect 0, -1, 0, -1 unclamped and all zeros
  // clamped.
  const Case cases[] = {
      {0.5f, 0.5f, 0.2f, {400, 200}, false, 0.4f, 0.6f, 0.3f, 0.7f},
      {0.5f, 0.5f, 0.2f, {200, 400}, false, 0.3f, 0.7f, 0.4f, 0.6f},
      {0.5f, 0.5f, 0.2f, {300, 300}, true, 0.4f, 0.6f, 0.4f, 0.6f},
      {0.05f, 0.5f, 0.2f, {400, 200}, false, -0.05f, 0.15f, 0.3f, 0.7f},
      {0.05f, 0.5f, 0.2f, {400, 200}, true, 0.0f, 0.15f, 0.3f, 0.7f},
      {0.95f, 0.9f, 0.2f, {400, 200}, true, 0.85f, 1.0f, 0.7f, 1.0f},
      // No square: an image without area, or a face holding NaN.
      {0.5f, 0.5f, 0.2f, {0, 200}, false, 0.0f, -1.0f, 0.0f, -1.0f},
      {0.5f, 0.5f, 0.2f, {400, 0}, true, 0.0f, 0.0f, 0.0f, 0.0f},
      {kNaN, 0.5f, 0.2f, {400, 200}, false, 0.0f, -1.0f, 0.0f, -1.0f},
      {0.5f, 0.5f, kNaN, {400, 200}, true, 0.0f, 0.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " size " << c.size
                                    << " in " << c.image << " clamp "
                                    << c.clamp);
    ExpectRect(FaceInfoToNormalizedRect(MakeFace(c.x, c.y, c.size), c.image,
                                        c.clamp),
               c.x0, c.x1, c.y0, c.y1);
  }
}

TEST(FaceInfoTest, NormalizedRectToFaceInfoKeepsTheOtherFields) {
  FaceInfo base = MakeFace(0.1f, 0.1f, 0.05f);
  base.landmarks[3] = {0.1f, 0.2f};
  const NormalizedRect rect{0.4f, 0.6f, 0.3f, 0.7f};

  // The rect is 0.2 wide and 0.4 high; the wide image measures its width, and the tall image below
  // measures its height.
  const FaceInfo wide = NormalizedRectToFaceInfo(base, rect, Size{400, 200});
  EXPECT_FLOAT_EQ(wide.pos_x, 0.5f);
  EXPECT_FLOAT_EQ(wide.pos_y, 0.5f);
  EXPECT_FLOAT_EQ(wide.size, 0.2f);
  EXPECT_EQ(wide.id, 7);
  EXPECT_EQ(wide.confidence, 0.9f);
  EXPECT_EQ(wide.roll_angle, 30.0f);
  // Landmarks are dropped even though the base face had one.
  EXPECT_TRUE(wide.landmarks.empty());

  const FaceInfo tall = NormalizedRectToFaceInfo(base, rect, Size{200, 400});
  EXPECT_FLOAT_EQ(tall.size, 0.4f);
}

TEST(FaceInfoTest, CropFaceInfoMovesCentreSizeAndLandmarks) {
  FaceInfo face = MakeFace(0.5f, 0.5f, 0.2f);
  face.landmarks[1] = {0.5f, 0.5f};
  face.landmarks[4] = {0.25f, 0.75f};
  const NormalizedRect crop{0.25f, 0.75f, 0.25f, 0.75f};

  const FaceInfo cropped = CropFaceInfo(face, crop, Size{400, 200});
  // The square 0.4..0.6 x 0.3..0.7 becomes 0.3..0.7 x 0.1..0.9 in the crop;
  // the crop is 200 x 100, wider than high, so the size is its width.
  EXPECT_FLOAT_EQ(cropped.pos_x, 0.5f);
  EXPECT_FLOAT_EQ(cropped.pos_y, 0.5f);
  EXPECT_FLOAT_EQ(cropped.size, 0.4f);
  EXPECT_EQ(cropped.id, 7);
  EXPECT_EQ(cropped.confidence, 0.9f);
  EXPECT_EQ(cropped.familiarity, 0.5f);
  EXPECT_EQ(cropped.nis_type, 2.0f);
  EXPECT_EQ(cropped.tilt_angle, 10.0f);
  EXPECT_EQ(cropped.pan_angle, 20.0f);
  ASSERT_EQ(cropped.landmarks.size(), 2u);
  EXPECT_FLOAT_EQ(cropped.landmarks.at(1).x, 0.5f);
  EXPECT_FLOAT_EQ(cropped.landmarks.at(1).y, 0.5f);
  // Landmark (0.25, 0.75) lies on the crop's left and bottom edges, so it maps to (0, 1).
  EXPECT_FLOAT_EQ(cropped.landmarks.at(4).x, 0.0f);
  EXPECT_FLOAT_EQ(cropped.landmarks.at(4).y, 1.0f);

  // A face outside the crop is still re-expressed.
  const FaceInfo outside =
      CropFaceInfo(MakeFace(0.1f, 0.5f, 0.1f), crop, Size{400, 200});
  // The square spans x 0.05..0.15, which maps to (0.05 - 0.25) / 0.5 = -0.4 through -0.2, so the
  // centre is -0.3 and the width 0.2.
  EXPECT_FLOAT_EQ(outside.pos_x, -0.3f);
  EXPECT_FLOAT_EQ(outside.size, 0.2f);
}

TEST(FaceInfoTest, CropFaceInfoDropsTheLocationOfFacesItCannotPlace) {
  FaceInfo face = MakeFace(0.5f, 0.5f, 0.2f);
  face.landmarks[1] = {0.5f, 0.5f};
  struct Case {
    const char* name;
    FaceInfo face;
    NormalizedRect crop;
    Size size;
  };
  // The inverted crop has width -0.6 and fails the area check; the tiny crop passes the input
  // checks and is caught only after the result overflows; the empty image fails the image-area
  // check.
  const Case cases[] = {
      {"zero-width crop", face, {0.5f, 0.5f, 0.0f, 1.0f}, {400, 200}},
      {"zero-height crop", face, {0.0f, 1.0f, 0.3f, 0.3f}, {400, 200}},
      {"inverted crop", face, {0.8f, 0.2f, 0.0f, 1.0f}, {400, 200}},
      {"NaN crop", face, {kNaN, 1.0f, 0.0f, 1.0f}, {400, 200}},
      {"infinite crop", face,
       {0.0f, std::numeric_limits<float>::infinity(), 0.0f, 1.0f},
       {400, 200}},
      {"tiny crop", face, {0.0f, 1e-39f, 0.0f, 1e-39f}, {400, 200}},
      {"empty image", face, {0.0f, 1.0f, 0.0f, 1.0f}, {0, 0}},
      {"NaN face", MakeFace(0.5f, kNaN, 0.2f), {0.0f, 1.0f, 0.0f, 1.0f},
       {400, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Captures the log so each case can confirm that the error names face 7.
    ScopedLogCapture capture;
    const FaceInfo cropped = CropFaceInfo(c.face, c.crop, c.size);
    EXPECT_EQ(cropped.pos_x, -1.0f);
    EXPECT_EQ(cropped.pos_y, -1.0f);
    EXPECT_EQ(cropped.size, 0.0f);
    EXPECT_EQ(cropped.confidence, 0.0f);
    EXPECT_TRUE(cropped.landmarks.empty());
    // Only the location is reset; id is carried.
    EXPECT_EQ(cropped.id, 7);
    EXPECT_THAT(capture.text(), testing::HasSubstr("Cannot express face 7"));
  }
}

}  // namespace
}  // namespace vexa
