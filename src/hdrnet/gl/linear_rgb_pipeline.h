// The whole HDRnet road for linear RGB frames on OpenGL ES 3.0: per frame,
// bring the input to the output size, bring a copy of it to the network's
// input size, predict the affine bilateral grid, filter it in space and
// against the previous frame's grid, render the output through it, and
// optionally transfer the input's hue back onto the result.
//
//   hdrnet::gl::LinearRgbPipeline::CreationOptions options;
//   options.input_extents = {1920, 1080};
//   options.output_extents = {1920, 1080};
//   options.intermediate_format = GL_RGBA16F;
//   hdrnet::gl::LinearRgbPipeline pipeline(options, *model);
//   if (!pipeline.IsValid()) return false;  // logged
//   pipeline.Run(input, /*input_coeff_prediction=*/{}, output, run_options);
//
// Work happens on the calling thread, inside the EGL context the caller
// made current. A successful Run leaves the default framebuffer bound, the
// viewport at (0, 0, output width, output height), no program current, the
// caller's vertex-array binding, the units used with their texture and
// sampler bindings restored, and as active unit the last one the final pass
// bound. After any Run the output is no longer attached to the
// pipeline's framebuffer. Every draw runs with the capabilities that change
// a pass's result off (vexa::gles::CapabilityGuard), and every upload with
// default unpack state.
#ifndef VEXA_HDRNET_GL_LINEAR_RGB_PIPELINE_H_
#define VEXA_HDRNET_GL_LINEAR_RGB_PIPELINE_H_

#include <GLES3/gl3.h>

#include <array>
#include <memory>
#include <optional>

#include "Eigen/Core"
#include "base/rect.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/texture_2d.h"
#include "gpu/gles/texture_2d_render_target.h"
#include "gpu/gles/transforms.h"
#include "hdrnet/auto_enhance/hsv_transfer_processor.h"
#include "hdrnet/gl/affine_bilateral_grid.h"
#include "hdrnet/gl/affine_bilateral_grid_filter.h"
#include "hdrnet/gl/affine_bilateral_grid_filter_options.h"
#include "hdrnet/gl/gpu_coeff_predictor.h"
#include "hdrnet/gl/image_processor.h"
#include "hdrnet/gl/renderer.h"
#include "hdrnet/saved_tf_model.h"

namespace hdrnet {
namespace gl {

class LinearRgbPipeline {
 public:
  struct CreationOptions {
    // Extents every input (output) texture must have; 0 x 0: not fixed.
    vexa::Size input_extents;
    vexa::Size output_extents;
    // Format of the input downsampled to the output size, of its
    // downsampling intermediate and of the hue-transfer target. Must be one
    // the box downsample and the renderer both read.
    GLenum intermediate_format = GL_RGBA16F;
    // Clamp range of the HDR ratio handed to the network.
    float min_hdr_ratio = 1.0f;
    float max_hdr_ratio = 12.0f;
    // Build the hue-transfer post-process.
    bool support_post_process = false;
  };

  struct RunOptions {
    // Used by LUMA_WITH_HDR_RATIO models only, which need it above 0.
    float hdr_ratio = -1.0f;
    bool run_post_process = false;
    // Gain limits of a 1 x 2 render; 0 or less keeps 0.03 and 30.
    float min_gain = 0.0f;
    float max_gain = 0.0f;
    float max_gain_blend_threshold = 0.0f;
    AffineBilateralGridFilterOptions filter_options{0.0f, 0.0f, 0.0f, {}};
    // Above 0 turns the gray offset of a 1 x 2 grid on.
    float gray_offset_eval_point = 0.0f;
    float gray_offset_max = 0.0f;
    float desaturate_strength = 0.0f;
    Eigen::Matrix4f texture_matrix = vexa::gles::TextureSpaceFromNdc();
  };

