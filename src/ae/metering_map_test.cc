#include "ae/metering_map.h"

#include <cmath>
#include <vector>

#include "gtest/gtest.h"

namespace vexa {
namespace {

FaceInfo Face(float x, float y, float size) {
  FaceInfo face;
  face.pos_x = x;
  face.pos_y = y;
  face.size = size;
  face.confidence = 1.0f;
  return face;
}

WeightedNormalizedRect Area(float x0, float x1, float y0, float y1,
                            float weight) {
  WeightedNormalizedRect area;
  area.rect = {x0, x1, y0, y1};
  area.weight = weight;
  return area;
}

const WeightedNormalizedRect kWholeFrame = Area(0, 1, 0, 1, 1);

float Weight(const MeteringMap& map, int x, int y) {
  return map(x, y, static_cast<int>(kMeteringMapWeightChannel));
}
float FaceValue(const MeteringMap& map, int x, int y) {
  return map(x, y, static_cast<int>(kMeteringMapFaceChannel));
}

// The centre weighting before normalisation.
MeteringMap CentreWeights(int w, int h, AeType mode) {
  MeteringMap map({w, h, kMeteringMapChannelCount});
  CenterWeightedAverageOptions options;
  options.inner_radius = kCwaInnerRad[mode];
  options.outer_radius = kCwaOuterRad[mode];
  options.inner_strength = kCwaInnerStr[mode];
  options.outer_strength = kCwaOuterStr[mode];
  InitMeteringMap(map, options);
  return map;
}

void ExpectSameMaps(const MeteringMap& a, const MeteringMap& b) {
  ASSERT_EQ(a.width(), b.width());
  ASSERT_EQ(a.height(), b.height());
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      ASSERT_EQ(Weight(a, x, y), Weight(b, x, y)) << x << "," << y;
      ASSERT_EQ(FaceValue(a, x, y), FaceValue(b, x, y)) << x << "," << y;
    }
  }
}

TEST(MeteringMapTest, CentreWeighting) {
  struct Case {
    AeType mode;
    float corner;
  };
  for (const Case& c : {Case{kHdrShort, 0.288f / 0.8f},
                        Case{kHdrLong, 0.288f / 0.75f}}) {
    const MeteringMap map = ComputeMeteringMap(41, 31, c.mode, {}, {});
    ASSERT_EQ(map.width(), 41);
    ASSERT_EQ(map.height(), 31);
    EXPECT_EQ(Weight(map, 20, 15), 1.0f);
    for (const auto& [x, y] : {std::pair{0, 0}, {40, 0}, {0, 30}, {40, 30}}) {
      EXPECT_FLOAT_EQ(Weight(map, x, y), c.corner) << ToText(c.mode);
    }
    for (int y = 0; y < 31; ++y) {
      for (int x = 0; x < 41; ++x) {
        EXPECT_EQ(FaceValue(map, x, y), 0.0f);
        EXPECT_GE(Weight(map, x, y), c.corner - 1e-6f);
        EXPECT_LE(Weight(map, x, y), 1.0f);
      }
    }
  }
}

TEST(MeteringMapTest, CentreWeightingRamp) {
  // Along the horizontal axis of a 41 x 41 map the scaled distance of pixel
  // x from the centre, relative to the corner's, is |x - 20| / (20 sqrt 2).
  const MeteringMap map = CentreWeights(41, 41, kHdrShort);
  for (int x = 20; x < 41; ++x) {
    const double r = (x - 20) / (20.0 * std::sqrt(2.0));
    double expected;
    if (r < 0.1) {
      expected = 0.8;
    } else if (r > 0.8) {
      expected = 0.288;
    } else {
      expected = 0.8 + (0.288 - 0.8) * (r - 0.1) / 0.7;
    }
    EXPECT_NEAR(Weight(map, x, 20), expected, 1e-5) << x;
    EXPECT_EQ(Weight(map, x, 20), Weight(map, 40 - x, 20));
  }
}

