/*
 * Renders a frame through an affine bilateral grid with OpenGL ES, and computes a grid's luma
 * offset. The constructor sorts the guide coefficients into a 3 x 4 or a 1 x 2 model, builds the
 * curve and LUT textures, links the programs and uploads every uniform that stays fixed across
 * frames; valid_ is set only when all of that succeeds. Render and ComputeLumaOffset then set only
 * the per-call uniforms, bind textures to the units UploadUniforms gave the samplers, and draw one
 * full-screen rectangle. The sampler units fixed at upload and the binding units used per call
 * have to agree.
 */
#include "hdrnet/gl/renderer.h"

#include <GLES2/gl2ext.h>

#include <algorithm>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "base/logging.h"
#include "gpu/gles/shader.h"
#include "gpu/gles/state_guard.h"
#include "gpu/gles/texture_binder.h"
#include "hdrnet/gl/guide_curves.h"
#include "image/halide_buffer.h"
#include "renderer_shader_resources.h"

namespace hdrnet {
namespace gl {

namespace {

using vexa::gles::ShaderProgram;

// Shader resource names, looked up in the shader table at link time; a missing one aborts in
// FindShaderOrDie.
constexpr char kVertexShader[] = "fullscreen_rect_highp_300_es.vert";
constexpr char kRender1x2Shader[] = "hdrnet_render_float_1x2_es.frag";
constexpr char kRender3x4Shader[] = "hdrnet_render_float_3x4_es.frag";
constexpr char kComputeLumaOffsetShader[] = "compute_luma_offset_es.frag";
constexpr char kApplyGuideLutShader[] = "apply_guide_lut_1x2_es.frag";

// The only input texture formats Render accepts; any other makes it return false before it draws.
constexpr GLenum kInputInternalFormats[] = {
    GL_RGB8,          GL_RGBA8,       GL_BGRA8_EXT, GL_RGB16_EXT,
    GL_RGBA16_EXT,    GL_RGB10_A2,    GL_RGBA16F,   GL_RGBA32F,
};

// True when ccm is ccm_rows x ccm_cols and the mix is 1 x mix_cols: (3, 4, 4) is the 3 x 4 model
// and (1, 2, 2) the 1 x 2 one.
bool IsModel(const GuideCoeffs& coeffs, int ccm_rows, int ccm_cols,
             int mix_cols) {
  const int ccm_extents[] = {ccm_rows, ccm_cols};
  const int mix_extents[] = {1, mix_cols};
  return vexa::HasExtents(coeffs.ccm, ccm_extents) &&
         vexa::HasExtents(coeffs.mix_matrix, mix_extents);
}

// The samples of any buffer, in its dimension order (dimension 0 fastest),
// dense.
std::vector<float> DenseSamples(const Halide::Runtime::Buffer<const float>& b) {
  std::vector<float> samples;
  // Reserving the element count means the samples are collected with one allocation.
  samples.reserve(b.number_of_elements());
  b.for_each_element([&](const int* pos) { samples.push_back(b(pos)); });
  return samples;
}

vexa::gles::Texture2D CreateCurveTexture(
    const Halide::Runtime::Buffer<const float>& curve) {
  // An empty curve gives an invalid texture, which UploadUniforms reads as that curve being off.
  if (vexa::IsEmpty(curve)) return vexa::gles::Texture2D();
  const std::vector<float> samples = DenseSamples(curve);
  // One texel per sample: a curve of 256 samples becomes a 256 x 1 GL_R16F texture, the floats
  // stored at half precision.
  vexa::gles::Texture2D texture(GL_R16F, static_cast<int>(samples.size()), 1,
                                /*mipmap_levels=*/1);
  if (!texture.IsValid()) return texture;
  // The upload binds on unit 0; UnbindAll undoes the binding once the samples are in.
  glActiveTexture(GL_TEXTURE0);
  texture.Bind();
  // Forces dense unpacking from host memory for this upload, whatever the caller's pixel-store
  // state.
  vexa::gles::PixelTransferGuard unpack_guard(
      vexa::gles::PixelTransferGuard::Direction::kUnpack);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture.width(), 1, GL_RED,
                  GL_FLOAT, samples.data());
  texture.UnbindAll();
  return texture;
}

vexa::gles::Texture3D CreateColorLutTexture(
    const Halide::Runtime::Buffer<const float>& lut) {
  if (vexa::IsEmpty(lut)) return vexa::gles::Texture3D();
  // Each malformed LUT is logged and gives an invalid texture, which turns the color LUT off.
  if (lut.dimensions() != 4) {
    LOG(ERROR) << "Invalid LUT dimensions, expected 4 (x, y, z, c), got "
               << lut.dimensions();
    return vexa::gles::Texture3D();
  }
  if (!vexa::IsInterleaved(lut)) {
    LOG(ERROR) << "Expected an interleaved LUT buffer (x, y, z, c)";
    return vexa::gles::Texture3D();
  }
  if (lut.dim(3).extent() != 3) {
    LOG(ERROR) << "Invalid LUT channels, expected 3, got "
               << lut.dim(3).extent();
    return vexa::gles::Texture3D();
  }
  const int nx = lut.dim(0).extent();
  const int ny = lut.dim(1).extent();
  const int nz = lut.dim(2).extent();
  // A LUT with fewer than two entries along any axis is refused without a log.
  if (nx < 2 || ny < 2 || nz < 2) return vexa::gles::Texture3D();

  // Channel fastest, then x, y, z: the GL_RGB row order.
  std::vector<float> samples;
  samples.reserve(static_cast<size_t>(nx) * ny * nz * 3);
  // Halide coordinates start at each dimension's min, so the samples are read relative to it
  // rather than from 0.
  const int x0 = lut.dim(0).min(), y0 = lut.dim(1).min();
  const int z0 = lut.dim(2).min(), c0 = lut.dim(3).min();
  for (int z = 0; z < nz; ++z) {
    for (int y = 0; y < ny; ++y) {
      for (int x = 0; x < nx; ++x) {
        for (int c = 0; c < 3; ++c) {
          samples.push_back(lut(x0 + x, y0 + y, z0 + z, c0 + c));
        }
      }
    }
  }
  // GL_RGB16F: the float samples are stored at binary16.
  vexa::gles::Texture3D texture(GL_RGB16F, nx, ny, nz, /*mipmap_levels=*/1);
  if (!texture.IsValid()) return texture;
  glActiveTexture(GL_TEXTURE0);
  texture.Bind();
  // Dense rows and images from host memory, whatever the caller's unpack
  // state (image height and skipped images included) and pixel-unpack
  // buffer.
  vexa::gles::PixelTransferGuard unpack_guard(
      vexa::gles::PixelTransferGuard::Direction::kUnpack);
  glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, nx, ny, nz, GL_RGB, GL_FLOAT,
                  samples.data());
  texture.UnbindAll();
  return texture;
}

// Links `vertex` with the fragment shader `fragment` into `program`; when it
// does not link, logs the failed check on `member` and returns false.
bool LinkProgram(const vexa::gles::ShaderMap& shaders,
                 const vexa::gles::Shader* vertex, const char* fragment,
                 const char* member, ShaderProgram& program) {
  // The fragment shader is looked up by name and aborts when absent; only a link failure returns
  // false.
  const vexa::gles::Shader* program_shaders[] = {
      vertex, vexa::gles::FindShaderOrDie(shaders, fragment)};
  program = ShaderProgram(program_shaders);
  if (!program.IsValid()) {
    LOG(ERROR) << "Check failed: " << member << ".IsValid()";
    return false;
  }
  return true;
}

}  // namespace

