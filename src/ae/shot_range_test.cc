/*
 * Checks the shot-range helpers against worked numbers: exposure compensation, the re-exposure TET
 * range, the AE search maximum, TET overrides and the HDR ratio limit. Each test builds frame
 * metadata with Frame and sets flags through ScopedFlag where a case depends on them. It reads
 * back the LogSaver's lines to pin both the values and the exact text of every trace and warning.
 * Cases given a null log saver check values only.
 */
#include "ae/shot_range.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "ae/ae_flags.h"
#include "ae/ae_helper_test_util.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vexa {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::ScopedFlag;

// Only the exposure time and applied gain are set, so the frame's TET is their product; for
// example, 10 x 2 = 20.
AeRawFrameMetadata Frame(float exposure_time_ms, float applied_gain) {
  AeRawFrameMetadata m;
  m.exposure_time_ms = exposure_time_ms;
  m.applied_gain = applied_gain;
  return m;
}

// 2^1 x 10 = 20, 2^-1 x 10 = 5, and 0 stops leave the TET unchanged.
TEST(ExposureCompensationTest, StopsArePowersOfTwo) {
  EXPECT_FLOAT_EQ(ae_helper::ApplyExposureCompensation(1.0f, 10.0f), 20.0f);
  EXPECT_FLOAT_EQ(ae_helper::ApplyExposureCompensation(-1.0f, 10.0f), 5.0f);
  EXPECT_FLOAT_EQ(ae_helper::ApplyExposureCompensation(0.0f, 10.0f), 10.0f);
}

TEST(ComputeShotTetRangeTest, BaseFrameAndOverallGainTie) {
  LogSaver log;
  // The frame TET 10 x 2 = 20 is above the device minimum 1, so it becomes the minimum. Both
  // maximum bounds give 80 (10 x 8 and 10 x 2 x 4), and the tie is reported as coming from
  // max_overall_gain.
  const TetRange shot = ae_helper::ComputeShotTetRange(
      Frame(10.0f, 2.0f), {1.0f, 1000.0f}, /*max_post_capture_gain=*/4.0f,
      /*max_overall_gain=*/8.0f, /*unlimited_unsafe_underexposure=*/false, &log);
  EXPECT_FLOAT_EQ(shot.min_tet, 20.0f);
  EXPECT_FLOAT_EQ(shot.max_tet, 80.0f);
  EXPECT_THAT(log.lines(),
              ElementsAre("  shot_min_tet:  20.000 (from base frame)",
                          "  shot_max_tet:  80.000 (from max_overall_gain)"));

  LogSaver search_log;
  // The shot maximum 80 is below the device maximum 1000, so 1000 comes back and nothing is
  // logged.
  EXPECT_FLOAT_EQ(
      ae_helper::ComputeMaxTetForAeSearch(shot.max_tet, 1000.0f, &search_log),
      1000.0f);
  EXPECT_THAT(search_log.lines(), IsEmpty());
}

TEST(ComputeShotTetRangeTest, PostCaptureGainLimits) {
  LogSaver log;
  // A post-capture gain of 2 bounds the maximum at 10 x 2 x 2 = 40, which is below the
  // overall-gain bound of 80.
  const TetRange shot = ae_helper::ComputeShotTetRange(
      Frame(10.0f, 2.0f), {1.0f, 1000.0f}, 2.0f, 8.0f, false, &log);
  EXPECT_FLOAT_EQ(shot.max_tet, 40.0f);
  EXPECT_EQ(log.lines().back(),
            "  shot_max_tet:  40.000 (from max_post_capture_gain)");
}

