/*
 * Defines the fourteen auto-exposure settings declared in ae/ae_flags.h, each with its default and
 * help text. Every float override defaults to 0, which leaves it off, because each acts only when
 * its value is above 0.
 */
#include "ae/ae_flags.h"

#include "absl/flags/flag.h"

ABSL_FLAG(float, ideal_short_tet_override, 0.0f,
          "If > 0, replaces the ideal short TET before constraints.");
ABSL_FLAG(float, ideal_long_tet_override, 0.0f,
          "If > 0, replaces the ideal long TET before constraints.");
ABSL_FLAG(float, ideal_portrait_tet_gain_scale, 0.0f,
          "If > 0, multiplies the ideal portrait TET gain.");
ABSL_FLAG(float, ideal_portrait_tet_gain_override, 0.0f,
          "If > 0, replaces the ideal portrait TET gain; "
          "ideal_portrait_tet_gain_scale is then ignored.");
// Zero is both the default and the off value, so a bias is applied only when set to something
// other than 0.
ABSL_FLAG(float, brightness_bias, 0.0f,
          "Bias applied to the long mode's target brightness (0..255 scale). "
          "Range -100..100; 0 disables.");
ABSL_FLAG(bool, clean_live_hdr, false,
          "Ignore the maximum-HDR-ratio override and the short/long TET "
          "overrides.");
ABSL_FLAG(float, max_hdr_ratio_override, 0.0f,
          "If > 0, replaces the maximum HDR ratio, taking precedence over the "
          "per-run max_hdr_ratio_override parameter.");
ABSL_FLAG(float, final_short_tet_override, 0.0f,
          "If > 0, replaces the final short TET.");
// The short TET is lowered so that it never ends above the long one: with a long override of 20
// and a short TET of 30, both become 20.
ABSL_FLAG(float, final_long_tet_override, 0.0f,
          "If > 0, replaces the final long TET; the short TET is lowered to it "
          "if needed.");
ABSL_FLAG(float, final_portrait_tet_override, 0.0f,
          "If > 0, replaces the final portrait TET; the short TET is lowered "
          "to it if needed.");
ABSL_FLAG(bool, unlimited_max_tet, false,
          "In re-exposure, the shot's maximum TET becomes 10,000,000, ignoring "
          "both gain limits (the HDR-ratio limit still applies).");
ABSL_FLAG(float, shot_range_max_exposure_time_ms, 0.0f,
          "If > 0, caps the exposure time used for the shot's maximum TET, in "
          "milliseconds.");
// Unlike the overrides, this setting is a factor with a default of 1.1, so a value of 0 does not
// turn it off.
ABSL_FLAG(float, unsafe_underexposure, 1.1f,
          "Underexposure allowed beyond the safe amount, as a factor.");
ABSL_FLAG(bool, unlimited_unsafe_underexposure, false,
          "The unsafe underexposure factor becomes infinite, and in re-exposure "
          "the shot's minimum TET is taken from the device instead of the base "
          "frame.");
