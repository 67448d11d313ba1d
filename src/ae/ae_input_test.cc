/*
 * Tests AeInput's two constructors and the size gate used for raw frames. Each rejection test
 * starts from a fixture that passes every check and changes one value through a lambda. It then
 * expects an invalid input, the expected ERROR text in the captured log, and the metering area and
 * face still copied. The success tests check the size, virtual TET and face flag of the split HDR
 * image, and that moving the input keeps the same image object.
 */
#include "ae/ae_input.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "image_metadata/spatial_gain_map.h"
#include "image_raw/raw_image.h"

namespace vexa {
namespace {

using ::testing::HasSubstr;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(CheckDimensionsForAeTest, SizeGate) {
  struct Case {
    Size size;
    bool accepted;
  };
  // The cases sit at the edges of both limits. 32 x 128 has a ratio of exactly 4 and passes, while
  // 32 x 129 fails. 31 x 31 and 31 x 100 fail on the minimum side, and 400 x 90 is about 4.44. 0 x
  // 0 fails the minimum before any division.
  const Case cases[] = {
      {{32, 128}, true},  {{128, 32}, true},  {{32, 129}, false},
      {{31, 31}, false},  {{32, 32}, true},   {{31, 100}, false},
      {{400, 90}, false}, {{4000, 3000}, true}, {{0, 0}, false},
  };
  for (const Case& c : cases) {
    // The size is streamed so that a failing case names itself.
    EXPECT_EQ(ae_helper::CheckDimensionsForAe(c.size), c.accepted)
        << c.size.ToString();
  }
}

// A flat RGGB frame of w x h with metadata that passes every test, one
// metering area and one face.
struct RawFrameFixture {
  // A flat frame keeps the expected image values simple. Black levels keep their defaults.
  RawFrameFixture(int w, int h) : image(InterleavedImageU16({w, h, 1}, 1000)) {
    frame.raw = image;
    frame.sgm = GetFlatSpatialGainMap();
    frame.input_metadata.weighted_metering_areas = {
        {{0.25f, 0.75f, 0.25f, 0.75f}, 25.0f}};
    FaceInfo face{};
    face.pos_x = 0.5f;
    face.pos_y = 0.5f;
    face.size = 0.2f;
    frame.input_metadata.ae_faces = {face};
    AeRawFrameMetadata& m = frame.raw_metadata;
    m.white_level = 32767;
    m.bayer_pattern = BayerPattern::kRGGB;
    m.wb.rggb_gains = {1.0f, 1.0f, 1.0f, 1.0f};
    m.wb.SetIdentityRgbToRgb();
    // An exposure of 10 ms at gain 2 gives the TET of 20 that the virtual-TET expectation below
    // uses.
    m.exposure_time_ms = 10.0f;
    m.applied_gain = 2.0f;
  }
  RawImage image;
  AeRawFrame frame;
};

// Shared by the success and failure tests, because the constructors copy areas and faces before
// any check. The ASSERTs return from this helper before an index would run past an empty vector.
void ExpectMetadataKept(const AeInput& input) {
  ASSERT_EQ(input.metadata().weighted_metering_areas.size(), 1u);
  EXPECT_EQ(input.metadata().weighted_metering_areas[0].weight, 25.0f);
  ASSERT_EQ(input.metadata().ae_faces.size(), 1u);
  EXPECT_EQ(input.metadata().ae_faces[0].size, 0.2f);
}

TEST(AeInputTest, RawFrameBuildsSplitHdrImage) {
  RawFrameFixture fixture(160, 120);
  // The capture is installed before construction so that every ERROR line is seen; a valid input
  // must log nothing.
  ScopedLogCapture capture;
  AeInput input(&fixture.frame, Context(nullptr));
  ASSERT_TRUE(input.IsValid());
  EXPECT_TRUE(capture.lines().empty()) << capture.text();
  EXPECT_EQ(input.raw_frame(), &fixture.frame);
  ExpectMetadataKept(input);
  const SplitHdrImage& image = *input.split_hdr_image();
  // A 160 x 120 raw frame gives a 40 x 30 image, a quarter per side.
  EXPECT_EQ(image.width(), 40);
  EXPECT_EQ(image.height(), 30);
  EXPECT_TRUE(image.has_faces());
  EXPECT_EQ(image.fraction_pixels_clipped(), 0.0f);
  // Flat 1000: level about 16000, TET 20.
  EXPECT_FLOAT_EQ(image.virtual_tet(), 32767.0f * 20.0f / 16000.0f);
  EXPECT_EQ(image.raw_above()(0, 0, 0), 2048);

  // Moving transfers the unique_ptr, so the moved-to input points at the same image.
  AeInput moved = std::move(input);
  EXPECT_TRUE(moved.IsValid());
  EXPECT_EQ(moved.split_hdr_image(), &image);
}

TEST(AeInputTest, RawFrameRejections) {
  struct Case {
    std::string name;
    std::function<void(RawFrameFixture*)> change;
    std::string message;
  };
  const Case cases[] = {
      {"exposure 0", [](RawFrameFixture* f) {
         // Zero is caught by the metadata's own IsValid, which logs the same text as the later
         // check.
         f->frame.raw_metadata.exposure_time_ms = 0.0f;
       }, "AeMetadata: invalid exposure time: 0.000000"},
      {"exposure NaN", [](RawFrameFixture* f) {
         // NaN passes IsValid's comparisons and is caught by HasUsableCaptureValues.
         f->frame.raw_metadata.exposure_time_ms = kNaN;
       }, "AeMetadata: invalid exposure time: nan"},
      {"gain inf", [](RawFrameFixture* f) {
         f->frame.raw_metadata.applied_gain = kInf;
       }, "AeMetadata: invalid applied gain: inf"},
      {"TET overflow", [](RawFrameFixture* f) {
         // Both values are finite, but 3e38 x 10 overflows float to infinity.
         f->frame.raw_metadata.exposure_time_ms = 3e38f;
         f->frame.raw_metadata.applied_gain = 10.0f;
       }, "AeMetadata: invalid TET: inf"},
      {"wb NaN", [](RawFrameFixture* f) {
         f->frame.raw_metadata.wb.rggb_gains[3] = kNaN;
       }, "AeMetadata: invalid white balance"},
      {"wb 0", [](RawFrameFixture* f) {
         f->frame.raw_metadata.wb.rggb_gains[1] = 0.0f;
       }, "AeMetadata: invalid white balance"},
      {"pattern none", [](RawFrameFixture* f) {
         // The expected text holds kNone's integer value as the %d format prints it.
         f->frame.raw_metadata.bayer_pattern = BayerPattern::kNone;
       }, "AeMetadata: invalid Bayer pattern: 9"},
      {"black NaN", [](RawFrameFixture* f) {
         f->frame.raw_metadata.black_levels_bayer[2] = kNaN;
       }, "AeMetadata: invalid black levels"},
      {"white level 0", [](RawFrameFixture* f) {
         f->frame.raw_metadata.white_level = 0;
       }, "AeMetadata: invalid white level: 0"},
      {"white level at black", [](RawFrameFixture* f) {
         // A black level of 64 equal to the white level of 64 leaves no headroom.
         f->frame.raw_metadata.white_level = 64;
         f->frame.raw_metadata.black_levels_bayer[1] = 64.0f;
       }, "AeMetadata: invalid white level: 64"},
      {"empty SGM", [](RawFrameFixture* f) {
         f->frame.sgm = SpatialGainMap();
       }, "A non-empty SGM must be provided for raw inputs"},
  };
  for (const Case& c : cases) {
    RawFrameFixture fixture(160, 120);
    c.change(&fixture);
    ScopedLogCapture capture;
    AeInput input(&fixture.frame, Context(nullptr));
    EXPECT_FALSE(input.IsValid()) << c.name;
    EXPECT_EQ(input.split_hdr_image(), nullptr) << c.name;
    EXPECT_THAT(capture.text(), HasSubstr(c.message)) << c.name;
    // The SGM check runs after the metadata checks and logs only its own line. Every other case
    // must also carry the general metadata line.
    if (c.name != "empty SGM") {
      EXPECT_THAT(capture.text(), HasSubstr("Invalid raw frame metadata"))
          << c.name;
    }
    ExpectMetadataKept(input);
  }
}

TEST(AeInputTest, RawFrameSizeGateKeepsMetadata) {
  // Each size fails only the size gate; ElementsAre proves that no other line was logged.
  for (const Size size : {Size{31, 100}, Size{400, 90}, Size{32, 130}}) {
    RawFrameFixture fixture(size.width, size.height);
    ScopedLogCapture capture;
    AeInput input(&fixture.frame, Context(nullptr));
    EXPECT_FALSE(input.IsValid()) << size.ToString();
    EXPECT_THAT(capture.lines(),
                ::testing::ElementsAre(
                    "Metering frame too small or has invalid aspect ratio."));
    ExpectMetadataKept(input);
  }
  // The smallest allowed side at a ratio of exactly 4 passes.
  RawFrameFixture fixture(32, 128);
  EXPECT_TRUE(AeInput(&fixture.frame, Context(nullptr)).IsValid());
}

// A uniform gray statistics grid of w x h blocks, white level 255, with
// statistics metadata of TET 10, unit gains, one area and one face.
struct StatsFixture {
  StatsFixture(int w, int h, uint8_t value = 64)
      : stats(std::make_unique<AeStatsIntelIpu6>()) {
    stats->white_level = 255;
    stats->grid_width = w;
    stats->grid_height = h;
    // Every block of the record is filled, not just w x h, so later changes to grid_width or
    // grid_height still read set data.
    for (auto& block : stats->grid_blocks) {
      block = {value, value, value, value, 0};
    }
    metadata.current_tet = 10.0f;
    metadata.wb.rggb_gains = {1.0f, 1.0f, 1.0f, 1.0f};
    metadata.wb.SetIdentityRgbToRgb();
    metadata.input_metadata.weighted_metering_areas = {
        {{0.0f, 1.0f, 0.0f, 1.0f}, 25.0f}};
    FaceInfo face{};
    face.size = 0.2f;
    metadata.input_metadata.ae_faces = {face};
  }
  std::unique_ptr<AeStatsIntelIpu6> stats;
  AeStatsMetadata metadata;
};

TEST(AeInputTest, StatisticsBuildSplitHdrImage) {
  // 16 x 6 blocks give an 8 x 3 image, half per side.
  StatsFixture fixture(16, 6);
  ScopedLogCapture capture;
  AeInput input(*fixture.stats, fixture.metadata);
  ASSERT_TRUE(input.IsValid());
  EXPECT_TRUE(capture.lines().empty()) << capture.text();
  EXPECT_EQ(input.raw_frame(), nullptr);
  ExpectMetadataKept(input);
  EXPECT_EQ(input.split_hdr_image()->width(), 8);
  EXPECT_EQ(input.split_hdr_image()->height(), 3);
  EXPECT_EQ(input.split_hdr_image()->virtual_tet(), 2.4902344f);
  EXPECT_TRUE(input.split_hdr_image()->has_faces());

  // All-zero blocks on a 96 x 72 grid still yield a usable image.
  StatsFixture largest(96, 72, 0);
  EXPECT_TRUE(AeInput(*largest.stats, largest.metadata).IsValid());
}

TEST(AeInputTest, StatisticsRejections) {
  struct Case {
    std::string name;
    std::function<void(StatsFixture*)> change;
    std::string message;
  };
  const Case cases[] = {
      {"2 x 2 grid", [](StatsFixture* f) {
         f->stats->grid_width = 2;
         f->stats->grid_height = 2;
       }, "AE statistics grid of 2 x 2 blocks is not usable"},
      {"15 wide", [](StatsFixture* f) { f->stats->grid_width = 15; },
       "AE statistics grid of 15 x 6 blocks is not usable"},
      {"too many blocks", [](StatsFixture* f) {
         // 6913 x 1 is one block more than the 96 x 72 = 6912 grid accepted above.
         f->stats->grid_width = 6913;
         f->stats->grid_height = 1;
       }, "is not usable"},
      {"negative", [](StatsFixture* f) { f->stats->grid_height = -6; },
       "is not usable"},
      {"white level 0", [](StatsFixture* f) { f->stats->white_level = 0; },
       "AeStats: invalid white level: 0"},
      {"TET 0", [](StatsFixture* f) { f->metadata.current_tet = 0.0f; },
       "AeStatsMetadata: invalid current TET: 0.000000"},
      {"TET NaN", [](StatsFixture* f) { f->metadata.current_tet = kNaN; },
       "AeStatsMetadata: invalid current TET: nan"},
      {"TET inf", [](StatsFixture* f) { f->metadata.current_tet = kInf; },
       "AeStatsMetadata: invalid current TET: inf"},
      {"wb NaN", [](StatsFixture* f) {
         f->metadata.wb.rggb_gains[0] = kNaN;
       }, "AeStatsMetadata: invalid white balance"},
      {"wb negative", [](StatsFixture* f) {
         f->metadata.wb.rggb_gains[2] = -1.0f;
       }, "AeStatsMetadata: invalid white balance"},
      {"wb huge", [](StatsFixture* f) {
         // Each gain is finite and positive, so the value checks pass. The virtual TET then comes
         // out as 0, and CheckedSplitHdrImage drops the image.
         f->metadata.wb.rggb_gains = {3e38f, 3e38f, 3e38f, 3e38f};
       }, "AeInput: unusable virtual TET: 0.000000"},
  };
  for (const Case& c : cases) {
    StatsFixture fixture(16, 6);
    c.change(&fixture);
    ScopedLogCapture capture;
    AeInput input(*fixture.stats, fixture.metadata);
    EXPECT_FALSE(input.IsValid()) << c.name;
    EXPECT_THAT(capture.text(), HasSubstr(c.message)) << c.name;
    ExpectMetadataKept(input);
  }
}

}  // namespace
}  // namespace vexa
