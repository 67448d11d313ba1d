/*
 * Evaluates the IPU6 road on the CPU for tests, one pixel at a time. Ipu6Pixel takes a full-range
 * YUV pixel through the inverse gamma curve, a division by the inverse ADTM gain, the grid's
 * limited gain on luma, the ADTM gain and the gamma curve, then converts back to YUV. CurveSamples
 * and ReadCurve model the curve textures as binary16-rounded samples read with linear
 * interpolation. ReferenceIpu6Road::Run takes one grid per frame from the linear-RGB reference,
 * whose temporal history carries from call to call, so frames must be run in order.
 */
#include "host/hdrnet/ipu6_road_reference_for_test.h"

#include <algorithm>
#include <cmath>

#include "base/half.h"

namespace kavo {
namespace testing {
namespace {

// HDRnet's luma, the grid's guide.
constexpr float kLumaR = 0.298828f, kLumaG = 0.586914f, kLumaB = 0.114258f;
// The smallest normal binary16 value: the least inverse ADTM gain the road
// divides by.
constexpr float kMinInverseGain = 6.103515625e-5f;

// One row of a YuvCoefficients matrix applied to an RGB triple; Ipu6Pixel uses it for the Y, U and
// V rows.
float Dot(const std::array<float, 3>& w, const float rgb[3]) {
  return w[0] * rgb[0] + w[1] * rgb[1] + w[2] * rgb[2];
}

// GLSL's clamp: the upper limit wins when the limits cross.
float Clamp(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }

}  // namespace

// Sample i is f at i / (n - 1); with n = 257, sample 128 is f(0.5). Each value goes through
// half_float::half so the CPU reads the same numbers a GL_R16F texel holds.
std::vector<float> CurveSamples(int n, const std::function<float(float)>& f) {
  std::vector<float> s(n);
  for (int i = 0; i < n; ++i) {
    s[i] = static_cast<float>(half_float::half(f(i / (n - 1.0f))));
  }
  return s;
}

// Maps v to a fractional sample position and interpolates between its two neighbours. With 257
// samples, v = 0.3 gives p = 76.8: samples[76] plus 0.8 of the step to samples[77].
float ReadCurve(const std::vector<float>& samples, float v) {
  const float p = std::clamp(v, 0.0f, 1.0f) * (samples.size() - 1);
  const int i0 = static_cast<int>(std::floor(p));
  // At v = 1, p equals size - 1, so i1 is held at the last index to stay in range; p - i0 is then
  // 0 and samples[i1] adds nothing.
  const int i1 = std::min<int>(i0 + 1, static_cast<int>(samples.size()) - 1);
  return samples[i0] + (p - i0) * (samples[i1] - samples[i0]);
}

// The constant-1 lambda makes both ADTM gains 1, so the divide and the multiply in Ipu6Pixel leave
// RGB unchanged.
Ipu6Curves IdentityCurves() {
  const auto identity = [](float x) { return x; };
  const auto one = [](float) { return 1.0f; };
  return {CurveSamples(257, identity), CurveSamples(16, one),
          CurveSamples(257, identity), CurveSamples(16, one)};
}

std::array<float, 3> Ipu6Pixel(float y, float u, float v,
                               const Ipu6Curves& curves, const GridAt& grid,
                               float min_gain, float max_gain,
                               float blend_threshold,
                               const YuvCoefficients& c) {
  u -= 0.5f;
  v -= 0.5f;
  // Grey input (U = V = 0.5) gives R = G = B = Y.
  float rgb[3] = {y + c.v_to_r * v, y - c.u_to_g * u - c.v_to_g * v,
                  y + c.u_to_b * u};
  for (float& x : rgb) x = ReadCurve(curves.inverse_gamma, std::clamp(x, 0.0f, 1.0f));
  // The inverse ADTM gain is looked up by the largest channel, and the same gain divides all
  // three, so channel ratios are kept.
  const float inverse_gain =
      ReadCurve(curves.inverse_adtm, std::max({rgb[0], rgb[1], rgb[2]}));
  // kMinInverseGain keeps the divisor above 0 when the curve sample is 0.
  for (float& x : rgb) x /= std::max(inverse_gain, kMinInverseGain);
  const float luma = kLumaR * rgb[0] + kLumaG * rgb[1] + kLumaB * rgb[2];
  float hi = max_gain;
  // With a positive threshold the upper limit rises linearly from 1 at luma 0 to max_gain at luma
  // >= threshold: max_gain 8, threshold 0.5 and luma 0.25 give hi = 4.5. A threshold of 0 or less
  // leaves it at max_gain.
  if (blend_threshold > 0) {
    hi = 1 + (max_gain - 1) * std::clamp(luma / blend_threshold, 0.0f, 1.0f);
  }
  const std::array<float, 2> ab = grid(luma);
  // The grid's affine a * luma + b becomes a gain by dividing by luma; the 1e-6 keeps black pixels
  // from dividing by zero. A grid of a = 1, b = 0 gives a gain of about 1.
  const float gain = Clamp((ab[0] * luma + ab[1]) / (luma + 1e-6f), min_gain, hi);
  for (float& x : rgb) x = std::clamp(x * gain, 0.0f, 1.0f);
  // The ADTM gain is read after the grid gain, again by the largest channel, and is multiplied in
  // before the gamma curve.
  const float adtm = ReadCurve(curves.adtm, std::max({rgb[0], rgb[1], rgb[2]}));
  for (float& x : rgb) x = ReadCurve(curves.gamma, std::clamp(x * adtm, 0.0f, 1.0f));
  // The U and V rows give values centred on 0, so 0.5 is added back to match the stored chroma.
  return {Dot(c.to_y, rgb), Dot(c.to_u, rgb) + 0.5f, Dot(c.to_v, rgb) + 0.5f};
}

void ReferenceIpu6Road::Run(const Plane& y, const Plane& uv,
                            const Ipu6Curves& curves,
                            const hdrnet::testing::RgbaImage& coeff_input,
                            const hdrnet::testing::ReferenceRunOptions& options,
                            Plane* out_y, Plane* out_uv) {
  // Called once before the pixel loop, so every pixel of the frame sees the same grid.
  const std::vector<float> grid = grid_road_.NextGrid(coeff_input, options);
  const hdrnet::AffineBilateralGridShape& shape = grid_road_.grid_shape();
  *out_y = Plane(y.width, y.height);
  *out_uv = Plane(y.width, y.height);
  for (int py = 0; py < y.height; ++py) {
    for (int px = 0; px < y.width; ++px) {
      // s and t are the pixel centre in normalized coordinates, used both for the chroma lookup
      // and for the grid sample.
      const float s = (px + 0.5f) / y.width, t = (py + 0.5f) / y.height;
      // The chroma texel covering the pixel (nearest).
      const int cx = std::min(static_cast<int>(s * uv.width), uv.width - 1);
      // The min keeps the index inside the chroma plane at its last row.
      const int cy = std::min(static_cast<int>(t * uv.height), uv.height - 1);
      // Rebuilt per pixel because it captures s and t. Luma is only known inside Ipu6Pixel, after
      // the inverse curves and gain, so the depth coordinate comes from Guide there.
      const GridAt grid_at = [&](float luma) {
        const std::array<float, 4> cell = hdrnet::testing::SampleGrid(
            grid.data(), shape.width, shape.height, shape.depth, s, t,
            grid_road_.Guide(luma));
        // Only the first two channels, the gain and offset of the 1 x 2 grid, are kept.
        return std::array<float, 2>{cell[0], cell[1]};
      };
      const std::array<float, 3> yuv =
          Ipu6Pixel(y.at(px, py, 0), uv.at(cx, cy, 0), uv.at(cx, cy, 1), curves,
                    grid_at, options.min_gain, options.max_gain,
                    options.max_gain_blend_threshold);
      out_y->at(px, py, 0) = yuv[0];
      out_uv->at(px, py, 0) = yuv[1];
      out_uv->at(px, py, 1) = yuv[2];
    }
  }
}

}  // namespace testing
}  // namespace kavo
