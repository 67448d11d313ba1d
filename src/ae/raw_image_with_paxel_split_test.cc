#include "ae/raw_image_with_paxel_split.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "image_metadata/spatial_gain_map.h"
#include "image_raw/raw_image.h"
#include "image_raw/raw_test_util.h"

namespace vexa {
namespace {

using ::testing::HasSubstr;

// A statistics record on the heap (it is about 35 KB) with every block
// filled from `fill(x, y)`.
template <typename Fill>
std::unique_ptr<AeStatsIntelIpu6> MakeStats(int w, int h, Fill fill) {
  auto stats = std::make_unique<AeStatsIntelIpu6>();
  stats->white_level = 255;
  stats->grid_width = w;
  stats->grid_height = h;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) stats->grid_blocks[y * w + x] = fill(x, y);
  }
  return stats;
}

AeStatsGridBlockIntelIpu6 Gray(uint8_t v, uint8_t sat = 0) {
  return {v, v, v, v, sat};
}

// A gray planar source of w x h with every pixel `v`.
PlanarImageF GraySource(int w, int h, float v) {
  return PlanarImageF({w, h, 3}, v);
}

TEST(PaxelSplitTest, UniformBlockHasNoSplit) {
  PlanarImageF src = GraySource(4, 4, 37.0f);
  RawImageWithPaxelSplit stats_image;
  stats_image.RoughDownsampleWithPaxelSplit(src, 2, 2);
  ASSERT_EQ(stats_image.width(), 2);
  ASSERT_EQ(stats_image.height(), 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(stats_image.frac_above()(x, y), 128);
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(stats_image.above()(x, y, c), 37.0f);
        EXPECT_EQ(stats_image.below()(x, y, c), 37.0f);
      }
    }
  }
}

TEST(PaxelSplitTest, OneBrightPixelOfFour) {
  PlanarImageF src = GraySource(2, 2, 10.0f);
  src(1, 1, 0) = 100.0f;
  src(1, 1, 1) = 200.0f;
  src(1, 1, 2) = 50.0f;
  src(0, 1, 0) = 13.0f;  // the dark half is a mean of unequal pixels
  RawImageWithPaxelSplit image;
  image.RoughDownsampleWithPaxelSplit(src, 1, 1);
  EXPECT_EQ(image.frac_above()(0, 0), 63);
  EXPECT_EQ(image.above()(0, 0, 0), 100.0f);
  EXPECT_EQ(image.above()(0, 0, 1), 200.0f);
  EXPECT_EQ(image.above()(0, 0, 2), 50.0f);
  EXPECT_FLOAT_EQ(image.below()(0, 0, 0), 11.0f);
  EXPECT_FLOAT_EQ(image.below()(0, 0, 1), 10.0f);
  EXPECT_FLOAT_EQ(image.below()(0, 0, 2), 10.0f);
}

TEST(PaxelSplitTest, FinerGridThanSourceRepeatsPixels) {
  // 3 source columns into 5 paxels: every paxel still covers one pixel.
  PlanarImageF src({3, 1, 3});
  for (int x = 0; x < 3; ++x) {
    for (int c = 0; c < 3; ++c) src(x, 0, c) = static_cast<float>(x + 1);
  }
  RawImageWithPaxelSplit image;
  image.RoughDownsampleWithPaxelSplit(src, 5, 2);
  const float expected[5] = {1, 1, 2, 2, 3};  // srcx = 0, 0, 1, 1, 2
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(image.above()(x, y, 0), expected[x]) << x;
      EXPECT_EQ(image.frac_above()(x, y), 128);
    }
  }
}

TEST(PaxelSplitTest, StatisticsClippedFractionCountsSat128AndAbove) {
  // Of 16 x 6 blocks, the first row alternates sat 127 and 128.
  auto stats = MakeStats(16, 6, [](int x, int y) {
    const uint8_t sat = y == 0 ? (x % 2 == 0 ? 127 : 128) : 0;
    return Gray(100, sat);
  });
  stats->grid_blocks[95].sat = 255;
  RawImageWithPaxelSplit image(*stats);
  EXPECT_EQ(image.fraction_pixels_clipped(), 9.0f / 96.0f);
  EXPECT_EQ(image.white_level(), 255);
}

