// Each denoiser shader drawn on its own over crafted textures and compared
// with the plain C++ reference of the same per-fragment computation. 8-bit
// results may differ by one step where the GPU's float operations round a
// value lying next to a half step the other way; exact where the result is
// a copy of an input texel.
#include <GLES3/gl3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/file_toc.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/gl_test_fixture.h"
#include "gpu/gles/sampler.h"
#include "gpu/gles/screen_space_rect.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/shader_program.h"
#include "gpu/gles/texture_2d.h"
#include "gpu/gles/transforms.h"
#include "shader_resources.h"
#include "spatiotemporal_denoiser/denoiser_reference_for_test.h"
#include "spatiotemporal_denoiser/gl_plane_for_test.h"

namespace vexa {
namespace brevo {
namespace {

using testing::Plane;

// A uniform's value is always held in floats; the kInt kind is cast back to int when Draw sets it.
struct Uniform {
  std::string name;
  float x = 0.0f;
  float y = 0.0f;
  enum Kind { kFloat, kVec2, kInt } kind = kFloat;
};

Uniform Float(const char* name, float v) { return {name, v, 0.0f, Uniform::kFloat}; }
Uniform Vec2(const char* name, float x, float y) { return {name, x, y, Uniform::kVec2}; }
Uniform Int(const char* name, int v) {
  return {name, static_cast<float>(v), 0.0f, Uniform::kInt};
}

// Every sample of `actual` within one step of `expected` (exact when
// `tolerance` is 0).
void ExpectNear(const Plane& actual, const Plane& expected, int tolerance) {
  // A shape mismatch stops the comparison before any texel is read.
  ASSERT_EQ(actual.width, expected.width);
  ASSERT_EQ(actual.height, expected.height);
  ASSERT_EQ(actual.channels, expected.channels);
  int mismatches = 0;
  for (int y = 0; y < actual.height; ++y) {
    for (int x = 0; x < actual.width; ++x) {
      for (int c = 0; c < actual.channels; ++c) {
        const int a = actual.at(x, y, c);
        const int e = expected.at(x, y, c);
        // Every mismatch is counted, but only the first five are reported, to keep the failure
        // output short.
        if (std::abs(a - e) > tolerance && ++mismatches <= 5) {
          ADD_FAILURE() << "at (" << x << ", " << y << ", " << c << "): got "
                        << a << ", expected " << e;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

Plane RandomPlane(int width, int height, int channels, std::mt19937& rng,
                  int lo = 0, int hi = 255) {
  // The range lo to hi is inclusive at both ends.
  std::uniform_int_distribution<int> dist(lo, hi);
  Plane plane(width, height, channels);
  for (uint8_t& v : plane.data) v = dist(rng);
  return plane;
}

class DenoiserShaderTest : public gles::GlTest {
 protected:
  void SetUp() override {
    gles::GlTest::SetUp();
    // Nothing is created when the base fixture failed to set up.
    if (HasFatalFailure()) return;
    // The resource table is built once per process and shared by every test.
    static const FileToc* const tables[] = {shader_resources_create()};
    manager_ = std::make_unique<gles::ShaderManager>(tables,
                                                     absl::Span<const gles::ShaderModification>());
    // The rectangle covers the whole clip space from -1 to 1, so every target texel gets one
    // fragment.
    rect_ = std::make_unique<gles::ScreenSpaceRect>(-1.0f, -1.0f, 2.0f, 2.0f);
    // Nearest filtering with clamp-to-edge matches Plane::value, which reads exact texels and
    // repeats the edges.
    sampler_ = std::make_unique<gles::Sampler>(gles::NearestClampToEdge());
  }
  void TearDown() override {
    // GL objects are released before the base fixture's TearDown runs.
    manager_.reset();
    rect_.reset();
    sampler_.reset();
    gles::GlTest::TearDown();
  }

  // Draws `fragment` over a `width` x `height` target with one output
  // texture per entry of `output_channels` (1: R8, 2: RG8, 4: RGBA8) and
  // returns what each output received. Inputs go to units 0, 1, ... in order.
  std::vector<Plane> Draw(const char* fragment,
                          const std::vector<std::pair<const char*, const Plane*>>& inputs,
                          const std::vector<Uniform>& uniforms, int width,
                          int height, const std::vector<int>& output_channels) {
    // rfind(..., 0) == 0 is a prefix test. Shaders named pack_ get the other vertex shader and do
    // not set uTextureMatrix.
    const bool packer = std::string(fragment).rfind("pack_", 0) == 0;
    gles::ShaderProgram program = manager_->CreateProgramOrDie(
        {packer ? "fullscreen_rect_pos_highp_300_es.vert"
                : "fullscreen_rect_highp_300_es.vert",
         fragment});
    EXPECT_TRUE(program.IsValid());
    // An invalid program yields an empty vector; the wrappers below check its size before
    // indexing.
    if (!program.IsValid()) return {};
    program.UseProgram();
    if (!packer) {
      gles::ShaderProgram::SetUniform<float, 4, 4>(
          program.GetUniformLocationOrDie("uTextureMatrix"),
          gles::TextureSpaceFromNdc());
    }
    std::vector<gles::Texture2D> input_textures;
    for (size_t i = 0; i < inputs.size(); ++i) {
      // The i-th input's sampler uniform points at texture unit i.
      gles::ShaderProgram::SetUniform1i(
          program.GetUniformLocationOrDie(inputs[i].first), static_cast<int>(i));
      input_textures.push_back(testing::MakeTexture(*inputs[i].second));
    }
    for (const Uniform& u : uniforms) {
      const GLint location = program.GetUniformLocationOrDie(u.name);
      switch (u.kind) {
        case Uniform::kFloat:
          gles::ShaderProgram::SetUniform1f(location, u.x);
          break;
        case Uniform::kVec2:
          gles::ShaderProgram::SetUniform2f(location, u.x, u.y);
          break;
        case Uniform::kInt:
          gles::ShaderProgram::SetUniform1i(location, static_cast<int>(u.x));
          break;
      }
    }
    std::vector<gles::Texture2D> outputs;
    std::vector<gles::Texture2DRef> output_refs;
    for (int channels : output_channels) {
      // One channel gives GL_R8, two give GL_RG8, and any other count gives GL_RGBA8.
      outputs.emplace_back(channels == 1   ? GL_R8
                           : channels == 2 ? GL_RG8
                                           : GL_RGBA8,
                           width, height, 1);
      output_refs.push_back(outputs.back().ref());
    }
    gles::Framebuffer framebuffer(output_refs);
    framebuffer.Bind();
    // Enabling one draw buffer per output lets a shader with several outputs write each texture.
    framebuffer.SetDrawBuffers(static_cast<int>(outputs.size()));
    glViewport(0, 0, width, height);
    // Each input is bound on its own unit with the shared nearest clamp-to-edge sampler.
    for (size_t i = 0; i < input_textures.size(); ++i) {
      glActiveTexture(GL_TEXTURE0 + i);
      input_textures[i].Bind();
      sampler_->Bind(static_cast<GLuint>(i));
    }
    rect_->SetAsVertexInput();
    rect_->Draw();
    std::vector<Plane> result;
    for (size_t i = 0; i < outputs.size(); ++i) {
      result.push_back(testing::ReadTexture(outputs[i].ref(), output_channels[i]));
    }
    // Units, sampler bindings, framebuffer, program and vertex array are reset, so the next Draw
    // starts from default state.
    for (size_t i = 0; i < input_textures.size(); ++i) {
      glActiveTexture(GL_TEXTURE0 + i);
      glBindTexture(GL_TEXTURE_2D, 0);
      gles::Sampler::UnbindAll(static_cast<GLuint>(i));
    }
    glActiveTexture(GL_TEXTURE0);
    gles::Framebuffer::UnbindAll();
    gles::ShaderProgram::UseInvalidProgram();
    glBindVertexArray(0);
    return result;
  }

  // The temporal luma pass: blended luma and local standard deviation.
  std::pair<Plane, Plane> TemporalLuma(const Plane& input, const Plane& history,
                                       float convergence) {
    std::vector<Plane> out = Draw(
        "spatiotemporal_denoise_luma.frag",
        {{"uInputLuma", &input}, {"uTemporalLuma", &history}},
        {Vec2("uTexelSize", 1.0f / input.width, 1.0f / input.height),
         Float("uTemporalConvergence", convergence)},
        input.width, input.height, {1, 1});
    // A failed Draw gives an empty pair of planes.
    if (out.size() != 2) return {};
    return {out[0], out[1]};
  }

  Plane TemporalChroma(const Plane& input, const Plane& history,
                       float convergence) {
    std::vector<Plane> out = Draw(
        "spatiotemporal_denoise_chroma.frag",
        {{"uInputChroma", &input}, {"uTemporalChroma", &history}},
        {Vec2("uTexelSize", 1.0f / input.width, 1.0f / input.height),
         Float("uTemporalConvergence", convergence)},
        input.width, input.height, {2});
    return out.empty() ? Plane() : out[0];
  }

  Plane SpatialLuma(const Plane& input, float factor, float revert,
                    int dilation) {
    std::vector<Plane> out = Draw(
        "spatial_denoise_luma.frag", {{"uInputLuma", &input}},
        {Float("uSigmaExpFactor", factor),
         Vec2("uTexelSize", 1.0f / input.width, 1.0f / input.height),
         Int("uDilation", dilation), Float("uRevertFactor", revert)},
        input.width, input.height, {1});
    return out.empty() ? Plane() : out[0];
  }

  Plane SpatialChroma(const Plane& luma, const Plane& chroma, float factor,
                      float revert, int dilation) {
    std::vector<Plane> out = Draw(
        "spatial_denoise_chroma.frag",
        {{"uInputLuma", &luma}, {"uInputChroma", &chroma}},
        {Float("uSigmaExpFactor", factor),
         Vec2("uTexelSize", 1.0f / chroma.width, 1.0f / chroma.height),
         Int("uDilation", dilation), Float("uRevertFactor", revert)},
        chroma.width, chroma.height, {2});
    return out.empty() ? Plane() : out[0];
  }

  std::unique_ptr<gles::ShaderManager> manager_;
  std::unique_ptr<gles::ScreenSpaceRect> rect_;
  std::unique_ptr<gles::Sampler> sampler_;
};

TEST_F(DenoiserShaderTest, TemporalLumaMatchesTheReference) {
  std::mt19937 rng(1);
  const Plane input = RandomPlane(13, 11, 1, rng);
  const Plane history = RandomPlane(13, 11, 1, rng);
  for (float convergence : {0.0f, 0.3f, 0.75f, 1.0f}) {
    SCOPED_TRACE(convergence);
    const auto [luma, stddev] = TemporalLuma(input, history, convergence);
    Plane expected_stddev;
    const Plane expected =
        testing::TemporalPass(input, history, convergence, &expected_stddev);
    // Without history weight the output is the input texel itself.
    ExpectNear(luma, expected, convergence == 0.0f ? 0 : 1);
    ExpectNear(stddev, expected_stddev, 1);
  }
  // This checks the pass-through directly: with convergence 0 the output bytes equal the input
  // bytes.
  EXPECT_EQ(TemporalLuma(input, history, 0.0f).first.data, input.data);
}

TEST_F(DenoiserShaderTest, TemporalLumaOnAFlatInputClampsToTheEpsilonRange) {
  // Flat 100: stddev sqrt(1e-5) = 0.00316 (0.81 steps, stored as 1); with a
  // history far below, convergence 1 gives 100 - 0.81 steps, stored as 99.
  const Plane input(9, 7, 1, 100);
  // A history of 0 lies far below the epsilon range around 100.
  const auto [luma, stddev] = TemporalLuma(input, Plane(9, 7, 1, 0), 1.0f);
  ExpectNear(luma, Plane(9, 7, 1, 99), 0);
  ExpectNear(stddev, Plane(9, 7, 1, 1), 0);
  // A history inside the range passes through.
  ExpectNear(TemporalLuma(input, Plane(9, 7, 1, 100), 1.0f).first, input, 0);
}

TEST_F(DenoiserShaderTest, TemporalLumaClampsAHistoryIntoABrightTexelsRange) {
  // A bright texel on a dark background, the history the background: the
  // texel's range is mean +- stddev of its neighbourhood (42.2 +- 62.9
  // steps), which holds the history, so convergence 1 removes the texel.
  Plane input(7, 7, 1, 20);
  input.at(3, 3) = 220;
  const Plane history(7, 7, 1, 20);
  const auto [luma, stddev] = TemporalLuma(input, history, 1.0f);
  ExpectNear(luma, testing::TemporalPass(input, history, 1.0f), 1);
  EXPECT_EQ(luma.at(3, 3), 20);
  EXPECT_NEAR(stddev.at(3, 3), 63, 1);
  // Half way: the texel keeps half its excess.
  EXPECT_NEAR(TemporalLuma(input, history, 0.5f).first.at(3, 3), 120, 1);
}

TEST_F(DenoiserShaderTest, TemporalChromaClampsEachChannelOnItsOwn) {
  std::mt19937 rng(2);
  const Plane input = RandomPlane(10, 6, 2, rng);
  const Plane history = RandomPlane(10, 6, 2, rng);
  for (float convergence : {0.0f, 0.5f, 1.0f}) {
    SCOPED_TRACE(convergence);
    // Chroma has two channels, and each is clipped against its own neighbourhood statistics.
    ExpectNear(TemporalChroma(input, history, convergence),
               testing::TemporalPass(input, history, convergence),
               convergence == 0.0f ? 0 : 1);
  }
  // Channel 0 flat, channel 1 varied: only channel 1 has room to move.
  Plane mixed = RandomPlane(10, 6, 2, rng);
  for (int y = 0; y < 6; ++y) {
    // A flat channel 0 leaves only the epsilon range, so its output stays at or one step below 50.
    for (int x = 0; x < 10; ++x) mixed.at(x, y, 0) = 50;
  }
  ExpectNear(TemporalChroma(mixed, history, 1.0f),
             testing::TemporalPass(mixed, history, 1.0f), 1);
}

TEST_F(DenoiserShaderTest, SpatialLumaMatchesTheReference) {
  std::mt19937 rng(3);
  const Plane input = RandomPlane(17, 12, 1, rng);
  const struct {
    float sigma;
    float revert;
    int dilation;
  } kCases[] = {
      {0.05f, 0.0f, 1}, {0.2f, 0.25f, 1}, {0.1f, 0.0f, 2},
      {0.1f, 0.5f, 4},  {0.3f, 0.0f, 64},  // dilation beyond the texture
      {1e-6f, 0.0f, 1},                     // the factor's lower bound
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::SigmaExpFactor(1.0f, c.sigma));
    const float factor = testing::SigmaExpFactor(1.0f, c.sigma);
    ExpectNear(SpatialLuma(input, factor, c.revert, c.dilation),
               testing::SpatialPassLuma(input, factor, c.revert, c.dilation),
               1);
  }
}

TEST_F(DenoiserShaderTest, SpatialLumaKeepsFlatInputsAndFullRevert) {
  std::mt19937 rng(4);
  const Plane input = RandomPlane(9, 8, 1, rng);
  // A revert factor of 1 returns the centre texel, whatever the rest.
  ExpectNear(SpatialLuma(input, -300.0f, 1.0f, 3), input, 0);
  const Plane flat(9, 8, 1, 77);
  for (float factor : {-1e6f, -50.0f, 0.0f}) {
    // On a flat plane every difference is 0, so the weights are purely spatial and the mean is the
    // flat value for any factor.
    ExpectNear(SpatialLuma(flat, factor, 0.0f, 2), flat, 0);
  }
}

TEST_F(DenoiserShaderTest, SpatialChromaFollowsLumaEdges) {
  std::mt19937 rng(5);
  // Chroma sides are powers of two, so the luma read at a chroma texel's
  // normalised coordinate lands exactly on the texel the reference names.
  const Plane luma = RandomPlane(16, 16, 1, rng);
  const Plane chroma = RandomPlane(8, 8, 2, rng);
  const struct {
    float sigma;
    float revert;
    int dilation;
  } kCases[] = {{0.05f, 0.0f, 1}, {0.2f, 0.1f, 2}, {0.1f, 0.0f, 4},
                {0.1f, 0.0f, 32}};
  for (const auto& c : kCases) {
    const float factor = testing::SigmaExpFactor(1.0f, c.sigma);
    SCOPED_TRACE(factor);
    ExpectNear(SpatialChroma(luma, chroma, factor, c.revert, c.dilation),
               testing::SpatialPassChroma(luma, chroma, factor, c.revert,
                                          c.dilation),
               1);
  }
  // A revert factor of 1 returns the chroma input exactly, as it does for luma.
  ExpectNear(SpatialChroma(luma, chroma, -100.0f, 1.0f, 1), chroma, 0);

  // A luma edge between columns 3 and 4 of chroma, a narrow range sigma:
  // chroma on each side is averaged only with its own side.
  Plane edge_luma(16, 8, 1);
  Plane edge_chroma(8, 4, 2);
  for (int y = 0; y < 8; ++y) {
    // Luma columns 0 to 7 are dark and 8 to 15 bright. Chroma columns below 4 read dark guides at
    // 2x + 1 ≤ 7; the others read bright guides.
    for (int x = 0; x < 16; ++x) edge_luma.at(x, y) = x < 8 ? 30 : 220;
  }
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Channel 0 is a 60/70 checkerboard on the left and flat 200 on the right; channel 1 is flat
      // 128 on the left and a 90/100 checkerboard on the right. Flat sides must stay exact, and
      // varied sides must stay inside their own range.
      edge_chroma.at(x, y, 0) = x < 4 ? 60 + (x + y) % 2 * 10 : 200;
      edge_chroma.at(x, y, 1) = x < 4 ? 128 : 90 + (x + y) % 2 * 10;
    }
  }
  const Plane filtered = SpatialChroma(edge_luma, edge_chroma,
                                       testing::SigmaExpFactor(1.0f, 0.02f),
                                       0.0f, 1);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      SCOPED_TRACE(x);
      if (x < 4) {
        EXPECT_GE(filtered.at(x, y, 0), 60);
        EXPECT_LE(filtered.at(x, y, 0), 70);
        EXPECT_EQ(filtered.at(x, y, 1), 128);
      } else {
        EXPECT_EQ(filtered.at(x, y, 0), 200);
        EXPECT_GE(filtered.at(x, y, 1), 90);
        EXPECT_LE(filtered.at(x, y, 1), 100);
      }
    }
  }
}

TEST_F(DenoiserShaderTest, PackersLayPlanesOutAsRgbaBytes) {
  std::mt19937 rng(6);
  const Plane luma = RandomPlane(16, 3, 1, rng);
  // 16 R8 texels per row pack into 4 RGBA texels, four bytes each, so the bytes read back equal
  // the input bytes.
  std::vector<Plane> packed =
      Draw("pack_r_to_rgba.frag", {{"uInputRed", &luma}}, {}, 4, 3, {4});
  ASSERT_EQ(packed.size(), 1u);
  EXPECT_EQ(packed[0].data, luma.data);

  const Plane chroma = RandomPlane(6, 5, 2, rng);
  // 6 RG texels per row, two bytes each, pack into 3 RGBA texels, so the bytes read back again
  // equal the input bytes.
  packed = Draw("pack_rg_to_rgba.frag", {{"uInputRg", &chroma}}, {}, 3, 5, {4});
  ASSERT_EQ(packed.size(), 1u);
  EXPECT_EQ(packed[0].data, chroma.data);
}

}  // namespace
}  // namespace brevo
}  // namespace vexa
