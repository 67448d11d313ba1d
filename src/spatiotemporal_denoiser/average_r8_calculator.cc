/*
 * Computes the mean of a single-channel texture by repeated 4 x 4 averaging on the GPU, then
 * reading back the one texel that remains. Resources builds the chain of shrinking render targets
 * for one size, AllocateResources rejects bad sizes and levels the driver cannot use, the
 * constructor compiles the program and sets the uniforms that never change, and Run draws each
 * level from the one before. A Resources object must be built for the same size as the texture
 * passed to Run.
 */
#include "spatiotemporal_denoiser/average_r8_calculator.h"

#include <GLES3/gl3.h>

#include <cstdint>

#include "HalideBuffer.h"
#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/types/span.h"
#include "base/file_toc.h"
#include "base/logging.h"
#include "gpu/gles/state_guard.h"
#include "gpu/gles/texture_binder.h"
#include "gpu/gles/transforms.h"
#include "average_r_shader_resources.h"

namespace vexa {
namespace brevo {
namespace {

constexpr char kVertexShader[] = "fullscreen_rect_highp_300_es.vert";
constexpr char kFragmentShader[] = "average_r_4x4.frag";

// The table is built on the first call and lives in a static, so the returned span stays valid.
absl::Span<const FileToc* const> ShaderTables() {
  static const FileToc* const tables[] = {average_r_shader_resources_create()};
  return tables;
}

}  // namespace

AverageR8Calculator::Resources::Resources(const Size& size) {
  CHECK(size.width > 0 && size.height > 0);
  // A 1 x 1 texture needs no levels.
  if (size.width == 1 && size.height == 1) return;
  Size prev = size;
  // Example 1000 x 300: 250 x 75, 63 x 19, 16 x 5, 4 x 2, 1 x 1. The loop ends after adding the
  // level built from a size at most 4 x 4, which is 1 x 1.
  while (true) {
    // The quarter rounded up, without overflowing near INT_MAX.
    const Size next{prev.width / 4 + (prev.width % 4 != 0),
                    prev.height / 4 + (prev.height % 4 != 0)};
    pyramid.emplace_back(GL_R8, next.width, next.height);
    if (prev.width <= 4 && prev.height <= 4) break;
    prev = next;
  }
}

AverageR8Calculator::AverageR8Calculator()
    : shader_manager_(ShaderTables(), {}),
      linear_clamp_to_edge_sampler_(gles::LinearClampToEdge()),
      fullscreen_rect_(-1.0f, -1.0f, 2.0f, 2.0f) {
  average_r_4x4_program_ =
      shader_manager_.CreateProgramOrDie({kVertexShader, kFragmentShader});
  // A failed program leaves the uniforms unset; IsValid then reports false.
  if (!average_r_4x4_program_.IsValid()) return;
  average_r_4x4_program_.UseProgram();
  gles::ShaderProgram::SetUniform<float, 4, 4>(
      average_r_4x4_program_.GetUniformLocationOrDie("uTextureMatrix"),
      gles::TextureSpaceFromNdc());
  // Texture unit 0, the unit Run binds the source to.
  gles::ShaderProgram::SetUniform1i(
      average_r_4x4_program_.GetUniformLocationOrDie("uInputTexture"), 0);
  texel_size_location_ =
      average_r_4x4_program_.GetUniformLocationOrDie("uTexelSize");
  gles::ShaderProgram::UseInvalidProgram();
}

absl::StatusOr<AverageR8Calculator::Resources>
AverageR8Calculator::AllocateResources(const Size& size) const {
  // Zero is checked first so that it gets its own message apart from negative sides.
  if (size.width == 0 || size.height == 0) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Size cannot have zero in either dimension: ", size.ToString()));
  }
  if (!(size.width > 0 && size.height > 0)) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Size cannot have a negative dimension: ", size.ToString(),
        " (size.width > 0 && size.height > 0)"));
  }
  Resources resources(size);
  // A level the driver refused (logged) or cannot render to would make
  // every run draw nothing, silently: the allocation fails instead.
  for (const gles::Texture2DRenderTarget& level : resources.pyramid) {
    if (!level.IsComplete()) {
      return absl::InternalError(absl::StrCat(
          "Failed to create the mean pyramid for ", size.ToString(),
          " (GL refused a level or cannot render to it)."));
    }
  }
  return resources;
}

absl::StatusOr<float> AverageR8Calculator::Run(gles::Texture2DRef texture,
                                               Resources& resources) {
  fullscreen_rect_.SetAsVertexInput();
  average_r_4x4_program_.UseProgram();
  for (size_t i = 0; i < resources.pyramid.size(); ++i) {
    const gles::Texture2DRenderTarget& level = resources.pyramid[i];
    level.render_target_desc().SetAsRenderTarget();
    const gles::Texture2DRef source =
        i == 0 ? texture : resources.pyramid[i - 1].texture().ref();
    // The source's texel size lets the shader step between the source texels it averages.
    gles::ShaderProgram::SetUniform2f(texel_size_location_,
                                      1.0f / source.width(),
                                      1.0f / source.height());
    {
      const gles::TextureBinder::Binding bindings[] = {
          {0, source, &linear_clamp_to_edge_sampler_}};
      gles::TextureBinder binder(bindings);
      // The clear too obeys the scissor test and the colour mask.
      gles::CapabilityGuard capabilities;
      glClear(GL_COLOR_BUFFER_BIT);
      fullscreen_rect_.Draw();
    }
    glFlush();
  }
  gles::ShaderProgram::UseInvalidProgram();

  // Without levels (a 1 x 1 texture) the texture is its own mean.
  const gles::Texture2DRef last =
      resources.pyramid.empty() ? texture
                                : resources.pyramid.back().texture().ref();
  uint8_t mean = 0;
  // A 1 x 1 x 1 buffer whose only element is `mean`.
  halide_dimension_t dims[3] = {{0, 1, 1}, {0, 1, 1}, {0, 1, 1}};
  Halide::Runtime::Buffer<uint8_t> buffer(&mean, 3, dims);
  if (!texture_reader_.Read<uint8_t>(last, buffer)) {
    return absl::InternalError("Failed to read back the last pyramid texture.");
  }
  // Scales the byte to 0 to 1; for example 128 gives about 0.502.
  return mean / 255.0f;
}

}  // namespace brevo
}  // namespace vexa
