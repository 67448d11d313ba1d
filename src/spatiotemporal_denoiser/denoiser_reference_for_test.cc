/*
 * Computes the denoiser's GPU passes on the CPU texel by texel. Every read goes through
 * `Plane::value`, which clamps and normalises, and every write goes through `ToUnorm8`, so each
 * pass's output is re-quantised to 8 bits before the next pass reads it. `Burst` and
 * `IirRoad::Step` chain the passes in the same way. Temporal passes run first, and the luma pass
 * also writes a local standard-deviation plane. The mean of that plane, taken from `MeanPyramid`
 * or from the caller's function, sets the noise level. `SigmaExpFactor` turns the noise level into
 * the exponent for the spatial passes, which run with halving dilation. `IirRoad` keeps the
 * temporal result, not the spatially filtered one, as the next call's history.
 */
#include "spatiotemporal_denoiser/denoiser_reference_for_test.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vexa {
namespace brevo {
namespace testing {
namespace {

// The neighbour order of every denoise shader, after the centre.
constexpr int kOffsets[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                {1, 0},   {-1, 1}, {0, 1},  {1, 1}};

// GLSL's mix, as llvmpipe evaluates it (no fused multiply-add).
float Mix(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace

// This requires a plane at least 1 x 1, since std::clamp needs its lower bound not above its upper
// bound. Coordinates past an edge repeat the edge texel.
uint8_t Plane::clamped(int x, int y, int c) const {
  return at(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1), c);
}

uint8_t ToUnorm8(float v) {
  // Written as !(v > 0) so that a NaN also stores 0.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  // Round to nearest, halves to even (the rounding llvmpipe's stores use; the
  // GL allows either direction at a half).
  return static_cast<uint8_t>(std::nearbyint(v * 255.0f));
}

Plane TemporalPass(const Plane& input, const Plane& history,
                   float convergence, Plane* stddev) {
  // Nine samples: the centre plus the eight neighbours in kOffsets.
  constexpr float kNumSamples = 9.0f;
  // Floors the variance so the clipping range never collapses to a point. On flat input sd is
  // sqrt(1e-5) ≈ 0.00316, about 0.81 of an 8-bit step.
  constexpr float kClippingEpsilon = 1e-5f;
  Plane out(input.width, input.height, input.channels);
  // The stddev output is always single-channel, even for two-channel chroma input; only channel 0
  // is written into it.
  if (stddev != nullptr) *stddev = Plane(input.width, input.height, 1);
  for (int y = 0; y < input.height; ++y) {
    for (int x = 0; x < input.width; ++x) {
      for (int c = 0; c < input.channels; ++c) {
        const float center = input.value(x, y, c);
        float sum = center;
        float sum_sq = center * center;
        for (const auto& o : kOffsets) {
          const float v = input.value(x + o[0], y + o[1], c);
          sum += v;
          sum_sq += v * v;
        }
        const float mean = sum / kNumSamples;
        // The variance is computed as E[v²] - mean² in one pass over the nine samples, then
        // floored at the epsilon.
        const float sd = std::sqrt(
            std::max(sum_sq / kNumSamples - mean * mean, kClippingEpsilon));
        const float lo = mean - sd * 1.0f;
        const float hi = mean + sd * 1.0f;
        // The history is clamped into mean ± one standard deviation of the input's 3 x 3
        // neighbourhood.
        const float clipped = std::clamp(history.value(x, y, c), lo, hi);
        // Convergence 0 stores the input texel unchanged; 1 stores the clipped history.
        out.at(x, y, c) = ToUnorm8(Mix(center, clipped, convergence));
        if (stddev != nullptr && c == 0) stddev->at(x, y) = ToUnorm8(sd);
      }
    }
  }
  return out;
}

Plane SpatialPassLuma(const Plane& luma, float sigma_exp_factor,
                      float revert_factor, int dilation) {
  Plane out(luma.width, luma.height, 1);
  for (int y = 0; y < luma.height; ++y) {
    for (int x = 0; x < luma.width; ++x) {
      const float center = luma.value(x, y);
      // The centre's spatial weight is (2 - 0) * (2 - 0) = 4, and its range weight is exp2(0) = 1.
      float value_sum = 4.0f * center;
      float weight_sum = 4.0f;
      for (const auto& o : kOffsets) {
        const float v = luma.value(x + o[0] * dilation, y + o[1] * dilation);
        // The spatial weight is 2 for edge neighbours and 1 for diagonal ones, whatever the
        // dilation.
        const float spatial = static_cast<float>((2 - std::abs(o[0])) *
                                                 (2 - std::abs(o[1])));
        const float diff = center - v;
        // sigma_exp_factor is negative, so the weight falls as the squared difference grows. A
        // factor of 0 leaves only the spatial weights.
        const float w = std::exp2(diff * diff * sigma_exp_factor) * spatial;
        value_sum += v * w;
        weight_sum += w;
      }
      // revert_factor 1 returns the centre texel; 0 returns the pure weighted mean.
      out.at(x, y) = ToUnorm8(Mix(value_sum / weight_sum, center, revert_factor));
    }
  }
  return out;
}

Plane SpatialPassChroma(const Plane& luma, const Plane& chroma,
                        float sigma_exp_factor, float revert_factor,
                        int dilation) {
  Plane out(chroma.width, chroma.height, 2);
  for (int y = 0; y < chroma.height; ++y) {
    for (int x = 0; x < chroma.width; ++x) {
      // The guide is the luma texel at (2x + 1, 2y + 1) of a luma plane twice the chroma size.
      const float center_luma = luma.value(2 * x + 1, 2 * y + 1);
      float value_sum[2] = {4.0f * chroma.value(x, y, 0),
                            4.0f * chroma.value(x, y, 1)};
      float weight_sum = 4.0f;
      for (const auto& o : kOffsets) {
        const int dx = o[0] * dilation;
        const int dy = o[1] * dilation;
        // The neighbour's guide luma uses the same mapping with the dilated offset. Reads past the
        // edge clamp through value().
        const float y_n = luma.value(2 * (x + dx) + 1, 2 * (y + dy) + 1);
        const float spatial = static_cast<float>((2 - std::abs(o[0])) *
                                                 (2 - std::abs(o[1])));
        const float diff = center_luma - y_n;
        const float w = std::exp2(diff * diff * sigma_exp_factor) * spatial;
        for (int c = 0; c < 2; ++c) {
          // Both chroma channels share one weight, taken from the luma difference.
          value_sum[c] += chroma.value(x + dx, y + dy, c) * w;
        }
        weight_sum += w;
      }
      for (int c = 0; c < 2; ++c) {
        out.at(x, y, c) = ToUnorm8(
            Mix(value_sum[c] / weight_sum, chroma.value(x, y, c), revert_factor));
      }
    }
  }
  return out;
}

// Each level is ceil(side / 4), computed as (s + 3) / 4. The loop stops after the level built from
// a source no larger than 4 x 4, which is always 1 x 1. For example, 5 x 1 gives (2, 1), then (1,
// 1).
std::vector<std::pair<int, int>> MeanPyramidSizes(int width, int height) {
  std::vector<std::pair<int, int>> sizes;
  if (width == 1 && height == 1) return sizes;
  while (true) {
    sizes.emplace_back((width + 3) / 4, (height + 3) / 4);
    if (width <= 4 && height <= 4) break;
    width = sizes.back().first;
    height = sizes.back().second;
  }
  return sizes;
}

uint8_t MeanPyramid(const Plane& plane) {
  Plane level = plane;
  for (const auto& [w, h] : MeanPyramidSizes(plane.width, plane.height)) {
    Plane next(w, h, 1);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // The four samples sit on the corners of the 2 x 2 sub-blocks of the
        // source block, each the mean of four texels.
        float sum = 0.0f;
        for (int sy = 0; sy < 2; ++sy) {
          for (int sx = 0; sx < 2; ++sx) {
            // Sub-block corners sit at 4x + 2sx. Reads past a level's edge clamp to its last
            // texel.
            const int x0 = 4 * x + 2 * sx;
            const int y0 = 4 * y + 2 * sy;
            sum += (level.value(x0, y0) + level.value(x0 + 1, y0) +
                    level.value(x0, y0 + 1) + level.value(x0 + 1, y0 + 1)) /
                   4.0f;
          }
        }
        // Each level is stored as 8 bits before the next level reads it, as the GPU's R8 levels
        // are.
        next.at(x, y) = ToUnorm8(0.25f * sum);
      }
    }
    level = std::move(next);
  }
  // After the last level the plane is 1 x 1; for a 1 x 1 input, no levels run and the input texel
  // is returned.
  return level.at(0, 0);
}

float SigmaExpFactor(float strength, float noise_level) {
  // Flooring sigma at 1e-6 keeps the division below finite when the strength or noise is 0.
  const float sigma = std::max(1e-6f, strength * noise_level);
  // 0.7213475 ≈ 1 / (2 ln 2), so exp2(d² * factor) equals exp(-d² / (2σ²)). The result is floored
  // at -1e6.
  return std::max(-1e6f, -0.7213475f / (sigma * sigma));
}

namespace {

// `passes` spatial passes (dilations 2^(passes - 1) .. 1); the chroma pass
// of each is guided by the luma that pass read.
void SpatialPasses(float factor, int passes, float revert_factor_luma,
                   float revert_factor_chroma, Plane* luma, Plane* chroma) {
  for (int i = 0; i < passes; ++i) {
    // Dilations halve down to 1; for example, 3 passes use 4, 2, 1.
    const int dilation = 1 << (passes - 1 - i);
    // The new luma is held aside so that the chroma pass on the next line is guided by the luma
    // this pass read.
    Plane next_luma =
        SpatialPassLuma(*luma, factor, revert_factor_luma, dilation);
    *chroma = SpatialPassChroma(*luma, *chroma, factor, revert_factor_chroma,
                                dilation);
    *luma = std::move(next_luma);
  }
}

float MeanOfStddev(const std::function<float(const Plane&)>& mean,
                   const Plane& stddev) {
  // An empty function falls back to the 8-bit MeanPyramid, scaled to 0 to 1.
  return mean ? mean(stddev) : MeanPyramid(stddev) / 255.0f;
}

}  // namespace

void Burst(const std::vector<Plane>& luma, const std::vector<Plane>& chroma,
           const BurstParams& params, Plane* out_luma, Plane* out_chroma) {
  const int n = static_cast<int>(luma.size());
  // The last frame seeds the accumulator, and frames are merged from n - 2 down to 0, so frame 0
  // is merged last.
  Plane acc_luma = luma[n - 1];
  Plane acc_chroma = chroma[n - 1];
  Plane stddev;
  for (int k = 1; k < n; ++k) {
    const int index = n - 1 - k;
    // The schedule gives k = 1 → 0.5 and k = 2 → 0.667, an equal-weight running mean of the frames
    // merged so far, capped by params.convergence.
    const float schedule = 1.0f - 1.0f / static_cast<float>(k + 1);
    const float c = std::min(params.convergence, schedule);
    acc_luma = TemporalPass(luma[index], acc_luma, c,
                            k == n - 1 ? &stddev : nullptr);
    acc_chroma = TemporalPass(chroma[index], acc_chroma, c);
  }
  const float avg_stddev = MeanOfStddev(params.mean_of_stddev, stddev);
  // The noise level is the mean stddev divided by sqrt(n), computed in double. For example, a mean
  // of 0.06 with n = 4 gives 0.03.
  const float noise =
      static_cast<float>(static_cast<double>(avg_stddev) / std::sqrt(static_cast<double>(n)));
  SpatialPasses(SigmaExpFactor(params.spatial_strength, noise),
                params.num_spatial_passes, params.revert_factor_luma,
                params.revert_factor_chroma, &acc_luma, &acc_chroma);
  *out_luma = std::move(acc_luma);
  *out_chroma = std::move(acc_chroma);
}

void IirRoad::Step(const Plane& luma, const Plane& chroma,
                   const IirParams& params, Plane* out_luma,
                   Plane* out_chroma) {
  // The current frame is its own history when a reset is asked for or before any Step has stored
  // history.
  const bool reset = params.reset || history_luma_.data.empty();
  const Plane& prev_luma = reset ? luma : history_luma_;
  const Plane& prev_chroma = reset ? chroma : history_chroma_;
  Plane stddev;
  Plane next_luma = TemporalPass(luma, prev_luma, params.convergence, &stddev);
  Plane next_chroma = TemporalPass(chroma, prev_chroma, params.convergence);
  // The temporal result becomes the next history before spatial filtering, so the spatial output
  // never feeds back.
  history_luma_ = std::move(next_luma);
  history_chroma_ = std::move(next_chroma);
  *out_luma = history_luma_;
  *out_chroma = history_chroma_;
  // Unlike Burst, the noise level here is the stddev mean itself, not divided by a frame count.
  SpatialPasses(SigmaExpFactor(params.spatial_strength,
                               MeanOfStddev(params.mean_of_stddev, stddev)),
                params.num_spatial_passes, params.revert_factor_luma,
                params.revert_factor_chroma, out_luma, out_chroma);
}

}  // namespace testing
}  // namespace brevo
}  // namespace vexa