TEST(MeteringMapTest, EqualStrengthsGiveAFlatMap) {
  MeteringMap map({12, 8, kMeteringMapChannelCount});
  CenterWeightedAverageOptions options;
  options.inner_radius = 0.1f;
  options.outer_radius = 0.8f;
  options.inner_strength = 0.5f;
  options.outer_strength = 0.505f;
  InitMeteringMap(map, options);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 12; ++x) {
      EXPECT_EQ(Weight(map, x, y), 1.0f);
      EXPECT_EQ(FaceValue(map, x, y), 0.0f);
    }
  }
}

TEST(MeteringMapTest, SinglePixelMapIsAllCentre) {
  const MeteringMap map = ComputeMeteringMap(1, 1, kHdrLong, {}, {});
  EXPECT_EQ(Weight(map, 0, 0), 1.0f);
}

TEST(MeteringMapTest, FaceCoreIsBoosted) {
  struct Case {
    AeType mode;
    float size;
    float boost;
  };
  const Case cases[] = {
      {kHdrShort, 0.08f, 63.0f},
      {kHdrLong, 0.08f, 115.0f},
      {kHdrShort, 0.04f, 63.0f * 1.75f},  // half the typical size
      {kHdrLong, 0.16f, 115.0f * (0.53f + 0.47f * 0.25f)},
  };
  for (const Case& c : cases) {
    MeteringMap map = CentreWeights(100, 100, c.mode);
    const MeteringMap before = map;
    const std::vector<FaceInfo> faces = {Face(0.3f, 0.6f, c.size)};
    ApplyFaceWeights(map, c.mode, faces, kFaceBoostFactor[c.mode], 0.0f, 1.0f,
                     0.75f, 0.5f);
    // Pixel (29, 59) touches the face centre (30, 60).
    EXPECT_NEAR(Weight(map, 29, 59) / Weight(before, 29, 59), c.boost,
                c.boost * 1e-5f);
    EXPECT_EQ(FaceValue(map, 29, 59), 1.0f);
    // Far away nothing changes.
    EXPECT_EQ(Weight(map, 90, 10), Weight(before, 90, 10));
    EXPECT_EQ(FaceValue(map, 90, 10), 0.0f);
  }

}

TEST(MeteringMapTest, NormalisedFaceMapPeaksOnTheFace) {
  const std::vector<FaceInfo> faces = {Face(0.3f, 0.6f, 0.08f)};
  MeteringMap boosted = CentreWeights(100, 100, kHdrShort);
  ApplyFaceWeights(boosted, kHdrShort, faces, 63.0f, 0.0f, 1.0f, 0.75f, 0.5f);
  float max_weight = 0.0f;
  int max_x = -1, max_y = -1;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) {
      if (Weight(boosted, x, y) > max_weight) {
        max_weight = Weight(boosted, x, y);
        max_x = x;
        max_y = y;
      }
    }
  }
  ASSERT_LT(max_weight, 250.0f);
  const MeteringMap map = ComputeMeteringMap(100, 100, kHdrShort, faces, {});
  EXPECT_EQ(Weight(map, max_x, max_y), 1.0f);
  EXPECT_EQ(FaceValue(map, max_x, max_y), 1.0f);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) {
      ASSERT_FLOAT_EQ(Weight(map, x, y), Weight(boosted, x, y) / max_weight);
      ASSERT_EQ(FaceValue(map, x, y), FaceValue(boosted, x, y));
    }
  }
}

