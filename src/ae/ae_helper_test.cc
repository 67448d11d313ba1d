/*
 * Tests AeHelper against a synthetic stats scene and a training database built so each mode's
 * single exemplar matches the input exactly. The search should then land on the targets 90 and
 * 160. Most cases go through Finalize, which runs the real search to fill the metering maps and
 * then overwrites the ideal TETs. That makes FinalizeAeImpl's arithmetic predictable.
 * ReExposureTest builds a small raw frame instead, for the re-exposure path and safe
 * underexposure. Assertions read trace lines from a LogSaver and ERROR lines through
 * ScopedLogCapture, and the previous-TET cache is reset around every test so runs stay
 * independent.
 */
#include "ae/ae_helper.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ae/ae_flags.h"
#include "ae/ae_helper_test_util.h"
#include "ae/ldr_brightness.h"
#include "ae/tet_search.h"
#include "ae/training_database.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vexa {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Exemplar;
using testing::FrameExemplar;
using testing::ScopedFlag;
using testing::StatsScene;

// Shared by the exemplars and the configured device sensitivity so the two agree.
constexpr float kSensitivity = 100.0f;
// Used both as an unusable HDR ratio and as an invalid range bound.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A training database whose single exemplar per mode matches `input`'s
// frame perfectly, asking for the given brightness targets.
std::unique_ptr<AeTrainingDatabase> MatchingDatabase(const AeInput& input,
                                                     float short_target,
                                                     float long_target) {
  const SplitHdrImage& hdr = *input.split_hdr_image();
  const AeInputMetadata& m = input.metadata();
  // Built with the same arguments ComputeInitialAeResult uses, so the exemplars describe exactly
  // what the search will see.
  const MeteringMap short_map = ComputeMeteringMap(
      hdr.width(), hdr.height(), kHdrShort, m.ae_faces, m.weighted_metering_areas);
  const MeteringMap long_map = ComputeMeteringMap(
      hdr.width(), hdr.height(), kHdrLong, m.ae_faces, m.weighted_metering_areas);
  // One exemplar per mode: short first, long second.
  return AeTrainingDatabase::FromExemplars(
      {Exemplar(FrameExemplar(kHdrShort, hdr, short_map.cref(), kSensitivity),
                short_target)},
      {Exemplar(FrameExemplar(kHdrLong, hdr, long_map.cref(), kSensitivity),
                long_target)});
}

class AeHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset before and after each test so a cached result from another test cannot steer the
    // search.
    ResetPreviousTetCacheForTesting();
    Use(StatsScene());
  }
  void TearDown() override { ResetPreviousTetCacheForTesting(); }

  // Rebuilds the scene, input and database and resets the whole config. Tests that change config_
  // must do so after calling this.
  void Use(StatsScene scene) {
    scene_ = std::make_unique<StatsScene>(std::move(scene));
    input_ = std::make_unique<AeInput>(scene_->MakeInput());
    ASSERT_TRUE(input_->IsValid());
    // Targets 90 (short) and 160 (long) are what DeviceRangeRunEndToEnd expects as target
    // brightness.
    db_ = MatchingDatabase(*input_, 90.0f, 160.0f);
    config_ = AeHelperConfig();
    config_.device_tet_range = {1.0f, 100.0f};
    // A ratio of 8 is low enough that ideals such as 10/400 must be corrected.
    config_.max_hdr_ratio = 8.0f;
    config_.device_sensitivity = kSensitivity;
    config_.ae_training_db = db_.get();
    config_.context = Context(nullptr);
    config_.log_saver = &log_;
  }

  // Runs the search, then replaces the ideal TETs by the given ones and
  // finishes them within `shot`.
  AeResults Finalize(AeHelper* helper, float ideal_short, float ideal_long,
                     float ideal_portrait, const AeHelperParams& params,
                     const TetRange& shot, float preserve_highlights_tet = 0.0f,
                     bool* ok = nullptr) {
    // The search must run even though its ideal TETs are discarded, because FinalizeAeImpl reads
    // the metering maps it stores.
    AeResults r;
    EXPECT_TRUE(helper->ComputeInitialAeResult(*input_, params,
                                               config_.device_tet_range, &r));
    r.mode_result[kHdrShort].ideal_tet = ideal_short;
    r.mode_result[kHdrLong].ideal_tet = ideal_long;
    r.portrait_result.ideal_tet = ideal_portrait;
    // Passes log_ explicitly, the same saver as config_, so every warning lands in one list.
    const bool finished = helper->FinalizeAeImpl(
        *input_, params, shot, preserve_highlights_tet, &log_, &r);
    if (ok != nullptr) *ok = finished;
    return r;
  }

  // A scene whose rendering at TET 100 is almost all bright (capture TET
  // tiny) or all dark (capture TET huge).
  static StatsScene SceneCapturedAt(float current_tet) {
    StatsScene scene;
    // Only the capture TET changes. That moves the weighted long-exposure fraction while the ideal
    // TETs stay fixed.
    scene.metadata.current_tet = current_tet;
    return scene;
  }

  std::unique_ptr<StatsScene> scene_;
  std::unique_ptr<AeInput> input_;
  std::unique_ptr<AeTrainingDatabase> db_;
  AeHelperConfig config_;
  LogSaver log_;
};

