/*
 * Checks HdrNetRendererKavo against a per-pixel CPU reference on a 16 x 12 luma plane with an 8 x
 * 6 chroma plane. MakeInputsAndGrid fills y_, uv_ and grid_, so each test calls it before Render.
 * Render uploads the planes and the four curves, binds R16F and RG16F outputs of the luma's
 * extents at attachments 0 and 1, draws once and reads both outputs back. The grid's slices repeat
 * in every cell, so each pixel's gain and offset depend only on its luma. This keeps
 * ReferencePixel a one-dimensional interpolation along z.
 */
#include "host/hdrnet/hdrnet_renderer_kavo.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "base/half.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/gl_test_fixture.h"
#include "gpu/gles/render_target_desc.h"
#include "gtest/gtest.h"
#include "hdrnet/gl/gl_test_util.h"
#include "host/hdrnet/ipu6_road_reference_for_test.h"

namespace kavo {
namespace {

using hdrnet::gl::testing::ReadTexture2D;
using hdrnet::gl::testing::UploadTexture2D;
using hdrnet::gl::testing::UploadTexture3D;
using ::testing::HasSubstr;
using testing::CurveSamples;
using Curves = testing::Ipu6Curves;

// The chroma input is half of each extent, 8 x 6; kDepth is the grid's depth and the reference's
// slice count.
constexpr int kWidth = 16, kHeight = 12;
constexpr int kDepth = 8;

// Rounds through binary16 so the reference uses the same values a half-float texture holds.
float Half(float v) { return static_cast<float>(half_float::half(v)); }

// Fills row-major from values, which must hold at least rows * cols entries.
Halide::Runtime::Buffer<float> Matrix(int rows, int cols,
                                      std::initializer_list<float> values) {
  Halide::Runtime::Buffer<float> m(rows, cols);
  auto it = values.begin();
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) m(i, j) = *it++;
  }
  return m;
}

// ccm (1, 0), one knot at 0 of slope 1, mix (1, 0): the guide is the luma.
hdrnet::GuideCoeffs IdentityLuma() {
  hdrnet::GuideCoeffs coeffs;
  coeffs.ccm = Matrix(1, 2, {1, 0});
  coeffs.shifts = Matrix(1, 1, {0});
  coeffs.slopes = Matrix(1, 1, {1});
  coeffs.mix_matrix = Matrix(1, 2, {1, 0});
  return coeffs;
}

// One texel high, each sample in the red channel; the upload takes four floats per texel.
vexa::gles::Texture2D CurveTexture(const std::vector<float>& s) {
  vexa::gles::Texture2D t(GL_R16F, static_cast<int>(s.size()), 1, 1);
  std::vector<float> rgba;
  for (float v : s) rgba.insert(rgba.end(), {v, 0, 0, 1});
  UploadTexture2D(t.ref(), rgba);
  return t;
}

// The shader for one pixel; (a_z, b_z) the grid's slices (constant in x, y).
std::array<float, 3> ReferencePixel(float y, float u, float v, const Curves& c,
                                    const std::vector<std::array<float, 2>>& slices,
                                    float min_gain, float max_gain,
                                    float threshold) {
  // Guide: the luma through the identity curve (binary16 samples over
  // [-4, 4]); then the grid's linear interpolation along z.
  const auto grid = [&slices](float luma) {
    // Position along z with texel centres at (z + 0.5) / depth. Luma 0.5 gives p = 3.5, so z0 = 3,
    // z1 = 4, f = 0.5: the mean of slices 3 and 4. Luma 0.01 gives p = -0.42, clamped to 0, so
    // slice 0 alone is used.
    const float guide = std::clamp(luma, -4.0f, 4.0f);
    const float p = std::clamp(guide * kDepth - 0.5f, 0.0f, kDepth - 1.0f);
    const int z0 = static_cast<int>(std::floor(p));
    const int z1 = std::min(z0 + 1, kDepth - 1);
    const float f = p - z0;
    return std::array<float, 2>{slices[z0][0] + f * (slices[z1][0] - slices[z0][0]),
                                slices[z0][1] + f * (slices[z1][1] - slices[z0][1])};
  };
  // The colour conversion, curves and gain limits are the shared IPU6 reference's; only the grid
  // lookup is supplied here.
  return testing::Ipu6Pixel(y, u, v, c, grid, min_gain, max_gain, threshold);
}

