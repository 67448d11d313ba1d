// The per-mode exposure search: the ideal short, long and portrait TETs of
// one frame.
//
// Each mode (kHdrShort keeps the highlights, kHdrLong exposes the shadows)
// describes the frame by its feature vector and log scene brightness, scores
// the training exemplars of that mode whose log scene brightness lies within
// a window around the frame's, turns the good matches into a target T value
// (a weighted mean of their avg_ldr_value) and, in the long mode, a portrait
// TET gain, and searches the TET at which the rendered frame reaches the
// target. RunDualAe runs the two modes as two tasks of the context's task
// system, then applies the ideal-TET settings.
//
//   RunAeParams params;
//   params.search_range = device_range;
//   params.ae_training_db = AeTrainingDatabase::GetStaticInstance();
//   params.context = &context;
//   AeModeResult short_result, long_result, portrait_result;
//   RunDualAe(hdr, short_map, long_map, params, &short_result, &long_result,
//             &portrait_result);
#ifndef VEXA_AE_DUAL_AE_H_
#define VEXA_AE_DUAL_AE_H_

#include <cstdint>
#include <vector>

#include "absl/functional/function_ref.h"
#include "ae/ae_types.h"
#include "ae/exemplar.h"
#include "ae/metering_map.h"
#include "ae/split_hdr_image.h"
#include "ae/training_database.h"
#include "base/context.h"
#include "base/log_saver.h"

namespace vexa {

// Tuning of the exemplar matching, indexed by AeType.
// Half-width of the log-scene-brightness window of candidate exemplars.
extern const float kLogSceneBrightnessAeMatchThresh[kAeTypeCount];
// Share of the best score a match must reach to count.
extern const float kMaxScoreRelativeThresh[kAeTypeCount];
// Target T value when nothing matches.
constexpr float kDefaultTValue = 128.0f;
// Long-mode portrait TET gain when no portrait exemplar matches.
constexpr float kDefaultPortraitTetGain = 1.16f;

// Parameters of one run of both modes.
struct RunAeParams {
  // The TETs the search may return; must be valid.
  TetRange search_range;
  // Not owned, never null: the exemplars of each mode, sorted by ascending
  // log_scene_brightness.
  const AeTrainingDatabase* ae_training_db = nullptr;
  // Passed through to the T value.
  ColorSatParams color_sat_adj;
  // True: the two modes run in turn on the calling thread instead of as two
  // tasks; the results are the same either way.
  bool verbose = false;
  // For the log scene brightness.
  float device_sensitivity = 0.0f;
  // Not owned, may be null. The two modes run as tasks of its task system;
  // without one (or without a context) on the calling thread.
  const Context* context = nullptr;
  // Tighter tolerance and more steps in the TET search.
  bool high_quality_tet_search = false;
  // True when the caller will relight faces. When false and the frame has
  // faces, the long mode takes part of the portrait gain into its own TET
  // (the portrait TET stays as it was).
  bool relighting_expected = false;
  // Use and update the process-wide previous-result cache of the search.
  bool cache_previous_result = false;
  // Not owned, may be null: receives warnings.
  LogSaver* log_saver = nullptr;
};

// Runs the short mode (with `metering_map_short`) and the long mode (with
// `metering_map_long`) over `hdr` and writes the ideal TETs, targets,
// confidences, best-match fingerprints, log scene brightness and
// high-frequency strength of each mode, and the portrait result (the long
// ideal TET times the portrait TET gain). final_tet is left for the driver.
// Then the settings ideal_short_tet_override, ideal_long_tet_override,
// ideal_portrait_tet_gain_override and ideal_portrait_tet_gain_scale apply,
// in that order. All three pointers must be valid; the metering maps must
// have the size of `hdr`. Never fails: without training exemplars a mode
// logs an ERROR line and aims at kDefaultTValue.
//
// Where matching leaves no usable weight (a lone match at or near the
// relative threshold), the target is kDefaultTValue rather than a
// brightness pulled towards 0; the portrait compensation is skipped for a
// target that is not positive; and a long mode without a positive portrait
// gain moves nothing into the long TET.
void RunDualAe(const SplitHdrImage& hdr, MeteringMapReadView metering_map_short,
               MeteringMapReadView metering_map_long, const RunAeParams& params,
               AeModeResult* short_result, AeModeResult* long_result,
               AeModeResult* portrait_result);

namespace dual_ae_internal {

// A training exemplar scored against the frame.
struct ExemplarMatch {
  int index;    // into the exemplars scored
  float score;  // CompareAeHistograms; 0 = no match
};

// The candidates of one mode's matching, in window order.
struct ExemplarMatches {
  std::vector<ExemplarMatch> candidates;
  // Best score among the exemplars with a brightness target
  // (avg_ldr_value > 0), and among those with a portrait gain; 0 for none.
  float max_score = 0.0f;
  float max_score_portrait = 0.0f;
};

// [start, end): the exemplars (sorted by ascending log scene brightness)
// within the mode's window of `log_scene_brightness`, both ends included.
void GetStartEndIndices(AeType mode, const AeExemplar* exemplars, int count,
                        float log_scene_brightness, int* start, int* end);

// Scores `frame` against exemplars[start, end) for `mode`, leaving out those
// for which `skip` is true. An exemplar with a brightness target (or a
// portrait gain) is kept when its score reaches the mode's relative
// threshold times the best score of its kind seen so far, or always with
// `keep_all`; one that fails against the running best would also fail
// against the final best, so nothing the weighting uses is lost.
ExemplarMatches ScoreExemplars(AeType mode, const AeExemplar& frame,
                               const AeExemplar* exemplars, int start, int end,
                               absl::FunctionRef<bool(int)> skip, bool keep_all);

// The target T value of `matches` (indices into `exemplars`): the mean
// avg_ldr_value of the candidates with a brightness target scoring at least
// the relative threshold times max_score, each weighted by the square of
// max(score x (1 / (max_score + 0.001)) x scale + bias, 0) (0 at the
// threshold, almost 1 for the best). False, leaving `*target` as it was,
// when max_score is 0 or the weights sum below 0.001 (a target taken from
// them would be pulled towards 0). `*top_match_fingerprint` becomes the
// fingerprint of the last candidate with the best score, when there is one.
bool WeightedTarget(AeType mode, const AeExemplar* exemplars,
                    const ExemplarMatches& matches, float* target,
                    uint32_t* top_match_fingerprint);

// The mean of the metering map's face channel over all its pixels.
float ComputeFacePixelFraction(MeteringMapReadView metering_map);

// Moves the brightness `target` (0..255) by `brightness_bias` (clamped to
// [-100, 100]) along a power curve that keeps 0 and 255 and takes 127.5 to
// 127.5 + bias. A bias of 0 returns the target unchanged.
float ApplyBrightnessBias(float target, float brightness_bias);

}  // namespace dual_ae_internal

}  // namespace vexa

#endif  // VEXA_AE_DUAL_AE_H_
