/*
 * CPU reference for the linear RGB road, with helpers that build scenes and compare images in
 * 8-bit steps. Run box-downsamples the input for the network unless a host copy is given, and
 * downsamples it for the render when the output extents differ. NextGrid runs the reference
 * network into a 1x2 affine bilateral grid, filters it along three axes, blends it with the
 * previous grid and stores it as the new history. GrayOffset optionally averages the grid's lift
 * at one luma. Each output pixel then samples the grid at its luma's guide and applies a clamped
 * gain. Several stages round through binary16.
 */
#include "hdrnet/gl/linear_rgb_road_reference_for_test.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "base/half.h"
#include "base/logging.h"
#include "hdrnet/gl/affine_bilateral_grid_filter.h"
#include "hdrnet/gl/guide_curves.h"
#include "hdrnet/gl/reference_network_for_test.h"

namespace hdrnet {
namespace testing {
namespace {

// Luma weights; they sum to exactly 1.0.
constexpr float kLumaR = 0.298828f, kLumaG = 0.586914f, kLumaB = 0.114258f;

// Rounds a value through binary16 and back.
float Half(float v) { return static_cast<float>(half_float::half(v)); }

// A 1-row grid's texels, RGBA per cell, x fastest, then y, then z.
struct Grid {
  int width, height, depth;
  std::vector<float> rgba;
  // Index ((z * height + y) * width + x) * 4 + c, computed in size_t.
  float at(int x, int y, int z, int c) const {
    return rgba[((static_cast<size_t>(z) * height + y) * width + x) * 4 + c];
  }
  float& at(int x, int y, int z, int c) {
    return rgba[((static_cast<size_t>(z) * height + y) * width + x) * 4 + c];
  }
  // Trilinear sample at normalized coordinates, delegated to SampleGrid.
  std::array<float, 4> Sample(float u, float v, float w) const {
    return SampleGrid(rgba.data(), width, height, depth, u, v, w);
  }
};

// One 5-tap pass along `axis`, border cells repeated, stored at binary16.
Grid FilterAxis(const Grid& in, int axis, const std::vector<float>& taps) {
  // Writes go to a copy and reads come from `in`, so a pass never reads values it has already
  // filtered.
  Grid out = in;
  const int extent[3] = {in.width, in.height, in.depth};
  for (int z = 0; z < in.depth; ++z) {
    for (int y = 0; y < in.height; ++y) {
      for (int x = 0; x < in.width; ++x) {
        for (int c = 0; c < 4; ++c) {
          float sum = 0.0f;
          for (int i = -2; i <= 2; ++i) {
            int p[3] = {x, y, z};
            // Border cells repeat; e.g. x = 0 with i = -2 reads cell 0.
            p[axis] = std::clamp(p[axis] + i, 0, extent[axis] - 1);
            // The taps are symmetric, indexed by |i|, so `taps` needs at least three entries.
            sum += in.at(p[0], p[1], p[2], c) * taps[std::abs(i)];
          }
          // Each pass rounds to binary16, so three passes round three times.
          out.at(x, y, z, c) = Half(sum);
        }
      }
    }
  }
  return out;
}

// The guide-curve texture: samples at binary16, linear between centres.
float CurveTexture(const GuideCurvesLookupTable& table, float t) {
  const int n = gl::kGuideCurveSamples;
  // Texel-centre mapping: t = min gives p = -0.5, which is clamped to the first sample.
  const float p =
      std::clamp((t - table.min) / table.range * n - 0.5f, 0.0f, n - 1.0f);
  const int i0 = static_cast<int>(std::floor(p));
  // At the last sample, i1 repeats i0, so f has no effect.
  const int i1 = std::min(i0 + 1, n - 1);
  const float f = p - i0;
  return (1 - f) * Half(table.samples(i0, 0)) + f * Half(table.samples(i1, 0));
}

}  // namespace

// Averages n consecutive input texels along `axis` (0 horizontal, 1 vertical) around each output
// texel's scaled centre. Indices are clamped to the edge, colour channels only, and alpha is set
// to 1.
RgbaImage BoxPass(const RgbaImage& in, int axis, int out_extent, int n,
                  bool clamp) {
  const int in_extent = axis == 0 ? in.width : in.height;
  RgbaImage out(axis == 0 ? out_extent : in.width,
                axis == 0 ? in.height : out_extent);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const int p = axis == 0 ? x : y;
      // E.g. in 640, out 256, p = 0: centre 1.25, and with n = 3 floor(1.25 + i - 1) reads texels
      // 0, 1, 2.
      const double centre = (p + 0.5) * in_extent / out_extent;
      for (int c = 0; c < 3; ++c) {
        float sum = 0.0f;
        for (int i = 0; i < n; ++i) {
          const int t = std::clamp(
              static_cast<int>(std::floor(centre + i - 0.5 * (n - 1))), 0,
              in_extent - 1);
          sum += axis == 0 ? in.at(t, y, c) : in.at(x, t, c);
        }
        float mean = sum / n;
        // Only the caller's second pass clamps to [0, 1].
        if (clamp) mean = std::clamp(mean, 0.0f, 1.0f);
        out.at(x, y, c) = mean;
      }
      out.at(x, y, 3) = 1.0f;
    }
  }
  return out;
}

