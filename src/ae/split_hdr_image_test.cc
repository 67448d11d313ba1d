/*
 * Checks SplitHdrImage against synthetic statistics. Helpers build either an IPU6 stats grid or a
 * downsampled float image, and wrap it as a RawImageWithPaxelSplit. CreateFromFrame then turns it
 * into above and below halves, each in raw and linear form, plus a per-paxel above-share. The
 * tests check the scaling and virtual TET, the saturation of colour-corrected values and the
 * handling of the clipped fraction. They also check MergeSamples, the merged image, and the
 * weights and bins that ToHistogramSamples writes.
 */
#include "ae/split_hdr_image.h"

#include <cmath>
#include <cstdint>
#include <memory>

#include "ae/fast_log.h"
#include "ae/metering_map.h"
#include "ae/raw_image_with_paxel_split.h"
#include "ae/weighted_histogram.h"
#include "base/log_saver.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vexa {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Must match the logged text exactly: ElementsAre compares whole lines, and the saver copy carries
// an "ERROR: " prefix.
constexpr char kClippedFractionMessage[] =
    "fraction_pixels_clipped was not computed for the shortest metering "
    "frame!'  (Did the client mess with FrameRequest::desired_*?)  As a "
    "result, quality of metering will be compromised.";

// A 16 x 6 statistics grid of one gray value (8 x 3 paxels), white level
// 255, with the saturation byte of the first `clipped` blocks set.
std::unique_ptr<RawImageWithPaxelSplit> UniformPaxels(uint8_t value,
                                                      int clipped = 0) {
  auto stats = std::make_unique<AeStatsIntelIpu6>();
  stats->white_level = 255;
  stats->grid_width = 16;
  stats->grid_height = 6;
  // 96 = 16 x 6 blocks; each block gets the gray value in all four colour bytes.
  for (int i = 0; i < 96; ++i) {
    // Only blocks with index below `clipped` get a nonzero fifth byte, so clipped = 96 marks every
    // block.
    stats->grid_blocks[i] = {value, value, value, value,
                             static_cast<uint8_t>(i < clipped ? 200 : 0)};
  }
  return std::make_unique<RawImageWithPaxelSplit>(*stats);
}

// Unit gains and an identity matrix keep linear samples equal to raw ones unless a test overrides
// them.
SplitHdrImage::InputMetadata UnitMetadata(float current_tet) {
  SplitHdrImage::InputMetadata metadata;
  metadata.current_tet = current_tet;
  metadata.wb.rggb_gains = {1.0f, 1.0f, 1.0f, 1.0f};
  metadata.wb.SetIdentityRgbToRgb();
  return metadata;
}

void ExpectAllSamples(InterleavedReadView<unsigned short, 3> image, int c,
                      unsigned short expected) {
  // A failing ASSERT_EQ returns from this helper only, so the calling test keeps running after the
  // first mismatch is reported.
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      ASSERT_EQ(image(x, y, c), expected) << x << "," << y << " channel " << c;
    }
  }
}

TEST(SplitHdrImageTest, UniformInput) {
  // RMS 64, level 1024, norm_factor 31.999023: 64 scales to 2047.9375.
  std::unique_ptr<SplitHdrImage> image(SplitHdrImage::CreateFromFrame(
      *UniformPaxels(64), UnitMetadata(10.0f), nullptr));
  ASSERT_EQ(image->width(), 8);
  ASSERT_EQ(image->height(), 3);
  // Virtual TET is 255 x current_tet / level: 255 x 10 / 1024 = 2.4902344.
  EXPECT_EQ(image->virtual_tet(), 2.4902344f);
  EXPECT_EQ(image->fraction_pixels_clipped(), 0.0f);
  EXPECT_FALSE(image->has_faces());
  for (int c = 0; c < 3; ++c) {
    ExpectAllSamples(image->raw_above(), c, 2048);
    ExpectAllSamples(image->raw_below(), c, 2048);
    ExpectAllSamples(image->linear_above(), c, 2048);
    ExpectAllSamples(image->linear_below(), c, 2048);
  }
  // A uniform paxel splits evenly, so its above-share is 128 of 256.
  EXPECT_EQ(image->frac_above()(3, 1), 128);
  EXPECT_EQ(image->GetAwb().rggb_gains[0], 1.0f);
}

