// All parameters of the spatiotemporal denoiser, in one record.
//
// The record is shaped for a family of denoisers (alignment, a FIR temporal
// variant, three spatial methods); the GPU denoiser runs the recursive
// temporal blend and the `SpatialDenoiseV1` method only, and refuses the
// rest when a run needs it.
//
//   vexa::brevo::SpatiotemporalDenoiseOptions options;
//   options.temporal_options.iir_temporal_convergence = 1.0f;
//   options.spatial_options =
//       vexa::brevo::SpatiotemporalDenoiseOptions::SpatialDenoiseV1{
//           /*num_spatial_passes=*/2, /*revert_factor_luma=*/0.25f,
//           /*revert_factor_chroma=*/0.1f, {1.0f, 1.0f}};
#ifndef VEXA_SPATIOTEMPORAL_DENOISER_SPATIOTEMPORAL_DENOISE_OPTIONS_H_
#define VEXA_SPATIOTEMPORAL_DENOISER_SPATIOTEMPORAL_DENOISE_OPTIONS_H_

#include <optional>
#include <string>
#include <variant>

#include "HalideBuffer.h"
#include "spatiotemporal_denoiser/align_options.h"
#include "spatiotemporal_denoiser/denoise_tuning.pb.h"

namespace vexa {
namespace brevo {

// How a tile-based aligner offsets its tiles between frames.
enum class TileOffsetStrategy {
  kZero = 0,
  kStochastic = 1,
};

// Per-channel noise variances of a YUV frame. No step of the GPU denoiser
// reads it; options built by the library carry it empty.
struct YuvNoiseModel {
  Halide::Runtime::Buffer<float> yuv_var;
};

struct TemporalDenoiseOptions {
  // When set, the GPU denoiser logs that alignment is ignored and goes on.
  std::optional<AlignOptions> align_options;
  TileOffsetStrategy tile_offset_strategy = TileOffsetStrategy::kStochastic;
  // Weight of the temporal history against the new frame, 0 to 1. The burst
  // road caps it by the equal-weight schedule 1 - 1 / (k + 1) of pass k.
  float iir_temporal_convergence = 0.9f;
  // Only the default 1.0 is supported by the GPU denoiser.
  float fir_std_multiplier = 1.0f;
  // Burst road: the index of the reference frame, which is merged last.
  int base_frame_index = 0;
};

// The per-frequency parameters of the second spatial method, built afresh on
// every call: five `frequencies` entries, no `features`.
DenoiseParams DefaultV2DenoiseParams();

struct SpatiotemporalDenoiseOptions {
  // The nested records are plain aggregates without member initializers, so
  // that the variant below can use them inside this class; value-initialise
  // them (`SpatialDenoiseV1{}`) for zeros.
  struct LscOptions {
    float gain_at_corner;
    float falloff_exponent;
  };
  // The method the GPU denoiser runs: a dilated, luma-guided 3 x 3
  // bilateral filter.
  struct SpatialDenoiseV1 {
    // 0 or less: no spatial pass.
    int num_spatial_passes;
    // Share of the unfiltered value each pass keeps: 0 keeps the filtered
    // value, 1 the input.
    float revert_factor_luma;
    float revert_factor_chroma;
    // Not read by the GPU denoiser.
    LscOptions lsc_options;
  };
  // Frequency-split method; not run on the GPU.
  struct SpatialDenoiseV2 {
    DenoiseParams denoise_params;
  };
  // Model-based method; not run on the GPU.
  struct EspDenoise {
    std::string model_path;
  };

  TemporalDenoiseOptions temporal_options;
  // Multiplier from the measured noise level to the spatial range sigma.
  float spatial_strength = 2.7f;
  YuvNoiseModel noise_model;
  std::variant<SpatialDenoiseV1, SpatialDenoiseV2, EspDenoise> spatial_options =
      SpatialDenoiseV2{DefaultV2DenoiseParams()};
};

}  // namespace brevo
}  // namespace vexa

#endif  // VEXA_SPATIOTEMPORAL_DENOISER_SPATIOTEMPORAL_DENOISE_OPTIONS_H_
