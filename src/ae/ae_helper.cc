/*
 * Computes final short, long and portrait TETs for one input by chaining three steps. Run checks
 * the input, picks a search range and a shot range from the range spec, and calls
 * ComputeInitialAeResult. That call meters both modes and runs RunDualAe to fill the ideal TETs.
 * FinalizeAeImpl then turns those ideal TETs into final TETs. The metering maps are kept in
 * members and read again by FinalizeAeImpl and ComputePredictedImageBrightness. So
 * ComputeInitialAeResult must run first on the same helper, and its maps stay in use until the
 * next search replaces them.
 */
#include "ae/ae_helper.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "absl/flags/flag.h"
#include "absl/strings/str_format.h"
#include "base/str_format.h"
#include "ae/ae_flags.h"
#include "ae/dual_ae.h"
#include "ae/ldr_brightness.h"
#include "ae/long_exposure_fraction.h"
#include "ae/safe_underexposure.h"
#include "ae/shot_range.h"
#include "ae/training_database.h"
#include "base/logging.h"
#include "base/scoped_trace.h"

namespace vexa {
// A null training database is replaced once here, so every later search reads its database from
// config_ alone.
AeHelper::AeHelper(const AeHelperConfig& config) : config_(config) {
  if (config_.ae_training_db == nullptr) {
    config_.ae_training_db = AeTrainingDatabase::GetStaticInstance();
  }
}

// Lines are dropped when no saver is configured. FinalizeAeImpl's exposure-compensation warning
// goes to its own log_saver parameter instead of through here.
void AeHelper::Trace(const std::string& line) const {
  if (config_.log_saver != nullptr) config_.log_saver->Send(line);
}

bool AeHelper::Run(const AeInput& input, const AeHelperParams& ae_helper_params,
                   const TetRangeSpec& range_spec, AeResults* result) {
  // Checked before anything else, so an invalid input leaves `result` exactly as the caller passed
  // it.
  if (!input.IsValid()) {
    LOG(ERROR) << "Invalid input";
    return false;
  }
  const TetRange& device = config_.device_tet_range;

  // The whole trace block, string formatting included, is skipped when there is no saver.
  if (config_.log_saver != nullptr) {
    Trace(config_.label.empty()
              ? std::string("AE computation:")
              : vexa::StrFormat("AE computation (for %s):", config_.label));
    Trace(vexa::StrFormat("  faces: %d",
                          static_cast<int>(input.metadata().ae_faces.size())));
    if (const AeRawFrame* raw = input.raw_frame()) {
      const AeRawFrameMetadata& m = raw->raw_metadata;
      // Current TET is exposure time times applied gain, for example 10 ms x gain 2 = 20.000.
      Trace(vexa::StrFormat(
          "  current TET: %.3f (exposure time %.3f ms, overall gain %.3f)",
          m.exposure_time_ms * m.applied_gain, m.exposure_time_ms,
          m.applied_gain));
    }
    Trace(vexa::StrFormat("  device TET range: %s", device.ToString()));
    Trace(vexa::StrFormat("  relighting_expected: %s",
                          ae_helper_params.relighting_expected ? "true" : "false"));
  }

  // Any other mode falls through to the re-exposure path below.
  if (range_spec.mode() == TetRangeSpec::kDeviceRange ||
      range_spec.mode() == TetRangeSpec::kConstantRange) {
    // The search always covers the whole device range.
    if (!ComputeInitialAeResult(input, ae_helper_params, device, result)) {
      return false;
    }
    TetRange shot = device;
    if (range_spec.mode() == TetRangeSpec::kConstantRange) {
      // The error reports the intersection, not the requested range. Device [1..100] and constant
      // [200..300] print shot [200..100]. The search has already filled the ideal TETs, but the
      // final TETs keep their reset value of 0.
      shot = device.Intersect(range_spec.constant_range());
      if (!shot.IsValid()) {
        LOG(ERROR) << vexa::StrFormat(
            "TET ranges for device %s and shot %s have no overlap!",
            device.ToString(), shot.ToString());
        return false;
      }
    }
    // A highlight TET of 0 turns highlight preservation off for these two modes.
    return FinalizeAeImpl(input, ae_helper_params, shot,
                          /*preserve_highlights_tet=*/0.0f, config_.log_saver,
                          result);
  }

  // Re-exposure of a captured raw frame.
  const ReExposureOptions& options = range_spec.re_exposure_options();
  // Written as negated `> 0` tests so that a NaN gain is rejected as well as zero or negative
  // ones.
  if (!(options.max_overall_gain > 0.0f) ||
      !(options.max_post_capture_gain > 0.0f)) {
    LOG(ERROR) << "Invalid ReExposureOptions";
    return false;
  }
  const AeRawFrame* raw = input.raw_frame();
  if (raw == nullptr) {
    LOG(ERROR) << "Cannot compute shot TET range for re-exposure for non-RAW "
                  "inputs!";
    return false;
  }
  TetRange shot = ae_helper::ComputeShotTetRange(
      raw->raw_metadata, device, options.max_post_capture_gain,
      options.max_overall_gain,
      absl::GetFlag(FLAGS_unlimited_unsafe_underexposure), config_.log_saver);
  // The search keeps the device minimum but gets its own maximum derived from the shot maximum, so
  // it can look beyond what the shot finally allows.
  const TetRange search = {
      device.min_tet, ae_helper::ComputeMaxTetForAeSearch(
                          shot.max_tet, device.max_tet, config_.log_saver)};
  if (!ComputeInitialAeResult(input, ae_helper_params, search, result)) {
    return false;
  }
  // Must follow the search because it divides by the ideal TETs. It may lower shot.min_tet, which
  // both the highlight TET and the final clamp then use.
  ApplyUnderexposure(input, options.allow_safe_underexposure, &shot.min_tet,
                     result);
  // Uses the shot minimum after underexposure, so highlights are never preserved below the lowered
  // minimum.
  const float preserve_highlights_tet =
      options.preserve_highlights
          ? std::max(result->mode_result[kHdrShort].ideal_tet, shot.min_tet)
          : 0.0f;
  Trace(vexa::StrFormat(
      "  Finalizing AE with shot_min_tet = %.7f, shot_max_tet = %.3f",
      shot.min_tet, shot.max_tet));
  return FinalizeAeImpl(input, ae_helper_params, shot, preserve_highlights_tet,
                        config_.log_saver, result);
}

bool AeHelper::ComputeInitialAeResult(const AeInput& input,
                                      const AeHelperParams& ae_helper_params,
                                      const TetRange& search_tet_range,
                                      AeResults* result) {
  ScopedTrace trace("AeHelper::ComputeInitialAeResult", true);
  if (result == nullptr) {
    LOG(ERROR) << "No place to store results.";
    return false;
  }
  // Reset comes after the null check and before the range checks. A rejected range therefore
  // leaves ideal TETs of 0, not stale values.
  result->Reset();
  // Tested before IsValid so an inverted range gets its own message instead of the generic one.
  if (search_tet_range.min_tet > search_tet_range.max_tet) {
    LOG(ERROR) << vexa::StrFormat("Search TET range [%f..%f] is inverted.",
                                  search_tet_range.min_tet,
                                  search_tet_range.max_tet);
    return false;
  }
  // The search interpolates in log TET: a bound that is not positive (or not
  // a number) would let it answer with 0 or NaN.
  if (!search_tet_range.IsValid()) {
    LOG(ERROR) << vexa::StrFormat("Search TET range [%f..%f] is not valid.",
                                  search_tet_range.min_tet,
                                  search_tet_range.max_tet);
    return false;
  }

  const SplitHdrImage& hdr = *input.split_hdr_image();
  const AeInputMetadata& metadata = input.metadata();
  // Both maps use the same faces and weighted areas but differ by mode. They outlive this call as
  // members for FinalizeAeImpl and the brightness prediction.
  metering_map_short_ =
      ComputeMeteringMap(hdr.width(), hdr.height(), kHdrShort,
                         metadata.ae_faces, metadata.weighted_metering_areas);
  metering_map_long_ =
      ComputeMeteringMap(hdr.width(), hdr.height(), kHdrLong,
                         metadata.ae_faces, metadata.weighted_metering_areas);

  RunAeParams params;
  params.search_range = search_tet_range;
  params.ae_training_db = config_.ae_training_db;
  params.color_sat_adj = config_.color_sat_params;
  params.verbose = false;
  params.device_sensitivity = config_.device_sensitivity;
  params.context = &config_.context;
  params.high_quality_tet_search = config_.high_quality_tet_search;
  params.relighting_expected = ae_helper_params.relighting_expected;
  params.cache_previous_result = ae_helper_params.cache_previous_result;
  params.log_saver = config_.log_saver;

  // Fills the ideal results for short, long and portrait in one call.
  RunDualAe(hdr, metering_map_short_.cref(), metering_map_long_.cref(), params,
            &result->mode_result[kHdrShort], &result->mode_result[kHdrLong],
            &result->portrait_result);
  return true;
}

bool AeHelper::FinalizeAeImpl(const AeInput& input,
                              const AeHelperParams& ae_helper_params,
                              const TetRange& shot_tet_range,
                              float preserve_highlights_tet,
                              LogSaver* log_saver, AeResults* result) {
  const SplitHdrImage& hdr = *input.split_hdr_image();
  const float ideal_short = result->mode_result[kHdrShort].ideal_tet;
  const float ideal_long = result->mode_result[kHdrLong].ideal_tet;
  const float ideal_portrait = result->portrait_result.ideal_tet;

  // The short TET never exceeds the long or the portrait TET.
  const float ideal_cap =
      ideal_portrait > 0.0f ? std::min(ideal_portrait, ideal_long) : ideal_long;
  // With ideals 50/40 and no portrait, short becomes 40. With 50/200 and portrait 30, short
  // becomes 30.
  float short_tet = std::min(ideal_short, ideal_cap);
  float long_tet = ideal_long;
  float portrait_tet = ideal_portrait;

  // Compensation applies to short and long only; portrait is rescaled later from the long TET's
  // total change. The tests expect +1 stop to double both TETs (10 -> 20, 40 -> 80).
  const float stops = ae_helper_params.exposure_compensation;
  if (stops != 0.0f) {
    if (log_saver != nullptr) {
      log_saver->Send(vexa::StrFormat(
          "WARNING: Applying exposure_compensation of %.3f stops", stops));
    }
    short_tet = ae_helper::ApplyExposureCompensation(stops, short_tet);
    long_tet = ae_helper::ApplyExposureCompensation(stops, ideal_long);
  }

  const float desired_short = short_tet;
  const float desired_long = long_tet;
  // Warnings compare against the compensated values, so a clamp of ideal long 400 into [1..100]
  // logs 400.00 -> 100.00.
  short_tet = shot_tet_range.Clamp(short_tet);
  long_tet = shot_tet_range.Clamp(long_tet);
  if (short_tet != desired_short) {
    Trace(vexa::StrFormat(
        "WARNING: Desired short TET %.2f outside of the achievable shot range, "
        "clamped to %.2f",
        desired_short, short_tet));
  }
  if (long_tet != desired_long) {
    Trace(vexa::StrFormat(
        "WARNING: Desired long TET %.2f outside of the achievable shot range, "
        "clamped to %.2f",
        desired_long, long_tet));
  }

  // The fractions are measured with the short metering map at the clamped long TET. The weighted
  // fraction then decides how ApplyMaxHdrRatio splits a ratio correction.
  GetFractionOfPixelsFromLongExposure(
      hdr, metering_map_short_.cref(), config_.color_sat_params,
      long_tet, &result->pure_fraction_of_pixels_from_long_exposure,
      &result->weighted_fraction_of_pixels_from_long_exposure);

  // Precedence is a positive flag, then a positive parameter, then the configured ratio.
  // --clean_live_hdr discards either override and keeps the configured ratio.
  float max_hdr_ratio = config_.max_hdr_ratio;
  const float flag_ratio_override = absl::GetFlag(FLAGS_max_hdr_ratio_override);
  const float ratio_override = flag_ratio_override > 0.0f
                                   ? flag_ratio_override
                                   : ae_helper_params.max_hdr_ratio_override;
  if (ratio_override > 0.0f) {
    if (absl::GetFlag(FLAGS_clean_live_hdr)) {
      Trace("AE: Ignoring max_hdr_ratio override due to --clean_live_hdr flag.");
    } else {
      Trace(vexa::StrFormat("AE: Overriding max_hdr_ratio (%.3f)", ratio_override));
      max_hdr_ratio = ratio_override;
    }
  }
  // Failure returns before the final TETs are written, so they stay 0 from the reset. The tests
  // show the split: ideal 10/100 at ratio 8 gives 10/80 when most pixels come from the short
  // exposure, and 12.5/100 when most come from the long one.
  if (!ApplyMaxHdrRatio(max_hdr_ratio,
                        result->weighted_fraction_of_pixels_from_long_exposure,
                        &short_tet, &long_tet, config_.log_saver)) {
    return false;
  }

  // The portrait TET follows every change made to the long TET.
  if (portrait_tet > 0.0f) {
    // Scaled by the ratio of final to ideal long TET, then clamped. Portrait 30 with long 200 ->
    // 100 gives 15.
    portrait_tet = shot_tet_range.Clamp(portrait_tet * (long_tet / ideal_long));
  }

  // Can only lower the short TET, never below long / max(ratio, 24). Long 64 and ratio 8 give a
  // floor of 2.67. A highlight TET of 6 lowers short 10 to 6, and a highlight TET of 2 lowers it
  // to the floor.
  if (preserve_highlights_tet > 0.0f) {
    const float floor =
        long_tet / std::max(max_hdr_ratio, kMinHighlightPreservationRatio);
    const float adjusted = std::max(floor, preserve_highlights_tet);
    if (short_tet > adjusted) {
      Trace(vexa::StrFormat(
          "AE: Preserving highlights, final short TET %g -> %g (reduced by "
          "%gx)",
          short_tet, adjusted, short_tet / adjusted));
      short_tet = adjusted;
    }
  }

  const TetOverrides& overrides = ae_helper_params.tet_overrides;
  // Only a pair of positive overrides is applied; one override alone is ignored.
  if (overrides.short_tet_override > 0.0f && overrides.long_tet_override > 0.0f) {
    if (absl::GetFlag(FLAGS_clean_live_hdr)) {
      Trace("AE: Ignoring short/long TET overrides due to --clean_live_hdr "
            "flag.");
    } else {
      ae_helper::ApplyTetOverrides(overrides, shot_tet_range, config_.log_saver,
                                   &short_tet, &long_tet, &portrait_tet);
    }
  }

  // Computed before the flag overrides below, so it reflects the long TET the pipeline chose, not
  // a forced one.
  result->predicted_image_brightness = ComputePredictedImageBrightness(
      hdr, long_tet, result->mode_result[kHdrLong].log_scene_brightness,
      result->mode_result[kHdrLong].high_frequency_str);

  // These flags run last and are not clamped into the shot range or checked against the HDR ratio.
  const float final_short_override = absl::GetFlag(FLAGS_final_short_tet_override);
  const float final_long_override = absl::GetFlag(FLAGS_final_long_tet_override);
  const float final_portrait_override =
      absl::GetFlag(FLAGS_final_portrait_tet_override);
  if (final_short_override > 0.0f) {
    Trace(vexa::StrFormat(
        "Overriding final short TET with value %.2f (previously %.2f).",
        final_short_override, short_tet));
    short_tet = final_short_override;
  }
  if (final_long_override > 0.0f) {
    Trace(vexa::StrFormat(
        "Overriding final long TET with value %.2f (previously %.2f).",
        final_long_override, long_tet));
    long_tet = final_long_override;
  }
  if (final_portrait_override > 0.0f) {
    Trace(vexa::StrFormat(
        "Overriding final portrait TET with value %.2f (previously %.2f).",
        final_portrait_override, portrait_tet));
    portrait_tet = final_portrait_override;
  }
  // Re-caps short only when some final flag was set. Forcing long to 5 pulls a short of 10 down to
  // 5.
  if (final_short_override > 0.0f || final_long_override > 0.0f ||
      final_portrait_override > 0.0f) {
    const float cap =
        portrait_tet > 0.0f ? std::min(portrait_tet, long_tet) : long_tet;
    if (short_tet > cap) {
      Trace(vexa::StrFormat(
          "WARNING: After applying overrides, final short TET (%.2f) is "
          "greater than final long_tet or portrait_tet. Setting final short "
          "TET to %.2f.",
          short_tet, cap));
      short_tet = cap;
    }
  }

  // Final TETs are written only here, so every earlier false return leaves them at their reset
  // value.
  result->mode_result[kHdrShort].final_tet = short_tet;
  result->mode_result[kHdrLong].final_tet = long_tet;
  result->portrait_result.final_tet = portrait_tet;
  return true;
}

void AeHelper::ApplyUnderexposure(const AeInput& input,
                                  bool safe_underexposure_allowed,
                                  float* shot_min_tet, AeResults* result) const {
  const AeRawFrame& raw_frame = *input.raw_frame();
  // The gain map is needed even when safe underexposure is disallowed, because the check runs
  // first.
  CHECK(!raw_frame.sgm.empty()) << "safe underexposure requires a valid SGM";

  // Ratio of the shot minimum to the darker ideal TET. Shot minimum 20 with ideals 5/40 gives 4,
  // which asks for underexposure; with ideal short 30 it gives 0.67, which needs none.
  const float desired_underexposure =
      *shot_min_tet / std::min(result->mode_result[kHdrLong].ideal_tet,
                               result->mode_result[kHdrShort].ideal_tet);
  float safe_underexposure = 1.0f;
  if (!safe_underexposure_allowed) {
    Trace("  safe underexposure:   (disallowed)");
  } else if (desired_underexposure > 1.0f) {
    const AeRawFrameMetadata& m = raw_frame.raw_metadata;
    // Computed only when allowed and actually wanted; otherwise the stored value stays 1.
    safe_underexposure =
        ComputeSafeUnderexposure(raw_frame.raw, raw_frame.sgm, m.bayer_pattern,
                                 m.wb.rggb_gains, m.white_level, config_.context);
    Trace(vexa::StrFormat("  safe underexposure:   %.3f", safe_underexposure));
  } else {
    Trace("  safe underexposure:   (unneeded)");
  }
  result->safe_underexposure = safe_underexposure;
  // The tests expect an allowed underexposure of 2.2 for a safe value of 2 and 1.1 for 1. The shot
  // minimum is divided by it and floored at the device minimum: 20 / 2.2 = 9.09, while 2 / 2.2 =
  // 0.91 becomes 1 on a [1..1000] device.
  const float allowed = result->UnderexposureAllowed();

  if (std::max(desired_underexposure, 1.0f) > safe_underexposure) {
    Trace(vexa::StrFormat("  unsafe underexposure: %.3f",
                          allowed / safe_underexposure));
  } else {
    Trace("  unsafe underexposure: (unneeded)");
  }
  *shot_min_tet =
      std::max(*shot_min_tet / allowed, config_.device_tet_range.min_tet);
  Trace(vexa::StrFormat("  shot_min_tet:  %.3f (with underexposure)",
                        *shot_min_tet));
}

float AeHelper::ComputePredictedImageBrightness(
    const SplitHdrImage& split_hdr_image, float long_tet,
    float log_scene_brightness_from_long_ae, float high_frequency_str) const {
  // Reads the long metering map from the last search and measures brightness the way the flash
  // decision does, so it must follow ComputeInitialAeResult.
  return split_hdr_image.TetToAvgLdrValue(
      kForFlashDecision, kHdrLong, metering_map_long_.cref(), config_.color_sat_params,
      long_tet, log_scene_brightness_from_long_ae, high_frequency_str);
}

}  // namespace vexa