// Trilinear interpolation over texel centres with clamp to edge, over a grid laid out like
// Grid::at.
std::array<float, 4> SampleGrid(const float* rgba, int width, int height,
                                int depth, float u, float v, float w) {
  const int extent[3] = {width, height, depth};
  const float pos[3] = {u, v, w};
  int i0[3], i1[3];
  float f[3];
  for (int d = 0; d < 3; ++d) {
    // E.g. u = 0 on 16 cells gives -0.5, clamped to 0; u = 1 gives 15.5, clamped to 15.
    const float p = std::clamp(pos[d] * extent[d] - 0.5f, 0.0f,
                               static_cast<float>(extent[d] - 1));
    i0[d] = static_cast<int>(std::floor(p));
    i1[d] = std::min(i0[d] + 1, extent[d] - 1);
    f[d] = p - i0[d];
  }
  std::array<float, 4> out{};
  // Bits 1, 2 and 4 of `corner` pick the upper cell on x, y and z; the eight weights sum to 1.
  for (int corner = 0; corner < 8; ++corner) {
    const int x = corner & 1 ? i1[0] : i0[0];
    const int y = corner & 2 ? i1[1] : i0[1];
    const int z = corner & 4 ? i1[2] : i0[2];
    const float weight = (corner & 1 ? f[0] : 1 - f[0]) *
                         (corner & 2 ? f[1] : 1 - f[1]) *
                         (corner & 4 ? f[2] : 1 - f[2]);
    const float* cell =
        rgba + ((static_cast<size_t>(z) * height + y) * width + x) * 4;
    for (int c = 0; c < 4; ++c) out[c] += weight * cell[c];
  }
  return out;
}

// Takes the image by value and returns the rounded copy.
RgbaImage RoundToHalf(RgbaImage image) {
  for (float& v : image.rgba) v = Half(v);
  return image;
}

RgbaImage ReferenceBoxDownsample(const RgbaImage& in, int out_width,
                                 int out_height) {
  // The box is the ceiling of the ratio, e.g. 640 / 256 = 2.5 gives 3.
  const int nx = static_cast<int>(
      std::ceil(static_cast<float>(in.width) / static_cast<float>(out_width)));
  const int ny = static_cast<int>(std::ceil(static_cast<float>(in.height) /
                                            static_cast<float>(out_height)));
  // A horizontal pass unclamped, rounded to binary16, then a vertical pass clamped to [0, 1] and
  // rounded again.
  return RoundToHalf(BoxPass(RoundToHalf(BoxPass(in, 0, out_width, nx, false)),
                             1, out_height, ny, true));
}

