#include "ae/exemplar.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "absl/base/call_once.h"
#include "base/logging.h"
#include "base/sync_annotations.h"

namespace vexa {
namespace {

// Weight of each feature histogram in the comparison.
constexpr float kHistWeight[kAeHistogramCount] = {18.0f, 17.0f, 21.0f};

constexpr float kShortMaxLogSbDiff = 2.5f;
constexpr float kLongMaxLogSbDiff = 2.0f;
constexpr float kFaceMismatchPenalty = 0.7f;

absl::once_flag initialize_bin_weights_call_once_flag;
exemplar_internal::AeBinWeights g_bin_weights;

// The short comparison stresses the bright end of each histogram with a
// cubic ramp; the long one weighs all features nearly alike, falling
// linearly to three quarters over each histogram.
void InitializeBinWeights() {
  uint32_t short_sum = 0;
  uint32_t long_sum = 0;
  for (int h = 0; h < kAeHistogramCount; ++h) {
    const int start = kAeHistogramStartIndices[h];
    const int n = kAeHistogramValueCounts[h];
    const float w = static_cast<float>(static_cast<double>(kHistWeight[h]) *
                                       (1.0 / 56.0));
    const float step = 0.9f / static_cast<float>(n - 1);
    const float inv_last = 1.0f / static_cast<float>(n - 1);
    float x = 0.1f;
    for (int k = 0; k < n; ++k) {
      const float cube = powf(x, 3.0f);
      const uint16_t short_weight =
          static_cast<uint16_t>(lroundf(cube * w * 65535.0f));
      const float t = static_cast<float>(k) * inv_last;
      const uint16_t long_weight = static_cast<uint16_t>(
          lroundf(((1.0f - t) + t * 0.75f) * (65535.0f * w)));
      g_bin_weights.short_weights[start + k] = short_weight;
      g_bin_weights.long_weights[start + k] = long_weight;
      short_sum += short_weight;
      long_sum += long_weight;
      x += step;
    }
  }
  g_bin_weights.short_weights_sum_inv =
      static_cast<float>(1.0 / static_cast<double>(short_sum));
  g_bin_weights.long_weights_sum_inv =
      static_cast<float>(1.0 / static_cast<double>(long_sum));
}

// |value| of a 16-bit difference, as an unsigned 16-bit value (the
// difference wraps like the 16-bit lanes it models, so -32768 gives 32768).
uint16_t AbsDiff16(int16_t a, int16_t bias, int16_t b) {
  const int16_t d = static_cast<int16_t>(a - bias - b);
  return static_cast<uint16_t>(d < 0 ? -static_cast<int>(d) : d);
}

}  // namespace

namespace exemplar_internal {

const AeBinWeights& GetAeBinWeights() {
  AnnotatedCallOnce(initialize_bin_weights_call_once_flag, InitializeBinWeights);
  return g_bin_weights;
}

}  // namespace exemplar_internal

uint32_t AeExemplar::GetFingerprint() const {
  uint32_t fingerprint = 0;
  for (int i = 0; i < kAeFeatureCount; ++i) {
    const uint32_t value =
        static_cast<uint32_t>(static_cast<int32_t>(features.vector[i]));
    fingerprint ^= value << ((5 * i) % 16);
  }
  return fingerprint;
}

float AeExemplar::ComputeHighFrequencyStr() const {
  const int16_t* f = features.vector;
  const int blurred_start = kAeHistogramStartIndices[2];
  float sum = 0.0f;
  for (int i = 0; i < kAeHistogramValueCounts[2]; ++i) {
    // Eight evenly spaced points over the twelve brightest-channel features.
    const float x = (static_cast<float>(i) * 0.14285715f) * 11.0f;
    const int k = static_cast<int>(std::floor(x));
    const float t = x - static_cast<float>(k);
    const float v = static_cast<float>(f[k]) * (1.0f - t) +
                    static_cast<float>(f[std::min(k, 10) + 1]) * t;
    sum += std::fabs(static_cast<float>(f[blurred_start + i]) - v);
  }
  return sum * 0.125f * 3.0518509e-05f;
}

float CompareAeHistograms(const AeExemplar& a, const AeExemplar& b,
                          AeType type) {
  CHECK(type == kHdrShort || type == kHdrLong)
      << "CompareAeHistograms: unknown AE type " << static_cast<int>(type);
  const bool is_short = type == kHdrShort;

  const float log_sb_diff =
      std::fabs(a.log_scene_brightness - b.log_scene_brightness);
  if (is_short) {
    if (log_sb_diff > kShortMaxLogSbDiff) return 0.0f;
  } else {
    if (a.has_faces != b.has_faces) return 0.0f;
    if (log_sb_diff > kLongMaxLogSbDiff) return 0.0f;
  }

  const exemplar_internal::AeBinWeights& weights =
      exemplar_internal::GetAeBinWeights();
  const uint16_t* weight =
      is_short ? weights.short_weights : weights.long_weights;

  // Clipping takes the brightest features out of the comparison: K is the
  // last feature of the first histogram that takes part.
  const float clip_frac =
      std::max(a.fraction_pixels_clipped, b.fraction_pixels_clipped);
  int hist0_max_bin =
      clip_frac < 0.0f
          ? 11
          : static_cast<int>(lroundf((1.0f - std::min(clip_frac, 1.0f)) * 11.0f));
  if (hist0_max_bin < 1) hist0_max_bin = 1;
  // lroundf of NaN is unspecified; anything above 11 would read past the
  // features.
  if (hist0_max_bin > 11) hist0_max_bin = 11;

  // The short comparison aligns the two scenes at a feature near the bright
  // end, so a uniformly brighter or darker scene still matches its shape.
  int16_t bias = 0;
  if (is_short) {
    int centering_index = static_cast<int>(
        lroundf(static_cast<float>(hist0_max_bin + 1) * 0.95f));
    centering_index = std::min(centering_index, 11);
    bias = static_cast<int16_t>(a.features.vector[centering_index] -
                                b.features.vector[centering_index]);
  }

  // 64-bit sums: with 16-bit weights and distances a 32-bit sum could wrap
  // for extreme feature differences and make unlike scenes look alike.
  uint64_t sum_of_weighted_distances = 0;
  uint32_t sum_of_weights = 0;
  for (int h = 0; h < kAeHistogramCount; ++h) {
    const int first_bin = kAeHistogramStartIndices[h];
    const int last_bin =
        first_bin + (kAeHistogramValueCounts[h] * hist0_max_bin) / 12;
    for (int i = first_bin; i <= last_bin; ++i) {
      sum_of_weighted_distances +=
          static_cast<uint64_t>(weight[i]) *
          AbsDiff16(a.features.vector[i], bias, b.features.vector[i]);
      sum_of_weights += weight[i];
    }
  }
  float distance = 0.0f;
  if (hist0_max_bin == 11) {
    distance = (is_short ? weights.short_weights_sum_inv
                         : weights.long_weights_sum_inv) *
               static_cast<float>(sum_of_weighted_distances);
  } else if (sum_of_weights != 0) {
    distance = (1.0f / static_cast<float>(sum_of_weights)) *
               static_cast<float>(sum_of_weighted_distances);
  }

  float score = 1.0f / (distance * (1.0f / 1024.0f) + 0.025f);
  float log_sb_weight;
  if (is_short) {
    if (a.has_faces != b.has_faces) score *= kFaceMismatchPenalty;
    log_sb_weight = (kShortMaxLogSbDiff - log_sb_diff) * 2.0f;
  } else {
    log_sb_weight = (kLongMaxLogSbDiff - log_sb_diff) * 2.5f;
  }
  log_sb_weight = std::min(std::max(log_sb_weight, 0.0f), 1.0f);
  return score * log_sb_weight;
}

}  // namespace vexa