TEST(SplitHdrImageTest, BlackInputUsesHeadroomAlone) {
  std::unique_ptr<SplitHdrImage> image(SplitHdrImage::CreateFromFrame(
      *UniformPaxels(0), UnitMetadata(10.0f), nullptr));
  // With no signal, the level falls back to 16: 2550 / 16 = 159.375.
  EXPECT_EQ(image->virtual_tet(), 255.0f * 10.0f / 16.0f);
  for (int c = 0; c < 3; ++c) {
    ExpectAllSamples(image->raw_above(), c, 0);
    ExpectAllSamples(image->linear_below(), c, 0);
  }
}

TEST(SplitHdrImageTest, WhiteBalanceSetsTheScale) {
  // A red gain of 2 makes red the brightest balanced channel: RMS 128,
  // level 2048. Raw samples keep the sensor's balance, linear ones not.
  SplitHdrImage::InputMetadata metadata = UnitMetadata(10.0f);
  metadata.wb.rggb_gains = {2.0f, 1.0f, 1.0f, 1.0f};
  metadata.has_faces = true;
  std::unique_ptr<SplitHdrImage> image(
      SplitHdrImage::CreateFromFrame(*UniformPaxels(64), metadata, nullptr));
  EXPECT_EQ(image->virtual_tet(), 255.0f * 10.0f / 2048.0f);
  EXPECT_TRUE(image->has_faces());
  // Raw red stays at 1024 while linear red doubles to 2048, so the gain only reaches the linear
  // samples.
  ExpectAllSamples(image->raw_above(), 0, 1024);
  ExpectAllSamples(image->raw_above(), 1, 1024);
  ExpectAllSamples(image->linear_above(), 0, 2048);
  ExpectAllSamples(image->linear_above(), 1, 1024);
  EXPECT_EQ(image->GetAwb().rggb_gains[0], 2.0f);
}

TEST(SplitHdrImageTest, ColourCorrectedValuesSaturate) {
  // Uniform 2048 before colour correction; rows of the matrix scale red to
  // about 40000, negate it, and scale it beyond 2^31.
  SplitHdrImage::InputMetadata metadata = UnitMetadata(10.0f);
  // Row-major 3 x 3 matrix taking only red input. 2048 x 19.53125 = 40000 clamps to 32767, 2048 x
  // -1 clamps to 0, and 2048 x 1e9 also clamps to 32767.
  metadata.wb.rgb2rgb = {19.53125f, 0, 0, -1.0f, 0, 0, 1e9f, 0, 0};
  std::unique_ptr<SplitHdrImage> image(
      SplitHdrImage::CreateFromFrame(*UniformPaxels(64), metadata, nullptr));
  ExpectAllSamples(image->linear_above(), 0, 32767);
  ExpectAllSamples(image->linear_above(), 1, 0);
  ExpectAllSamples(image->linear_below(), 2, 32767);
  // Raw samples skip the matrix and keep the balanced 2048.
  ExpectAllSamples(image->raw_above(), 0, 2048);
}

TEST(SplitHdrImageTest, ClippedFractionOutsideRangeIsReportedAndZeroed) {
  {
    // A paxel image no constructor computed a fraction for (-1).
    RawImageWithPaxelSplit paxels;
    // This path leaves the clipped fraction at -1, which CreateFromFrame reports and replaces with
    // 0.
    paxels.RoughDownsampleWithPaxelSplit(PlanarImageF({16, 6, 3}, 64.0f), 8,
                                         3);
    LogSaver saver;
    ScopedLogCapture capture;
    std::unique_ptr<SplitHdrImage> image(
        SplitHdrImage::CreateFromFrame(paxels, UnitMetadata(10.0f), &saver));
    EXPECT_EQ(image->fraction_pixels_clipped(), 0.0f);
    EXPECT_THAT(capture.lines(), ElementsAre(kClippedFractionMessage));
    EXPECT_THAT(saver.lines(),
                ElementsAre(std::string("ERROR: ") + kClippedFractionMessage));
  }
  // 0 and 1 pass silently.
  for (int clipped : {0, 96}) {
    ScopedLogCapture capture;
    std::unique_ptr<SplitHdrImage> image(SplitHdrImage::CreateFromFrame(
        *UniformPaxels(64, clipped), UnitMetadata(10.0f), nullptr));
    // Saturated blocks count as clipped: none gives 0, all 96 give 1.
    EXPECT_EQ(image->fraction_pixels_clipped(), clipped == 0 ? 0.0f : 1.0f);
    EXPECT_TRUE(capture.lines().empty());
  }
}

