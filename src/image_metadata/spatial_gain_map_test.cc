/*
 * Unit tests of SpatialGainMap and its free functions: sizes and emptiness, copies that own their
 * samples, bilinear reads inside, beyond and below the map, the RGB view of the four channels, the
 * radial map and vignetting adjustment, element-wise scaling with its fatal size check, and the
 * shared flat map under concurrent reads. Most tests build their maps with IndexMap, whose samples
 * encode their own position and channel, so each expected read names exactly the samples it
 * blends.
 */
#include "image_metadata/spatial_gain_map.h"

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "base/rect.h"
#include "gtest/gtest.h"

namespace vexa {
namespace {

// A map whose sample (x, y, c) is 100 c + 10 y + x.
SpatialGainMap IndexMap(int width, int height) {
  // The map's samples start uninitialised, so every sample is written here; for example (1, 1, 2)
  // holds 200 + 10 + 1 = 211.
  SpatialGainMap map(Size{width, height});
  InterleavedWriteViewF s = map.ref();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 4; ++c) s(x, y, c) = 100.0f * c + 10.0f * y + x;
    }
  }
  return map;
}

void ExpectAll(const SpatialGainMap& map, float value) {
  const InterleavedReadViewF s = map.cref();
  for (int y = 0; y < map.height(); ++y) {
    for (int x = 0; x < map.width(); ++x) {
      for (int c = 0; c < 4; ++c) {
        ASSERT_EQ(s(x, y, c), value) << x << "," << y << "," << c;
      }
    }
  }
}

TEST(SpatialGainMapTest, SizeAndEmptiness) {
  EXPECT_TRUE(SpatialGainMap().empty());
  EXPECT_TRUE(SpatialGainMap(Size{0, 3}).empty());
  const SpatialGainMap map(Size{5, 3});
  EXPECT_FALSE(map.empty());
  EXPECT_EQ(map.width(), 5);
  EXPECT_EQ(map.height(), 3);
  EXPECT_EQ(map.cref().channels(), 4);
}

TEST(SpatialGainMapTest, CopiesOwnTheirSamples) {
  SpatialGainMap a = IndexMap(3, 2);
  SpatialGainMap b = a;
  b.ref()(1, 1, 2) = -5.0f;
  // The source still holds IndexMap's 211 after the copy was written, so the two maps do not share
  // samples.
  EXPECT_EQ(a.cref()(1, 1, 2), 211.0f);
  EXPECT_EQ(b.cref()(1, 1, 2), -5.0f);
}

TEST(SpatialGainMapTest, InterpolatedReadRggbTable) {
  const SpatialGainMap map = IndexMap(3, 3);
  struct Case {
    float u, v;
    int c;
    float expected;
  };
  // Traced on the 3 x 3 map, where u = 1 is column 2: (0.25, 0.75) is x 0.5, y 1.5, so channel 0
  // reads 10 * 1.5 + 0.5 = 15.5; u = -0.25 is x -0.5, inside the extrapolated band down to -1/2,
  // giving 0 - 0.5 * 1 = -0.5; (1e30, -1e30) holds column 2 and row 0, so channel 1 reads 100 + 2
  // = 102.
  const Case cases[] = {
      {0.0f, 0.0f, 0, 0.0f},      // first sample
      {0.0f, 0.0f, 3, 300.0f},    //
      {1.0f, 1.0f, 2, 222.0f},    // last sample
      {0.5f, 0.5f, 1, 111.0f},    // centre sample
      {0.25f, 0.75f, 0, 15.5f},   // x 0.5, y 1.5
      {2.0f, 0.5f, 0, 12.0f},     // beyond 1 holds the last column
      {0.5f, 7.0f, 0, 21.0f},     // and the last row
      {-0.25f, 0.0f, 0, -0.5f},   // just below 0 extrapolates
      {-50.0f, 0.0f, 0, 0.0f},    // far below holds the first column
      {1e30f, -1e30f, 1, 102.0f}, // huge coordinates stay in the map
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(map.InterpolatedReadRggb(c.u, c.v, c.c), c.expected)
        << c.u << "," << c.v << " ch " << c.c;
  }
  // A NaN coordinate is not clamped to either edge; it reaches the result.
  EXPECT_TRUE(std::isnan(
      map.InterpolatedReadRggb(std::numeric_limits<float>::quiet_NaN(), 0, 0)));
}

TEST(SpatialGainMapTest, InterpolatedReadRgb) {
  SpatialGainMap map(Size{2, 2});
  InterleavedWriteViewF s = map.ref();
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      s(x, y, 0) = 5.0f;
      s(x, y, 1) = 1.0f;
      s(x, y, 2) = 3.0f;
      s(x, y, 3) = 7.0f;
    }
  }
  // All four samples are equal, so the position does not matter: channel 1 is the mean of Gr 1 and
  // Gb 3, and channel 2 returns B, stored in channel 3.
  EXPECT_EQ(map.InterpolatedReadRgb(0.3f, 0.6f, 0), 5.0f);
  EXPECT_EQ(map.InterpolatedReadRgb(0.3f, 0.6f, 1), 2.0f);
  EXPECT_EQ(map.InterpolatedReadRgb(0.3f, 0.6f, 2), 7.0f);
  EXPECT_EQ(map.InterpolatedReadRgb(0.3f, 0.6f, 3), 0.0f);
  EXPECT_EQ(map.InterpolatedReadRgb(0.3f, 0.6f, -1), 0.0f);
}

