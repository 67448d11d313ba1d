// The T value: how bright the preview would look, on the 0..255 scale of the
// camera's tone-mapped output, if the scene were captured at a given TET.
//
// Both halves of the split HDR image are rendered at the TET through the
// camera's tone tables (ExposeHq), every paxel is weighted by the metering
// map and by its half's share, and the result is reduced to one value. For
// the exposure search (kForAe) the reduction is a root mean square of a
// brightness that favours green and penalises blue, computed by the kernel
// vexa::ReduceToLdrValueForAeHalide; the long mode measures darkness
// (255 - brightness) instead, and two terms follow: dark scenes are
// measured brighter, and the long mode moves with the image's texture. For
// the flash decision (kForFlashDecision) it is a plain weighted mean of the
// brightest channel.
//
//   float t = hdr_image.TetToAvgLdrValue(kForAe, kHdrShort, metering_map,
//                                        ColorSatParams(), tet, log_sb, hf_strength);
//
// The measurement is SplitHdrImage::TetToAvgLdrValue; the functions here
// take the image's halves (HalvesOf), so that a search evaluating many TETs
// takes its views once.
//
// Reentrant: scratch renderings and sums are local.
#ifndef VEXA_AE_LDR_BRIGHTNESS_H_
#define VEXA_AE_LDR_BRIGHTNESS_H_

#include <cstdint>

#include "absl/functional/function_ref.h"
#include "ae/ae_types.h"
#include "ae/metering_map.h"
#include "ae/split_hdr_image.h"
#include "image/image.h"
#include "image_metadata/awb_info.h"

namespace vexa {

// Indexed by AeType: how many 8-bit levels below its rendered value a pixel
// lying wholly on a face is counted.
extern const float kFacePixelsBrightnessBiasDn[kAeTypeCount];
// Indexed by AeType: T-value levels added per unit of negative log scene
// brightness.
extern const int kDarkSceneTValueVsLogSbSlope[kAeTypeCount];

// The parts of a split HDR image that measurements by rendering read: the
// bright and the dark half of every paxel in the sensor's colour (W x H x 3,
// 0..32767), the bright share of every paxel (W x H, 0..255), the TET of the
// image's scale and the white balance the rendering applies. Views; nothing
// is owned.
struct SplitHdrHalves {
  InterleavedReadView<unsigned short, 3> raw_above;
  InterleavedReadView<unsigned short, 3> raw_below;
  GrayReadViewU8 frac_above;
  float virtual_tet = 0.0f;
  AwbInfo awb;
};

// The halves of `image`: views into it, valid while it lives.
SplitHdrHalves HalvesOf(const SplitHdrImage& image);

// Renders the bright half (pass 0) and then the dark half (pass 1) of
// `image` at `tet` (gain tet / virtual_tet, white level 32767,
// `color_sat_adj` passed to the rendering) and hands each rendering to
// `measure`. The halves must have the size of frac_above, and
// `metering_map`, which the measurements weigh by, must be at least that
// size (fatal checks). Returns false, measuring nothing more, when a half
// cannot be rendered (an image below 8 x 3); the caller reports it.
bool MeasureRenderedHalves(
    const SplitHdrHalves& image, MeteringMapReadView metering_map,
    const ColorSatParams& color_sat_adj, float tet,
    absl::FunctionRef<void(int pass, InterleavedReadView<unsigned char, 3> rgb)> measure);

// The share of a paxel that pass `pass` of MeasureRenderedHalves renders:
// its bright share `frac_above` / 255 for pass 0, the rest for pass 1.
inline float SplitPaxelWeight(uint8_t frac_above, int pass) {
  // The float nearest 1/255.
  const float bright = static_cast<float>(frac_above) * 0.003921569f;
  return pass == 0 ? bright : 1.0f - bright;
}

// The brightness the exposure search's T value gives one rendered pixel
// (8-bit r, g, b), as ReduceToLdrValueForAeHalide computes it before the long
// mode inverts it: the brightest channel, plus 120/256 of the green excess
// over red and blue, minus 100/256 of the blue excess over green and red
// doubled in 8 bits (wrapping), less `face_bias_dn` times the pixel's face
// weight, clamped to [0, 255]. For host-side tools that meter renderings as
// the T value does.
float TValuePixelBrightness(int r, int g, int b, float face_weight, float face_bias_dn);

// SplitHdrImage::TetToAvgLdrValue on the halves of an image: the T value
// of `image` rendered at `tet` (gain tet / virtual_tet, white level 32767,
// `color_sat_adj` passed to the rendering), weighted by channel 0 of
// `metering_map` and, on faces, lowered by the mode's face bias (channel
// 1). `log_scene_brightness` and `high_frequency_str` are used only with
// kForAe. Weight sums below 1 are not normalised.
//
// With kForAe the result is clamped to [0, 255] after the terms; with
// kForFlashDecision it is the weighted mean, where a pixel clipped to 255
// in its brightest channel keeps only 1/1000 of its weight. A value
// outside [-0.05, 255.05] before the terms is logged ("T value (%f) out of
// range.") and used. An unknown purpose logs "Unknown TValuePurpose." and
// measures 0.
//
// The halves must have the size of frac_above, and the metering map must be
// at least that size (fatal checks). An image below the rendering's minimum
// of 8 x 3 cannot be rendered: the failure is logged and the result is NaN,
// never a value read from an unrendered image. A failure of the reduction
// kernel on the buffers built here is a broken invariant (fatal check).
float TetToAvgLdrValue(const SplitHdrHalves& image, TValuePurpose purpose,
                       AeType mode, MeteringMapReadView metering_map,
                       const ColorSatParams& color_sat_adj, float tet,
                       float log_scene_brightness, float high_frequency_str);

}  // namespace vexa

#endif  // VEXA_AE_LDR_BRIGHTNESS_H_