void Renderer::SetSamplerUnit(const ShaderProgram& program, const char* name,
                              int unit) {
  // A location below 0 (no such sampler in the program) is skipped. The call sets the sampler of
  // whichever program is in use, so callers select the program first.
  const GLint location = program.GetUniformLocation(name);
  if (location >= 0) ShaderProgram::SetUniform1i(location, unit);
}

bool Renderer::RenderLocations::ReadFrom(const ShaderProgram& program) {
  // Stops at the first uniform that is missing, which ReadFrom has already logged.
  return texture_matrix.ReadFrom(program) &&
         input_white_level.ReadFrom(program) &&
         guide_curves_min_range.ReadFrom(program);
}

void Renderer::RenderLocations::Set(const Eigen::Matrix4f& matrix,
                                    float white_level) const {
  // Needs render_program_ in use; the guide-curve min and range are the same constants on every
  // frame.
  ShaderProgram::SetUniform<float, 4, 4>(texture_matrix.id, matrix);
  ShaderProgram::SetUniform1f(input_white_level.id, white_level);
  ShaderProgram::SetUniform2f(guide_curves_min_range.id, kGuideCurveMin,
                              kGuideCurveRange);
}

bool Renderer::UniformLocation::ReadFrom(const ShaderProgram& program) {
  // A location below 0 means the linked program has no active uniform of this name.
  id = program.GetUniformLocation(name);
  if (id < 0) {
    LOG(ERROR) << "Could not read uniform " << name;
    return false;
  }
  return true;
}