TEST_F(AeHelperTest, HdrRatioLimitFollowsTheLongExposureFraction) {
  // Device [1..100], ideal 10 / 400, ratio 8: the long TET is clamped to 100
  // (ratio 10), then the excess 1.25 comes off the long TET when the scene is
  // mostly taken from the short exposure and goes onto the short TET when
  // mostly from the long one.
  struct Case {
    float current_tet;
    bool mostly_long;
    float expected_short;
    float expected_long;
  };
  // 0.01 renders the scene bright, so most pixels come from the short exposure and the long TET
  // drops 100 -> 80. 100000 renders it dark, so the short TET rises 10 -> 12.5.
  for (const Case& c : {Case{0.01f, false, 10.0f, 80.0f},
                        Case{100000.0f, true, 12.5f, 100.0f}}) {
    Use(SceneCapturedAt(c.current_tet));
    AeHelper helper(config_);
    const AeResults r =
        Finalize(&helper, 10.0f, 400.0f, 0.0f, AeHelperParams(), {1.0f, 100.0f});
    // The bounds guard that each scene lands on the intended side of the split. Without them a
    // wrong branch would show up only as wrong TETs.
    const float w = r.weighted_fraction_of_pixels_from_long_exposure;
    if (c.mostly_long) {
      ASSERT_GE(w, 0.42f);
    } else {
      ASSERT_LE(w, 0.32f);
    }
    EXPECT_NEAR(r.mode_result[kHdrShort].final_tet, c.expected_short, 1e-4f);
    EXPECT_NEAR(r.mode_result[kHdrLong].final_tet, c.expected_long, 1e-3f);
    // A portrait ideal of 0 is never rescaled or clamped, so it stays 0.
    EXPECT_EQ(r.portrait_result.final_tet, 0.0f);
    EXPECT_GE(r.pure_fraction_of_pixels_from_long_exposure, 0.0f);
  }
  EXPECT_THAT(log_.lines(),
              Contains("WARNING: Desired long TET 400.00 outside of the "
                       "achievable shot range, clamped to 100.00"));
}

TEST_F(AeHelperTest, ExposureCompensationScalesBothTets) {
  AeHelper helper(config_);
  // One helper serves both passes; each Finalize starts from a fresh result and search.
  for (float stops : {1.0f, -1.0f}) {
    AeHelperParams params;
    params.exposure_compensation = stops;
    const AeResults r = Finalize(&helper, 10.0f, 40.0f, 0.0f, params, {1.0f, 100.0f});
    // The expected scale is 2 to the power of the stops: 10/40 becomes 20/80 or 5/20.
    const float scale = std::exp2(stops);
    EXPECT_FLOAT_EQ(r.mode_result[kHdrShort].final_tet, 10.0f * scale);
    EXPECT_FLOAT_EQ(r.mode_result[kHdrLong].final_tet, 40.0f * scale);
  }
  EXPECT_THAT(log_.lines(),
              Contains("WARNING: Applying exposure_compensation of 1.000 stops"));
}

