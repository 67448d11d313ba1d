// Full-screen image passes of the HDRnet pipeline. The one the pipeline runs
// is the separable box downsample (to the output size and to the network's
// input size); the float and integer subsampling, bilateral filter and 3-D
// LUT programs are linked at construction so that their shaders are known to
// build, but nothing draws with them.
//
//   vexa::gles::ShaderManager manager(tables, {});  // shader_resources_create()
//   hdrnet::gl::ImageProcessor processor(manager.shaders());
//   auto intermediate =
//       hdrnet::gl::ImageProcessor::AllocateSeparableBoxDownsampleIntermediate(
//           GL_RGBA16F, input_size, output_size);
//   processor.SeparableBoxDownsample(input, /*clamp_output=*/true,
//                                    intermediate, output_desc);
#ifndef VEXA_HDRNET_GL_IMAGE_PROCESSOR_H_
#define VEXA_HDRNET_GL_IMAGE_PROCESSOR_H_

#include <GLES3/gl3.h>

#include "Eigen/Core"
#include "absl/types/span.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/render_target_desc.h"
#include "gpu/gles/sampler.h"
#include "gpu/gles/screen_space_rect.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/shader_program.h"
#include "gpu/gles/texture_2d.h"
#include "gpu/gles/texture_2d_render_target.h"

namespace hdrnet {
namespace gl {

class ImageProcessor {
 public:
  // The 14 formats the separable box downsample accepts for its input and
  // its intermediate, GL_R8 .. GL_RGBA32F.
  static absl::Span<const GLenum> SeparableBoxDownsampleFormats();

  // The horizontal pass's target of a downsample from `input_size` to
  // `downsampled_size`: downsampled width x input height. A format outside
  // SeparableBoxDownsampleFormats() gives an empty target after
  // "internal_format not supported: <hex>".
  static vexa::gles::Texture2DRenderTarget
  AllocateSeparableBoxDownsampleIntermediate(
      GLenum internal_format, const Eigen::Vector2i& input_size,
      const Eigen::Vector2i& downsampled_size);

  // Links the five programs from `shaders` (the owner's shader manager over
  // shader_resources_create()). A failure is logged with its condition and
  // leaves IsValid() false.
  explicit ImageProcessor(const vexa::gles::ShaderMap& shaders);

  ImageProcessor(const ImageProcessor&) = delete;
  ImageProcessor& operator=(const ImageProcessor&) = delete;

  bool IsValid() const { return valid_; }

  // Box-downsamples the RGB of `input` into `output`, first along x into
  // `intermediate`, then along y; each output pixel is the mean of
  // ceil(in / out) input texels per axis centred on it, alpha 1, clamped to
  // [0, 1] when `clamp_output`. Refused with ERROR lines and nothing drawn
  // for an input or intermediate of id 0 or of a format outside the list, an
  // intermediate not of (output width, input height), an output of zero
  // extent, or an output larger than the input. Restores the framebuffer
  // bindings, the viewport, the current program, the vertex array and unit
  // 0.
  bool SeparableBoxDownsample(
      vexa::gles::Texture2DRef input, bool clamp_output,
      const vexa::gles::Texture2DRenderTarget& intermediate,
      vexa::gles::RenderTargetDesc output) const;

 private:
  vexa::gles::Framebuffer fbo_;
  vexa::gles::ScreenSpaceRect rect_;
  vexa::gles::ShaderProgram subsample_rgba_float_to_float_program_;
  vexa::gles::ShaderProgram subsample_rgba_uint_to_float_program_;
  vexa::gles::ShaderProgram separable_box_downsample_program_;
  vexa::gles::ShaderProgram bilateral_filter_program_;
  vexa::gles::ShaderProgram apply_lut_3d_program_;
  vexa::gles::Sampler nearest_clamp_to_edge_sampler_;
  vexa::gles::Sampler linear_clamp_to_edge_sampler_;
  struct BoxDownsampleLocations {
    GLint input = -1;
    GLint texture_matrix = -1;
    GLint filter_size = -1;
    GLint delta = -1;
    GLint clamp_output = -1;
  } box_downsample_locations_;
  bool valid_ = false;
};

}  // namespace gl
}  // namespace hdrnet

#endif  // VEXA_HDRNET_GL_IMAGE_PROCESSOR_H_
