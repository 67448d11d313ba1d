// Records shared by the auto-exposure engine and the host roads into it.
//
// An exposure is always one number here, the total exposure time (TET):
// exposure time in milliseconds x analog gain x digital gain, so time and
// gain trade freely. The records are plain values: exposure ranges, the two
// exposure modes, per-mode and per-run results, the configuration and
// parameters of one engine run, and what a run meters: a raw Bayer frame or
// an Intel IPU6 statistics grid, each carrying its metering areas and faces.
//
//   TetRange device{0.1f, 12000000.0f};
//   TetRange shot = device.Intersect(TetRange{1.0f, 100.0f});
//   if (!shot.IsValid()) { ... }
//   float tet = shot.Clamp(candidate);
#ifndef VEXA_AE_AE_TYPES_H_
#define VEXA_AE_AE_TYPES_H_

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/log_saver.h"
#include "base/rect.h"
#include "image/image.h"
#include "image_metadata/awb_info.h"
#include "image_metadata/bayer_pattern.h"
#include "image_metadata/face_info.h"
#include "image_metadata/spatial_gain_map.h"
#include "image_raw/raw_image.h"

namespace vexa {

class AeTrainingDatabase;

// A closed range of TETs, [min_tet, max_tet].
struct TetRange {
  float min_tet = 0.0f;
  float max_tet = 0.0f;

  // True when both bounds are positive and max_tet >= min_tet; false when
  // either bound is NaN.
  bool IsValid() const;

  // `tet` limited to the range. Since min_tet is checked before max_tet, an
  // inverted range maps anything under min_tet to min_tet and everything
  // else to max_tet. A NaN tet comes back as it went in.
  float Clamp(float tet) const;

  // {larger minimum, smaller maximum}. Where a comparison involves NaN this
  // range's own bound is kept. Disjoint ranges give an inverted (not valid)
  // range; no error is raised.
  TetRange Intersect(const TetRange& other) const;

  // "[min..max]" with six decimals, e.g. "[0.100000..12000000.000000]".
  std::string ToString() const;
};

// The exposure mode. Arrays indexed by mode hold the short mode first.
enum AeType : int {
  kHdrShort = 0,  // the short, highlight-preserving exposure
  kHdrLong = 1,   // the long, shadow exposure
  kAeTypeCount = 2,
};

// "short", "long", or "?" for any other value.
std::string ToText(AeType type);

// The result of one exposure mode. Defaults are the reset values.
struct AeModeResult {
  // TET found by the per-mode search, before any constraint.
  float ideal_tet = 0.0f;
  // TET after the driver has finished the short/long pair.
  float final_tet = 0.0f;
  // The T value: the 8-bit brightness the search tried to reach.
  float target_avg_ldr = -1.0f;
  // Confidence of the exemplar match.
  float confidence = -1.0f;
  // Fingerprint of the best-matching training exemplar; all bits set: none.
  uint32_t top_match_fingerprint = std::numeric_limits<uint32_t>::max();
  // Natural log of the scene brightness; -999: not computed.
  float log_scene_brightness = -999.0f;
  // High-frequency strength used by the search.
  float high_frequency_str = -1.0f;
};

// The result of one engine run. Defaults are the reset values, which every
// run applies first (Reset()).
struct AeResults {
  AeModeResult mode_result[kAeTypeCount];
  // The portrait exposure: the long mode's ideal TET scaled by the portrait
  // TET gain.
  AeModeResult portrait_result;
  // Brightness (0..255) predicted for the final long exposure.
  float predicted_image_brightness = -1.0f;
  // Share of the image taken from the long exposure, unweighted.
  float pure_fraction_of_pixels_from_long_exposure = -1.0f;
  // The same share weighted by the short mode's metering weights.
  float weighted_fraction_of_pixels_from_long_exposure = -1.0f;
  // How much darker than its base frame a re-exposed shot can be before the
  // loss shows, as a factor; 1: not at all.
  float safe_underexposure = 1.0f;

