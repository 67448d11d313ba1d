/*
 * Builds and reads the auto-exposure working image. CreateFromFrame finds the brightest
 * white-balanced RMS level, derives a single normalisation factor from it and calls BuildHdrMapRaw
 * for the dark half, then the bright half; the second call also copies the bright shares.
 * GenerateMergedImage blends the stored halves by those shares. ToHistogramSamples turns the
 * white-balanced halves into weighted log-brightness samples, four paxels at a time with SSE2, and
 * handles leftover columns with scalar code.
 */
#include "ae/split_hdr_image.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "ae/fast_log.h"
#include "base/logging.h"
#include "image/color_matrix.h"

namespace vexa {
namespace {

// Four-lane form of AeRgb16ToLuma16 over int32 lanes holding 0..32767:
// madd of a lane with (weight, 0) multiplies its low 16 bits by the weight.
__m128i AeRgb16ToLuma16(__m128i r, __m128i g, __m128i b) {
  // Lanes must stay at or below 32767, because the madd reads each low half as a signed 16-bit
  // number. The largest sum, 32767 x 256 = 8388352, fits easily in a 32-bit lane.
  const __m128i sum = _mm_add_epi32(
      _mm_add_epi32(_mm_madd_epi16(r, _mm_set1_epi32(kStandardLumaRedWeight)),
                    _mm_madd_epi16(g, _mm_set1_epi32(kStandardLumaGreenWeight))),
      _mm_madd_epi16(b, _mm_set1_epi32(kStandardLumaBlueWeight)));
  // Every sum is non-negative, so the logical shift matches the scalar >> 8; for example, r = g =
  // b = 1000 gives 256000 >> 8 = 1000.
  return _mm_srli_epi32(sum, 8);
}

// lroundf saturated to 0..kMaxHdrValue; negative and NaN values give 0,
// anything at or above the top (however large) gives the top.
uint16_t RoundAndSaturate(float v) {
  // NaN fails every comparison, so it also gives 0 here.
  if (!(v > 0.0f)) return 0;
  // Tested before lroundf so that infinities and values too large for long never reach the
  // conversion.
  if (v >= static_cast<float>(kMaxHdrValue)) return kMaxHdrValue;
  return static_cast<uint16_t>(
      std::min<long>(std::lroundf(v), kMaxHdrValue));
}

// Each channel's RMS is multiplied by its white-balance gain and the largest product is taken: RMS
// {100, 200, 50} with gains {2, 1, 1.5} gives max(200, 200, 75) = 200.
float FindRmsLinearValue(const RawImageWithPaxelSplit& raw_image,
                         const SplitHdrImage::InputMetadata& metadata) {
  float rms[3];
  raw_image.RmsAverageValues(rms);
  const std::array<float, 3> gains = metadata.wb.rgb_gains();
  const float r = rms[0] * gains[0];
  const float g = rms[1] * gains[1];
  const float b = rms[2] * gains[2];
  return std::max(std::max(r, g), b);
}

// Scales `src_image` into `dst_raw_image` and white-balances,
// colour-corrects and scales it into `dst_linear_image` with `awb` (which
// includes the normalisation); copies the shares when a destination for
// them is given.
void BuildHdrMapRaw(InterleavedReadView<float, 3> src_image,
                    GrayReadViewU8 src_frac_above_image, float norm_factor,
                    const ColorMatrix& awb,
                    InterleavedWriteView<unsigned short, 3> dst_raw_image,
                    InterleavedWriteView<unsigned short, 3> dst_linear_image,
                    GrayImageU8* dst_frac_above_image) {
  const int w = static_cast<int>(src_image.width());
  const int h = static_cast<int>(src_image.height());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float fr = src_image(x, y, 0);
      const float fg = src_image(x, y, 1);
      const float fb = src_image(x, y, 2);
      // The raw copy gets only the normalisation. The linear copy's matrix already carries the
      // same factor, so awb is applied to the unscaled input and both copies share one scale.
      dst_raw_image(x, y, 0) = RoundAndSaturate(fr * norm_factor);
      dst_raw_image(x, y, 1) = RoundAndSaturate(fg * norm_factor);
      dst_raw_image(x, y, 2) = RoundAndSaturate(fb * norm_factor);
      float fr_out;
      float fg_out;
      float fb_out;
      awb.Transform(fr, fg, fb, &fr_out, &fg_out, &fb_out);
      dst_linear_image(x, y, 0) = RoundAndSaturate(fr_out);
      dst_linear_image(x, y, 1) = RoundAndSaturate(fg_out);
      dst_linear_image(x, y, 2) = RoundAndSaturate(fb_out);
    }
  }
  // Only the call that passes a destination copies the shares, since both halves use the same
  // share image.
  if (dst_frac_above_image != nullptr) {
    nda::copy(src_frac_above_image, *dst_frac_above_image);
  }
}

}  // namespace

