/*
 * Checks the box smoother's window shapes, scaling and limits with hand-computed values, and
 * checks the HDR weight table at fixed levels and for monotonicity. It then measures small
 * synthetic split scenes whose answers are known: all dark, all clipped, and a zero map. Random
 * scenes are rendered with ExposeHq and compared with a reference computed in double precision. It
 * also checks that an image below the renderer's minimum size yields -1 for both results and logs
 * the render failure.
 */
#include "ae/long_exposure_fraction.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "ae/expose_hq.h"
#include "ae/split_hdr_test_scene.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vexa {
namespace {

using ::testing::HasSubstr;

TEST(SmoothValuesTest, ConstantCurveIsUnchanged) {
  std::vector<uint16_t> curve(40, 1234);
  // A constant curve stays constant, because every window, full or shrunk, averages identical
  // values.
  SmoothValues(curve.data(), 40, 65535, 8, 1.0f);
  for (uint16_t v : curve) EXPECT_EQ(v, 1234);
}

TEST(SmoothValuesTest, WindowsShrinkAtTheEnds) {
  std::vector<uint16_t> curve(256, 0);
  curve[0] = 900;
  SmoothValues(curve.data(), 256, 65535, kSmoothRad, 1.0f);
  EXPECT_EQ(curve[0], 900);
  // Index 1 averages entries 0..2, giving 900 / 3. Index 2 averages 0..4, giving 900 / 5 = 180.
  EXPECT_EQ(curve[1], 300);
  EXPECT_EQ(curve[2], 180);
  EXPECT_EQ(curve[8], 53);  // 900 / 17
  // From index 9 on, the full window of 17 starts at index 1, so the spike at 0 no longer
  // contributes.
  EXPECT_EQ(curve[9], 0);

  std::vector<uint16_t> tail(20, 0);
  tail[19] = 700;
  // With 20 values and radius 3, indices 17..19 use the shrinking tail windows, and index 16 is
  // the last full window.
  SmoothValues(tail.data(), 20, 65535, 3, 1.0f);
  EXPECT_EQ(tail[19], 700);
  EXPECT_EQ(tail[18], 233);  // 700 / 3
  // Index 17 averages 15..19, giving 700 / 5. Index 16 averages 13..19, giving 700 / 7 = 100.
  EXPECT_EQ(tail[17], 140);
  EXPECT_EQ(tail[16], 100);
  EXPECT_EQ(tail[15], 0);
}

TEST(SmoothValuesTest, ScalesAndLimitsTheOutput) {
  std::vector<uint16_t> curve = {100, 100, 100, 100, 100, 100};
  // Scale 3 turns 100 into 300 in both the edge and the middle windows, and max_output_val limits
  // every entry to 250.
  SmoothValues(curve.data(), 6, 250, 1, 3.0f);
  EXPECT_EQ(curve, (std::vector<uint16_t>{250, 250, 250, 250, 250, 250}));
  std::vector<uint16_t> half = {1, 1, 1, 1};
  SmoothValues(half.data(), 4, 100, 2, 0.5f);
  // Every value is 0.5, which rounds away from zero.
  EXPECT_EQ(half, (std::vector<uint16_t>{1, 1, 1, 1}));
}

TEST(HdrWeightLutTest, Checkpoints) {
  uint8_t lut[256];
  long_exposure_fraction_internal::GetHdrWeightLut(lut);
  // Levels up to 122 still round to full weight after two smoothing passes.
  for (int v = 0; v <= 122; ++v) EXPECT_EQ(lut[v], 255) << v;
  const std::array<int, 2> points[] = {{123, 254}, {130, 249}, {150, 211}, {187, 128},
                                       {200, 99},  {230, 33},  {245, 6},   {250, 1}};
  for (const auto& p : points) EXPECT_EQ(lut[p[0]], p[1]) << p[0];
  for (int v = 251; v < 256; ++v) EXPECT_EQ(lut[v], 0) << v;
  // The table never rises with brightness, so a brighter rendering never gives the long exposure
  // more weight.
  for (int v = 1; v < 256; ++v) EXPECT_LE(lut[v], lut[v - 1]) << v;
}

// A split image of w x h paxels with unit white balance, virtual TET 1.
struct Scene : SplitHdrTestScene {
  Scene(int w, int h) : SplitHdrTestScene(w, h, 100, 1.0f) {}

