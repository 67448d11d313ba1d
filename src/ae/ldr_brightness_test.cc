/*
 * Tests the reduction kernel ReduceToLdrValueForAeHalide directly against a plain per-pixel
 * brightness, ReferenceBrightness. It uses single pixels, random buffers of awkward sizes and
 * layouts, and buffers too small for the domain. It then tests TetToAvgLdrValue on small split
 * scenes: Scene holds a test split image and its metering map, and Render repeats the
 * measurement's rendering, so random trials can recompute both T values in double precision from
 * the same 8-bit pixels. The remaining tests pin down the dark-scene and texture terms, the face
 * bias, the weight floor, clipped pixels in the flash decision, logging, failure below 8 x 3, and
 * a SplitHdrImage agreeing with its copied halves.
 */
#include "ae/ldr_brightness.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "ReduceToLdrValueForAeHalide.h"
#include "ae/expose_hq.h"
#include "ae/split_hdr_test_scene.h"
#include "ae/long_exposure_fraction.h"
#include "ae/raw_image_with_paxel_split.h"
#include "ae/split_hdr_image.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "halide/kernel_test_util.h"
#include "image/halide_buffer.h"

namespace vexa {
namespace {

using ::testing::HasSubstr;
using testing::BufferLayout;
using testing::GuardedBuffer;

// The same float that SplitPaxelWeight and the kernel use, so weights formed here match theirs bit
// for bit.
constexpr float kInv255 = 0.003921569f;

// The per-pixel brightness of the reduction, written out plainly.
float ReferenceBrightness(int r, int g, int b, float face, float bias, bool invert) {
  const int brightest = std::max({r, g, b});
  const int green_excess = std::max(g - std::max(r, b), 0);
  // % 256 equals the kernel's & 255 here, because 2 r is never negative.
  const int red2 = (2 * r) % 256;
  const int blue_excess = std::max(b - std::max(red2, g), 0);
  float v = static_cast<float>(120 * green_excess - 100 * blue_excess) / 256.0f +
            static_cast<float>(brightest);
  v = v - face * bias;
  v = std::min(std::max(v, 0.0f), 255.0f);
  return invert ? 255.0f - v : v;
}

// ---- The reduction kernel ----

struct OnePixel {
  const char* name;
  std::array<uint8_t, 3> rgb;
  // The bright share, 0..255, stored in the frac image.
  int frac;
  float weight;
  float face;
  // Pass 1 weighs by 255 - frac; any other pass weighs by frac.
  int pass;
  bool invert;
  float bias;
  // The pixel's brightness after the bias, the clamp and the inversion.
  float expected_v;
  // The share the kernel should weigh by, before the 1/255 scaling.
  int expected_share;
};

TEST(ReduceToLdrValueForAeHalideTest, PixelTable) {
  // Worked cases: the green excess of (10, 100, 20) adds 80 * 120 / 256 = 37.5, and the blue
  // excess of (100, 50, 255) subtracts 55 * 100 / 256 = 21.48 from 255. A bias of 7 takes 100 to
  // 93 (162 inverted), and half a face gives 96.5. 3 - 7 is held at 0, which is 255 inverted.
  const OnePixel cases[] = {
      {"grey", {80, 80, 80}, 255, 1.0f, 0.0f, 0, false, 0.0f, 80.0f, 255},
      {"pure green is clamped", {0, 200, 0}, 255, 1.0f, 0.0f, 0, false, 0.0f, 255.0f, 255},
      {"green excess", {10, 100, 20}, 255, 1.0f, 0.0f, 0, false, 0.0f, 100.0f + 37.5f, 255},
      {"blue excess", {100, 50, 255}, 255, 1.0f, 0.0f, 0, false, 0.0f, 233.515625f, 255},
      {"doubled red wraps", {200, 50, 255}, 255, 1.0f, 0.0f, 0, false, 0.0f, 211.640625f, 255},
      {"face bias", {100, 100, 100}, 255, 1.0f, 1.0f, 0, false, 7.0f, 93.0f, 255},
      {"face bias, inverted", {100, 100, 100}, 255, 1.0f, 1.0f, 0, true, 7.0f, 162.0f, 255},
      {"half a face", {100, 100, 100}, 255, 1.0f, 0.5f, 0, false, 7.0f, 96.5f, 255},
      {"held at 0", {3, 3, 3}, 255, 1.0f, 1.0f, 0, false, 7.0f, 0.0f, 255},
      {"held at 0, inverted", {3, 3, 3}, 255, 1.0f, 1.0f, 0, true, 7.0f, 255.0f, 255},
      {"dark half's share", {60, 60, 40}, 55, 0.5f, 0.0f, 1, false, 0.0f, 60.0f, 200},
      {"other passes count as 0", {60, 60, 40}, 55, 0.5f, 0.0f, 2, false, 0.0f, 60.0f, 55},
      {"no weight", {60, 60, 40}, 0, 1.0f, 0.0f, 0, false, 0.0f, 60.0f, 0},
  };
  for (const OnePixel& c : cases) {
    SCOPED_TRACE(c.name);
    InterleavedImage<unsigned char, 3> rgb({1, 1, 3});
    for (int ch = 0; ch < 3; ++ch) rgb(0, 0, ch) = c.rgb[ch];
    GrayImageU8 frac({1, 1});
    frac(0, 0) = static_cast<uint8_t>(c.frac);
    MeteringMap map({1, 1, kMeteringMapChannelCount});
    map(0, 0, 0) = c.weight;
    map(0, 0, 1) = c.face;
    // The -1 sentinels show whether the kernel wrote both sums.
    std::array<float, 2> sums = {-1.0f, -1.0f};
    auto rgb_buffer = ArrayToHalideBuffer(rgb);
    auto frac_buffer = ArrayToHalideBuffer(frac);
    auto map_buffer = ArrayToHalideBuffer(map);
    auto sums_buffer = ArrayToHalideBuffer(sums);
    ASSERT_EQ(ReduceToLdrValueForAeHalide(rgb_buffer.raw_buffer(), frac_buffer.raw_buffer(),
                                          map_buffer.raw_buffer(), c.pass, c.invert, c.bias,
                                          sums_buffer.raw_buffer()),
              0);
    EXPECT_EQ(ReferenceBrightness(c.rgb[0], c.rgb[1], c.rgb[2], c.face, c.bias, c.invert),
              c.expected_v);
    const float w = (c.weight * kInv255) * static_cast<float>(c.expected_share);
    // Exact equality holds because the weight is formed in the kernel's order and the unused lanes
    // add exact zeros.
    EXPECT_EQ(sums[0], (c.expected_v * c.expected_v) * w);
    EXPECT_EQ(sums[1], w);
  }
}

TEST(ReduceToLdrValueForAeHalideTest, SumsMatchAPlainLoop) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int trial = 0; trial < 40; ++trial) {
    // Widths 1..27 leave partial 8-lane vectors and heights 1..9 leave odd row counts, so the
    // masked lanes and rows run.
    const int width = std::uniform_int_distribution<int>(1, 27)(rng);
    const int height = std::uniform_int_distribution<int>(1, 9)(rng);
    // The other buffers may be larger than the domain, and start before it.
    const int extra_x = trial % 3;
    const int extra_y = trial % 2;
    BufferLayout rgb_layout{width, height, 3};
    rgb_layout.row_padding = trial % 4;
    BufferLayout frac_layout{width + extra_x, height + extra_y, 1};
    // Negative mins put the frac and map buffers' origins before the domain, which must still be
    // indexed from 0.
    frac_layout.x_min = -extra_x;
    frac_layout.row_padding = trial % 5;
    BufferLayout map_layout{width + extra_x, height + extra_y, 2};
    map_layout.y_min = -extra_y;
    GuardedBuffer rgb(halide_type_of<uint8_t>(), rgb_layout);
    GuardedBuffer frac(halide_type_of<uint8_t>(), frac_layout);
    // The kernel takes frac_above as a 2-D buffer, so the layout's single channel dimension is
    // dropped.
    frac.raw()->dimensions = 2;
    GuardedBuffer map(halide_type_of<float>(), map_layout);
    rgb.FillRandom(rng);
    frac.FillRandom(rng);
    // Fills the map's whole extent, including the part before the domain; about 30 % of pixels get
    // a nonzero face weight. Set takes raw 32-bit patterns, so each float goes in through memcpy.
    for (int y = map_layout.y_min; y < map_layout.y_min + map_layout.height; ++y) {
      for (int x = map_layout.x_min; x < map_layout.x_min + map_layout.width; ++x) {
        const float weight = unit(rng);
        const float face = unit(rng) < 0.3f ? unit(rng) : 0.0f;
        uint32_t bits;
        std::memcpy(&bits, &weight, 4);
        map.Set(x, y, 0, bits);
        std::memcpy(&bits, &face, 4);
        map.Set(x, y, 1, bits);
      }
    }
    // Trials cycle through both passes, with and without inversion, and a bias of 0 or 7.
    const int pass = trial % 2;
    const bool invert = trial % 4 >= 2;
    const float bias = trial % 3 == 0 ? 0.0f : 7.0f;

    std::array<float, 2> sums = {0.0f, 0.0f};
    auto sums_buffer = ArrayToHalideBuffer(sums);
    ASSERT_EQ(ReduceToLdrValueForAeHalide(rgb.raw(), frac.raw(), map.raw(), pass, invert, bias,
                                          sums_buffer.raw_buffer()),
              0);
    // The reference sums in double; the tolerances below allow for the kernel's float sums taken
    // in lane order.
    double value_sum = 0.0;
    double weight_sum = 0.0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        auto as_float = [](uint32_t bits) {
          float f;
          std::memcpy(&f, &bits, 4);
          return f;
        };
        const float m = as_float(map.Get(x, y, 0));
        const float face = as_float(map.Get(x, y, 1));
        const int f = static_cast<int>(frac.Get(x, y, 0));
        const float w = (m * kInv255) * static_cast<float>(pass == 1 ? 255 - f : f);
        const float v = ReferenceBrightness(static_cast<int>(rgb.Get(x, y, 0)),
                                            static_cast<int>(rgb.Get(x, y, 1)),
                                            static_cast<int>(rgb.Get(x, y, 2)), face, bias, invert);
        value_sum += (v * v) * w;
        weight_sum += w;
      }
    }
    EXPECT_NEAR(sums[0], value_sum, 1e-5 * value_sum + 1e-3) << "trial " << trial;
    EXPECT_NEAR(sums[1], weight_sum, 1e-5 * weight_sum + 1e-6) << "trial " << trial;
  }
}

