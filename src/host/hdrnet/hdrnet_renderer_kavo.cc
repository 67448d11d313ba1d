/*
 * Builds and runs the 1 x 2 HDRnet renderer of the IPU6 road. The constructor checks the guide
 * coefficients, the base renderer and the guide-curve texture. It then compiles the render program
 * from the embedded shader resources, reads its uniform locations and uploads the sampler units
 * and guide scale-bias pairs. valid_ becomes true only when every step succeeds.
 * RenderIntelIpu6Output refuses to draw unless valid_ is set, the six input textures have the
 * expected formats and the grid has exactly one row. It then binds eight textures to the units
 * fixed at construction and draws one rectangle into two color attachments.
 */
#include "host/hdrnet/hdrnet_renderer_kavo.h"

#include <array>

#include "base/logging.h"
#include "gpu/gles/shader.h"
#include "gpu/gles/state_guard.h"
#include "gpu/gles/texture_binder.h"
#include "hdrnet/gl/guide_curves.h"
#include "renderer_shader_resources.h"

namespace kavo {
namespace {

using vexa::gles::ShaderProgram;

// Both names are looked up in the shader map that CreateShaderPrograms receives.
constexpr char kVertexShader[] = "fullscreen_rect_highp_300_es.vert";
constexpr char kRenderShader[] = "hdrnet_render_float_1x2_intel_ipu6_es.frag";

using hdrnet::gl::Renderer;

// One entry of the input check table: a texture, the internal format it must have, and the message
// logged when it differs.
struct FormatCheck {
  vexa::gles::Texture2DRef texture;
  GLenum format;
  const char* error;
};

}  // namespace

HdrNetRendererKavo::HdrNetRendererKavo(const hdrnet::GuideCoeffs& guide_coeffs)
    : vexa_renderer_(std::make_unique<hdrnet::gl::Renderer>(
          guide_coeffs, hdrnet::gl::RendererCurves1x2{})),
      guide_curves_tex_(hdrnet::gl::CreateGuideCurvesTexture(guide_coeffs)),
      linear_clamp_to_edge_sampler_(vexa::gles::LinearClampToEdge()),
      nearest_clamp_to_edge_sampler_(vexa::gles::NearestClampToEdge()),
      rect_(-1.0f, -1.0f, 2.0f, 2.0f) {
  // Only a two-dimensional ccm with extents 1 and 2 passes; a 3 x 3 ccm, for example, fails on its
  // first extent.
  const int ccm_extents[] = {1, 2};
  if (guide_coeffs.ccm.dimensions() != 2 ||
      guide_coeffs.ccm.dim(0).extent() != ccm_extents[0] ||
      guide_coeffs.ccm.dim(1).extent() != ccm_extents[1]) {
    LOG(ERROR) << "Invalid guide coefficients in hdrnet::SavedModel; only 1x2 "
                  "model is supported";
    return;
  }
  if (!guide_coeffs.IsValid()) {
    LOG(ERROR) << "guide_coeffs.IsValid()";
    return;
  }
  if (!vexa_renderer_->IsValid() || !guide_curves_tex_.IsValid()) {
    return;  // Logged by their construction.
  }
  // The shader manager gets a single embedded resource table and no modifications.
  const FileToc* tables[] = {renderer_shader_resources_create()};
  kavo_shader_manager_ = vexa::gles::ShaderManager(
      tables, absl::Span<const vexa::gles::ShaderModification>());
  // The program and its locations must exist before UploadUniforms, which uses both.
  if (!CreateShaderPrograms(kavo_shader_manager_.shaders())) return;
  UploadUniforms(guide_coeffs);
  valid_ = true;
}

bool HdrNetRendererKavo::CreateShaderPrograms(
    const vexa::gles::ShaderMap& shaders) {
  const vexa::gles::Shader* program_shaders[] = {
      vexa::gles::FindShaderOrDie(shaders, kVertexShader),
      vexa::gles::FindShaderOrDie(shaders, kRenderShader)};
  render_program_ = ShaderProgram(program_shaders);
  if (!render_program_.IsValid()) {
    LOG(ERROR) << "render_program_.IsValid()";
    return false;
  }
  // The && chain stops at the first location that cannot be read; the constructor then returns
  // with valid_ still false.
  Render1x2IntelIpu6Locations& l = render_additional_locations_;
  return render_locations_.ReadFrom(render_program_) &&
         l.guide_scale_bias0.ReadFrom(render_program_) &&
         l.guide_scale_bias1.ReadFrom(render_program_) &&
         l.gain_limits.ReadFrom(render_program_);
}

void HdrNetRendererKavo::UploadUniforms(
    const hdrnet::GuideCoeffs& guide_coeffs) {
  // The unit numbers 0 to 7 set here must match the Binding units in RenderIntelIpu6Output, or a
  // sampler would read the wrong texture.
  render_program_.UseProgram();
  Renderer::SetSamplerUnit(render_program_, "uInputYSampler", 0);
  Renderer::SetSamplerUnit(render_program_, "uInputUvSampler", 1);
  Renderer::SetSamplerUnit(render_program_, "uGuideCurves", 2);
  Renderer::SetSamplerUnit(render_program_, "uAffineGridRow0Sampler", 3);
  Renderer::SetSamplerUnit(render_program_, "uInverseGammaCurve", 4);
  Renderer::SetSamplerUnit(render_program_, "uInverseAdtmCurve", 5);
  Renderer::SetSamplerUnit(render_program_, "uGammaCurve", 6);
  Renderer::SetSamplerUnit(render_program_, "uAdtmCurve", 7);
  const Render1x2IntelIpu6Locations& l = render_additional_locations_;
  // guide_scale_bias0 takes the single row of the 1 x 2 ccm as (ccm(0,0), ccm(0,1)).
  ShaderProgram::SetUniform2f(l.guide_scale_bias0.id, guide_coeffs.ccm(0, 0),
                              guide_coeffs.ccm(0, 1));
  // The guide-curve texture already holds a single curve's 1 x 2 mix
  // (CreateGuideCurvesTexture folds it in); applying it again here would
  // square a non-identity mix.
  float scale_bias1[2] = {1.0f, 0.0f};
  // With one LUT channel the identity pair (1, 0) stays; otherwise the first row of mix_matrix is
  // uploaded.
  if (guide_coeffs.LutChannels() != 1) {
    scale_bias1[0] = guide_coeffs.mix_matrix(0, 0);
    scale_bias1[1] = guide_coeffs.mix_matrix(0, 1);
  }
  ShaderProgram::SetUniform2f(l.guide_scale_bias1.id, scale_bias1[0],
                              scale_bias1[1]);
  // Uniform values stay with the program, so it can be unbound once they are set.
  ShaderProgram::UseInvalidProgram();
}

bool HdrNetRendererKavo::RenderIntelIpu6Output(
    vexa::gles::Texture2DRef input_y, vexa::gles::Texture2DRef input_uv,
    vexa::gles::Texture2DRef inverse_gamma_curve,
    vexa::gles::Texture2DRef inverse_adtm_curve,
    vexa::gles::Texture2DRef gamma_curve, vexa::gles::Texture2DRef adtm_curve,
    const hdrnet::gl::AffineBilateralGrid& grid,
    const hdrnet::gl::RendererOptions& options) const {
  // A renderer whose construction failed has no usable program or locations.
  if (!valid_) {
    LOG(ERROR) << "the renderer was not built";
    return false;
  }
  // The luma and all four curves must be R16F and the chroma RG16F; the first mismatch is logged
  // and the call returns before any GL state changes.
  const FormatCheck checks[] = {
      {input_y, GL_R16F, "input luma texture has an unsupported internal format."},
      {input_uv, GL_RG16F,
       "input chroma texture has an unsupported internal format."},
      {inverse_gamma_curve, GL_R16F,
       "inverse gamma curve texture has an unsupported internal format."},
      {inverse_adtm_curve, GL_R16F,
       "inverse ADTM curve texture has an unsupported internal format."},
      {gamma_curve, GL_R16F,
       "gamma curve texture has an unsupported internal format."},
      {adtm_curve, GL_R16F,
       "ADTM curve texture has an unsupported internal format."},
  };
  for (const FormatCheck& check : checks) {
    if (check.texture.internal_format() != check.format) {
      LOG(ERROR) << check.error;
      return false;
    }
  }
  // Only rows()[0] is bound (unit 3), so the grid must have exactly one row.
  if (grid.num_rows() != 1) {
    LOG(ERROR) << "the grid must have one row";
    return false;
  }

  vexa::gles::FramebufferGuard framebuffer_guard;
  vexa::gles::VertexArrayGuard vertex_array_guard;
  options.output.SetAsRenderTarget();
  rect_.SetAsVertexInput();
  render_program_.UseProgram();
  render_locations_.Set(options.texture_matrix, options.input_white_level);
  const hdrnet::gl::RendererOptions1x2& o = options.options_1x2;
  // Minimum gain, maximum gain and the blend threshold go into one three-float uniform, in that
  // order.
  const float gain_limits[3] = {o.min_gain, o.max_gain,
                                o.max_gain_blend_threshold};
  ShaderProgram::SetUniform3<float>(
      render_additional_locations_.gain_limits.id, gain_limits);

  using Binding = vexa::gles::TextureBinder::Binding;
  // Luma and chroma are sampled with nearest filtering, and the guide curves, the grid row and the
  // four tone curves with linear filtering.
  const Binding bindings[] = {
      Binding(0, input_y, &nearest_clamp_to_edge_sampler_),
      Binding(1, input_uv, &nearest_clamp_to_edge_sampler_),
      Binding(2, guide_curves_tex_.ref(), &linear_clamp_to_edge_sampler_),
      Binding(3, grid.rows()[0].ref(), &linear_clamp_to_edge_sampler_),
      Binding(4, inverse_gamma_curve, &linear_clamp_to_edge_sampler_),
      Binding(5, inverse_adtm_curve, &linear_clamp_to_edge_sampler_),
      Binding(6, gamma_curve, &linear_clamp_to_edge_sampler_),
      Binding(7, adtm_curve, &linear_clamp_to_edge_sampler_),
  };
  {
    vexa::gles::TextureBinder binder(bindings);
    const GLenum draw_buffers[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    // Fragment outputs 0 and 1 are routed to color attachments 0 and 1, so one draw fills both
    // targets.
    glDrawBuffers(2, draw_buffers);
    rect_.Draw();
  }
  // Unbound after the draw, as in UploadUniforms.
  ShaderProgram::UseInvalidProgram();
  return true;
}

}  // namespace kavo
