/*
 * Matches one frame against the training exemplars of each exposure mode and turns the matches
 * into ideal TETs. RunDualAe runs RunAe once per mode, either in turn or as two parallel tasks;
 * each RunAe writes only its own result structs. RunAe builds the frame's exemplar, narrows the
 * sorted exemplar list to a brightness window with GetStartEndIndices, and scores that window with
 * ScoreExemplars. WeightedTarget then derives a target T value; the long mode also derives a
 * portrait gain, biases the target, searches the TET and may move part of the gain into it. The
 * flag overrides apply only after both modes finish.
 */
#include "ae/dual_ae.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/strings/str_format.h"
#include "base/str_format.h"
#include "absl/types/span.h"
#include "ae/ae_flags.h"
#include "ae/exemplar.h"
#include "ae/features.h"
#include "ae/tet_search.h"
#include "ae/weighted_histogram.h"
#include "base/logging.h"
#include "base/parallel_for.h"

namespace vexa {

// Example: with a half-width of 2.0 and a frame log brightness of 5.0, the candidates are the
// exemplars in [3.0, 7.0].
const float kLogSceneBrightnessAeMatchThresh[kAeTypeCount] = {2.5f, 2.0f};
// A match counts when its score reaches this fraction of the best score of its kind.
const float kMaxScoreRelativeThresh[kAeTypeCount] = {0.38f, 0.56f};

namespace {

// 1 / (1 - relative threshold) and -threshold / (1 - threshold): a match at
// the threshold weighs 0, the best match almost 1.
constexpr float kMaxScoreScale[kAeTypeCount] = {1.6129032f, 2.2727273f};
// Weight = score / (max + 0.001) x scale + bias. With rel 0.38, a score of 0.38 x max gives about
// 0.38 x 1.613 - 0.613, which is about 0 (clamped there), and the best score gives just under 1.
constexpr float kMaxScoreBias[kAeTypeCount] = {-0.6129032f, -1.2727273f};
// Keeps the divisions finite: added to the best score, and the lower bound
// of a weight sum before dividing by it.
constexpr float kMinWeight = 0.001f;
// Bounds of the portrait gain's brightness compensation, which is the ratio
// of the portrait exemplars' brightness to the target raised to 2.2.
constexpr float kMaxPortraitCompensationRatio = 1.3f;
constexpr float kMinPortraitCompensationRatio = 0.7692308f;  // 1 / 1.3
// Example: a ratio of 1.1 gives 1.1^2.2, about 1.233, within bounds; a ratio of 1.2 gives about
// 1.49, clamped to 1.3.
constexpr float kPortraitCompensationExponent = 2.2f;
// Face transfer: the share of the portrait gain moved into the long TET
// rises from 0 at a face size of kLoFaceSize to kMaxTransfer at kHiFaceSize.
constexpr float kMaxTransfer = 0.8f;
constexpr float kLoFaceSize = 0.02f;
// Example: a face fraction of 0.0025 gives a size of 0.05, (0.05 - 0.02) x 16.67 = 0.5, so the
// transfer is 0.4; sizes of 0.08 and above give 0.8.
constexpr float kFaceSizeRampScale = 16.666668f;  // 1 / (0.08 - 0.02)
// The float nearest 1 / 255.
constexpr float kInv255 = 0.003921569f;
// The brightness bias flag is clamped to plus or minus this before the power curve is built.
constexpr float kMaxBrightnessBias = 100.0f;

// Orders by log_scene_brightness only, so lower_bound and upper_bound rely on the exemplars being
// sorted ascending by it.
bool CompareLogSceneBrightness(const AeExemplar& lhs, const AeExemplar& rhs) {
  return lhs.log_scene_brightness < rhs.log_scene_brightness;
}

// The frame described as an exemplar: the left operand of every comparison.
AeExemplar GenerateHistogramForAe(AeType mode, const SplitHdrImage& hdr_image,
                                  MeteringMapReadView metering_map,
                                  const RunAeParams& params) {
  WeightedHistogram histograms[kAeHistogramCount];
  AeExemplar frame{};
  // Without a caller context, a Context built from nullptr is used.
  const Context context =
      params.context != nullptr ? *params.context : Context(nullptr);
  HdrImageToWeightedAeSamples(hdr_image, metering_map,
                              params.device_sensitivity, context,
                              &frame.histogram_shift,
                              &frame.log_scene_brightness,
                              absl::MakeSpan(histograms));
  WeightedValuesToAeFeatureVector(mode, absl::MakeConstSpan(histograms),
                                  &frame.features);
  // The frame carries no target or portrait gain of its own, so these stay 0.
  frame.avg_ldr_value = 0.0f;
  frame.fraction_pixels_clipped = hdr_image.fraction_pixels_clipped();
  frame.has_faces = hdr_image.has_faces() ? 1u : 0u;
  frame.portrait_tet_gain = 0.0f;
  return frame;
}

void RunAe(AeType mode, const SplitHdrImage& hdr_image,
           MeteringMapReadView metering_map, const RunAeParams& params,
           AeModeResult* result, AeModeResult* portrait_result) {
  // A portrait result is only allowed in the long mode, and the long mode writes to it
  // unconditionally, so the long mode must be given one.
  if (portrait_result != nullptr) {
    CHECK(mode == kHdrLong);
  }
  *result = AeModeResult();
  if (mode == kHdrLong) *portrait_result = AeModeResult();

  const AeExemplar frame =
      GenerateHistogramForAe(mode, hdr_image, metering_map, params);
  result->log_scene_brightness = frame.log_scene_brightness;

  const AeExemplarList& coeffs = params.ae_training_db->list(mode);
  float target = kDefaultTValue;
  float portrait_tet_gain = 0.0f;
  // With no exemplars, the target stays kDefaultTValue and the portrait gain stays 0, so the long
  // mode's portrait ideal_tet comes out 0 and no face transfer happens.
  if (coeffs.count() == 0) {
    LOG(ERROR) << vexa::StrFormat(
        "No AE training examples; using default T value of %f.",
        kDefaultTValue);
  } else {
    int start = 0;
    int end = 0;
    dual_ae_internal::GetStartEndIndices(mode, coeffs.model(), coeffs.count(),
                                         frame.log_scene_brightness, &start, &end);
    const float rel = kMaxScoreRelativeThresh[mode];
    const AeExemplar* model = coeffs.model();
    const bool has_debug = coeffs.HasDebug();
    // Exemplars flagged inactive in the debug data are skipped; verbose keeps every scored
    // candidate.
    const dual_ae_internal::ExemplarMatches matches = dual_ae_internal::ScoreExemplars(
        mode, frame, model, start, end,
        [&](int j) { return has_debug && coeffs.debug()[j].active == 0; }, params.verbose);
    const float max_score_portrait = matches.max_score_portrait;

    result->confidence = matches.max_score;
    if (mode == kHdrLong) portrait_result->confidence = max_score_portrait;

    // The return value is ignored: on false, the target keeps kDefaultTValue.
    dual_ae_internal::WeightedTarget(mode, model, matches, &target,
                                     &result->top_match_fingerprint);
    const float scale = kMaxScoreScale[mode];
    const float bias = kMaxScoreBias[mode];

    if (mode == kHdrLong) {
      // Kept when no portrait exemplar scores above 0.
      portrait_tet_gain = kDefaultPortraitTetGain;
      float ldr_from_portrait_set = 0.0f;
      float ldr_from_portrait_set_weight_sum = 0.0f;
      if (max_score_portrait > 0.0f) {
        // Same threshold and weight formula as WeightedTarget, but the weight is not squared here.
        const float min_score_portrait = max_score_portrait * rel;
        const float inv_max_score_portrait =
            (1.0f / (max_score_portrait + kMinWeight)) * scale;
        float gain_sum = 0.0f;
        float gain_weight_sum = 0.0f;
        for (const dual_ae_internal::ExemplarMatch& c : matches.candidates) {
          const AeExemplar& exemplar = model[c.index];
          // Written as !(a >= b), so a NaN score is dropped too.
          if (!(c.score >= min_score_portrait) ||
              !(exemplar.portrait_tet_gain > 0.0f)) {
            continue;
          }
          const float match_weight =
              std::max(c.score * inv_max_score_portrait + bias, 0.0f);
          gain_weight_sum += match_weight;
          gain_sum += match_weight * exemplar.portrait_tet_gain;
          if (exemplar.avg_ldr_value > 0.0f) {
            ldr_from_portrait_set_weight_sum += match_weight;
            ldr_from_portrait_set += match_weight * exemplar.avg_ldr_value;
          }
          // Several candidates can tie at the best score; the last one in window order sets the
          // fingerprint.
          if (c.score >= max_score_portrait) {
            portrait_result->top_match_fingerprint = exemplar.GetFingerprint();
          }
        }
        // When every weight is 0, gain_sum is 0 and the gain comes out 0.
        portrait_tet_gain = gain_sum / std::max(gain_weight_sum, kMinWeight);
      }
      // Portrait exemplars brighter than the target ask for more gain, darker
      // ones for less. A target that is not positive gives no ratio.
      if (ldr_from_portrait_set_weight_sum != 0.0f && target > 0.0f) {
        // Example: portrait exemplars averaging 140 against a target of 127 give a ratio of about
        // 1.10, and the gain is multiplied by about 1.24.
        const float ratio =
            (ldr_from_portrait_set /
             std::max(ldr_from_portrait_set_weight_sum, kMinWeight)) /
            target;
        const float gain_compensation =
            std::clamp(powf(ratio, kPortraitCompensationExponent),
                       kMinPortraitCompensationRatio,
                       kMaxPortraitCompensationRatio);
        // After compensation, the gain is floored at 1.
        portrait_tet_gain = std::max(portrait_tet_gain * gain_compensation, 1.0f);
      }
    }
  }

  // -1 stays in the short mode's result, which has no high-frequency strength.
  float high_frequency_str = -1.0f;
  if (mode == kHdrLong) {
    high_frequency_str = frame.ComputeHighFrequencyStr();
    // The bias moves the target before the search, so it changes the long TET and not only the
    // reported target.
    target = dual_ae_internal::ApplyBrightnessBias(
        target, absl::GetFlag(FLAGS_brightness_bias));
  }

  float ae_tet = AvgLdrValueToTet(
      mode, target, frame.log_scene_brightness, high_frequency_str, hdr_image,
      metering_map, params.color_sat_adj, params.search_range, params.verbose,
      params.high_quality_tet_search, params.cache_previous_result,
      params.log_saver);

  // Without relighting, a face keeps part of its portrait brightening in the
  // long exposure itself; the portrait TET (gain x long TET) is unchanged.
  // Without a positive gain there is nothing to move (and the long TET would
  // be scaled towards 0).
  if (mode == kHdrLong && hdr_image.has_faces() && !params.relighting_expected &&
      portrait_tet_gain > 0.0f) {
    // The fraction is an area; its square root is a linear face size.
    const float face_frac =
        dual_ae_internal::ComputeFacePixelFraction(metering_map);
    const float face_size = std::sqrt(face_frac);
    const float transfer =
        std::clamp((face_size - kLoFaceSize) * kFaceSizeRampScale, 0.0f, 1.0f) *
        kMaxTransfer;
    if (transfer > 0.0f) {
      if (params.log_saver != nullptr) {
        params.log_saver->Send(vexa::StrFormat(
            "WARNING: relighting_expected was false, so vexa AE migrated %d%% "
            "of portrait_tet_gain (which was %.2f) into the long_tet.",
            static_cast<int>(lroundf(transfer * 100.0f)), portrait_tet_gain));
      }
      // ae_tet x g^t and g^(1 - t) keep their product g x ae_tet. Example: g = 1.5 and t = 0.4
      // give the long TET x1.176 and a gain of 1.275.
      ae_tet *= powf(portrait_tet_gain, transfer);
      portrait_tet_gain = powf(portrait_tet_gain, 1.0f - transfer);
    }
  }

  result->target_avg_ldr = target;
  result->ideal_tet = ae_tet;
  result->high_frequency_str = high_frequency_str;
  if (mode == kHdrLong) portrait_result->ideal_tet = portrait_tet_gain * ae_tet;
}

}  // namespace

namespace dual_ae_internal {

// lower_bound of lsb - t and upper_bound of lsb + t, so exemplars exactly at either edge are
// included; an empty window gives start == end.
void GetStartEndIndices(AeType mode, const AeExemplar* exemplars, int count,
                        float log_scene_brightness, int* start, int* end) {
  const float t = kLogSceneBrightnessAeMatchThresh[mode];
  const AeExemplar* last = exemplars + count;
  AeExemplar key{};
  key.log_scene_brightness = log_scene_brightness - t;
  *start = static_cast<int>(
      std::lower_bound(exemplars, last, key, CompareLogSceneBrightness) - exemplars);
  key.log_scene_brightness = log_scene_brightness + t;
  *end = static_cast<int>(
      std::upper_bound(exemplars, last, key, CompareLogSceneBrightness) - exemplars);
}

// The first exemplar of each kind passes, because the running best is still 0. Later ones must
// reach rel times the best seen so far.
ExemplarMatches ScoreExemplars(AeType mode, const AeExemplar& frame,
                               const AeExemplar* exemplars, int start, int end,
                               absl::FunctionRef<bool(int)> skip, bool keep_all) {
  const float rel = kMaxScoreRelativeThresh[mode];
  ExemplarMatches matches;
  matches.candidates.reserve(std::max(end - start, 0));
  for (int j = start; j < end; ++j) {
    if (skip(j)) continue;
    const AeExemplar& exemplar = exemplars[j];
    const float score = CompareAeHistograms(frame, exemplar, mode);
    const bool regular = exemplar.avg_ldr_value > 0.0f &&
                         (score >= matches.max_score * rel || keep_all);
    if (regular) matches.max_score = std::max(score, matches.max_score);
    const bool portrait = exemplar.portrait_tet_gain > 0.0f &&
                          (score >= matches.max_score_portrait * rel || keep_all);
    if (portrait) matches.max_score_portrait = std::max(score, matches.max_score_portrait);
    // An exemplar that qualifies both ways is stored once.
    if (regular || portrait) matches.candidates.push_back({j, score});
  }
  return matches;
}

bool WeightedTarget(AeType mode, const AeExemplar* exemplars,
                    const ExemplarMatches& matches, float* target,
                    uint32_t* top_match_fingerprint) {
  const float max_score = matches.max_score;
  // max_score is 0 when no exemplar with a brightness target passed, and then there is no target.
  if (max_score == 0.0f) return false;
  const float rel = kMaxScoreRelativeThresh[mode];
  const float min_score = max_score * rel;
  const float inv_max_score = (1.0f / (max_score + kMinWeight)) * kMaxScoreScale[mode];
  const float bias = kMaxScoreBias[mode];
  float weight_sum = 0.0f;
  float target_avg_ldr_value = 0.0f;
  for (const ExemplarMatch& c : matches.candidates) {
    const AeExemplar& exemplar = exemplars[c.index];
    if (!(c.score >= min_score) || !(exemplar.avg_ldr_value > 0.0f)) continue;
    float match_weight = std::max(c.score * inv_max_score + bias, 0.0f);
    // Squaring favours the closest matches: a weight of 0.5 counts a quarter as much as one of 1.
    match_weight *= match_weight;
    weight_sum += match_weight;
    target_avg_ldr_value += match_weight * exemplar.avg_ldr_value;
    if (c.score >= max_score) *top_match_fingerprint = exemplar.GetFingerprint();
  }
  // Matches that weigh (almost) nothing carry no target: dividing by the
  // floor would pull it towards 0 and the search to the minimum TET.
  if (!(weight_sum >= kMinWeight)) return false;
  *target = target_avg_ldr_value * (1.0f / std::max(weight_sum, kMinWeight));
  return true;
}

float ComputeFacePixelFraction(MeteringMapReadView metering_map) {
  const int width = static_cast<int>(metering_map.width());
  const int height = static_cast<int>(metering_map.height());
  float sum = 0.0f;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      sum += metering_map(x, y, kMeteringMapFaceChannel);
    }
  }
  // The average over width x height pixels of the face channel.
  return sum * (1.0f / static_cast<float>(width * height));
}

