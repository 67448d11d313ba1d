#include "hdrnet/gl/renderer.h"

#include <GLES2/gl2ext.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "base/half.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "gpu/gles/gl_test_fixture.h"
#include "gpu/gles/hostile_host_for_test.h"
#include "gpu/gles/texture_2d_render_target.h"
#include "gtest/gtest.h"
#include "hdrnet/gl/gl_test_util.h"
#include "hdrnet/gl/guide_curves.h"
#include "hdrnet/gl/linear_rgb_road_reference_for_test.h"

namespace hdrnet {
namespace gl {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ReadTexture2D;
using testing::UploadTexture2D;
using testing::UploadTexture3D;
using Vec3 = std::array<float, 3>;
using testing::Matrix;
using testing::Coeffs;
using testing::Shape;

constexpr float kLumaR = 0.298828f, kLumaG = 0.586914f, kLumaB = 0.114258f;
constexpr int kWidth = 8, kHeight = 6;

// ccm (1, 0), one knot at 0 of slope 1 and mix (1, 0): the guide is the
// luma.
GuideCoeffs IdentityLuma() {
  return Coeffs(Matrix(1, 2, {1, 0}), Matrix(1, 1, {0}), Matrix(1, 1, {1}),
                Matrix(1, 2, {1, 0}));
}

// A grid's row textures on the CPU, RGBA per cell, x fastest, then y, z.
struct CpuGrid {
  AffineBilateralGridShape shape;
  std::vector<std::vector<float>> rows;

  float at(int r, int x, int y, int z, int c) const {
    return rows[r][((static_cast<size_t>(z) * shape.height + y) *
                        shape.width + x) * 4 + c];
  }