class HdrNetRendererKavoTest : public vexa::gles::GlTest {
 protected:
  // Draws into R16F / RG16F outputs of the luma's extents; returns false
  // when the renderer refuses.
  bool Render(const HdrNetRendererKavo& renderer, GLenum y_format,
              GLenum uv_format, const std::vector<GLenum>& curve_formats,
              const Curves& curves, float min_gain, float max_gain,
              float threshold, std::vector<float>* y_out,
              std::vector<float>* uv_out) {
    vexa::gles::Texture2D y(y_format, kWidth, kHeight, 1);
    vexa::gles::Texture2D uv(uv_format, kWidth / 2, kHeight / 2, 1);
    // Inputs of a wrong format are created but left unfilled, since the renderer must refuse them
    // before reading.
    if (y_format == GL_R16F) UploadTexture2D(y.ref(), y_);
    if (uv_format == GL_RG16F) UploadTexture2D(uv.ref(), uv_);
    const std::vector<float>* samples[] = {&curves.inverse_gamma,
                                           &curves.inverse_adtm, &curves.gamma,
                                           &curves.adtm};
    std::vector<vexa::gles::Texture2D> curve_textures;
    for (int i = 0; i < 4; ++i) {
      if (curve_formats[i] == GL_R16F) {
        curve_textures.push_back(CurveTexture(*samples[i]));
      } else {
        // A wrong-format curve is a bare 4-texel texture with no samples.
        curve_textures.emplace_back(curve_formats[i], 4, 1, 1);
      }
    }
    vexa::gles::Texture2D out_y(GL_R16F, kWidth, kHeight, 1);
    // The chroma output has the luma's full extents, one chroma pair per output pixel.
    vexa::gles::Texture2D out_uv(GL_RG16F, kWidth, kHeight, 1);
    vexa::gles::Framebuffer fbo;
    fbo.Bind();
    fbo.Attach(GL_COLOR_ATTACHMENT0, out_y.ref(), 0);
    fbo.Attach(GL_COLOR_ATTACHMENT1, out_uv.ref(), 0);
    hdrnet::gl::RendererOptions options;
    // options.output names the framebuffer bound just above, as the renderer requires.
    options.output = vexa::gles::RenderTargetDesc(kWidth, kHeight, &fbo);
    options.options_1x2.min_gain = min_gain;
    options.options_1x2.max_gain = max_gain;
    options.options_1x2.max_gain_blend_threshold = threshold;
    const bool ok = renderer.RenderIntelIpu6Output(
        y.ref(), uv.ref(), curve_textures[0].ref(), curve_textures[1].ref(),
        curve_textures[2].ref(), curve_textures[3].ref(), *grid_, options);
    // The framebuffer is unbound before the outputs are read, also after a refusal; that readback
    // lets RefusesEachWrongFormat check nothing was drawn.
    vexa::gles::Framebuffer::UnbindAll();
    *y_out = ReadTexture2D(out_y.ref());
    *uv_out = ReadTexture2D(out_uv.ref());
    return ok;
  }

  void MakeInputsAndGrid(const std::vector<std::array<float, 2>>& slices) {
    // Fixed seed: the same inputs on every run. Luma is k / 256 for k in [0, 256], so every value
    // is exact in binary16.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> value(0, 256);
    y_.clear();
    uv_.clear();
    for (int i = 0; i < kWidth * kHeight; ++i) {
      y_.insert(y_.end(), {value(rng) / 256.0f, 0, 0, 1});
    }
    // Chroma lies in [0.375, 0.625], within 0.125 of neutral, keeping most colours near the RGB
    // cube.
    std::uniform_int_distribution<int> chroma(96, 160);
    // 16 * 12 / 4 = 48 chroma texels, the 8 x 6 plane.
    for (int i = 0; i < kWidth * kHeight / 4; ++i) {
      uv_.insert(uv_.end(), {chroma(rng) / 256.0f, chroma(rng) / 256.0f, 0, 1});
    }
    // Rows 1 and cols 2 match the 1 x 2 model the renderer accepts.
    hdrnet::AffineBilateralGridShape shape;
    shape.width = 4;
    shape.height = 3;
    shape.depth = kDepth;
    shape.rows = 1;
    shape.cols = 2;
    grid_ = std::make_unique<hdrnet::gl::AffineBilateralGrid>(shape);
    std::vector<float> texels;
    for (int z = 0; z < kDepth; ++z) {
      // 12 = 4 * 3 cells per slice, each holding the slice's two coefficients, so bilinear
      // filtering in x and y leaves them unchanged.
      for (int i = 0; i < 12; ++i) {
        texels.insert(texels.end(), {slices[z][0], slices[z][1], 0, 0});
      }
    }
    UploadTexture3D(grid_->rows()[0].ref(), texels);
  }

  std::vector<float> y_, uv_;
  std::unique_ptr<hdrnet::gl::AffineBilateralGrid> grid_;
};

