// Auto exposure from an ordinary NV12 preview frame.
//
// The exposure engine meters raw Bayer frames, so this road builds one from
// a processed frame: a thumbnail 80 pixels along its longer edge, turned
// into 8-bit RGB, with the camera's punch tone curve undone (values of 230
// and above count as saturated), each pixel becoming one RGGB quad of a
// 16-bit raw frame whose white level is 32767. The engine then runs
// over a fixed, very wide TET range without the previous-result cache, so
// the same frame always gives the same answer.
//
//   vexa::brevo::AeFrameMetadata metadata;
//   metadata.actual_analog_gain = 2.0f;
//   ...
//   vexa::brevo::AeResult r = vexa::brevo::ComputeLinearizedVexaAe(
//       context, metadata, frame, /*max_hdr_ratio=*/8.0f, nullptr);
//   if (r.short_tet == 0) { /* failed; the reason is in the ERROR log */ }
#ifndef VEXA_YUV_AE_LINEARIZED_VEXA_AE_H_
#define VEXA_YUV_AE_LINEARIZED_VEXA_AE_H_

#include <vector>

#include "ae/ae_types.h"
#include "base/context.h"
#include "base/log_saver.h"
#include "base/rect.h"
#include "image/image.h"
#include "image/yuv.h"
#include "image_metadata/face_info.h"
#include "tonemap/lookup_table_1d.h"

namespace vexa {
namespace brevo {

// A tone-map contrast curve per channel; carried, not read by this road.
struct ToneMapContrastCurve {
  std::vector<float> r;
  std::vector<float> g;
  std::vector<float> b;
};

// Per-frame metadata of the road.
struct AeFrameMetadata {
  float actual_analog_gain = 0.0f;
  float applied_digital_gain = 0.0f;
  // Gain applied after the raw stage; part of the frame's applied gain.
  float post_raw_digital_gain = 1.0f;
  float actual_exposure_time_ms = 0.0f;
  float sensor_sensitivity = 0.0f;
  // The part of the sensor the frame shows; faces and areas are
  // re-expressed relative to it.
  NormalizedRect scaler_crop_region = {0.0f, 1.0f, 0.0f, 1.0f};
  // Fractions of the frame.
  std::vector<NormalizedRect> faces;
  std::vector<NormalizedRect> metering_areas;
  // Carried, not read.
  ToneMapContrastCurve tone_map_contrast_curve;
  int rotation_deg = 0;
};

// The exposure pair; {0, 0} means failure.
struct AeResult {
  float short_tet = 0.0f;
  float long_tet = 0.0f;
};

// 8-bit values above this count as saturated.
inline constexpr int kClipCutoff = 229;
// White level of the packed raw frame.
inline constexpr int kLinearWhiteLevel = 32767;

// The exposure pair for one frame: short and long TETs within
// [0.1, 12000000], or {0, 0} after ERROR lines when the frame cannot be
// prepared ("Failed to pre-process inputs!") or the engine refuses it (for
// example a thumbnail smaller than 16 x 16 or with sides more than 4 times
// apart, a non-positive exposure time, or an applied gain below 1). Reads the
// gains, exposure time, sensitivity, crop, faces and metering areas of
// `metadata`. Spreads work over `context`'s task system. When
// `timing_saver` is given, the run's time is recorded under "RunAe".
AeResult ComputeLinearizedVexaAe(const Context& context,
                                 const AeFrameMetadata& metadata,
                                 YuvReadView yuv_input, float max_hdr_ratio,
                                 TimingSaver* timing_saver);

namespace internal {

// The engine's inputs made from one frame.
struct PreparedInputs {
  // 2W' x 2H' x 1 RGGB quads, or W' x H' x 3 linear RGB.
  InterleavedImageU16 linear_image;
  std::vector<WeightedNormalizedRect> weighted_metering_areas;
  std::vector<FaceInfo> faces;
};

// The thumbnail size for a W x H frame: the longer edge becomes
// `longest_edge`, each side rounded and then rounded down to even. A frame
// without pixels gives 0 x 0.
Size ThumbnailSize(int width, int height, int longest_edge);

// Makes the linear image (RGGB quads when `pack_rggb`), faces and metering
// areas of `yuv_input`. Returns false, after an ERROR line, when the
// resampler fails or the thumbnail would hold no pixels ("Unable to
// downsample the input image"). A failed conversion to RGB leaves an empty
// linear image (the engine refuses it).
bool PrepareInputs(const Context& context, bool pack_rggb,
                   int downsample_longest_edge, YuvReadView yuv_input,
                   const AeFrameMetadata& metadata, PreparedInputs* result);

// The engine's raw frame over `raw`, the packed RGGB frame of prepared
// inputs (not owned; it must outlive the frame): white level
// kLinearWhiteLevel, no black level, RGGB, unit white balance, a flat gain
// map, the given faces and metering areas, and the exposure time of
// `metadata` with its analog x digital x post-raw gain as the applied gain.
AeRawFrame MakeRawFrame(const AeFrameMetadata& metadata, const RawReadView& raw,
                        std::vector<WeightedNormalizedRect> weighted_metering_areas,
                        std::vector<FaceInfo> faces);

// Runs the engine on prepared inputs (a packed RGGB frame) over the road's
// fixed TET range: the second half of ComputeLinearizedVexaAe, with the
// same results.
AeResult RunOnPreparedInputs(const Context& context, const AeFrameMetadata& metadata,
                             PreparedInputs inputs, float max_hdr_ratio);

// The inverse punch table: entry v (0..255) is the linear level, on the
// scale 0..32767, that the camera's punch curve maps to v / 255. Built on
// first use, shared and never freed.
const LookupTable1D<short, 8>& RawPipelinePunchCurveInverse8ToWhiteLevel();

}  // namespace internal
}  // namespace brevo
}  // namespace vexa

#endif  // VEXA_YUV_AE_LINEARIZED_VEXA_AE_H_