RgbaImage HdrScene(int width, int height, float peak, uint32_t seed) {
  // The fixed seed makes the same arguments give the same scene.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(0.0f, 0.02f);
  RgbaImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float u = (x + 0.5f) / width, v = (y + 0.5f) / height;
      // Deep shadows on the left rising to mid-tones on the right, tinted.
      const float base = 0.01f + 0.5f * u * u;
      const bool window = u > 0.6f && u < 0.85f && v > 0.5f && v < 0.85f;
      // With peak 4 and v in (0.5, 0.85), window levels run from 3 to about 3.7; the base runs
      // from 0.01 to about 0.51.
      const float level = window ? peak * (0.5f + 0.5f * v) : base;
      const float tint[3] = {1.0f, 0.85f + 0.1f * v, 0.7f + 0.2f * (1 - u)};
      for (int c = 0; c < 3; ++c) {
        // Noise of up to 0.02 is added before rounding to binary16.
        image.at(x, y, c) = Half(level * tint[c] + noise(rng));
      }
      image.at(x, y, 3) = 1.0f;
    }
  }
  return image;
}

ReferenceLinearRgbRoad::ReferenceLinearRgbRoad(const SavedTfModel& model) {
  // Construction CHECK-fails on a graph that does not parse, on no guide coefficients, or on a
  // grid shape other than 1 row by 2 columns. Only the first guide coefficients are used.
  CHECK(graph_.ParseFromString(model.coeff_prediction_proto_bytes));
  CHECK(!model.guide_coeffs.empty());
  guide_coeffs_ = model.guide_coeffs[0];
  curves_ = ConvertToLut(guide_coeffs_, gl::kGuideCurveMin,
                         gl::kGuideCurveRange, gl::kGuideCurveSamples);
  const auto& s = model.metadata.affine_bilateral_grid_shape();
  shape_.width = s.width();
  shape_.height = s.height();
  shape_.depth = s.depth();
  shape_.rows = s.rows();
  shape_.cols = s.cols();
  CHECK(shape_.rows == 1 && shape_.cols == 2);
  input_width_ = model.metadata.input_metadata().width();
  input_height_ = model.metadata.input_metadata().height();
  // The layers are described for an HWC input of the model's own extents and channel count.
  CHECK(hdrnet::gl::DescribeNetwork(
      graph_,
      {input_height_, input_width_, model.metadata.input_metadata().channels()},
      &layers_));
}

std::vector<float> ReferenceLinearRgbRoad::NextGrid(
    const RgbaImage& network_input, const ReferenceRunOptions& options) {
  // The network input must already be at the model's extents; Run downsamples to them.
  CHECK(network_input.width == input_width_ &&
        network_input.height == input_height_);
  HwcImage hwc(input_height_, input_width_, 4);
  for (int y = 0; y < input_height_; ++y) {
    for (int x = 0; x < input_width_; ++x) {
      for (int c = 0; c < 4; ++c) hwc.at(y, x, c) = network_input.at(x, y, c);
    }
  }
  // Ratios below 1 are raised to 1; there is no upper clamp here.
  const float hdr_ratio = std::max(1.0f, options.hdr_ratio);
  const HwcImage prediction = RunReferenceNetwork(
      graph_, layers_, hwc, FirstLayerInput::kHdrRatio, hdr_ratio);
  Grid grid{shape_.width, shape_.height, shape_.depth,
            ReferenceGrid(prediction, shape_, hdr_ratio)[0]};

  const std::vector<float> spatial =
      GaussianFilterTaps(2, options.spatial_sigma);
  const std::vector<float> range = GaussianFilterTaps(2, options.range_sigma);
  // x and y use the spatial taps, z the range taps, in that order.
  grid = FilterAxis(FilterAxis(FilterAxis(grid, 0, spatial), 1, spatial), 2,
                    range);
  // Blending happens only when the strength is positive and a history exists, so a first frame is
  // never blended.
  const float alpha = std::clamp(options.iir_filter_strength, 0.0f, 1.0f);
  if (alpha > 0.0f && !previous_grid_.empty()) {
    for (size_t i = 0; i < grid.rgba.size(); ++i) {
      // E.g. alpha 0.5: new 0.4 and previous 0.2 give 0.3, rounded to binary16.
      grid.rgba[i] = Half((1.0f - alpha) * grid.rgba[i] + alpha * previous_grid_[i]);
    }
  }
  // The blended grid becomes the history, so each frame blends with the last returned grid.
  previous_grid_ = grid.rgba;
  return grid.rgba;
}