TEST(SpatialGainMapTest, OutOfRangeReadsStayInBounds) {
  const SpatialGainMap empty;
  // An empty map reads as the neutral gain in both forms, a 1 x 1 map returns its only sample
  // wherever it is read, and channel 4 is out of range and reads 0.
  EXPECT_EQ(empty.InterpolatedReadRggb(0.5f, 0.5f, 0), 1.0f);
  EXPECT_EQ(empty.InterpolatedReadRgb(0.5f, 0.5f, 1), 1.0f);
  const SpatialGainMap single = IndexMap(1, 1);
  EXPECT_EQ(single.InterpolatedReadRggb(0.7f, 0.2f, 3), 300.0f);
  EXPECT_EQ(IndexMap(3, 3).InterpolatedReadRggb(0.5f, 0.5f, 4), 0.0f);
}

// With falloff exponent 2, g = 0.5^2 = 0.25, so each sample is (1 - 0.25) + 0.25 * 0.5 = 0.875.
TEST(SpatialGainMapTest, ParameterizedMap) {
  // Each pixel centre of a 2 x 2 map lies half-way to the corner.
  ExpectAll(ParameterizedSpatialGainMap(Size{2, 2}, 0.5f, 2.0f), 0.875f);

  // Odd sizes put a sample on the centre (gain 1); the corner samples sit
  // short of the true corner, so their gain is between 1 and the corner's.
  const SpatialGainMap map = ParameterizedSpatialGainMap(Size{5, 3}, 0.25f, 2);
  const InterleavedReadViewF s = map.cref();
  EXPECT_EQ(s(2, 1, 0), 1.0f);
  EXPECT_GT(s(0, 0, 0), 0.25f);
  EXPECT_LT(s(0, 0, 0), s(1, 0, 0));
  // Opposite corners are at the same distance from the centre, and every channel of a sample gets
  // the same gain, so R at one corner equals B at the other.
  EXPECT_EQ(s(0, 0, 0), s(4, 2, 3));  // symmetric about the centre
}

TEST(SpatialGainMapTest, FlatMapIsOnesAndShared) {
  const SpatialGainMap& flat = GetFlatSpatialGainMap();
  // Both calls return the same address, so the map is built once and shared.
  EXPECT_EQ(&flat, &GetFlatSpatialGainMap());
  EXPECT_EQ(flat.width(), 5);
  EXPECT_EQ(flat.height(), 3);
  ExpectAll(flat, 1.0f);
}

TEST(SpatialGainMapTest, AdjustRawVignetting) {
  SpatialGainMap map = IndexMap(2, 2);
  // A corner scale of exactly 1 is the identity, so the map keeps IndexMap's 300 + 10 + 1 = 311.
  AdjustRawVignetting({1.0f, 7.0f}, &map);
  EXPECT_EQ(map.cref()(1, 1, 3), 311.0f);

  // Scaling a map of ones by the radial map leaves the radial gains themselves, the same 0.875 as
  // the 2 x 2 parameterised map above.
  SpatialGainMap ones = ParameterizedSpatialGainMap(Size{2, 2}, 1.0f, 1.0f);
  AdjustRawVignetting({0.5f, 2.0f}, &ones);
  ExpectAll(ones, 0.875f);

  // The adjustment acts on a copy, so the shared map must stay at ones while the copy's corner
  // falls below 1.
  SpatialGainMap flat = GetFlatSpatialGainMap();
  AdjustRawVignetting({0.5f, 2.0f}, &flat);
  ExpectAll(GetFlatSpatialGainMap(), 1.0f);  // the shared map is untouched
  EXPECT_LT(flat.cref()(0, 0, 0), 1.0f);
}

TEST(SpatialGainMapTest, ScaleByMultipliesElementWise) {
  SpatialGainMap map = IndexMap(2, 2);
  const SpatialGainMap scale = IndexMap(3, 3);  // larger is fine
  map.ScaleBy(scale);
  // Both maps come from IndexMap, so each sample is multiplied by the sample with the same value:
  // (1, 0, 2) is 201 in both.
  EXPECT_EQ(map.cref()(1, 0, 2), 201.0f * 201.0f);
  EXPECT_EQ(map.cref()(0, 1, 1), 110.0f * 110.0f);
}

TEST(SpatialGainMapDeathTest, ScaleByASmallerMapIsFatal) {
  SpatialGainMap map = IndexMap(3, 3);
  // A map narrower than the one it scales fails the size check even though the heights match.
  EXPECT_DEATH(map.ScaleBy(IndexMap(2, 3)), "Check failed");
}

TEST(SpatialGainMapTest, ConcurrentReadsOfTheFlatMap) {
  std::vector<std::thread> threads;
  std::vector<float> reads(8);
  for (int t = 0; t < 8; ++t) {
    // Each thread writes only its own slot of `reads`, so the vector needs no lock; every read of
    // the flat map must give 1.
    threads.emplace_back([&reads, t] {
      reads[t] = GetFlatSpatialGainMap().InterpolatedReadRgb(0.3f, 0.7f, 1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (float r : reads) EXPECT_EQ(r, 1.0f);
}

}  // namespace
}  // namespace vexa