TEST_F(AeHelperTest, ShortTetIsCappedByLongAndPortrait) {
  AeHelper helper(config_);
  // No portrait TET: the cap is the ideal long TET.
  AeResults r = Finalize(&helper, 50.0f, 40.0f, 0.0f, AeHelperParams(), {1.0f, 100.0f});
  EXPECT_FLOAT_EQ(r.mode_result[kHdrShort].final_tet, 40.0f);
  EXPECT_FLOAT_EQ(r.mode_result[kHdrLong].final_tet, 40.0f);
  // A portrait TET below the long one caps the short TET, and follows the
  // long TET's clamp (200 -> 100).
  r = Finalize(&helper, 50.0f, 200.0f, 30.0f, AeHelperParams(), {1.0f, 100.0f});
  EXPECT_FLOAT_EQ(r.mode_result[kHdrShort].final_tet, 30.0f);
  EXPECT_FLOAT_EQ(r.mode_result[kHdrLong].final_tet, 100.0f);
  EXPECT_FLOAT_EQ(r.portrait_result.final_tet, 15.0f);
}

TEST_F(AeHelperTest, MaxHdrRatioOverrides) {
  AeHelper helper(config_);
  AeHelperParams params;
  params.max_hdr_ratio_override = 2.0f;
  // Ideals 10/40 have ratio 4, above the override 2. Which TET moves depends on the scene, so only
  // the resulting ratio is checked.
  AeResults r = Finalize(&helper, 10.0f, 40.0f, 0.0f, params, {1.0f, 100.0f});
  EXPECT_NEAR(r.mode_result[kHdrLong].final_tet / r.mode_result[kHdrShort].final_tet,
              2.0f, 1e-5f);
  EXPECT_THAT(log_.lines(), Contains("AE: Overriding max_hdr_ratio (2.000)"));
  {
    // The setting wins over the parameter.
    ScopedFlag<float> flag(&FLAGS_max_hdr_ratio_override, 3.0f);
    r = Finalize(&helper, 10.0f, 40.0f, 0.0f, params, {1.0f, 100.0f});
    EXPECT_NEAR(r.mode_result[kHdrLong].final_tet / r.mode_result[kHdrShort].final_tet,
                3.0f, 1e-5f);
  }
  {
    ScopedFlag<bool> clean(&FLAGS_clean_live_hdr, true);
    // With the override ignored, the configured ratio 8 applies, and 10/40 (ratio 4) passes
    // unchanged.
    r = Finalize(&helper, 10.0f, 40.0f, 0.0f, params, {1.0f, 100.0f});
    EXPECT_FLOAT_EQ(r.mode_result[kHdrShort].final_tet, 10.0f);
    EXPECT_FLOAT_EQ(r.mode_result[kHdrLong].final_tet, 40.0f);
    EXPECT_THAT(log_.lines(),
                Contains("AE: Ignoring max_hdr_ratio override due to "
                         "--clean_live_hdr flag."));
  }
}

