// Plain C++ references of the denoiser's GPU passes, for tests.
//
// Each function computes what the matching fragment shader computes for
// every texel, in single precision and in the shader's order of operations,
// and stores the result as 8-bit values the way a GL_R8 / GL_RG8 render
// target does (clamp to [0, 1], times 255, rounded to nearest). Where the
// GL leaves float details open (the order of mix's operations, how a
// sampler scales bytes, the direction of a half), the reference does what
// Mesa's llvmpipe does, so results agree exactly on it. Neighbours
// outside the plane repeat the edge texel (the clamp-to-edge sampler).
#ifndef VEXA_SPATIOTEMPORAL_DENOISER_DENOISER_REFERENCE_FOR_TEST_H_
#define VEXA_SPATIOTEMPORAL_DENOISER_DENOISER_REFERENCE_FOR_TEST_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace vexa {
namespace brevo {
namespace testing {

// A tightly packed 8-bit plane of 1 (luma) or 2 (interleaved chroma)
// channels.
struct Plane {
  Plane() = default;
  Plane(int width, int height, int channels, uint8_t fill = 0)
      : width(width),
        height(height),
        channels(channels),
        data(static_cast<size_t>(width) * height * channels, fill) {}

  uint8_t& at(int x, int y, int c = 0) {
    return data[(static_cast<size_t>(y) * width + x) * channels + c];
  }
  uint8_t at(int x, int y, int c = 0) const {
    return data[(static_cast<size_t>(y) * width + x) * channels + c];
  }
  // The texel at (x, y) with both coordinates clamped into the plane.
  uint8_t clamped(int x, int y, int c = 0) const;
  // The normalised value of a texel, as a sampler returns it (llvmpipe
  // multiplies by the reciprocal; a division can differ by one ulp).
  float value(int x, int y, int c = 0) const {
    return clamped(x, y, c) * (1.0f / 255.0f);
  }

  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<uint8_t> data;
};

// A normalised value stored into an 8-bit unsigned normalised target.
uint8_t ToUnorm8(float v);

// The temporal blend with variance clipping, per channel: `input` and
// `history` have the same shape. When `stddev` is not null it receives the
// single-channel local standard deviation of channel 0 (the luma pass's
// second output).
Plane TemporalPass(const Plane& input, const Plane& history,
                   float convergence, Plane* stddev = nullptr);

// One dilated 3 x 3 bilateral pass on single-channel luma.
Plane SpatialPassLuma(const Plane& luma, float sigma_exp_factor,
                      float revert_factor, int dilation);

// One dilated luma-guided pass on chroma. `luma` must be exactly twice the
// chroma size in both directions; chroma texel (x, y) at tap offset o reads
// luma texel (2x + 1 + 2o.x, 2y + 1 + 2o.y), the texel whose lower-left
// corner the normalised coordinate falls on.
Plane SpatialPassChroma(const Plane& luma, const Plane& chroma,
                        float sigma_exp_factor, float revert_factor,
                        int dilation);

// The sizes of the mean pyramid's levels for a texture of this size.
std::vector<std::pair<int, int>> MeanPyramidSizes(int width, int height);

// The mean calculator's result for a single-channel plane whose sides are
// powers of 4 times the level sizes (so every sample falls on a texel
// corner): the 4 x 4 block means level by level, each stored as 8 bits.
uint8_t MeanPyramid(const Plane& plane);

// Per-run parameters of the burst reference.
struct BurstParams {
  float convergence = 1.0f;
  float spatial_strength = 2.7f;
  int num_spatial_passes = 0;
  float revert_factor_luma = 0.25f;
  float revert_factor_chroma = 0.1f;
  // The mean of the reference frame's local standard deviation plane, 0 to
  // 1. Empty: MeanPyramid. (On llvmpipe the GPU's linear filter rounds each
  // bilinear sample to 8 bits, which the exact block means do not model;
  // tests pass the GPU mean calculator here to compare the rest exactly.)
  std::function<float(const Plane&)> mean_of_stddev;
};

// The whole burst road on planes: frames[0] is the reference frame and is
// merged last. Returns the merged and spatially filtered luma and chroma.
void Burst(const std::vector<Plane>& luma, const std::vector<Plane>& chroma,
           const BurstParams& params, Plane* out_luma, Plane* out_chroma);

// The sigma exponent factor the spatial passes get for a noise level.
float SigmaExpFactor(float strength, float noise_level);

// Per-call parameters of the IIR reference.
struct IirParams {
  float convergence = 0.9f;
  float spatial_strength = 2.7f;
  // The passes the road runs (at least 1 on this road).
  int num_spatial_passes = 1;
  float revert_factor_luma = 0.25f;
  float revert_factor_chroma = 0.1f;
  // The current frame is its own history (as it is on the first call).
  bool reset = false;
  // The mean of the current frame's local standard deviation plane, 0 to
  // 1. Empty: MeanPyramid (see BurstParams::mean_of_stddev).
  std::function<float(const Plane&)> mean_of_stddev;
};

// The IIR road on planes: each Step blends the frame with the temporal
// result of the previous Step (clamped into the frame's local range), keeps
// that as the next Step's history, and filters it spatially into the
// outputs with the noise level measured on the current frame.
class IirRoad {
 public:
  void Step(const Plane& luma, const Plane& chroma, const IirParams& params,
            Plane* out_luma, Plane* out_chroma);

 private:
  Plane history_luma_;
  Plane history_chroma_;
};

}  // namespace testing
}  // namespace brevo
}  // namespace vexa

#endif  // VEXA_SPATIOTEMPORAL_DENOISER_DENOISER_REFERENCE_FOR_TEST_H_
