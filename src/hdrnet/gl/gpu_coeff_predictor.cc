/*
 * Runs a coefficient-prediction network as a chain of GPU draws and writes its output into an
 * affine bilateral grid. The constructor parses the model, plans each layer, allocates its
 * activation textures and links each layer's input, weights and biases. It then checks the final
 * output against the grid shape and builds the renderers and the permute program; valid_ is
 * assigned only when all of these succeed. PredictAndPermute checks the input and the grid.
 * PredictHelper then draws every layer in order, and PermuteHelper copies the last activations
 * into each row's 3D texture in batches of slices. layers_info_ keeps pointers into activations_
 * and weights_ that were taken during InitGraph.
 */
#include "hdrnet/gl/gpu_coeff_predictor.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/logging.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/get.h"
#include "gpu/gles/image_format.h"
#include "gpu/gles/state_guard.h"
#include "gpu/gles/texture_binder.h"
#include "inference_shader_resources.h"

namespace hdrnet {
namespace gl {
namespace {

using vexa::gles::ShaderProgram;
using vexa::gles::Texture2DRef;

constexpr char kPermute1x2[] = "inference_permute_1x2_es.frag";
constexpr char kPermute3x4[] = "inference_permute_3x4_es.frag";

// Null becomes an empty reference, which layers that have no weights or input pass to their
// renderers.
Texture2DRef RefOf(const vexa::gles::Texture2D* texture) {
  return texture != nullptr ? texture->ref() : Texture2DRef();
}


}  // namespace

GpuCoeffPredictor::GpuCoeffPredictor(const SavedTfModel& model, bool is_face_roi_model)
    : model_metadata_(model.metadata),
      output_shape_(AffineBilateralGridShapeFromProto(model.metadata.affine_bilateral_grid_shape())) {
  // The shader manager and the attachment limit are set before any check, because CheckPrediction
  // during InitGraph reads max_color_attachments_.
  const FileToc* tables[] = {inference_shader_resources_create()};
  shader_manager_ =
      vexa::gles::ShaderManager(tables, GetShaderModifications(output_shape_));
  max_color_attachments_ = vexa::gles::Get<int>(GL_MAX_COLOR_ATTACHMENTS);
  // Both early returns leave the constructor before valid_ is assigned.
  if (model_metadata_.model_type() == UNKNOWN_MODEL_TYPE) {
    LOG(ERROR) << "Unsupported model type.";
    return;
  }
  if (!InitGraph(model)) {
    LOG(ERROR) << "Failed to load model with shape: " << output_shape_;
    return;
  }
  // The renderers are built only when the graph loaded and the framebuffer and rect objects are
  // valid.
  valid_ = fbo_.IsValid() && screen_space_rect_.IsValid() &&
           InitRenderers(shader_manager_.shaders());
}

GpuCoeffPredictor::~GpuCoeffPredictor() = default;

std::vector<vexa::gles::ShaderModification> GpuCoeffPredictor::GetShaderModifications(
    const AffineBilateralGridShape& output_shape) {
  // The grid extents are compiled into both permute shaders, so one predictor serves only the grid
  // shape it was built for.
  const std::vector<vexa::gles::ShaderDefineDirective> defines = {
      {"MAX_COLOR_ATTACHMENTS_", std::to_string(vexa::gles::Framebuffer::MaxColorAttachments())},
      {"AFFINE_GRID_WIDTH_", std::to_string(output_shape.width)},
      {"AFFINE_GRID_HEIGHT_", std::to_string(output_shape.height)},
      {"AFFINE_GRID_DEPTH_", std::to_string(output_shape.depth)},
  };
  return {{kPermute1x2, std::nullopt, std::nullopt, defines},
          {kPermute3x4, std::nullopt, std::nullopt, defines}};
}

bool GpuCoeffPredictor::GetConvParams(const std::string& layer_name,
                                      const Eigen::Vector3i& input_shape,
                                      const tensorflow::GraphDef& graph,
                                      const NodeIndex& node_indices_by_name, int* channels_out,
                                      int* stride, int* padding, int* loop_width,
                                      int* loop_height, Activation* activation) {
  return hdrnet::gl::GetConvParams(layer_name, input_shape, graph, node_indices_by_name,
                                   channels_out, stride, padding, loop_width, loop_height,
                                   activation);
}

bool GpuCoeffPredictor::InitGraph(const SavedTfModel& model) {
  tensorflow::GraphDef graph;
  if (!graph.ParseFromString(model.coeff_prediction_proto_bytes)) {
    LOG(ERROR) << "Failed to load TF model from a string_view.";
    return false;
  }
  if (!LoadWeights(graph, "lowres_input", &weights_, &input_tf_shape_)) {
    LOG(ERROR) << "Failed to load weights.";
    return false;
  }
  std::vector<LayerPlan> plans;
  if (!DescribeNetwork(graph, input_tf_shape_, &plans)) return false;
  // The TF shape is height, width, channels, so the texture extents swap the first two. For
  // example, {128, 256, 4} gives a 256-wide, 128-high texture.
  input_texture_extents_ = {input_tf_shape_[1], input_tf_shape_[0]};

  // The face and HDR-ratio inputs are the first layer's fourth channel.
  const ModelType type = model_metadata_.model_type();
  if ((type == LUMA_WITH_FACE || type == LUMA_WITH_HDR_RATIO) && input_tf_shape_[2] != 4) {
    LOG(ERROR) << "A model of type " << ModelType_Name(type)
               << " needs 4 network input channels, got " << input_tf_shape_[2];
    return false;
  }

  const int max_texture_size = vexa::gles::Get<int>(GL_MAX_TEXTURE_SIZE);
  if (input_texture_extents_.maxCoeff() > max_texture_size) {
    LOG(ERROR) << "The network input exceeds GL_MAX_TEXTURE_SIZE";
    return false;
  }
  for (LayerPlan& plan : plans) {
    LayerParams& p = plan.params;
    if (plan.output_extents.maxCoeff() > max_texture_size) {
      LOG(ERROR) << "The output of " << p.name << " exceeds GL_MAX_TEXTURE_SIZE";
      return false;
    }
    // Layers that share an output key share one texture, which is created on first use with a
    // single level.
    auto out = activations_.find(plan.output_key);
    if (out == activations_.end()) {
      out = activations_
                .emplace(plan.output_key,
                         vexa::gles::Texture2D(kOutputInternalFormat, plan.output_extents, 1))
                .first;
    }
    if (!out->second.IsValid()) return false;  // logged by the texture
    // Every layer draws into its activations: one GL cannot render to would
    // leave the network's output unwritten.
    if (!vexa::gles::IsColorRenderable(out->second.ref())) {
      LOG(ERROR) << "GL cannot render to the activations of " << p.name
                 << " (GL_RGBA16F).";
      return false;
    }
    p.activations = &out->second;
    // An empty key marks the layer that reads the caller's input. at() requires the named
    // activations to exist already, that is, to come from an earlier plan in the list.
    p.input = plan.input_key.empty() ? nullptr : &activations_.at(plan.input_key);
    if (!plan.weights_key.empty()) p.weights = &weights_[plan.weights_key];
    // A bias can be the activations of an earlier layer instead of a stored weight.
    p.biases = plan.bias_from_activations ? &activations_.at(plan.bias_key)
                                          : &weights_[plan.bias_key];
    layers_info_.push_back(p);
  }
  // The shape checks run once here, on the last layer's output.
  return CheckPrediction();
}

// The permute pass reads the prediction as the grid's cells and writes the
// grid in batches of even depth: check both here rather than every frame.
bool GpuCoeffPredictor::CheckPrediction() const {
  const AffineBilateralGridShape& g = output_shape_;
  const bool layout_1x2 = g.rows == 1 && g.cols == 2;
  // Only these two matrix layouts have permute shaders.
  if (!layout_1x2 && !Is3x4()) {
    LOG(ERROR) << "Unsupported affine grid matrix of " << g.rows << " x " << g.cols
               << " (the network writes 1 x 2 or 3 x 4)";
    return false;
  }
  const Eigen::Vector3i& out = layers_info_.back().output_shape;
  // Example: depth 8 with a 3 x 4 matrix needs 8 * 12 = 96 channels. The product is taken in 64
  // bits so that large shapes cannot overflow.
  const int64_t channels = int64_t{g.depth} * g.rows * g.cols;
  if (out[0] != g.height || out[1] != g.width || out[2] != channels) {
    LOG(ERROR) << "The network's output " << out[0] << " x " << out[1] << " x " << out[2]
               << " does not match the affine grid " << g.height << " x " << g.width << " x "
               << channels;
    return false;
  }
  // Every batch ends at an even slice only if the depth is even and, when more than one batch is
  // needed, the batch size is even too. With batch 8, depths 6 and 16 pass. With batch 5, depth 12
  // fails because its first batch would end at slice 5. This matches the per-draw check in
  // PermuteHelper.
  const int batch = std::min(max_color_attachments_, kMaxSlicesPerDraw);
  if (g.depth % 2 != 0 || (g.depth > batch && batch % 2 != 0)) {
    LOG(ERROR) << "An affine grid depth of " << g.depth << " cannot be written in even batches of "
               << batch << " slices";
    return false;
  }
  return true;
}

bool GpuCoeffPredictor::InitRenderers(const vexa::gles::ShaderMap& shaders) {
  using Type = ConvolutionRenderer::Type;
  // All renderers are constructed before any is checked; a single invalid one makes initialisation
  // fail.
  conv_renderer_ = std::make_unique<ConvolutionRenderer>(shaders, "inference_conv.frag",
                                                         Type::kStandard);
  depthwise_conv_renderer_ = std::make_unique<ConvolutionRenderer>(
      shaders, "inference_depthwise_conv.frag", Type::kDepthwise);
  splat_conv1_renderer_ =
      std::make_unique<ConvolutionRenderer>(shaders, "inference_splat_conv1.frag", Type::kInput);
  splat_conv1_with_face_renderer_ = std::make_unique<ConvolutionRenderer>(
      shaders, "inference_splat_conv1_with_face.frag", Type::kInputWithFaceRoi);
  splat_conv1_with_hdr_ratio_renderer_ = std::make_unique<ConvolutionRenderer>(
      shaders, "inference_splat_conv1_with_hdr_ratio.frag", Type::kInputWithHdrRatio);
  fc_renderer_ = std::make_unique<FullyConnectedRenderer>(shaders);
  if (!conv_renderer_->IsValid() || !depthwise_conv_renderer_->IsValid() ||
      !splat_conv1_renderer_->IsValid() || !splat_conv1_with_face_renderer_->IsValid() ||
      !splat_conv1_with_hdr_ratio_renderer_->IsValid() || !fc_renderer_->IsValid()) {
    return false;
  }

  // Only one permute program is linked, chosen by the layout; FindShaderOrDie is used for both
  // stages.
  const vexa::gles::Shader* stages[] = {
      vexa::gles::FindShaderOrDie(shaders, "fullscreen_rect_pos_highp_300_es.vert"),
      vexa::gles::FindShaderOrDie(shaders, Is3x4() ? kPermute3x4 : kPermute1x2)};
  permute_program_ = ShaderProgram(stages);
  if (!permute_program_.IsValid()) {
    LOG(ERROR) << "Check failed: permute_program_.IsValid()";
    return false;
  }
  // uRowIndex is looked up only for 3 x 4 and uHdrRatio only for 1 x 2. PermuteHelper sets a
  // location only when it is >= 0, and GL reports -1 for a name the program lacks.
  grid_z_offset_loc_ = permute_program_.GetUniformLocation("uGridZOffset");
  grid_z_count_loc_ = permute_program_.GetUniformLocation("uGridZCount");
  if (Is3x4()) {
    row_index_loc_ = permute_program_.GetUniformLocation("uRowIndex");
  } else {
    hdr_ratio_loc_ = permute_program_.GetUniformLocation("uHdrRatio");
  }
  // The sampler uniform is set once to unit 0, where PermuteHelper binds the last activations; the
  // program is unbound again afterwards.
  permute_program_.UseProgram();
  ShaderProgram::SetUniform1i(permute_program_.GetUniformLocation("uInput"), 0);
  ShaderProgram::UseInvalidProgram();
  return true;
}

// Integer formats are refused with an empty, invalid texture; any other format gets the network's
// input extents and one level.
vexa::gles::Texture2D GpuCoeffPredictor::AllocateInputTexture(GLenum internal_format) const {
  if (vexa::gles::IsIntegerFormat(internal_format)) {
    LOG(ERROR) << "input texture has an unsupported internal format.";
    return vexa::gles::Texture2D();
  }
  return vexa::gles::Texture2D(internal_format, input_texture_extents_, 1);
}

bool GpuCoeffPredictor::AcceptsHdrRatio(float hdr_ratio) const {
  // Written so that NaN is refused too.
  if (GetModelType() != LUMA_WITH_HDR_RATIO || hdr_ratio > 0.0f) return true;
  LOG(ERROR) << "hdr_ratio should be > 0 when using the 1x2 hdr ratio model. Got: "
             << hdr_ratio;
  return false;
}

bool GpuCoeffPredictor::PredictAndPermute(Texture2DRef input, Texture2DRef input_face_roi,
                                          float hdr_ratio,
                                          const AffineBilateralGrid& affine_bilateral_grid) const {
  if (vexa::gles::IsIntegerFormat(input.internal_format())) {
    LOG(ERROR) << "input texture has an unsupported internal format.";
    return false;
  }
  if (!AcceptsHdrRatio(hdr_ratio)) return false;
  // For the HDR-ratio model, ratios between 0 and 1 are raised to 1: 0.5 becomes 1.0 and 3.0 stays
  // 3.0. Other models pass the value through unchanged.
  const float ratio =
      GetModelType() == LUMA_WITH_HDR_RATIO ? std::max(1.0f, hdr_ratio) : hdr_ratio;
  for (const vexa::gles::Texture3D& row : affine_bilateral_grid.rows()) {
    if (row.internal_format() != GL_RGBA16F) {
      LOG(ERROR) << "Affine grid row has an unsupported internal format.";
      return false;
    }
  }
  const AffineBilateralGridShape& g = affine_bilateral_grid.shape();
  // The actual texture count is compared as well, so a grid whose construction failed, with zero
  // rows, is refused.
  if (g.width != output_shape_.width || g.height != output_shape_.height ||
      g.depth != output_shape_.depth || g.rows != output_shape_.rows ||
      g.cols != output_shape_.cols || affine_bilateral_grid.num_rows() != output_shape_.rows) {
    LOG(ERROR) << "Affine grid shape differs from the model's: " << g;
    return false;
  }
  if (!PredictHelper(input, input_face_roi, ratio)) return false;
  return PermuteHelper(ratio, affine_bilateral_grid);
}

bool GpuCoeffPredictor::PredictHelper(Texture2DRef input, Texture2DRef input_face_roi,
                                      float hdr_ratio) const {
  vexa::gles::FramebufferGuard framebuffer_guard;
  vexa::gles::VertexArrayGuard vertex_array_guard;
  for (size_t i = 0; i < layers_info_.size(); ++i) {
    const LayerParams& l = layers_info_[i];
    const Texture2DRef output = RefOf(l.activations);
    // Only the first layer reads the caller's input, through the renderer that matches the model
    // type; later layers are chosen by operation.
    if (i == 0) {
      switch (GetModelType()) {
        case LUMA_WITH_HDR_RATIO:
          splat_conv1_with_hdr_ratio_renderer_->Render(
              input, RefOf(l.weights), RefOf(l.biases), l.channels_in(), l.channels_out(),
              l.conv_stride, l.padding, l.loop_width, l.loop_height, l.activation, hdr_ratio,
              output, input_texture_extents_);
          break;
        case LUMA_WITH_FACE:
          // A face model cannot run without a face texture: id 0 returns false, and nothing is
          // logged.
          if (input_face_roi.id() == 0) return false;
          splat_conv1_with_face_renderer_->Render(
              input, input_face_roi, RefOf(l.weights), RefOf(l.biases), l.channels_in(),
              l.channels_out(), l.conv_stride, l.padding, l.loop_width, l.loop_height,
              l.activation, output, input_texture_extents_);
          break;
        default:
          splat_conv1_renderer_->Render(input, RefOf(l.weights), RefOf(l.biases),
                                        l.channels_in(), l.channels_out(), l.conv_stride,
                                        l.padding, l.loop_width, l.loop_height, l.activation,
                                        output, input_texture_extents_, {});
          break;
      }
    } else {
      switch (l.operation_type) {
        case Operation::kConvolution:
          conv_renderer_->Render(RefOf(l.input), RefOf(l.weights), RefOf(l.biases),
                                 l.channels_in(), l.channels_out(), l.conv_stride, l.padding,
                                 l.loop_width, l.loop_height, l.activation, output, {-1, -1},
                                 {});
          break;
        case Operation::kDepthwise:
          // Depthwise weights travel as the host vector weights_vec rather than as a texture.
          depthwise_conv_renderer_->Render(RefOf(l.input), Texture2DRef(), RefOf(l.biases),
                                           l.channels_in(), l.channels_out(), l.conv_stride,
                                           l.padding, l.loop_width, l.loop_height, l.activation,
                                           output, {-1, -1}, l.weights_vec);
          break;
        case Operation::kFullyConnected:
          fc_renderer_->Render(RefOf(l.input), RefOf(l.weights), RefOf(l.biases), l.activation,
                               output);
          break;
      }
    }
    // Each layer's commands are submitted before the next layer is recorded.
    glFlush();
  }
  return true;
}

bool GpuCoeffPredictor::PermuteHelper(float hdr_ratio, const AffineBilateralGrid& grid) const {
  vexa::gles::VertexArrayGuard vertex_array_guard;
  vexa::gles::FramebufferGuard framebuffer_guard;
  vexa::gles::ProgramGuard program_guard;

  permute_program_.UseProgram();
  // Models other than the HDR-ratio type get -1.0 in the 1 x 2 shader.
  if (hdr_ratio_loc_ >= 0) {
    ShaderProgram::SetUniform1f(hdr_ratio_loc_,
                                GetModelType() == LUMA_WITH_HDR_RATIO ? hdr_ratio : -1.0f);
  }
  // Unit 0 matches the uInput sampler set in InitRenderers.
  const vexa::gles::TextureBinder::Binding bindings[] = {
      {0, layers_info_.back().activations->ref()}};
  vexa::gles::TextureBinder binder(bindings);

  const int depth = output_shape_.depth;
  // The shaders write at most 8 slices per draw, whatever the context offers.
  const int batch = std::min(max_color_attachments_, kMaxSlicesPerDraw);
  // n is the largest batch, so draw_buffers and the attachments below never need more than n
  // slots.
  const int n = std::min(depth, batch);
  fbo_.Bind();
  screen_space_rect_.SetAsVertexInput();
  glViewport(0, 0, output_shape_.width, output_shape_.height);

  std::vector<GLenum> draw_buffers(n, GL_NONE);
  bool ok = true;
  for (int r = 0; r < grid.num_rows() && ok; ++r) {
    if (row_index_loc_ >= 0) ShaderProgram::SetUniform1i(row_index_loc_, r);
    // Example: depth 16 with batch 8 draws slices 0-7, then 8-15, for each row. Depth 12 draws
    // 0-7, then 8-11.
    for (int z0 = 0; z0 < depth; z0 += batch) {
      const int z1 = std::min(depth, z0 + batch);
      // CheckPrediction already refuses shapes that reach this. If it does happen, the current row
      // stops and the loop over rows exits.
      if (z1 % 2 != 0) {
        LOG(ERROR) << "Check failed: z1 % 2 == 0";
        ok = false;
        break;
      }
      ShaderProgram::SetUniform1i(grid_z_offset_loc_, z0);
      ShaderProgram::SetUniform1i(grid_z_count_loc_, z1 - z0);
      for (int a = 0; a < n; ++a) {
        // In a short last batch such as 8-11, attachments 4-7 still hold the previous slices, and
        // GL_NONE keeps them from being written.
        draw_buffers[a] = a < z1 - z0 ? GL_COLOR_ATTACHMENT0 + a : GL_NONE;
      }
      fbo_.SetDrawBuffers(draw_buffers);
      for (int z = z0; z < z1; ++z) {
        // Attachment a receives slice z0 + a of level 0 of row r's 3D texture.
        fbo_.Attach(GL_COLOR_ATTACHMENT0 + (z - z0), grid.rows()[r].ref(), 0, z);
      }
      screen_space_rect_.Draw();
    }
  }

  // The shared framebuffer is reset to a single draw buffer and all n attachments are removed, so
  // it keeps no grid textures attached after the call.
  const GLenum kFirst[] = {GL_COLOR_ATTACHMENT0};
  fbo_.SetDrawBuffers(kFirst);
  for (int a = 0; a < n; ++a) fbo_.Detach(GL_COLOR_ATTACHMENT0 + a);
  ShaderProgram::UseInvalidProgram();
  return ok;
}

}  // namespace gl
}  // namespace hdrnet