// Camera-like curves: a gamma of 1/2.2 with its inverse and an ADTM gain
// falling from 2 to 1, with its inverse.
Curves CameraLike() {
  // Inverse gamma x^2.2, inverse ADTM, gamma x^(1/2.2) and ADTM, in that order. Sample counts of
  // 257, 33, 129 and 65 give each curve its own width.
  return {CurveSamples(257, [](float x) { return std::pow(x, 2.2f); }),
          CurveSamples(33, [](float x) { return 2.0f - x; }),
          CurveSamples(129, [](float x) { return std::pow(x, 1 / 2.2f); }),
          CurveSamples(65, [](float x) { return 2.0f - x; })};
}

TEST_F(HdrNetRendererKavoTest, MatchesTheReference) {
  HdrNetRendererKavo renderer(IdentityLuma());
  ASSERT_TRUE(renderer.IsValid());
  std::vector<std::array<float, 2>> slices;
  for (int z = 0; z < kDepth; ++z) {
    // The first coefficient falls from 3 at z = 0 to 1.25 at z = 7, the second rises from 0 to
    // 0.07. Both are rounded to binary16 as the grid texture stores them.
    slices.push_back({Half(1.0f + 0.25f * (kDepth - z)), Half(0.01f * z)});
  }
  MakeInputsAndGrid(slices);
  struct Case {
    const char* name;
    Curves curves;
    float min_gain, max_gain, threshold;
  };
  // With gains of 1.25 to 3, limits of 1.1 to 1.5 clamp most pixels; threshold 0.3 with a maximum
  // of 4 exercises the blend.
  const Case cases[] = {
      {"identity curves", testing::IdentityCurves(), 0.03f, 30.0f, 0.0f},
      {"camera-like curves", CameraLike(), 0.03f, 30.0f, 0.0f},
      {"gain limits", CameraLike(), 1.1f, 1.5f, 0.0f},
      {"blend threshold", CameraLike(), 0.03f, 4.0f, 0.3f},
  };
  const std::vector<GLenum> r16f(4, GL_R16F);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> y, uv;
    ASSERT_TRUE(Render(renderer, GL_R16F, GL_RG16F, r16f, c.curves, c.min_gain,
                       c.max_gain, c.threshold, &y, &uv));
    float worst = 0;
    for (int py = 0; py < kHeight; ++py) {
      for (int px = 0; px < kWidth; ++px) {
        const size_t i = static_cast<size_t>(py) * kWidth + px;
        // Each output pixel reads its covering chroma texel. Pixel (5, 3) maps to texel (2, 1): j
        // = 1 * 8 + 2 = 10.
        const size_t j = static_cast<size_t>(py / 2) * (kWidth / 2) + px / 2;
        const auto expected =
            ReferencePixel(y_[i * 4], uv_[j * 4], uv_[j * 4 + 1], c.curves,
                           slices, c.min_gain, c.max_gain, c.threshold);
        // Luma and both chroma channels count; the output chroma is indexed at full resolution, i.
        worst = std::max({worst, std::abs(y[i * 4] - expected[0]),
                          std::abs(uv[i * 4] - expected[1]),
                          std::abs(uv[i * 4 + 1] - expected[2])});
      }
    }
    // The reference reads the same binary16 curve samples and grid slices,
    // interpolated in float, as llvmpipe's filtering of half-float textures
    // does (its weights are not rounded to 8 bits). What remains: the output
    // planes' binary16 store, which llvmpipe truncates toward zero (one step,
    // 2^-11 below 1), and the guide curve's binary16 samples, which move the
    // slice by a fraction of that; two steps bound both.
    EXPECT_LE(worst, 1.0f / 1024) << "worst " << worst;
  }
}