absl::Span<const GLenum> Renderer::InputInternalFormats() {
  return kInputInternalFormats;
}

// The rect spans NDC -1 to 1 on both axes; the 1 x 1 empty textures stand in for absent curves,
// LUT and gray offset.
Renderer::Renderer(const GuideCoeffs& guide_coeffs,
                   RendererCurves1x2 curves_1x2)
    : guide_curves_tex_(CreateGuideCurvesTexture(guide_coeffs)),
      linear_clamp_to_edge_sampler_(vexa::gles::LinearClampToEdge()),
      nearest_clamp_to_edge_sampler_(vexa::gles::NearestClampToEdge()),
      rect_(-1.0f, -1.0f, 2.0f, 2.0f),
      render_additional_locations_(Render1x2Locations()),
      empty_curve_tex_(GL_R16F, 1, 1, 1),
      empty_lut_tex_(GL_RGB16F, 1, 1, 1, 1) {
  // Logged by their creation. The empty textures stand in for absent
  // curves, so that every sampler of the program has a complete texture.
  if (!guide_curves_tex_.IsValid() || !empty_curve_tex_.IsValid() ||
      !empty_lut_tex_.IsValid()) {
    // Any early return here leaves valid_ unset and no programs linked.
    return;
  }

  // The mix must have the columns the model's shader reads.
  if (IsModel(guide_coeffs, 3, 4, 4)) {
    // The 3 x 4 shape is tested first; coefficients that fit neither shape are refused.
    is_model_1x2_ = false;
  } else if (IsModel(guide_coeffs, 1, 2, 2)) {
    is_model_1x2_ = true;
  } else {
    LOG(ERROR) << "Invalid guide coefficients in hdrnet::SavedModel.";
    return;
  }

  // Curves are built only for the 1 x 2 model, so a 3 x 4 renderer leaves all three curve textures
  // invalid.
  if (is_model_1x2_) CreateCurveTextures(curves_1x2);

  const FileToc* tables[] = {renderer_shader_resources_create()};
  // The shader manager keeps the compiled shaders the programs are linked from; no modifications
  // are applied.
  shader_manager_ = vexa::gles::ShaderManager(
      tables, absl::Span<const vexa::gles::ShaderModification>());
  // is_model_1x2_ must be set before this call, because it picks the render shader and the extra
  // programs.
  if (!CreateShaderPrograms(shader_manager_.shaders())) return;
  // Uniforms are uploaded only after every location has been read.
  UploadUniforms(guide_coeffs);
  valid_ = true;
}

