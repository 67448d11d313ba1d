// The passes that draw one layer of the coefficient network each: a
// full-viewport quad into the layer's output texture, four output channels
// per fragment.
//
// Textures: activations hold a pixel of C channels as C / 4 consecutive
// GL_RGBA16F texels along x; weights and biases are laid out as in
// weight_loader.h. Units: 0 input ("tex_input"), 1 weights ("tex_weight"),
// 2 bias ("tex_bias"), 3 face mask ("tex_input_face").
//
//   ConvolutionRenderer conv(shader_manager.shaders(), "inference_conv.frag",
//                            ConvolutionRenderer::Type::kStandard);
//   if (!conv.IsValid()) return false;  // logged
//   conv.Render(input, weights, bias, 64, 64, 1, 1, 48, 3, Activation::kReLU,
//               output, {-1, -1}, {});
//
// Render checks none of its arguments (the predictor has), changes the
// framebuffer binding, the vertex array and the active unit (left at
// GL_TEXTURE0), and leaves units 0 to 2 without textures or samplers.
#ifndef VEXA_HDRNET_GL_LAYER_RENDERERS_H_
#define VEXA_HDRNET_GL_LAYER_RENDERERS_H_

#include <GLES3/gl3.h>

#include <vector>

#include "Eigen/Core"
#include "absl/strings/string_view.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/sampler.h"
#include "gpu/gles/screen_space_rect.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/shader_program.h"
#include "gpu/gles/texture_2d.h"
#include "hdrnet/network_desc.h"

namespace hdrnet {
namespace gl {

// The embedded table of the network's shader files, in this order:
// "fullscreen_rect_pos_highp_300_es.vert", "inference_conv.frag",
// "inference_depthwise_conv.frag", "inference_fc.frag",
// "inference_permute_1x2_es.frag", "inference_permute_3x4_es.frag",
// "inference_splat_conv1.frag", "inference_splat_conv1_with_face.frag",
// "inference_splat_conv1_with_hdr_ratio.frag".
// (Declared in the generated inference_shader_resources.h.)

class ConvolutionRenderer {
 public:
  enum class Type {
    kStandard = 0,            // "inference_conv.frag"
    kInput = 1,               // the first layer over R, G, B
    kInputWithFaceRoi = 2,    // the first layer with a face mask channel
    kInputWithHdrRatio = 3,   // the first layer with an HDR-ratio channel
    kDepthwise = 4,           // "inference_depthwise_conv.frag"
  };

  // Links "fullscreen_rect_pos_highp_300_es.vert" with fragment_shader_name,
  // both from `shaders`. A program that does not link is logged
  // ("Check failed: program_.IsValid()") and leaves the renderer invalid.
  ConvolutionRenderer(const vexa::gles::ShaderMap& shaders, absl::string_view fragment_shader_name,
                      Type type);

  bool IsValid() const { return program_.IsValid() && screen_space_rect_.IsValid(); }

  // Draws one layer into img_output. A texture of id 0 leaves its unit
  // without a texture. The input is addressed as if it had
  // input_extents_at_training texels (the input texture's own size when
  // either component is negative); `weights` are a depthwise layer's taps.
  void Render(vexa::gles::Texture2DRef img_input, vexa::gles::Texture2DRef img_input_face,
              vexa::gles::Texture2DRef img_weight, vexa::gles::Texture2DRef img_bias,
              int channel_input, int channel_output, int conv_stride, int padding,
              int loop_width, int loop_height, Activation activation, float hdr_ratio,
              vexa::gles::Texture2DRef img_output, const Eigen::Vector2i& input_extents_at_training,
              const std::vector<float>& weights) const;
  // Without a face mask and HDR ratio.
  void Render(vexa::gles::Texture2DRef img_input, vexa::gles::Texture2DRef img_weight,
              vexa::gles::Texture2DRef img_bias, int channel_input, int channel_output,
              int conv_stride, int padding, int loop_width, int loop_height,
              Activation activation, vexa::gles::Texture2DRef img_output,
              const Eigen::Vector2i& input_extents_at_training,
              const std::vector<float>& weights) const;
  // With a face mask, without HDR ratio and taps.
  void Render(vexa::gles::Texture2DRef img_input, vexa::gles::Texture2DRef img_input_face,
              vexa::gles::Texture2DRef img_weight, vexa::gles::Texture2DRef img_bias,
              int channel_input, int channel_output, int conv_stride, int padding,
              int loop_width, int loop_height, Activation activation,
              vexa::gles::Texture2DRef img_output,
              const Eigen::Vector2i& input_extents_at_training) const;
  // With an HDR ratio, without a face mask and taps.
  void Render(vexa::gles::Texture2DRef img_input, vexa::gles::Texture2DRef img_weight,
              vexa::gles::Texture2DRef img_bias, int channel_input, int channel_output,
              int conv_stride, int padding, int loop_width, int loop_height,
              Activation activation, float hdr_ratio, vexa::gles::Texture2DRef img_output,
              const Eigen::Vector2i& input_extents_at_training) const;

 private:
  vexa::gles::ScreenSpaceRect screen_space_rect_{-1.0f, -1.0f, 2.0f, 2.0f};
  GLint inv_input_size_loc_ = -1;
  GLint inv_weight_size_loc_ = -1;
  GLint channel_input_stride_x_loc_ = -1;
  GLint channel_output_stride_x_loc_ = -1;
  GLint conv_stride_loc_ = -1;
  GLint padding_loc_ = -1;
  GLint loop_width_loc_ = -1;
  GLint loop_height_loc_ = -1;
  GLint activation_loc_ = -1;
  GLint hdr_ratio_loc_ = -1;
  GLint weights_loc_ = -1;
  vexa::gles::ShaderProgram program_;
  vexa::gles::Sampler input_sampler_{vexa::gles::LinearClampToEdge()};
  vexa::gles::Sampler weight_bias_sampler_{vexa::gles::NearestClampToEdge()};
  vexa::gles::Framebuffer dst_framebuffer_;
  Type type_;
};

class FullyConnectedRenderer {
 public:
  // Links "fullscreen_rect_pos_highp_300_es.vert" with "inference_fc.frag";
  // a link failure is logged ("Check failed: program_.IsValid()") and leaves
  // the renderer invalid.
  explicit FullyConnectedRenderer(const vexa::gles::ShaderMap& shaders);

  bool IsValid() const { return program_.IsValid() && screen_space_rect_.IsValid(); }

  // Draws one fully-connected layer: the input consumed in texel order, row
  // by row; output value 4z + j at texel (z % width, z / width), channel j.
  void Render(vexa::gles::Texture2DRef img_input, vexa::gles::Texture2DRef img_weight,
              vexa::gles::Texture2DRef img_bias, Activation activation,
              vexa::gles::Texture2DRef img_output) const;

 private:
  vexa::gles::ScreenSpaceRect screen_space_rect_{-1.0f, -1.0f, 2.0f, 2.0f};
  GLint inv_input_size_loc_ = -1;
  GLint inv_weight_size_loc_ = -1;
  GLint out_width_loc_ = -1;
  GLint loop_width_loc_ = -1;
  GLint loop_height_loc_ = -1;
  GLint activation_loc_ = -1;
  vexa::gles::ShaderProgram program_;
  vexa::gles::Sampler sampler_{vexa::gles::NearestClampToEdge()};
  vexa::gles::Framebuffer dst_framebuffer_;
};

}  // namespace gl
}  // namespace hdrnet

#endif  // VEXA_HDRNET_GL_LAYER_RENDERERS_H_
