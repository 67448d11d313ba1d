/*
 * Checks the auto-exposure value records with table-driven cases. It covers TetRange validity,
 * clamping, intersection and printing, including NaN and inverted ranges. It covers the reset
 * values of AeResults and its underexposure factor, both under the default settings and, in a
 * child process, with the unlimited setting on. It checks the order in which AeRawFrameMetadata
 * validation reports its first failing field, the three TetRangeSpec factories, and the fourteen
 * settings with their defaults. Settings a test changes are either restored by absl::FlagSaver or
 * changed only inside a death-test child, so the settings test can still expect default current
 * values.
 */
#include "ae/ae_types.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "absl/flags/flag.h"
#include "absl/flags/reflection.h"
#include "ae/ae_flags.h"
#include "base/logging.h"
#include "gtest/gtest.h"

namespace vexa {
namespace {

// A quiet NaN fails every comparison: IsValid rejects a NaN bound, Clamp hands a NaN back
// unchanged, and Intersect keeps its own bound when the other one is NaN.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(TetRangeTest, IsValid) {
  struct Case {
    TetRange range;
    bool valid;
  };
  // Zero and negative bounds are not positive, so they are invalid. The one-point range {2, 2} is
  // valid because max_tet >= min_tet allows equality. Inverted ranges and a NaN in either bound
  // are invalid.
  const Case cases[] = {
      {{0.0f, 5.0f}, false},  {{2.0f, 2.0f}, true},   {{1.0f, 10.0f}, true},
      {{3.0f, 2.0f}, false},  {{-1.0f, 2.0f}, false}, {{1.0f, 0.0f}, false},
      {{kNaN, 2.0f}, false},  {{1.0f, kNaN}, false},
  };
  for (const Case& c : cases) {
    // ToString puts the failing range into the failure message.
    EXPECT_EQ(c.range.IsValid(), c.valid) << c.range.ToString();
  }
}

TEST(TetRangeTest, Clamp) {
  const TetRange range{1.0f, 10.0f};
  EXPECT_EQ(range.Clamp(0.5f), 1.0f);
  EXPECT_EQ(range.Clamp(20.0f), 10.0f);
  EXPECT_EQ(range.Clamp(5.0f), 5.0f);
  EXPECT_EQ(range.Clamp(1.0f), 1.0f);
  // A NaN tet is neither below min_tet nor above max_tet, so Clamp returns it as it came in.
  EXPECT_TRUE(std::isnan(range.Clamp(kNaN)));
  // The lower bound is tested first on an inverted range.
  const TetRange inverted{3.0f, 2.0f};
  EXPECT_EQ(inverted.Clamp(1.0f), 3.0f);
  EXPECT_EQ(inverted.Clamp(2.5f), 3.0f);
  // 3.0 is not below min_tet 3, so the max_tet test decides, and on the inverted range that yields
  // 2. Anything under 3 yields 3.
  EXPECT_EQ(inverted.Clamp(3.0f), 2.0f);
  EXPECT_EQ(inverted.Clamp(5.0f), 2.0f);
}

TEST(TetRangeTest, Intersect) {
  struct Case {
    TetRange a, b, expected;
  };
  // The result is the larger minimum and the smaller maximum, so the operand order does not
  // matter. Disjoint {1, 2} and {3, 4} give {3, 2}.
  const Case cases[] = {
      {{1, 10}, {2, 20}, {2, 10}},
      {{2, 20}, {1, 10}, {2, 10}},
      {{1, 10}, {3, 4}, {3, 4}},
      {{1, 2}, {3, 4}, {3, 2}},  // disjoint: inverted, not valid
  };
  for (const Case& c : cases) {
    const TetRange r = c.a.Intersect(c.b);
    EXPECT_EQ(r.min_tet, c.expected.min_tet);
    EXPECT_EQ(r.max_tet, c.expected.max_tet);
  }
  // No error is raised for disjoint ranges; only IsValid reveals the inverted result.
  EXPECT_FALSE(TetRange({1, 2}).Intersect({3, 4}).IsValid());

  // Comparisons with NaN keep this range's own bound.
  const TetRange with_nan = TetRange{1, 10}.Intersect({kNaN, kNaN});
  EXPECT_EQ(with_nan.min_tet, 1.0f);
  EXPECT_EQ(with_nan.max_tet, 10.0f);
  // With this range's own bounds NaN, every comparison fails and both NaN bounds survive, even
  // against a valid other range.
  const TetRange nan_self = TetRange{kNaN, kNaN}.Intersect({1, 10});
  EXPECT_TRUE(std::isnan(nan_self.min_tet));
  EXPECT_TRUE(std::isnan(nan_self.max_tet));
}

TEST(TetRangeTest, Printing) {
  // Each bound is printed with six decimals, and the two are joined by "..".
  EXPECT_EQ(TetRange({0.1f, 12000000.0f}).ToString(),
            "[0.100000..12000000.000000]");
  EXPECT_EQ(ToText(kHdrShort), "short");
  EXPECT_EQ(ToText(kHdrLong), "long");
  // Any value other than 0 or 1, including kAeTypeCount and negatives, prints "?".
  EXPECT_EQ(ToText(static_cast<AeType>(2)), "?");
  EXPECT_EQ(ToText(static_cast<AeType>(-1)), "?");
}

TEST(AeResultsTest, ResetRestoresSentinels) {
  AeResults results;
  results.mode_result[kHdrLong].final_tet = 33.0f;
  results.mode_result[kHdrShort].log_scene_brightness = 2.0f;
  results.portrait_result.top_match_fingerprint = 7;
  results.safe_underexposure = 3.0f;
  results.predicted_image_brightness = 100.0f;
  // Reset assigns a default-constructed AeResults, so every changed field returns to its sentinel.
  // The loop checks this for both modes and for the portrait result.
  results.Reset();
  for (const AeModeResult* m :
       {&results.mode_result[kHdrShort], &results.mode_result[kHdrLong],
        &results.portrait_result}) {
    EXPECT_EQ(m->ideal_tet, 0.0f);
    EXPECT_EQ(m->final_tet, 0.0f);
    EXPECT_EQ(m->target_avg_ldr, -1.0f);
    EXPECT_EQ(m->confidence, -1.0f);
    // All bits set is the "no matching exemplar" fingerprint.
    EXPECT_EQ(m->top_match_fingerprint, 0xFFFFFFFFu);
    EXPECT_EQ(m->log_scene_brightness, -999.0f);
    EXPECT_EQ(m->high_frequency_str, -1.0f);
  }
  EXPECT_EQ(results.predicted_image_brightness, -1.0f);
  EXPECT_EQ(results.pure_fraction_of_pixels_from_long_exposure, -1.0f);
  EXPECT_EQ(results.weighted_fraction_of_pixels_from_long_exposure, -1.0f);
  EXPECT_EQ(results.safe_underexposure, 1.0f);
}

TEST(AeResultsTest, UnderexposureAllowedWithDefaultSettings) {
  AeResults results;
  // With the default settings the product is safe_underexposure 1 x unsafe_underexposure 1.1 =
  // 1.1. Raising safe_underexposure to 2 gives 2.2.
  EXPECT_FLOAT_EQ(results.UnderexposureAllowed(), 1.1f);
  results.safe_underexposure = 2.0f;
  EXPECT_FLOAT_EQ(results.UnderexposureAllowed(), 2.2f);
}

TEST(AeResultsDeathTest, UnlimitedUnsafeUnderexposureIsInfinite) {
  // The factor is read once per process, so check it in a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child sets the flag before its first UnderexposureAllowed call, so the one-time read sees
  // the unlimited setting and the product is +infinity. Exit code 0 reports that. The parent's
  // setting and cached factor stay untouched.
  EXPECT_EXIT(
      {
        absl::SetFlag(&FLAGS_unlimited_unsafe_underexposure, true);
        AeResults results;
        std::exit(std::isinf(results.UnderexposureAllowed()) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Passes every check: positive exposure time, gain 2 (at least 1), the default binning factor 1,
// and four positive white-balance gains. Each case alters this baseline.
AeRawFrameMetadata GoodRawMetadata() {
  AeRawFrameMetadata metadata;
  metadata.white_level = 1023;
  metadata.exposure_time_ms = 10.0f;
  metadata.applied_gain = 2.0f;
  metadata.wb.rggb_gains = {2.0f, 1.0f, 1.0f, 1.5f};
  metadata.wb.SetIdentityRgbToRgb();
  return metadata;
}

TEST(AeRawFrameMetadataTest, ValidationInOrder) {
  struct Case {
    const char* name;
    void (*change)(AeRawFrameMetadata*);
    const char* message;  // null: valid
  };
  // Cases with two bad fields fix the check order: exposure time, applied gain, binning factor,
  // then white balance. Only the first failure is logged.
  const Case cases[] = {
      {"good", [](AeRawFrameMetadata*) {}, nullptr},
      {"gain exactly 1", [](AeRawFrameMetadata* m) { m->applied_gain = 1.0f; },
       nullptr},
      {"NaN exposure and gain",
       [](AeRawFrameMetadata* m) {
         // NaN fails the comparisons against the limits, so a NaN exposure time and a NaN gain
         // both pass validation.
         m->exposure_time_ms = std::nanf("");
         m->applied_gain = std::nanf("");
       },
       nullptr},
      {"zero exposure time",
       [](AeRawFrameMetadata* m) { m->exposure_time_ms = 0.0f; },
       "AeMetadata: invalid exposure time: 0.000000"},
      {"exposure time checked before gain",
       [](AeRawFrameMetadata* m) {
         m->exposure_time_ms = 0.0f;
         m->applied_gain = 0.5f;
       },
       "AeMetadata: invalid exposure time: 0.000000"},
      {"gain below 1", [](AeRawFrameMetadata* m) { m->applied_gain = 0.99f; },
       "AeMetadata: invalid applied gain: 0.990000"},
      {"gain checked before binning",
       [](AeRawFrameMetadata* m) {
         m->applied_gain = 0.5f;
         m->temporal_binning.factor = 0;
       },
       "AeMetadata: invalid applied gain: 0.500000"},
      {"zero binning",
       [](AeRawFrameMetadata* m) { m->temporal_binning.factor = 0; },
       "AeMetadata: invalid temporal binning factor: 0"},
      {"binning checked before white balance",
       [](AeRawFrameMetadata* m) {
         m->temporal_binning.factor = -2;
         m->wb.rggb_gains[3] = 0.0f;
       },
       "AeMetadata: invalid temporal binning factor: -2"},
      {"bad white balance",
       [](AeRawFrameMetadata* m) { m->wb.rggb_gains[1] = -1.0f; },
       "AeMetadata: invalid white balance"},
  };
  for (const Case& c : cases) {
    AeRawFrameMetadata metadata = GoodRawMetadata();
    c.change(&metadata);
    // Captures the log lines written during IsValid. A valid record must log nothing, and an
    // invalid one exactly the expected line.
    ScopedLogCapture capture;
    EXPECT_EQ(metadata.IsValid(), c.message == nullptr) << c.name;
    const std::vector<std::string> lines = capture.lines();
    if (c.message == nullptr) {
      EXPECT_TRUE(lines.empty()) << c.name;
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.name;
      EXPECT_EQ(lines[0], c.message) << c.name;
    }
  }
}

TEST(TetRangeSpecTest, Factories) {
  const TetRangeSpec device = TetRangeSpec::DeviceRange();
  EXPECT_EQ(device.mode(), TetRangeSpec::kDeviceRange);
  EXPECT_EQ(device.constant_range().min_tet, 0.0f);
  EXPECT_EQ(device.constant_range().max_tet, 0.0f);
  EXPECT_TRUE(device.re_exposure_options().allow_safe_underexposure);
  EXPECT_TRUE(device.re_exposure_options().preserve_highlights);
  EXPECT_EQ(device.re_exposure_options().max_post_capture_gain, 0.0f);
  EXPECT_EQ(device.re_exposure_options().max_overall_gain, 0.0f);
  // The default gains are 0, so the default options are not valid; both gains must be above 0.
  EXPECT_FALSE(device.re_exposure_options().IsValid());

  const TetRangeSpec constant = TetRangeSpec::ConstantRange({2.0f, 8.0f});
  EXPECT_EQ(constant.mode(), TetRangeSpec::kConstantRange);
  EXPECT_EQ(constant.constant_range().min_tet, 2.0f);
  EXPECT_EQ(constant.constant_range().max_tet, 8.0f);

  ReExposureOptions options;
  options.preserve_highlights = false;
  options.max_post_capture_gain = 4.0f;
  options.max_overall_gain = 16.0f;
  const TetRangeSpec re = TetRangeSpec::ForReExposure(options);
  EXPECT_EQ(re.mode(), TetRangeSpec::kReExposure);
  EXPECT_FALSE(re.re_exposure_options().preserve_highlights);
  EXPECT_EQ(re.re_exposure_options().max_overall_gain, 16.0f);
  EXPECT_TRUE(re.re_exposure_options().IsValid());
}

TEST(AeFlagsTest, FourteenSettingsWithTheirDefaults) {
  struct Case {
    const char* name;
    const char* default_value;
  };
  // Each setting must be registered under this name with a non-empty help text, and both its
  // default and its current value must match. The current-value check holds only if the other
  // tests restore what they change.
  const Case cases[] = {
      {"ideal_short_tet_override", "0"},
      {"ideal_long_tet_override", "0"},
      {"ideal_portrait_tet_gain_scale", "0"},
      {"ideal_portrait_tet_gain_override", "0"},
      {"brightness_bias", "0"},
      {"clean_live_hdr", "false"},
      {"max_hdr_ratio_override", "0"},
      {"final_short_tet_override", "0"},
      {"final_long_tet_override", "0"},
      {"final_portrait_tet_override", "0"},
      {"unlimited_max_tet", "false"},
      {"shot_range_max_exposure_time_ms", "0"},
      {"unsafe_underexposure", "1.1"},
      {"unlimited_unsafe_underexposure", "false"},
  };
  for (const Case& c : cases) {
    const absl::CommandLineFlag* flag = absl::FindCommandLineFlag(c.name);
    ASSERT_NE(flag, nullptr) << c.name;
    EXPECT_EQ(flag->DefaultValue(), c.default_value) << c.name;
    EXPECT_EQ(flag->CurrentValue(), c.default_value) << c.name;
    EXPECT_FALSE(flag->Help().empty()) << c.name;
  }
  EXPECT_EQ(absl::GetFlag(FLAGS_unsafe_underexposure), 1.1f);
}

TEST(AeFlagsTest, CodeCanChangeAndRestoreASetting) {
  {
    // The saver restores every setting when the block ends; the checks after the block confirm the
    // defaults are back.
    absl::FlagSaver saver;
    absl::SetFlag(&FLAGS_final_short_tet_override, 12.5f);
    absl::SetFlag(&FLAGS_clean_live_hdr, true);
    EXPECT_EQ(absl::GetFlag(FLAGS_final_short_tet_override), 12.5f);
    EXPECT_TRUE(absl::GetFlag(FLAGS_clean_live_hdr));
  }
  EXPECT_EQ(absl::GetFlag(FLAGS_final_short_tet_override), 0.0f);
  EXPECT_FALSE(absl::GetFlag(FLAGS_clean_live_hdr));
}

}  // namespace
}  // namespace vexa
