// The HDRnet coefficient-prediction network on OpenGL ES: every layer drawn
// as one fragment pass into its own half-float texture, then a permute pass
// that rearranges the prediction into the affine bilateral grid's 3D
// textures.
//
//   GpuCoeffPredictor predictor(model, /*is_face_roi_model=*/false);
//   if (!predictor.IsValid()) return nullptr;  // logged
//   Texture2D input = predictor.AllocateInputTexture(GL_RGBA16F);
//   ... render the downsampled frame into `input` ...
//   if (!predictor.PredictAndPermute(input.ref(), {}, hdr_ratio, grid)) ...
//
// Activations: a layer output of shape (H, W, C) is a GL_RGBA16F texture
// W * C / 4 texels wide and H high, pixel (w, h) occupying texels
// w * C / 4 .. w * C / 4 + C / 4 - 1 of row h; a fully-connected output is a
// texture of the size fixed by the build order (8 texels wide, or one row
// for the last fully-connected layer) holding values 4 * (x + width * y) .. + 3
// at texel (x, y).
//
// All of it happens on the calling thread, inside the EGL context the
// caller made current; even the const methods draw and change GL state
// (the framebuffer and vertex-array bindings are restored; afterwards no
// program is current, unit 0 is active, units 0 to 2 hold no texture or
// sampler, unit 3 may hold the face mask, and the viewport is the grid's),
// so one predictor must not be used from two threads.
//
// The graph is outside input. Besides what the network description refuses
// (network_desc.h), construction refuses a prediction whose height, width
// and channels are not the grid's height, width and depth x rows x cols, a
// grid matrix other than 1 x 2 or 3 x 4 (the permute layouts), a depth that
// cannot be written in even batches of at most kMaxSlicesPerDraw slices,
// face and HDR-ratio models whose input has no fourth channel, and textures
// beyond GL_MAX_TEXTURE_SIZE.
#ifndef VEXA_HDRNET_GL_GPU_COEFF_PREDICTOR_H_
#define VEXA_HDRNET_GL_GPU_COEFF_PREDICTOR_H_

#include <GLES3/gl3.h>

#include <memory>
#include <string>
#include <vector>

#include "Eigen/Core"
#include "absl/container/node_hash_map.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/screen_space_rect.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/shader_program.h"
#include "gpu/gles/texture_2d.h"
#include "hdrnet/affine_bilateral_grid_shape.h"
#include "hdrnet/gl/affine_bilateral_grid.h"
#include "hdrnet/gl/layer_renderers.h"
#include "hdrnet/gl/weight_loader.h"
#include "hdrnet/network_desc.h"
#include "hdrnet/protos/model_metadata.pb.h"
#include "hdrnet/saved_tf_model.h"

namespace hdrnet {
namespace gl {

class GpuCoeffPredictor {
 public:
  // The format of every activation texture.
  static constexpr GLenum kOutputInternalFormat = GL_RGBA16F;
  // The permute shaders write at most this many depth slices per draw.
  static constexpr int kMaxSlicesPerDraw = 8;

  // Builds the network of `model` (graph, weights, activation textures,
  // programs); needs the caller's GL context. A model that cannot be built
  // leaves the predictor invalid after ERROR lines: "Unsupported model type."
  // for UNKNOWN_MODEL_TYPE; otherwise the reason followed by "Failed to load
  // model with shape: " and the metadata's grid shape. is_face_roi_model is
  // not used.
  GpuCoeffPredictor(const SavedTfModel& model, bool is_face_roi_model);
  ~GpuCoeffPredictor();
  GpuCoeffPredictor(const GpuCoeffPredictor&) = delete;
  GpuCoeffPredictor& operator=(const GpuCoeffPredictor&) = delete;

  // True when construction succeeded; an invalid predictor must not be used.
  bool IsValid() const { return valid_; }

  // A one-level texture of the network input's extents for the caller to
  // fill. An integer format gives "input texture has an unsupported internal
  // format." and an empty texture.
  vexa::gles::Texture2D AllocateInputTexture(GLenum internal_format) const;

