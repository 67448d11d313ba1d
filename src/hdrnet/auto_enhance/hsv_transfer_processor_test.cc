/*
 * Checks the range helpers, then compares the GPU transfer with the CPU reference on single-row
 * RGBA32F textures. The fixture builds a fresh processor per call, uploads rows with alpha 1 and
 * reads the output back. The cases cover random pixels with tied channels, equal source and
 * target, brightness held at the cap, a gray source and negative inputs. One fixed-seed generator
 * feeds all random values.
 */
#include "hdrnet/auto_enhance/hsv_transfer_processor.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "gmock/gmock.h"
#include "gpu/gles/gl_test_fixture.h"
#include "gtest/gtest.h"
#include "hdrnet/gl/gl_test_util.h"
#include "hdrnet/gl/linear_rgb_road_reference_for_test.h"

namespace hdrnet {
namespace gl {
namespace {

using ::testing::FloatEq;
using ::testing::Pair;
using testing::ReadTexture2D;
using testing::UploadTexture2D;
using Rgb = std::array<float, 3>;
using ::hdrnet::testing::ReferenceHueTransfer;

// The sum of the channels raised to 2.2, used as linear brightness when checking ratios.
float LinearSum(const Rgb& rgb) {
  return std::pow(rgb[0], 2.2f) + std::pow(rgb[1], 2.2f) +
         std::pow(rgb[2], 2.2f);
}

// 1.7 and 8 give (1/1.7, 1.7) and (0.125, 8). Caps below 1 turn the ranges off.
TEST(HsvTransferProcessorOptionsTest, RangesFromCaps) {
  const HsvTransferProcessorOptions options{1.7f, 8.0f};
  EXPECT_THAT(options.SaturationRange(),
              Pair(FloatEq(1.0f / 1.7f), FloatEq(1.7f)));
  EXPECT_THAT(options.BrightnessRange(), Pair(FloatEq(0.125f), FloatEq(8.0f)));
  const HsvTransferProcessorOptions off{0.5f, 0.99f};
  EXPECT_THAT(off.SaturationRange(), Pair(-1.0f, -1.0f));
  EXPECT_THAT(off.BrightnessRange(), Pair(-1.0f, -1.0f));
  const HsvTransferProcessorOptions one{1.0f, 1.0f};
  // A cap of exactly 1 is accepted and pins the ratio to 1.
  EXPECT_THAT(one.BrightnessRange(), Pair(1.0f, 1.0f));
}

class HsvTransferProcessorTest : public vexa::gles::GlTest {
 protected:
  // Runs the transfer on one row of pixels; returns the output's RGB.
  std::vector<Rgb> Transfer(const HsvTransferProcessorOptions& options,
                            const std::vector<Rgb>& source,
                            const std::vector<Rgb>& target) {
    // A new processor per call because the ranges are fixed at construction.
    HsvTransferProcessor processor(options);
    EXPECT_TRUE(processor.IsValid());
    const int width = static_cast<int>(source.size());
    vexa::gles::Texture2D source_tex(GL_RGBA32F, width, 1, 1);
    vexa::gles::Texture2D target_tex(GL_RGBA32F, width, 1, 1);
    vexa::gles::Texture2D output(GL_RGBA32F, width, 1, 1);
    UploadTexture2D(source_tex.ref(), ToRgba(source));
    UploadTexture2D(target_tex.ref(), ToRgba(target));
    EXPECT_TRUE(
        processor.Transfer(source_tex.ref(), target_tex.ref(), output.ref()));
    const std::vector<float> rgba = ReadTexture2D(output.ref());
    std::vector<Rgb> rgb;
    for (int i = 0; i < width; ++i) {
      // The program writes alpha 1 for every pixel.
      EXPECT_EQ(rgba[4 * i + 3], 1.0f);
      rgb.push_back({rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]});
    }
    return rgb;
  }

  static std::vector<float> ToRgba(const std::vector<Rgb>& rgb) {
    std::vector<float> rgba;
    for (const Rgb& p : rgb) rgba.insert(rgba.end(), {p[0], p[1], p[2], 1.0f});
    return rgba;
  }

  // The first four pixels are overwritten, so n must be at least 4.
  std::vector<Rgb> RandomPixels(int n) {
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<Rgb> pixels(n);
    for (Rgb& p : pixels) p = {value(rng_), value(rng_), value(rng_)};
    // Ties in every arrangement.
    pixels[0] = {0.5f, 0.5f, 0.5f};
    // Two channels tie for the largest value, in each of the three positions across these three
    // pixels.
    pixels[1] = {0.6f, 0.6f, 0.2f};
    pixels[2] = {0.2f, 0.6f, 0.6f};
    pixels[3] = {0.6f, 0.2f, 0.6f};
    return pixels;
  }