TEST_F(AeHelperTest, InfiniteMaxHdrRatioIsNoLimit) {
  // An infinite ratio counts as usable: ratio 100 passes without a warning.
  config_.max_hdr_ratio = std::numeric_limits<float>::infinity();
  AeHelper helper(config_);
  bool ok = false;
  const AeResults r = Finalize(&helper, 1.0f, 100.0f, 0.0f, AeHelperParams(), {1.0f, 100.0f},
                               /*preserve_highlights_tet=*/0.0f, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(r.mode_result[kHdrShort].final_tet, 1.0f);
  EXPECT_EQ(r.mode_result[kHdrLong].final_tet, 100.0f);
  EXPECT_THAT(log_.lines(), Not(Contains(HasSubstr("exceeds the max HDR ratio"))));
}

TEST_F(AeHelperTest, UnusableMaxHdrRatioFailsTheRun) {
  // Each unusable ratio fails the whole Run after the search. The ideal TETs are filled but the
  // final TETs remain 0.
  for (float ratio : {0.0f, -1.0f, kNaN}) {
    config_.max_hdr_ratio = ratio;
    AeHelper helper(config_);
    AeResults r;
    ScopedLogCapture capture;
    EXPECT_FALSE(helper.Run(*input_, AeHelperParams(), TetRangeSpec::DeviceRange(), &r))
        << ratio;
    EXPECT_THAT(capture.text(), HasSubstr("Max HDR ratio"));
    EXPECT_GT(r.mode_result[kHdrShort].ideal_tet, 0.0f);
    EXPECT_EQ(r.mode_result[kHdrShort].final_tet, 0.0f);
    EXPECT_EQ(r.mode_result[kHdrLong].final_tet, 0.0f);
  }
}

TEST_F(AeHelperTest, HighlightPreservation) {
  AeHelper helper(config_);
  // Floor 64 / max(8, 24) = 2.67; preserving at 6 lowers the short TET 10
  // to 6.
  AeResults r = Finalize(&helper, 10.0f, 64.0f, 0.0f, AeHelperParams(),
                         {1.0f, 100.0f}, /*preserve_highlights_tet=*/6.0f);
  EXPECT_FLOAT_EQ(r.mode_result[kHdrShort].final_tet, 6.0f);
  EXPECT_FLOAT_EQ(r.mode_result[kHdrLong].final_tet, 64.0f);
  EXPECT_THAT(log_.lines(),
              Contains("AE: Preserving highlights, final short TET 10 -> 6 "
                       "(reduced by 1.66667x)"));
  // Preserving at 2 is below the floor.
  r = Finalize(&helper, 10.0f, 64.0f, 0.0f, AeHelperParams(), {1.0f, 100.0f}, 2.0f);
  EXPECT_FLOAT_EQ(r.mode_result[kHdrShort].final_tet, 64.0f / 24.0f);
}

TEST_F(AeHelperTest, ManualAndFinalOverrides) {
  AeHelper helper(config_);
  AeHelperParams params;
  params.tet_overrides.short_tet_override = 50.0f;
  params.tet_overrides.long_tet_override = 40.0f;
  // The test expects the short override 50 to end at 40, matching the long override.
  AeResults r = Finalize(&helper, 10.0f, 40.0f, 0.0f, params, {1.0f, 100.0f});
  EXPECT_FLOAT_EQ(r.mode_result[kHdrShort].final_tet, 40.0f);
  EXPECT_FLOAT_EQ(r.mode_result[kHdrLong].final_tet, 40.0f);
  {
    ScopedFlag<bool> clean(&FLAGS_clean_live_hdr, true);
    // The overrides are ignored, so the searched short ideal 10 survives.
    r = Finalize(&helper, 10.0f, 40.0f, 0.0f, params, {1.0f, 100.0f});
    EXPECT_FLOAT_EQ(r.mode_result[kHdrShort].final_tet, 10.0f);
  }
  {
    ScopedFlag<float> final_long(&FLAGS_final_long_tet_override, 5.0f);
    // No TET overrides here; only the final-long flag 5, which forces short 10 down to 5.
    r = Finalize(&helper, 10.0f, 40.0f, 0.0f, AeHelperParams(), {1.0f, 100.0f});
    EXPECT_FLOAT_EQ(r.mode_result[kHdrLong].final_tet, 5.0f);
    EXPECT_FLOAT_EQ(r.mode_result[kHdrShort].final_tet, 5.0f);
    EXPECT_THAT(log_.lines(),
                Contains("WARNING: After applying overrides, final short TET "
                         "(10.00) is greater than final long_tet or "
                         "portrait_tet. Setting final short TET to 5.00."));
  }
}

TEST_F(AeHelperTest, DeviceRangeRunEndToEnd) {
  AeHelper helper(config_);
  AeResults r;
  ASSERT_TRUE(helper.Run(*input_, AeHelperParams(), TetRangeSpec::DeviceRange(), &r));
  const float s = r.mode_result[kHdrShort].final_tet;
  const float l = r.mode_result[kHdrLong].final_tet;
  // The slack of 1.0001 on the ratio allows float rounding in the ratio correction.
  EXPECT_GE(s, 1.0f);
  EXPECT_LE(l, 100.0f);
  EXPECT_LE(s, l);
  EXPECT_LE(l / s, 8.0f * 1.0001f);
  EXPECT_NEAR(r.mode_result[kHdrShort].target_avg_ldr, 90.0f, 1e-3f);
  EXPECT_NEAR(r.mode_result[kHdrLong].target_avg_ldr, 160.0f, 1e-3f);
  // The predicted brightness is the flash-decision T value at the final long
  // TET.
  const SplitHdrImage& hdr = *input_->split_hdr_image();
  // Recomputed without faces or areas, which matches the default scene, and with default color
  // saturation, which matches the default config.
  const MeteringMap long_map =
      ComputeMeteringMap(hdr.width(), hdr.height(), kHdrLong, {}, {});
  EXPECT_EQ(r.predicted_image_brightness,
            hdr.TetToAvgLdrValue(kForFlashDecision, kHdrLong, long_map.cref(),
                                 ColorSatParams(), l,
                                 r.mode_result[kHdrLong].log_scene_brightness,
                                 r.mode_result[kHdrLong].high_frequency_str));
  // The label is empty, so the first trace line has no suffix.
  EXPECT_EQ(log_.lines()[0], "AE computation:");
}

TEST_F(AeHelperTest, ConstantRangeWithoutOverlapFails) {
  AeHelper helper(config_);
  AeResults r;
  ScopedLogCapture capture;
  // [200..300] misses [1..100]; the message shows the empty intersection [200..100].
  EXPECT_FALSE(helper.Run(*input_, AeHelperParams(),
                          TetRangeSpec::ConstantRange({200.0f, 300.0f}), &r));
  EXPECT_THAT(capture.text(),
              HasSubstr("TET ranges for device [1.000000..100.000000] and shot "
                        "[200.000000..100.000000] have no overlap!"));
  // The search ran over the device range; nothing was finished.
  for (const AeModeResult* m : {&r.mode_result[kHdrShort], &r.mode_result[kHdrLong]}) {
    EXPECT_GE(m->ideal_tet, 1.0f);
    EXPECT_LE(m->ideal_tet, 100.0f);
    EXPECT_EQ(m->final_tet, 0.0f);
  }

  // An overlapping constant range narrows the shot range only.
  ASSERT_TRUE(helper.Run(*input_, AeHelperParams(),
                         TetRangeSpec::ConstantRange({50.0f, 60.0f}), &r));
  EXPECT_GE(r.mode_result[kHdrShort].final_tet, 50.0f);
  EXPECT_LE(r.mode_result[kHdrLong].final_tet, 60.0f);
}

TEST_F(AeHelperTest, RunFailures) {
  AeResults r;
  {
    StatsScene bad;
    // A capture TET of 0 makes the input invalid, and the preset 7 checks that `result` is left
    // alone.
    bad.metadata.current_tet = 0.0f;
    AeInput invalid(*bad.stats, bad.metadata);
    AeHelper helper(config_);
    ScopedLogCapture capture;
    r.mode_result[kHdrShort].final_tet = 7.0f;
    EXPECT_FALSE(helper.Run(invalid, AeHelperParams(), TetRangeSpec::DeviceRange(), &r));
    EXPECT_THAT(capture.text(), HasSubstr("Invalid input"));
    EXPECT_EQ(r.mode_result[kHdrShort].final_tet, 7.0f);  // untouched
  }
  {
    AeHelper helper(config_);
    ScopedLogCapture capture;
    EXPECT_FALSE(helper.Run(*input_, AeHelperParams(), TetRangeSpec::DeviceRange(),
                            nullptr));
    EXPECT_THAT(capture.text(), HasSubstr("No place to store results."));
  }
  struct RangeCase {
    TetRange range;
    const char* message;
  };
  // `r` is reused; each case must still show an ideal TET of 0, because reset happens before the
  // range check.
  for (const RangeCase& c :
       {RangeCase{{100.0f, 1.0f}, "Search TET range [100.000000..1.000000] is inverted."},
        RangeCase{{0.0f, 100.0f}, "Search TET range [0.000000..100.000000] is not valid."},
        RangeCase{{kNaN, 100.0f}, "Search TET range [nan..100.000000] is not valid."}}) {
    config_.device_tet_range = c.range;
    AeHelper helper(config_);
    ScopedLogCapture capture;
    EXPECT_FALSE(helper.Run(*input_, AeHelperParams(), TetRangeSpec::DeviceRange(), &r));
    EXPECT_THAT(capture.text(), HasSubstr(c.message));
    EXPECT_EQ(r.mode_result[kHdrShort].ideal_tet, 0.0f);  // reset, not searched
  }
  // Restored so the re-exposure cases below start from a valid device range.
  config_.device_tet_range = {1.0f, 100.0f};
  {
    // Re-exposure needs valid options and a raw frame.
    AeHelper helper(config_);
    ScopedLogCapture capture;
    // The first call fails on a zero gain in the options; the second has valid gains but a stats
    // input without a raw frame.
    EXPECT_FALSE(helper.Run(*input_, AeHelperParams(),
                            TetRangeSpec::ForReExposure({true, true, 0.0f, 8.0f}), &r));
    EXPECT_FALSE(helper.Run(*input_, AeHelperParams(),
                            TetRangeSpec::ForReExposure({true, true, 4.0f, 8.0f}), &r));
    EXPECT_THAT(capture.lines(),
                ::testing::ElementsAre(
                    HasSubstr("Invalid ReExposureOptions"),
                    HasSubstr("Cannot compute shot TET range for re-exposure for "
                              "non-RAW inputs!")));
  }
}

// A 16-bit RGGB raw frame of 160 x 120 (10-bit samples, a gradient with one
// clipped red sample), captured with 10 ms x gain 2 = TET 20.
class ReExposureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPreviousTetCacheForTesting();
    InterleavedImageU16 mosaic({kW, kH, 1});
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        // Samples run from 40 up to 40 + 596 + 99 = 735, below the white level 1023. Only the
        // sample set next is clipped.
        mosaic(x, y, 0) = static_cast<uint16_t>(40 + (600 * x) / kW + (100 * y) / kH);
      }
    }
    mosaic(40, 40, 0) = 1023;  // red: even x, even y
    image_ = RawImage(std::move(mosaic));
    frame_.raw = image_;
    // A 4 x 3 gain map with all four channels at 1 adds no lens shading, so only white balance
    // scales the clipped red.
    frame_.sgm = SpatialGainMap(Size{4, 3});
    InterleavedWriteViewF gains = frame_.sgm.ref();
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 4; ++x) {
        for (int c = 0; c < 4; ++c) gains(x, y, c) = 1.0f;
      }
    }
    AeRawFrameMetadata& m = frame_.raw_metadata;
    m.white_level = 1023;
    m.bayer_pattern = BayerPattern::kRGGB;
    // Red white-balance gain 2 is what makes the safe underexposure 2.
    m.wb.rggb_gains = {2.0f, 1.0f, 1.0f, 1.5f};
    m.wb.SetIdentityRgbToRgb();
    m.exposure_time_ms = 10.0f;
    m.applied_gain = 2.0f;
    input_ = std::make_unique<AeInput>(&frame_, Context(nullptr));
    ASSERT_TRUE(input_->IsValid());
    db_ = MatchingDatabase(*input_, 90.0f, 160.0f);
    // A device maximum of 1000 is well above the frame's TET of 20, so the shot range, not the
    // device, limits re-exposure.
    config_.device_tet_range = {1.0f, 1000.0f};
    config_.max_hdr_ratio = 8.0f;
    config_.device_sensitivity = kSensitivity;
    config_.ae_training_db = db_.get();
    config_.context = Context(nullptr);
    config_.log_saver = &log_;
  }
  void TearDown() override { ResetPreviousTetCacheForTesting(); }

  static constexpr int kW = 160;
  static constexpr int kH = 120;
  RawImage image_;
  AeRawFrame frame_;
  std::unique_ptr<AeInput> input_;
  std::unique_ptr<AeTrainingDatabase> db_;
  AeHelperConfig config_;
  LogSaver log_;
};

