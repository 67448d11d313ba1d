// The named settings of the auto-exposure engine.
//
// Fourteen typed process-wide settings, registered when the library is
// loaded. Nothing in the library parses a command line, so in a host process
// each keeps its default; tests change them with absl::SetFlag and put them
// back afterwards. Each is read where it takes effect:
//
//   if (absl::GetFlag(FLAGS_final_short_tet_override) > 0) { ... }
#ifndef VEXA_AE_AE_FLAGS_H_
#define VEXA_AE_AE_FLAGS_H_

#include "absl/flags/declare.h"

// Overrides of the ideal (pre-constraint) TETs of the per-mode search.
ABSL_DECLARE_FLAG(float, ideal_short_tet_override);
ABSL_DECLARE_FLAG(float, ideal_long_tet_override);
ABSL_DECLARE_FLAG(float, ideal_portrait_tet_gain_scale);
ABSL_DECLARE_FLAG(float, ideal_portrait_tet_gain_override);
// Bias of the long mode's target brightness, on the 0..255 scale.
ABSL_DECLARE_FLAG(float, brightness_bias);

// Overrides applied while the driver finishes the short/long pair.
ABSL_DECLARE_FLAG(bool, clean_live_hdr);
ABSL_DECLARE_FLAG(float, max_hdr_ratio_override);
ABSL_DECLARE_FLAG(float, final_short_tet_override);
ABSL_DECLARE_FLAG(float, final_long_tet_override);
ABSL_DECLARE_FLAG(float, final_portrait_tet_override);

// Limits of the shot's exposure range.
ABSL_DECLARE_FLAG(bool, unlimited_max_tet);
ABSL_DECLARE_FLAG(float, shot_range_max_exposure_time_ms);
ABSL_DECLARE_FLAG(float, unsafe_underexposure);
ABSL_DECLARE_FLAG(bool, unlimited_unsafe_underexposure);

#endif  // VEXA_AE_AE_FLAGS_H_