TEST(ComputeShotTetRangeTest, EffectiveExposureTime) {
  struct Case {
    float ae_exposure_time_ms;
    int binning;
    float cap_ms;
    float expected_max;  // effective time x max_overall_gain 8
  };
  // Effective times: 10, then 5 from the AE time, 10 / 2 = 5, 10 / 4 = 2.5, 5 with the AE time
  // regardless of binning, and 2.5 from the cap; each is multiplied by 8. The minimum 10 and the
  // post-capture bound (time x 100) never decide.
  const Case cases[] = {
      {0.0f, 1, 0.0f, 80.0f},  // the exposure time
      {5.0f, 1, 0.0f, 40.0f},  // the AE exposure time wins
      {0.0f, 2, 0.0f, 40.0f},  // divided by the binning factor
      {0.0f, 4, 0.0f, 20.0f},
      {5.0f, 4, 0.0f, 40.0f},  // the AE time is not divided
      {0.0f, 1, 2.5f, 20.0f},  // capped by the setting
  };
  for (const Case& c : cases) {
    // The flag is restored after each iteration, so a cap of 0 leaves the other cases uncapped.
    ScopedFlag<float> cap(&FLAGS_shot_range_max_exposure_time_ms, c.cap_ms);
    AeRawFrameMetadata m = Frame(10.0f, 1.0f);
    m.ae_exposure_time_ms = c.ae_exposure_time_ms;
    m.temporal_binning.factor = c.binning;
    const TetRange shot = ae_helper::ComputeShotTetRange(
        m, {0.1f, 1000.0f}, /*max_post_capture_gain=*/100.0f, 8.0f, false,
        nullptr);
    EXPECT_FLOAT_EQ(shot.max_tet, c.expected_max)
        << c.ae_exposure_time_ms << " " << c.binning << " " << c.cap_ms;
  }
}

TEST(ComputeShotTetRangeTest, DeviceMinimum) {
  // Frame TET 1 below the device minimum 5; the gains allow only 2.
  LogSaver log;
  // The frame's 1 x 1 = 1 is below the device's 5. Both bounds give 2, which is then raised to 5
  // with a warning because 5 / 2 exceeds kWarningThreshold.
  const TetRange shot = ae_helper::ComputeShotTetRange(
      Frame(1.0f, 1.0f), {5.0f, 1000.0f}, 2.0f, 2.0f, false, &log);
  EXPECT_FLOAT_EQ(shot.min_tet, 5.0f);
  EXPECT_FLOAT_EQ(shot.max_tet, 5.0f);
  EXPECT_THAT(log.lines(),
              ElementsAre("  shot_min_tet:  5.000 (from device)",
                          "  shot_max_tet:  2.000 (from max_overall_gain)",
                          "WARNING: Raising shot_max_tet to 5.0000000; can't "
                          "be below shot_min_tet (5.0000000)."));

  // With unlimited unsafe underexposure the device minimum is taken even
  // below the frame's TET.
  const TetRange unlimited = ae_helper::ComputeShotTetRange(
      Frame(10.0f, 2.0f), {1.0f, 1000.0f}, 4.0f, 8.0f, true, nullptr);
  // The maximum is untouched by the setting and is still 10 x 8 = 80.
  EXPECT_FLOAT_EQ(unlimited.min_tet, 1.0f);
  EXPECT_FLOAT_EQ(unlimited.max_tet, 80.0f);
}

TEST(ComputeShotTetRangeTest, RaisedMaximumWarnsOnlyBeyondOnePercent) {
  // min 20, max 19.9: raised silently.
  LogSaver log;
  // The post-capture bound 10 x 2 x 0.995 = 19.9 falls below the minimum 20. Since 20 / 19.9 is
  // about 1.005, under 1.01, the raise happens silently.
  const TetRange shot = ae_helper::ComputeShotTetRange(
      Frame(10.0f, 2.0f), {1.0f, 1000.0f}, 0.995f, 100.0f, false, &log);
  EXPECT_FLOAT_EQ(shot.max_tet, 20.0f);
  for (const std::string& line : log.lines()) {
    EXPECT_THAT(line, ::testing::Not(HasSubstr("WARNING")));
  }
}

TEST(ComputeShotTetRangeTest, UnlimitedMaxTet) {
  ScopedFlag<bool> unlimited(&FLAGS_unlimited_max_tet, true);
  LogSaver log;
  const TetRange shot = ae_helper::ComputeShotTetRange(
      Frame(10.0f, 2.0f), {1.0f, 1000.0f}, 4.0f, 8.0f, false, &log);
  EXPECT_FLOAT_EQ(shot.max_tet, 10000000.0f);
  EXPECT_EQ(log.lines().back(),
            "  shot_max_tet:  10000000.000 (from --unlimited_max_tet)");
}