TEST_F(ReExposureTest, ShotRangeFromTheFrame) {
  AeHelper helper(config_);
  AeResults r;
  // Safe underexposure and highlight preservation are off, with gains 4 and 8. The log shows a
  // shot range of [20..80].
  ASSERT_TRUE(helper.Run(*input_, AeHelperParams(),
                         TetRangeSpec::ForReExposure({false, false, 4.0f, 8.0f}),
                         &r));
  EXPECT_THAT(log_.lines(), Contains("  shot_min_tet:  20.000 (from base frame)"));
  EXPECT_THAT(log_.lines(), Contains("  shot_max_tet:  80.000 (from max_overall_gain)"));
  EXPECT_THAT(log_.lines(), Contains("  safe underexposure:   (disallowed)"));
  // Without safe underexposure the minimum is lowered by the unsafe factor
  // 1.1 alone.
  EXPECT_THAT(log_.lines(), Contains("  shot_min_tet:  18.182 (with underexposure)"));
  // The slack of 0.9999 allows rounding at the lowered minimum 18.18.
  EXPECT_GE(r.mode_result[kHdrShort].final_tet, 20.0f / 1.1f * 0.9999f);
  EXPECT_LE(r.mode_result[kHdrLong].final_tet, 80.0f);
  EXPECT_EQ(r.safe_underexposure, 1.0f);
}

