// The three weighted histograms of one mode, from the split HDR image.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Blur3x3Halide.h"
#include "ae/fast_log.h"
#include "ae/features.h"
#include "ae/split_hdr_image.h"
#include "base/logging.h"
#include "image/halide_buffer.h"

namespace vexa {
namespace {

// Histogram 2: the brightest channel of every pixel of the (blurred) merged
// image, weighted by the metering weight alone. Four pixels at a time share
// one vector logarithm; the bins are still updated in pixel order.
void MergedHdrImageToHistogramSamples(
    const InterleavedImage<unsigned short, 3>& merged,
    MeteringMapReadView metering_map, WeightedHistogram* samples_out) {
  samples_out->ClearAndRescale(kAeHistogramMinLog, kAeHistogramMaxLog,
                               kAeHistogramBins);
  const int w = static_cast<int>(merged.width());
  const int h = static_cast<int>(merged.height());
  const __m128 offset4 = _mm_set1_ps(10.0f);
  for (int y = 0; y < h; ++y) {
    int x = 0;
    for (; x + 4 <= w; x += 4) {
      alignas(16) int32_t rgb_max[4];
      for (int i = 0; i < 4; ++i) {
        rgb_max[i] = std::max(std::max(merged(x + i, y, 0), merged(x + i, y, 1)),
                              merged(x + i, y, 2));
      }
      alignas(16) float log_max[4];
      _mm_store_ps(log_max,
                   FastLog(_mm_add_ps(
                       _mm_cvtepi32_ps(_mm_load_si128(
                           reinterpret_cast<const __m128i*>(rgb_max))),
                       offset4)));
      for (int i = 0; i < 4; ++i) {
        samples_out->AddSample(log_max[i],
                               metering_map(x + i, y, kMeteringMapWeightChannel));
      }
    }
    for (; x < w; ++x) {
      const uint16_t rgb_max =
          std::max(std::max(merged(x, y, 0), merged(x, y, 1)), merged(x, y, 2));
      samples_out->AddSample(FastLog(static_cast<float>(rgb_max) + 10.0f),
                             metering_map(x, y, kMeteringMapWeightChannel));
    }
  }
  samples_out->NormalizeAndTrim();
}

// The weighted mean log value of a normalised histogram; 0 when it is empty.
float GetMeanOfWeightedValues(const WeightedHistogram& histogram) {
  float weighted_sum = 0.0f;
  float weight_sum = 0.0f;
  for (int i = 0; i < histogram.size(); ++i) {
    weighted_sum =
        std::fma(histogram[i].weight, histogram[i].log_value, weighted_sum);
    weight_sum += histogram[i].weight;
  }
  return weighted_sum / std::max(weight_sum, 0.1f);
}

void ShiftWeightedValues(float shift, absl::Span<WeightedHistogram> samples) {
  for (WeightedHistogram& histogram : samples) {
    for (int i = 0; i < histogram.size(); ++i) histogram[i].log_value -= shift;
  }
}

}  // namespace

void HdrImageToWeightedAeSamples(const SplitHdrImage& hdr,
                                 MeteringMapReadView metering_map,
                                 float device_sensitivity,
                                 const Context& context,
                                 float* histogram_shift_out,
                                 float* log_scene_brightness_out,
                                 absl::Span<WeightedHistogram> samples_out) {
  CHECK_GE(samples_out.size(), static_cast<size_t>(kAeHistogramCount));
  for (WeightedHistogram& histogram : samples_out) histogram.clear();

  hdr.ToHistogramSamples(metering_map, &samples_out[0], &samples_out[1]);

  // The merged image is blurred in place: the kernel reads every input row
  // before it writes the output row of the same index.
  InterleavedImage<unsigned short, 3> merged =
      hdr.GenerateMergedImage(/*apply_awb=*/true);
  {
    Halide::Runtime::Buffer<unsigned short> rgb = ArrayToHalideBuffer(merged);
    Halide::Runtime::Buffer<unsigned short> result = ArrayToHalideBuffer(merged);
    // On failure the kernel has written nothing; the unblurred image serves.
    if (Blur3x3Halide(rgb.raw_buffer(), result.raw_buffer()) != 0) {
      LOG(ERROR) << "Blur3x3Halide failed.";
    }
  }
  MergedHdrImageToHistogramSamples(merged, metering_map, &samples_out[2]);

  // Every feature is relative to the scene's mean log brightest-channel
  // value.
  const float mean_log_maxrgb_hdr_value = GetMeanOfWeightedValues(samples_out[0]);
  ShiftWeightedValues(mean_log_maxrgb_hdr_value, samples_out);
  *histogram_shift_out = mean_log_maxrgb_hdr_value;
  // Back to a normalised value (offset removed) at the image's virtual TET.
  *log_scene_brightness_out = ComputeLogSceneBrightness(
      expf(mean_log_maxrgb_hdr_value) / 32767.0f - kAeLogOffset,
      device_sensitivity, hdr.virtual_tet());
}

}  // namespace vexa