TEST(PaxelSplitTest, StatisticsChannelsAndGrid) {
  // 64 x 48 blocks give 32 x 24 paxels of 2 x 2 blocks; green is the mean
  // of the two green averages.
  auto stats = MakeStats(64, 48, [](int x, int y) {
    return AeStatsGridBlockIntelIpu6{static_cast<uint8_t>(x), 200,
                                     static_cast<uint8_t>(y),
                                     static_cast<uint8_t>(x + 1), 0};
  });
  RawImageWithPaxelSplit image(*stats);
  ASSERT_EQ(image.width(), 32);
  ASSERT_EQ(image.height(), 24);
  // Paxel (3, 5) covers block columns 6, 7 and rows 10, 11: G = x + 0.5,
  // B = y, R flat at 200. Only block (7, 11) is above the mean sum.
  EXPECT_EQ(image.frac_above()(3, 5), 63);
  EXPECT_EQ(image.above()(3, 5, 0), 200.0f);
  EXPECT_EQ(image.above()(3, 5, 1), 7.5f);
  EXPECT_EQ(image.above()(3, 5, 2), 11.0f);
  EXPECT_FLOAT_EQ(image.below()(3, 5, 1), (6.5f + 7.5f + 6.5f) / 3.0f);
  EXPECT_FLOAT_EQ(image.below()(3, 5, 2), (10.0f + 10.0f + 11.0f) / 3.0f);
  EXPECT_EQ(image.fraction_pixels_clipped(), 0.0f);
}

TEST(PaxelSplitTest, OddGridWidthLastPaxelTakesThreeColumns) {
  // 65 blocks across give 32 paxel columns covering all 65: the last one
  // spans block columns 62, 63, 64. Only column 64 is bright.
  auto stats = MakeStats(65, 6, [](int x, int) {
    return Gray(x == 64 ? 250 : 10);
  });
  RawImageWithPaxelSplit image(*stats);
  ASSERT_EQ(image.width(), 32);
  ASSERT_EQ(image.height(), 3);
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(image.above()(31, y, 0), 250.0f);
    EXPECT_EQ(image.below()(31, y, 0), 10.0f);
    EXPECT_EQ(image.frac_above()(31, y), 85);  // 1 of 3 columns
    EXPECT_EQ(image.frac_above()(30, y), 128);
    EXPECT_EQ(image.above()(30, y, 0), 10.0f);
  }
}

TEST(PaxelSplitTest, RmsOfMergedPaxelMeans) {
  // Uniform 64: the merged mean of every paxel is 64 and so is the RMS.
  RawImageWithPaxelSplit image(*MakeStats(16, 6, [](int, int) {
    return Gray(64);
  }));
  float rms[3];
  image.RmsAverageValues(rms);
  EXPECT_EQ(rms[0], 64.0f);
  EXPECT_EQ(rms[1], 64.0f);
  EXPECT_EQ(rms[2], 64.0f);

  // Half the paxels at 30, half at 40: sqrt((900 + 1600) / 2).
  RawImageWithPaxelSplit halves(*MakeStats(16, 6, [](int x, int) {
    return Gray(x < 8 ? 30 : 40);
  }));
  halves.RmsAverageValues(rms);
  EXPECT_NEAR(rms[0], std::sqrt(1250.0f), 1e-3f);
}

