/*
 * Implements the host's auto-exposure service over two inputs: a statistics grid with
 * white-balance data, and an NV12 frame. Each public entry point hands its private worker to
 * CallAtBoundary together with the operation name and kFailure. Each worker first runs every check
 * into a Refusal, which keeps only the first reason and logs it as one ERROR line before returning
 * kFailure. Inputs that pass are converted to engine types and sent to the engine with the shared
 * context_. The engine's answer then goes through CheckedResult, which turns any non-finite value
 * into kFailure.
 */
#include "host/vexa_ae_impl.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/str_format.h"
#include "base/str_format.h"
#include "ae/ae_helper.h"
#include "ae/ae_input.h"
#include "ae/ae_types.h"
#include "ae/metering_map.h"
#include "ae/raw_image_with_paxel_split.h"
#include "base/logging.h"
#include "base/rect.h"
#include "host/service_boundary.h"
#include "image/yuv.h"
#include "yuv_ae/linearized_vexa_ae.h"

namespace kavo {
namespace {

// The host's statistics record is the engine's, field for field.
static_assert(sizeof(AeStatsGridBlockIntelIpu6) == sizeof(vexa::AeStatsGridBlockIntelIpu6));
// With the same capacity, checking the block count against the host's kMaxGridBlocks also bounds
// the copy into the engine's array in StatisticsAe.
static_assert(AeStatsIntelIpu6::kMaxGridBlocks == vexa::AeStatsIntelIpu6::kMaxGridBlocks);
static_assert(offsetof(AeStatsIntelIpu6, white_level) ==
              offsetof(vexa::AeStatsIntelIpu6, white_level));
static_assert(offsetof(AeStatsIntelIpu6, grid_width) ==
              offsetof(vexa::AeStatsIntelIpu6, grid_width));
static_assert(offsetof(AeStatsIntelIpu6, grid_height) ==
              offsetof(vexa::AeStatsIntelIpu6, grid_height));
static_assert(offsetof(AeStatsIntelIpu6, grid_blocks) ==
              offsetof(vexa::AeStatsIntelIpu6, grid_blocks));
static_assert(sizeof(AeStatsIntelIpu6) == sizeof(vexa::AeStatsIntelIpu6));
// The sizes match, but ToVexa and ClampedToFrame still build engine rectangles field by field
// instead of reinterpreting host memory.
static_assert(sizeof(NormalizedRect) == sizeof(vexa::NormalizedRect));

// Short and long TET of zero with log brightness -999. Every refusal and engine failure returns
// this value; LinearizedAe also puts -999 in the brightness of a finished result.
constexpr AeResult kFailure = {0.0f, 0.0f, -999.0f};
constexpr char kStatsOperation[] = "ComputeVexaAe";
constexpr char kYuvOperation[] = "ComputeLinearizedVexaAe";

// The label of statistics-road runs in the engine's trace.
constexpr char kStatsLabel[] = "vexa_ae_kavo";
// Weights of the metering list built from the host's areas.
constexpr float kWholeFrameAreaWeight = 1.0f;
// Each host metering area weighs 25 times the whole-frame entry that is added before the areas.
constexpr float kMeteringAreaWeight = 25.0f;

// NaN and both infinities fail isfinite; zero and negative values fail the comparison.
bool IsPositiveFinite(float v) { return std::isfinite(v) && v > 0.0f; }

bool IsFinite(const NormalizedRect& r) {
  return std::isfinite(r.x0) && std::isfinite(r.x1) && std::isfinite(r.y0) &&
         std::isfinite(r.y1);
}

vexa::NormalizedRect ToVexa(const NormalizedRect& r) {
  return vexa::NormalizedRect{r.x0, r.x1, r.y0, r.y1};
}

// `r` with every bound clamped into [0, 1] (NaN bounds stay NaN).
vexa::NormalizedRect ClampedToFrame(const NormalizedRect& r) {
  // Comparisons with NaN are false, so a NaN bound passes through unchanged; -0.2 becomes 0 and
  // 1.0000001 becomes 1.
  const auto clamp = [](float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; };
  return vexa::NormalizedRect{clamp(r.x0), clamp(r.x1), clamp(r.y0), clamp(r.y1)};
}

// Collects the first reason an input is unusable; the caller logs it as
// the call's one ERROR line.
class Refusal {
 public:
  // Records `what` unless an earlier reason was recorded.
  void Add(bool failed, const std::string& what) {
    // Only the first failing check is kept; later failures are dropped, although their message
    // strings are still built.
    if (failed && reason_.empty()) reason_ = what;
  }
  bool refused() const { return !reason_.empty(); }
  // Meant to be called only after refused() is true; it returns kFailure so a caller can return
  // its result directly.
  AeResult Log(const char* operation) const {
    LOG(ERROR) << operation << ": " << reason_ << "; returning the failure result";
    return kFailure;
  }