TEST(MeteringMapTest, FaceMaskFadesAndOverlapsTakeTheMaximum) {
  // A face of size 0.2 on a 50 x 50 mask: a 10 x 10 square, half-diagonal
  // sqrt(50) pixels. Full strength inside half of it, none beyond 3/4.
  PlanarImageF mask({50, 50, 2});
  const std::vector<FaceInfo> faces = {Face(0.5f, 0.5f, 0.2f),
                                       Face(0.56f, 0.5f, 0.2f)};
  GenerateFaceMask(faces, {10.0f, 20.0f}, mask, 0.0f, 1.0f, 0.75f, 0.5f);
  // Pixel (24, 25): 0.5 left of the first centre, 3.5 left of the second.
  EXPECT_FLOAT_EQ(mask(24, 25, 1), 1.0f);
  EXPECT_FLOAT_EQ(mask(24, 25, 0), 20.0f);  // the larger boost, not the sum
  // Pixel (20, 20) of the first face only: r_sq = 2 * 4.5^2 / 50 = 0.81.
  EXPECT_EQ(mask(20, 20, 1), 0.0f);
  EXPECT_EQ(mask(20, 20, 0), 1.0f);
  // Pixel (22, 25): r_sq = (2.5^2 + 0.5^2) / 50 = 0.13 for the first face.
  EXPECT_EQ(mask(22, 25, 1), 1.0f);
  // Pixel (21, 22): r_sq = (3.5^2 + 2.5^2) / 50 = 0.37, t = 0.12 / 0.3125.
  const float t = (0.37f - 0.25f) / 0.3125f;
  EXPECT_NEAR(mask(21, 22, 1), 1.0f - t, 1e-5f);
  EXPECT_NEAR(mask(21, 22, 0), std::max(1.0f, (1.0f - t) * 10.0f), 1e-4f);
  // Outside both squares.
  EXPECT_EQ(mask(5, 5, 0), 1.0f);
  EXPECT_EQ(mask(5, 5, 1), 0.0f);
}

TEST(MeteringMapTest, FaceWithoutPixelRowsAddsNothing) {
  PlanarImageF mask({20, 10, 2});
  // Entirely below the image: its clamped square has no rows.
  GenerateFaceMask({Face(0.5f, 1.8f, 0.1f)}, {50.0f}, mask, 0.0f, 1.0f, 0.75f,
                   0.5f);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 20; ++x) {
      EXPECT_EQ(mask(x, y, 0), 1.0f);
      EXPECT_EQ(mask(x, y, 1), 0.0f);
    }
  }
}

TEST(MeteringMapTest, ZeroSizeFaceGetsNoBoost) {
  const MeteringMap plain = ComputeMeteringMap(40, 30, kHdrShort, {}, {});
  for (const FaceInfo& face :
       {Face(0.512f, 0.487f, 0.0f), Face(0.512f, 0.487f, 1e-30f),
        Face(0.512f, 0.487f, std::nanf(""))}) {
    const MeteringMap map = ComputeMeteringMap(40, 30, kHdrShort, {face}, {});
    ExpectSameMaps(map, plain);
  }
  // Next to a real face the zero-size one changes nothing either.
  const FaceInfo real = Face(0.25f, 0.5f, 0.1f);
  ExpectSameMaps(
      ComputeMeteringMap(40, 30, kHdrLong, {real, Face(0.7f, 0.7f, 0.0f)}, {}),
      ComputeMeteringMap(40, 30, kHdrLong, {real}, {}));
}

TEST(MeteringMapTest, WeightsAbove250AreClipped) {
  // Areas: the whole frame at weight 1, and one of weight 25 around a face.
  const std::vector<WeightedNormalizedRect> areas = {
      kWholeFrame, Area(0.2f, 0.6f, 0.2f, 0.6f, 25.0f)};
  const std::vector<FaceInfo> faces = {Face(0.4f, 0.4f, 0.08f)};
  const MeteringMap map = ComputeMeteringMap(100, 100, kHdrShort, faces, areas);
  const MeteringMap centre = CentreWeights(100, 100, kHdrShort);
  // Face core: 26 x 63 x 0.8 before normalisation, clipped to 1.
  EXPECT_EQ(Weight(map, 39, 39), 1.0f);
  // Inside the area away from the face: 26 x centre weight / 250.
  EXPECT_FLOAT_EQ(Weight(map, 25, 55), 26.0f * Weight(centre, 25, 55) / 250.0f);
  // Outside the area: centre weight / 250.
  EXPECT_FLOAT_EQ(Weight(map, 90, 90), Weight(centre, 90, 90) / 250.0f);
  EXPECT_FLOAT_EQ(Weight(map, 0, 0), 0.288f / 250.0f);
}