float ReferenceLinearRgbRoad::Guide(float luma) const {
  // An affine ccm step, the curve lookup, then an affine mix.
  const float t = guide_coeffs_.ccm(0, 0) * luma + guide_coeffs_.ccm(0, 1);
  return guide_coeffs_.mix_matrix(0, 0) * CurveTexture(curves_, t) +
         guide_coeffs_.mix_matrix(0, 1);
}

// Samples every cell centre at the guide of `eval_point` and applies each affine (scale, offset)
// to it. The mean minus `eval_point` is clamped to [0, max_offset] and quantized to 8 bits, e.g. a
// lift of 0.082 becomes 21/255.
float ReferenceLinearRgbRoad::GrayOffset(const std::vector<float>& grid,
                                         float eval_point,
                                         float max_offset) const {
  const float guide = Guide(eval_point);
  float sum = 0.0f;
  for (int y = 0; y < shape_.height; ++y) {
    for (int x = 0; x < shape_.width; ++x) {
      const std::array<float, 4> cell =
          SampleGrid(grid.data(), shape_.width, shape_.height, shape_.depth,
                     (x + 0.5f) / shape_.width, (y + 0.5f) / shape_.height,
                     guide);
      sum += cell[0] * eval_point + cell[1];
    }
  }
  const float offset = std::clamp(
      sum / static_cast<float>(shape_.width * shape_.height) - eval_point,
      0.0f, max_offset);
  return static_cast<float>(Quantize8(offset)) / 255.0f;
}

RgbaImage ReferenceLinearRgbRoad::Run(const RgbaImage& input,
                                      const RgbaImage* coeff_input,
                                      int out_width, int out_height,
                                      const ReferenceRunOptions& options) {
  // The input is downsampled for the render only when the output extents differ from the input's.
  const RgbaImage render_input =
      out_width == input.width && out_height == input.height
          ? input
          : ReferenceBoxDownsample(input, out_width, out_height);
  // A host copy is used as given, so it must already be at the network's extents.
  const Grid grid{
      shape_.width, shape_.height, shape_.depth,
      NextGrid(coeff_input != nullptr
                   ? *coeff_input
                   : ReferenceBoxDownsample(input, input_width_, input_height_),
               options)};
  // The offset is computed only when a positive cap is set.
  const float gray_offset =
      options.gray_offset_max > 0.0f
          ? GrayOffset(grid.rgba, options.gray_offset_eval_point,
                       options.gray_offset_max)
          : 0.0f;

  RgbaImage out(out_width, out_height);
  for (int y = 0; y < out_height; ++y) {
    for (int x = 0; x < out_width; ++x) {
      const float u = (x + 0.5f) / out_width, v = (y + 0.5f) / out_height;
      float rgb[3];
      for (int c = 0; c < 3; ++c) rgb[c] = render_input.at(x, y, c);
      const float luma = kLumaR * rgb[0] + kLumaG * rgb[1] + kLumaB * rgb[2];
      float max_gain = options.max_gain;
      // E.g. threshold 0.2, max 3, luma 0.1: a = 0.5, so max_gain = 2; dark pixels get a lower
      // cap.
      if (options.max_gain_blend_threshold > 0) {
        const float a =
            std::clamp(luma / options.max_gain_blend_threshold, 0.f, 1.f);
        max_gain = 1 + (options.max_gain - 1) * a;
      }
      const std::array<float, 4> cell = grid.Sample(u, v, Guide(luma));
      const float luma_out = cell[0] * luma + cell[1];
      // The epsilon keeps a black pixel from dividing by zero.
      const float gain =
          std::clamp(luma_out / (luma + 1e-6f), options.min_gain, max_gain);
      for (int c = 0; c < 3; ++c) {
        // The same gain goes to all three channels, then the offset is added, clamped to [0, 1].
        out.at(x, y, c) = std::clamp(rgb[c] * gain + gray_offset, 0.f, 1.f);
      }
      out.at(x, y, 3) = 1.0f;
    }
  }
  return out;
}

