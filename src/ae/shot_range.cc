/*
 * Derives and adjusts the TETs of a shot, where a TET is computed as exposure time times gain.
 * ComputeShotTetRange takes its floor from the base frame or the device, takes its ceiling from
 * the smaller of two gain limits, and then raises the ceiling until it is at least both floors.
 * ApplyTetOverrides replaces the AE's TETs with fixed overrides and checks them against that
 * range. ApplyMaxHdrRatio shrinks a long/short ratio above a limit by splitting the cut between
 * the two TETs. Each helper traces its choices to an optional LogSaver.
 */
#include "ae/shot_range.h"

#include <algorithm>
#include <cmath>

#include "absl/flags/flag.h"
#include "absl/strings/str_format.h"
#include "base/str_format.h"
#include "ae/ae_flags.h"
#include "base/logging.h"

namespace vexa {
namespace {

// The weighted long-exposure fraction over which the cut of an excess HDR
// ratio shifts from the long TET (all of it at 0.32 and below) to the short
// TET (all of it at 0.42 and above).
constexpr float kHdrRatioRampStart = 0.32f;
constexpr float kHdrRatioRampEnd = 0.42f;

// A null saver drops the line, so every caller may pass nullptr to run without tracing.
void Trace(LogSaver* log_saver, const std::string& line) {
  if (log_saver != nullptr) log_saver->Send(line);
}

}  // namespace

namespace ae_helper {

// Each stop doubles the TET: +1 turns 10 into 20, and -2 turns 10 into 2.5.
float ApplyExposureCompensation(float exposure_compensation_stops, float tet) {
  return exp2f(exposure_compensation_stops) * tet;
}

// Returns the larger of the two values. It warns only when shot_max_tet exceeds device_max_tet
// times kWarningThreshold; an equal pair returns device_max_tet.
float ComputeMaxTetForAeSearch(float shot_max_tet, float device_max_tet,
                               LogSaver* log_saver) {
  if (shot_max_tet > device_max_tet) {
    if (shot_max_tet > device_max_tet * kWarningThreshold) {
      Trace(log_saver,
            vexa::StrFormat("WARNING: Raising device_max_tet from %.7f to %.7f; "
                            "can't be below shot_max_tet (%.7f) for AE TET "
                            "search.",
                            device_max_tet, shot_max_tet, shot_max_tet));
    }
    return shot_max_tet;
  }
  return device_max_tet;
}

// The shot may go no darker than the base frame unless the device floor is higher or unsafe
// underexposure is allowed. It may go no brighter than the exposure time times the tighter gain
// limit, and the returned max_tet is never below either minimum.
TetRange ComputeShotTetRange(const AeRawFrameMetadata& raw_frame_metadata,
                             const TetRange& device_tet_range,
                             float max_post_capture_gain,
                             float max_overall_gain,
                             bool unlimited_unsafe_underexposure,
                             LogSaver* log_saver) {
  // The base frame's own TET.
  const float capture_tet =
      raw_frame_metadata.exposure_time_ms * raw_frame_metadata.applied_gain;

  TetRange shot;
  // The device floor wins when it lies above the base frame's TET, or when
  // `unlimited_unsafe_underexposure` lets the shot go darker than the base frame.
  if (device_tet_range.min_tet > capture_tet || unlimited_unsafe_underexposure) {
    shot.min_tet = device_tet_range.min_tet;
    Trace(log_saver,
          vexa::StrFormat("  shot_min_tet:  %.3f (from device)", shot.min_tet));
  } else {
    shot.min_tet = capture_tet;
    Trace(log_saver, vexa::StrFormat("  shot_min_tet:  %.3f (from base frame)",
                                     shot.min_tet));
  }

  if (absl::GetFlag(FLAGS_unlimited_max_tet)) {
    shot.max_tet = kMaxConceivableLongTet;
    Trace(log_saver,
          vexa::StrFormat("  shot_max_tet:  %.3f (from --unlimited_max_tet)",
                          shot.max_tet));
  } else {
    float exposure_time_ms = raw_frame_metadata.exposure_time_ms;
    // A positive AE exposure time takes precedence. Otherwise a binned frame's time is split among
    // its exposures: 40 ms binned by 4 counts as 10 ms.
    if (raw_frame_metadata.ae_exposure_time_ms > 0.0f) {
      exposure_time_ms = raw_frame_metadata.ae_exposure_time_ms;
    } else if (raw_frame_metadata.temporal_binning.factor >= 2) {
      // A binned frame sums several exposures; each of them had this share.
      exposure_time_ms /=
          static_cast<float>(raw_frame_metadata.temporal_binning.factor);
    }
    const float max_exposure_time_ms =
        absl::GetFlag(FLAGS_shot_range_max_exposure_time_ms);
    // A flag value of zero or less applies no cap.
    if (max_exposure_time_ms > 0.0f) {
      exposure_time_ms = std::min(exposure_time_ms, max_exposure_time_ms);
    }
    const float overall_gain_tet = exposure_time_ms * max_overall_gain;
    const float post_capture_tet = exposure_time_ms *
                                   raw_frame_metadata.applied_gain *
                                   max_post_capture_gain;
    // The tighter limit is taken, and a tie goes to max_overall_gain. For example, 10 ms with
    // max_overall_gain 8 gives 80, while applied gain 2 with max_post_capture_gain 2 gives 40, so
    // 40 is used.
    if (overall_gain_tet <= post_capture_tet) {
      shot.max_tet = overall_gain_tet;
      Trace(log_saver,
            vexa::StrFormat("  shot_max_tet:  %.3f (from max_overall_gain)",
                            shot.max_tet));
    } else {
      shot.max_tet = post_capture_tet;
      Trace(log_saver,
            vexa::StrFormat("  shot_max_tet:  %.3f (from max_post_capture_gain)",
                            shot.max_tet));
    }
  }

  // Raised first to the shot floor and then to the device floor, so max_tet ends at least as large
  // as both.
  if (shot.min_tet > shot.max_tet) {
    if (shot.min_tet > shot.max_tet * kWarningThreshold) {
      Trace(log_saver,
            vexa::StrFormat("WARNING: Raising shot_max_tet to %.7f; can't be "
                            "below shot_min_tet (%.7f).",
                            shot.min_tet, shot.min_tet));
    }
    shot.max_tet = shot.min_tet;
  }
  if (device_tet_range.min_tet > shot.max_tet) {
    if (device_tet_range.min_tet > shot.max_tet * kWarningThreshold) {
      Trace(log_saver,
            vexa::StrFormat("WARNING: Raising shot_max_tet to %.7f; can't be "
                            "below device_min_tet (%.7f).",
                            device_tet_range.min_tet, device_tet_range.min_tet));
    }
    shot.max_tet = device_tet_range.min_tet;
  }
  return shot;
}

void ApplyTetOverrides(const TetOverrides& tet_overrides,
                       const TetRange& shot_tet_range, LogSaver* log_saver,
                       float* short_tet, float* long_tet, float* portrait_tet) {
  // Kept so that an un-overridden portrait TET can be scaled by the same factor as the long TET at
  // the end.
  const float incoming_long_tet = *long_tet;
  *short_tet = tet_overrides.short_tet_override;
  *long_tet = tet_overrides.long_tet_override;
  if (tet_overrides.from_live_hdr) {
    Trace(log_saver,
          "WARNING: AE: overriding short and long TETs due to live_hdr.");
  }
  if (tet_overrides.from_ae_lock) {
    Trace(log_saver,
          "WARNING: AE: overriding short and long TETs due to ae_lock.");
  }
  Trace(log_saver,
        vexa::StrFormat("AE: Overriding short and long TETs to %.5g and %.5g",
                        *short_tet, *long_tet));

  // The portrait TET is replaced only by a positive override.
  if (tet_overrides.portrait_tet_override > 0.0f) {
    *portrait_tet = tet_overrides.portrait_tet_override;
    Trace(log_saver,
          vexa::StrFormat("AE: Overriding portrait TET (new value: portrait %.5g)",
                          *portrait_tet));
  }

  // The short TET is capped by the smaller of the long TET and a positive portrait TET; a portrait
  // TET of zero or less does not count.
  const float cap = (*portrait_tet > 0.0f && *long_tet > *portrait_tet)
                        ? *portrait_tet
                        : *long_tet;
  if (*short_tet > cap) {
    Trace(log_saver,
          vexa::StrFormat("WARNING: AE: short_tet (%.5f) can not be greater "
                          "than long_tet or portrait_tet; clamping it %.5f.",
                          *short_tet, cap));
    *short_tet = cap;
  }

  // All three TETs are raised to at least the floor, while only the short TET is compared against
  // it.
  if (*short_tet < shot_tet_range.min_tet) {
    Trace(log_saver,
          vexa::StrFormat("WARNING: AE: short TET override is below the minimum "
                          "%.5f; clamping!",
                          shot_tet_range.min_tet));
    *short_tet = std::max(*short_tet, shot_tet_range.min_tet);
    *long_tet = std::max(*long_tet, shot_tet_range.min_tet);
    *portrait_tet = std::max(*portrait_tet, shot_tet_range.min_tet);
  }
  // Values above the maximum are only warned about; they are not clamped.
  if (*short_tet > shot_tet_range.max_tet) {
    Trace(log_saver,
          vexa::StrFormat("WARNING: AE: short TET override is above the maximum "
                          "%.5f!",
                          shot_tet_range.max_tet));
  }
  if (*long_tet > shot_tet_range.max_tet) {
    Trace(log_saver,
          vexa::StrFormat("WARNING: AE: long TET override is above the maximum "
                          "%.5f!",
                          shot_tet_range.max_tet));
  }

  // Without a portrait override, the portrait TET follows the long TET's change: incoming long 20,
  // new long 40 and portrait 30 give 60.
  if (tet_overrides.portrait_tet_override <= 0.0f && *portrait_tet > 0.0f) {
    *portrait_tet *= *long_tet / incoming_long_tet;
  }
}

}  // namespace ae_helper

// Returns false and leaves both TETs untouched for a limit that is not positive, including NaN.
bool ApplyMaxHdrRatio(float max_hdr_ratio,
                      float weighted_fraction_of_pixels_from_long_exposure,
                      float* short_tet, float* long_tet, LogSaver* log_saver) {
  // +infinity passes: no ratio exceeds it, so it limits nothing.
  if (!(max_hdr_ratio > 0.0f)) {
    LOG(ERROR) << vexa::StrFormat("Max HDR ratio (%f) must be a positive number.",
                                  max_hdr_ratio);
    return false;
  }
  // The ratio is long over short, so a limit of 4 allows a long TET up to four times the short
  // one.
  const float ratio = *long_tet / *short_tet;
  // A ratio within the limit leaves both TETs as they are.
  if (max_hdr_ratio >= ratio) return true;

  // 0.42f - 0.32f is 0.099999994f in float, the divisor the ramp uses.
  const float ramp =
      (weighted_fraction_of_pixels_from_long_exposure - kHdrRatioRampStart) /
      (kHdrRatioRampEnd - kHdrRatioRampStart);
  // Written so that a fraction that is not a number counts as 0.
  const float t = ramp > 0.0f ? std::min(ramp, 1.0f) : 0.0f;
  // Short is multiplied by excess^t and long is divided by excess^(1 - t), so the new ratio is
  // exactly the limit. For example, short 1, long 16 and limit 4 give an excess of 4; a fraction
  // of 0.37 gives t of about 0.5, so short becomes 2 and long becomes 8.
  const float excess = ratio / max_hdr_ratio;
  *short_tet *= powf(excess, t);
  *long_tet /= powf(excess, 1.0f - t);

  // At t = 0 only the long TET drops, which dims shadows; at t = 1 only the short TET rises, which
  // clips highlights.
  const char* effect = t == 0.0f   ? "Shadows will be dimmed"
                       : t == 1.0f ? "Highlights will be blown out"
                                   : "Shadows will be dimmed AND highlights "
                                     "will be blown out";
  Trace(log_saver,
        vexa::StrFormat("WARNING: Desired AE HDR ratio (%.2f) exceeds the max "
                        "HDR ratio (%.2f). %s.",
                        ratio, max_hdr_ratio, effect));
  return true;
}

}  // namespace vexa
