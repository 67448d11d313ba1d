/*
 * Tests the image processor in a live GL context. Every program must link, halving a random image
 * must give exact 2 x 2 means, and other factors must match a CPU reference built from two box
 * passes. Each refusal must log exactly its lines and leave the framebuffer binding unchanged. The
 * fixture builds a shader manager and processor per test. Downsample uploads an image as half
 * float, allocates float intermediate and output targets, runs the downsample and reads the output
 * back.
 */
#include "hdrnet/gl/image_processor.h"

#include <GLES2/gl2ext.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gmock/gmock.h"
#include "gpu/gles/gl_test_fixture.h"
#include "gpu/gles/shader_manager.h"
#include "gtest/gtest.h"
#include "hdrnet/gl/gl_test_util.h"
#include "hdrnet/gl/linear_rgb_road_reference_for_test.h"
#include "shader_resources.h"

namespace hdrnet {
namespace gl {
namespace {

using ::testing::ElementsAreArray;
using testing::ReadTexture2D;
using testing::UploadTexture2D;

// An RGBA image on the CPU, rows bottom-up as GL stores them.
using Image = hdrnet::testing::RgbaImage;

// Multiples of 1/256 in [0, scale) (exact in binary16 for scale <= 8).
Image RandomImage(int width, int height, float scale, std::mt19937* rng) {
  // Values are k / 256 * scale for k from 0 to 255. With scale 1 the largest is 255 / 256, so only
  // scales above 1 give the clamp something to cut.
  std::uniform_int_distribution<int> value(0, 255);
  Image image(width, height);
  for (float& v : image.rgba) v = value(*rng) / 256.0f * scale;
  return image;
}

Image ReferenceDownsample(const Image& in, int out_width, int out_height,
                          bool clamp) {
  // The reference uses the shader's tap counts, ceil(in / out) per axis; for example, 50 / 16 =
  // 3.125 gives 4.
  const int nx = static_cast<int>(
      std::ceil(static_cast<float>(in.width) / static_cast<float>(out_width)));
  const int ny = static_cast<int>(std::ceil(static_cast<float>(in.height) /
                                            static_cast<float>(out_height)));
  // One pass of the box shader along x, then one along y.
  return hdrnet::testing::BoxPass(
      hdrnet::testing::BoxPass(in, 0, out_width, nx, false), 1, out_height,
      ny, clamp);
}

class ImageProcessorTest : public vexa::gles::GlTest {
 protected:
  // The processor links from the manager's shader map, so the manager is created first.
  void SetUp() override {
    vexa::gles::GlTest::SetUp();
    const FileToc* tables[] = {shader_resources_create()};
    manager_ = std::make_unique<vexa::gles::ShaderManager>(
        tables, absl::Span<const vexa::gles::ShaderModification>());
    processor_ = std::make_unique<ImageProcessor>(manager_->shaders());
  }
  // Teardown runs in the reverse order of SetUp: the processor goes before the manager, and both
  // go before the base fixture's TearDown.
  void TearDown() override {
    processor_.reset();
    manager_.reset();
    vexa::gles::GlTest::TearDown();
  }

  // Downsamples `in` (uploaded as GL_RGBA16F) through RGBA32F targets.
  std::vector<float> Downsample(const Image& in, int out_width, int out_height,
                                bool clamp) {
    // The input is half float while the targets are float, so the input values are the only
    // binary16 rounding, and RandomImage keeps them exact.
    vexa::gles::Texture2D input(GL_RGBA16F, in.width, in.height, 1);
    UploadTexture2D(input.ref(), in.rgba);
    const auto intermediate =
        ImageProcessor::AllocateSeparableBoxDownsampleIntermediate(
            GL_RGBA32F, {in.width, in.height}, {out_width, out_height});
    vexa::gles::Texture2DRenderTarget output(GL_RGBA32F, out_width,
                                             out_height);
    EXPECT_TRUE(processor_->SeparableBoxDownsample(
        input.ref(), clamp, intermediate, output.render_target_desc()));
    return ReadTexture2D(output.texture().ref());
  }

