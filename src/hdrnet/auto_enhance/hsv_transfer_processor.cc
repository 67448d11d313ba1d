/*
 * Runs hue transfer on the GPU: one fragment program draws a full-screen rectangle into the output
 * texture. It samples the source on unit 0 and the target on unit 1. The brightness and saturation
 * ranges are set as uniforms once at construction, so Transfer only binds textures and draws. Any
 * construction failure returns early and leaves shader_program_ invalid.
 */
#include "hdrnet/auto_enhance/hsv_transfer_processor.h"

#include <GLES3/gl3.h>

#include "base/logging.h"
#include "gpu/gles/shader.h"
#include "gpu/gles/state_guard.h"
#include "gpu/gles/texture_binder.h"
#include "hue_transfer_shader_resources.h"

namespace hdrnet {

namespace {

// A cap of 8 gives (0.125, 8), a cap of exactly 1 gives (1, 1), and 0.99 gives the (-1, -1) pair.
std::pair<float, float> RangeFromCap(float cap) {
  if (cap >= 1.0f) return {1.0f / cap, cap};
  return {-1.0f, -1.0f};
}

}  // namespace

std::pair<float, float> HsvTransferProcessorOptions::SaturationRange() const {
  return RangeFromCap(saturation_ratio_cap);
}

std::pair<float, float> HsvTransferProcessorOptions::BrightnessRange() const {
  return RangeFromCap(brightness_ratio_cap);
}

namespace gl {

using vexa::gles::ShaderProgram;

HsvTransferProcessor::HsvTransferProcessor(
    const HsvTransferProcessorOptions& options)
    : saturation_range_(options.SaturationRange()),
      brightness_range_(options.BrightnessRange()),
      rect_(-1.0f, -1.0f, 2.0f, 2.0f) {
  // The shader sources come from the embedded resource table, with no modifications applied.
  const FileToc* tables[] = {hue_transfer_shader_resources_create()};
  shader_manager_ = vexa::gles::ShaderManager(
      tables, absl::Span<const vexa::gles::ShaderModification>());
  ShaderProgram program = shader_manager_.CreateProgramOrDie(
      {"fullscreen_rect_pos_highp_300_es.vert", "hue_transfer_es.frag"});
  if (!program.IsValid()) {
    LOG(ERROR) << "Check failed: shader_program_.IsValid()";
    return;
  }
  const char* names[] = {"uSourceRgb", "uTargetRgb", "uBrightnessRatioRange",
                         "uSaturationRatioRange"};
  GLint locations[4];
  for (int i = 0; i < 4; ++i) {
    locations[i] = program.GetUniformLocation(names[i]);
    if (locations[i] < 0) {
      LOG(ERROR) << "Could not read uniform " << names[i];
      return;
    }
  }
  program.UseProgram();
  // Sampler uniforms name texture units, matching Binding(0, source) and Binding(1, target) in
  // Transfer.
  ShaderProgram::SetUniform1i(locations[0], 0);
  ShaderProgram::SetUniform1i(locations[1], 1);
  ShaderProgram::SetUniform2f(locations[2], brightness_range_.first,
                              brightness_range_.second);
  ShaderProgram::SetUniform2f(locations[3], saturation_range_.first,
                              saturation_range_.second);
  // Uniform values stay with the program object after it is unbound, so they need not be set again
  // per draw.
  ShaderProgram::UseInvalidProgram();
  // The program is kept only after every uniform was found, so IsValid() is true only for a fully
  // configured program.
  shader_program_ = std::move(program);
}

bool HsvTransferProcessor::Transfer(vexa::gles::Texture2DRef source,
                                    vexa::gles::Texture2DRef target,
                                    vexa::gles::Texture2DRef output) const {
  // The guards restore state as they are destroyed. The detach is declared after them, so it runs
  // first.
  vexa::gles::FramebufferGuard framebuffer_guard;
  vexa::gles::VertexArrayGuard vertex_array_guard;
  vexa::gles::ViewportGuard viewport_guard;
  fbo_.Bind();
  fbo_.Attach(GL_COLOR_ATTACHMENT0, output, 0);
  // The output is the host's: it does not stay attached.
  const vexa::gles::ScopedDetach detach(fbo_, {GL_COLOR_ATTACHMENT0});
  // The viewport follows the source's extents, which is why all three textures should match.
  glViewport(0, 0, source.width(), source.height());

  rect_.SetAsVertexInput();
  shader_program_.UseProgram();
  using Binding = vexa::gles::TextureBinder::Binding;
  const Binding bindings[] = {Binding(0, source), Binding(1, target)};
  {
    // The binder's scope limits the texture bindings on units 0 and 1 to the draw.
    vexa::gles::TextureBinder binder(bindings);
    rect_.Draw();
  }
  ShaderProgram::UseInvalidProgram();
  return true;
}

}  // namespace gl
}  // namespace hdrnet