TEST(PaxelSplitTest, UsableStatsGridLimits) {
  struct Case {
    int w;
    int h;
    bool usable;
  };
  const Case cases[] = {
      {16, 6, true},     {15, 6, false},    {16, 5, false},
      {96, 72, true},    {6912, 1, false},  {96, 73, false},  // 7008 blocks
      {-16, -6, false},  {1 << 20, 1 << 12, false},  // product overflows int
  };
  for (const Case& c : cases) {
    auto stats = std::make_unique<AeStatsIntelIpu6>();
    stats->grid_width = c.w;
    stats->grid_height = c.h;
    ScopedLogCapture capture;
    EXPECT_EQ(IsUsableAeStatsGrid(*stats), c.usable) << c.w << " x " << c.h;
    if (!c.usable) {
      EXPECT_THAT(capture.text(), HasSubstr("is not usable")) << c.w;
    } else {
      EXPECT_TRUE(capture.lines().empty());
    }
  }
}

TEST(PaxelSplitTest, BlackLevelAndLensShading) {
  RawImageWithPaxelSplit image(*MakeStats(16, 6, [](int x, int) {
    return Gray(x < 2 ? 12 : 100);
  }));
  // Paxel column 0 is flat at 12, the others flat at 100.
  SpatialGainMap sgm = GetFlatSpatialGainMap();
  sgm.ref().for_each_value([](float& v) { v = 2.0f; });
  image.ApplyBlsAndSgm({10.0f, 10.0f, 10.0f}, sgm);
  // Dark half 12 > black 10: the general rule (12 - 10) x 2.
  EXPECT_EQ(image.above()(0, 0, 0), 4.0f);
  EXPECT_EQ(image.above()(1, 0, 0), 180.0f);
  EXPECT_EQ(image.frac_above()(1, 0), 128);

  // Near-black paxel: dark at or below black, bright at most twice black:
  // both halves become their mean less black.
  RawImageWithPaxelSplit near_black;
  PlanarImageF src = GraySource(2, 2, 8.0f);
  for (int c = 0; c < 3; ++c) src(1, 1, c) = 19.0f;
  near_black.RoughDownsampleWithPaxelSplit(src, 1, 1);
  ASSERT_EQ(near_black.below()(0, 0, 0), 8.0f);
  ASSERT_EQ(near_black.above()(0, 0, 0), 19.0f);
  near_black.ApplyBlsAndSgm({10.0f, 10.0f, 8.0f}, GetFlatSpatialGainMap());
  // R, G: (19 + 8) / 2 - 10 = 3.5 in both halves.
  EXPECT_EQ(near_black.above()(0, 0, 0), 3.5f);
  EXPECT_EQ(near_black.below()(0, 0, 0), 3.5f);
  // B: black 8, bright 19 > 16: the general rule, dark clamps to 0.
  EXPECT_EQ(near_black.above()(0, 0, 2), 11.0f);
  EXPECT_EQ(near_black.below()(0, 0, 2), 0.0f);
}

TEST(PaxelSplitTest, LensShadingReadAtPaxelCentres) {
  // A 2 x 1 gain map rising from 1 to 3 across: paxel centres of a 4-wide
  // image sit at 1/8, 3/8, 5/8, 7/8 of the way.
  SpatialGainMap sgm(Size{2, 1});
  for (int c = 0; c < 4; ++c) {
    sgm.ref()(0, 0, c) = 1.0f;
    sgm.ref()(1, 0, c) = 3.0f;
  }
  RawImageWithPaxelSplit image;
  PlanarImageF src = GraySource(4, 1, 10.0f);
  image.RoughDownsampleWithPaxelSplit(src, 4, 1);
  image.ApplyBlsAndSgm({0.0f, 0.0f, 0.0f}, sgm);
  const float expected[4] = {12.5f, 17.5f, 22.5f, 27.5f};
  for (int x = 0; x < 4; ++x) {
    EXPECT_FLOAT_EQ(image.above()(x, 0, 1), expected[x]) << x;
  }
}

// A one-channel 16-bit Bayer frame.
RawImage MakeBayerFrame(int w, int h, uint16_t (*sample)(int x, int y)) {
  InterleavedImageU16 samples({w, h, 1});
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) samples(x, y, 0) = sample(x, y);
  }
  return RawImage(std::move(samples));
}