void Renderer::CreateCurveTextures(const RendererCurves1x2& curves) {
  gtm_curve_tex_ = CreateCurveTexture(curves.gtm_curve);
  gamma_curve_tex_ = CreateCurveTexture(curves.gamma_curve);
  color_lut_tex_ = CreateColorLutTexture(curves.color_lut);
}

bool Renderer::CreateShaderPrograms(
    const vexa::gles::ShaderMap& shaders) {
  const vexa::gles::Shader* vertex =
      vexa::gles::FindShaderOrDie(shaders, kVertexShader);
  {
    // The render program takes the 1 x 2 or 3 x 4 fragment shader. The locations both models share
    // are read first, then the model's own set goes into the variant.
    if (!LinkProgram(shaders, vertex,
                     is_model_1x2_ ? kRender1x2Shader : kRender3x4Shader,
                     "render_program_", render_program_)) {
      return false;
    }
    if (!render_locations_.ReadFrom(render_program_)) return false;
    if (is_model_1x2_) {
      Render1x2Locations locations;
      if (!locations.guide_scale_bias0.ReadFrom(render_program_) ||
          !locations.guide_scale_bias1.ReadFrom(render_program_) ||
          !locations.gain_limits.ReadFrom(render_program_) ||
          !locations.add_gray_offset.ReadFrom(render_program_) ||
          !locations.enable_gtm.ReadFrom(render_program_) ||
          !locations.enable_gamma.ReadFrom(render_program_) ||
          !locations.enable_color_lut.ReadFrom(render_program_) ||
          !locations.saturation_adjust_strength.ReadFrom(render_program_)) {
        return false;
      }
      // From here the variant holds the 1 x 2 set; later readers use std::get only under the
      // matching is_model_1x2_ branch.
      render_additional_locations_ = locations;
    } else {
      Render3x4Locations locations;
      if (!locations.guide_ccm.ReadFrom(render_program_) ||
          !locations.guide_ccm_bias.ReadFrom(render_program_) ||
          !locations.mix_matrix.ReadFrom(render_program_)) {
        return false;
      }
      render_additional_locations_ = locations;
    }
  }
  if (is_model_1x2_) {
    // The guide-LUT program is linked only for the 1 x 2 model.
    if (!LinkProgram(shaders, vertex, kApplyGuideLutShader,
                     "apply_guide_lut_program_", apply_guide_lut_program_)) {
      return false;
    }
    ApplyGuideLutLocations& l = apply_guide_lut_locations_;
    if (!l.guide_scale_bias0.ReadFrom(apply_guide_lut_program_) ||
        !l.guide_scale_bias1.ReadFrom(apply_guide_lut_program_) ||
        !l.guide_curves_min_range.ReadFrom(apply_guide_lut_program_)) {
      return false;
    }
  }
  {
    // The luma-offset program is linked for both models.
    if (!LinkProgram(shaders, vertex, kComputeLumaOffsetShader,
                     "compute_luma_offset_program_",
                     compute_luma_offset_program_)) {
      return false;
    }
    ComputeLumaOffsetLocations& l = compute_luma_offset_locations_;
    const ShaderProgram& p = compute_luma_offset_program_;
    if (!l.eval_luma.ReadFrom(p) || !l.clamp_max.ReadFrom(p) ||
        !l.guide_scale_bias0.ReadFrom(p) || !l.guide_scale_bias1.ReadFrom(p) ||
        !l.guide_curves_min_range.ReadFrom(p)) {
      return false;
    }
  }
  return true;
}

