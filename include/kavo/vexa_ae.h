// The auto-exposure service of libvexa_kavo.so.
//
// From one preview frame's capture metadata and either the Intel IPU6 AE
// statistics of the frame (ComputeVexaAe) or the NV12 frame itself
// (ComputeLinearizedVexaAe), the service decides two total exposure times
// (TET = exposure time in milliseconds x analog gain x digital gain): a
// short one that preserves highlights and a long one for the shadows.
//
//   std::unique_ptr<kavo::VexaAe> ae = kavo::VexaAe::CreateInstance();
//   kavo::AeResult r = ae->ComputeVexaAe(w, h, metadata, awb, stats,
//                                        {0.05f, 2000.0f}, 16.0f);
//   if (r.short_tet == 0) { /* refused; one ERROR line says why */ }
//
// All records are plain data the host fills; the service keeps no pointer
// to them after a call. An instance holds no per-call state, so any number
// of threads may call at the same time, into one instance or many. The
// only state that outlives a call is process-wide and shared by all
// instances: the last TET found per mode, which the statistics road uses to
// start its search (the YUV road does not). Work is spread over the
// library's own worker pool (2 to 6 threads counting the caller; set up
// with the first instance, started at the first call and kept until the
// process ends, so the library stays loaded once loaded).
//
// Failure: every operation validates what the host passes and answers
// anything unusable with the failure result {0, 0, -999} and an ERROR line
// on standard error; no input makes the service crash, abort or return NaN.
// No exception leaves a call: should the process run out of memory during
// one, the call returns the failure result after one ERROR line. What a
// call allocates is bounded by the frame it is given and the list limits
// of AeFrameMetadata.
#ifndef KAVO_VEXA_AE_H_
#define KAVO_VEXA_AE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "kavo/export.h"
#include "kavo/yuv_buffer.h"

namespace kavo {

// A rectangle in fractions of the frame's width and height (0 to 1), upper
// bounds exclusive. Same layout as the library's own rectangle.
struct NormalizedRect {
  float x0 = 0.0f;
  float x1 = 0.0f;
  float y0 = 0.0f;
  float y1 = 0.0f;

  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
};

// Capture metadata of the frame being metered.
struct AeFrameMetadata {
  // The longest face and metering-area lists a call accepts; longer ones
  // are refused with the failure result (a camera reports a handful).
  static constexpr int kMaxFaces = 256;
  static constexpr int kMaxMeteringAreas = 256;