  // Runs the network on `input` (any size and float or normalised format; it
  // is sampled bilinearly at the network's input extents) and writes every
  // cell of `affine_bilateral_grid`, which must have the model's grid shape
  // and GL_RGBA16F rows. input_face_roi is read by face models only,
  // hdr_ratio by LUMA_WITH_HDR_RATIO models only (which need it > 0 and
  // raise it to at least 1). False after an ERROR line when a condition
  // fails (a face model without a face texture fails silently); the grid is
  // then partly or wholly unwritten.
  bool PredictAndPermute(vexa::gles::Texture2DRef input, vexa::gles::Texture2DRef input_face_roi,
                         float hdr_ratio, const AffineBilateralGrid& affine_bilateral_grid) const;

  // Whether the network takes `hdr_ratio`: any value unless the model is
  // LUMA_WITH_HDR_RATIO, which needs one above 0 (an ERROR line naming it
  // otherwise). Draws nothing, so a caller can refuse a frame up front.
  bool AcceptsHdrRatio(float hdr_ratio) const;

  ModelType GetModelType() const { return model_metadata_.model_type(); }
  // Width, height of the network input.
  const Eigen::Vector2i& input_texture_extents() const { return input_texture_extents_; }
  const AffineBilateralGridShape& output_shape() const { return output_shape_; }
  const std::vector<LayerParams>& layers_info() const { return layers_info_; }

  // The defines of the two permute shaders: MAX_COLOR_ATTACHMENTS_ (the
  // context's), AFFINE_GRID_WIDTH_, AFFINE_GRID_HEIGHT_, AFFINE_GRID_DEPTH_.
  static std::vector<vexa::gles::ShaderModification> GetShaderModifications(
      const AffineBilateralGridShape& output_shape);

  // One convolution layer's parameters; see hdrnet::gl::GetConvParams.
  static bool GetConvParams(const std::string& layer_name, const Eigen::Vector3i& input_shape,
                            const tensorflow::GraphDef& graph,
                            const NodeIndex& node_indices_by_name, int* channels_out,
                            int* stride, int* padding, int* loop_width, int* loop_height,
                            Activation* activation);

 private:
  bool InitGraph(const SavedTfModel& model);
  bool CheckPrediction() const;
  bool InitRenderers(const vexa::gles::ShaderMap& shaders);
  bool PredictHelper(vexa::gles::Texture2DRef input, vexa::gles::Texture2DRef input_face_roi,
                     float hdr_ratio) const;
  bool PermuteHelper(float hdr_ratio, const AffineBilateralGrid& grid) const;
  bool Is3x4() const { return output_shape_.rows == 3 && output_shape_.cols == 4; }

  ModelMetadata model_metadata_;
  Eigen::Vector2i input_texture_extents_ = Eigen::Vector2i::Zero();
  Eigen::Vector3i input_tf_shape_ = Eigen::Vector3i::Zero();
  AffineBilateralGridShape output_shape_;
  vexa::gles::ShaderManager shader_manager_;
  WeightTextureMap weights_;
  // Node-based, so the layers' pointers to its textures stay valid.
  absl::node_hash_map<std::string, vexa::gles::Texture2D> activations_;
  int max_color_attachments_ = 0;
  vexa::gles::Framebuffer fbo_;
  vexa::gles::ScreenSpaceRect screen_space_rect_{-1.0f, -1.0f, 2.0f, 2.0f};
  std::unique_ptr<ConvolutionRenderer> conv_renderer_;
  std::unique_ptr<ConvolutionRenderer> depthwise_conv_renderer_;
  std::unique_ptr<ConvolutionRenderer> splat_conv1_renderer_;
  std::unique_ptr<ConvolutionRenderer> splat_conv1_with_face_renderer_;
  std::unique_ptr<ConvolutionRenderer> splat_conv1_with_hdr_ratio_renderer_;
  std::unique_ptr<FullyConnectedRenderer> fc_renderer_;
  vexa::gles::ShaderProgram permute_program_;
  GLint grid_z_offset_loc_ = -1;
  GLint grid_z_count_loc_ = -1;
  GLint row_index_loc_ = -1;
  GLint hdr_ratio_loc_ = -1;
  std::vector<LayerParams> layers_info_;
  bool valid_ = false;
};

}  // namespace gl
}  // namespace hdrnet

#endif  // VEXA_HDRNET_GL_GPU_COEFF_PREDICTOR_H_
