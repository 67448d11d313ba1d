/*
 * Estimates how much of a merged HDR picture would come from the long exposure. A 256-entry weight
 * table is built once per process from a linear ramp that is clipped, smoothed twice and reduced
 * to 8 bits. Each measurement copies the table and renders both halves of the split image at the
 * long TET. It then accumulates, per paxel, the table weight of the brightest rendered channel,
 * both by the half's share alone and by that share times the short map's weight. The two
 * accumulated sums become the pure and weighted fractions.
 */
#include "ae/long_exposure_fraction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "base/logging.h"

namespace vexa {

namespace {

// The float nearest 1/255: 8-bit levels to fractions.
constexpr float kInv255 = 0.003921569f;

// The long exposure's unsmoothed weight for a rendered level: 1 up to the
// start of the blend zone, falling linearly to 0 at its end.
float LumToWeightBright(uint8_t lum_bright) {
  // The fused multiply-add forms End - level/255 with one rounding. For level 187 this is 0.9608 -
  // 0.7333 = 0.2275, and dividing by the zone width 0.4518 gives about 0.504. Level 0 gives about
  // 2.13, which the caller caps at 1.
  return std::fma(static_cast<float>(lum_bright), -kInv255, kHdrBlendZoneEnd) /
         (kHdrBlendZoneEnd - kHdrBlendZoneStart);
}

void InitHdrWeightLut(uint8_t* lut_bright) {
  uint16_t curve[256];
  for (int v = 0; v < 256; ++v) {
    const float t = LumToWeightBright(static_cast<uint8_t>(v));
    // Levels above the zone's end give negative ramps and map to 0. The rest are capped at 1 and
    // scaled to 16 bits, so the smoothing works with fine steps before the result is cut to 8
    // bits.
    curve[v] = t >= 0.0f ? static_cast<uint16_t>(std::min(1.0f, t) * 65535.0f) : 0;
  }
  // Twice, for a smooth shoulder at both ends of the ramp.
  SmoothValues(curve, 256, 65535, kSmoothRad, 1.0f);
  SmoothValues(curve, 256, 65535, kSmoothRad, 1.0f);
  // Keeping the top byte truncates, and 65535 becomes 255, so the table runs from 0 to 255.
  for (int v = 0; v < 256; ++v) lut_bright[v] = static_cast<uint8_t>(curve[v] >> 8);
}

}  // namespace

namespace long_exposure_fraction_internal {

void GetHdrWeightLut(uint8_t* lut_bright_out) {
  static uint8_t lut_bright[256];
  static std::once_flag hdr_lut_once;
  // call_once builds the table exactly once, even when several threads measure at the same time.
  std::call_once(hdr_lut_once, [] { InitHdrWeightLut(lut_bright); });
  // Each caller gets its own copy, so the shared table is only ever read after it has been built.
  std::memcpy(lut_bright_out, lut_bright, sizeof(lut_bright));
}

}  // namespace long_exposure_fraction_internal

void GetFractionOfPixelsFromLongExposure(const SplitHdrImage& image,
                                         MeteringMapReadView metering_map_short,
                                         const ColorSatParams& color_sat_adj,
                                         float original_long_tet, float* pure,
                                         float* weighted) {
  GetFractionOfPixelsFromLongExposure(HalvesOf(image), metering_map_short, color_sat_adj,
                                      original_long_tet, pure, weighted);
}

void GetFractionOfPixelsFromLongExposure(const SplitHdrHalves& image,
                                         MeteringMapReadView metering_map_short,
                                         const ColorSatParams& color_sat_adj,
                                         float original_long_tet, float* pure,
                                         float* weighted) {
  uint8_t hdr_weight_lut[256];
  long_exposure_fraction_internal::GetHdrWeightLut(hdr_weight_lut);

  float sum_pure = 0.0f;
  float count_pure = 0.0f;
  float sum_weighted = 0.0f;
  float count_weighted = 0.0f;
  // Called once per rendered half. The pure weight is that half's share of the paxel, and the
  // weighted sum also multiplies it by the map's spatial weight.
  auto measure = [&](int pass, InterleavedReadView<unsigned char, 3> rgb) {
    for (int y = 0; y < static_cast<int>(rgb.height()); ++y) {
      for (int x = 0; x < static_cast<int>(rgb.width()); ++x) {
        const float weight_pure = SplitPaxelWeight(image.frac_above(x, y), pass);
        const float spatial_weight = metering_map_short(x, y, kMeteringMapWeightChannel);
        const float weight = weight_pure * spatial_weight;
        // The brightest channel decides the weight, so a paxel counts as clipped as soon as any
        // one channel is clipped.
        const uint8_t lum = std::max({rgb(x, y, 0), rgb(x, y, 1), rgb(x, y, 2)});
        const float ef_weight = static_cast<float>(hdr_weight_lut[lum]);
        sum_weighted = std::fma(ef_weight, weight, sum_weighted);
        sum_pure = std::fma(ef_weight, weight_pure, sum_pure);
        count_weighted += weight;
        count_pure += weight_pure;
      }
    }
  };
  // If rendering fails, the lambda has not measured anything, so the accumulators hold no usable
  // result.
  if (!MeasureRenderedHalves(image, metering_map_short, color_sat_adj, original_long_tet,
                             measure)) {
    // Reported as not computed rather than measured from garbage.
    LOG(ERROR) << "Long-exposure fraction not computed: the " << image.frac_above.width()
               << " x " << image.frac_above.height() << " image could not be rendered.";
    *pure = -1.0f;
    *weighted = -1.0f;
    return;
  }
  auto fraction = [](float sum, float count) {
    // The count is floored at 1, so a zero map gives 0 rather than a division by zero. Dividing by
    // 255 turns the table scale into 0..1. For example, 60 paxels all at 255 give 15300 / (60 *
    // 255) = 1. The clamp absorbs float accumulation error.
    const float value = sum / (std::max(count, 1.0f) * 255.0f);
    return std::min(std::max(value, 0.0f), 1.0f);
  };
  *pure = fraction(sum_pure, count_pure);
  *weighted = fraction(sum_weighted, count_weighted);
}

}  // namespace vexa
