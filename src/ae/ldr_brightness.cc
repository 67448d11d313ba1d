/*
 * Computes the T value of a split HDR image at a given TET. MeasureRenderedHalves renders the
 * bright half and then the dark half through ExposeHq into one scratch image, and hands each
 * rendering to a callback. TetToAvgLdrValue supplies that callback: it accumulates either the
 * reduction kernel's sums (exposure search) or a weighted mean of the brightest channel (flash
 * decision). After both passes the sums become one value; the exposure search then adds a
 * dark-scene term and, in the long mode, a texture term. TValuePixelBrightness repeats the
 * kernel's per-pixel brightness on the host, and the SplitHdrImage member forwards through
 * HalvesOf.
 */
#include "ae/ldr_brightness.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "ReduceToLdrValueForAeHalide.h"
#include "absl/strings/str_format.h"
#include "base/str_format.h"
#include "ae/expose_hq.h"
#include "base/logging.h"
#include "image/halide_buffer.h"

namespace vexa {

// Index 0 is the short mode and 1 the long mode, so only the long measurement lowers face pixels,
// by up to 7 levels.
const float kFacePixelsBrightnessBiasDn[kAeTypeCount] = {0.0f, 7.0f};
// A log scene brightness of -2 adds 2 * 4 = 8 levels in the short mode and 2 * 9 = 18 in the long
// mode.
const int kDarkSceneTValueVsLogSbSlope[kAeTypeCount] = {4, 9};

namespace {

// In the flash prediction a clipped pixel says little about how bright the
// scene is; it counts with this share of its weight.
constexpr float kClippedPixelWeight = 0.001f;
// The texture term saturates at a high-frequency strength of 0.011 (this
// is the float nearest 1/0.011) and moves the long T value by up to this
// many levels either way.
constexpr float kTextureStrengthScale = 90.90909f;
constexpr float kTextureTermLevels = 8.5f;

}  // namespace

float TValuePixelBrightness(int r, int g, int b, float face_weight, float face_bias_dn) {
  // Example (200, 50, 255): the doubled red wraps to 400 & 255 = 144, so the blue excess is 255 -
  // 144 = 111 and v = 255 - 111 * 100 / 256 = 211.64. Pure green (0, 200, 0) reaches 293.75 and is
  // clamped to 255.
  const int green_excess = std::max(g - std::max(r, b), 0);
  const int blue_excess = std::max(b - std::max((r * 2) & 255, g), 0);
  const float v = static_cast<float>(120 * green_excess - 100 * blue_excess) / 256.0f +
                  static_cast<float>(std::max({r, g, b}));
  // The face term is subtracted before the clamp, so a dark face pixel ends at 0 and not below it.
  return std::clamp(v - face_weight * face_bias_dn, 0.0f, 255.0f);
}

SplitHdrHalves HalvesOf(const SplitHdrImage& image) {
  return {image.raw_above(), image.raw_below(), image.frac_above(), image.virtual_tet(),
          image.GetAwb()};
}

// A member of the image, defined here beside the measurement it forwards to.
float SplitHdrImage::TetToAvgLdrValue(TValuePurpose purpose, AeType mode,
                                      MeteringMapReadView metering_map,
                                      const ColorSatParams& color_sat_adj, float tet,
                                      float log_scene_brightness,
                                      float high_frequency_str) const {
  // The vexa:: qualification is needed, because unqualified lookup inside the member would find
  // this member again.
  return vexa::TetToAvgLdrValue(HalvesOf(*this), purpose, mode, metering_map, color_sat_adj,
                                tet, log_scene_brightness, high_frequency_str);
}

bool MeasureRenderedHalves(
    const SplitHdrHalves& image, MeteringMapReadView metering_map,
    const ColorSatParams& color_sat_adj, float tet,
    absl::FunctionRef<void(int pass, InterleavedReadView<unsigned char, 3> rgb)> measure) {
  // The size comes from the bright shares; the renderings and the callback's reads are indexed
  // over it.
  const int width = static_cast<int>(image.frac_above.width());
  const int height = static_cast<int>(image.frac_above.height());
  CHECK(image.raw_above.width() == width && image.raw_above.height() == height &&
        image.raw_below.width() == width && image.raw_below.height() == height)
      << "the halves must have the size of the bright shares";
  CHECK(metering_map.width() >= width && metering_map.height() >= height)
      << "metering map " << metering_map.width() << " x " << metering_map.height()
      << " is smaller than the image, " << width << " x " << height;

  // The halves are scaled to virtual_tet, so tet 20 on an image at virtual TET 40 renders at gain
  // 0.5.
  const float digital_gain_to_apply_now = tet / image.virtual_tet;
  // One scratch image serves both passes. Pass 1 overwrites pass 0's rendering, so measure must be
  // done with its view before it returns.
  ScratchImage scratch(width, height);
  for (int pass = 0; pass < 2; ++pass) {
    const InterleavedReadView<unsigned short, 3>& source =
        pass == 0 ? image.raw_above : image.raw_below;
    // When nothing was rendered, measuring the scratch would read garbage.
    if (!ExposeHq(source, kMaxHdrValue, digital_gain_to_apply_now, image.awb, color_sat_adj,
                  scratch.ref())) {
      // If the dark half fails, the bright half has already been measured; the caller discards
      // those sums.
      return false;
    }
    measure(pass, scratch.cref());
  }
  return true;
}

float TetToAvgLdrValue(const SplitHdrHalves& image, TValuePurpose purpose,
                       AeType mode, MeteringMapReadView metering_map,
                       const ColorSatParams& color_sat_adj, float tet,
                       float log_scene_brightness, float high_frequency_str) {
  CHECK(mode == kHdrShort || mode == kHdrLong) << "mode " << static_cast<int>(mode);
  const bool invert = purpose == kForAe && mode == kHdrLong;
  const float face_pixel_bias_dn = kFacePixelsBrightnessBiasDn[mode];
  float value_sum = 0.0f;
  float value_weight_sum = 0.0f;

  auto measure = [&](int pass, InterleavedReadView<unsigned char, 3> rgb) {
    switch (purpose) {
      // The kernel returns [sum of v² · weight, sum of weight] for this pass, and the two passes'
      // sums are added together.
      case kForAe: {
        std::array<float, 2> partial_sums = {0.0f, 0.0f};
        auto rgb_buffer = ArrayToHalideBuffer(rgb);
        auto frac_buffer = ArrayToHalideBuffer(image.frac_above);
        auto map_buffer = ArrayToHalideBuffer(metering_map);
        auto sums_buffer = ArrayToHalideBuffer(partial_sums);
        const int result = ReduceToLdrValueForAeHalide(
            rgb_buffer.raw_buffer(), frac_buffer.raw_buffer(), map_buffer.raw_buffer(), pass,
            invert, face_pixel_bias_dn, sums_buffer.raw_buffer());
        CHECK(result == 0);
        value_sum += partial_sums[0];
        value_weight_sum += partial_sums[1];
        break;
      }
      case kForFlashDecision:
        for (int y = 0; y < static_cast<int>(rgb.height()); ++y) {
          for (int x = 0; x < static_cast<int>(rgb.width()); ++x) {
            // SplitPaxelWeight makes a paxel's weights in the two passes add up to its metering
            // weight.
            float weight = SplitPaxelWeight(image.frac_above(x, y), pass) *
                           metering_map(x, y, kMeteringMapWeightChannel);
            const int v = std::max({rgb(x, y, 0), rgb(x, y, 1), rgb(x, y, 2)});
            // Twelve clipped pixels of weight 1 then count as 0.012 against the unclipped pixels.
            if (v == 255) weight *= kClippedPixelWeight;
            value_sum = std::fma(static_cast<float>(v), weight, value_sum);
            value_weight_sum += weight;
          }
        }
        break;
      default:
        LOG(ERROR) << "Unknown TValuePurpose.";
        break;
    }
  };
  if (!MeasureRenderedHalves(image, metering_map, color_sat_adj, tet, measure)) {
    LOG(ERROR) << "T value not measured: the " << image.frac_above.width() << " x "
               << image.frac_above.height() << " image could not be rendered.";
    return std::numeric_limits<float>::quiet_NaN();
  }

  // The floor of 1 leaves small weight sums unnormalised: one pixel of weight 0.25 and squared
  // brightness S gives a mean of 0.25 S and a T value of 0.5 sqrt(S). Weights that cancel to 0,
  // such as +1 and -1, are also divided by 1.
  const float mean = value_sum / std::max(value_weight_sum, 1.0f);
  // The exposure search sums squared brightness, so its T value is their root mean square.
  float t = purpose == kForAe ? std::sqrt(mean) : mean;
  // Inverting after the square root makes a uniform image measure the same in both modes: each
  // pixel's darkness is 255 - v, and 255 - (255 - v) = v.
  if (invert) t = 255.0f - t;
  if (t < -0.05f || t > 255.05f) {
    LOG(ERROR) << vexa::StrFormat("T value (%f) out of range.", t);
  }
  // The flash decision gets neither the terms nor the final clamp, so an out-of-range value is
  // returned as measured.
  if (purpose != kForAe) return t;

  // Dark scenes are measured brighter, so they are not pushed to a
  // brightness they never had.
  float adjust = std::min(log_scene_brightness, 0.0f) *
                 -static_cast<float>(kDarkSceneTValueVsLogSbSlope[mode]);
  if (mode == kHdrLong) {
    // Textured shadows need more light to show their detail.
    const float strength =
        std::clamp(high_frequency_str * kTextureStrengthScale, 0.0f, 1.0f);
    // hf 0 gives -8.5, hf 0.0055 gives 0, and hf 0.011 or more gives +8.5 levels.
    adjust += (2.0f * strength - 1.0f) * kTextureTermLevels;
  }
  // Example: a zero metering map in the long mode measures 255 - 0 = 255, and hf 0 brings it to
  // 246.5. With a log scene brightness of -2 it would be 255 + 18 - 8.5, clamped to 255.
  return std::clamp(t + adjust, 0.0f, 255.0f);
}

}  // namespace vexa