TEST(ReduceToLdrValueForAeHalideTest, RefusesBuffersThatDoNotCoverTheDomain) {
  InterleavedImage<unsigned char, 3> rgb({9, 4, 3});
  rgb.for_each_value([](unsigned char& v) { v = 100; });
  // frac is one column narrower than rgb, whose extent is the domain. The kernel must refuse the
  // call and leave the -2 and -3 sentinels unwritten.
  GrayImageU8 frac({8, 4});
  MeteringMap map({9, 4, kMeteringMapChannelCount});
  std::array<float, 2> sums = {-2.0f, -3.0f};
  auto rgb_buffer = ArrayToHalideBuffer(rgb);
  auto frac_buffer = ArrayToHalideBuffer(frac);
  auto map_buffer = ArrayToHalideBuffer(map);
  auto sums_buffer = ArrayToHalideBuffer(sums);
  ScopedLogCapture capture;
  EXPECT_LT(ReduceToLdrValueForAeHalide(rgb_buffer.raw_buffer(), frac_buffer.raw_buffer(),
                                        map_buffer.raw_buffer(), 0, false, 0.0f,
                                        sums_buffer.raw_buffer()),
            0);
  EXPECT_EQ(sums[0], -2.0f);
  EXPECT_EQ(sums[1], -3.0f);
}

