// The auto-exposure engine's working image.
//
// Made once per AE run from the paxel-split image. Each paxel's bright and
// dark halves are stored twice as 16-bit linear RGB on one shared scale: in
// the sensor's colour, and white-balanced and colour-corrected. The scale
// is chosen so that the RMS level of the white-balanced channel that is
// brightest over the scene sits at 1/16 of the 16-bit range, leaving 16x
// headroom before anything saturates. The TET matching that scale is the
// image's virtual TET, so a rendering as if captured at TET t uses the gain
// t / virtual_tet().
//
//   std::unique_ptr<SplitHdrImage> image(
//       SplitHdrImage::CreateFromFrame(paxels, {current_tet, wb, has_faces},
//                                      /*log_saver=*/nullptr));
//   InterleavedImage<unsigned short, 3> merged =
//       image->GenerateMergedImage(/*apply_awb=*/true);
//
// After creation the image is only read; its const operations may run from
// several threads at once.
#ifndef VEXA_AE_SPLIT_HDR_IMAGE_H_
#define VEXA_AE_SPLIT_HDR_IMAGE_H_

#include <cstdint>

#include "ae/metering_map.h"
#include "ae/raw_image_with_paxel_split.h"
#include "ae/weighted_histogram.h"
#include "base/log_saver.h"
#include "image/image.h"
#include "image_metadata/awb_info.h"

namespace vexa {

// Values up to this many times the scene's RMS level are stored unclipped.
constexpr float kSplitHdrImageHeadroom = 16.0f;
// The largest 16-bit linear sample: 1.0 on the engine's scale.
constexpr int kMaxHdrValue = 32767;
// 8-bit luma weights (sum 256).
constexpr int kStandardLumaRedWeight = 77;
constexpr int kStandardLumaGreenWeight = 150;
constexpr int kStandardLumaBlueWeight = 29;

// (77 r + 150 g + 29 b) >> 8.
inline uint16_t AeRgb16ToLuma16(uint16_t r, uint16_t g, uint16_t b) {
  return static_cast<uint16_t>(
      (kStandardLumaRedWeight * r + kStandardLumaGreenWeight * g +
       kStandardLumaBlueWeight * b) >> 8);
}

// (above * frac + below * (256 - frac) + 128) >> 8: frac 0 gives the dark
// half exactly.
inline uint16_t MergeSamples(uint16_t above, uint16_t below, uint8_t frac) {
  const uint32_t f = frac;
  return static_cast<uint16_t>((above * f + below * (256u - f) + 128u) >> 8);
}

// What the T value (SplitHdrImage::TetToAvgLdrValue) is for.
enum TValuePurpose : int {
  kForAe = 0,             // the exposure search's T value
  kForFlashDecision = 1,  // the predicted image brightness
};

class SplitHdrImage {
 public:
  // What CreateFromFrame needs to know about the capture.
  struct InputMetadata {
    // The TET at which the input was captured.
    float current_tet = 0.0f;
    // The input's white balance (gains and colour matrix).
    AwbInfo wb;
    bool has_faces = false;
  };

  // Builds the image from `raw_image`; the caller owns the result, which is
  // never null. A clipped fraction outside 0..1 (one that was never
  // computed) is logged at ERROR, also sent to `log_saver` when given, and
  // replaced by 0. A black input is normalised by the headroom alone. The
  // virtual TET is raw_image.white_level() x current_tet / level, so callers
  // that need a usable TET pass a positive white level and a positive,
  // finite current_tet.
  static SplitHdrImage* CreateFromFrame(const RawImageWithPaxelSplit& raw_image,
                                        const InputMetadata& metadata,
                                        LogSaver* log_saver);

  // Allocates the images (w x h, samples not initialised) and stores the
  // values; the white balance is all zeros.
  SplitHdrImage(int w, int h, float virtual_tet, bool has_faces,
                float fraction_pixels_clipped);

  SplitHdrImage(const SplitHdrImage&) = delete;
  SplitHdrImage& operator=(const SplitHdrImage&) = delete;

  int width() const { return static_cast<int>(frac_above_.width()); }
  int height() const { return static_cast<int>(frac_above_.height()); }
  float virtual_tet() const { return virtual_tet_; }
  float fraction_pixels_clipped() const { return fraction_pixels_clipped_; }
  bool has_faces() const { return has_faces_; }
  void set_has_faces(bool has_faces) { has_faces_ = has_faces; }
  AwbInfo GetAwb() const { return awb_; }

  // The halves, 0..kMaxHdrValue: in the sensor's colour (raw) and after
  // white balance and colour correction (linear); and the bright share of
  // every paxel, 0..255.
  InterleavedReadView<unsigned short, 3> raw_above() const {
    return raw_above_.cref();
  }
  InterleavedReadView<unsigned short, 3> raw_below() const {
    return raw_below_.cref();
  }
  InterleavedReadView<unsigned short, 3> linear_above() const {
    return linear_above_.cref();
  }
  InterleavedReadView<unsigned short, 3> linear_below() const {
    return linear_below_.cref();
  }
  GrayReadViewU8 frac_above() const { return frac_above_.cref(); }

  // A new w x h x 3 image of the halves merged by their shares
  // (MergeSamples): the linear halves when `apply_awb`, else the raw ones.
  InterleavedImage<unsigned short, 3> GenerateMergedImage(bool apply_awb) const;

  // Clears both histograms to the engine's log range (kAeHistogramBins bins
  // from FastLog(10) to FastLog(32777)), adds two samples per paxel (the
  // bright and the dark half of the linear image, weighted by the metering
  // weight in channel 0 of `metering_map` times the half's share) as the
  // log of the brightest channel plus 10 and of the luma plus 10, and
  // normalises both. `metering_map` must be w x h (fatal check).
  void ToHistogramSamples(MeteringMapReadView metering_map,
                          WeightedHistogram* samples_max_out,
                          WeightedHistogram* samples_luma_out) const;

  // The T value: how bright the image looks rendered at `tet` through the
  // camera's tone tables, 0..255, weighted by `metering_map` (see
  // ae/ldr_brightness.h, which defines it, for the measurement, its terms
  // and its failures). `log_scene_brightness` and `high_frequency_str` are
  // used only with kForAe.
  float TetToAvgLdrValue(TValuePurpose purpose, AeType mode, MeteringMapReadView metering_map,
                         const ColorSatParams& color_sat_adj, float tet,
                         float log_scene_brightness, float high_frequency_str) const;

 private:
  InterleavedImage<unsigned short, 3> raw_above_;
  InterleavedImage<unsigned short, 3> raw_below_;
  InterleavedImage<unsigned short, 3> linear_above_;
  InterleavedImage<unsigned short, 3> linear_below_;
  GrayImageU8 frac_above_;
  const float virtual_tet_;
  bool has_faces_;
  const float fraction_pixels_clipped_;
  AwbInfo awb_;
};

}  // namespace vexa

#endif  // VEXA_AE_SPLIT_HDR_IMAGE_H_