void Renderer::UploadUniforms(const GuideCoeffs& guide_coeffs) {
  const Halide::Runtime::Buffer<float>& ccm = guide_coeffs.ccm;
  const Halide::Runtime::Buffer<float>& mix = guide_coeffs.mix_matrix;
  // The 1 x 2 scale and bias pairs. When the mix is folded into the curve
  // texture (one curve, a 1 x 2 mix) the shaders must not apply it again.
  float scale_bias0[2] = {0.0f, 0.0f};
  // Identity scale and zero bias: with one LUT channel the second pair stays {1, 0}, so the
  // shaders' second scale-bias step changes nothing.
  float scale_bias1[2] = {1.0f, 0.0f};
  // For the 3 x 4 model both pairs keep their defaults, {0, 0} and {1, 0}, and still reach the
  // luma-offset program below.
  if (is_model_1x2_) {
    scale_bias0[0] = ccm(0, 0);
    scale_bias0[1] = ccm(0, 1);
    if (guide_coeffs.LutChannels() != 1) {
      scale_bias1[0] = mix(0, 0);
      scale_bias1[1] = mix(0, 1);
    }
  }

  // Uniforms apply to the program in use, so each block starts with UseProgram.
  render_program_.UseProgram();
  // Units 0, 1 and 2 are the input, the guide curves and grid row 0 for both models; Render binds
  // the same units.
  SetSamplerUnit(render_program_, "uInputRgbSampler", 0);
  SetSamplerUnit(render_program_, "uGuideCurves", 1);
  SetSamplerUnit(render_program_, "uAffineGridRow0Sampler", 2);
  if (is_model_1x2_) {
    const auto& l = std::get<Render1x2Locations>(render_additional_locations_);
    ShaderProgram::SetUniform2f(l.guide_scale_bias0.id, scale_bias0[0],
                                scale_bias0[1]);
    ShaderProgram::SetUniform2f(l.guide_scale_bias1.id, scale_bias1[0],
                                scale_bias1[1]);
    ShaderProgram::SetUniform1b(l.enable_gtm.id, gtm_curve_tex_.IsValid());
    ShaderProgram::SetUniform1b(l.enable_gamma.id, gamma_curve_tex_.IsValid());
    ShaderProgram::SetUniform1b(l.enable_color_lut.id,
                                color_lut_tex_.IsValid());
    // Units 3 to 6 follow grid row 0; Render binds these at num_rows + 2 to num_rows + 5, which
    // gives 3 to 6 for a one-row grid.
    SetSamplerUnit(render_program_, "uGtmCurve", 3);
    SetSamplerUnit(render_program_, "uGammaCurve", 4);
    SetSamplerUnit(render_program_, "uColorLut", 5);
    SetSamplerUnit(render_program_, "uLumaOffset", 6);
  } else {
    const auto& l = std::get<Render3x4Locations>(render_additional_locations_);
    // Column j of the matrix is ccm(0 .. 2, j).
    float guide_ccm[9];
    for (int j = 0; j < 3; ++j) {
      // Column-major: ccm(1, 0) lands in guide_ccm[1], and the matrix is uploaded without
      // transpose.
      for (int i = 0; i < 3; ++i) guide_ccm[3 * j + i] = ccm(i, j);
    }
    // Column 3 of the 3 x 4 ccm is the bias.
    const float ccm_bias[3] = {ccm(0, 3), ccm(1, 3), ccm(2, 3)};
    const float mix_row[4] = {mix(0, 0), mix(0, 1), mix(0, 2), mix(0, 3)};
    ShaderProgram::SetUniformArray3x3f(l.guide_ccm.id, 1, guide_ccm,
                                       /*transpose=*/false);
    ShaderProgram::SetUniformArray3f(l.guide_ccm_bias.id, 1, ccm_bias);
    ShaderProgram::SetUniformArray4f(l.mix_matrix.id, 1, mix_row);
    // Grid rows 1 and 2 take units 3 and 4, after row 0 on unit 2.
    SetSamplerUnit(render_program_, "uAffineGridRow1Sampler", 3);
    SetSamplerUnit(render_program_, "uAffineGridRow2Sampler", 4);
  }

  if (is_model_1x2_) {
    apply_guide_lut_program_.UseProgram();
    // This program's texture matrix is fixed here rather than set per call.
    ShaderProgram::SetUniform<float, 4, 4>(
        apply_guide_lut_program_.GetUniformLocationOrDie("uTextureMatrix"),
        vexa::gles::TextureSpaceFromNdc());
    SetSamplerUnit(apply_guide_lut_program_, "uInputRgbSampler", 0);
    SetSamplerUnit(apply_guide_lut_program_, "uGuideCurves", 1);
    const ApplyGuideLutLocations& l = apply_guide_lut_locations_;
    ShaderProgram::SetUniform2f(l.guide_scale_bias0.id, scale_bias0[0],
                                scale_bias0[1]);
    ShaderProgram::SetUniform2f(l.guide_scale_bias1.id, scale_bias1[0],
                                scale_bias1[1]);
    ShaderProgram::SetUniform2f(l.guide_curves_min_range.id, kGuideCurveMin,
                                kGuideCurveRange);
  }

  compute_luma_offset_program_.UseProgram();
  {
    const ComputeLumaOffsetLocations& l = compute_luma_offset_locations_;
    ShaderProgram::SetUniform2f(l.guide_scale_bias0.id, scale_bias0[0],
                                scale_bias0[1]);
    ShaderProgram::SetUniform2f(l.guide_scale_bias1.id, scale_bias1[0],
                                scale_bias1[1]);
    ShaderProgram::SetUniform2f(l.guide_curves_min_range.id, kGuideCurveMin,
                                kGuideCurveRange);
    // Grid row 0 on unit 0 and the curves on unit 1, as ComputeLumaOffset binds them.
    SetSamplerUnit(compute_luma_offset_program_, "uAffineGridRow0Sampler", 0);
    SetSamplerUnit(compute_luma_offset_program_, "uGuideCurves", 1);
  }
  // No program is left in use after construction.
  ShaderProgram::UseInvalidProgram();
}