TEST(ComputeMaxTetForAeSearchTest, ShotMaximumRaisesDeviceMaximum) {
  LogSaver log;
  // 2000 / 1000 = 2 exceeds the threshold, so this raise is logged. The next call raises 1000 to
  // 1005 silently, because the ratio is only 1.005.
  EXPECT_FLOAT_EQ(ae_helper::ComputeMaxTetForAeSearch(2000.0f, 1000.0f, &log),
                  2000.0f);
  EXPECT_THAT(log.lines(),
              ElementsAre("WARNING: Raising device_max_tet from 1000.0000000 "
                          "to 2000.0000000; can't be below shot_max_tet "
                          "(2000.0000000) for AE TET search."));
  LogSaver quiet;
  EXPECT_FLOAT_EQ(ae_helper::ComputeMaxTetForAeSearch(1005.0f, 1000.0f, &quiet),
                  1005.0f);
  EXPECT_THAT(quiet.lines(), IsEmpty());
}

TEST(ApplyTetOverridesTest, ShortAboveLongIsLowered) {
  TetOverrides o;
  o.short_tet_override = 50.0f;
  o.long_tet_override = 40.0f;
  // The portrait TET 0 is not positive, so it neither follows the long TET nor caps the short one.
  // The short override 50 drops to the long override 40.
  float short_tet = 10.0f, long_tet = 20.0f, portrait_tet = 0.0f;
  LogSaver log;
  ae_helper::ApplyTetOverrides(o, {1.0f, 1000.0f}, &log, &short_tet, &long_tet,
                               &portrait_tet);
  EXPECT_FLOAT_EQ(short_tet, 40.0f);
  EXPECT_FLOAT_EQ(long_tet, 40.0f);
  EXPECT_FLOAT_EQ(portrait_tet, 0.0f);
  EXPECT_THAT(log.lines(),
              ElementsAre("AE: Overriding short and long TETs to 50 and 40",
                          "WARNING: AE: short_tet (50.00000) can not be greater "
                          "than long_tet or portrait_tet; clamping it 40.00000."));
}

TEST(ApplyTetOverridesTest, BelowShotMinimumRaisesAllThree) {
  TetOverrides o;
  o.short_tet_override = 0.5f;
  o.long_tet_override = 10.0f;
  o.from_ae_lock = true;
  o.from_live_hdr = true;
  float short_tet = 3.0f, long_tet = 10.0f, portrait_tet = 0.0f;
  LogSaver log;
  // With shot range 1..5, the short override 0.5 and the portrait TET 0 are raised to 1, while the
  // long override 10 is left above the maximum. The live HDR warning precedes the AE lock warning.
  ae_helper::ApplyTetOverrides(o, {1.0f, 5.0f}, &log, &short_tet, &long_tet,
                               &portrait_tet);
  EXPECT_FLOAT_EQ(short_tet, 1.0f);
  EXPECT_FLOAT_EQ(long_tet, 10.0f);
  EXPECT_FLOAT_EQ(portrait_tet, 1.0f);
  EXPECT_THAT(
      log.lines(),
      ElementsAre(
          "WARNING: AE: overriding short and long TETs due to live_hdr.",
          "WARNING: AE: overriding short and long TETs due to ae_lock.",
          "AE: Overriding short and long TETs to 0.5 and 10",
          "WARNING: AE: short TET override is below the minimum 1.00000; "
          "clamping!",
          // Reported, not clamped.
          "WARNING: AE: long TET override is above the maximum 5.00000!"));
}

TEST(ApplyTetOverridesTest, PortraitFollowsLongOrTakesItsOverride) {
  TetOverrides o;
  o.short_tet_override = 5.0f;
  o.long_tet_override = 10.0f;
  float short_tet = 1.0f, long_tet = 20.0f, portrait_tet = 30.0f;
  // The short override 5 is already below the long override 10, so only the portrait TET changes.
  ae_helper::ApplyTetOverrides(o, {1.0f, 1000.0f}, nullptr, &short_tet,
                               &long_tet, &portrait_tet);
  EXPECT_FLOAT_EQ(portrait_tet, 15.0f);  // 30 x 10 / 20

  // A portrait override below the long TET caps the short TET.
  o.short_tet_override = 9.0f;
  o.portrait_tet_override = 8.0f;
  short_tet = 1.0f, long_tet = 20.0f, portrait_tet = 30.0f;
  LogSaver log;
  // The portrait override 8 is positive and below the long override 10, so the short override 9
  // drops to 8.
  ae_helper::ApplyTetOverrides(o, {1.0f, 1000.0f}, &log, &short_tet, &long_tet,
                               &portrait_tet);
  EXPECT_FLOAT_EQ(portrait_tet, 8.0f);
  EXPECT_FLOAT_EQ(short_tet, 8.0f);
  EXPECT_EQ(log.lines()[1],
            "AE: Overriding portrait TET (new value: portrait 8)");
}