  // Restores every field to its reset value.
  void Reset() { *this = AeResults(); }

  // safe_underexposure x the unsafe factor: +infinity when the setting
  // unlimited_unsafe_underexposure is on, else the setting
  // unsafe_underexposure (1.1). The settings are read once per process, at
  // the first call.
  float UnderexposureAllowed() const;
};

// Saturation factors of the exposure rendering: each colour is scaled about
// its mid value by a factor going from shadow_saturation at black to
// highlight_saturation at white. {1, 1} keeps the camera's saturation curve.
struct ColorSatParams {
  float highlight_saturation = 1.0f;
  float shadow_saturation = 1.0f;
};

// Options of a re-exposure run (metering a captured raw frame again).
struct ReExposureOptions {
  // Whether a safe underexposure may be computed from the raw frame.
  bool allow_safe_underexposure = true;
  // Whether the final short TET is capped to preserve highlights.
  bool preserve_highlights = true;
  // Largest gain that may be applied after capture.
  float max_post_capture_gain = 0.0f;
  // Largest overall gain.
  float max_overall_gain = 0.0f;

  // True when both gains are greater than 0.
  bool IsValid() const {
    return max_post_capture_gain > 0.0f && max_overall_gain > 0.0f;
  }
};

// How the shot's TET range is chosen. Build one with a factory; a default
// constructed spec is DeviceRange().
class TetRangeSpec {
 public:
  enum Mode : int {
    kDeviceRange = 0,    // the device range
    kConstantRange = 1,  // the device range intersected with a given range
    kReExposure = 2,     // re-exposure of a captured raw frame
  };

  TetRangeSpec() = default;

  // Mode kDeviceRange, constant range {0, 0}, re-exposure options
  // {true, true, 0, 0}.
  static TetRangeSpec DeviceRange();
  // Mode kConstantRange with the given range.
  static TetRangeSpec ConstantRange(const TetRange& range);
  // Mode kReExposure with the given options.
  static TetRangeSpec ForReExposure(const ReExposureOptions& options);

  Mode mode() const { return mode_; }
  const TetRange& constant_range() const { return constant_range_; }
  const ReExposureOptions& re_exposure_options() const {
    return re_exposure_options_;
  }

 private:
  Mode mode_ = kDeviceRange;
  TetRange constant_range_;
  ReExposureOptions re_exposure_options_;
};

// Manual TETs of a run, used only as a pair: nothing is overridden unless
// short_tet_override and long_tet_override are both above 0.
struct TetOverrides {
  // 0 or less: none.
  float short_tet_override = 0.0f;
  float long_tet_override = 0.0f;
  float portrait_tet_override = 0.0f;
  // Where the overrides come from; they only select warning lines.
  bool from_ae_lock = false;
  bool from_live_hdr = false;
};

// The capture mode the host is in.
enum class UxMode : int {
  kInvalid = 0,
  kZelmoOn = 1,
  kZelmoEnhanced = 2,
  kPortrait = 3,
  kUmbra = 4,
  kThirdParty = 5,
  kMotion = 6,
  kCount = 7,
};

// Parameters of one engine run.
struct AeHelperParams {
  // In stops; both TETs are multiplied by 2 to this power.
  float exposure_compensation = 0.0f;
  // Carried; the engine does not read it.
  UxMode ux_mode = UxMode::kInvalid;
  // Whether the caller relights faces afterwards.
  bool relighting_expected = false;
  // Whether the process-wide previous-result cache is used.
  bool cache_previous_result = false;
  // Above 0, replaces the configured maximum HDR ratio for this run. A
  // positive max_hdr_ratio_override setting takes precedence over it, and
  // with the clean_live_hdr setting on neither is applied.
  float max_hdr_ratio_override = 0.0f;
  // Carried; the engine does not read it.
  float night_factor = 0.0f;
  TetOverrides tet_overrides;
};

// Configuration of one AeHelper.
struct AeHelperConfig {
  // The TETs the camera can reach.
  TetRange device_tet_range;
  // Largest allowed long/short TET ratio.
  float max_hdr_ratio = 0.0f;
  // Sensor sensitivity, used for the log scene brightness.
  float device_sensitivity = 0.0f;
  ColorSatParams color_sat_params;
  // Tighter, longer TET search.
  bool high_quality_tet_search = false;
  // Not owned; null means the embedded training database.
  const AeTrainingDatabase* ae_training_db = nullptr;
  Context context;
  // Shown only in the trace header of a run.
  std::string label;
  // Not owned, may be null: receives trace lines.
  LogSaver* log_saver = nullptr;
};

// Metering areas and faces, in the coordinates of the metered image.
struct AeInputMetadata {
  std::vector<WeightedNormalizedRect> weighted_metering_areas;
  std::vector<FaceInfo> ae_faces;
};

// Capture metadata of a raw frame. Its current TET is exposure_time_ms x
// applied_gain.
struct AeRawFrameMetadata {
  struct TemporalBinning {
    // Frames binned in time into this one; 1 without binning.
    int factor = 1;
  };

