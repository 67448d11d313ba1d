// The share of the picture that the long exposure would supply if the
// short and the long exposure were merged into one HDR image.
//
// Both halves of the split HDR image are rendered at the long TET; for each
// paxel the brightest rendered channel looks up the weight an HDR merge
// gives the long exposure (the HDR weight table: 255 up to 122, falling to
// 0 at 251), and the weights are averaged over the picture, once plainly and
// once weighted by the short mode's metering map.
//
//   float pure, weighted;
//   GetFractionOfPixelsFromLongExposure(hdr_image, short_map, ColorSatParams(),
//                                       long_tet, &pure, &weighted);
#ifndef VEXA_AE_LONG_EXPOSURE_FRACTION_H_
#define VEXA_AE_LONG_EXPOSURE_FRACTION_H_

#include <cmath>
#include <cstdint>
#include <vector>

#include "ae/ae_types.h"
#include "ae/ldr_brightness.h"
#include "ae/metering_map.h"
#include "ae/split_hdr_image.h"
#include "base/logging.h"

namespace vexa {

// The rendered level (as a fraction of 255) at which the long exposure's
// weight starts to fall, and where it has fallen to 0.
constexpr float kHdrBlendZoneStart = 0.509f;
constexpr float kHdrBlendZoneEnd = 0.9607843f;
// Radius of the box filter that smooths the HDR weight ramp.
constexpr int kSmoothRad = 8;

// Rendering at `original_long_tet`, writes to `pure` the long exposure's
// share of the merged picture (0 to 1; the mean over all paxels and both
// halves, each half counted by its share), and to `weighted` the same mean
// weighted by channel 0 of `metering_map_short`. Weight sums below 1 are
// not normalised. `color_sat_adj` is passed to the rendering.
//
// The halves must have the size of frac_above and the map must be at least
// that size (fatal checks). An image below the rendering's minimum of 8 x 3
// cannot be rendered: the failure is logged and both results are -1 (not
// computed), never values read from an unrendered image.
void GetFractionOfPixelsFromLongExposure(const SplitHdrHalves& image,
                                         MeteringMapReadView metering_map_short,
                                         const ColorSatParams& color_sat_adj,
                                         float original_long_tet, float* pure,
                                         float* weighted);

// The same, of a split HDR image.
void GetFractionOfPixelsFromLongExposure(const SplitHdrImage& image,
                                         MeteringMapReadView metering_map_short,
                                         const ColorSatParams& color_sat_adj,
                                         float original_long_tet, float* pure,
                                         float* weighted);

// Smooths `curve` in place with a box filter of the given radius whose
// window shrinks symmetrically at both ends so it never reaches past the
// array (the first and last entries keep a window of one). Every window
// reads the unsmoothed entries. Each value is the window's integer sum as
// float times `output_scale`, divided by the window size (in the middle:
// times output_scale / (2 radius + 1), computed once), rounded half away
// from zero and limited to [0, max_output_val]. Requires radius >= 0 and
// num_values >= 2 radius (fatal checks).
template <typename T>
void SmoothValues(T* curve, int num_values, int max_output_val, int radius,
                  float output_scale) {
  CHECK_GE(radius, 0);
  CHECK_GE(num_values, 2 * radius);
  std::vector<T> new_curve(num_values);
  auto store = [&](int i, float value) {
    long z = std::lroundf(value);
    if (z < 0) z = 0;
    if (z > max_output_val) z = max_output_val;
    new_curve[i] = static_cast<T>(z);
  };
  auto window_sum = [&](int first, int last) {
    int32_t sum = 0;
    for (int k = first; k <= last; ++k) sum += curve[k];
    return sum;
  };
  for (int i = 0; i < radius; ++i) {
    store(i, (static_cast<float>(window_sum(0, 2 * i)) * output_scale) /
                 static_cast<float>(2 * i + 1));
  }
  const float scale = output_scale / static_cast<float>(2 * radius + 1);
  for (int i = radius; i < num_values - radius; ++i) {
    store(i, static_cast<float>(window_sum(i - radius, i + radius)) * scale);
  }
  for (int i = num_values - radius; i < num_values; ++i) {
    const int m = num_values - 1 - i;
    store(i, (static_cast<float>(window_sum(i - m, num_values - 1)) * output_scale) /
                 static_cast<float>(2 * m + 1));
  }
  for (int i = 0; i < num_values; ++i) curve[i] = new_curve[i];
}

namespace long_exposure_fraction_internal {

// Copies the 256-entry HDR weight table (built once per process) to
// `lut_bright_out`: for the brightest 8-bit channel of a pixel rendered at
// the long TET, the weight 0..255 with which an HDR merge takes it from the
// long exposure.
void GetHdrWeightLut(uint8_t* lut_bright_out);

}  // namespace long_exposure_fraction_internal

}  // namespace vexa

#endif  // VEXA_AE_LONG_EXPOSURE_FRACTION_H_