  // Sensor analog gain and digital gain applied to the frame (> 0).
  float actual_analog_gain = 0.0f;
  float applied_digital_gain = 0.0f;
  // Exposure time of the frame, milliseconds (> 0).
  float actual_exposure_time_ms = 0.0f;
  // The sensor's sensitivity (> 0); scales the scene brightness estimate.
  float sensor_sensitivity = 0.0f;
  // The part of the frame the output will show; bounds outside [0, 1] are
  // clamped into it, and what is left must not be empty. Faces and metering
  // areas are re-expressed relative to it (statistics road only).
  NormalizedRect crop = {0.0f, 1.0f, 0.0f, 1.0f};
  // Detected faces, in fractions of the frame; at most kMaxFaces.
  std::vector<NormalizedRect> faces;
  // Areas the user asked to meter (for example a touch), in fractions of
  // the frame; with at least one, the whole frame counts with weight 1 and
  // every area with weight 25 (statistics road only); at most
  // kMaxMeteringAreas.
  std::vector<NormalizedRect> metering_areas;
  // Exposure compensation in stops (statistics road only).
  float exposure_compensation = 0.0f;
};

// The white balance in effect for the statistics.
struct AwbInfo {
  // White-balance gains in R, Gr, Gb, B order (> 0).
  float gains[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  // Colour-correction matrix, row-major: element (i, j) at 3i + j weighs
  // input channel j in output channel i.
  float ccm[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
};

// One block of the IPU6 AE statistics grid: five consecutive bytes.
struct AeStatsGridBlockIntelIpu6 {
  uint8_t avg_gr;  // 8-bit block averages of the four Bayer channels
  uint8_t avg_r;
  uint8_t avg_b;
  uint8_t avg_gb;
  uint8_t sat;     // saturation measure, 0..255
};

// The Intel IPU6 AE statistics exactly as the image-signal processor lays
// them out. The grid must be between 16 x 6 and kMaxGridBlocks blocks.
struct AeStatsIntelIpu6 {
  static constexpr int kMaxGridBlocks = 6912;

  // White level of the block averages (> 0).
  int white_level = 0;
  int grid_width = 0;
  int grid_height = 0;
  // Row by row, grid_width blocks per row.
  AeStatsGridBlockIntelIpu6 grid_blocks[kMaxGridBlocks];
};

// TETs the device can reach, in milliseconds x gain: valid when both bounds
// are positive and finite and max_tet >= min_tet.
struct TetRange {
  float min_tet = 0.0f;
  float max_tet = 0.0f;
};

// The answer. The failure result is {0, 0, -999}.
struct AeResult {
  // TET of the short (highlight-preserving) exposure.
  float short_tet = 0.0f;
  // TET of the long (shadow) exposure.
  float long_tet = 0.0f;
  // The short mode's measure of scene brightness, as a natural log; -999
  // where none was measured (always so on the YUV road).
  float log_scene_brightness = -999.0f;
};

// The auto-exposure service. Owned by the host through the unique_ptr the
// factory returns.
class VexaAe {
 public:
  // The YUV road: meters an NV12 frame reduced to an 80-pixel thumbnail,
  // over the fixed TET range 0.1 .. 12,000,000, without the process-wide
  // previous result. Reads of `metadata` only the gains, the exposure time,
  // the sensitivity and the faces (crop, metering areas and exposure
  // compensation are ignored), and of `yuv_buffer` only the planes: plane 0
  // luma (width in bytes), plane 1 chroma whose `width` is the number of
  // U,V pairs per row, i.e. half of plane 0's width, and whose height is
  // half of plane 0's height; both strides in bytes, at least plane 0's
  // width and twice plane 1's width. `max_hdr_ratio` (>= 1; +infinity for
  // no limit) limits long / short. Returns {short, long, -999}, or {0, 0, -999} after an ERROR
  // line when an input is unusable or the frame cannot be metered (its
  // thumbnail smaller than 16 x 16 or its sides more than 4 times apart,
  // for example 1920 x 400; an applied gain below 1; more than kMaxFaces
  // faces).
  virtual AeResult ComputeLinearizedVexaAe(const AeFrameMetadata& metadata,
                                           const YuvBuffer& yuv_buffer,
                                           float max_hdr_ratio) = 0;

  // The statistics road: meters the IPU6 statistics of a frame_width x
  // frame_height frame over `device_tet_range`, starting from the last
  // result of any instance in the process. Returns {short, long, log scene
  // brightness}, or {0, 0, -999} after an ERROR line when an input is
  // unusable: an invalid device range, a frame size of 0 or less, a crop
  // that is not finite or empty once clamped into [0, 1], a grid outside
  // 16 x 6 .. 6912 blocks, a white level, gain, exposure time, sensitivity
  // or white-balance gain that is not positive and finite, a maximum HDR
  // ratio below 1 or NaN (+infinity is no limit), a non-finite matrix
  // entry, face, metering area or exposure compensation, or more than
  // kMaxFaces faces or kMaxMeteringAreas metering areas.
  virtual AeResult ComputeVexaAe(int frame_width, int frame_height,
                                 const AeFrameMetadata& ae_metadata,
                                 const AwbInfo& awb_info,
                                 const AeStatsIntelIpu6& ae_stats_intel_ipu6,
                                 const TetRange& device_tet_range,
                                 float max_hdr_ratio) = 0;

  virtual ~VexaAe() = default;

  // A new service, owned by the caller. Null, after an ERROR line, only
  // when the process is out of memory.
  KAVO_EXPORT static std::unique_ptr<VexaAe> CreateInstance();
};

}  // namespace kavo

#endif  // KAVO_VEXA_AE_H_