// ---- The T value ----

// A split image of w x h paxels with unit white balance, virtual TET 1.
struct Scene : SplitHdrTestScene {
  Scene(int w, int h) : SplitHdrTestScene(w, h, 128, 0.0f) {}

  // Sets only the metering weights (channel 0); the face weights (channel 1) keep what the scene
  // holds.
  void FillWeights(float weight) {
    for (int y = 0; y < map.height(); ++y) {
      for (int x = 0; x < map.width(); ++x) map(x, y, 0) = weight;
    }
  }
  void FillGrey(unsigned short value) {
    above.for_each_value([&](unsigned short& v) { v = value; });
    below.for_each_value([&](unsigned short& v) { v = value; });
  }

  // The default hf of 0.011 gives the long mode its full +8.5 texture term.
  float T(TValuePurpose purpose, AeType mode, float tet = 1.0f, float log_sb = 0.0f,
          float hf = 0.011f) const {
    return TetToAvgLdrValue(halves(), purpose, mode, map.cref(), ColorSatParams(), tet, log_sb,
                            hf);
  }
};

// The rendering of one half, as the measurement sees it.
InterleavedImage<unsigned char, 3> Render(const Scene& scene, int pass, float tet,
                                          const ColorSatParams& sat = ColorSatParams()) {
  // The same arguments that MeasureRenderedHalves passes: white level 32767 and gain tet /
  // virtual_tet.
  InterleavedImage<unsigned char, 3> rgb({scene.above.width(), scene.above.height(), 3});
  EXPECT_TRUE(ExposeHq(pass == 0 ? scene.above.cref() : scene.below.cref(), 32767,
                       tet / scene.virtual_tet, scene.awb, sat, rgb));
  return rgb;
}

