/*
 * Runs raw-style auto exposure on a YUV frame. PrepareInputs box-resamples the frame to a
 * thumbnail whose longest edge is near 80. It converts the thumbnail to 8-bit RGB and maps each
 * channel to 16-bit linear values through the inverse punch table. ComputeLinearizedVexaAe packs
 * each pixel as a 2x2 RGGB quad. Face and metering rectangles are converted and cropped to the
 * scaler crop region. MakeRawFrame wraps the image as a raw frame with a flat gain map, zero black
 * levels and unit white balance. AeHelper then yields the short and long HDR TETs; any failure
 * returns a default AeResult.
 */
#include "yuv_ae/linearized_vexa_ae.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "ae/ae_helper.h"
#include "ae/ae_input.h"
#include "ae/ae_types.h"
#include "ae/metering_map.h"
#include "base/logging.h"
#include "image_metadata/spatial_gain_map.h"
#include "image_raw/raw_image.h"
#include "image/sample_allocator.h"
#include "image_proc/filter_kernels.h"
#include "image_proc/resample.h"
#include "tonemap/tone_curves.h"
#include "yuv_ae/yuv_to_rgb.h"

namespace vexa {
namespace brevo {
namespace internal {
namespace {

// Metering-area weights: the whole frame counts, the host's areas much more.
constexpr float kWholeFrameAreaWeight = 1.0f;
// Host metering areas weigh 25 times the whole frame.
constexpr float kMeteringAreaWeight = 25.0f;

// Values above kClipCutoff become kLinearWhiteLevel; below, the 256-entry table is indexed by the
// 8-bit value, which is always in range.
uint16_t Linearize(uint8_t v, const short* table) {
  return v > kClipCutoff ? static_cast<uint16_t>(kLinearWhiteLevel)
                         : static_cast<uint16_t>(table[v]);
}

// A host rectangle as a face of the thumbnail: centred on the rectangle,
// its side the mean of the rectangle's sides in thumbnail pixels, as a
// fraction of the thumbnail's longer side.
FaceInfo FaceFromRect(const NormalizedRect& r, Size thumbnail) {
  FaceInfo face;
  face.pos_x = (r.x0 + r.x1) / 2.0f;
  face.pos_y = (r.y0 + r.y1) / 2.0f;
  const float w = static_cast<float>(thumbnail.width);
  const float h = static_cast<float>(thumbnail.height);
  // Example: x0 = 0.2, x1 = 0.4, y0 = 0.3, y1 = 0.5 on an 80x60 thumbnail gives sides 16 and 12,
  // mean 14, size 14 / 80 = 0.175, centred at (0.3, 0.4).
  face.size = ((r.x1 - r.x0) * w + (r.y1 - r.y0) * h) / 2.0f / std::max(w, h);
  face.confidence = 1.0f;
  // Familiarity, type, id and angles keep their unset defaults.
  return face;
}

}  // namespace

// Scales the longer side to longest_edge, rounds each side and drops it to an even value.
// 4032x3024 with 80 gives 80x60; 1000x333 gives 80 and 26.64 -> 27 -> 26. Non-positive input sizes
// give 0x0.
Size ThumbnailSize(int width, int height, int longest_edge) {
  if (width <= 0 || height <= 0) return {0, 0};
  const float scale = width > height ? static_cast<float>(longest_edge) / width
                                     : static_cast<float>(longest_edge) / height;
  auto side = [&](int n) {
    const long v = lroundf(static_cast<float>(n) * scale);
    return static_cast<int>(v - v % 2);
  };
  return {side(width), side(height)};
}

// 256 entries: entry v is the punch inverse at v / 255 scaled to 0..32767 and rounded half up.
const LookupTable1D<short, 8>& RawPipelinePunchCurveInverse8ToWhiteLevel() {
  // 15 output bits: entries 0..32767, each rounded to nearest.
  static const LookupTable1D<short, 8>* const table =
      new LookupTable1D<short, 8>(&RawPipelinePunchCurveInverse, 15);
  return *table;
}

bool PrepareInputs(const Context& context, bool pack_rggb,
                   int downsample_longest_edge, YuvReadView yuv_input,
                   const AeFrameMetadata& metadata, PreparedInputs* result) {
  const int w = yuv_input.width();
  const int h = yuv_input.height();
  const Size size = ThumbnailSize(w, h, downsample_longest_edge);
  // Checked before resampling: a thumbnail without pixels has nothing to
  // resample into.
  if (size.width <= 0 || size.height <= 0) {
    LOG(ERROR) << "Unable to downsample the input image";
    return false;
  }
  YuvImage thumbnail(size.width, size.height, yuv_input.yuv_format(),
                     ImageDefaultSampleAllocator());
  if (!Resample(yuv_input, ContinuousKernel(BoxKernel), ContinuousKernel(BoxKernel),
                thumbnail.ref(), context, ResampleRate{-1.0f, -1.0f})) {
    return false;
  }

  // Empty when the conversion failed; the engine then refuses the frame as
  // too small.
  const InterleavedImageU8 rgb = YuvToRgb(thumbnail.cref(), context);
  // Sizes come from the converted image, so an empty conversion runs no loop and yields an empty
  // linear image.
  const int tw = static_cast<int>(rgb.width());
  const int th = static_cast<int>(rgb.height());
  const short* table = RawPipelinePunchCurveInverse8ToWhiteLevel().values();
  if (pack_rggb) {
    // Each RGB pixel becomes a 2x2 quad R G / G B, doubling both sides; the green value goes to
    // both green sites, matching the RGGB pattern MakeRawFrame declares.
    InterleavedImageU16 quads({2 * tw, 2 * th, 1});
    for (int y = 0; y < th; ++y) {
      for (int x = 0; x < tw; ++x) {
        const uint16_t r = Linearize(rgb(x, y, 0), table);
        const uint16_t g = Linearize(rgb(x, y, 1), table);
        const uint16_t b = Linearize(rgb(x, y, 2), table);
        quads(2 * x, 2 * y, 0) = r;
        quads(2 * x + 1, 2 * y, 0) = g;
        quads(2 * x, 2 * y + 1, 0) = g;
        quads(2 * x + 1, 2 * y + 1, 0) = b;
      }
    }
    result->linear_image = std::move(quads);
  } else {
    InterleavedImageU16 linear({tw, th, 3});
    for (int y = 0; y < th; ++y) {
      for (int x = 0; x < tw; ++x) {
        for (int c = 0; c < 3; ++c) linear(x, y, c) = Linearize(rgb(x, y, c), table);
      }
    }
    result->linear_image = std::move(linear);
  }

  std::vector<FaceInfo> faces;
  faces.reserve(metadata.faces.size());
  // Faces are measured against the thumbnail size, not the input frame.
  for (const NormalizedRect& r : metadata.faces) faces.push_back(FaceFromRect(r, size));

  std::vector<WeightedNormalizedRect> areas;
  // The whole-frame area is added only alongside host areas; with none, an empty list is cropped.
  if (!metadata.metering_areas.empty()) {
    areas.push_back({NormalizedRect{0.0f, 1.0f, 0.0f, 1.0f}, kWholeFrameAreaWeight});
    for (const NormalizedRect& r : metadata.metering_areas) {
      areas.push_back({r, kMeteringAreaWeight});
    }
  }
  result->weighted_metering_areas =
      CropMeteringAreas(areas, metadata.scaler_crop_region);
  // The overlap test uses the input frame's size, the face size the
  // thumbnail's.
  result->faces = CropFaces(faces, metadata.scaler_crop_region, Size{w, h});
  return true;
}

}  // namespace internal

namespace {

// The road meters any scene: a range far wider than any sensor reaches.
constexpr TetRange kYuvRoadTetRange = {0.1f, 12000000.0f};
constexpr int kThumbnailLongestEdge = 80;
constexpr char kYuvRoadLabel[] = "brevo_ae";

}  // namespace

namespace internal {

// Fills raw metadata so the linear values are read directly: white level kLinearWhiteLevel, the
// value Linearize gives clipped pixels; zero black levels; unit RGGB gains with an identity RGB
// matrix. applied_gain is the product of analog, applied digital and post-raw digital gains.
AeRawFrame MakeRawFrame(const AeFrameMetadata& metadata, const RawReadView& raw,
                        std::vector<WeightedNormalizedRect> weighted_metering_areas,
                        std::vector<FaceInfo> faces) {
  AeRawFrame raw_frame;
  raw_frame.raw = raw;
  raw_frame.sgm = GetFlatSpatialGainMap();
  raw_frame.input_metadata.weighted_metering_areas = std::move(weighted_metering_areas);
  raw_frame.input_metadata.ae_faces = std::move(faces);
  AeRawFrameMetadata& raw_metadata = raw_frame.raw_metadata;
  raw_metadata.white_level = kLinearWhiteLevel;
  for (float& level : raw_metadata.black_levels_bayer) level = 0.0f;
  raw_metadata.bayer_pattern = BayerPattern::kRGGB;
  raw_metadata.wb.rggb_gains = {1.0f, 1.0f, 1.0f, 1.0f};
  raw_metadata.wb.SetIdentityRgbToRgb();
  raw_metadata.wb.method = WhiteBalanceMethod::kDefault;
  raw_metadata.exposure_time_ms = metadata.actual_exposure_time_ms;
  raw_metadata.ae_exposure_time_ms = 0.0f;
  raw_metadata.applied_gain = metadata.actual_analog_gain * metadata.applied_digital_gain *
                              metadata.post_raw_digital_gain;
  raw_metadata.temporal_binning.factor = 1;
  return raw_frame;
}

AeResult RunOnPreparedInputs(const Context& context, const AeFrameMetadata& metadata,
                             PreparedInputs inputs, float max_hdr_ratio) {
  // Declared before raw_frame so the image outlives the frame and the whole AeHelper run.
  const RawImage raw_image(std::move(inputs.linear_image));
  const AeRawFrame raw_frame =
      MakeRawFrame(metadata, raw_image, std::move(inputs.weighted_metering_areas),
                   std::move(inputs.faces));

  AeHelperConfig config;
  config.device_tet_range = kYuvRoadTetRange;
  config.max_hdr_ratio = max_hdr_ratio;
  config.device_sensitivity = metadata.sensor_sensitivity;
  config.color_sat_params = {1.0f, 1.0f};
  config.high_quality_tet_search = false;
  config.ae_training_db = nullptr;
  config.context = context;
  config.label = kYuvRoadLabel;
  config.log_saver = nullptr;

  AeHelper helper(config);
  const AeInput input(&raw_frame, context);
  AeHelperParams params;
  params.exposure_compensation = 0.0f;
  params.ux_mode = UxMode::kZelmoOn;
  // The long mode then keeps the portrait gain out of the long TET.
  params.relighting_expected = true;
  params.cache_previous_result = false;
  params.max_hdr_ratio_override = 0.0f;
  params.night_factor = -1.0f;
  AeResults results;
  results.Reset();
  // A failed run returns a default AeResult; otherwise the final TETs of the short and long HDR
  // modes.
  if (!helper.Run(input, params, TetRangeSpec::DeviceRange(), &results)) return {};
  return {results.mode_result[kHdrShort].final_tet, results.mode_result[kHdrLong].final_tet};
}

}  // namespace internal

AeResult ComputeLinearizedVexaAe(const Context& context, const AeFrameMetadata& metadata,
                                 YuvReadView yuv_input, float max_hdr_ratio,
                                 TimingSaver* timing_saver) {
  const absl::Time start = absl::Now();
  internal::PreparedInputs inputs;
  if (!internal::PrepareInputs(context, /*pack_rggb=*/true, kThumbnailLongestEdge, yuv_input,
                               metadata, &inputs)) {
    LOG(ERROR) << "Failed to pre-process inputs!";
    return {};
  }
  const AeResult result =
      internal::RunOnPreparedInputs(context, metadata, std::move(inputs), max_hdr_ratio);
  // Timing is logged only when a TET is nonzero; the early failure return above skips it too.
  if (result.short_tet == 0.0f && result.long_tet == 0.0f) return result;
  if (timing_saver != nullptr) timing_saver->LogTimingSince(start, "RunAe");
  return result;
}

}  // namespace brevo
}  // namespace vexa
