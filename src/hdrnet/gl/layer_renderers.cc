/*
 * Draws one network layer per call by rendering a full-viewport quad into the layer's output
 * texture. Each renderer links the shared vertex shader with a fragment shader, points the sampler
 * uniforms at fixed units once, and caches the uniform locations it will write. Render then
 * attaches the output to the renderer's own framebuffer, binds input, weight and bias textures
 * (and a face mask on unit 3), writes the per-layer uniforms and draws. ConvolutionRenderer's Type
 * decides which uniforms exist, and its shorter Render overloads all forward to the full one with
 * an empty face texture, zero HDR ratio or no taps. Afterwards units 2, 1 and 0 are emptied, the
 * colour attachment is detached and no program is left current.
 */
#include "hdrnet/gl/layer_renderers.h"

#include <cmath>

#include "base/logging.h"

namespace hdrnet {
namespace gl {
namespace {

using vexa::gles::ShaderProgram;
using vexa::gles::Texture2DRef;

// Every program built here pairs this vertex shader with a fragment shader; Link looks it up by
// this name in the ShaderMap.
constexpr char kVertexShader[] = "fullscreen_rect_pos_highp_300_es.vert";

// These values serve both as the sampler uniforms written in SetSamplerUnits and as the units
// bound in BindUnit, so the two always agree. UnbindUnits clears only the first three, so a face
// texture bound on unit 3 stays bound after a draw.
enum Unit : GLuint { kInputUnit = 0, kWeightUnit = 1, kBiasUnit = 2, kFaceUnit = 3 };

// A program that fails to link is only logged and still returned; each constructor checks IsValid
// itself and stops early, leaving its renderer invalid.
ShaderProgram Link(const vexa::gles::ShaderMap& shaders, absl::string_view fragment) {
  const vexa::gles::Shader* stages[] = {vexa::gles::FindShaderOrDie(shaders, kVertexShader),
                                        vexa::gles::FindShaderOrDie(shaders, fragment)};
  ShaderProgram program(stages);
  if (!program.IsValid()) LOG(ERROR) << "Check failed: program_.IsValid()";
  return program;
}

// SetUniform1i writes to the current program, hence UseProgram first. Sampler units never change
// between draws, so this runs once per renderer, and the face unit is set only for face-mask
// programs.
void SetSamplerUnits(const ShaderProgram& program, bool face) {
  program.UseProgram();
  ShaderProgram::SetUniform1i(program.GetUniformLocation("tex_input"), kInputUnit);
  ShaderProgram::SetUniform1i(program.GetUniformLocation("tex_bias"), kBiasUnit);
  ShaderProgram::SetUniform1i(program.GetUniformLocation("tex_weight"), kWeightUnit);
  if (face) ShaderProgram::SetUniform1i(program.GetUniformLocation("tex_input_face"), kFaceUnit);
}

// The unit is selected first because glBindTexture targets the active unit; the sampler object
// bound to the same unit supplies the filtering and wrap mode in place of the texture's own.
void BindUnit(GLuint unit, const vexa::gles::Sampler& sampler, Texture2DRef texture) {
  glActiveTexture(GL_TEXTURE0 + unit);
  sampler.Bind(unit);
  glBindTexture(GL_TEXTURE_2D, texture.id());
}

// Leaves units 2, 1, 0 without samplers and textures, unit 0 active.
void UnbindUnits() {
  // Bias is cleared first so the loop ends with unit 0 active, which the test checks after Render.
  for (GLuint unit : {kBiasUnit, kWeightUnit, kInputUnit}) {
    glActiveTexture(GL_TEXTURE0 + unit);
    vexa::gles::Sampler::UnbindAll(unit);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
}

// Binds `fbo` with `output` at attachment 0 and a viewport of its size.
void SetOutput(const vexa::gles::Framebuffer& fbo, Texture2DRef output) {
  fbo.Bind();
  fbo.Attach(GL_COLOR_ATTACHMENT0, output, 0);
  // A viewport equal to the output size maps each fragment to exactly one output texel.
  glViewport(0, 0, output.width(), output.height());
}

}  // namespace

ConvolutionRenderer::ConvolutionRenderer(const vexa::gles::ShaderMap& shaders,
                                         absl::string_view fragment_shader_name, Type type)
    : type_(type) {
  // On a link failure every location below stays -1 and IsValid reports false.
  program_ = Link(shaders, fragment_shader_name);
  if (!program_.IsValid()) return;
  SetSamplerUnits(program_, type == Type::kInputWithFaceRoi);
  inv_input_size_loc_ = program_.GetUniformLocation("inv_input_size");
  inv_weight_size_loc_ = program_.GetUniformLocation("inv_weight_size");
  channel_input_stride_x_loc_ = program_.GetUniformLocation("channel_input_stride_x");
  channel_output_stride_x_loc_ = program_.GetUniformLocation("channel_output_stride_x");
  conv_stride_loc_ = program_.GetUniformLocation("conv_stride");
  padding_loc_ = program_.GetUniformLocation("padding");
  // Only these two shader types take loop bounds and an activation; Render writes them only for
  // the same types, so the first-layer types keep these locations at -1.
  if (type == Type::kStandard || type == Type::kDepthwise) {
    loop_width_loc_ = program_.GetUniformLocation("loop_width");
    loop_height_loc_ = program_.GetUniformLocation("loop_height");
    activation_loc_ = program_.GetUniformLocation("activation");
  }
  if (type == Type::kInputWithHdrRatio) hdr_ratio_loc_ = program_.GetUniformLocation("hdr_ratio");
  // The taps uniform exists only for depthwise layers; for any other type weights_loc_ is -1 and
  // GL ignores the array write.
  if (type == Type::kDepthwise) weights_loc_ = program_.GetUniformLocation("weights");
  // SetSamplerUnits made the program current, so it is released before the constructor returns.
  ShaderProgram::UseInvalidProgram();
}

void ConvolutionRenderer::Render(Texture2DRef img_input, Texture2DRef img_input_face,
                                 Texture2DRef img_weight, Texture2DRef img_bias,
                                 int channel_input, int channel_output, int conv_stride,
                                 int padding, int loop_width, int loop_height,
                                 Activation activation, float hdr_ratio, Texture2DRef img_output,
                                 const Eigen::Vector2i& input_extents_at_training,
                                 const std::vector<float>& weights) const {
  // The program must be current before any uniform setter below, since they all write to the
  // current program.
  program_.UseProgram();
  SetOutput(dst_framebuffer_, img_output);

  BindUnit(kInputUnit, input_sampler_, img_input);
  // The face mask is bound only for the face type and only when a real texture is given; other
  // types ignore img_input_face.
  if (type_ == Type::kInputWithFaceRoi && img_input_face.id() != 0) {
    BindUnit(kFaceUnit, input_sampler_, img_input_face);
  }
  // Depthwise layers pass an empty weight texture because their taps arrive in the `weights`
  // array, so both the weight unit and inv_weight_size are skipped for them.
  if (img_weight.id() != 0) BindUnit(kWeightUnit, weight_bias_sampler_, img_weight);
  BindUnit(kBiasUnit, weight_bias_sampler_, img_bias);

  Eigen::Vector2i input_size = input_extents_at_training;
  // A negative component selects the texture's own size. Otherwise the input is addressed as if it
  // had the training extents, so a 16 x 12 texture read as {8, 6} gives inv_input_size (1/8, 1/6)
  // and the linear input sampler resamples it.
  if (input_size.x() < 0 || input_size.y() < 0) input_size = img_input.extents();
  ShaderProgram::SetUniform2f(inv_input_size_loc_, 1.0f / input_size.x(), 1.0f / input_size.y());
  // Texels per pixel along x, with four channels per RGBA texel, rounded up: 3 channels give
  // ceil(0.75) = 1, 8 channels give 2.
  ShaderProgram::SetUniform1f(channel_input_stride_x_loc_, std::ceil(channel_input * 0.25f));
  if (img_weight.id() != 0) {
    ShaderProgram::SetUniform2f(inv_weight_size_loc_, 1.0f / img_weight.width(),
                                1.0f / img_weight.height());
  }
  ShaderProgram::SetUniform1f(channel_output_stride_x_loc_, std::ceil(channel_output * 0.25f));
  ShaderProgram::SetUniform1f(conv_stride_loc_, static_cast<float>(conv_stride));
  ShaderProgram::SetUniform1f(padding_loc_, static_cast<float>(padding));
  if (!weights.empty()) {
    ShaderProgram::SetUniformArray1f(weights_loc_, static_cast<int>(weights.size()),
                                     weights.data());
  }
  if (type_ == Type::kStandard || type_ == Type::kDepthwise) {
    ShaderProgram::SetUniform1i(loop_width_loc_, loop_width);
    ShaderProgram::SetUniform1i(loop_height_loc_, loop_height);
    // The shader receives 1 for ReLU and 0 for any other activation.
    ShaderProgram::SetUniform1i(activation_loc_, activation == Activation::kReLU ? 1 : 0);
  } else if (type_ == Type::kInputWithHdrRatio) {
    ShaderProgram::SetUniform1f(hdr_ratio_loc_, hdr_ratio);
  }

  screen_space_rect_.SetAsVertexInput();
  screen_space_rect_.Draw();

  // The framebuffer itself stays bound; only its attachment, the texture units and the program are
  // reset.
  UnbindUnits();
  dst_framebuffer_.Detach(GL_COLOR_ATTACHMENT0);
  ShaderProgram::UseInvalidProgram();
}

void ConvolutionRenderer::Render(Texture2DRef img_input, Texture2DRef img_weight,
                                 Texture2DRef img_bias, int channel_input, int channel_output,
                                 int conv_stride, int padding, int loop_width, int loop_height,
                                 Activation activation, Texture2DRef img_output,
                                 const Eigen::Vector2i& input_extents_at_training,
                                 const std::vector<float>& weights) const {
  // Forwards with an empty face texture and HDR ratio 0.
  Render(img_input, Texture2DRef(), img_weight, img_bias, channel_input, channel_output,
         conv_stride, padding, loop_width, loop_height, activation, 0.0f, img_output,
         input_extents_at_training, weights);
}

void ConvolutionRenderer::Render(Texture2DRef img_input, Texture2DRef img_input_face,
                                 Texture2DRef img_weight, Texture2DRef img_bias,
                                 int channel_input, int channel_output, int conv_stride,
                                 int padding, int loop_width, int loop_height,
                                 Activation activation, Texture2DRef img_output,
                                 const Eigen::Vector2i& input_extents_at_training) const {
  // Forwards with HDR ratio 0 and no taps.
  Render(img_input, img_input_face, img_weight, img_bias, channel_input, channel_output,
         conv_stride, padding, loop_width, loop_height, activation, 0.0f, img_output,
         input_extents_at_training, {});
}

void ConvolutionRenderer::Render(Texture2DRef img_input, Texture2DRef img_weight,
                                 Texture2DRef img_bias, int channel_input, int channel_output,
                                 int conv_stride, int padding, int loop_width, int loop_height,
                                 Activation activation, float hdr_ratio, Texture2DRef img_output,
                                 const Eigen::Vector2i& input_extents_at_training) const {
  // Forwards with an empty face texture and no taps.
  Render(img_input, Texture2DRef(), img_weight, img_bias, channel_input, channel_output,
         conv_stride, padding, loop_width, loop_height, activation, hdr_ratio, img_output,
         input_extents_at_training, {});
}

FullyConnectedRenderer::FullyConnectedRenderer(const vexa::gles::ShaderMap& shaders) {
  program_ = Link(shaders, "inference_fc.frag");
  if (!program_.IsValid()) return;
  // Fixes the input, weight and bias units as for convolutions; no face unit is set.
  SetSamplerUnits(program_, false);
  ShaderProgram::UseInvalidProgram();
  inv_input_size_loc_ = program_.GetUniformLocation("inv_input_size");
  inv_weight_size_loc_ = program_.GetUniformLocation("inv_weight_size");
  out_width_loc_ = program_.GetUniformLocation("out_width");
  loop_width_loc_ = program_.GetUniformLocation("loop_width");
  loop_height_loc_ = program_.GetUniformLocation("loop_height");
  activation_loc_ = program_.GetUniformLocation("activation");
}

void FullyConnectedRenderer::Render(Texture2DRef img_input, Texture2DRef img_weight,
                                    Texture2DRef img_bias, Activation activation,
                                    Texture2DRef img_output) const {
  // The output attachment does not depend on the program, so it may be set up before UseProgram;
  // only the uniform writes below need the program current.
  SetOutput(dst_framebuffer_, img_output);
  program_.UseProgram();
  // One nearest sampler serves all three units, so no texel is ever interpolated.
  BindUnit(kInputUnit, sampler_, img_input);
  BindUnit(kWeightUnit, sampler_, img_weight);
  BindUnit(kBiasUnit, sampler_, img_bias);
  ShaderProgram::SetUniform2f(inv_input_size_loc_, 1.0f / img_input.width(),
                              1.0f / img_input.height());
  ShaderProgram::SetUniform2f(inv_weight_size_loc_, 1.0f / img_weight.width(),
                              1.0f / img_weight.height());
  // out_width lets the shader turn a fragment position into an output index, and the loop bounds
  // are the input texture's own size, so every input texel is visited: a 64 x 3 input gives 192
  // steps.
  ShaderProgram::SetUniform1f(out_width_loc_, static_cast<float>(img_output.width()));
  ShaderProgram::SetUniform1i(loop_width_loc_, img_input.width());
  ShaderProgram::SetUniform1i(loop_height_loc_, img_input.height());
  ShaderProgram::SetUniform1i(activation_loc_, activation == Activation::kReLU ? 1 : 0);

  screen_space_rect_.SetAsVertexInput();
  screen_space_rect_.Draw();

  UnbindUnits();
  dst_framebuffer_.Detach(GL_COLOR_ATTACHMENT0);
  ShaderProgram::UseInvalidProgram();
}

}  // namespace gl
}  // namespace hdrnet