  int white_level = 0;
  // Black level of each Bayer position.
  float black_levels_bayer[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  BayerPattern bayer_pattern = BayerPattern::kInvalid;
  // White-balance gains and colour matrix of the frame.
  AwbInfo wb;
  // Exposure time of the frame, milliseconds.
  float exposure_time_ms = 0.0f;
  // Exposure time to use for range limits when greater than 0.
  float ae_exposure_time_ms = 0.0f;
  // Total gain applied to the frame, at least 1.
  float applied_gain = 1.0f;
  TemporalBinning temporal_binning;

  // False, after an ERROR line naming the first failing field, when the
  // exposure time is not positive, the applied gain is below 1, the binning
  // factor is not positive or a white-balance gain is not positive. NaN
  // exposure times and gains pass.
  bool IsValid() const;
};

// A raw frame to meter.
struct AeRawFrame {
  // The Bayer samples; not owned.
  RawReadView raw;
  // The lens-shading gain map; must not be empty.
  SpatialGainMap sgm;
  AeInputMetadata input_metadata;
  AeRawFrameMetadata raw_metadata;
};

// One block of the Intel IPU6 AE statistics grid, exactly as the
// image-signal processor lays it out: five consecutive bytes.
struct AeStatsGridBlockIntelIpu6 {
  uint8_t avg_gr;  // 8-bit block averages of the four Bayer channels
  uint8_t avg_r;
  uint8_t avg_b;
  uint8_t avg_gb;
  uint8_t sat;     // saturation measure, 0..255; 128 or more counts as clipped
};
static_assert(sizeof(AeStatsGridBlockIntelIpu6) == 5,
              "IPU6 statistics blocks are five packed bytes");

// The IPU6 AE statistics buffer, laid out as Intel's image-signal processor
// writes it.
// Only the first grid_width x grid_height blocks are used; a grid must fit
// in kMaxGridBlocks, and the engine needs at least 2 blocks each way.
struct AeStatsIntelIpu6 {
  static constexpr int kMaxGridBlocks = 6912;

  int white_level = 0;
  int grid_width = 0;
  int grid_height = 0;
  // Row by row, grid_width blocks per row.
  AeStatsGridBlockIntelIpu6 grid_blocks[kMaxGridBlocks];
};

// Metadata that accompanies a statistics grid.
struct AeStatsMetadata {
  // White balance in effect for the statistics.
  AwbInfo wb;
  // TET of the frame the statistics were taken from.
  float current_tet = 0.0f;
  // Metering areas and faces.
  AeInputMetadata input_metadata;
  // Lens-shading gains per RGGB channel; carried, not read by the engine.
  InterleavedReadViewF lens_shading_rggb;
};

}  // namespace vexa

#endif  // VEXA_AE_AE_TYPES_H_