  // Trilinear sample of row r at normalised (u, v, w), clamp to edge.
  std::array<float, 4> Sample(int r, float u, float v, float w) const {
    return hdrnet::testing::SampleGrid(rows[r].data(), shape.width,
                                       shape.height, shape.depth, u, v, w);
  }
};

// Every cell of every row holds `cell`.
CpuGrid ConstantGrid(const AffineBilateralGridShape& shape,
                     std::array<float, 4> cell) {
  CpuGrid grid{shape, {}};
  const size_t cells =
      static_cast<size_t>(shape.width) * shape.height * shape.depth;
  for (int r = 0; r < shape.rows; ++r) {
    grid.rows.emplace_back();
    for (size_t i = 0; i < cells; ++i) {
      grid.rows.back().insert(grid.rows.back().end(), cell.begin(), cell.end());
    }
  }
  return grid;
}

// Cells of `base` plus values in [-spread, spread] (multiples of 1/256, so
// that binary16 holds them exactly).
CpuGrid RandomGrid(const AffineBilateralGridShape& shape,
                   std::array<float, 4> base, float spread, std::mt19937* rng) {
  CpuGrid grid = ConstantGrid(shape, base);
  const int steps = static_cast<int>(spread * 256);
  std::uniform_int_distribution<int> value(-steps, steps);
  for (auto& row : grid.rows) {
    for (float& v : row) v += value(*rng) / 256.0f;
  }
  return grid;
}

// Curve c as the guide-curve texture gives it: its samples (with a single
// curve's mix folded in) rounded to binary16, interpolated linearly, the
// end samples held beyond the outermost centres.
float CurveTexture(const GuideCoeffs& coeffs, float t, int c) {
  const GuideCurvesLookupTable table =
      ConvertToLut(coeffs, kGuideCurveMin, kGuideCurveRange, 1024);
  const float p = std::clamp((t - table.min) / table.range * 1024 - 0.5f, 0.0f,
                             1023.0f);
  const int i0 = static_cast<int>(std::floor(p));
  const int i1 = std::min(i0 + 1, 1023);
  const float f = p - i0;
  const float s0 = half_float::half(table.samples(i0, c));
  const float s1 = half_float::half(table.samples(i1, c));
  return (1 - f) * s0 + f * s1;
}

// The 1 x 2 render shader for one pixel at normalised (u, v), with the mix
// applied once.
Vec3 Reference1x2(const Vec3& texel, float u, float v, const CpuGrid& grid,
                  const GuideCoeffs& coeffs, const RendererOptions& options,
                  float gray_offset) {
  const RendererOptions1x2& o = options.options_1x2;
  Vec3 rgb;
  for (int c = 0; c < 3; ++c) rgb[c] = texel[c] / options.input_white_level;
  const float luma = kLumaR * rgb[0] + kLumaG * rgb[1] + kLumaB * rgb[2];
  if (o.desaturate_strength > 0) {
    const float mn = std::min({rgb[0], rgb[1], rgb[2]});
    const float mx = std::max({rgb[0], rgb[1], rgb[2]});
    const float value = (mn + mx) / 2;
    const float attenuation = (1 - luma) * (mx - mn) / (mx + 1e-6f);
    const float sat_mul = 1 - std::min(attenuation * o.desaturate_strength, 1.f);
    for (float& x : rgb) x = value + (x - value) * sat_mul;
  }
  float max_gain = o.max_gain;
  if (o.max_gain_blend_threshold > 0) {
    const float a = std::clamp(luma / o.max_gain_blend_threshold, 0.f, 1.f);
    max_gain = 1 + (o.max_gain - 1) * a;
  }
  const float t = coeffs.ccm(0, 0) * luma + coeffs.ccm(0, 1);
  // The mix is in the curve samples; the shader must not apply it again.
  const float guide = CurveTexture(coeffs, t, 0);
  const std::array<float, 4> cell = grid.Sample(0, u, v, guide);
  const float luma_out = cell[0] * luma + cell[1];
  const float gain =
      std::clamp(luma_out / (luma + 1e-6f), o.min_gain, max_gain);
  Vec3 out;
  for (int c = 0; c < 3; ++c) {
    out[c] = std::clamp(rgb[c] * gain + gray_offset, 0.f, 1.f);
  }
  return out;
}

// The 3 x 4 render shader for one pixel.
Vec3 Reference3x4(const Vec3& texel, float u, float v, const CpuGrid& grid,
                  const GuideCoeffs& coeffs, float white_level) {
  Vec3 rgb;
  for (int c = 0; c < 3; ++c) rgb[c] = texel[c] / white_level;
  float guide = coeffs.mix_matrix(0, 3);
  for (int c = 0; c < 3; ++c) {
    const float t = coeffs.ccm(c, 0) * rgb[0] + coeffs.ccm(c, 1) * rgb[1] +
                    coeffs.ccm(c, 2) * rgb[2] + coeffs.ccm(c, 3);
    guide += coeffs.mix_matrix(0, c) * CurveTexture(coeffs, t, c);
  }
  Vec3 out;
  for (int r = 0; r < 3; ++r) {
    const std::array<float, 4> row = grid.Sample(r, u, v, guide);
    out[r] = std::clamp(
        row[0] * rgb[0] + row[1] * rgb[1] + row[2] * rgb[2] + row[3], 0.f, 1.f);
  }
  return out;
}

class RendererTest : public vexa::gles::GlTest {
 protected:
  // An RGBA16F input of multiples of 1/1024 in [0, scale], pixel 0 black.
  vexa::gles::Texture2D MakeInput(float scale, std::vector<float>* rgba) {
    std::uniform_int_distribution<int> value(0, 1024);
    rgba->clear();
    for (int i = 0; i < kWidth * kHeight; ++i) {
      for (int c = 0; c < 3; ++c) {
        rgba->push_back(i == 0 ? 0.0f : value(rng_) / 1024.0f * scale);
      }
      rgba->push_back(1.0f);
    }
    vexa::gles::Texture2D input(GL_RGBA16F, kWidth, kHeight, 1);
    UploadTexture2D(input.ref(), *rgba);
    return input;
  }

  std::unique_ptr<AffineBilateralGrid> MakeGrid(const CpuGrid& cpu) {
    auto grid = std::make_unique<AffineBilateralGrid>(cpu.shape);
    for (int r = 0; r < cpu.shape.rows; ++r) {
      UploadTexture3D(grid->rows()[r].ref(), cpu.rows[r]);
    }
    return grid;
  }