// Identity curves and a unit grid: the planes come back as they went in
// (the chroma at full resolution, each pixel its covering sample).
TEST_F(HdrNetRendererKavoTest, IdentityRoundTrip) {
  HdrNetRendererKavo renderer(IdentityLuma());
  ASSERT_TRUE(renderer.IsValid());
  // Gain 1, offset 0 in every slice: the grid changes nothing.
  MakeInputsAndGrid(std::vector<std::array<float, 2>>(kDepth, {1.0f, 0.0f}));
  std::vector<float> y, uv;
  ASSERT_TRUE(Render(renderer, GL_R16F, GL_RG16F, std::vector<GLenum>(4, GL_R16F),
                     testing::IdentityCurves(), 0.03f, 30.0f, 0.0f, &y, &uv));
  float worst = 0;
  for (int py = 0; py < kHeight; ++py) {
    for (int px = 0; px < kWidth; ++px) {
      const size_t i = static_cast<size_t>(py) * kWidth + px;
      const size_t j = static_cast<size_t>(py / 2) * (kWidth / 2) + px / 2;
      // Only colours inside the RGB cube survive the clamp unchanged.
      const float yy = y_[i * 4], u = uv_[j * 4] - 0.5f, v = uv_[j * 4 + 1] - 0.5f;
      const float rgb[3] = {yy + 1.4017f * v, yy - 0.3437f * u - 0.7142f * v,
                            yy + 1.7722f * u};
      if (*std::min_element(rgb, rgb + 3) < 0 || *std::max_element(rgb, rgb + 3) > 1) {
        continue;
      }
      worst = std::max({worst, std::abs(y[i * 4] - y_[i * 4]),
                        std::abs(uv[i * 4] - uv_[j * 4]),
                        std::abs(uv[i * 4 + 1] - uv_[j * 4 + 1])});
    }
  }
  // 1/255 allows for the binary16 stores and the conversion there and back.
  EXPECT_LE(worst, 1.0f / 255) << "worst " << worst;
}

TEST_F(HdrNetRendererKavoTest, ZeroInverseAdtmGivesFinitePixels) {
  HdrNetRendererKavo renderer(IdentityLuma());
  ASSERT_TRUE(renderer.IsValid());
  MakeInputsAndGrid(std::vector<std::array<float, 2>>(kDepth, {1.0f, 0.0f}));
  Curves curves = testing::IdentityCurves();
  // An inverse ADTM curve of 16 zeros; every output value must still be finite.
  curves.inverse_adtm = CurveSamples(16, [](float) { return 0.0f; });
  std::vector<float> y, uv;
  ASSERT_TRUE(Render(renderer, GL_R16F, GL_RG16F, std::vector<GLenum>(4, GL_R16F),
                     curves, 0.03f, 30.0f, 0.0f, &y, &uv));
  for (float v : y) ASSERT_TRUE(std::isfinite(v));
  for (float v : uv) ASSERT_TRUE(std::isfinite(v));
}

// Each case makes exactly one texture's format wrong, so only its own ERROR line can match.
// GL_RG16F is refused as a curve because curves must be GL_R16F.
TEST_F(HdrNetRendererKavoTest, RefusesEachWrongFormat) {
  HdrNetRendererKavo renderer(IdentityLuma());
  ASSERT_TRUE(renderer.IsValid());
  MakeInputsAndGrid(std::vector<std::array<float, 2>>(kDepth, {1.0f, 0.0f}));
  struct Case {
    GLenum y, uv;
    std::vector<GLenum> curves;
    const char* line;
  };
  const GLenum h = GL_R16F;
  const Case cases[] = {
      {GL_R8, GL_RG16F, {h, h, h, h}, "input luma texture has an unsupported internal format."},
      {h, GL_RG8, {h, h, h, h}, "input chroma texture has an unsupported internal format."},
      {h, GL_RG16F, {GL_R8, h, h, h}, "inverse gamma curve texture has an unsupported internal format."},
      {h, GL_RG16F, {h, GL_R32F, h, h}, "inverse ADTM curve texture has an unsupported internal format."},
      {h, GL_RG16F, {h, h, GL_RG16F, h}, "gamma curve texture has an unsupported internal format."},
      {h, GL_RG16F, {h, h, h, GL_R8}, "ADTM curve texture has an unsupported internal format."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A fresh capture per case, so one case's line cannot satisfy another.
    vexa::ScopedLogCapture log;
    std::vector<float> y, uv;
    EXPECT_FALSE(Render(renderer, c.y, c.uv, c.curves, testing::IdentityCurves(), 0.03f, 30.0f,
                        0.0f, &y, &uv));
    EXPECT_THAT(log.text(), HasSubstr(c.line));
    // Only the luma output's first channel is checked against zero.
    for (size_t i = 0; i < y.size(); i += 4) ASSERT_EQ(y[i], 0.0f);  // nothing drawn
  }
}

TEST_F(HdrNetRendererKavoTest, RefusesCoefficientsThatAreNot1x2) {
  hdrnet::GuideCoeffs coeffs = IdentityLuma();
  // A 3 x 4 colour matrix makes the coefficients other than 1 x 2, which the constructor refuses.
  coeffs.ccm = Matrix(3, 4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
  vexa::ScopedLogCapture log;
  HdrNetRendererKavo renderer(coeffs);
  EXPECT_FALSE(renderer.IsValid());
  EXPECT_THAT(log.text(), HasSubstr("only 1x2 model is supported"));
}

}  // namespace
}  // namespace kavo