RawImageWithPaxelSplit::RawImageMetadata BayerMetadata(BayerPattern pattern,
                                                       int white_level) {
  RawImageWithPaxelSplit::RawImageMetadata metadata;
  metadata.white_level = white_level;
  metadata.bayer_pattern = pattern;
  metadata.wb_gains_rggb = {1.0f, 1.0f, 1.0f, 1.0f};
  metadata.black_levels_bayer = {0.0f, 0.0f, 0.0f, 0.0f};
  return metadata;
}

TEST(RawPaxelSplitTest, PaxelGridSizes) {
  struct Case {
    int w;
    int h;
    int paxels_w;
    int paxels_h;
  };
  // 1920 x 1080: 40 x 22.5 rounds away from zero.
  const Case cases[] = {
      {1920, 1080, 40, 23}, {1080, 1920, 40, 71}, {4000, 3000, 40, 30},
      {640, 480, 40, 30},   {538, 300, 40, 22},   {160, 120, 40, 30},
      {120, 160, 40, 53},   {33, 31, 40, 38},     {101, 77, 40, 30},
  };
  Context serial(nullptr);
  for (const Case& c : cases) {
    RawImage frame = MakeBayerFrame(c.w, c.h, [](int x, int y) {
      return static_cast<uint16_t>((x * 7 + y * 3) % 1000);
    });
    RawImageWithPaxelSplit image(frame, BayerMetadata(BayerPattern::kRGGB, 1023),
                                 GetFlatSpatialGainMap(), serial);
    EXPECT_EQ(image.width(), c.paxels_w) << c.w << " x " << c.h;
    EXPECT_EQ(image.height(), c.paxels_h) << c.w << " x " << c.h;
    EXPECT_EQ(image.white_level(), 1023);
    EXPECT_GE(image.fraction_pixels_clipped(), 0.0f);
  }
}

TEST(RawPaxelSplitTest, IntermediateSizes) {
  struct Case {
    int w;
    int h;
    int iw;
    int ih;
  };
  const Case cases[] = {
      {1920, 1080, 180, 101}, {1080, 1920, 101, 180}, {4000, 3000, 180, 135},
      {640, 480, 180, 135},   {538, 300, 269, 150},   {160, 120, 80, 60},
      {120, 160, 60, 80},     {540, 540, 180, 180},   {33, 31, 16, 15},
  };
  for (const Case& c : cases) {
    const Size size =
        paxel_split_internal::IntermediateSizeForRawFrame(c.w, c.h);
    EXPECT_EQ(size.width, c.iw) << c.w << " x " << c.h;
    EXPECT_EQ(size.height, c.ih) << c.w << " x " << c.h;
  }
}

// Packs an RGB thumbnail into an RGGB frame of twice its size.
RawImage PackThumbnail(const PlanarImageF& rgb) {
  const int w = static_cast<int>(rgb.width());
  const int h = static_cast<int>(rgb.height());
  InterleavedImageU16 samples({2 * w, 2 * h, 1});
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      samples(2 * x, 2 * y, 0) = static_cast<uint16_t>(rgb(x, y, 0));
      samples(2 * x + 1, 2 * y, 0) = static_cast<uint16_t>(rgb(x, y, 1));
      samples(2 * x, 2 * y + 1, 0) = static_cast<uint16_t>(rgb(x, y, 1));
      samples(2 * x + 1, 2 * y + 1, 0) = static_cast<uint16_t>(rgb(x, y, 2));
    }
  }
  return RawImage(std::move(samples));
}

void ExpectSamePaxels(const RawImageWithPaxelSplit& a,
                      const RawImageWithPaxelSplit& b) {
  ASSERT_EQ(a.width(), b.width());
  ASSERT_EQ(a.height(), b.height());
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      ASSERT_EQ(a.frac_above()(x, y), b.frac_above()(x, y)) << x << "," << y;
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(a.above()(x, y, c), b.above()(x, y, c)) << x << "," << y;
        ASSERT_EQ(a.below()(x, y, c), b.below()(x, y, c)) << x << "," << y;
      }
    }
  }
}