TEST_F(ReExposureTest, SafeUnderexposureLowersTheShotMinimum) {
  AeHelper helper(config_);
  AeResults r;
  ASSERT_TRUE(helper.ComputeInitialAeResult(*input_, AeHelperParams(),
                                            config_.device_tet_range, &r));
  struct Case {
    bool allowed;
    float ideal_short;
    float expected_safe;
    float expected_min;
  };
  // The only clipped sample is red, with lens-shading gain 1 and red
  // white-balance gain 2: safe underexposure 2, allowed 2.2.
  for (const Case& c : {Case{true, 5.0f, 2.0f, 20.0f / 2.2f},
                        Case{false, 5.0f, 1.0f, 20.0f / 1.1f},
                        Case{true, 30.0f, 1.0f, 20.0f / 1.1f}}) {
    r.mode_result[kHdrShort].ideal_tet = c.ideal_short;
    r.mode_result[kHdrLong].ideal_tet = 40.0f;
    float shot_min = 20.0f;
    helper.ApplyUnderexposure(*input_, c.allowed, &shot_min, &r);
    EXPECT_FLOAT_EQ(r.safe_underexposure, c.expected_safe);
    EXPECT_FLOAT_EQ(shot_min, c.expected_min);
  }
  // Never below the device minimum.
  r.mode_result[kHdrShort].ideal_tet = 0.5f;
  float shot_min = 2.0f;
  helper.ApplyUnderexposure(*input_, true, &shot_min, &r);
  EXPECT_FLOAT_EQ(shot_min, 1.0f);
}

}  // namespace
}  // namespace vexa