float ApplyBrightnessBias(float target, float brightness_bias) {
  const float b =
      std::clamp(brightness_bias, -kMaxBrightnessBias, kMaxBrightnessBias);
  if (b == 0.0f) return target;
  // log base 0.5 of (0.5 + b / 255): the power that takes mid-grey 0.5 to
  // 0.5 + b / 255.
  const float power = std::log(0.5f + b * kInv255) / -0.6931472f;
  // Negative targets map to 0 and targets above 255 to 255, so x stays in [0, 1].
  const float x = target < 0.0f ? 0.0f : std::min(target, 255.0f) * kInv255;
  // Example: b = 20 gives log(0.5784) / -0.693, about 0.79; a target of 128 gives x = 0.502 and
  // 255 x 0.502^0.79, about 148.
  return 255.0f * powf(x, power);
}

}  // namespace dual_ae_internal

// Every result pointer is required, even when the portrait result will be overridden.
void RunDualAe(const SplitHdrImage& hdr, MeteringMapReadView metering_map_short,
               MeteringMapReadView metering_map_long, const RunAeParams& params,
               AeModeResult* short_result, AeModeResult* long_result,
               AeModeResult* portrait_result) {
  CHECK(short_result != nullptr && long_result != nullptr &&
        portrait_result != nullptr);
  // Index 0 runs the short mode and index 1 the long mode; each writes its own result structs, so
  // the two tasks share no output.
  auto task = [&](int index) {
    if (index == 0) {
      RunAe(kHdrShort, hdr, metering_map_short, params, short_result, nullptr);
    } else {
      RunAe(kHdrLong, hdr, metering_map_long, params, long_result,
            portrait_result);
    }
  };
  // Verbose runs both modes in turn on the calling thread.
  if (params.verbose) {
    task(0);
    task(1);
  } else {
    ParallelFor(2, params.context, task);
  }

  // The overrides run after both modes, so they replace the searched values. A value of 0 or below
  // leaves a result as it is.
  const float ideal_short_tet_override =
      absl::GetFlag(FLAGS_ideal_short_tet_override);
  if (ideal_short_tet_override > 0.0f) {
    short_result->ideal_tet = ideal_short_tet_override;
  }
  const float ideal_long_tet_override =
      absl::GetFlag(FLAGS_ideal_long_tet_override);
  if (ideal_long_tet_override > 0.0f) {
    long_result->ideal_tet = ideal_long_tet_override;
  }
  const float gain_override =
      absl::GetFlag(FLAGS_ideal_portrait_tet_gain_override);
  if (gain_override > 0.0f) {
    // Uses the long TET after any long override.
    portrait_result->ideal_tet = long_result->ideal_tet * gain_override;
  } else {
    const float gain_scale = absl::GetFlag(FLAGS_ideal_portrait_tet_gain_scale);
    if (gain_scale > 0.0f) {
      // Scales the current portrait gain (portrait / long) by gain_scale. Example: portrait 30,
      // long 20 and scale 1.2 give 36.
      portrait_result->ideal_tet =
          (portrait_result->ideal_tet / long_result->ideal_tet) * gain_scale *
          long_result->ideal_tet;
    }
  }
}

}  // namespace vexa