TEST(MeteringMapTest, AreasWithoutTheWholeFrame) {
  struct Case {
    const char* name;
    std::vector<WeightedNormalizedRect> areas;
    bool centre_area_weighted;
  };
  const Case cases[] = {
      {"one area", {Area(0.4f, 0.6f, 0.4f, 0.6f, 3.0f)}, true},
      {"zero weight", {Area(0.4f, 0.6f, 0.4f, 0.6f, 0.0f)}, false},
      {"negative weight", {Area(0.4f, 0.6f, 0.4f, 0.6f, -2.0f)}, false},
  };
  for (const Case& c : cases) {
    const MeteringMap map = ComputeMeteringMap(20, 20, kHdrLong, {}, c.areas);
    EXPECT_EQ(Weight(map, 0, 0), 0.0f) << c.name;
    EXPECT_EQ(Weight(map, 19, 5), 0.0f) << c.name;
    EXPECT_EQ(Weight(map, 10, 10), c.centre_area_weighted ? 1.0f : 0.0f)
        << c.name;
  }
}

TEST(MeteringMapTest, AreaPixelBoundsAreInclusive) {
  // [0.2, 0.5) of 10 columns is pixels 2..5 rounded, but the right edge on a
  // pixel boundary also takes pixel 5.
  MeteringMap map({10, 10, kMeteringMapChannelCount});
  nda::fill(map, 1.0f);
  ApplyMeteringAreas(map, {Area(0.2f, 0.5f, 0.3f, 0.6f, 2.0f)}, 1.0f);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      const bool inside = x >= 2 && x <= 5 && y >= 3 && y <= 6;
      EXPECT_EQ(Weight(map, x, y), inside ? 2.0f : 0.0f) << x << "," << y;
      EXPECT_EQ(FaceValue(map, x, y), 1.0f);
    }
  }
}

TEST(MeteringMapTest, AreasAreSummedAndScaled) {
  MeteringMap map({10, 10, kMeteringMapChannelCount});
  nda::fill(map, 1.0f);
  // Scaled by one half about its centre: [0.3, 0.7) -> pixels 3..7.
  // The whole frame shrinks to [0.25, 0.75) -> pixels 3..8.
  ApplyMeteringAreas(map, {kWholeFrame, Area(0.1f, 0.9f, 0.1f, 0.9f, 4.0f)},
                     0.5f);
  EXPECT_EQ(Weight(map, 2, 5), 0.0f);
  EXPECT_EQ(Weight(map, 3, 5), 5.0f);
  EXPECT_EQ(Weight(map, 7, 7), 5.0f);
  EXPECT_EQ(Weight(map, 8, 7), 1.0f);
  EXPECT_EQ(Weight(map, 9, 7), 0.0f);
}

TEST(MeteringMapTest, AreaOutsideTheCropAddsNoWeight) {
  const NormalizedRect crop{0.25f, 0.75f, 0.25f, 0.75f};
  const std::vector<WeightedNormalizedRect> areas = CropMeteringAreas(
      {kWholeFrame, Area(0.8f, 0.95f, 0.4f, 0.6f, 25.0f)}, crop);
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_GT(areas[1].rect.x0, 1.0f);  // kept, outside [0, 1]
  const MeteringMap map = ComputeMeteringMap(30, 20, kHdrShort, {}, areas);
  const MeteringMap whole_frame_only =
      ComputeMeteringMap(30, 20, kHdrShort, {}, {areas[0]});
  ExpectSameMaps(map, whole_frame_only);
  // Scaled areas are clamped onto the frame edge; they must not count there
  // either.
  MeteringMap scaled({30, 20, kMeteringMapChannelCount});
  nda::fill(scaled, 1.0f);
  ApplyMeteringAreas(scaled, areas, 0.5f);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 30; ++x) EXPECT_EQ(Weight(scaled, x, y), 1.0f);
  }
}

// Pixel bounds are inclusive, so an area that ends exactly on an edge of
// the frame (x1 = 0, x0 = 1) lies inside and counts on the pixels along
// that edge; only an area wholly past an edge is dropped.
TEST(MeteringMapTest, AreaEndingOnAnEdgeCountsAlongIt) {
  MeteringMap map({10, 10, kMeteringMapChannelCount});
  nda::fill(map, 1.0f);
  ApplyMeteringAreas(map,
                     {Area(-0.3f, 0.0f, 0.2f, 0.5f, 2.0f), Area(1.0f, 1.2f, 0.0f, 0.0f, 3.0f),
                      Area(-0.3f, -0.01f, 0.0f, 1.0f, 5.0f)},
                     1.0f);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      const float expected = x == 0 && y >= 2 && y <= 5 ? 2.0f : x == 9 && y == 0 ? 3.0f : 0.0f;
      EXPECT_EQ(Weight(map, x, y), expected) << x << "," << y;
    }
  }
}