 private:
  std::string reason_;
};

void CheckPositiveFinite(Refusal& refusal, float v, const char* name) {
  // A NaN or infinite value still prints through %f as nan or inf, so the log line shows the bad
  // value.
  refusal.Add(!IsPositiveFinite(v), vexa::StrFormat("invalid %s: %f", name, v));
}

// The one place the list limits are enforced: every face and metering area
// costs work and memory in proportion, so their number is what bounds a
// call. True when `list` is within `limit`.
bool CheckListLength(Refusal& refusal, const std::vector<NormalizedRect>& list, int limit,
                     const char* name) {
  // The comparison is done in size_t, so a long list's size is never narrowed to int.
  const bool within = list.size() <= static_cast<size_t>(limit);
  if (!within) {
    refusal.Add(true, vexa::StrFormat("%u %s (at most %d)", list.size(), name, limit));
  }
  return within;
}

// The capture values both roads read.
void CheckCaptureValues(Refusal& refusal, const AeFrameMetadata& m, float max_hdr_ratio) {
  CheckPositiveFinite(refusal, m.actual_analog_gain, "actual_analog_gain");
  CheckPositiveFinite(refusal, m.applied_digital_gain, "applied_digital_gain");
  CheckPositiveFinite(refusal, m.actual_exposure_time_ms, "actual_exposure_time_ms");
  CheckPositiveFinite(refusal, m.sensor_sensitivity, "sensor_sensitivity");
  // The product must survive too (huge factors overflow to infinity).
  CheckPositiveFinite(refusal,
                      m.actual_exposure_time_ms * m.actual_analog_gain * m.applied_digital_gain,
                      "current TET");
  // A maximum below 1 would push the short TET above the long one, and far
  // out of any TET range. +infinity is no limit.
  refusal.Add(!(max_hdr_ratio >= 1.0f),
              vexa::StrFormat("invalid max_hdr_ratio: %f (must be at least 1)", max_hdr_ratio));
  // Faces are checked only for their count and for finite edges. A face outside the frame passes.
  // A list that is too long is refused once and its faces are not scanned.
  if (CheckListLength(refusal, m.faces, AeFrameMetadata::kMaxFaces, "faces")) {
    for (const NormalizedRect& face : m.faces) {
      if (!IsFinite(face)) {
        refusal.Add(true, vexa::StrFormat("face with a non-finite edge: %f %f %f %f", face.x0,
                                          face.x1, face.y0, face.y1));
      }
    }
  }
}

// A finished result must be usable by the host; anything else is reported
// as a failure rather than handed on.
AeResult CheckedResult(const char* operation, AeResult result) {
  // A NaN or infinity in any of the three fields makes the whole result a failure, with its own
  // log line.
  if (!std::isfinite(result.short_tet) || !std::isfinite(result.long_tet) ||
      !std::isfinite(result.log_scene_brightness)) {
    LOG(ERROR) << operation << ": non-finite result " << result.short_tet << " "
               << result.long_tet << " " << result.log_scene_brightness;
    return kFailure;
  }
  return result;
}

// The centre is the rectangle's midpoint, and size is the mean of its pixel width and height over
// the longer frame side. Example: 1920x1080 with x 0.4 to 0.6 and y 0.3 to 0.55 gives 384 and 270,
// so (384 + 270) / 2 / 1920 ≈ 0.170.
vexa::FaceInfo FaceFromRect(const NormalizedRect& r, int frame_width, int frame_height) {
  const float w = static_cast<float>(frame_width);
  const float h = static_cast<float>(frame_height);
  vexa::FaceInfo face;
  face.pos_x = (r.x0 + r.x1) * 0.5f;
  face.pos_y = (r.y0 + r.y1) * 0.5f;
  face.size = std::fma(r.x1 - r.x0, w, (r.y1 - r.y0) * h) * 0.5f / std::max(w, h);
  face.confidence = 1.0f;
  // Familiarity, type, id and angles keep their unset defaults.
  return face;
}

}  // namespace

AeResult VexaAeImpl::ComputeVexaAe(int frame_width, int frame_height,
                                   const AeFrameMetadata& ae_metadata, const AwbInfo& awb_info,
                                   const AeStatsIntelIpu6& ae_stats_intel_ipu6,
                                   const TetRange& device_tet_range, float max_hdr_ratio) {
  // The lambda captures the caller's arguments by reference, so it must run before this call
  // returns.
  return CallAtBoundary(kStatsOperation, kFailure, [&] {
    return StatisticsAe(frame_width, frame_height, ae_metadata, awb_info, ae_stats_intel_ipu6,
                        device_tet_range, max_hdr_ratio);
  });
}

AeResult VexaAeImpl::ComputeLinearizedVexaAe(const AeFrameMetadata& metadata,
                                             const YuvBuffer& yuv_buffer, float max_hdr_ratio) {
  return CallAtBoundary(kYuvOperation, kFailure,
                        [&] { return LinearizedAe(metadata, yuv_buffer, max_hdr_ratio); });
}

AeResult VexaAeImpl::StatisticsAe(int frame_width, int frame_height,
                                  const AeFrameMetadata& ae_metadata, const AwbInfo& awb_info,
                                  const AeStatsIntelIpu6& ae_stats_intel_ipu6,
                                  const TetRange& device_tet_range, float max_hdr_ratio) {
  constexpr const char* kOperation = kStatsOperation;
  Refusal refusal;
  // The range must pass the engine's own IsValid and also have finite bounds.
  const vexa::TetRange device_range{device_tet_range.min_tet, device_tet_range.max_tet};
  refusal.Add(!device_range.IsValid() || !std::isfinite(device_range.min_tet) ||
                  !std::isfinite(device_range.max_tet),
              "device_tet_range.IsValid() failed for " + device_range.ToString());
  refusal.Add(frame_width <= 0 || frame_height <= 0,
              vexa::StrFormat("invalid frame size %dx%d", frame_width, frame_height));
  // A crop shows no more than the frame: bounds past its borders (a host's
  // rounding gives 1.0000001) are clamped onto them. What is left must be
  // finite and not empty, or faces and areas could not be re-expressed in it.
  const NormalizedRect& host_crop = ae_metadata.crop;
  // Example: a crop of {-0.1, 0.5, 0.0, 1.2} becomes {0, 0.5, 0, 1}. A crop lying fully past the
  // right edge, such as x 1.2 to 1.5, clamps to zero width.
  const vexa::NormalizedRect crop = ClampedToFrame(host_crop);
  refusal.Add(!IsFinite(host_crop) || crop.IsEmpty(),
              vexa::StrFormat("invalid crop %f %f %f %f (must be finite and overlap the frame)",
                              host_crop.x0, host_crop.x1, host_crop.y0, host_crop.y1));
  // The product is taken in 64 bits so that two large grid sides cannot overflow int. After the
  // checks it also gives the number of blocks copied below.
  const int64_t blocks = static_cast<int64_t>(ae_stats_intel_ipu6.grid_width) *
                         ae_stats_intel_ipu6.grid_height;
  refusal.Add(ae_stats_intel_ipu6.grid_width < vexa::kMinAeStatsGridWidth ||
                  ae_stats_intel_ipu6.grid_height < vexa::kMinAeStatsGridHeight ||
                  blocks > AeStatsIntelIpu6::kMaxGridBlocks,
              vexa::StrFormat("invalid statistics grid %dx%d (needs %dx%d to %d blocks)",
                              ae_stats_intel_ipu6.grid_width, ae_stats_intel_ipu6.grid_height,
                              vexa::kMinAeStatsGridWidth, vexa::kMinAeStatsGridHeight,
                              AeStatsIntelIpu6::kMaxGridBlocks));
  refusal.Add(ae_stats_intel_ipu6.white_level <= 0,
              vexa::StrFormat("invalid statistics white level %d", ae_stats_intel_ipu6.white_level));
  CheckCaptureValues(refusal, ae_metadata, max_hdr_ratio);
  // Exposure compensation is read only on this path, so only this path checks it.
  refusal.Add(!std::isfinite(ae_metadata.exposure_compensation),
              vexa::StrFormat("invalid exposure_compensation: %f",
                              ae_metadata.exposure_compensation));
  // Metering areas are used only on the statistics path, so their count and edges are checked only
  // here.
  if (CheckListLength(refusal, ae_metadata.metering_areas, AeFrameMetadata::kMaxMeteringAreas,
                      "metering areas")) {
    for (const NormalizedRect& area : ae_metadata.metering_areas) {
      if (!IsFinite(area)) {
        refusal.Add(true, vexa::StrFormat("metering area with a non-finite edge: %f %f %f %f",
                                          area.x0, area.x1, area.y0, area.y1));
      }
    }
  }
  for (int i = 0; i < 4; ++i) CheckPositiveFinite(refusal, awb_info.gains[i], "white-balance gain");
  for (int i = 0; i < 9; ++i) {
    refusal.Add(!std::isfinite(awb_info.ccm[i]),
                vexa::StrFormat("non-finite ccm entry %d: %f", i, awb_info.ccm[i]));
  }
  // Every check has run by this point, but only the first reason is logged.
  if (refusal.refused()) return refusal.Log(kOperation);

  // Only the device range, HDR ratio and sensitivity come from the host. The remaining fields are
  // fixed values, and context_ is shared with the YUV path.
  vexa::AeHelperConfig config;
  config.device_tet_range = device_range;
  config.max_hdr_ratio = max_hdr_ratio;
  config.device_sensitivity = ae_metadata.sensor_sensitivity;
  config.color_sat_params = {1.0f, 1.0f};
  config.high_quality_tet_search = false;
  config.ae_training_db = nullptr;
  config.context = context_;
  config.label = kStatsLabel;
  config.log_saver = nullptr;

  vexa::AeStatsMetadata stats_metadata;
  for (int i = 0; i < 4; ++i) stats_metadata.wb.rggb_gains[i] = awb_info.gains[i];
  for (int i = 0; i < 9; ++i) stats_metadata.wb.rgb2rgb[i] = awb_info.ccm[i];
  stats_metadata.wb.method = vexa::WhiteBalanceMethod::kDefault;
  // The same product that CheckCaptureValues accepted. For example, 10 ms × 2 × 1 gives 20.
  stats_metadata.current_tet = ae_metadata.actual_exposure_time_ms *
                               ae_metadata.actual_analog_gain * ae_metadata.applied_digital_gain;

  std::vector<vexa::FaceInfo> faces;
  faces.reserve(ae_metadata.faces.size());
  for (const NormalizedRect& r : ae_metadata.faces) {
    faces.push_back(FaceFromRect(r, frame_width, frame_height));
  }
  std::vector<vexa::WeightedNormalizedRect> areas;
  // The whole-frame entry is added only when the host gives areas; with no areas the list stays
  // empty.
  if (!ae_metadata.metering_areas.empty()) {
    areas.push_back({vexa::NormalizedRect{0.0f, 1.0f, 0.0f, 1.0f}, kWholeFrameAreaWeight});
    for (const NormalizedRect& r : ae_metadata.metering_areas) {
      areas.push_back({ToVexa(r), kMeteringAreaWeight});
    }
  }
  // Faces and areas are built in full-frame coordinates; these calls re-express them in the
  // clamped crop.
  stats_metadata.input_metadata.weighted_metering_areas = vexa::CropMeteringAreas(areas, crop);
  stats_metadata.input_metadata.ae_faces =
      vexa::CropFaces(faces, crop, vexa::Size{frame_width, frame_height});

  // Cleared before Run fills it in.
  vexa::AeResults results;
  results.Reset();

  vexa::AeHelperParams params;
  params.exposure_compensation = ae_metadata.exposure_compensation;
  params.ux_mode = vexa::UxMode::kZelmoOn;
  params.relighting_expected = false;
  params.cache_previous_result = true;
  params.max_hdr_ratio_override = 0.0f;
  params.night_factor = -1.0f;

  // The engine reads its own record type; copy just the blocks in use, so
  // a host that refills its record during the call cannot change the input
  // halfway.
  auto stats = std::make_unique<vexa::AeStatsIntelIpu6>();
  stats->white_level = ae_stats_intel_ipu6.white_level;
  stats->grid_width = ae_stats_intel_ipu6.grid_width;
  stats->grid_height = ae_stats_intel_ipu6.grid_height;
  // Only the blocks in use are copied. For example, a 64x48 grid copies 3072 blocks. The count was
  // checked against kMaxGridBlocks, and the static_asserts match the record layouts.
  std::memcpy(stats->grid_blocks, ae_stats_intel_ipu6.grid_blocks,
              static_cast<size_t>(blocks) * sizeof(vexa::AeStatsGridBlockIntelIpu6));

  // stats is held by its unique_ptr until this function returns, so the record outlives the Run
  // call.
  const vexa::AeInput input(*stats, stats_metadata);
  vexa::AeHelper helper(config);
  // An engine failure returns kFailure without a log line here.
  if (!helper.Run(input, params, vexa::TetRangeSpec::DeviceRange(), &results)) {
    return kFailure;
  }
  // Both the brightness and the short TET come from the short-exposure mode.
  return CheckedResult(kOperation,
                       {results.mode_result[vexa::kHdrShort].final_tet,
                        results.mode_result[vexa::kHdrLong].final_tet,
                        results.mode_result[vexa::kHdrShort].log_scene_brightness});
}

AeResult VexaAeImpl::LinearizedAe(const AeFrameMetadata& metadata, const YuvBuffer& yuv_buffer,
                                  float max_hdr_ratio) {
  constexpr const char* kOperation = kYuvOperation;
  Refusal refusal;
  // This path reads no crop, metering areas or exposure compensation, so only the shared capture
  // values and faces are checked.
  CheckCaptureValues(refusal, metadata, max_hdr_ratio);
  const YuvBuffer::Plane& luma = yuv_buffer.planes[0];
  const YuvBuffer::Plane& chroma = yuv_buffer.planes[1];
  refusal.Add(luma.data == nullptr || chroma.data == nullptr, "null NV12 plane data");
  // The strides are compared in 64 bits because doubling a chroma width near INT_MAX would
  // overflow int. Example: 640x480 luma needs 320x240 chroma pairs, a luma stride of at least 640
  // and a chroma stride of at least 640 bytes.
  refusal.Add(luma.width <= 0 || luma.height <= 0 || chroma.width <= 0 || chroma.height <= 0,
              vexa::StrFormat("empty NV12 plane: luma %dx%d, chroma %dx%d", luma.width,
                              luma.height, chroma.width, chroma.height));
  // The chroma width counts U,V pairs: half the luma width.
  refusal.Add(static_cast<int64_t>(luma.width) != 2 * static_cast<int64_t>(chroma.width) ||
                  static_cast<int64_t>(luma.height) != 2 * static_cast<int64_t>(chroma.height),
              vexa::StrFormat("NV12 planes do not fit together: luma %dx%d, chroma %dx%d pairs",
                              luma.width, luma.height, chroma.width, chroma.height));
  refusal.Add(luma.stride < luma.width,
              vexa::StrFormat("luma stride %d below the luma width %d", luma.stride, luma.width));
  refusal.Add(static_cast<int64_t>(chroma.stride) < 2 * static_cast<int64_t>(chroma.width),
              vexa::StrFormat("chroma stride %d below twice the chroma width %d", chroma.stride,
                              chroma.width));
  // Plane sizes pass here, but YuvReadView::Create below can still reject the buffer.
  if (refusal.refused()) return refusal.Log(kOperation);

  // The frame is treated as uncropped and unrotated, with no post-RAW gain. Faces are passed on
  // unclamped in frame coordinates.
  vexa::brevo::AeFrameMetadata frame_metadata;
  frame_metadata.actual_analog_gain = metadata.actual_analog_gain;
  frame_metadata.applied_digital_gain = metadata.applied_digital_gain;
  frame_metadata.post_raw_digital_gain = 1.0f;
  frame_metadata.actual_exposure_time_ms = metadata.actual_exposure_time_ms;
  frame_metadata.sensor_sensitivity = metadata.sensor_sensitivity;
  frame_metadata.scaler_crop_region = vexa::NormalizedRect{0.0f, 1.0f, 0.0f, 1.0f};
  frame_metadata.faces.reserve(metadata.faces.size());
  for (const NormalizedRect& r : metadata.faces) frame_metadata.faces.push_back(ToVexa(r));
  frame_metadata.rotation_deg = 0;

  // Over the host's bytes, no copy.
  absl::StatusOr<vexa::YuvReadView> view = vexa::YuvReadView::Create(
      luma.width, luma.height, luma.stride, luma.data, chroma.width, chroma.height,
      chroma.stride, chroma.data, vexa::YuvFormat::kNv12);
  // The view reads the host's planes in place, so the host's memory must stay valid for the whole
  // engine call.
  if (!view.ok()) {
    LOG(ERROR) << kOperation << ": " << view.status().message();
    return kFailure;
  }
  const vexa::brevo::AeResult result = vexa::brevo::ComputeLinearizedVexaAe(
      context_, frame_metadata, *view, max_hdr_ratio, /*timing_saver=*/nullptr);
  // The engine's zero pair is returned as kFailure without a log line.
  if (result.short_tet == 0.0f && result.long_tet == 0.0f) return kFailure;
  // The linearized engine's brightness is not passed on; -999 takes its place.
  return CheckedResult(kOperation, {result.short_tet, result.long_tet, -999.0f});
}

}  // namespace kavo