  std::mt19937 rng_{77};
};

// The guide, gain limits, desaturation, gray offset and white level of the
// 1 x 2 render against its reference. The input, the grid and (in the
// reference too) the guide-curve samples are binary16 and the output is
// float, so what remains is the texture units' interpolation, whose weight
// precision GL leaves to the implementation; an error in an interpolated
// offset reaches the output multiplied by rgb / luma (up to 1 / 0.114).
// 2^-10, the half-float step at 1, bounds it.
constexpr float kRenderTolerance = 1.0f / 1024;
TEST_F(RendererTest, Render1x2MatchesReference) {
  struct Case {
    const char* name;
    GuideCoeffs coeffs;
    bool random_grid;
    std::array<float, 4> cell;  // the constant, or the random grid's base
    float input_scale;
    float white_level;
    RendererOptions1x2 options;
    float gray_offset;  // 0: no gray-offset texture
  };
  RendererOptions1x2 defaults;
  RendererOptions1x2 blend = defaults;
  blend.max_gain_blend_threshold = 0.05f;
  RendererOptions1x2 desaturate = defaults;
  desaturate.desaturate_strength = 0.7f;
  RendererOptions1x2 tight = defaults;
  tight.min_gain = 0.8f;
  tight.max_gain = 1.25f;
  // A curve of two knots, a scale and bias before it and a mix after it
  // that is not the identity: applied twice it would move the guide.
  const GuideCoeffs curved =
      Coeffs(Matrix(1, 2, {1.5f, -0.1f}), Matrix(1, 2, {-0.5f, 0.4f}),
             Matrix(1, 2, {0.5f, 0.75f}), Matrix(1, 2, {0.5f, 0.25f}));
  const Case cases[] = {
      {"identity grid", IdentityLuma(), false, {1, 0, 0, 0}, 1, 1, defaults, 0},
      {"gain 100 clamped to 30", IdentityLuma(), false, {100, 0, 0, 0},
       1.0f / 64, 1, defaults, 0},
      {"max gain lowered in the dark", IdentityLuma(), false, {100, 0, 0, 0},
       1.0f / 16, 1, blend, 0},
      {"curved guide, mix applied once", curved, true, {1, 0, 0, 0}, 1, 1,
       defaults, 0},
      {"offsets and tight limits", curved, true, {1, 0.05f, 0, 0}, 1, 1,
       tight, 0},
      {"white level", IdentityLuma(), true, {1, 0, 0, 0}, 2, 2, defaults, 0},
      {"desaturation", IdentityLuma(), false, {1, 0, 0, 0}, 1, 1, desaturate,
       0},
      {"gray offset", IdentityLuma(), false, {0.5f, 0, 0, 0}, 1, 1, defaults,
       51.0f / 255},
  };
  const AffineBilateralGridShape shape = Shape(4, 3, 8, 1, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renderer renderer(c.coeffs, {});
    ASSERT_TRUE(renderer.IsValid());
    std::vector<float> input_rgba;
    const vexa::gles::Texture2D input = MakeInput(c.input_scale, &input_rgba);
    const CpuGrid cpu_grid = c.random_grid
                                 ? RandomGrid(shape, c.cell, 0.25f, &rng_)
                                 : ConstantGrid(shape, c.cell);
    const auto grid = MakeGrid(cpu_grid);
    vexa::gles::Texture2D gray(GL_R8, 1, 1, 1);
    UploadTexture2D(gray.ref(), {c.gray_offset, 0, 0, 1});
    vexa::gles::Texture2DRenderTarget output(GL_RGBA32F, kWidth, kHeight);

    RendererOptions options;
    options.input_white_level = c.white_level;
    options.output = output.render_target_desc();
    options.options_1x2 = c.options;
    if (c.gray_offset > 0) options.options_1x2.gray_offset_tex = gray.ref();
    ASSERT_TRUE(renderer.Render(input.ref(), *grid, options));

    const std::vector<float> result = ReadTexture2D(output.texture().ref());
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const int i = (y * kWidth + x) * 4;
        const Vec3 expected = Reference1x2(
            {input_rgba[i], input_rgba[i + 1], input_rgba[i + 2]},
            (x + 0.5f) / kWidth, (y + 0.5f) / kHeight, cpu_grid, c.coeffs,
            options, c.gray_offset);
        for (int ch = 0; ch < 3; ++ch) {
          EXPECT_NEAR(result[i + ch], expected[ch], kRenderTolerance)
              << "pixel " << x << ", " << y << " channel " << ch;
        }
        EXPECT_EQ(result[i + 3], 1.0f);
      }
    }
  }
}

