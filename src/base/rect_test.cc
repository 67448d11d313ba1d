#include "base/rect.h"

#include <cmath>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

namespace vexa {
namespace {

void ExpectRectEq(const NormalizedRect& actual, const NormalizedRect& expected) {
  EXPECT_EQ(actual.x0, expected.x0);
  EXPECT_EQ(actual.x1, expected.x1);
  EXPECT_EQ(actual.y0, expected.y0);
  EXPECT_EQ(actual.y1, expected.y1);
}

TEST(NormalizedRectTest, Emptiness) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    NormalizedRect rect;
    bool empty;
  } cases[] = {
      {NormalizedRect::MakeInvalid(), true},
      {{0.5f, 0.5f, 0.0f, 1.0f}, true},
      {{0.0f, 1.0f, 0.7f, 0.2f}, true},
      {{0.0f, 1.0f, 0.0f, 1.0f}, false},
      {{-0.5f, 1.5f, 0.2f, 0.3f}, false},
      {{nan, 1.0f, 0.0f, 1.0f}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rect.IsEmpty(), c.empty)
        << c.rect.x0 << " " << c.rect.x1 << " " << c.rect.y0 << " " << c.rect.y1;
  }
  ExpectRectEq(NormalizedRect::MakeInvalid(), {0.0f, -1.0f, 0.0f, -1.0f});
}

TEST(NormalizedRectTest, CenterCropShrinksAndGrowsAboutTheCentre) {
  NormalizedRect rect{0.0f, 1.0f, 0.0f, 1.0f};
  rect.CenterCrop(0.5f, 0.5f);
  ExpectRectEq(rect, {0.25f, 0.75f, 0.25f, 0.75f});
  rect.CenterCrop(2.0f, 2.0f);
  ExpectRectEq(rect, {-0.5f, 1.5f, -0.5f, 1.5f});
  EXPECT_EQ(rect.width(), 2.0f);
  EXPECT_EQ(rect.height(), 2.0f);
}

TEST(NormalizedRectTest, RelativeTo) {
  const NormalizedRect full{0.0f, 1.0f, 0.0f, 1.0f};
  ExpectRectEq(full.RelativeTo({0.25f, 0.75f, 0.0f, 0.5f}),
               {-0.5f, 1.5f, 0.0f, 2.0f});
  // Edges on the base's edges map exactly onto 0 and 1, also for fractions
  // that are not exact in binary.
  const NormalizedRect odd[] = {
      {0.1f, 0.7f, 0.3f, 0.9f},
      {0.123f, 0.456f, 0.01f, 0.99f},
      {-0.3f, 1.7f, 0.2f, 0.21f},
  };
  for (const NormalizedRect& r : odd) ExpectRectEq(r.RelativeTo(r), full);
  // An empty base gives the floating-point quotients, unchecked.
  const NormalizedRect degenerate =
      NormalizedRect{0.0f, 1.0f, 0.0f, 1.0f}.RelativeTo({0.5f, 0.5f, 0.5f, 0.5f});
  EXPECT_TRUE(std::isinf(degenerate.x0));
}

TEST(PixelRectTest, RoundsEachEdgeHalfAwayFromZero) {
  const NormalizedRect rect{0.0f, 0.5f, 0.25f, 1.0f};
  struct Case {
    PixelRect rect;
    PixelRect expected;
  } cases[] = {
      {PixelRect::FromNormalizedRect(rect, Size{101, 3}), {0, 51, 1, 3}},
      {PixelRect::FromNormalizedRect(rect, 101, 3), {0, 51, 1, 3}},
      // Outside the frame: not clamped; -0.5 rounds away from zero.
      {PixelRect::FromNormalizedRect({-0.5f, 1.5f, -0.25f, 1.25f}, 1, 2),
       {-1, 2, -1, 3}},
      // Far outside (an area relative to a crop a hair wide): saturated at
      // the int range's ends, never wrapped to the other side of the frame.
      {PixelRect::FromNormalizedRect({-8e7f, 8e7f, 0.25f, 1e30f}, 32, 4),
       {std::numeric_limits<int>::min(), 2147483520, 1, 2147483520}},
      // A NaN edge cannot be placed: 0.
      {PixelRect::FromNormalizedRect({std::nanf(""), 0.5f, 0.0f, std::nanf("")}, 32, 4),
       {0, 16, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rect.x0, c.expected.x0);
    EXPECT_EQ(c.rect.x1, c.expected.x1);
    EXPECT_EQ(c.rect.y0, c.expected.y0);
    EXPECT_EQ(c.rect.y1, c.expected.y1);
  }
}

TEST(SizeTest, TextAndEquality) {
  EXPECT_EQ((Size{1920, 1080}).ToString(), "1920x1080");
  EXPECT_EQ((Size{640, -480}).ToString(), "640x-480");
  std::ostringstream stream;
  stream << "size " << Size{640, 480};
  EXPECT_EQ(stream.str(), "size 640x480");
  EXPECT_TRUE((Size{3, 4}) == (Size{3, 4}));
  EXPECT_FALSE((Size{3, 4}) == (Size{4, 3}));
  EXPECT_TRUE((Size{3, 4}) != (Size{3, 5}));
}

}  // namespace
}  // namespace vexa