TEST(RawPaxelSplitTest, PackedThumbnailReadsBackWhole) {
  // The YUV road's 80 x 60 thumbnail as a 160 x 120 RGGB frame: the
  // intermediate image is the thumbnail itself, then 40 x 30 paxels.
  PlanarImageF thumbnail({80, 60, 3});
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 80; ++x) {
      thumbnail(x, y, 0) = static_cast<float>((x * 37 + y * 11) % 4000);
      thumbnail(x, y, 1) = static_cast<float>((x * 5 + y * 301) % 4000);
      thumbnail(x, y, 2) = static_cast<float>((x * x + y) % 4000);
    }
  }
  RawImage frame = PackThumbnail(thumbnail);
  RawImageWithPaxelSplit from_frame(frame, BayerMetadata(BayerPattern::kRGGB, 32767),
                                    GetFlatSpatialGainMap(), Context(nullptr));
  RawImageWithPaxelSplit expected;
  expected.RoughDownsampleWithPaxelSplit(thumbnail, 40, 30);
  ExpectSamePaxels(from_frame, expected);
  EXPECT_EQ(from_frame.fraction_pixels_clipped(), 0.0f);
  EXPECT_EQ(from_frame.white_level(), 32767);
}

TEST(RawPaxelSplitTest, PortraitFrameBlocksAlternateOneAndTwoColumns) {
  // 120 x 160 -> 60 x 80 intermediate -> 40 paxels across, whose blocks
  // start at intermediate columns 0, 1, 3, 4, 6, ...: one column, then two.
  PlanarImageF thumbnail({60, 80, 3});
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 60; ++x) {
      for (int c = 0; c < 3; ++c) thumbnail(x, y, c) = static_cast<float>(x);
    }
  }
  RawImage frame = PackThumbnail(thumbnail);
  RawImageWithPaxelSplit image(frame, BayerMetadata(BayerPattern::kRGGB, 1023),
                               GetFlatSpatialGainMap(), Context(nullptr));
  ASSERT_EQ(image.width(), 40);
  ASSERT_EQ(image.height(), 53);
  EXPECT_EQ(image.frac_above()(0, 0), 128);
  EXPECT_EQ(image.above()(0, 0, 0), 0.0f);
  EXPECT_EQ(image.frac_above()(1, 0), 127);  // columns 1 and 2
  EXPECT_EQ(image.below()(1, 0, 0), 1.0f);
  EXPECT_EQ(image.above()(1, 0, 0), 2.0f);
  EXPECT_EQ(image.frac_above()(2, 0), 128);  // column 3
  EXPECT_EQ(image.above()(2, 0, 0), 3.0f);
}

TEST(RawPaxelSplitTest, BayerPatternsAndBlackLevels) {
  // A flat scene R 400, G 200 (both greens), B 100 laid out in each order;
  // black levels are given per cell position and reordered the same way.
  struct Case {
    BayerPattern pattern;
    uint16_t cell[4];  // (0,0), (1,0), (0,1), (1,1)
    std::array<float, 4> black;  // same positions
    float expected_black[3];
  };
  const Case cases[] = {
      {BayerPattern::kRGGB, {400, 200, 200, 100}, {63, 64, 65, 66}, {63, 64.5f, 66}},
      {BayerPattern::kBGGR, {100, 200, 200, 400}, {66, 65, 64, 63}, {63, 64.5f, 66}},
      {BayerPattern::kGRBG, {200, 400, 100, 200}, {64, 63, 66, 65}, {63, 64.5f, 66}},
      {BayerPattern::kGBRG, {200, 100, 400, 200}, {64, 66, 63, 65}, {63, 64.5f, 66}},
      {BayerPattern::kQuadBGGR, {100, 200, 200, 400}, {66, 65, 64, 63}, {63, 64.5f, 66}},
  };
  for (const Case& c : cases) {
    InterleavedImageU16 samples({64, 48, 1});
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        samples(x, y, 0) = c.cell[(y % 2) * 2 + x % 2];
      }
    }
    RawImage frame(std::move(samples));
    RawImageWithPaxelSplit::RawImageMetadata metadata =
        BayerMetadata(c.pattern, 1023);
    metadata.black_levels_bayer = c.black;
    RawImageWithPaxelSplit image(frame, metadata, GetFlatSpatialGainMap(),
                                 Context(nullptr));
    // 1023 less the largest black level 66, truncated.
    EXPECT_EQ(image.white_level(), 957);
    const float scene[3] = {400, 200, 100};
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(image.above()(5, 7, ch), scene[ch] - c.expected_black[ch])
          << static_cast<int>(c.pattern) << " channel " << ch;
      EXPECT_EQ(image.below()(5, 7, ch), scene[ch] - c.expected_black[ch]);
    }
  }
}