// The cases of the gain limits and the identity, by value rather than
// through the reference.
TEST_F(RendererTest, GainLimitsAndIdentityByValue) {
  Renderer renderer(IdentityLuma(), {});
  ASSERT_TRUE(renderer.IsValid());
  const AffineBilateralGridShape shape = Shape(4, 3, 8, 1, 2);
  struct Case {
    const char* name;
    float cell_gain;
    float gray;  // the input pixel's value in every channel
    float threshold;
    float expected_gain;
  };
  // At luma 0.25 with threshold 0.5 the limit is mix(1, 30, 0.5) = 15.5, but
  // any gain above 4 saturates such a pixel; the same ratio of luma to
  // threshold at a darker pixel shows the limit itself.
  const Case cases[] = {
      {"identity", 1.0f, 0.5f, 0.0f, 1.0f},
      {"gain 100 limited to 30", 100.0f, 1.0f / 64, 0.0f, 30.0f},
      {"half the threshold: 15.5", 100.0f, 0.03125f, 0.0625f, 15.5f},
      {"luma 0.25, threshold 0.5, saturated", 100.0f, 0.25f, 0.5f, 4.0f},
      {"gain 0.001 limited to 0.03", 0.001f, 0.5f, 0.0f, 0.03f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto grid = MakeGrid(ConstantGrid(shape, {c.cell_gain, 0, 0, 0}));
    vexa::gles::Texture2D input(GL_RGBA16F, 2, 2, 1);
    UploadTexture2D(input.ref(), std::vector<float>(16, c.gray));
    vexa::gles::Texture2DRenderTarget output(GL_RGBA32F, 2, 2);
    RendererOptions options;
    options.output = output.render_target_desc();
    options.options_1x2.max_gain_blend_threshold = c.threshold;
    ASSERT_TRUE(renderer.Render(input.ref(), *grid, options));
    const std::vector<float> result = ReadTexture2D(output.texture().ref());
    // The input is exact in binary16; the gain's epsilon is 1e-6 of luma.
    const float expected = std::min(c.gray * c.expected_gain, 1.0f);
    for (int i = 0; i < 16; ++i) {
      EXPECT_NEAR(result[i], i % 4 == 3 ? 1.0f : expected, 1e-5f) << i;
    }
  }
}

TEST_F(RendererTest, Render3x4MatchesReference) {
  // Three different curves through a colour matrix, mixed with a bias.
  const GuideCoeffs coeffs = Coeffs(
      Matrix(3, 4, {0.9f, 0.1f, 0.0f, 0.0f, 0.1f, 0.8f, 0.1f, 0.05f, 0.0f,
                    0.2f, 0.8f, -0.05f}),
      Matrix(3, 2, {0.0f, 0.5f, -0.2f, 0.3f, 0.0f, 0.6f}),
      Matrix(3, 2, {1.0f, 0.5f, 0.8f, 0.4f, 1.2f, -0.6f}),
      Matrix(1, 4, {0.3f, 0.4f, 0.2f, 0.05f}));
  Renderer renderer(coeffs, {});
  ASSERT_TRUE(renderer.IsValid());
  EXPECT_FALSE(renderer.is_model_1x2());
  const AffineBilateralGridShape shape = Shape(4, 3, 8, 3, 4);
  // Near the identity transform, with offsets.
  CpuGrid cpu_grid = RandomGrid(shape, {0, 0, 0, 0}, 0.125f, &rng_);
  for (int r = 0; r < 3; ++r) {
    for (size_t i = r; i < cpu_grid.rows[r].size(); i += 4) {
      cpu_grid.rows[r][i] += 1.0f;
    }
  }
  const auto grid = MakeGrid(cpu_grid);
  std::vector<float> input_rgba;
  const vexa::gles::Texture2D input = MakeInput(1.0f, &input_rgba);
  vexa::gles::Texture2DRenderTarget output(GL_RGBA32F, kWidth, kHeight);
  RendererOptions options;
  options.output = output.render_target_desc();
  ASSERT_TRUE(renderer.Render(input.ref(), *grid, options));
  const std::vector<float> result = ReadTexture2D(output.texture().ref());
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int i = (y * kWidth + x) * 4;
      const Vec3 expected =
          Reference3x4({input_rgba[i], input_rgba[i + 1], input_rgba[i + 2]},
                       (x + 0.5f) / kWidth, (y + 0.5f) / kHeight, cpu_grid,
                       coeffs, 1.0f);
      for (int ch = 0; ch < 3; ++ch) {
        // As for the 1 x 2 render: the texture units' interpolation.
        EXPECT_NEAR(result[i + ch], expected[ch], kRenderTolerance)
            << "pixel " << x << ", " << y << " channel " << ch;
      }
    }
  }
}

