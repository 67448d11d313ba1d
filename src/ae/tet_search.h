// The TET search: the exposure at which the rendered frame reaches a target
// brightness.
//
// The search interpolates the T value (the 0..255 brightness of the frame
// rendered at a TET, TetToAvgLdrValue of ae/ldr_brightness.h) linearly
// against the logarithm of the TET (false position, always replacing the end
// on the side of the new value; an end kept twice in a row has its distance
// from the target halved for the interpolation, so a sharply bending T
// still converges). The last result of each mode is remembered for the
// whole process (two atomic floats, shared by every AeHelper and thread); a
// later search of the same mode tries a cached TET strictly inside the
// range first and either takes it as the answer (one evaluation on a
// steady scene) or as one end of its bracket.
//
//   float tet = AvgLdrValueToTet(kHdrShort, target, log_sb, -1.0f, hdr, map,
//                                color_sat, range, /*verbose=*/false,
//                                /*high_quality_tet_search=*/false,
//                                /*cache_previous_result=*/true, log_saver);
#ifndef VEXA_AE_TET_SEARCH_H_
#define VEXA_AE_TET_SEARCH_H_

#include "absl/functional/function_ref.h"
#include "ae/ae_types.h"
#include "ae/metering_map.h"
#include "ae/split_hdr_image.h"
#include "base/log_saver.h"

namespace vexa {

// The T value of the frame rendered at a TET.
using TValueOfTet = absl::FunctionRef<float(float tet)>;

// The TET within `search_range` whose T value (`t_value`) is within the
// tolerance (0.5, or 0.05 with `high_quality_tet_search`) of
// min(`target_avg_ldr_value`, 254.99), or, after 32 (36) steps, the best
// interpolation on the final bracket (with a convergence warning to
// `log_saver` when its T values still differ by more than 0.3).
//
// With `cache_previous_result` the mode's cached TET is tried first when
// strictly inside the range: within the tolerance of the target it is the
// answer, after that one evaluation. Otherwise the range's ends are
// rendered. A target below the T value of the range minimum gives the
// minimum. Above, the search aims no closer than twice the tolerance under
// the T value of the range maximum: a target beyond it, or within two
// tolerances of it, is met where T comes within two tolerances of that
// value, which on a frame whose T stops rising (all its visible paxels
// clipped) is where it stops, not the range end or anywhere on the plateau;
// when the whole range's T values lie within two tolerances of the
// maximum's, a target beyond reach gives the maximum. A cached TET that
// missed the target may still meet the aimed value (the answer) or becomes
// the end of the bracket on its side.
//
// `search_range` must be valid (0 < min_tet <= max_tet). A search that
// converged by interpolation stores its result in the cache, while a cached
// answer, the answer to a target beyond either end's reach and a search
// that did not converge leave the cache as it was (a non-converged result
// could not answer the next search, only move its bracket, so the same
// frame would be answered differently each time).
//
// T is assumed not to fall as the TET grows. The result is never NaN: where
// the bracket gives no slope to interpolate (equal or not-a-number T values
// at its ends) the step halves the bracket in log TET instead, and NaN is
// never cached.
float SearchTetForTarget(AeType mode, float target_avg_ldr_value,
                         const TetRange& search_range,
                         bool high_quality_tet_search,
                         bool cache_previous_result, LogSaver* log_saver,
                         TValueOfTet t_value);

// SearchTetForTarget with T(tet) the T value (kForAe) of `hdr_image` for
// `mode`, rendered with `color_sat_adj` and weighted by `metering_map`, with
// the mode's `log_scene_brightness` and `high_frequency_str`. `verbose` is
// not used.
float AvgLdrValueToTet(AeType mode, float target_avg_ldr_value,
                       float log_scene_brightness, float high_frequency_str,
                       const SplitHdrImage& hdr_image,
                       MeteringMapReadView metering_map,
                       const ColorSatParams& color_sat_adj,
                       const TetRange& search_range, bool verbose,
                       bool high_quality_tet_search, bool cache_previous_result,
                       LogSaver* log_saver);

// The cached TET of `mode`; -1 when nothing has been stored.
float GetPreviousTet(AeType mode);

// Stores `tet` as the cached TET of `mode` (-1 forgets it). For tests, which
// need a known cache; the engine itself writes the cache only through the
// search.
void SetPreviousTetForTesting(AeType mode, float tet);

// Forgets both cached TETs, as at process start.
void ResetPreviousTetCacheForTesting();

}  // namespace vexa

#endif  // VEXA_AE_TET_SEARCH_H_
