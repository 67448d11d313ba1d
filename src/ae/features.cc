#include "ae/features.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/logging.h"

namespace vexa {

const int kAeHistogramValueCounts[kAeHistogramCount] = {12, 8, 8};
const int kAeHistogramStartIndices[kAeHistogramCount] = {0, 12, 20};

namespace {

constexpr float kBaselineSensitivityValue = 14.6f;

// Truncation toward zero into a feature. Feature values are a few thousand
// at most; the limits only keep a degenerate input from being undefined.
int16_t ToFeature(float value) {
  if (!(value == value)) return 0;
  if (value >= 32767.0f) return std::numeric_limits<int16_t>::max();
  if (value <= -32768.0f) return std::numeric_limits<int16_t>::min();
  return static_cast<int16_t>(static_cast<int>(value));
}

// The quantile walk over one normalised histogram: slot j of `bin_count`
// takes its share of the total weight from the bins in order, a heavy bin
// spilling over into the following slots, and becomes 1024 x the weighted
// mean log value of what it took.
void WeightedValuesToHistogram(const WeightedHistogram& histogram,
                               float skinny_bin_size, int bin_count,
                               int16_t* features) {
  float weight_sum = 0.0f;
  for (int b = 0; b < histogram.size(); ++b) weight_sum += histogram[b].weight;
  if (!(weight_sum > 0.0f)) {
    // No weight: no slot has a mean. 0 is the histogram shift itself.
    for (int j = 0; j < bin_count; ++j) features[j] = 0;
    return;
  }

  const int regular_bin_count = (bin_count * 12) / 16;
  const int skinny_bin_count = bin_count - regular_bin_count;
  const float scale =
      1.0f / (static_cast<float>(skinny_bin_count) * skinny_bin_size +
              static_cast<float>(regular_bin_count) * kRegularAeBinSize);
  auto share = [&](int j) {
    return j < regular_bin_count ? kRegularAeBinSize * scale
                                 : skinny_bin_size * scale;
  };

  float weight_left_in_bin = weight_sum * share(0);
  float inv_bin_weight_capacity = 1.0f / weight_left_in_bin;
  float bin_weighted_log_value_sum = 0.0f;
  int j = 0;
  for (int b = 0; b < histogram.size(); ++b) {
    const float log_value = histogram[b].log_value;
    float weight = histogram[b].weight;
    // Strict: a bin that exactly fills the slot stays in it; the next bin
    // closes the slot.
    while (weight > weight_left_in_bin) {
      bin_weighted_log_value_sum =
          std::fma(weight_left_in_bin, log_value, bin_weighted_log_value_sum);
      features[j] = ToFeature(bin_weighted_log_value_sum *
                              (inv_bin_weight_capacity * kLogValueScaleForHistogram));
      ++j;
      if (j == bin_count) return;
      weight -= weight_left_in_bin;
      weight_left_in_bin = weight_sum * share(j);
      inv_bin_weight_capacity = 1.0f / weight_left_in_bin;
      bin_weighted_log_value_sum = 0.0f;
    }
    bin_weighted_log_value_sum =
        std::fma(weight, log_value, bin_weighted_log_value_sum);
    weight_left_in_bin -= weight;
  }
  // Float error can leave capacity in the last slot (or, with a
  // pathological weight list, in an earlier one): close the open slot and
  // give any slot the walk did not reach the same defined value.
  features[j] = ToFeature((inv_bin_weight_capacity * kLogValueScaleForHistogram) *
                          bin_weighted_log_value_sum);
  for (int rest = j + 1; rest < bin_count; ++rest) features[rest] = features[j];
}

}  // namespace

void WeightedValuesToAeFeatureVector(AeType mode,
                                     absl::Span<const WeightedHistogram> samples,
                                     AeFeatures* features) {
  CHECK_GE(samples.size(), static_cast<size_t>(kAeHistogramCount));
  const float skinny_bin_size =
      mode == kHdrLong ? kLongAeSkinnyBinSize : kShortAeSkinnyBinSize;
  for (int i = 0; i < kAeHistogramCount; ++i) {
    WeightedValuesToHistogram(samples[i], skinny_bin_size,
                              kAeHistogramValueCounts[i],
                              features->vector + kAeHistogramStartIndices[i]);
  }
}

float ComputeLogSceneBrightness(float mean_max_rgb_value,
                                float device_sensitivity, float input_tet) {
  const float denormalization_factor =
      (device_sensitivity / kBaselineSensitivityValue) * (input_tet * 0.001f);
  return logf(mean_max_rgb_value / denormalization_factor + 0.0001f);
}

}  // namespace vexa