TEST(ApplyMaxHdrRatioTest, ExcessMovesWithTheLongExposureFraction) {
  struct Case {
    float w;
    float expected_short;
    float expected_long;
    const char* effect;
  };
  // The desired ratio 100 / 10 = 10 against the limit 8 leaves an excess of 1.25. When the excess
  // is shared, each TET takes its square root.
  const float half = std::sqrt(1.25f);
  // At w 0.2 and 0.32 the long TET takes all the excess (100 / 1.25 = 80). At 0.5 the short TET
  // takes it all (10 x 1.25 = 12.5). At 0.37, midway between 0.32 and 0.42, the two TETs split it
  // evenly.
  const Case cases[] = {
      {0.2f, 10.0f, 80.0f, "Shadows will be dimmed"},
      {0.32f, 10.0f, 80.0f, "Shadows will be dimmed"},
      {0.5f, 12.5f, 100.0f, "Highlights will be blown out"},
      {0.37f, 10.0f * half, 100.0f / half,
       "Shadows will be dimmed AND highlights will be blown out"},
      // A fraction that is not a number counts as 0.
      {std::numeric_limits<float>::quiet_NaN(), 10.0f, 80.0f,
       "Shadows will be dimmed"},
  };
  for (const Case& c : cases) {
    float short_tet = 10.0f, long_tet = 100.0f;
    LogSaver log;
    ASSERT_TRUE(ApplyMaxHdrRatio(8.0f, c.w, &short_tet, &long_tet, &log));
    EXPECT_NEAR(short_tet, c.expected_short, 1e-4f) << c.w;
    EXPECT_NEAR(long_tet, c.expected_long, 1e-3f) << c.w;
    EXPECT_NEAR(long_tet / short_tet, 8.0f, 1e-5f) << c.w;
    EXPECT_THAT(log.lines(),
                ElementsAre(std::string("WARNING: Desired AE HDR ratio (10.00) "
                                        "exceeds the max HDR ratio (8.00). ") +
                            c.effect + "."));
  }
}

TEST(ApplyMaxHdrRatioTest, RatioWithinLimitChangesNothing) {
  struct Case {
    float max_ratio, short_tet, long_tet;
  };
  // +infinity is no limit, even to the largest ratio.
  for (const Case& c : {Case{8.0f, 10.0f, 80.0f},
                        Case{std::numeric_limits<float>::infinity(), 1e-30f, 1e30f}}) {
    // A ratio of 80 / 10 equal to the limit 8 counts as within it. The second case's quotient,
    // 1e60, lies beyond the float range.
    float short_tet = c.short_tet, long_tet = c.long_tet;
    LogSaver log;
    EXPECT_TRUE(ApplyMaxHdrRatio(c.max_ratio, 0.5f, &short_tet, &long_tet, &log)) << c.max_ratio;
    EXPECT_EQ(short_tet, c.short_tet);
    EXPECT_EQ(long_tet, c.long_tet);
    EXPECT_THAT(log.lines(), IsEmpty());
  }
}

TEST(ApplyMaxHdrRatioTest, UnusableMaximumIsRejected) {
  const float kInf = std::numeric_limits<float>::infinity();
  for (float max_ratio : {0.0f, -2.0f, -kInf, std::numeric_limits<float>::quiet_NaN()}) {
    // No log saver is given, so the ERROR line is read back from the process log through
    // capture.text().
    ScopedLogCapture capture;
    float short_tet = 10.0f, long_tet = 100.0f;
    EXPECT_FALSE(ApplyMaxHdrRatio(max_ratio, 0.2f, &short_tet, &long_tet,
                                  nullptr))
        << max_ratio;
    EXPECT_EQ(short_tet, 10.0f);
    EXPECT_EQ(long_tet, 100.0f);
    EXPECT_THAT(capture.text(), HasSubstr("Max HDR ratio"));
  }
}

}  // namespace
}  // namespace vexa