bool Renderer::Render(vexa::gles::Texture2DRef input,
                      const AffineBilateralGrid& grid,
                      const RendererOptions& options) const {
  const absl::Span<const GLenum> formats = InputInternalFormats();
  // The format check runs before any GL state is changed.
  if (std::find(formats.begin(), formats.end(), input.internal_format()) ==
      formats.end()) {
    LOG(ERROR) << "input texture has an unsupported internal format.";
    return false;
  }

  // Scoped guards for the framebuffer and vertex-array state, taken before the render target and
  // vertex input are changed.
  vexa::gles::FramebufferGuard framebuffer_guard;
  vexa::gles::VertexArrayGuard vertex_array_guard;
  options.output.SetAsRenderTarget();
  rect_.SetAsVertexInput();
  render_program_.UseProgram();

  // Per-frame uniforms; render_program_ must be in use, as it is from the line above.
  render_locations_.Set(options.texture_matrix, options.input_white_level);

  using Binding = vexa::gles::TextureBinder::Binding;
  // Input, curves, up to three grid rows and the four optional curves.
  absl::InlinedVector<Binding, 9> bindings;
  // The input is sampled nearest; the curves and grid rows are interpolated linearly.
  bindings.emplace_back(0, input, &nearest_clamp_to_edge_sampler_);
  bindings.emplace_back(1, guide_curves_tex_.ref(),
                        &linear_clamp_to_edge_sampler_);
  const int num_rows = grid.num_rows();
  // Grid row r goes to unit 2 + r, so the 3 x 4 model's rows 0 to 2 use units 2 to 4.
  for (int r = 0; r < num_rows; ++r) {
    bindings.emplace_back(2 + r, grid.rows()[r].ref(),
                          &linear_clamp_to_edge_sampler_);
  }
  if (is_model_1x2_) {
    const RendererOptions1x2& o = options.options_1x2;
    const auto& l = std::get<Render1x2Locations>(render_additional_locations_);
    // min_gain, max_gain and the blend threshold go to the shader as one vec3.
    const float gain_limits[3] = {o.min_gain, o.max_gain,
                                  o.max_gain_blend_threshold};
    ShaderProgram::SetUniform3<float>(l.gain_limits.id, gain_limits);
    // A gray-offset texture id of 0 means there is none: the shader is told to skip it and the
    // empty texture is bound in its place.
    ShaderProgram::SetUniform1b(l.add_gray_offset.id,
                                o.gray_offset_tex.id() != 0);
    ShaderProgram::SetUniform1f(l.saturation_adjust_strength.id,
                                o.desaturate_strength);
    const vexa::gles::Texture2D& gtm =
        gtm_curve_tex_.IsValid() ? gtm_curve_tex_ : empty_curve_tex_;
    const vexa::gles::Texture2D& gamma =
        gamma_curve_tex_.IsValid() ? gamma_curve_tex_ : empty_curve_tex_;
    const vexa::gles::Texture3D& lut =
        color_lut_tex_.IsValid() ? color_lut_tex_ : empty_lut_tex_;
    bindings.emplace_back(num_rows + 2, gtm.ref(),
                          &linear_clamp_to_edge_sampler_);
    bindings.emplace_back(num_rows + 3, gamma.ref(),
                          &linear_clamp_to_edge_sampler_);
    bindings.emplace_back(num_rows + 4, lut.ref(),
                          &linear_clamp_to_edge_sampler_);
    // The gray-offset texture is bound without a sampler object, unlike the other bindings.
    bindings.emplace_back(num_rows + 5, o.gray_offset_tex.id() != 0
                                            ? o.gray_offset_tex
                                            : empty_curve_tex_.ref());
  }
  {
    // The bindings hold only for the draw inside this scope.
    vexa::gles::TextureBinder binder(bindings);
    rect_.Draw();
  }
  // The program is deselected before returning; the call returns true once it has drawn.
  ShaderProgram::UseInvalidProgram();
  return true;
}