TEST(SplitHdrImageTest, MergeSamples) {
  struct Case {
    uint16_t above;
    uint16_t below;
    uint8_t frac;
    uint16_t merged;
  };
  // Every row fits (above x frac + below x (256 - frac)) / 256. For example, (1000 x 128 + 3000 x
  // 128) / 256 = 2000, and (0 x 255 + 256 x 1) / 256 = 1.
  const Case cases[] = {
      {5000, 1234, 0, 1234},   // the dark half exactly
      {1000, 3000, 128, 2000},
      {0, 256, 255, 1},        // the dark half still weighs 1/256
      {32767, 32767, 255, 32767},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MergeSamples(c.above, c.below, c.frac), c.merged)
        << c.above << " " << c.below << " " << int{c.frac};
  }
  EXPECT_EQ(AeRgb16ToLuma16(32767, 32767, 32767), 32767);
  // A pure red input of 256 gives luma 77, so red weighs 77 of 256.
  EXPECT_EQ(AeRgb16ToLuma16(256, 0, 0), 77);
}

// A split image with distinct halves: a 16 x 6 source whose columns
// alternate between `dark` and `bright` gray, reduced to 8 x 3 paxels.
std::unique_ptr<SplitHdrImage> SplitImage(float dark, float bright,
                                          const SplitHdrImage::InputMetadata&
                                              metadata) {
  RawImageWithPaxelSplit paxels;
  PlanarImageF src({16, 6, 3});
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Even columns are dark and odd ones bright, so each 2 x 2 paxel holds one column of each
      // and splits nearly evenly.
      for (int c = 0; c < 3; ++c) src(x, y, c) = x % 2 == 0 ? dark : bright;
    }
  }
  paxels.RoughDownsampleWithPaxelSplit(src, 8, 3);
  // Swallows the clipped-fraction error that this downsampling path triggers.
  ScopedLogCapture quiet;  // the fraction was never computed
  return std::unique_ptr<SplitHdrImage>(
      SplitHdrImage::CreateFromFrame(paxels, metadata, nullptr));
}

TEST(SplitHdrImageTest, GenerateMergedImageChoosesHalves) {
  SplitHdrImage::InputMetadata metadata = UnitMetadata(10.0f);
  // Unequal gains make linear samples differ from raw ones, which lets the test at the end tell
  // the two merges apart.
  metadata.wb.rggb_gains = {1.5f, 1.0f, 1.0f, 0.5f};
  std::unique_ptr<SplitHdrImage> image = SplitImage(20.0f, 60.0f, metadata);
  ASSERT_EQ(image->frac_above()(0, 0), 127);
  for (bool apply_awb : {false, true}) {
    InterleavedImage<unsigned short, 3> merged =
        image->GenerateMergedImage(apply_awb);
    // Merging with white balance must use the linear halves, and without it the raw halves.
    const auto above = apply_awb ? image->linear_above() : image->raw_above();
    const auto below = apply_awb ? image->linear_below() : image->raw_below();
    ASSERT_EQ(merged.width(), 8);
    ASSERT_EQ(merged.height(), 3);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 8; ++x) {
        for (int c = 0; c < 3; ++c) {
          ASSERT_EQ(merged(x, y, c),
                    MergeSamples(above(x, y, c), below(x, y, c),
                                 image->frac_above()(x, y)));
        }
      }
    }
  }
  EXPECT_NE(image->GenerateMergedImage(true)(0, 0, 0),
            image->GenerateMergedImage(false)(0, 0, 0));
}