TEST(RawPaxelSplitTest, ClippedQuadFraction) {
  // 160 x 120 reads every quad once; quads in the first 20 quad columns
  // hold one sample at the white level: 20 of 80 quads in every row.
  InterleavedImageU16 samples({160, 120, 1}, uint16_t{100});
  for (int y = 0; y < 120; y += 2) {
    for (int x = 0; x < 40; x += 2) samples(x + 1, y + 1, 0) = 1000;
  }
  samples(158, 0, 0) = 999;  // just below the white level
  RawImage frame(std::move(samples));
  RawImageWithPaxelSplit image(frame, BayerMetadata(BayerPattern::kRGGB, 1000),
                               GetFlatSpatialGainMap(), Context(nullptr));
  EXPECT_EQ(image.fraction_pixels_clipped(), 0.25f);
}

TEST(RawPaxelSplitTest, SamplesAtMostTwoQuadRowsPerRow) {
  // 1920 x 1080 reduces to 180 x 101: output row 0 spans sensor rows 0..9
  // (even-rounded 10.69) and reads quad rows at 2.5 and 7.5, i.e. sensor
  // rows 2, 3 and 8, 9 (rounded to 3 and 8, then to their quads).
  InterleavedImageU16 samples({1920, 1080, 1}, uint16_t{0});
  for (int y : {2, 3, 8, 9}) {
    for (int x = 0; x < 1920; ++x) samples(x, y, 0) = 500;
  }
  RawImage frame(std::move(samples));
  RawImageWithPaxelSplit image(frame, BayerMetadata(BayerPattern::kRGGB, 1023),
                               GetFlatSpatialGainMap(), Context(nullptr));
  ASSERT_EQ(image.width(), 40);
  ASSERT_EQ(image.height(), 23);
  // Paxel row 0 covers intermediate rows 0..3; only row 0 is bright.
  EXPECT_EQ(image.above()(10, 0, 0), 500.0f);
  EXPECT_EQ(image.below()(10, 0, 0), 0.0f);
  EXPECT_EQ(image.above()(10, 1, 0), 0.0f);
}

TEST(RawPaxelSplitTest, PackedAndParallelMatchUnpackedSerial) {
  const int w = 1280;
  const int h = 720;
  const std::vector<uint16_t> pixels =
      testing_internal::RandomSamples(static_cast<size_t>(w) * h, 10, 7);
  InterleavedImageU16 samples({w, h, 1});
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) samples(x, y, 0) = pixels[y * w + x];
  }
  RawImage unpacked(std::move(samples));
  GrayImageU8 bytes({w * 5 / 4, h});
  for (int y = 0; y < h; ++y) {
    testing_internal::PackRaw10(&pixels[y * w], w, &bytes(0, y));
  }
  RawImage packed{PackedImageRaw10(std::move(bytes))};
  ASSERT_EQ(packed.layout(), RawBufferLayout::kRaw10);

  const auto metadata = BayerMetadata(BayerPattern::kGRBG, 1000);
  RawImageWithPaxelSplit serial(unpacked, metadata, GetFlatSpatialGainMap(),
                                Context(nullptr));
  RawImageWithPaxelSplit parallel(packed, metadata, GetFlatSpatialGainMap(),
                                  Context());
  ExpectSamePaxels(serial, parallel);
  EXPECT_EQ(serial.fraction_pixels_clipped(), parallel.fraction_pixels_clipped());
  EXPECT_GT(serial.fraction_pixels_clipped(), 0.0f);
}

