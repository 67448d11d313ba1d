// Parameters of a tile-based frame aligner.
//
// The GPU denoiser does not align frames: it only notices whether a caller
// asked for alignment (and says that it will be ignored), so nothing in the
// library reads these fields.
#ifndef VEXA_SPATIOTEMPORAL_DENOISER_ALIGN_OPTIONS_H_
#define VEXA_SPATIOTEMPORAL_DENOISER_ALIGN_OPTIONS_H_

#include <functional>

#include "base/log_saver.h"

namespace vexa {

struct AlignOptions {
  int min_search_radius = 0;
  int tile_stride = 0;
  int tile_size = 0;
  int lk_iterations_finest_level = 0;
  int lk_iterations_coarser_levels = 0;
  bool lk_normalize_tile_mean_finest_level = false;
  bool lk_normalize_tile_mean_coarser_levels = false;
  bool use_l1_search = false;
  // Called with the fraction done, 0 to 1; may be empty.
  std::function<void(float)> progress_callback;
  // Optional; not owned.
  LogSaver* log_saver = nullptr;
  TimingSaver* timing_saver = nullptr;
};

}  // namespace vexa

#endif  // VEXA_SPATIOTEMPORAL_DENOISER_ALIGN_OPTIONS_H_