  // Fixed seed 11. RandomPixels and the jitter draw from the same generator, so reordering cases
  // changes the pixels.
  std::mt19937 rng_{11};
};

// The GPU computes the powers with its own exp2 and log2; they agree with
// the C library's to a few units of 2^-20 relative here, so each output is
// held to 2^-12 of its value plus 2^-16 (the 1e-10 epsilons included).
void ExpectNearReference(const std::vector<Rgb>& got,
                         const std::vector<Rgb>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    for (int c = 0; c < 3; ++c) {
      // For an expected 0.5 the allowance is 0.5/4096 + 1/65536, about 1.37e-4.
      EXPECT_NEAR(got[i][c], expected[i][c],
                  std::abs(expected[i][c]) / 4096 + 1.0f / 65536)
          << "pixel " << i << " channel " << c;
    }
  }
}

TEST_F(HsvTransferProcessorTest, MatchesReference) {
  struct Case {
    const char* name;
    HsvTransferProcessorOptions options;
    float target_gain;  // the target is the source times this, jittered
  };
  const Case cases[] = {
      {"pipeline caps, darker target", {1.7f, 8.0f}, 0.3f},
      {"pipeline caps, brighter target", {1.7f, 8.0f}, 3.0f},
      {"tight caps", {1.1f, 1.5f}, 1.0f},
      {"caps off", {0.5f, 0.5f}, 2.0f},
  };
  // Per-channel jitter between 0.5 and 1.5 gives the target a different hue and saturation from
  // the source.
  std::uniform_real_distribution<float> jitter(0.5f, 1.5f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Rgb> source = RandomPixels(64);
    std::vector<Rgb> target = source;
    for (Rgb& p : target) {
      // Clamped to 1, so a gain of 3 saturates many channels.
      for (float& v : p) v = std::min(v * c.target_gain * jitter(rng_), 1.0f);
    }
    std::vector<Rgb> expected;
    for (size_t i = 0; i < source.size(); ++i) {
      // The reference gets the same ranges the processor derives from the options.
      expected.push_back(ReferenceHueTransfer(source[i], target[i],
                                   c.options.BrightnessRange(),
                                   c.options.SaturationRange()));
    }
    ExpectNearReference(Transfer(c.options, source, target), expected);
  }
}

TEST_F(HsvTransferProcessorTest, SourceEqualToTargetIsTheIdentity) {
  const std::vector<Rgb> pixels = RandomPixels(64);
  const std::vector<Rgb> out = Transfer({1.7f, 8.0f}, pixels, pixels);
  for (size_t i = 0; i < pixels.size(); ++i) {
    for (int c = 0; c < 3; ++c) {
      // The 2.2 power and its inverse round trip, plus the epsilons.
      EXPECT_NEAR(out[i][c], pixels[i][c], 1e-4f) << i << " " << c;
    }
  }
}

TEST_F(HsvTransferProcessorTest, BrightnessRatioHeldWithinTheCap) {
  // Linear brightness of the target 16 and 1/16 times the source's: with a
  // cap of 8 the output is 8 and 1/8 times the source's. With the cap off
  // (0.5) the target's brightness passes.
  const float k = std::pow(16.0f, 1.0f / 2.2f);
  // With k = 16^(1/2.2), each channel to the 2.2 power is scaled by 16. The first target is 16
  // times as bright as its source and the second 1/16, with all channels below 1 (0.2k ≈ 0.71).
  const std::vector<Rgb> source = {{0.2f, 0.1f, 0.05f}, {0.8f, 0.6f, 0.4f}};
  const std::vector<Rgb> target = {{0.2f * k, 0.1f * k, 0.05f * k},
                                   {0.8f / k, 0.6f / k, 0.4f / k}};
  const std::vector<Rgb> capped = Transfer({1.7f, 8.0f}, source, target);
  // Each tolerance is 1e-3 of the expected ratio: 8e-3 for 8 and 1.25e-4 for 0.125.
  EXPECT_NEAR(LinearSum(capped[0]) / LinearSum(source[0]), 8.0f, 8e-3f);
  EXPECT_NEAR(LinearSum(capped[1]) / LinearSum(source[1]), 0.125f, 1.25e-4f);
  // Only the brightness cap is off (0.5); saturation stays capped at 1.7.
  const std::vector<Rgb> uncapped = Transfer({1.7f, 0.5f}, source, target);
  EXPECT_NEAR(LinearSum(uncapped[0]) / LinearSum(source[0]), 16.0f, 1.6e-2f);
  EXPECT_NEAR(LinearSum(uncapped[1]) / LinearSum(source[1]), 1.0f / 16,
              6.25e-5f);
}

TEST_F(HsvTransferProcessorTest, GraySourceGivesGrayAtTheTargetsMidRange) {
  const std::vector<Rgb> source = {{0.4f, 0.4f, 0.4f}};
  const std::vector<Rgb> target = {{0.6f, 0.3f, 0.45f}};
  const Rgb out = Transfer({1.7f, 8.0f}, source, target)[0];
  // The expected gray is the mean of the linear powers of the target's largest (0.6) and smallest
  // (0.3) channel, taken back through the 1/2.2 power.
  const float mid =
      std::pow((std::pow(0.6f, 2.2f) + std::pow(0.3f, 2.2f)) / 2, 1 / 2.2f);
  for (float v : out) EXPECT_NEAR(v, mid, 1e-4f);
}

TEST_F(HsvTransferProcessorTest, NegativeInputsCountAsZero) {
  // The first pixel has a negative source channel and the second a negative target channel. Each
  // reference call gets that channel as 0.
  const std::vector<Rgb> source = {{-0.5f, 0.2f, 0.3f}, {0.3f, 0.2f, 0.1f}};
  const std::vector<Rgb> target = {{0.4f, 0.2f, 0.3f}, {0.3f, -1.0f, 0.1f}};
  const std::vector<Rgb> out = Transfer({1.7f, 8.0f}, source, target);
  // The same ranges the caps 1.7 and 8 produce, written out.
  const std::pair<float, float> b(0.125f, 8.0f), s(1 / 1.7f, 1.7f);
  ExpectNearReference(
      out, {ReferenceHueTransfer({0.0f, 0.2f, 0.3f}, target[0], b, s),
            ReferenceHueTransfer(source[1], {0.3f, 0.0f, 0.1f}, b, s)});
}

}  // namespace
}  // namespace gl
}  // namespace hdrnet