// With the scene's map left at 0 the mean is 0, so only the terms remain. The short mode gets 4
// per unit of negative log scene brightness: -2 gives 8 and +1.5 gives nothing. The long mode
// starts at 255 - 0, loses 8.5 with hf 0 or below (246.5), and is otherwise clamped to 255, e.g.
// 255 + 18 - 8.5 at -2.
TEST(TetToAvgLdrValueTest, ZeroMapGivesTheTermsAlone) {
  Scene scene(10, 6);
  scene.FillGrey(5000);
  const struct {
    AeType mode;
    float log_sb;
    float hf;
    float expected;
  } cases[] = {
      {kHdrShort, 0.0f, 0.011f, 0.0f},   {kHdrShort, 1.5f, 0.0f, 0.0f},
      {kHdrShort, -2.0f, 0.0f, 8.0f},    {kHdrLong, 0.0f, 0.011f, 255.0f},
      {kHdrLong, 0.0f, 0.0f, 246.5f},    {kHdrLong, 0.0f, -1.0f, 246.5f},
      {kHdrLong, -2.0f, 0.0f, 255.0f},   {kHdrLong, 0.0f, 0.5f, 255.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << ToText(c.mode) << " " << c.log_sb << " " << c.hf);
    EXPECT_EQ(scene.T(kForAe, c.mode, 1.0f, c.log_sb, c.hf), c.expected);
  }
}

TEST(TetToAvgLdrValueTest, DarkSceneAndTextureTerms) {
  Scene scene(10, 6);
  scene.FillGrey(3000);
  scene.FillWeights(1.0f);
  const float short_base = scene.T(kForAe, kHdrShort, 1.0f, 0.0f, 0.0f);
  // hf 0.0055 is the midpoint of the texture ramp, so long_base carries no texture term.
  const float long_base = scene.T(kForAe, kHdrLong, 1.0f, 0.0f, 0.0055f);
  // A base inside (30, 200) keeps the added terms clear of both clamps.
  ASSERT_GT(short_base, 30.0f);
  ASSERT_LT(short_base, 200.0f);
  // -2 adds 8 to the short and 18 to the long T value.
  EXPECT_NEAR(scene.T(kForAe, kHdrShort, 1.0f, -2.0f, 0.0f) - short_base, 8.0f, 1e-4f);
  EXPECT_NEAR(scene.T(kForAe, kHdrLong, 1.0f, -2.0f, 0.0055f) - long_base, 18.0f, 1e-4f);
  // Texture moves only the long T value, by -8.5 to +8.5.
  EXPECT_EQ(scene.T(kForAe, kHdrShort, 1.0f, 0.0f, 0.02f), short_base);
  EXPECT_NEAR(scene.T(kForAe, kHdrLong, 1.0f, 0.0f, 0.0f) - long_base, -8.5f, 1e-4f);
  EXPECT_NEAR(scene.T(kForAe, kHdrLong, 1.0f, 0.0f, 0.011f) - long_base, 8.5f, 1e-4f);
  // hf above 0.011 is clamped, so 1.0 adds no more than 0.011 does.
  EXPECT_NEAR(scene.T(kForAe, kHdrLong, 1.0f, 0.0f, 1.0f) - long_base, 8.5f, 1e-4f);
  // A uniform image measures the same darkness in the long mode (inverted
  // per pixel and back) as brightness in the short one.
  EXPECT_NEAR(long_base, short_base, 1e-3f);
}