SplitHdrImage::SplitHdrImage(int w, int h, float virtual_tet, bool has_faces,
                             float fraction_pixels_clipped)
    : raw_above_({w, h, 3}),
      raw_below_({w, h, 3}),
      linear_above_({w, h, 3}),
      linear_below_({w, h, 3}),
      frac_above_({w, h}),
      virtual_tet_(virtual_tet),
      has_faces_(has_faces),
      fraction_pixels_clipped_(fraction_pixels_clipped) {}

SplitHdrImage* SplitHdrImage::CreateFromFrame(
    const RawImageWithPaxelSplit& raw_image, const InputMetadata& metadata,
    LogSaver* log_saver) {
  float fraction_pixels_clipped = raw_image.fraction_pixels_clipped();
  // A fraction outside 0..1 is treated as never computed and replaced by 0 once it has been
  // reported.
  if (fraction_pixels_clipped < 0.0f || fraction_pixels_clipped > 1.0f) {
    const std::string message =
        "fraction_pixels_clipped was not computed for the shortest metering "
        "frame!'  (Did the client mess with FrameRequest::desired_*?)  As a "
        "result, quality of metering will be compromised.";
    LOG(ERROR) << message;
    if (log_saver != nullptr) log_saver->Send("ERROR: " + message);
    fraction_pixels_clipped = 0.0f;
  }
  const int w = raw_image.width();
  const int h = raw_image.height();

  const float rms_linear_value = FindRmsLinearValue(raw_image, metadata);
  // A black input keeps the headroom as its level instead of dividing by 0.
  const float level = rms_linear_value == 0.0f
                          ? kSplitHdrImageHeadroom
                          : rms_linear_value * kSplitHdrImageHeadroom;
  // For example, an RMS of 1000 gives level 16000 and norm_factor 32767 / 16000, about 2.048, so
  // the RMS maps to about 2048, 1/16 of full scale.
  const float norm_factor = static_cast<float>(kMaxHdrValue) / level;
  // A uniform scale commutes with any linear colour matrix, so folding the normalisation into the
  // white-balance matrix once gives the same result as scaling every output.
  const ColorMatrix awb = ApplyAwb(metadata.wb).Multiply(
      ColorMatrix::GetUniformScale(norm_factor, ColorSpaceType::kRgb));
  // Uses the same level as the normalisation; for example, white level 1023, current TET 10 and
  // level 16000 give a virtual TET of about 0.64.
  const float virtual_tet =
      static_cast<float>(raw_image.white_level()) * metadata.current_tet /
      level;

  SplitHdrImage* hdr_image = new SplitHdrImage(
      w, h, virtual_tet, metadata.has_faces, fraction_pixels_clipped);
  // Stored so that GetAwb reports the white balance the linear halves were built with; the
  // constructor leaves it zeroed.
  hdr_image->awb_ = metadata.wb;
  // The dark half is built first, without a share destination; the bright call then copies the
  // shares into frac_above_ once.
  BuildHdrMapRaw(raw_image.below(), raw_image.frac_above(), norm_factor, awb,
                 hdr_image->raw_below_, hdr_image->linear_below_, nullptr);
  BuildHdrMapRaw(raw_image.above(), raw_image.frac_above(), norm_factor, awb,
                 hdr_image->raw_above_, hdr_image->linear_above_,
                 &hdr_image->frac_above_);
  return hdr_image;
}

InterleavedImage<unsigned short, 3> SplitHdrImage::GenerateMergedImage(
    bool apply_awb) const {
  const auto& above = apply_awb ? linear_above_ : raw_above_;
  const auto& below = apply_awb ? linear_below_ : raw_below_;
  const int w = width();
  const int h = height();
  InterleavedImage<unsigned short, 3> merged({w, h, 3});
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // A single share per paxel weights all three channels alike. Share 0 reproduces the dark
      // half exactly, while share 255 still keeps 1/256 of it.
      const uint8_t f = frac_above_(x, y);
      for (int c = 0; c < 3; ++c) {
        merged(x, y, c) = MergeSamples(above(x, y, c), below(x, y, c), f);
      }
    }
  }
  return merged;
}

