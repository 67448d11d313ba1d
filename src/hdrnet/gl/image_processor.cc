/*
 * Links the shader programs of the image passes and runs the separable box downsample: a
 * horizontal pass from the input into an intermediate of output width and input height, then a
 * vertical pass into the output. The constructor links every program against one shared vertex
 * shader and caches the box program's uniform locations. SeparableBoxDownsample validates formats
 * and sizes, computes per-axis tap counts, and draws a full-screen rectangle twice under guards
 * that restore GL state. AllocateSeparableBoxDownsampleIntermediate builds an intermediate of
 * exactly the shape that SeparableBoxDownsample checks for.
 */
#include "hdrnet/gl/image_processor.h"

#include <GLES2/gl2ext.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "absl/strings/string_view.h"
#include "base/logging.h"
#include "gpu/gles/shader.h"
#include "gpu/gles/state_guard.h"
#include "gpu/gles/texture_binder.h"
#include "gpu/gles/transforms.h"

namespace hdrnet {
namespace gl {

namespace {

using vexa::gles::ShaderProgram;

// This vertex shader is linked with every fragment shader the constructor names.
constexpr char kVertexShader[] = "fullscreen_rect_highp_300_es.vert";

// One list serves the format check, the allocator and the public accessor. Its order is also the
// order of the hex lines logged on a format refusal.
constexpr GLenum kSeparableBoxDownsampleFormats[] = {
    GL_R8,         GL_RG8,       GL_RGB8,          GL_RGBA8,   GL_BGRA8_EXT,
    GL_R16_EXT,    GL_RG16_EXT,  GL_RGBA16_EXT,    GL_R16F,    GL_RG16F,
    GL_RGBA16F,    GL_R32F,      GL_RG32F,         GL_RGBA32F,
};

// Produces lower-case hex with no prefix, the form that every format line in the log uses.
std::string Hex(GLenum value) {
  std::ostringstream out;
  out << std::hex << value;
  return out.str();
}

std::string SizeString(const Eigen::Vector2i& size) {
  std::ostringstream out;
  out << "[" << size.x() << ", " << size.y() << "]";
  return out.str();
}

bool IsSupported(GLenum format) {
  const auto& formats = kSeparableBoxDownsampleFormats;
  return std::find(std::begin(formats), std::end(formats), format) !=
         std::end(formats);
}

// An id of 0 is refused before the format is read. On a format mismatch, one line names the
// texture and its format, then one line follows for each accepted format.
bool CheckTextureInternalFormat(vexa::gles::Texture2DRef texture,
                                absl::string_view variable_name,
                                absl::Span<const GLenum> expected_formats) {
  if (texture.id() == 0) {
    LOG(ERROR) << "Invalid texture: " << variable_name;
    return false;
  }
  if (std::find(expected_formats.begin(), expected_formats.end(),
                texture.internal_format()) != expected_formats.end()) {
    return true;
  }
  LOG(ERROR) << "Texture \"" << variable_name << "\" has internal format "
             << Hex(texture.internal_format()) << ". Expected formats:";
  for (GLenum format : expected_formats) {
    LOG(ERROR) << Hex(format) << ",";
  }
  return false;
}

// The program is built from the shared vertex shader plus the named fragment shader. The caller
// reads a link failure from IsValid() on the result.
ShaderProgram LinkProgram(const vexa::gles::ShaderMap& shaders,
                          absl::string_view fragment_shader) {
  const vexa::gles::Shader* program_shaders[] = {
      vexa::gles::FindShaderOrDie(shaders, kVertexShader),
      vexa::gles::FindShaderOrDie(shaders, fragment_shader)};
  return ShaderProgram(program_shaders);
}

}  // namespace

absl::Span<const GLenum> ImageProcessor::SeparableBoxDownsampleFormats() {
  return kSeparableBoxDownsampleFormats;
}

vexa::gles::Texture2DRenderTarget
ImageProcessor::AllocateSeparableBoxDownsampleIntermediate(
    GLenum internal_format, const Eigen::Vector2i& input_size,
    const Eigen::Vector2i& downsampled_size) {
  // The allocator checks the same list as SeparableBoxDownsample, so a target allocated here
  // passes that format check.
  if (!IsSupported(internal_format)) {
    LOG(ERROR) << "internal_format not supported: " << Hex(internal_format);
    // No texture; its framebuffer refuses the empty texture with a line of
    // its own.
    return vexa::gles::Texture2DRenderTarget(vexa::gles::Texture2D());
  }
  // Width comes from the downsampled size and height from the input size; for example, 640 x 480
  // to 256 x 192 gives 256 x 480.
  return vexa::gles::Texture2DRenderTarget(
      internal_format, downsampled_size.x(), input_size.y());
}

ImageProcessor::ImageProcessor(
    const vexa::gles::ShaderMap& shaders)
    : rect_(-1.0f, -1.0f, 2.0f, 2.0f),
      nearest_clamp_to_edge_sampler_(vexa::gles::NearestClampToEdge()),
      linear_clamp_to_edge_sampler_(vexa::gles::LinearClampToEdge()) {
  // Without a framebuffer object nothing is linked and valid_ stays false.
  if (!fbo_.IsValid()) {
    LOG(ERROR) << "Check failed: fbo_.IsValid() Unable to create a framebuffer "
                  "object";
    return;
  }
  struct ProgramToLink {
    ShaderProgram* program;
    const char* fragment_shader;
    const char* condition;
  };
  const ProgramToLink programs[] = {
      {&subsample_rgba_float_to_float_program_,
       "subsample_rgba_float_to_float_es.frag",
       "subsample_rgba_float_to_float_program_.IsValid()"},
      {&subsample_rgba_uint_to_float_program_,
       "subsample_rgba_uint_to_float_es.frag",
       "subsample_rgba_uint_to_float_program_.IsValid()"},
      {&separable_box_downsample_program_,
       "separable_box_downsample_rgb_float_es.frag",
       "separable_box_downsample_program_.IsValid()"},
      {&bilateral_filter_program_, "bilateral_filter_float_to_float_es.frag",
       "bilateral_filter_program_.IsValid()"},
      {&apply_lut_3d_program_, "apply_lut_3d_es.frag",
       "apply_lut_3d_program_.IsValid()"},
  };
  // Programs are linked in table order, and linking stops at the first failure after logging its
  // condition. Programs after the failing one stay unlinked.
  for (const ProgramToLink& p : programs) {
    *p.program = LinkProgram(shaders, p.fragment_shader);
    if (!p.program->IsValid()) {
      LOG(ERROR) << "Check failed: " << p.condition;
      return;
    }
  }
  // The uniform locations are looked up once here and reused on every downsample.
  const ShaderProgram& box = separable_box_downsample_program_;
  box_downsample_locations_.input =
      box.GetUniformLocationOrDie("uInputRgbaSampler");
  box_downsample_locations_.texture_matrix =
      box.GetUniformLocationOrDie("uTextureMatrix");
  box_downsample_locations_.filter_size =
      box.GetUniformLocationOrDie("uFilterSize");
  box_downsample_locations_.delta = box.GetUniformLocationOrDie("uDelta");
  box_downsample_locations_.clamp_output =
      box.GetUniformLocationOrDie("uClampOutput");
  // valid_ is set only after every program has linked and every location lookup has returned.
  valid_ = true;
}

bool ImageProcessor::SeparableBoxDownsample(
    vexa::gles::Texture2DRef input, bool clamp_output,
    const vexa::gles::Texture2DRenderTarget& intermediate,
    vexa::gles::RenderTargetDesc output) const {
  const absl::Span<const GLenum> formats = SeparableBoxDownsampleFormats();
  if (!CheckTextureInternalFormat(input, "input", formats) ||
      !CheckTextureInternalFormat(intermediate.texture().ref(), "intermediate",
                                  formats)) {
    return false;
  }
  const Eigen::Vector2i input_size(input.width(), input.height());
  const Eigen::Vector2i output_size(output.width(), output.height());
  const Eigen::Vector2i intermediate_size(intermediate.texture().width(),
                                          intermediate.texture().height());
  // The horizontal pass writes output width x input height, so the intermediate must have exactly
  // that shape; for example, 4 x 4 to 2 x 2 needs a 2 x 4 intermediate.
  if (intermediate_size.x() != output_size.x() ||
      intermediate_size.y() != input_size.y()) {
    LOG(ERROR) << "intermediate should have the same height as the input ("
               << input_size.y() << ") and the same width as the output ("
               << output_size.x() << "). Instead, it was: "
               << SizeString(intermediate_size);
    return false;
  }
  // Each axis may only shrink or stay equal. An equal extent gives a single tap, which copies the
  // RGB.
  if (output_size.x() > input_size.x() || output_size.y() > input_size.y()) {
    LOG(ERROR) << "Output resolution is larger than input resolution. "
               << "Input: " << SizeString(input_size) << ", "
               << "Output: " << SizeString(output_size);
    return false;
  }
  // The reduction factors divide by the output extents.
  if (output_size.x() <= 0 || output_size.y() <= 0) {
    LOG(ERROR) << "Output resolution must be positive. Output: "
               << SizeString(output_size);
    return false;
  }
  // Taps per axis round the reduction factor up: 640 to 256 is 2.5, giving 3 taps, while 1920 to
  // 960 is exactly 2 taps.
  const int filter_size_x = static_cast<int>(std::ceil(
      static_cast<float>(input_size.x()) / static_cast<float>(output_size.x())));
  const int filter_size_y = static_cast<int>(std::ceil(
      static_cast<float>(input_size.y()) / static_cast<float>(output_size.y())));

  // The guards capture the framebuffer, viewport, program and vertex array here and restore them
  // on return. Every refusal above returns before any GL state changes.
  vexa::gles::FramebufferGuard framebuffer_guard;
  vexa::gles::ViewportGuard viewport_guard;
  vexa::gles::ProgramGuard program_guard;
  vexa::gles::VertexArrayGuard vertex_array_guard;

  rect_.SetAsVertexInput();
  separable_box_downsample_program_.UseProgram();
  const BoxDownsampleLocations& l = box_downsample_locations_;
  // Both passes read their source from texture unit 0.
  ShaderProgram::SetUniform1i(l.input, 0);
  ShaderProgram::SetUniform<float, 4, 4>(l.texture_matrix,
                                         vexa::gles::TextureSpaceFromNdc());

  using Binding = vexa::gles::TextureBinder::Binding;
  {
    // Horizontal pass from input to intermediate, stepping one input texel along x. It is left
    // unclamped, so the vertical pass averages the unclamped means.
    intermediate.render_target_desc().SetAsRenderTarget();
    const Binding bindings[] = {
        Binding(0, input, &nearest_clamp_to_edge_sampler_)};
    // The binder holds unit 0's texture and sampler for this pass only; leaving the block restores
    // the unit before the next pass binds it.
    vexa::gles::TextureBinder binder(bindings);
    ShaderProgram::SetUniform1i(l.filter_size, filter_size_x);
    ShaderProgram::SetUniform2f(l.delta, 1.0f / input_size.x(), 0.0f);
    ShaderProgram::SetUniform1b(l.clamp_output, false);
    rect_.Draw();
  }
  {
    // Vertical pass from intermediate to output, stepping one input row, since the intermediate
    // has the input's height. The caller's clamp is applied only here.
    output.SetAsRenderTarget();
    const Binding bindings[] = {Binding(0, intermediate.texture().ref(),
                                        &nearest_clamp_to_edge_sampler_)};
    vexa::gles::TextureBinder binder(bindings);
    ShaderProgram::SetUniform1i(l.filter_size, filter_size_y);
    ShaderProgram::SetUniform2f(l.delta, 0.0f, 1.0f / input_size.y());
    ShaderProgram::SetUniform1b(l.clamp_output, clamp_output);
    rect_.Draw();
  }
  return true;
}

}  // namespace gl
}  // namespace hdrnet
