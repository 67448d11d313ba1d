// Weighted histograms of log pixel values.
//
// The auto-exposure engine sees a scene as histograms of ln(linear value + 10),
// every sample weighted; the offset of 10 puts black in the first bin. A
// histogram accumulates weighted sums per bin, then NormalizeAndTrim() turns it
// into the list of occupied bins, each with its weighted mean log value.
//
//   WeightedHistogram h;
//   h.ClearAndRescale(kAeHistogramMinLog, kAeHistogramMaxLog, kAeHistogramBins);
//   for (...) h.AddSample(FastLog(v + 10.0f), weight);
//   h.NormalizeAndTrim();
//   for (int i = 0; i < h.size(); ++i) Use(h[i].log_value, h[i].weight);
#ifndef VEXA_AE_WEIGHTED_HISTOGRAM_H_
#define VEXA_AE_WEIGHTED_HISTOGRAM_H_

#include <cmath>
#include <cstddef>

#include "ae/fast_log.h"
#include "base/logging.h"

namespace vexa {

// The engine's histogram range: 256 bins from FastLog(10) to the log of
// 32767 + 10, i.e. from black to white of the 16-bit linear scale.
constexpr int kAeHistogramBins = 256;
constexpr float kAeHistogramMinLog = 2.3029034f;
constexpr float kAeHistogramMaxLog = 10.397482f;
// The offset of 10 in units where 32767 is 1.0.
constexpr float kAeLogOffset = 0.00030518509f;

// One bin. While accumulating, log_value is the sum of weight x log value of
// the bin's samples; after normalisation, their weighted mean.
struct HistogramSample {
  float log_value;
  float weight;
};

// A fixed-capacity histogram of log values; filling it allocates nothing.
// A default-constructed histogram has no bins in use (its bin storage is
// left uninitialised until ClearAndRescale).
class WeightedHistogram {
 public:
  static const int kCapacity = 256;

  // Uses `bin_count` bins spanning [min_value, max_value) and zeroes them.
  // When min_value >= max_value the scale is 0 and every sample falls into
  // bin 0. More than kCapacity bins is a fatal check.
  void ClearAndRescale(float min_value, float max_value, int bin_count);
  // No bins in use.
  void clear() { ClearAndRescale(0.0f, 0.0f, 0); }

  // Adds one sample. Values below the range go into the first bin, values
  // at or above its end (and infinite ones) into the last; a NaN position
  // goes into the first. Nothing is dropped. Needs at least one bin.
  void AddSample(float log_value, float weight) {
    CHECK(bin_count_ > 0) << "AddSample on a histogram without bins";
    const float position = (log_value - min_value_) * scale_;
    int bin;
    if (!(position >= 0.0f)) {
      bin = 0;
    } else if (position >= static_cast<float>(bin_count_ - 1)) {
      bin = bin_count_ - 1;
    } else {
      bin = static_cast<int>(position);
    }
    HistogramSample& sample = histogram_[bin];
    sample.log_value = std::fma(weight, log_value, sample.log_value);
    sample.weight += weight;
  }

  // Keeps only bins with positive weight, packed to the front in ascending
  // bin order, each holding {weighted mean log value, weight}.
  void NormalizeAndTrim();

  int size() const { return bin_count_; }
  bool empty() const { return bin_count_ == 0; }
  HistogramSample* data() { return histogram_; }
  const HistogramSample* data() const { return histogram_; }
  HistogramSample& operator[](size_t i) { return histogram_[i]; }
  const HistogramSample& operator[](size_t i) const { return histogram_[i]; }

  // Log value at the lower edge of bin 0, and bins per log unit.
  float min_value() const { return min_value_; }
  float scale() const { return scale_; }

 private:
  HistogramSample histogram_[kCapacity];
  float min_value_ = 0.0f;
  float scale_ = 0.0f;
  int bin_count_ = 0;
};

}  // namespace vexa

#endif  // VEXA_AE_WEIGHTED_HISTOGRAM_H_