void SplitHdrImage::ToHistogramSamples(
    MeteringMapReadView metering_map, WeightedHistogram* samples_max_out,
    WeightedHistogram* samples_luma_out) const {
  const int w = width();
  const int h = height();
  CHECK(metering_map.width() == w && metering_map.height() == h)
      << "metering map " << metering_map.width() << " x "
      << metering_map.height() << " for a " << w << " x " << h << " image";
  samples_max_out->ClearAndRescale(kAeHistogramMinLog, kAeHistogramMaxLog,
                                   kAeHistogramBins);
  samples_luma_out->ClearAndRescale(kAeHistogramMinLog, kAeHistogramMaxLog,
                                    kAeHistogramBins);
  // The offset of 10 keeps the log finite for black samples: 0 maps to FastLog(10), the
  // histogram's lower end, and 32767 maps to FastLog(32777), its upper end.
  const __m128 offset4 = _mm_set1_ps(10.0f);
  for (int y = 0; y < h; ++y) {
    int x = 0;
    // Columns go through SSE in groups of four, and the loop after this one finishes the row. A
    // width of 10, for example, gives vector steps at x = 0 and 4 and a scalar tail for x = 8 and
    // 9.
    for (; x + 4 <= w; x += 4) {
      // Lane i of each vector is paxel x + i; half 0 bright, half 1 dark.
      alignas(16) float log_max[2][4];
      alignas(16) float log_luma[2][4];
      // The 16-byte alignment allows the aligned _mm_load_si128 on the channels; rgb_max lacks it
      // and is read with _mm_loadu_si128.
      alignas(16) int32_t channel[3][4];
      for (int half = 0; half < 2; ++half) {
        const auto& src = half == 0 ? linear_above_ : linear_below_;
        int32_t rgb_max[4];
        for (int i = 0; i < 4; ++i) {
          const uint16_t r = src(x + i, y, 0);
          const uint16_t g = src(x + i, y, 1);
          const uint16_t b = src(x + i, y, 2);
          channel[0][i] = r;
          channel[1][i] = g;
          channel[2][i] = b;
          rgb_max[i] = std::max(std::max(r, g), b);
        }
        const __m128i luma = AeRgb16ToLuma16(
            _mm_load_si128(reinterpret_cast<const __m128i*>(channel[0])),
            _mm_load_si128(reinterpret_cast<const __m128i*>(channel[1])),
            _mm_load_si128(reinterpret_cast<const __m128i*>(channel[2])));
        const __m128i max4 =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb_max));
        _mm_store_ps(log_max[half],
                     FastLog(_mm_add_ps(_mm_cvtepi32_ps(max4), offset4)));
        _mm_store_ps(log_luma[half],
                     FastLog(_mm_add_ps(_mm_cvtepi32_ps(luma), offset4)));
      }
      for (int i = 0; i < 4; ++i) {
        const float spatial_weight =
            metering_map(x + i, y, kMeteringMapWeightChannel);
        const uint8_t frac = frac_above_(x + i, y);
        // The bright half is weighted by frac and the dark half by 255 - frac, so a paxel's two
        // weights always sum to 255 x its metering weight. A frac of 255 gives the dark half no
        // weight.
        const float weight_above = spatial_weight * static_cast<float>(frac);
        const float weight_below =
            spatial_weight * static_cast<float>(255 - frac);
        samples_max_out->AddSample(log_max[0][i], weight_above);
        samples_luma_out->AddSample(log_luma[0][i], weight_above);
        samples_max_out->AddSample(log_max[1][i], weight_below);
        samples_luma_out->AddSample(log_luma[1][i], weight_below);
      }
    }
    for (; x < w; ++x) {
      const float spatial_weight =
          metering_map(x, y, kMeteringMapWeightChannel);
      const uint8_t frac_above = frac_above_(x, y);
      for (int half = 0; half < 2; ++half) {
        const auto& src = half == 0 ? linear_above_ : linear_below_;
        const uint8_t frac = half == 0 ? frac_above : 255 - frac_above;
        const uint16_t r = src(x, y, 0);
        const uint16_t g = src(x, y, 1);
        const uint16_t b = src(x, y, 2);
        const uint16_t v_rgbmax = std::max(std::max(r, g), b);
        // Uses the same weights and shift as the four-lane luma, so paxels in the tail get the
        // same luma values.
        const uint16_t v_luma = AeRgb16ToLuma16(r, g, b);
        const float weight = spatial_weight * static_cast<float>(frac);
        samples_max_out->AddSample(
            FastLog(static_cast<float>(v_rgbmax) + 10.0f), weight);
        samples_luma_out->AddSample(
            FastLog(static_cast<float>(v_luma) + 10.0f), weight);
      }
    }
  }
  samples_max_out->NormalizeAndTrim();
  samples_luma_out->NormalizeAndTrim();
}

}  // namespace vexa