TEST(SplitHdrImageTest, HistogramOfBlackImage) {
  std::unique_ptr<SplitHdrImage> image(SplitHdrImage::CreateFromFrame(
      *UniformPaxels(0), UnitMetadata(10.0f), nullptr));
  MeteringMap map({8, 3, kMeteringMapChannelCount}, 1.0f);
  WeightedHistogram max_histogram;
  WeightedHistogram luma_histogram;
  image->ToHistogramSamples(map, &max_histogram, &luma_histogram);
  for (const WeightedHistogram* h : {&max_histogram, &luma_histogram}) {
    ASSERT_EQ(h->size(), 1);
    // Black samples land in a single bin at the log of 0 + 10, the same offset the later tests
    // pass to FastLog.
    EXPECT_FLOAT_EQ((*h)[0].log_value, 2.3029034f);
    // Each of the 24 paxels adds its full share weight of 255.
    EXPECT_EQ((*h)[0].weight, 24.0f * 255.0f);
  }
}

TEST(SplitHdrImageTest, HistogramWeightsAndBins) {
  // Halves 20 and 60 scale to two distinct bins; both the four-paxel steps
  // and the last-paxel path of each row are used (7 of 8 columns weighted).
  std::unique_ptr<SplitHdrImage> image =
      SplitImage(20.0f, 60.0f, UnitMetadata(10.0f));
  MeteringMap map({8, 3, kMeteringMapChannelCount}, 1.0f);
  // Column 2 gets zero weight in all three rows, and paxel (7, 1) gets half weight, giving 21 -
  // 0.5.
  for (int y = 0; y < 3; ++y) map(2, y, kMeteringMapWeightChannel) = 0.0f;
  map(7, 1, kMeteringMapWeightChannel) = 0.5f;
  WeightedHistogram max_histogram;
  WeightedHistogram luma_histogram;
  image->ToHistogramSamples(map, &max_histogram, &luma_histogram);

  const float dark = image->linear_below()(0, 0, 0);
  const float bright = image->linear_above()(0, 0, 0);
  const float weight_sum = (7.0f * 3.0f - 0.5f);
  for (const WeightedHistogram* h : {&max_histogram, &luma_histogram}) {
    ASSERT_EQ(h->size(), 2);
    EXPECT_NEAR((*h)[0].log_value, FastLog(dark + 10.0f), 1e-5f);
    EXPECT_NEAR((*h)[1].log_value, FastLog(bright + 10.0f), 1e-5f);
    // Per unit of map weight, the dark bin receives 255 - 127 = 128 and the bright bin receives
    // the share 127, so each paxel still totals 255.
    EXPECT_FLOAT_EQ((*h)[0].weight, weight_sum * 128.0f);
    EXPECT_FLOAT_EQ((*h)[1].weight, weight_sum * 127.0f);
  }
}

TEST(SplitHdrImageTest, HistogramSkipsBrightHalfOfUnsplitShare) {
  // One bright pixel among 300 gives a bright share of 0: only the dark
  // half reaches the histogram.
  RawImageWithPaxelSplit paxels;
  // 20 x 15 = 300 pixels reduce to a single paxel, and only one of them is bright.
  PlanarImageF src({20, 15, 3}, 10.0f);
  for (int c = 0; c < 3; ++c) src(4, 4, c) = 2000.0f;
  paxels.RoughDownsampleWithPaxelSplit(src, 1, 1);
  // A share of 0 sends all 255 weight to the dark half, so the bright half adds no sample.
  ASSERT_EQ(paxels.frac_above()(0, 0), 0);
  ScopedLogCapture quiet;
  std::unique_ptr<SplitHdrImage> image(
      SplitHdrImage::CreateFromFrame(paxels, UnitMetadata(1.0f), nullptr));
  MeteringMap map({1, 1, kMeteringMapChannelCount}, 1.0f);
  WeightedHistogram max_histogram;
  WeightedHistogram luma_histogram;
  image->ToHistogramSamples(map, &max_histogram, &luma_histogram);
  ASSERT_EQ(max_histogram.size(), 1);
  EXPECT_EQ(max_histogram[0].weight, 255.0f);
  EXPECT_NEAR(max_histogram[0].log_value,
              FastLog(image->linear_below()(0, 0, 0) + 10.0f), 1e-6f);
}

}  // namespace
}  // namespace vexa