TEST(TetToAvgLdrValueTest, FacesDarkenOnlyTheLongMeasurement) {
  Scene scene(9, 4);
  scene.FillGrey(3000);
  scene.FillWeights(1.0f);
  const float short_plain = scene.T(kForAe, kHdrShort);
  const float long_plain = scene.T(kForAe, kHdrLong, 1.0f, 0.0f, 0.0055f);
  // Marks every pixel as wholly face in channel 1.
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 9; ++x) scene.map(x, y, 1) = 1.0f;
  }
  // The short mode's bias is 0, so the result is unchanged bit for bit.
  EXPECT_EQ(scene.T(kForAe, kHdrShort), short_plain);
  // Counted 7 levels darker: the long T value drops, asking for more light.
  EXPECT_NEAR(scene.T(kForAe, kHdrLong, 1.0f, 0.0f, 0.0055f) - long_plain, -7.0f, 1e-3f);
}

TEST(TetToAvgLdrValueTest, WeightSumsBelowOneAreNotNormalised) {
  // 8 x 3 is the smallest renderable image. Only one metering weight is kept, and its two passes'
  // weights add up to about that weight.
  Scene scene(8, 3);
  scene.FillGrey(3000);
  scene.FillWeights(0.0f);
  scene.map(3, 1, 0) = 1.0f;
  const float full = scene.T(kForAe, kHdrShort);
  scene.map(3, 1, 0) = 0.25f;
  // With weight 0.25 the sums shrink to a quarter but are still divided by 1, so the root mean
  // square halves.
  EXPECT_NEAR(scene.T(kForAe, kHdrShort), 0.5f * full, 1e-3f);
}

TEST(TetToAvgLdrValueTest, MatchesRenderingAndAPlainReduction) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_int_distribution<int> sample(0, 32767);
  for (int trial = 0; trial < 12; ++trial) {
    Scene scene(std::uniform_int_distribution<int>(8, 40)(rng),
                std::uniform_int_distribution<int>(3, 30)(rng));
    // The trials use bright halves scaled down by 1, 2 or 3, dark halves scaled down by 8, random
    // bright shares, and 80 % nonzero map values. They add a non-unit white balance and gains of
    // tet / 40, between 0.25 and 1.
    scene.above.for_each_value([&](unsigned short& v) { v = sample(rng) / (1 + trial % 3); });
    scene.below.for_each_value([&](unsigned short& v) { v = sample(rng) / 8; });
    scene.frac.for_each_value([&](uint8_t& v) { v = static_cast<uint8_t>(sample(rng) & 255); });
    scene.map.for_each_value([&](float& v) { v = unit(rng) < 0.8f ? unit(rng) : 0.0f; });
    scene.awb.rggb_gains = {1.8f, 1.0f, 1.02f, 1.5f};
    scene.awb.rgb2rgb = {1.5f, -0.3f, -0.2f, -0.2f, 1.4f, -0.2f, 0.0f, -0.5f, 1.5f};
    scene.virtual_tet = 40.0f;
    const float tet = 10.0f + 30.0f * unit(rng);
    const AeType mode = trial % 2 == 0 ? kHdrShort : kHdrLong;
    const float log_sb = trial % 3 == 0 ? -1.0f : 0.5f;
    // hf 0.004 sits inside the texture ramp: the long term is (2 * 0.364 - 1) * 8.5 ≈ -2.32.
    const float hf = 0.004f;

    double value_sum = 0.0;
    double weight_sum = 0.0;
    double flash_sum = 0.0;
    double flash_weight_sum = 0.0;
    const bool invert = mode == kHdrLong;
    for (int pass = 0; pass < 2; ++pass) {
      const InterleavedImage<unsigned char, 3> rgb = Render(scene, pass, tet);
      for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
          const int f = scene.frac(x, y);
          const float m = scene.map(x, y, 0);
          const float w = (m * kInv255) * static_cast<float>(pass == 1 ? 255 - f : f);
          const float v = ReferenceBrightness(rgb(x, y, 0), rgb(x, y, 1), rgb(x, y, 2),
                                              scene.map(x, y, 1),
                                              kFacePixelsBrightnessBiasDn[mode], invert);
          value_sum += (v * v) * w;
          weight_sum += w;
          // The flash weight multiplies the share by the metering weight, in the order
          // TetToAvgLdrValue uses, not the kernel's.
          float split = static_cast<float>(f) * kInv255;
          if (pass == 1) split = 1.0f - split;
          float flash_weight = split * m;
          const int brightest = std::max({rgb(x, y, 0), rgb(x, y, 1), rgb(x, y, 2)});
          if (brightest == 255) flash_weight *= 0.001f;
          flash_sum += brightest * flash_weight;
          flash_weight_sum += flash_weight;
        }
      }
    }
    // The reference applies the steps in the same order: root mean square, inversion, dark-scene
    // term, texture term, then the final clamp. hf stays below 0.011, so the texture strength
    // needs no clamp.
    double t = std::sqrt(value_sum / std::max(weight_sum, 1.0));
    if (invert) t = 255.0 - t;
    t += -std::min(log_sb, 0.0f) * kDarkSceneTValueVsLogSbSlope[mode];
    if (mode == kHdrLong) t += (2.0 * (hf / 0.011) - 1.0) * 8.5;
    t = std::clamp(t, 0.0, 255.0);
    EXPECT_NEAR(scene.T(kForAe, mode, tet, log_sb, hf), t, 1e-3) << "trial " << trial;
    EXPECT_NEAR(scene.T(kForFlashDecision, mode, tet, log_sb, hf),
                flash_sum / std::max(flash_weight_sum, 1.0), 1e-3)
        << "trial " << trial;
  }
}

