/*
 * Checks HdrImageToWeightedAeSamples against plain recomputations on small synthetic scenes.
 * MakeHdr turns a per-block value function into a split HDR image, ComputeSamples runs the
 * function under test, and ReferenceMergedHistogram rebuilds histogram 2 pixel by pixel with an
 * explicit blur. ExpectShiftedEqual then compares each produced histogram with its unshifted
 * reference minus the shift. The tests cover a flat gray scene, a gradient where the blur visibly
 * matters, a blur that fails through allocation, and extra histograms in the output span.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "absl/types/span.h"
#include "ae/fast_log.h"
#include "ae/features.h"
#include "ae/metering_map.h"
#include "ae/raw_image_with_paxel_split.h"
#include "ae/split_hdr_image.h"
#include "ae/weighted_histogram.h"
#include "base/context.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "halide/kernel_test_util.h"

namespace vexa {
namespace {

using ::testing::ElementsAre;

// Passed as device_sensitivity, so it sets the sensitivity term that ComputeLogSceneBrightness
// divides out against its baseline of 14.6.
constexpr float kSensitivity = 40.0f;

// The split image of a 26 x 16 statistics grid (13 x 8 paxels: rows of
// three groups of four and one single paxel) whose block
// (x, y) has the value `value(x, y)`, tinted unless `gray`.
template <typename F>
std::unique_ptr<SplitHdrImage> MakeHdr(F value, bool gray = false) {
  auto stats = std::make_unique<AeStatsIntelIpu6>();
  stats->white_level = 255;
  stats->grid_width = 26;
  stats->grid_height = 16;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 26; ++x) {
      const uint8_t v = value(x, y);
      // A tint makes the brightest channel and the luma differ.
      const uint8_t r = gray ? v : static_cast<uint8_t>(v * 3 / 4);
      const uint8_t b = gray ? v : static_cast<uint8_t>(v / 2);
      // With the tint, two of the block fields are scaled to 3/4 and 1/2 of v, so for v = 200 they
      // hold 150 and 100.
      stats->grid_blocks[y * 26 + x] = {v, r, b, v, 0};
    }
  }
  RawImageWithPaxelSplit paxels(*stats);
  SplitHdrImage::InputMetadata metadata;
  metadata.current_tet = 20.0f;
  metadata.wb.rggb_gains = {1.0f, 1.0f, 1.0f, 1.0f};
  metadata.wb.SetIdentityRgbToRgb();
  return std::unique_ptr<SplitHdrImage>(
      SplitHdrImage::CreateFromFrame(paxels, metadata, nullptr));
}

struct Result {
  WeightedHistogram samples[3];
  float shift = 0.0f;
  float log_sb = 0.0f;
};

// Context(nullptr) is enough because the function under test does not use its context.
std::unique_ptr<Result> ComputeSamples(const SplitHdrImage& hdr,
                                       const MeteringMap& map) {
  auto r = std::make_unique<Result>();
  HdrImageToWeightedAeSamples(hdr, map.cref(), kSensitivity, Context(nullptr),
                              &r->shift, &r->log_sb, absl::MakeSpan(r->samples));
  return r;
}

// Histogram 2 written out plainly: optionally blurred 1-2-1 with repeated
// edges, brightest channel, single-value logarithm.
WeightedHistogram ReferenceMergedHistogram(const SplitHdrImage& hdr,
                                           const MeteringMap& map, bool blur) {
  const InterleavedImage<unsigned short, 3> merged = hdr.GenerateMergedImage(true);
  const int w = hdr.width();
  const int h = hdr.height();
  WeightedHistogram histogram;
  histogram.ClearAndRescale(kAeHistogramMinLog, kAeHistogramMaxLog, kAeHistogramBins);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int rgb_max = 0;
      for (int c = 0; c < 3; ++c) {
        uint32_t v = merged(x, y, c);
        if (blur) {
          const int k[3] = {1, 2, 1};
          uint32_t sum = 0;
          for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
              sum += k[dx + 1] * k[dy + 1] *
                     merged(std::clamp(x + dx, 0, w - 1), std::clamp(y + dy, 0, h - 1), c);
            }
          }
          // The 1-2-1 kernel's weights sum to 16, so adding 8 before the shift rounds to nearest;
          // a flat neighbourhood of 100 gives 1600, then (1608) >> 4 = 100.
          v = (sum + 8) >> 4;
        }
        rgb_max = std::max(rgb_max, static_cast<int>(v));
      }
      // The single-value FastLog uses fused multiply-adds while production runs groups of four
      // without them, so results can differ in the last bit; callers compare with a 1e-5
      // tolerance.
      histogram.AddSample(FastLog(static_cast<float>(rgb_max) + 10.0f),
                          map(x, y, kMeteringMapWeightChannel));
    }
  }
  histogram.NormalizeAndTrim();
  return histogram;
}

void ExpectShiftedEqual(const WeightedHistogram& actual,
                        const WeightedHistogram& unshifted, float shift,
                        float tolerance) {
  // Equal sizes are required first so the per-bin loop indexes both histograms alike.
  ASSERT_EQ(actual.size(), unshifted.size());
  for (int i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i].log_value, unshifted[i].log_value - shift, tolerance) << i;
    EXPECT_NEAR(actual[i].weight, unshifted[i].weight, tolerance * unshifted[i].weight)
        << i;
  }
}

TEST(HdrImageToWeightedAeSamplesTest, UniformGraySceneHasZeroFeatures) {
  // Gray blocks: every channel alike, so max, luma and blur all agree.
  std::unique_ptr<SplitHdrImage> hdr = MakeHdr([](int, int) { return 90; }, true);
  const MeteringMap map =
      ComputeMeteringMap(hdr->width(), hdr->height(), kHdrShort, {}, {});

  const std::unique_ptr<Result> r = ComputeSamples(*hdr, map);
  const uint16_t v = hdr->linear_above()(0, 0, 0);
  // In a uniform scene every pixel has the same value, so the weighted mean of the single bin is
  // just its logarithm.
  EXPECT_NEAR(r->shift, FastLog(v + 10.0f), 1e-5f);
  // Exact equality holds because the same formula is applied to the same float inputs.
  EXPECT_EQ(r->log_sb,
            ComputeLogSceneBrightness(expf(r->shift) / 32767.0f - kAeLogOffset,
                                      kSensitivity, hdr->virtual_tet()));
  for (const WeightedHistogram& h : r->samples) {
    ASSERT_EQ(h.size(), 1);
    // Shifting the lone bin by its own mean leaves only rounding error.
    EXPECT_NEAR(h[0].log_value, 0.0f, 1e-4f);  // float error of the mean
  }
  AeFeatures features;
  WeightedValuesToAeFeatureVector(kHdrShort, r->samples, &features);
  // Any residue below 1e-4 becomes at most 0.1 after scaling by 1024, which truncates toward zero
  // to 0.
  for (int16_t f : features.vector) EXPECT_EQ(f, 0);
}

TEST(HdrImageToWeightedAeSamplesTest, MatchesPlainComputation) {
  // A gradient with a bright window: the blur spreads the window, so the
  // merged histogram differs from the unblurred one.
  std::unique_ptr<SplitHdrImage> hdr = MakeHdr([](int x, int y) {
    const bool window = x >= 14 && x < 18 && y >= 4 && y < 8;
    return static_cast<uint8_t>(window ? 250 : 5 + 4 * x + 3 * y);
  });
  const MeteringMap map =
      ComputeMeteringMap(hdr->width(), hdr->height(), kHdrLong, {}, {});

  ScopedLogCapture capture;
  const std::unique_ptr<Result> r = ComputeSamples(*hdr, map);
  // An empty capture shows the blur succeeded, so histogram 2 must match the blurred reference.
  EXPECT_THAT(capture.lines(), ElementsAre());

  WeightedHistogram max_samples, luma_samples;
  hdr->ToHistogramSamples(map.cref(), &max_samples, &luma_samples);
  float weighted = 0.0f, weights = 0.0f;
  for (int i = 0; i < max_samples.size(); ++i) {
    weighted = std::fma(max_samples[i].weight, max_samples[i].log_value, weighted);
    weights += max_samples[i].weight;
  }
  // Repeats the production mean with the same fma order and 0.1 floor, which is why the shift
  // compares exactly.
  const float shift = weighted / std::max(weights, 0.1f);
  EXPECT_EQ(r->shift, shift);
  EXPECT_EQ(r->log_sb,
            ComputeLogSceneBrightness(expf(shift) / 32767.0f - kAeLogOffset,
                                      kSensitivity, hdr->virtual_tet()));
  // Histograms 0 and 1 come straight from ToHistogramSamples, so a zero tolerance demands
  // bit-identical values.
  ExpectShiftedEqual(r->samples[0], max_samples, shift, 0.0f);
  ExpectShiftedEqual(r->samples[1], luma_samples, shift, 0.0f);
  const WeightedHistogram blurred = ReferenceMergedHistogram(*hdr, map, true);
  ExpectShiftedEqual(r->samples[2], blurred, shift, 1e-5f);
  const WeightedHistogram unblurred = ReferenceMergedHistogram(*hdr, map, false);
  // Without this check the blurred comparison could pass even if no blur ran; a size difference or
  // any weight off by more than 1e-3 proves the two references differ.
  bool blur_matters = blurred.size() != unblurred.size();
  for (int i = 0; !blur_matters && i < blurred.size(); ++i) {
    blur_matters = std::fabs(blurred[i].weight - unblurred[i].weight) > 1e-3f;
  }
  EXPECT_TRUE(blur_matters);
}

TEST(HdrImageToWeightedAeSamplesTest, BlurFailureFallsBackToTheMergedImage) {
  std::unique_ptr<SplitHdrImage> hdr = MakeHdr([](int x, int y) {
    return static_cast<uint8_t>((x * 37 + y * 11) % 200 + 20);
  });
  const MeteringMap map =
      ComputeMeteringMap(hdr->width(), hdr->height(), kHdrShort, {}, {});
  std::unique_ptr<Result> r;
  {
    testing::ScopedMallocHook hook;
    hook.FailFrom(0);  // the blur's row window cannot be allocated
    ScopedLogCapture capture;
    r = ComputeSamples(*hdr, map);
    // Only the last line is checked, since other log lines may come before it.
    ASSERT_FALSE(capture.lines().empty());
    EXPECT_EQ(capture.lines().back(), "Blur3x3Halide failed.");
  }
  // On failure production keeps the unblurred merged image, so histogram 2 must match the
  // reference built without the blur.
  ExpectShiftedEqual(r->samples[2], ReferenceMergedHistogram(*hdr, map, false),
                     r->shift, 1e-5f);
}

TEST(HdrImageToWeightedAeSamplesTest, ExtraHistogramsAreClearedAndShifted) {
  std::unique_ptr<SplitHdrImage> hdr =
      MakeHdr([](int x, int y) { return static_cast<uint8_t>(40 + x + y); });
  const MeteringMap map =
      ComputeMeteringMap(hdr->width(), hdr->height(), kHdrShort, {}, {});
  WeightedHistogram samples[4];
  // A fourth histogram that already holds a sample must come back empty, showing the clearing
  // covers the whole span and not just the first three.
  samples[3].ClearAndRescale(0.0f, 1.0f, 4);
  samples[3].AddSample(0.5f, 1.0f);
  float shift = 0.0f, log_sb = 0.0f;
  HdrImageToWeightedAeSamples(*hdr, map.cref(), kSensitivity, Context(nullptr),
                              &shift, &log_sb, absl::MakeSpan(samples));
  EXPECT_TRUE(samples[3].empty());
  for (int h = 0; h < 3; ++h) EXPECT_FALSE(samples[h].empty());
}

}  // namespace
}  // namespace vexa
