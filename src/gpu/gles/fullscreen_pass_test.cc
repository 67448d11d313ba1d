// A full-screen pass end to end: the quad, both vertex shaders, a render
// target and a read-back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "gpu/gles/screen_space_rect.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/shader_program.h"
#include "gpu/gles/gl_test_fixture.h"
#include "gpu/gles/texture_2d_render_target.h"
#include "gpu/gles/transforms.h"
#include "test_shaders.h"

namespace vexa {
namespace gles {
namespace {

constexpr int kWidth = 37;
constexpr int kHeight = 23;

class FullscreenPassTest : public GlTest {
 protected:
  // Draws `program` over a kWidth x kHeight RGBA8 target; the pixels, rows
  // bottom-up.
  static std::vector<uint8_t> Draw(const ShaderProgram& program) {
    Texture2DRenderTarget target(GL_RGBA8, kWidth, kHeight);
    ScreenSpaceRect rect(-1.0f, -1.0f, 2.0f, 2.0f);
    EXPECT_TRUE(rect.IsValid());
    target.render_target_desc().SetAsRenderTarget();
    rect.SetAsVertexInput();
    rect.Draw();
    std::vector<uint8_t> pixels(kWidth * kHeight * 4);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels.data());
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    ShaderProgram::UseInvalidProgram();
    return pixels;
  }

  // Every pixel holds the unorm8 value of its centre, ((x + 0.5) / W,
  // (y + 0.5) / H); GL converts to 8 bits by rounding to nearest.
  static void ExpectCentres(const std::vector<uint8_t>& pixels) {
    int mismatches = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* p = &pixels[(y * kWidth + x) * 4];
        const int r = static_cast<int>(std::lround((x + 0.5) / kWidth * 255));
        const int g = static_cast<int>(std::lround((y + 0.5) / kHeight * 255));
        if (p[0] != r || p[1] != g || p[2] != 0 || p[3] != 255) {
          if (++mismatches <= 5) {
            ADD_FAILURE() << "pixel (" << x << ", " << y << ") = " << int{p[0]}
                          << ", " << int{p[1]} << ", " << int{p[2]} << ", "
                          << int{p[3]} << "; expected " << r << ", " << g
                          << ", 0, 255";
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }

  // Built in SetUp, once the context is current.
  void SetUp() override {
    GlTest::SetUp();
    const FileToc* tables[] = {testing::test_shaders_create()};
    manager_ = ShaderManager(tables, {});
  }
  void TearDown() override {
    manager_ = ShaderManager();
    GlTest::TearDown();
  }

  ShaderManager manager_;
};

TEST_F(FullscreenPassTest, TextureCoordinatesRunOverTheViewport) {
  ShaderProgram program = manager_.CreateProgramOrDie(
      {"fullscreen_rect_highp_300_es.vert", "texcoord.frag"});
  ASSERT_TRUE(program.IsValid());
  program.UseProgram();
  ShaderProgram::SetUniform<float, 4, 4>(
      program.GetUniformLocationOrDie("uTextureMatrix"), TextureSpaceFromNdc());
  ExpectCentres(Draw(program));
}

TEST_F(FullscreenPassTest, PositionShaderCoversTheViewport) {
  ShaderProgram program = manager_.CreateProgramOrDie(
      {"fullscreen_rect_pos_highp_300_es.vert", "fragcoord.frag"});
  ASSERT_TRUE(program.IsValid());
  program.UseProgram();
  ShaderProgram::SetUniform2f(program.GetUniformLocationOrDie("uSize"), kWidth,
                              kHeight);
  ExpectCentres(Draw(program));
}

}  // namespace
}  // namespace gles
}  // namespace vexa