TEST(MeteringMapTest, ScaleAndClipWeights) {
  MeteringMap map({3, 1, kMeteringMapChannelCount});
  map(0, 0, 0) = 10.0f;
  map(1, 0, 0) = 2.0f;
  map(2, 0, 0) = 0.0f;
  for (int x = 0; x < 3; ++x) map(x, 0, 1) = 0.5f;
  ScaleAndClipWeights(map, 0.25f);
  EXPECT_EQ(map(0, 0, 0), 1.0f);
  EXPECT_EQ(map(1, 0, 0), 0.5f);
  EXPECT_EQ(map(2, 0, 0), 0.0f);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(map(x, 0, 1), 0.5f);
}

TEST(CropTest, CropFaces) {
  const NormalizedRect crop{0.25f, 0.75f, 0.0f, 1.0f};
  // Wider than high: a face's x half extent is size / 2, its y half extent
  // size. The crop is 100 x 100 pixels.
  const Size size{200, 100};
  const std::vector<FaceInfo> faces = {
      Face(0.5f, 0.5f, 0.125f),     // inside
      Face(0.1875f, 0.5f, 0.125f),  // touches the crop's left edge only
      Face(0.25f, 0.5f, 0.125f),    // partly inside
      Face(0.9f, 0.5f, 0.125f),     // outside
      Face(std::nanf(""), 0.5f, 0.125f),
  };
  const std::vector<FaceInfo> cropped = CropFaces(faces, crop, size);
  ASSERT_EQ(cropped.size(), 2u);
  EXPECT_FLOAT_EQ(cropped[0].pos_x, 0.5f);
  EXPECT_FLOAT_EQ(cropped[0].pos_y, 0.5f);
  EXPECT_FLOAT_EQ(cropped[0].size, 0.25f);
  // Square [0.1875, 0.3125) in x becomes [-0.125, 0.125) in the crop.
  EXPECT_NEAR(cropped[1].pos_x, 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(cropped[1].pos_y, 0.5f);
  EXPECT_FLOAT_EQ(cropped[1].size, 0.25f);
  EXPECT_EQ(cropped[1].confidence, 1.0f);
}

TEST(CropTest, CropMeteringAreas) {
  const NormalizedRect crop{0.2f, 0.6f, 0.5f, 1.0f};
  const std::vector<WeightedNormalizedRect> areas = CropMeteringAreas(
      {kWholeFrame, Area(0.3f, 0.4f, 0.6f, 0.8f, 25.0f),
       Area(0.7f, 0.9f, 0.0f, 0.2f, 7.0f)},
      crop);
  ASSERT_EQ(areas.size(), 3u);
  EXPECT_FLOAT_EQ(areas[0].rect.x0, -0.5f);
  EXPECT_FLOAT_EQ(areas[0].rect.x1, 2.0f);
  EXPECT_FLOAT_EQ(areas[0].rect.y0, -1.0f);
  EXPECT_FLOAT_EQ(areas[0].rect.y1, 1.0f);
  EXPECT_EQ(areas[0].weight, 1.0f);
  EXPECT_FLOAT_EQ(areas[1].rect.x0, 0.25f);
  EXPECT_FLOAT_EQ(areas[1].rect.x1, 0.5f);
  EXPECT_FLOAT_EQ(areas[1].rect.y0, 0.2f);
  EXPECT_FLOAT_EQ(areas[1].rect.y1, 0.6f);
  EXPECT_EQ(areas[1].weight, 25.0f);
  // Wholly outside the crop, still kept.
  EXPECT_FLOAT_EQ(areas[2].rect.x0, 1.25f);
  EXPECT_FLOAT_EQ(areas[2].rect.y1, -0.6f);
  EXPECT_EQ(areas[2].weight, 7.0f);
}

}  // namespace
}  // namespace vexa