bool Renderer::ComputeLumaOffset(const AffineBilateralGrid& grid,
                                 float eval_luma, float clamp_max,
                                 vexa::gles::Texture2DRef output) const {
  // Row 0 is read below; a grid whose construction was refused has none.
  if (grid.num_rows() == 0) {
    LOG(ERROR) << "The grid has no rows.";
    return false;
  }
  vexa::gles::FramebufferGuard framebuffer_guard;
  vexa::gles::VertexArrayGuard vertex_array_guard;
  // Draws into `output` through the renderer's own framebuffer, with the viewport set to the
  // output's size.
  fbo_.Bind();
  fbo_.Attach(GL_COLOR_ATTACHMENT0, output, 0);
  glViewport(0, 0, output.width(), output.height());
  rect_.SetAsVertexInput();

  compute_luma_offset_program_.UseProgram();
  // eval_luma and clamp_max are set per call; the scale-bias pairs and the curve range were set at
  // upload.
  ShaderProgram::SetUniform1f(compute_luma_offset_locations_.eval_luma.id,
                              eval_luma);
  ShaderProgram::SetUniform1f(compute_luma_offset_locations_.clamp_max.id,
                              clamp_max);
  using Binding = vexa::gles::TextureBinder::Binding;
  // Units 0 and 1 match the samplers UploadUniforms set for this program.
  const Binding bindings[] = {
      Binding(0, grid.rows()[0].ref(), &linear_clamp_to_edge_sampler_),
      Binding(1, guide_curves_tex_.ref(), &linear_clamp_to_edge_sampler_),
  };
  {
    vexa::gles::TextureBinder binder(bindings);
    rect_.Draw();
  }
  ShaderProgram::UseInvalidProgram();
  return true;
}

}  // namespace gl
}  // namespace hdrnet