// A curve texture of w samples read at (w - 1) / w * v + 0.5 / w: linear
// interpolation of the samples over [0, 1].
float CurveSamples(const std::vector<float>& samples, float v) {
  const int w = static_cast<int>(samples.size());
  const float p = std::clamp(v, 0.0f, 1.0f) * (w - 1);
  const int i0 = std::min(static_cast<int>(std::floor(p)), w - 1);
  const int i1 = std::min(i0 + 1, w - 1);
  return samples[i0] + (p - i0) * (samples[i1] - samples[i0]);
}

// A 2 x 2 x 2 colour LUT, interleaved, corner (x, y, z) -> (0.5 x + 0.25,
// 0.75 y, 1 - z): trilinear interpolation of it is that affine map.
// An interleaved (x, y, z, c) buffer: c innermost, then x, y, z.
Halide::Runtime::Buffer<float> InterleavedLut(int nx, int ny, int nz, int nc) {
  return Halide::Runtime::Buffer<float>(std::vector<int>{nx, ny, nz, nc},
                                        std::vector<int>{3, 0, 1, 2});
}

Halide::Runtime::Buffer<float> AffineLut() {
  Halide::Runtime::Buffer<float> lut = InterleavedLut(2, 2, 2, 3);
  lut.for_each_element([&](int x, int y, int z, int c) {
    lut(x, y, z, c) = c == 0 ? 0.5f * x + 0.25f : c == 1 ? 0.75f * y : 1.0f - z;
  });
  return lut;
}

Halide::Runtime::Buffer<float> Curve1D(const std::vector<float>& samples) {
  Halide::Runtime::Buffer<float> curve(static_cast<int>(samples.size()));
  for (int i = 0; i < curve.dim(0).extent(); ++i) curve(i) = samples[i];
  return curve;
}

// The tone curve, gamma curve and colour LUT of a 1 x 2 model, over an
// identity grid. Their samples are multiples of 1/64 (exact in binary16);
// the reference interpolates them in float: the texture units' weights and
// binary16 LUT storage leave 2^-10.
TEST_F(RendererTest, OptionalCurvesMatchReference) {
  const std::vector<float> gtm = {0.0f, 0.375f, 0.625f, 0.8125f, 1.0f};
  const std::vector<float> gamma = {0.0f, 0.5f, 0.6875f, 0.875f, 1.0f};
  struct Case {
    const char* name;
    bool use_gtm, use_gamma, use_lut;
  };
  const Case cases[] = {
      {"tone curve", true, false, false},
      {"gamma curve", false, true, false},
      {"colour LUT", false, false, true},
      {"all three", true, true, true},
  };
  const auto grid = MakeGrid(ConstantGrid(Shape(4, 3, 8, 1, 2), {1, 0, 0, 0}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RendererCurves1x2 curves;
    if (c.use_gtm) curves.gtm_curve = Curve1D(gtm);
    if (c.use_gamma) curves.gamma_curve = Curve1D(gamma);
    if (c.use_lut) curves.color_lut = AffineLut();
    Renderer renderer(IdentityLuma(), curves);
    ASSERT_TRUE(renderer.IsValid());
    std::vector<float> input_rgba;
    const vexa::gles::Texture2D input = MakeInput(1.0f, &input_rgba);
    vexa::gles::Texture2DRenderTarget output(GL_RGBA32F, kWidth, kHeight);
    RendererOptions options;
    options.output = output.render_target_desc();
    ASSERT_TRUE(renderer.Render(input.ref(), *grid, options));
    const std::vector<float> result = ReadTexture2D(output.texture().ref());
    for (int i = 0; i < kWidth * kHeight; ++i) {
      Vec3 rgb = {input_rgba[4 * i], input_rgba[4 * i + 1],
                  input_rgba[4 * i + 2]};
      const float luma = kLumaR * rgb[0] + kLumaG * rgb[1] + kLumaB * rgb[2];
      const float luma_out = c.use_gtm ? CurveSamples(gtm, luma) : luma;
      const float gain = std::clamp(luma_out / (luma + 1e-6f), 0.03f, 30.0f);
      for (float& v : rgb) v = std::clamp(v * gain, 0.0f, 1.0f);
      if (c.use_gamma) {
        for (float& v : rgb) v = CurveSamples(gamma, v);
      }
      if (c.use_lut) {
        rgb = {0.5f * rgb[0] + 0.25f, 0.75f * rgb[1], 1.0f - rgb[2]};
      }
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(result[4 * i + ch], rgb[ch], 1.0f / 1024)
            << "pixel " << i << " channel " << ch;
      }
    }
  }
}

