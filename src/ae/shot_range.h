// Turning ideal TETs into final ones: exposure compensation, manual TET
// overrides and the long/short ratio limit, plus the TET range a re-exposed
// shot can reach.
//
// None of these keep state. Trace lines go to the LogSaver given, when it is
// not null; none is produced without one.
//
//   float short_tet = ae_helper::ApplyExposureCompensation(stops, ideal_short);
//   if (!ApplyMaxHdrRatio(8.0f, weighted_fraction, &short_tet, &long_tet,
//                         log_saver)) { ... }
#ifndef VEXA_AE_SHOT_RANGE_H_
#define VEXA_AE_SHOT_RANGE_H_

#include "ae/ae_types.h"
#include "base/log_saver.h"

namespace vexa {
namespace ae_helper {

// A maximum raised to meet another bound is warned about only when it
// grows by more than this factor; the factor decides the warning, never a
// value.
constexpr float kWarningThreshold = 1.01f;
// The shot's maximum TET with the setting unlimited_max_tet.
constexpr float kMaxConceivableLongTet = 10000000.0f;

// exp2f(exposure_compensation_stops) x tet.
float ApplyExposureCompensation(float exposure_compensation_stops, float tet);

// The TET the exposure search may reach in a re-exposure run: the larger of
// the shot's and the device's maximum. Warns when the shot maximum raises the
// device maximum by more than 1 %.
float ComputeMaxTetForAeSearch(float shot_max_tet, float device_max_tet,
                               LogSaver* log_saver);

// The TETs a re-exposure of the frame described by `raw_frame_metadata` can
// reach. The minimum is the frame's own TET (exposure time x applied gain),
// or the device minimum when that is larger or when
// `unlimited_unsafe_underexposure`. The maximum is the smaller of the
// effective exposure time x `max_overall_gain` and effective exposure time x
// applied gain x `max_post_capture_gain` (10,000,000 with the setting
// unlimited_max_tet), where the effective exposure time is
// ae_exposure_time_ms when positive, else the exposure time divided by a
// temporal binning factor of 2 or more, capped by the setting
// shot_range_max_exposure_time_ms when that is positive. The maximum is then
// raised to the minimum and to the device minimum where needed, so max >= min
// always holds.
TetRange ComputeShotTetRange(const AeRawFrameMetadata& raw_frame_metadata,
                             const TetRange& device_tet_range,
                             float max_post_capture_gain,
                             float max_overall_gain,
                             bool unlimited_unsafe_underexposure,
                             LogSaver* log_saver);

// Replaces the short and long TETs by the overrides (the caller has checked
// that both are positive) and the portrait TET by its override when that is
// positive. The short TET is then lowered to the portrait TET (when positive
// and below the long one) or the long TET; below the shot minimum all three
// are raised to it (the portrait TET too, even from 0); above the shot
// maximum they are only reported. Without a portrait override a positive
// portrait TET follows the long TET's change.
void ApplyTetOverrides(const TetOverrides& tet_overrides,
                       const TetRange& shot_tet_range, LogSaver* log_saver,
                       float* short_tet, float* long_tet, float* portrait_tet);

}  // namespace ae_helper

// Limits long / short to `max_hdr_ratio`. The excess ratio is taken from the
// long TET when the scene comes mostly from the short exposure (weighted
// long-exposure fraction w <= 0.32), from the short TET when it comes mostly
// from the long one (w >= 0.42), and shared in between; afterwards the ratio
// equals `max_hdr_ratio`. A ratio already within the limit changes nothing;
// +infinity is no limit.
//
// Returns false, after an ERROR line, leaving both TETs unchanged, when
// `max_hdr_ratio` is not a positive number (0, negative or NaN): no limit
// can be applied and a division by it would turn the TETs into infinity or
// NaN.
bool ApplyMaxHdrRatio(float max_hdr_ratio,
                      float weighted_fraction_of_pixels_from_long_exposure,
                      float* short_tet, float* long_tet, LogSaver* log_saver);

}  // namespace vexa

#endif  // VEXA_AE_SHOT_RANGE_H_