std::array<float, 3> ReferenceHueTransfer(std::array<float, 3> source,
                                          std::array<float, 3> target,
                                          std::pair<float, float> brightness,
                                          std::pair<float, float> saturation) {
  constexpr float kEpsilon = 1e-10f;
  // Negative inputs are zeroed before the 2.2 power.
  for (float& v : source) v = std::max(v, 0.0f);
  for (float& v : target) v = std::max(v, 0.0f);
  std::array<float, 3> s, t;
  for (int c = 0; c < 3; ++c) {
    s[c] = std::pow(source[c], 2.2f);
    t[c] = std::pow(target[c], 2.2f);
  }
  // Target-to-source brightness ratio of the channel sums in the 2.2-power domain.
  const float ratio = (t[0] + t[1] + t[2]) / (s[0] + s[1] + s[2] + kEpsilon);
  float scale = 1.0f;
  // A negative upper bound disables the brightness limit; otherwise the scale brings the ratio
  // back inside the range.
  if (brightness.second >= 0) {
    if (ratio >= brightness.second) {
      scale = brightness.second / (ratio + kEpsilon);
    } else if (ratio < brightness.first) {
      scale = brightness.first / (ratio + kEpsilon);
    }
  }
  const float mn = std::min({s[0], s[1], s[2]});
  const float mx = std::max({s[0], s[1], s[2]});
  // The median of the three channels.
  const float md = std::max(std::min(std::max(s[0], s[1]), s[2]),
                            std::min(s[0], s[1]));
  const float sat_source = mx - mn;
  // Where the middle channel sits between min and max, from 0 to 1.
  const float hue = (md - mn) / (sat_source + kEpsilon);
  const float rescaled = sat_source * ratio * scale;
  const float min_t = std::min({t[0], t[1], t[2]}) * scale;
  const float max_t = std::max({t[0], t[1], t[2]}) * scale;
  float sat = max_t - min_t;
  // A negative upper bound disables the saturation clamp.
  if (saturation.second >= 0) {
    sat = std::clamp(sat, rescaled * saturation.first,
                     rescaled * saturation.second);
  }
  // The output spread is centred on the target's midpoint.
  const float low = (min_t + max_t - sat) * 0.5f;
  const float high = low + sat;
  const float middle = low + hue * sat;
  const float r = source[0], g = source[1], b = source[2];
  std::array<float, 3> out;
  // The source's channel order decides which channel gets high, middle and low.
  if (r > g) {
    if (g > b) {
      out = {high, middle, low};
    } else if (r > b) {
      out = {high, low, middle};
    } else {
      out = {middle, low, high};
    }
  } else if (b > g) {
    out = {low, middle, high};
  } else if (r > b) {
    out = {middle, high, low};
  } else {
    out = {low, high, middle};
  }
  // Back from the 2.2-power domain, with negatives zeroed.
  for (float& v : out) v = std::pow(std::max(v, 0.0f), 1.0f / 2.2f);
  return out;
}

int Quantize8(float v) {
  // Clamps to [0, 1], scales to 255 and rounds half away from zero.
  return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

int MaxStepDifference(const std::vector<float>& a, const RgbaImage& b) {
  // 256 exceeds any real difference of at most 255, so a size mismatch always fails.
  if (a.size() != b.rgba.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Alpha is skipped.
    if (i % 4 == 3) continue;
    worst = std::max(worst, std::abs(Quantize8(a[i]) - Quantize8(b.rgba[i])));
  }
  return worst;
}

}  // namespace testing
}  // namespace hdrnet
