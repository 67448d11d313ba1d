/*
 * Builds a DenoiseParams with one Frequency entry per table row, appended in table order so entry
 * 0 is the finest frequency; no other field of the message is set.
 */
#include "spatiotemporal_denoiser/spatiotemporal_denoise_options.h"

namespace vexa {
namespace brevo {

DenoiseParams DefaultV2DenoiseParams() {
  struct Entry {
    float strength;
    float revert_factor;
    float outlier_threshold;
  };
  // Finest frequency first.
  static constexpr Entry kEntries[] = {
      {1.0f, 0.1f, 0.1f},  {1.0f, 0.5f, 0.25f}, {1.0f, 0.5f, 0.1f},
      {0.5f, 0.5f, 0.5f},  {0.5f, 0.5f, 0.58f},
  };
  DenoiseParams params;
  for (const Entry& entry : kEntries) {
    DenoiseParams::Frequency* frequency = params.add_frequencies();
    frequency->set_strength(entry.strength);
    frequency->set_revert_factor(entry.revert_factor);
    frequency->set_outlier_threshold(entry.outlier_threshold);
  }
  return params;
}

}  // namespace brevo
}  // namespace vexa
