#include "ae/safe_underexposure.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"
#include "image_raw/raw_test_util.h"

namespace vexa {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int kWhiteLevel = 1000;

// A w x h 10-bit mosaic of dark samples with the listed pixels clipped.
std::vector<uint16_t> Mosaic(int w, int h,
                             const std::vector<std::pair<int, int>>& clipped) {
  std::vector<uint16_t> samples(static_cast<size_t>(w) * h, 100);
  for (const auto& [x, y] : clipped) samples[static_cast<size_t>(y) * w + x] = 1023;
  return samples;
}

RawImage Raw16(int w, int h, const std::vector<uint16_t>& samples) {
  InterleavedImageU16 image({w, h, 1});
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) image(x, y, 0) = samples[static_cast<size_t>(y) * w + x];
  }
  return RawImage(std::move(image));
}

RawImage Raw10(int w, int h, const std::vector<uint16_t>& samples) {
  const int row_bytes = w / 4 * 5;
  GrayImageU8 bytes({row_bytes, h});
  for (int y = 0; y < h; ++y) {
    testing_internal::PackRaw10(&samples[static_cast<size_t>(y) * w], w, &bytes(0, y));
  }
  return RawImage(PackedImageRaw10(std::move(bytes)));
}

// A 2 x 2 gain map whose four channels are R, Gr, Gb, B.
SpatialGainMap FlatMap(std::array<float, 4> rggb) {
  SpatialGainMap sgm(Size{2, 2});
  InterleavedWriteViewF v = sgm.ref();
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      for (int c = 0; c < 4; ++c) v(x, y, c) = rggb[c];
    }
  }
  return sgm;
}

float Compute(const RawReadView& raw, const SpatialGainMap& sgm,
              BayerPattern pattern, std::array<float, 4> wb, int white_level) {
  return ComputeSafeUnderexposure(raw, sgm, pattern, wb, white_level, Context());
}

TEST(SafeUnderexposureTest, NothingClippedIsUnlimited) {
  const std::vector<uint16_t> samples = Mosaic(64, 48, {});
  EXPECT_EQ(Compute(Raw16(64, 48, samples), FlatMap({1, 1, 1, 1}),
                    BayerPattern::kRGGB, {2, 1, 1, 2}, kWhiteLevel),
            kInf);
  EXPECT_EQ(Compute(Raw10(64, 48, samples), FlatMap({1, 1, 1, 1}),
                    BayerPattern::kRGGB, {2, 1, 1, 2}, kWhiteLevel),
            kInf);
}

TEST(SafeUnderexposureTest, OneClippedRedTile) {
  // Red samples clipped in one tile only; gains 1.2 there.
  const std::vector<uint16_t> samples = Mosaic(64, 48, {{20, 18}, {22, 30}});
  struct Case {
    float sgm_gain;
    float red_wb_gain;
    float expected;
  };
  for (const Case& c : {Case{1.2f, 2.0f, 2.4f}, Case{0.4f, 2.0f, 1.0f}}) {
    const SpatialGainMap sgm = FlatMap({c.sgm_gain, 5, 5, 5});
    const std::array<float, 4> wb = {c.red_wb_gain, 1, 1, 1};
    EXPECT_FLOAT_EQ(Compute(Raw16(64, 48, samples), sgm, BayerPattern::kRGGB, wb,
                            kWhiteLevel),
                    c.expected);
    EXPECT_FLOAT_EQ(Compute(Raw10(64, 48, samples), sgm, BayerPattern::kRGGB, wb,
                            kWhiteLevel),
                    c.expected);
  }
}

TEST(SafeUnderexposureTest, WhiteLevelZeroTakesTheSmallestProduct) {
  const std::vector<uint16_t> samples = Mosaic(48, 32, {});
  // Products R 3.0, Gr 1.1, Gb 1.3, B 3.0.
  EXPECT_FLOAT_EQ(Compute(Raw16(48, 32, samples), FlatMap({1.5f, 1.1f, 1.3f, 2.0f}),
                          BayerPattern::kRGGB, {2.0f, 1.0f, 1.0f, 1.5f}, 0),
                  1.1f);
}