  // Builds every member; a refused construction is logged and leaves
  // IsValid() false: a context that cannot render to half-float textures,
  // a member that fails, output extents larger than the input's, an
  // intermediate format the downsample or the renderer cannot read or that
  // GL cannot store and render to (when the extents need the downsample or
  // the post-process), a texture GL refuses or cannot draw into, or a
  // LUMA_WITH_FACE model.
  LinearRgbPipeline(const CreationOptions& creation_options,
                    const SavedTfModel& model);
  LinearRgbPipeline(const LinearRgbPipeline&) = delete;
  LinearRgbPipeline& operator=(const LinearRgbPipeline&) = delete;

  bool IsValid() const { return valid_; }

  // Fixes the extents and (re)allocates the downsampling targets. False,
  // with nothing changed, for an output larger than the input in either
  // axis, for an intermediate format that a needed target cannot have, or
  // when GL refuses a target or cannot render to it (one ERROR line for the
  // last three).
  bool SetInputOutputExtents(vexa::Size input_extents,
                             vexa::Size output_extents);

  // One frame. input_coeff_prediction is optional (texture name 0: none);
  // then the pipeline downsamples the input itself. False after one ERROR
  // line. The grid pair advances only when the frame succeeds, so a failed
  // frame never becomes the next frame's temporal history.
  bool Run(vexa::gles::Texture2DRef input,
           vexa::gles::Texture2DRef input_coeff_prediction,
           vexa::gles::Texture2DRef output, const RunOptions& options);

  ModelType model_type() const { return model_type_; }
  const AffineBilateralGridShape& grid_shape() const {
    return grid0_->shape();
  }
  // The grid the last successful frame wrote, or null before the first.
  const AffineBilateralGrid* current_grid() const {
    return current_grid_index_ < 0 ? nullptr : grids_[current_grid_index_];
  }

 private:
  CreationOptions creation_options_;
  vexa::Size input_extents_;
  vexa::Size output_extents_;
  std::unique_ptr<vexa::gles::ShaderManager> shader_manager_;
  std::unique_ptr<GpuCoeffPredictor> coeff_predictor_;
  ModelType model_type_ = UNKNOWN_MODEL_TYPE;
  std::unique_ptr<Renderer> renderer_;
  std::unique_ptr<AffineBilateralGridFilter> grid_filter_;
  vexa::gles::Framebuffer fbo_;
  std::unique_ptr<ImageProcessor> image_processor_;
  // Absent while the extents do not need them.
  std::optional<vexa::gles::Texture2DRenderTarget> coeff_prediction_;
  std::optional<vexa::gles::Texture2DRenderTarget> downsampled_input_;
  std::optional<vexa::gles::Texture2DRenderTarget>
      downsample_to_coeff_prediction_intermediate_;
  std::optional<vexa::gles::Texture2DRenderTarget>
      downsample_input_intermediate_;
  vexa::gles::Texture2D gray_offset_tex_;
  std::optional<AffineBilateralGridFilter::Intermediates> intermediates_;
  int current_grid_index_ = -1;
  std::unique_ptr<AffineBilateralGrid> grid0_;
  std::unique_ptr<AffineBilateralGrid> grid1_;
  std::array<AffineBilateralGrid*, 2> grids_{};
  std::unique_ptr<HsvTransferProcessor> hue_transfer_;
  vexa::gles::Texture2D hue_transfer_target_;
  bool valid_ = false;
};

// The HDR ratio the network is given for a frame's: clamped into
// [min_hdr_ratio, max_hdr_ratio] when above 0; otherwise (0, negative or
// NaN) the frame's own value, which a LUMA_WITH_HDR_RATIO network refuses
// with a line naming it.
float NetworkHdrRatio(float hdr_ratio, float min_hdr_ratio,
                      float max_hdr_ratio);

}  // namespace gl
}  // namespace hdrnet

#endif  // VEXA_HDRNET_GL_LINEAR_RGB_PIPELINE_H_