TEST(RawPaxelSplitTest, OddFrameSizesReadOnlyWholeQuads) {
  // Frames whose samples end where readable memory ends: a read of the
  // missing half quad past the last column or row would fault.
  for (const Size size : {Size{33, 31}, Size{601, 401}, Size{65, 540}}) {
    const size_t count = static_cast<size_t>(size.width) * size.height;
    testing_internal::ExactBuffer<uint16_t> buffer(count);
    for (size_t i = 0; i < count; ++i) buffer.data()[i] = 1023;
    InterleavedReadViewU16 view(
        buffer.data(),
        InterleavedImageShape<>(size.width, size.height, 1));
    RawReadView frame(view);
    RawImageWithPaxelSplit image(frame, BayerMetadata(BayerPattern::kRGGB, 1023),
                                 GetFlatSpatialGainMap(), Context(nullptr));
    EXPECT_EQ(image.fraction_pixels_clipped(), 1.0f) << size.ToString();
    EXPECT_EQ(image.above()(0, 0, 0), 1023.0f);
  }
}

TEST(RawPaxelSplitTest, RgbFramesAreBoxResampled) {
  // A flat three-channel frame keeps its colour through the box filter;
  // the padded frame (x stride 4) gives the same result.
  for (int x_stride : {3, 4}) {
    const int w = 640;
    const int h = 480;
    std::vector<uint16_t> storage(static_cast<size_t>(w) * h * x_stride, 7);
    InterleavedWriteViewU16 view(
        storage.data(),
        InterleavedImageShape<>({0, w, x_stride}, {0, h, w * x_stride},
                                {0, 3, 1}));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        view(x, y, 0) = 300;
        view(x, y, 1) = 200;
        view(x, y, 2) = 100;
      }
    }
    RawReadView frame(InterleavedReadViewU16(view.cref()));
    ASSERT_EQ(frame.layout(), RawBufferLayout::kRawRgb16);
    RawImageWithPaxelSplit image(frame, BayerMetadata(BayerPattern::kRGGB, 1023),
                                 GetFlatSpatialGainMap(), Context());
    ASSERT_EQ(image.width(), 40);
    ASSERT_EQ(image.height(), 30);
    EXPECT_EQ(image.fraction_pixels_clipped(), 0.0f);
    EXPECT_EQ(image.above()(17, 11, 0), 300.0f) << x_stride;
    EXPECT_EQ(image.below()(17, 11, 1), 200.0f) << x_stride;
    EXPECT_EQ(image.above()(39, 29, 2), 100.0f) << x_stride;
  }
}

TEST(RawPaxelSplitTest, RgbFrameClippedPixelFraction) {
  // 100 x 60 pixels; in 600 of them one channel reaches the white level.
  InterleavedImageU16 samples({100, 60, 3}, uint16_t{50});
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 10; ++x) samples(x, y, (x + y) % 3) = 1023;
  }
  samples(50, 30, 1) = 1022;
  RawImage frame(std::move(samples));
  RawImageWithPaxelSplit image(frame, BayerMetadata(BayerPattern::kRGGB, 1023),
                               GetFlatSpatialGainMap(), Context(nullptr));
  EXPECT_EQ(image.fraction_pixels_clipped(), 0.1f);
  EXPECT_EQ(image.width(), 40);
  EXPECT_EQ(image.height(), 24);
}

}  // namespace
}  // namespace vexa
