/*
 * Sets a histogram's range and bin count and zeroes the bins in use, then after AddSample calls
 * compacts the weighted sums into per-bin means. ClearAndRescale must precede both, since
 * bin_count_ starts at zero.
 */
#include "ae/weighted_histogram.h"

#include "base/logging.h"

namespace vexa {

void WeightedHistogram::ClearAndRescale(float min_value, float max_value,
                                        int bin_count) {
  min_value_ = min_value;
  CHECK(bin_count <= kCapacity);
  CHECK(bin_count >= 0);
  bin_count_ = bin_count;
  // For example, the range [0, 10) with 10 bins gives a scale of 10 / 10 = 1, one bin per log
  // unit.
  scale_ = min_value < max_value
               ? static_cast<float>(bin_count) / (max_value - min_value)
               : 0.0f;
  for (int i = 0; i < bin_count; ++i) histogram_[i] = {0.0f, 0.0f};
}

void WeightedHistogram::NormalizeAndTrim() {
  int k = 0;
  for (int i = 0; i < bin_count_; ++i) {
    const HistogramSample sample = histogram_[i];
    if (sample.weight > 0.0f) {
      histogram_[k++] = {sample.log_value / sample.weight, sample.weight};
    }
  }
  bin_count_ = k;
}

}  // namespace vexa