  std::unique_ptr<vexa::gles::ShaderManager> manager_;
  std::unique_ptr<ImageProcessor> processor_;
  // The fixed seed gives the same random images on every run.
  std::mt19937 rng_{5};
};

TEST_F(ImageProcessorTest, EveryProgramLinks) {
  EXPECT_TRUE(processor_->IsValid());
}

TEST_F(ImageProcessorTest, HalvingGivesExactTwoByTwoMeans) {
  // 1920 x 1080 halves exactly, so each output pixel takes one full 2 x 2 block with 2 taps per
  // axis.
  const Image in = RandomImage(1920, 1080, 1.0f, &rng_);
  const std::vector<float> out = Downsample(in, 960, 540, true);
  ASSERT_EQ(out.size(), 960u * 540 * 4);
  int mismatches = 0;
  for (int y = 0; y < 540; ++y) {
    for (int x = 0; x < 960; ++x) {
      for (int c = 0; c < 4; ++c) {
        // Means of two multiples of 1/256 are exact in float, so the order
        // of the sums does not matter.
        const float expected =
            c == 3 ? 1.0f
                   : ((in.at(2 * x, 2 * y, c) + in.at(2 * x + 1, 2 * y, c)) / 2 +
                      (in.at(2 * x, 2 * y + 1, c) +
                       in.at(2 * x + 1, 2 * y + 1, c)) / 2) / 2;
        const float got = out[(static_cast<size_t>(y) * 960 + x) * 4 + c];
        // Only the first four mismatches are reported one by one; the count at the end covers the
        // rest.
        if (got != expected && ++mismatches < 5) {
          ADD_FAILURE() << x << ", " << y << ", " << c << ": " << got
                        << " expected " << expected;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Fractional factors take ceil(factor) samples per axis (640 x 480 to
// 256 x 192: 3), equal sizes copy, and the clamp applies only when asked.
// The sizes keep every sample off the edges between input texels, where the
// nearest texel would depend on the last bit of the coordinate.
TEST_F(ImageProcessorTest, MatchesReference) {
  struct Case {
    const char* name;
    int in_width, in_height, out_width, out_height;
    float scale;
    bool clamp;
  };
  // Tap counts per case: 640 x 480 to 256 x 192 gives 3 by 3. 50 x 40 to 16 x 20 gives 4 along x
  // and 2 along y. 13 x 12 to 5 x 4 gives 3 by 3, and the equal-size cases use 1 by 1.
  const Case cases[] = {
      {"640x480 to 256x192, 3 taps", 640, 480, 256, 192, 1.0f, true},
      {"different factors per axis", 50, 40, 16, 20, 1.0f, true},
      {"equal sizes, clamped", 9, 7, 9, 7, 2.0f, true},
      {"equal sizes, not clamped", 9, 7, 9, 7, 2.0f, false},
      {"above 1 survives without the clamp", 13, 12, 5, 4, 4.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scales of 2 and 4 give values above 1, which separates the clamped cases from the unclamped
    // ones.
    const Image in = RandomImage(c.in_width, c.in_height, c.scale, &rng_);
    const std::vector<float> out =
        Downsample(in, c.out_width, c.out_height, c.clamp);
    const Image expected =
        ReferenceDownsample(in, c.out_width, c.out_height, c.clamp);
    ASSERT_EQ(out.size(), expected.rgba.size());
    // Float targets; a division by 3 may round differently from the
    // reference's by one unit in the last place of each pass.
    int mismatches = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      // The allowance is absolute for values up to magnitude 1 and relative above it.
      if (std::abs(out[i] - expected.rgba[i]) >
              2e-7f * std::max(1.0f, std::abs(expected.rgba[i])) &&
          ++mismatches < 5) {
        ADD_FAILURE() << "value " << i << ": " << out[i] << " expected "
                      << expected.rgba[i];
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST_F(ImageProcessorTest, RefusalsLogTheirLines) {
  // A 4 x 4 half-float input; each other texture, target or empty ref below is sized or formatted
  // to fail exactly one check.
  vexa::gles::Texture2D input(GL_RGBA16F, 4, 4, 1);
  vexa::gles::Texture2D rgb16f(GL_RGB16F, 4, 4, 1);
  const vexa::gles::Texture2DRef no_texture;
  vexa::gles::Texture2DRenderTarget intermediate_2x4(GL_RGBA16F, 2, 4);
  vexa::gles::Texture2DRenderTarget intermediate_4x4(GL_RGBA16F, 4, 4);
  vexa::gles::Texture2DRenderTarget intermediate_8x4(GL_RGBA16F, 8, 4);
  vexa::gles::Texture2DRenderTarget intermediate_rgb16f(
      vexa::gles::Texture2D(GL_RGB16F, 2, 4, 1));
  vexa::gles::Texture2DRenderTarget output_2x2(GL_RGBA16F, 2, 2);
  vexa::gles::Texture2DRenderTarget output_8x4(GL_RGBA16F, 8, 4);
  // This bare framebuffer backs the 2 x 0 output descriptor, since no texture target here has zero
  // rows.
  vexa::gles::Framebuffer fbo;
  // The format refusal: one line naming the texture, one per accepted
  // format.
  const auto format_lines = [](const std::string& name) {
    std::vector<std::string> lines = {"Texture \"" + name +
                                      "\" has internal format 881b. Expected "
                                      "formats:"};
    // Each accepted format's hex appears in the order of SeparableBoxDownsampleFormats(), because
    // one line is logged per entry.
    for (const char* hex : {"8229", "822b", "8051", "8058", "93a1", "822a",
                            "822c", "805b", "822d", "822f", "881a", "822e",
                            "8230", "8814"}) {
      lines.push_back(std::string(hex) + ",");
    }
    return lines;
  };
  struct Case {
    const char* name;
    vexa::gles::Texture2DRef input;
    const vexa::gles::Texture2DRenderTarget* intermediate;
    vexa::gles::RenderTargetDesc output;
    std::vector<std::string> lines;
  };
  // The cases follow the order of the checks. The 8 x 4 intermediate lets the wide-output case
  // pass the shape check. The 2 x 4 intermediate lets the zero-row case pass both the shape and
  // size checks, so it reaches the extent check.
  const Case cases[] = {
      {"no input", no_texture, &intermediate_2x4,
       output_2x2.render_target_desc(), {"Invalid texture: input"}},
      {"three-channel half-float input", rgb16f.ref(), &intermediate_2x4,
       output_2x2.render_target_desc(), format_lines("input")},
      {"three-channel half-float intermediate", input.ref(),
       &intermediate_rgb16f, output_2x2.render_target_desc(),
       format_lines("intermediate")},
      {"intermediate as wide as the input", input.ref(), &intermediate_4x4,
       output_2x2.render_target_desc(),
       {"intermediate should have the same height as the input (4) and the "
        "same width as the output (2). Instead, it was: [4, 4]"}},
      {"output wider than the input", input.ref(), &intermediate_8x4,
       output_8x4.render_target_desc(),
       {"Output resolution is larger than input resolution. Input: [4, 4], "
        "Output: [8, 4]"}},
      {"output of no rows", input.ref(), &intermediate_2x4,
       vexa::gles::RenderTargetDesc(2, 0, &fbo),
       {"Output resolution must be positive. Output: [2, 0]"}},
  };
  // Each refusal returns before the framebuffer guard, so the binding must match the value read
  // here.
  GLint framebuffer_before = -1;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer_before);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vexa::ScopedLogCapture log;
    EXPECT_FALSE(processor_->SeparableBoxDownsample(c.input, true,
                                                    *c.intermediate, c.output));
    EXPECT_THAT(log.lines(), ElementsAreArray(c.lines));
    GLint framebuffer = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    EXPECT_EQ(framebuffer, framebuffer_before);
  }
}

TEST_F(ImageProcessorTest, IntermediateIsOutputWideAndInputHigh) {
  // 640 x 480 to 256 x 192 gives an intermediate 256 wide and 480 high.
  const auto intermediate =
      ImageProcessor::AllocateSeparableBoxDownsampleIntermediate(
          GL_RGBA16F, {640, 480}, {256, 192});
  EXPECT_EQ(intermediate.texture().width(), 256);
  EXPECT_EQ(intermediate.texture().height(), 480);
  EXPECT_EQ(intermediate.texture().internal_format(),
            static_cast<GLenum>(GL_RGBA16F));

  vexa::ScopedLogCapture log;
  // A format outside the list gives an invalid texture, with the refusal as the first log line.
  // Lines from the empty target may follow it.
  const auto refused =
      ImageProcessor::AllocateSeparableBoxDownsampleIntermediate(
          GL_RGB16F, {640, 480}, {256, 192});
  EXPECT_FALSE(refused.texture().IsValid());
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[0], "internal_format not supported: 881b");
}

}  // namespace
}  // namespace gl
}  // namespace hdrnet