  std::array<float, 2> Fractions(float long_tet) const {
    // Seeded with -5 so a result the function failed to write cannot pass as a real value.
    std::array<float, 2> out = {-5.0f, -5.0f};
    GetFractionOfPixelsFromLongExposure(halves(), map.cref(), ColorSatParams(), long_tet,
                                        &out[0], &out[1]);
    return out;
  }
};

TEST(LongExposureFractionTest, DarkRenderingsComeFromTheLongExposure) {
  Scene scene(12, 5);
  // Rendered at most 122 everywhere.
  scene.above.for_each_value([](unsigned short& v) { v = 300; });
  scene.below.for_each_value([](unsigned short& v) { v = 40; });
  const std::array<float, 2> f = scene.Fractions(1.0f);
  EXPECT_NEAR(f[0], 1.0f, 1e-6f);
  EXPECT_NEAR(f[1], 1.0f, 1e-6f);
  EXPECT_LE(f[0], 1.0f);
  EXPECT_LE(f[1], 1.0f);
}

TEST(LongExposureFractionTest, ClippedRenderingsComeFromTheShortExposure) {
  Scene scene(12, 5);
  scene.above.for_each_value([](unsigned short& v) { v = 32767; });
  scene.below.for_each_value([](unsigned short& v) { v = 20000; });
  // At gain 4 both halves clip.
  EXPECT_EQ(scene.Fractions(4.0f), (std::array<float, 2>{0.0f, 0.0f}));
}

TEST(LongExposureFractionTest, ZeroMapGivesNoWeightedFraction) {
  Scene scene(12, 5);
  // With a zero map the weighted count is 0, so the floor of 1 divides a sum of 0, while the pure
  // fraction ignores the map.
  scene.map.for_each_value([](float& v) { v = 0.0f; });
  const std::array<float, 2> f = scene.Fractions(1.0f);
  EXPECT_NEAR(f[0], 1.0f, 1e-6f);
  EXPECT_EQ(f[1], 0.0f);
}

TEST(LongExposureFractionTest, MatchesRenderingAndTheTable) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> sample(0, 32767);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  uint8_t lut[256];
  long_exposure_fraction_internal::GetHdrWeightLut(lut);
  for (int trial = 0; trial < 8; ++trial) {
    // Sizes stay at or above the renderer's 8 x 3 minimum, so every trial is measurable.
    Scene scene(std::uniform_int_distribution<int>(8, 40)(rng),
                std::uniform_int_distribution<int>(3, 30)(rng));
    scene.above.for_each_value([&](unsigned short& v) { v = sample(rng); });
    scene.below.for_each_value([&](unsigned short& v) { v = sample(rng) / 4; });
    // Casting to uint8_t keeps the sample's low byte, so the split shares cover 0..255.
    scene.frac.for_each_value([&](uint8_t& v) { v = static_cast<uint8_t>(sample(rng)); });
    scene.map.for_each_value([&](float& v) { v = unit(rng); });
    scene.awb.rggb_gains = {2.0f, 1.0f, 1.0f, 1.4f};
    scene.virtual_tet = 25.0f;
    const float long_tet = 5.0f + 40.0f * unit(rng);
    const ColorSatParams sat{0.9f, 1.2f};

    double sum_pure = 0, count_pure = 0, sum_weighted = 0, count_weighted = 0;
    for (int pass = 0; pass < 2; ++pass) {
      // Each half is rendered separately with the gain long_tet / virtual_tet, so the function's
      // own rendering path can be checked against this one.
      InterleavedImage<unsigned char, 3> rgb({scene.above.width(), scene.above.height(), 3});
      ASSERT_TRUE(ExposeHq(pass == 0 ? scene.above.cref() : scene.below.cref(), 32767,
                           long_tet / scene.virtual_tet, scene.awb, sat, rgb));
      for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
          float split = static_cast<float>(scene.frac(x, y)) * 0.003921569f;
          // The lower half gets the remaining share, so the two passes' shares add up to 1 for
          // each paxel.
          if (pass == 1) split = 1.0f - split;
          const int lum = std::max({rgb(x, y, 0), rgb(x, y, 1), rgb(x, y, 2)});
          sum_pure += lut[lum] * static_cast<double>(split);
          count_pure += split;
          sum_weighted += lut[lum] * static_cast<double>(split) * scene.map(x, y, 0);
          count_weighted += static_cast<double>(split) * scene.map(x, y, 0);
        }
      }
    }
    std::array<float, 2> f = {-5.0f, -5.0f};
    GetFractionOfPixelsFromLongExposure(scene.halves(), scene.map.cref(), sat, long_tet, &f[0],
                                        &f[1]);
    // The tolerance allows for the function summing in float while this reference sums in double.
    EXPECT_NEAR(f[0], sum_pure / (std::max(count_pure, 1.0) * 255), 1e-5) << trial;
    EXPECT_NEAR(f[1], sum_weighted / (std::max(count_weighted, 1.0) * 255), 1e-5) << trial;
  }
}

TEST(LongExposureFractionTest, ImagesTooSmallToRenderAreNotMeasured) {
  // A width of 7 is below the renderer's minimum width of 8.
  Scene scene(7, 3);
  ScopedLogCapture capture;
  EXPECT_EQ(scene.Fractions(1.0f), (std::array<float, 2>{-1.0f, -1.0f}));
  EXPECT_THAT(capture.text(), HasSubstr("ExposeHqHalide failed.\n"));
}

}  // namespace
}  // namespace vexa