TEST(TetToAvgLdrValueTest, FlashDecisionCountsClippedPixelsAThousandth) {
  Scene scene(8, 3);
  scene.frac.for_each_value([](uint8_t& v) { v = 0; });  // only the dark half counts
  // The dark half's left four columns are set to the white level and render as 255; the rest
  // render as 0, as the asserts below check.
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      for (int c = 0; c < 3; ++c) scene.below(x, y, c) = 32767;
    }
  }
  scene.FillWeights(1.0f);
  const InterleavedImage<unsigned char, 3> rgb = Render(scene, 1, 1.0f);
  ASSERT_EQ(rgb(0, 0, 0), 255);
  ASSERT_EQ(rgb(7, 2, 0), 0);
  // 12 clipped paxels of weight 0.001 and 12 black ones of weight 1.
  const double expected = 12 * 255 * 0.001 / (12 * 1.001);
  for (AeType mode : {kHdrShort, kHdrLong}) {
    // Neither inverted nor adjusted by the terms.
    EXPECT_NEAR(scene.T(kForFlashDecision, mode, 1.0f, -5.0f, 0.0f), expected, 1e-5);
  }
}

TEST(TetToAvgLdrValueTest, LogsValuesOutOfRangeAndUsesThem) {
  Scene scene(8, 3);
  scene.frac.for_each_value([](uint8_t& v) { v = 0; });
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool lit = x < 4;
      for (int c = 0; c < 3; ++c) scene.below(x, y, c) = lit ? 3000 : 0;
      // Lit paxels weigh +1 and dark ones -1, so the weights sum to 0 and the floor of 1 applies;
      // dark paxels add 0 to the value sum.
      scene.map(x, y, 0) = lit ? 1.0f : -1.0f;
    }
  }
  const InterleavedImage<unsigned char, 3> rgb = Render(scene, 1, 1.0f);
  const int v = rgb(0, 0, 1);
  ASSERT_GT(v, 0);
  ScopedLogCapture capture;
  // The weights cancel: the sum is divided by 1.
  EXPECT_NEAR(scene.T(kForFlashDecision, kHdrShort), 12.0f * v, 1e-3f);
  // The out-of-range log line is checked in two pieces, one on each side of the formatted value.
  EXPECT_THAT(capture.text(), HasSubstr("out of range."));
  EXPECT_THAT(capture.text(), HasSubstr("T value ("));
}