// The curve and LUT uploads (2D and 3D) read host memory whatever unpack
// state the host left, and leave it set: the render equals a clean one.
TEST_F(RendererTest, HostUnpackStateNeitherMovesTheCurvesNorIsLost) {
  RendererCurves1x2 curves;
  curves.gtm_curve = Curve1D({0.0f, 0.375f, 0.625f, 0.8125f, 1.0f});
  curves.gamma_curve = Curve1D({0.0f, 0.5f, 0.6875f, 0.875f, 1.0f});
  curves.color_lut = AffineLut();
  const auto grid = MakeGrid(ConstantGrid(Shape(4, 3, 8, 1, 2), {1, 0, 0, 0}));
  std::vector<float> input_rgba;
  const vexa::gles::Texture2D input = MakeInput(1.0f, &input_rgba);
  const auto render = [&](const Renderer& renderer) {
    vexa::gles::Texture2DRenderTarget output(GL_RGBA32F, kWidth, kHeight);
    RendererOptions options;
    options.output = output.render_target_desc();
    EXPECT_TRUE(renderer.Render(input.ref(), *grid, options));
    return ReadTexture2D(output.texture().ref());
  };
  const std::vector<float> clean = render(Renderer(IdentityLuma(), curves));
  vexa::gles::testing::HostileHost host(
      vexa::gles::testing::HostileHost::Scope::kUnpackOnly);
  for (int i = 0; i < host.size(); ++i) {
    SCOPED_TRACE(host.name(i));
    host.Set(i);
    const Renderer renderer(IdentityLuma(), curves);
    host.ExpectKept(i);
    host.Reset(i);
    ASSERT_TRUE(renderer.IsValid());
    EXPECT_EQ(render(renderer), clean);
  }
}

TEST_F(RendererTest, BadColorLutsAreLeftOut) {
  Halide::Runtime::Buffer<float> three_dims(2, 2, 3);
  Halide::Runtime::Buffer<float> planar(2, 2, 2, 3);  // c outermost
  Halide::Runtime::Buffer<float> four_channels = InterleavedLut(2, 2, 2, 4);
  Halide::Runtime::Buffer<float> too_small = InterleavedLut(1, 4, 4, 3);
  for (auto* b : {&three_dims, &planar, &four_channels, &too_small}) b->fill(0.5f);
  struct Case {
    const char* name;
    Halide::Runtime::Buffer<float> lut;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"three dimensions", three_dims,
       {"Invalid LUT dimensions, expected 4 (x, y, z, c), got 3"}},
      {"planar", planar, {"Expected an interleaved LUT buffer (x, y, z, c)"}},
      {"four channels", four_channels,
       {"Invalid LUT channels, expected 3, got 4"}},
      {"one sample along x", too_small, {}},
  };
  const auto grid = MakeGrid(ConstantGrid(Shape(4, 3, 8, 1, 2), {1, 0, 0, 0}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vexa::ScopedLogCapture log;
    RendererCurves1x2 curves;
    curves.color_lut = c.lut;
    Renderer renderer(IdentityLuma(), curves);
    EXPECT_TRUE(renderer.IsValid());
    EXPECT_THAT(log.lines(), ::testing::ElementsAreArray(c.lines));
    // Without the LUT (it would map everything to 0.5) the identity grid
    // reproduces the input.
    vexa::gles::Texture2D input(GL_RGBA16F, 1, 1, 1);
    UploadTexture2D(input.ref(), {0.25f, 0.5f, 0.125f, 1.0f});
    vexa::gles::Texture2DRenderTarget output(GL_RGBA32F, 1, 1);
    RendererOptions options;
    options.output = output.render_target_desc();
    ASSERT_TRUE(renderer.Render(input.ref(), *grid, options));
    const std::vector<float> result = ReadTexture2D(output.texture().ref());
    EXPECT_NEAR(result[0], 0.25f, 1e-5f);
    EXPECT_NEAR(result[1], 0.5f, 1e-5f);
    EXPECT_NEAR(result[2], 0.125f, 1e-5f);
  }
}

