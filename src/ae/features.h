// Scene features of the auto-exposure engine.
//
// For one exposure mode the engine describes a scene by three weighted
// histograms of log pixel values (brightest channel, luma, brightest channel
// of the blurred merged image) and reduces them to 28 small integers, the
// feature vector matched against the training exemplars. The same step gives
// the histogram shift (the scene's weighted mean log brightest-channel value,
// which every feature is relative to) and the log scene brightness (the
// scene's absolute brightness with exposure time and sensitivity divided out).
//
//   WeightedHistogram samples[3];
//   float shift, log_sb;
//   HdrImageToWeightedAeSamples(hdr, metering_map, sensitivity, context,
//                               &shift, &log_sb, absl::MakeSpan(samples));
//   AeFeatures features;
//   WeightedValuesToAeFeatureVector(kHdrShort, samples, &features);
#ifndef VEXA_AE_FEATURES_H_
#define VEXA_AE_FEATURES_H_

#include <cstdint>

#include "absl/types/span.h"
#include "ae/ae_types.h"
#include "ae/metering_map.h"
#include "ae/weighted_histogram.h"
#include "base/context.h"

namespace vexa {

class SplitHdrImage;

constexpr int kAeFeatureCount = 28;
constexpr int kAeHistogramCount = 3;

// Features per histogram, and the index of each histogram's first feature.
extern const int kAeHistogramValueCounts[kAeHistogramCount];   // {12, 8, 8}
extern const int kAeHistogramStartIndices[kAeHistogramCount];  // {0, 12, 20}

// Relative weight shares of the regular feature slots and of the narrow
// slots at the bright end of each histogram.
constexpr float kRegularAeBinSize = 1.0f;
constexpr float kShortAeSkinnyBinSize = 0.14f;
constexpr float kLongAeSkinnyBinSize = 0.14f;

// Features are log values times this, truncated toward zero.
constexpr float kLogValueScaleForHistogram = 1024.0f;

// The feature vector of one scene and mode: entries 0..11 from the
// brightest-channel histogram, 12..19 from the luma histogram, 20..27 from
// the blurred merged image's histogram. Each is 1024 x the mean log value
// (relative to the histogram shift) of one quantile slot of its histogram.
// Exactly 56 bytes: training files store it verbatim.
struct AeFeatures {
  int16_t vector[kAeFeatureCount];
};
static_assert(sizeof(AeFeatures) == 56, "AeFeatures is a file record field");

// Fills the three histograms of one mode from `hdr` and writes the histogram
// shift and the log scene brightness.
//   metering_map: the mode's map, the size of `hdr`; only its weight channel
//     is read here (histograms 0 and 1 also weigh by the split fraction).
//   device_sensitivity: the sensor sensitivity of the engine configuration.
//   context: not used.
//   samples_out: at least three histograms; every one is cleared first. On
//     return histograms 0..2 are normalised and shifted by the histogram
//     shift.
// Never fails: a failing blur is logged ("Blur3x3Halide failed.") and the
// unblurred merged image is used. A map of the wrong size is a fatal check.
void HdrImageToWeightedAeSamples(const SplitHdrImage& hdr,
                                 MeteringMapReadView metering_map,
                                 float device_sensitivity,
                                 const Context& context,
                                 float* histogram_shift_out,
                                 float* log_scene_brightness_out,
                                 absl::Span<WeightedHistogram> samples_out);

// Writes the 28 features of the three normalised, shifted histograms in
// `samples` (at least three; the rest are ignored) into `features`. `mode`
// does not change the result. A histogram with no weight at all gives
// features of 0 for all its slots.
void WeightedValuesToAeFeatureVector(AeType mode,
                                     absl::Span<const WeightedHistogram> samples,
                                     AeFeatures* features);

// log(mean_max_rgb_value / ((device_sensitivity / 14.6) x (input_tet /
// 1000)) + 0.0001), in float: the scene brightness with the exposure (TET in
// milliseconds) and the sensor sensitivity divided out. `mean_max_rgb_value`
// is in normalised units (white 1.0). A black scene gives -9.2103405.
float ComputeLogSceneBrightness(float mean_max_rgb_value,
                                float device_sensitivity, float input_tet);

}  // namespace vexa

#endif  // VEXA_AE_FEATURES_H_