TEST(TetToAvgLdrValueTest, UnknownPurposeMeasuresNothing) {
  Scene scene(8, 3);
  scene.FillGrey(3000);
  scene.FillWeights(1.0f);
  ScopedLogCapture capture;
  // Purpose 7 matches no case: the callback logs, both sums stay 0, and 0 / 1 is returned without
  // the exposure terms.
  EXPECT_EQ(scene.T(static_cast<TValuePurpose>(7), kHdrShort), 0.0f);
  EXPECT_THAT(capture.text(), HasSubstr("Unknown TValuePurpose."));
}

TEST(TetToAvgLdrValueTest, ImagesTooSmallToRenderAreNotMeasured) {
  // One column short of, or one row short of, the 8 x 3 minimum.
  for (const auto& size : {std::array<int, 2>{7, 3}, std::array<int, 2>{8, 2}}) {
    Scene scene(size[0], size[1]);
    scene.FillGrey(3000);
    scene.FillWeights(1.0f);
    ScopedLogCapture capture;
    // NaN for both purposes, with the failure logged by the rendering.
    EXPECT_TRUE(std::isnan(scene.T(kForAe, kHdrShort)));
    EXPECT_TRUE(std::isnan(scene.T(kForFlashDecision, kHdrLong)));
    EXPECT_THAT(capture.text(), HasSubstr("ExposeHqHalide failed.\n"));
  }
}

TEST(TetToAvgLdrValueTest, MeasuresASplitHdrImageThroughItsHalves) {
  // A 16 x 6 statistics grid of one grey value gives 8 x 3 paxels.
  auto stats = std::make_unique<AeStatsIntelIpu6>();
  stats->white_level = 255;
  stats->grid_width = 16;
  stats->grid_height = 6;
  for (int i = 0; i < 96; ++i) {
    const uint8_t v = static_cast<uint8_t>(40 + i);
    stats->grid_blocks[i] = {v, v, static_cast<uint8_t>(v / 2), v, 0};
  }
  RawImageWithPaxelSplit paxels(*stats);
  SplitHdrImage::InputMetadata metadata;
  metadata.current_tet = 10.0f;
  metadata.wb.rggb_gains = {2.0f, 1.0f, 1.0f, 1.5f};
  metadata.wb.rgb2rgb = {1.4f, -0.2f, -0.2f, -0.1f, 1.2f, -0.1f, 0.0f, -0.3f, 1.3f};
  std::unique_ptr<SplitHdrImage> image(SplitHdrImage::CreateFromFrame(paxels, metadata, nullptr));

  // The scene receives the image's halves, shares, white balance and virtual TET, so both paths
  // measure the same data.
  Scene scene(image->width(), image->height());
  nda::copy(image->raw_above(), scene.above.ref());
  nda::copy(image->raw_below(), scene.below.ref());
  nda::copy(image->frac_above(), scene.frac.ref());
  scene.awb = metadata.wb;
  scene.virtual_tet = image->virtual_tet();
  scene.FillWeights(0.7f);
  for (AeType mode : {kHdrShort, kHdrLong}) {
    for (TValuePurpose purpose : {kForAe, kForFlashDecision}) {
      // Exact equality, because the member forwards to the same free function on the same pixels.
      EXPECT_EQ(image->TetToAvgLdrValue(purpose, mode, scene.map.cref(), ColorSatParams(),
                                        10.0f, -0.5f, 0.003f),
                scene.T(purpose, mode, 10.0f, -0.5f, 0.003f));
    }
  }
  float pure[2];
  float weighted[2];
  // GetFractionOfPixelsFromLongExposure is also compared on the image and on the copied halves; a
  // positive pure fraction shows the comparison is not between zeros.
  GetFractionOfPixelsFromLongExposure(*image, scene.map.cref(), ColorSatParams(), 10.0f, &pure[0],
                                      &weighted[0]);
  GetFractionOfPixelsFromLongExposure(scene.halves(), scene.map.cref(), ColorSatParams(), 10.0f,
                                      &pure[1], &weighted[1]);
  EXPECT_EQ(pure[0], pure[1]);
  EXPECT_EQ(weighted[0], weighted[1]);
  EXPECT_GT(pure[0], 0.0f);
}

}  // namespace
}  // namespace vexa
