// Test fixtures for the exposure search and the AE driver: a synthetic
// statistics scene, the frame exemplar the search builds from it, and small
// in-memory training databases.
//
// Only for tests.
#ifndef VEXA_AE_AE_HELPER_TEST_UTIL_H_
#define VEXA_AE_AE_HELPER_TEST_UTIL_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/types/span.h"
#include "ae/ae_input.h"
#include "ae/ae_types.h"
#include "ae/exemplar.h"
#include "ae/features.h"
#include "ae/ldr_brightness.h"
#include "ae/metering_map.h"
#include "ae/split_hdr_image.h"
#include "ae/weighted_histogram.h"

namespace vexa {
namespace testing {

// Sets a named setting for one scope and restores it afterwards.
template <typename T>
class ScopedFlag {
 public:
  ScopedFlag(absl::Flag<T>* flag, T value)
      : flag_(flag), saved_(absl::GetFlag(*flag)) {
    absl::SetFlag(flag_, value);
  }
  ~ScopedFlag() { absl::SetFlag(flag_, saved_); }
  ScopedFlag(const ScopedFlag&) = delete;
  ScopedFlag& operator=(const ScopedFlag&) = delete;

 private:
  absl::Flag<T>* flag_;
  T saved_;
};

// An IPU6 statistics frame of grid_w x grid_h blocks (a split HDR image of
// half that size) whose blocks brighten from left to right and top to
// bottom, with a few clipped blocks, captured at TET 10 with unit gains.
struct StatsScene {
  StatsScene(int grid_w = 32, int grid_h = 24, bool with_face = false)
      : stats(std::make_unique<AeStatsIntelIpu6>()) {
    stats->white_level = 255;
    stats->grid_width = grid_w;
    stats->grid_height = grid_h;
    for (int y = 0; y < grid_h; ++y) {
      for (int x = 0; x < grid_w; ++x) {
        const uint8_t v = static_cast<uint8_t>(8 + (200 * x) / grid_w + (40 * y) / grid_h);
        const uint8_t sat = (x == grid_w - 1 && y < 3) ? 200 : 0;
        stats->grid_blocks[y * grid_w + x] = {v, static_cast<uint8_t>(v * 3 / 4),
                                              static_cast<uint8_t>(v / 2), v, sat};
      }
    }
    metadata.current_tet = 10.0f;
    metadata.wb.rggb_gains[0] = 1.8f;
    metadata.wb.rggb_gains[1] = 1.0f;
    metadata.wb.rggb_gains[2] = 1.0f;
    metadata.wb.rggb_gains[3] = 1.5f;
    metadata.wb.SetIdentityRgbToRgb();
    if (with_face) {
      FaceInfo face{};
      face.pos_x = 0.5f;
      face.pos_y = 0.5f;
      face.size = 0.3f;
      metadata.input_metadata.ae_faces = {face};
    }
  }

  AeInput MakeInput() const { return AeInput(*stats, metadata); }

  std::unique_ptr<AeStatsIntelIpu6> stats;
  AeStatsMetadata metadata;
};

// The exemplar the search builds for the frame: its features, histogram
// shift, log scene brightness, clipped fraction and face flag.
inline AeExemplar FrameExemplar(AeType mode, const SplitHdrImage& hdr,
                                MeteringMapReadView metering_map,
                                float device_sensitivity) {
  WeightedHistogram histograms[kAeHistogramCount];
  AeExemplar frame{};
  HdrImageToWeightedAeSamples(hdr, metering_map, device_sensitivity,
                              Context(nullptr), &frame.histogram_shift,
                              &frame.log_scene_brightness,
                              absl::MakeSpan(histograms));
  WeightedValuesToAeFeatureVector(mode, absl::MakeConstSpan(histograms),
                                  &frame.features);
  frame.fraction_pixels_clipped = hdr.fraction_pixels_clipped();
  frame.has_faces = hdr.has_faces() ? 1u : 0u;
  return frame;
}

// `frame` as a training exemplar asking for `avg_ldr_value` and
// `portrait_tet_gain`, `log_sb_offset` brighter. Compared with the frame
// it scores 40 x the mode's brightness window weight: short
// clamp((2.5 - |offset|) x 2, 0, 1), long clamp((2.0 - |offset|) x 2.5, 0, 1).
inline AeExemplar Exemplar(const AeExemplar& frame, float avg_ldr_value,
                           float portrait_tet_gain = 0.0f,
                           float log_sb_offset = 0.0f) {
  AeExemplar e = frame;
  e.avg_ldr_value = avg_ldr_value;
  e.portrait_tet_gain = portrait_tet_gain;
  e.log_scene_brightness = frame.log_scene_brightness + log_sb_offset;
  return e;
}

// The T value of `hdr` for `mode` at `tet`, as the search measures it.
inline float TValue(const SplitHdrImage& hdr, AeType mode,
                    MeteringMapReadView metering_map, float tet,
                    float log_scene_brightness, float high_frequency_str) {
  return hdr.TetToAvgLdrValue(kForAe, mode, metering_map, ColorSatParams(), tet,
                              log_scene_brightness, high_frequency_str);
}

}  // namespace testing
}  // namespace vexa

#endif  // VEXA_AE_AE_HELPER_TEST_UTIL_H_