TEST_F(RendererTest, RefusesUnsupportedInputFormats) {
  Renderer renderer(IdentityLuma(), {});
  const auto grid = MakeGrid(ConstantGrid(Shape(4, 3, 8, 1, 2), {1, 0, 0, 0}));
  vexa::gles::Texture2DRenderTarget output(GL_RGBA8, 2, 2);
  RendererOptions options;
  options.output = output.render_target_desc();
  for (GLenum format : {GL_R8, GL_RGBA8UI, GL_RGB16F}) {
    SCOPED_TRACE(format);
    vexa::gles::Texture2D input(format, 2, 2, 1);
    vexa::ScopedLogCapture log;
    EXPECT_FALSE(renderer.Render(input.ref(), *grid, options));
    EXPECT_THAT(log.lines(), ElementsAre(HasSubstr(
                                 "input texture has an unsupported internal "
                                 "format.")));
  }
}

TEST_F(RendererTest, RefusesMisShapedCoefficients) {
  GuideCoeffs invalid = IdentityLuma();
  invalid.slopes = Halide::Runtime::Buffer<float>();
  struct Case {
    const char* name;
    GuideCoeffs coeffs;
    const char* line;
  };
  const Case cases[] = {
      {"ccm 2 x 2", Coeffs(Matrix(2, 2, {1, 0, 0, 1}), Matrix(1, 1, {0}),
                           Matrix(1, 1, {1}), Matrix(1, 2, {1, 0})),
       "Invalid guide coefficients in hdrnet::SavedModel."},
      {"1 x 2 ccm with a 1 x 1 mix",
       Coeffs(Matrix(1, 2, {1, 0}), Matrix(1, 1, {0}), Matrix(1, 1, {1}),
              Matrix(1, 1, {1})),
       "Invalid guide coefficients in hdrnet::SavedModel."},
      {"empty slopes", invalid, "Check failed: guide_coeffs.IsValid()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vexa::ScopedLogCapture log;
    Renderer renderer(c.coeffs, {});
    EXPECT_FALSE(renderer.IsValid());
    EXPECT_THAT(log.lines(), ElementsAre(HasSubstr(c.line)));
  }
}

TEST_F(RendererTest, ComputeLumaOffset) {
  Renderer renderer(IdentityLuma(), {});
  ASSERT_TRUE(renderer.IsValid());
  struct Case {
    float offset;
    float clamp_max;
    float expected;
  };
  // How much a grid of (1, offset) lifts luma 0.2: the offset, clamped.
  const Case cases[] = {
      {0.1f, 0.05f, 0.05f},
      {0.1f, 1.0f, 0.1f},
      {-0.1f, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    SCOPED_TRACE(c.clamp_max);
    const auto grid =
        MakeGrid(ConstantGrid(Shape(4, 3, 8, 1, 2), {1, c.offset, 0, 0}));
    vexa::gles::Texture2D output(GL_R8, 1, 1, 1);
    ASSERT_TRUE(renderer.ComputeLumaOffset(*grid, 0.2f, c.clamp_max,
                                           output.ref()));
    // GL_R8: the value rounded to 1/255 (binary16 grid values add less).
    EXPECT_NEAR(ReadTexture2D(output.ref())[0], c.expected, 0.5f / 255 + 1e-4f);
  }
}

TEST_F(RendererTest, ComputeLumaOffsetAveragesTheGrid) {
  Renderer renderer(IdentityLuma(), {});
  const AffineBilateralGridShape shape = Shape(4, 3, 8, 1, 2);
  const CpuGrid cpu_grid = RandomGrid(shape, {1, 0.1f, 0, 0}, 0.0625f, &rng_);
  const auto grid = MakeGrid(cpu_grid);
  vexa::gles::Texture2D output(GL_RGBA32F, 1, 1, 1);
  ASSERT_TRUE(renderer.ComputeLumaOffset(*grid, 0.3f, 1.0f, output.ref()));
  double sum = 0;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      const auto cell = cpu_grid.Sample(0, (x + 0.5f) / 4, (y + 0.5f) / 3, 0.3f);
      sum += cell[0] * 0.3f + cell[1];
    }
  }
  const float expected = std::clamp(static_cast<float>(sum / 12) - 0.3f, 0.f, 1.f);
  // The guide 0.3 from binary16 curve samples (2^-11 relative) moves the
  // slice along z; the grid's slope there is at most 1 per unit of guide.
  EXPECT_NEAR(ReadTexture2D(output.ref())[0], expected, 1e-3f);
}

}  // namespace
}  // namespace gl
}  // namespace hdrnet