TEST(SafeUnderexposureTest, BayerPositionsMapToTheirColours) {
  // Only position 0 (even x, even y) is clipped.
  const std::vector<uint16_t> samples = Mosaic(32, 32, {{4, 4}});
  const SpatialGainMap sgm = FlatMap({1, 1, 1, 1});
  const std::array<float, 4> wb = {2.0f, 1.5f, 1.7f, 3.0f};
  const struct {
    BayerPattern pattern;
    float expected;
  } cases[] = {
      {BayerPattern::kRGGB, 2.0f},      // red
      {BayerPattern::kBGGR, 3.0f},      // blue, the last gain
      {BayerPattern::kGRBG, 1.5f},      // Gr
      {BayerPattern::kGBRG, 1.7f},      // Gb
      {BayerPattern::kQuadBGGR, 3.0f},  // as its standard order
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(Compute(Raw16(32, 32, samples), sgm, c.pattern, wb, kWhiteLevel),
                    c.expected)
        << static_cast<int>(c.pattern);
  }
}

TEST(SafeUnderexposureTest, LastTileReadsGainsUpToTheRightEdge) {
  // 100 pixels wide: 7 tiles, the last one from fx0 = 0.96 to fx1 = 1. The
  // gain rises from 1 at the left to 3 at the right edge, so the tile's
  // smallest gain is the one at fx0: 2.92.
  SpatialGainMap sgm(Size{2, 2});
  InterleavedWriteViewF v = sgm.ref();
  for (int y = 0; y < 2; ++y) {
    for (int c = 0; c < 4; ++c) {
      v(0, y, c) = 1.0f;
      v(1, y, c) = 3.0f;
    }
  }
  const std::vector<uint16_t> samples = Mosaic(100, 32, {{98, 0}});
  EXPECT_NEAR(Compute(Raw16(100, 32, samples), sgm, BayerPattern::kRGGB,
                      {1, 1, 1, 1}, kWhiteLevel),
              2.92f, 1e-5f);
  EXPECT_NEAR(Compute(Raw10(100, 32, samples), sgm, BayerPattern::kRGGB,
                      {1, 1, 1, 1}, kWhiteLevel),
              2.92f, 1e-5f);
}

TEST(SafeUnderexposureTest, OddLastRowIsNotCounted) {
  // The only clipped sample lies in the last row of a 33-row frame, which
  // belongs to no quad.
  const std::vector<uint16_t> samples = Mosaic(64, 33, {{10, 32}});
  EXPECT_EQ(Compute(Raw16(64, 33, samples), FlatMap({2, 2, 2, 2}),
                    BayerPattern::kRGGB, {1, 1, 1, 1}, kWhiteLevel),
            kInf);
  EXPECT_EQ(Compute(Raw10(64, 33, samples), FlatMap({2, 2, 2, 2}),
                    BayerPattern::kRGGB, {1, 1, 1, 1}, kWhiteLevel),
            kInf);
}

TEST(SafeUnderexposureTest, FramesThatCannotBeCountedAllowNothing) {
  const SpatialGainMap sgm = FlatMap({2, 2, 2, 2});
  const std::array<float, 4> wb = {1, 1, 1, 1};
  // Packed RAW12.
  GrayImageU8 bytes12({48, 32});
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 48; ++x) bytes12(x, y) = 0xFF;
  }
  EXPECT_EQ(Compute(RawImage(PackedImageRaw12(std::move(bytes12))), sgm,
                    BayerPattern::kRGGB, wb, kWhiteLevel),
            1.0f);
  // Three-channel 16-bit frames.
  InterleavedImageU16 rgb({32, 32, 3});
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      for (int c = 0; c < 3; ++c) rgb(x, y, c) = 1023;
    }
  }
  EXPECT_EQ(Compute(RawImage(std::move(rgb)), sgm, BayerPattern::kRGGB, wb,
                    kWhiteLevel),
            1.0f);
  // No whole quad, and no frame at all.
  EXPECT_EQ(Compute(Raw16(32, 1, std::vector<uint16_t>(32, 1023)), sgm,
                    BayerPattern::kRGGB, wb, kWhiteLevel),
            1.0f);
  EXPECT_EQ(Compute(RawReadView(), sgm, BayerPattern::kRGGB, wb, kWhiteLevel),
            1.0f);
}

TEST(SafeUnderexposureTest, KernelFailureAllowsNothing) {
  // A 16-bit frame of two channels is described as a 3-D buffer, which the
  // kernel refuses.
  InterleavedImageU16 two({32, 32, 2});
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) two(x, y, 0) = two(x, y, 1) = 1023;
  }
  ScopedLogCapture capture;
  EXPECT_EQ(Compute(RawImage(std::move(two)), FlatMap({2, 2, 2, 2}),
                    BayerPattern::kRGGB, {1, 1, 1, 1}, kWhiteLevel),
            1.0f);
  EXPECT_NE(capture.text().find("Counting clipped pixels failed"),
            std::string::npos);
}

}  // namespace
}  // namespace vexa
