#include "ae/tet_search.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "absl/strings/str_format.h"
#include "base/str_format.h"
#include "ae/ldr_brightness.h"
#include "base/logging.h"

namespace vexa {
namespace {

constexpr float kMaxTError = 0.5f;
constexpr float kMaxTErrorHighQuality = 0.05f;
constexpr int kMaxSteps = 32;
constexpr int kMaxStepsHighQuality = 36;
// 255 itself can never be exceeded, so the search would not stop early.
constexpr float kMaxTarget = 254.99f;
// A bracket whose T values still differ by more than this did not converge.
constexpr float kConvergenceWarningLdrRange = 0.3f;
// The cache's "nothing stored": outside every valid range, so never tried.
constexpr float kNoPreviousTet = -1.0f;

// The last interpolated result of each mode, for every AeHelper and thread.
std::atomic<float> g_previous_tet[kAeTypeCount] = {{kNoPreviousTet},
                                                   {kNoPreviousTet}};

std::atomic<float>& PreviousTetSlot(AeType mode) {
  CHECK(mode == kHdrShort || mode == kHdrLong) << "mode " << mode;
  return g_previous_tet[mode];
}

// Where the T value at the log TET `log_tet` should reach `target` between
// the bracket ends, on the line through them, as a share of the bracket.
// Without a usable slope (equal or not-a-number T values) the bracket is
// halved, which keeps every step inside it.
float InterpolationShare(float target, float low_ldr, float high_ldr) {
  const float t = (target - low_ldr) / (high_ldr - low_ldr);
  return std::isfinite(t) ? t : 0.5f;
}

float InterpolateLogTet(float t, float log_low_tet, float log_high_tet) {
  return std::fma(1.0f - t, log_low_tet, t * log_high_tet);
}

}  // namespace

float SearchTetForTarget(AeType mode, float target_avg_ldr_value,
                         const TetRange& search_range,
                         bool high_quality_tet_search,
                         bool cache_previous_result, LogSaver* log_saver,
                         TValueOfTet t_value) {
  std::atomic<float>& slot = PreviousTetSlot(mode);
  const float max_t_error =
      high_quality_tet_search ? kMaxTErrorHighQuality : kMaxTError;
  const int max_steps = high_quality_tet_search ? kMaxStepsHighQuality : kMaxSteps;
  float target = std::min(target_avg_ldr_value, kMaxTarget);
  float low_tet = search_range.min_tet;
  float high_tet = search_range.max_tet;

  // A cached TET strictly inside the range is tried first: on a steady
  // scene it answers with this one evaluation. It is compared with the
  // target before the aim below is known, so a TET cached from another
  // frame that lies on this frame's plateau and meets the target within the
  // tolerance is taken too; telling it from a steady scene's answer would
  // cost an evaluation on every call.
  const float previous_tet = cache_previous_result ? slot.load() : kNoPreviousTet;
  const bool try_previous = low_tet < previous_tet && previous_tet < high_tet;
  float previous_ldr = 0.0f;
  if (try_previous) {
    previous_ldr = t_value(previous_tet);
    if (std::fabs(previous_ldr - target) < max_t_error) return previous_tet;
  }

  // T never falls as the TET grows, so a frame brighter than the target
  // even at the range's minimum is answered with the minimum, the cache
  // left as it was.
  float low_ldr = t_value(low_tet);
  if (low_ldr > target) return low_tet;
  float high_ldr = t_value(high_tet);

  // The search aims no closer than twice the tolerance under the T value
  // of the range's maximum. T stops rising where every paxel half the
  // frame can show has clipped (halves shown black stay black at any
  // gain), and a target on or beyond that plateau would otherwise be met
  // anywhere on it or answered with the maximum, many stops past where T
  // stops rising. Twice, not once: a T value is accepted within the
  // tolerance of the target, and a plateau is seldom quite flat (it still
  // creeps up by tenths of a level over many stops), so a target one
  // tolerance under the plateau's value accepts the plateau itself. Where T
  // still rises at the maximum the answer stays within three tolerances of
  // it. When the whole range's T values lie within twice the tolerance of
  // the maximum's there is no such knee to find, and a target beyond the
  // maximum's T value is answered with the maximum. A target beyond the
  // maximum's reach leaves the cache as it was either way.
  const bool beyond_reach = high_ldr < target;
  const float highest_aim = high_ldr - 2.0f * max_t_error;
  if (target > highest_aim && highest_aim >= low_ldr) {
    target = highest_aim;
  } else if (beyond_reach) {
    return high_tet;
  }

  // A cached TET that missed the target may still meet the aim, or it
  // narrows the bracket from its side.
  if (try_previous) {
    if (std::fabs(previous_ldr - target) < max_t_error) return previous_tet;
    if (previous_ldr > target) {
      high_tet = previous_tet;
      high_ldr = previous_ldr;
    } else {
      low_tet = previous_tet;
      low_ldr = previous_ldr;
    }
  }

  float log_low_tet = std::log(low_tet);
  float log_high_tet = std::log(high_tet);
  // The T values the interpolation uses for the bracket's ends. Plain false
  // position keeps one end for good where T bends sharply (a T that rises
  // and then stops moving, as paxels shown black never brighten): every
  // step then moves the other end by a sliver and 32 steps end many stops
  // from the answer, next to the range end. When an end is kept twice in a
  // row, its distance from the target is halved for the interpolation (the
  // Illinois rule), so the bracket shrinks from both sides; where T is
  // close to linear in log TET the first steps converge as before.
  float low_interp = low_ldr;
  float high_interp = high_ldr;
  int kept = 0;  // +1: the low end was kept last step, -1: the high end
  bool converged = false;
  float result = 0.0f;
  for (int step = 0; step < max_steps; ++step) {
    const float t = InterpolationShare(target, low_interp, high_interp);
    const float log_tet = InterpolateLogTet(t, log_low_tet, log_high_tet);
    const float tet = std::exp(log_tet);
    const float v = t_value(tet);
    if (std::fabs(v - target) < max_t_error) {
      converged = true;
      result = tet;
      break;
    }
    if (v > target) {
      high_tet = tet;
      log_high_tet = log_tet;
      high_ldr = v;
      high_interp = v;
      if (kept == 1) low_interp = target - (target - low_interp) * 0.5f;
      kept = 1;
    } else {
      // Also a T value that is not a number.
      low_tet = tet;
      log_low_tet = log_tet;
      low_ldr = v;
      low_interp = v;
      if (kept == -1) high_interp = target + (high_interp - target) * 0.5f;
      kept = -1;
    }
  }

  if (!converged) {
    const float t = InterpolationShare(target, low_interp, high_interp);
    result = std::exp(InterpolateLogTet(t, log_low_tet, log_high_tet));
    if (log_saver != nullptr &&
        high_ldr - low_ldr > kConvergenceWarningLdrRange) {
      log_saver->Send(vexa::StrFormat(
          "WARNING: AvgLdrValueToTet[%s] failed to converge. Final TET range "
          "[%f,%f] -> %f with LDR range [%f,%f], vs. desired LDR value %f.",
          ToText(mode), low_tet, high_tet, result, low_ldr, high_ldr, target));
    }
  }

  // Only a converged answer is kept. A cached TET whose T value misses the
  // target can only become one end of the next bracket, and a search from a
  // different bracket ends elsewhere on the step in T that kept this one
  // from converging: a steady frame would be answered differently on every
  // call.
  if (cache_previous_result && converged && !beyond_reach && !std::isnan(result)) {
    slot.exchange(result);
  }
  return result;
}

float AvgLdrValueToTet(AeType mode, float target_avg_ldr_value,
                       float log_scene_brightness, float high_frequency_str,
                       const SplitHdrImage& hdr_image,
                       MeteringMapReadView metering_map,
                       const ColorSatParams& color_sat_adj,
                       const TetRange& search_range, bool verbose,
                       bool high_quality_tet_search, bool cache_previous_result,
                       LogSaver* log_saver) {
  // Views of the image's halves, taken once for all evaluations.
  const SplitHdrHalves halves = HalvesOf(hdr_image);
  return SearchTetForTarget(
      mode, target_avg_ldr_value, search_range, high_quality_tet_search,
      cache_previous_result, log_saver, [&](float tet) {
        return TetToAvgLdrValue(halves, kForAe, mode, metering_map,
                                color_sat_adj, tet, log_scene_brightness,
                                high_frequency_str);
      });
}

float GetPreviousTet(AeType mode) { return PreviousTetSlot(mode).load(); }

void SetPreviousTetForTesting(AeType mode, float tet) {
  PreviousTetSlot(mode).exchange(tet);
}

void ResetPreviousTetCacheForTesting() {
  for (std::atomic<float>& slot : g_previous_tet) slot.exchange(kNoPreviousTet);
}

}  // namespace vexa
