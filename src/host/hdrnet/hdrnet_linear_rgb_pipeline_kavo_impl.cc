#include "host/hdrnet/hdrnet_linear_rgb_pipeline_kavo_impl.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>

#include "absl/algorithm/container.h"
#include "base/logging.h"
#include "gpu/gles/host_texture.h"
#include "gpu/gles/image_format.h"
#include "gpu/gles/render_target_desc.h"
#include "gpu/gles/texture_name_record.h"
#include "gpu/gles/transforms.h"
#include "hdrnet/graph_checks.h"
#include "hdrnet/gl/image_processor.h"
#include "hdrnet/gl/renderer.h"
#include "host/gl_entry.h"
#include "host/service_boundary.h"
#include "kavo_camera_model_resources.h"

namespace kavo {

static_assert(HdrNetLinearRgbPipelineKavo::kMaxNetworkInputExtent ==
                  hdrnet::kMaxNetworkInputExtent,
              "the bound the header states is the one the loaders apply");

namespace {

using hdrnet::gl::LinearRgbPipeline;

// The render's gain limits for the host's values: 0 or less keeps the
// renderer's default.
std::pair<float, float> GainLimits(
    const HdrNetLinearRgbPipelineKavo::RunOptions& o) {
  const hdrnet::gl::RendererOptions1x2 defaults;
  return {o.min_gain > 0.0f ? o.min_gain : defaults.min_gain,
          o.max_gain > 0.0f ? o.max_gain : defaults.max_gain};
}

bool IsZero(const vexa::Size& size) {
  return size.width == 0 && size.height == 0;
}

vexa::Size SizeOf(const Texture2DDescriptor& d) {
  return vexa::Size{d.width, d.height};
}

enum class Role { kInput, kOutput };

// A required host texture: a positive name that GL knows as a 2D texture,
// positive extents and one of `formats` (checked before any format table
// is asked about it); an input with something to read at level 0.
bool CheckHostTexture(const char* what, const Texture2DDescriptor& d,
                      absl::Span<const GLenum> formats, Role role) {
  if (d.id <= 0) {
    LOG(ERROR) << what << ": no texture (id " << d.id << ")";
    return false;
  }
  if (d.width <= 0 || d.height <= 0) {
    LOG(ERROR) << what << ": extents " << d.width << "x" << d.height
               << " are not positive";
    return false;
  }
  if (!formats.empty() && !absl::c_linear_search(formats, d.internal_format)) {
    LOG(ERROR) << what << ": unsupported internal format 0x" << std::hex
               << d.internal_format;
    return false;
  }
  const std::string problem =
      vexa::gles::Texture2DProblem(static_cast<GLuint>(d.id));
  if (!problem.empty()) {
    LOG(ERROR) << what << ": " << d.id << " " << problem;
    return false;
  }
  if (role == Role::kInput) {
    const std::string storage =
        vexa::gles::InputStorageProblem(vexa::gles::ToTexture2DRef(d));
    if (!storage.empty()) {
      LOG(ERROR) << what << ": " << d.id << " " << storage;
      return false;
    }
  }
  return true;
}

// The shortest decimal that reads back as `value` ("1024.0001", "1e+30",
// "nan"), so that a refusal names the value the host passed, not a rounding
// of it.
std::string ShortestFloat(float value) {
  std::array<char, 32> text{};
  const std::to_chars_result end =
      std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), end.ptr);
}

// Creation options no frame can run with: one line naming what is wrong.
// Checked before any arithmetic on the extents and before the model is
// loaded or a shader compiled.
bool CheckCreateOptions(const HdrNetLinearRgbPipelineKavo::CreateOptions& o) {
  // The creation extents size the library's textures.
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  const struct {
    const char* what;
    int width, height;
  } extents[] = {{"input", o.input_width, o.input_height},
                 {"output", o.output_width, o.output_height}};
  for (const auto& e : extents) {
    for (int side : {e.width, e.height}) {
      if (side < 0 || side > max_size) {
        LOG(ERROR) << "CreatePipeline: the " << e.what << " extents "
                   << e.width << "x" << e.height << " have a side outside 0.."
                   << max_size << " (GL_MAX_TEXTURE_SIZE)";
        return false;
      }
    }
    // 0 x 0 leaves the extents open; one zero side fixes a size no texture
    // can have.
    if ((e.width == 0) != (e.height == 0)) {
      LOG(ERROR) << "CreatePipeline: the " << e.what << " extents " << e.width
                 << "x" << e.height
                 << " have one zero side; give both sides or 0x0 (not fixed)";
      return false;
    }
  }
  if (o.output_width > o.input_width || o.output_height > o.input_height) {
    LOG(ERROR) << "CreatePipeline: the output extents " << o.output_width
               << "x" << o.output_height << " exceed the input extents "
               << o.input_width << "x" << o.input_height
               << " (SetInputOutputExtents(creation_options.input_extents, "
                  "creation_options.output_extents))";
    return false;
  }
  if (!std::isfinite(o.min_hdr_ratio) || !std::isfinite(o.max_hdr_ratio) ||
      !(o.max_hdr_ratio > 0.0f) ||
      o.max_hdr_ratio > HdrNetLinearRgbPipelineKavo::kMaxHdrRatio ||
      o.min_hdr_ratio > o.max_hdr_ratio) {
    LOG(ERROR) << "CreatePipeline: the HDR ratio range "
               << ShortestFloat(o.min_hdr_ratio) << ".."
               << ShortestFloat(o.max_hdr_ratio)
               << " is not a range of finite ratios with min <= max and "
                  "0 < max <= "
               << HdrNetLinearRgbPipelineKavo::kMaxHdrRatio;
    return false;
  }
  return true;
}

// The host's low-resolution copy for the network, which samples it as
// floats: any format but an integer one.
bool CheckCoefficientCopy(const char* what, const Texture2DDescriptor& d) {
  if (!CheckHostTexture(what, d, {}, Role::kInput)) return false;
  if (vexa::gles::IsIntegerFormat(d.internal_format)) {
    LOG(ERROR) << what << ": integer internal format 0x" << std::hex
               << d.internal_format;
    return false;
  }
  return true;
}

// Run options no frame can use, refused before anything is drawn, so that
// neither the host's output nor the road's temporal history takes them in.
bool CheckRunOptions(const char* call,
                     const HdrNetLinearRgbPipelineKavo::RunOptions& o) {
  for (const auto& [name, value] :
       {std::pair{"spatial_filter_sigma", o.spatial_filter_sigma},
        std::pair{"range_filter_sigma", o.range_filter_sigma}}) {
    if (!std::isfinite(value) || value < 0.0f) {
      LOG(ERROR) << call << ": " << name << " is " << value
                 << "; the grid filter's sigmas must be finite and 0 or more";
      return false;
    }
  }
  if (std::isnan(o.iir_filter_strength) || o.iir_filter_strength > 1.0f) {
    LOG(ERROR) << call << ": iir_filter_strength is " << o.iir_filter_strength
               << "; the previous grid's weight must be 1 or less (0 or less: "
                  "no temporal blend)";
    return false;
  }
  for (const auto& [name, value] :
       {std::pair{"min_gain", o.min_gain}, std::pair{"max_gain", o.max_gain},
        std::pair{"max_gain_blend_threshold", o.max_gain_blend_threshold}}) {
    if (std::isnan(value)) {
      LOG(ERROR) << call << ": " << name
                 << " is not a number (0 or less selects the default)";
      return false;
    }
  }
  // The render clamps each gain into [min, max], which GL leaves undefined
  // for min > max.
  const auto [min_gain, max_gain] = GainLimits(o);
  if (min_gain > max_gain) {
    LOG(ERROR) << call << ": the lowest gain " << min_gain
               << " is above the highest gain " << max_gain;
    return false;
  }
  return true;
}

// Outputs in an integer format, or that are also another texture of the
// call, are refused with one line.
bool CheckOutputs(absl::Span<const vexa::gles::HostTextureUse> uses) {
  const std::string problem = vexa::gles::HostOutputProblem(uses);
  if (problem.empty()) return true;
  LOG(ERROR) << problem;
  return false;
}

// A texture of the service's own, or of another service of the library in
// this context, in any role is refused with one line, before GL is asked
// anything about it.
bool CheckNotOwn(absl::Span<const vexa::gles::HostTextureUse> uses,
                 const vexa::gles::TextureNameRecord& own_textures) {
  const std::string problem =
      vexa::gles::ServiceTextureProblem(uses, own_textures);
  if (problem.empty()) return true;
  LOG(ERROR) << problem;
  return false;
}

hdrnet::gl::LinearRgbPipeline::RunOptions ToPipelineOptions(
    const HdrNetLinearRgbPipelineKavo::RunOptions& o) {
  LinearRgbPipeline::RunOptions options;
  options.hdr_ratio = o.hdr_ratio;
  options.min_gain = o.min_gain;
  options.max_gain = o.max_gain;
  options.max_gain_blend_threshold = o.max_gain_blend_threshold;
  options.filter_options = {o.spatial_filter_sigma, o.range_filter_sigma,
                            o.iir_filter_strength, {}};
  options.run_post_process = false;
  options.gray_offset_eval_point = 0.0f;
  options.gray_offset_max = 0.0f;
  options.desaturate_strength = 0.0f;
  options.texture_matrix = vexa::gles::TextureSpaceFromNdc();
  return options;
}

}  // namespace

std::unique_ptr<HdrNetLinearRgbPipelineKavo>
HdrNetLinearRgbPipelineKavoImpl::Create(const CreateOptions& options,
                                        std::string model_dir) {
  const GlEntry entry("HdrNetLinearRgbPipelineKavo::CreatePipeline");
  if (!entry.ok()) return nullptr;
  // The loader, the network and GL each report what they refuse; the host
  // gets that as one line behind what could not be done.
  vexa::ScopedErrorLineJoiner one_line;
  if (!CheckCreateOptions(options)) return nullptr;
  LinearRgbPipeline::CreationOptions creation;
  creation.input_extents = {options.input_width, options.input_height};
  creation.output_extents = {options.output_width, options.output_height};
  creation.intermediate_format = options.intermediate_format;
  creation.min_hdr_ratio = options.min_hdr_ratio;
  creation.max_hdr_ratio = options.max_hdr_ratio;
  creation.support_post_process = false;

  hdrnet::LoadTfModelOptions load;
  load.coeff_prediction_proto_filename = "frozen_graph.pb";
  load.guide_coeff_filenames.push_back("guide_coeffs.pb");
  load.model_metadata_proto_filename = "metadata.pb";
  std::unique_ptr<hdrnet::SavedTfModel> saved_model;
  if (!model_dir.empty()) {
    load.path = model_dir;
    saved_model = hdrnet::SavedTfModelFromDir(load);
  } else {
    saved_model = hdrnet::SavedTfModelFromFileToc(
        hdrnet::kavo_camera_model_resources_create(), load);
  }
  if (saved_model == nullptr) {
    one_line.set_lead(model_dir.empty()
                          ? std::string("The embedded HDRnet model cannot be loaded")
                          : "The HDRnet model in \"" + model_dir +
                                "\" cannot be loaded");
    LOG(ERROR) << "saved_model != nullptr";
    return nullptr;
  }
  if (saved_model->metadata.model_type() == hdrnet::LUMA_WITH_FACE) {
    LOG(ERROR) << "CreatePipeline: the HDRnet model is a face model "
                  "(LUMA_WITH_FACE), which the pipeline cannot run "
                  "(model_type_ != hdrnet::LUMA_WITH_FACE)";
    return nullptr;
  }
  auto impl =
      std::make_unique<HdrNetLinearRgbPipelineKavoImpl>(creation, *saved_model);
  if (!impl->IsValid()) {
    one_line.set_lead("The HDRnet pipeline cannot be created");
    return nullptr;
  }
  return impl;
}

HdrNetLinearRgbPipelineKavoImpl::HdrNetLinearRgbPipelineKavoImpl(
    const LinearRgbPipeline::CreationOptions& options,
    const hdrnet::SavedTfModel& model)
    : own_textures_([this] {
        return context_.Locate() == CreatingContext::Where::kCreating;
      }),
      creation_options_(options) {
  if (!context_.IsValid()) return;  // Logged by the mark.
  // Every texture made from here on is the service's own.
  const vexa::gles::ScopedTextureNameRecord record(&own_textures_);
  pipeline_ = std::make_unique<LinearRgbPipeline>(options, model);
  if (!pipeline_->IsValid()) return;  // Logged with its condition.
  coeff_predictor_ = std::make_unique<hdrnet::gl::GpuCoeffPredictor>(
      model, /*is_face_roi_model=*/false);
  if (!coeff_predictor_->IsValid()) return;
  model_type_ = coeff_predictor_->GetModelType();
  renderer_ = std::make_unique<HdrNetRendererKavo>(model.guide_coeffs[0]);
  if (!renderer_->IsValid()) return;
  grid_filter_ = std::make_unique<hdrnet::gl::AffineBilateralGridFilter>();
  if (!grid_filter_->IsValid() || !fbo_.IsValid()) return;
  const hdrnet::AffineBilateralGridShape& shape =
      coeff_predictor_->output_shape();
  grid0_ = std::make_unique<hdrnet::gl::AffineBilateralGrid>(shape);
  grid1_ = std::make_unique<hdrnet::gl::AffineBilateralGrid>(shape);
  if (!grid0_->IsValid() || !grid1_->IsValid()) return;
  grids_ = {grid0_.get(), grid1_.get()};
  intermediates_.emplace(
      hdrnet::gl::AffineBilateralGridFilter::Intermediates::Allocate(shape));
  // A refused or unrenderable intermediate has logged its own line.
  if (!intermediates_->intermediate1.IsValid() ||
      !intermediates_->intermediate2.IsValid()) {
    return;
  }
  // The IPU6 road reads none of the downsampling targets, so only its
  // extents are kept (the pipeline has checked them).
  input_extents_ = options.input_extents;
  output_extents_ = options.output_extents;
  if (model_type_ == hdrnet::LUMA_WITH_FACE) {
    LOG(ERROR) << "model_type_ != hdrnet::LUMA_WITH_FACE";
    return;
  }
  valid_ = true;
}

// GL objects go in reverse order of construction, with the creating context
// current; without it they are left to that context.
HdrNetLinearRgbPipelineKavoImpl::~HdrNetLinearRgbPipelineKavoImpl() {
  context_.BeginDestruction("HdrNetLinearRgbPipelineKavo");
}

bool HdrNetLinearRgbPipelineKavoImpl::Run(
    Texture2DDescriptor input, Texture2DDescriptor input_coeff_prediction,
    Texture2DDescriptor output, const RunOptions& options) {
  return CallAtBoundary("HdrNetLinearRgbPipelineKavo::Run", false, [&] {
    return RunImpl(input, input_coeff_prediction, output, options);
  });
}

bool HdrNetLinearRgbPipelineKavoImpl::RunImpl(
    const Texture2DDescriptor& input,
    const Texture2DDescriptor& input_coeff_prediction,
    const Texture2DDescriptor& output, const RunOptions& options) {
  const GlEntry entry("HdrNetLinearRgbPipelineKavo::Run", context_);
  if (!entry.ok()) return false;
  // A texture a call makes is the service's own too.
  const vexa::gles::ScopedTextureNameRecord recording(&own_textures_);
  if (!CheckRunOptions("Run", options)) return false;
  const bool has_coeff =
      input_coeff_prediction.IsValid() && input_coeff_prediction.id != 0;
  const vexa::gles::Texture2DRef input_ref = vexa::gles::ToTexture2DRef(input);
  const vexa::gles::Texture2DRef coeff =
      has_coeff ? vexa::gles::ToTexture2DRef(input_coeff_prediction)
                : vexa::gles::Texture2DRef();
  const vexa::gles::Texture2DRef output_ref =
      vexa::gles::ToTexture2DRef(output);
  const vexa::gles::HostTextureUse uses[] = {
      {"input", input_ref, false},
      {"input coefficient prediction", coeff, false},
      {"output", output_ref, true}};
  if (!CheckNotOwn(uses, own_textures_)) return false;
  if (!CheckHostTexture("Run: input", input,
                        hdrnet::gl::Renderer::InputInternalFormats(),
                        Role::kInput) ||
      !CheckHostTexture("Run: output", output, {}, Role::kOutput)) {
    return false;
  }
  if (has_coeff && !CheckCoefficientCopy("Run: input coefficient prediction",
                                         input_coeff_prediction)) {
    return false;
  }
  if (!CheckOutputs(uses)) return false;
  // The renderer reads more formats than the box downsample: an input the
  // library downsamples (to the output size, or to the network's input when
  // the host gives no copy) must be one the downsample reads as well.
  const bool downsampled = coeff.id() == 0 || SizeOf(input) != SizeOf(output);
  if (downsampled &&
      !absl::c_linear_search(
          hdrnet::gl::ImageProcessor::SeparableBoxDownsampleFormats(),
          input.internal_format)) {
    LOG(ERROR) << "Run: input: internal format 0x" << std::hex
               << input.internal_format
               << " is read only when the host gives the coefficient "
                  "prediction texture and the output has the input's "
                  "extents (the library does not downsample it)";
    return false;
  }
  const vexa::gles::Texture2DRef inputs[] = {input_ref, coeff};
  const vexa::gles::ScopedReadLevelZero read_level_zero(inputs);
  return pipeline_->Run(input_ref, coeff, output_ref,
                        ToPipelineOptions(options));
}

bool HdrNetLinearRgbPipelineKavoImpl::RunIntelIpu6Pipeline(
    Texture2DDescriptor input_y, Texture2DDescriptor input_uv,
    Texture2DDescriptor inverse_gamma_curve,
    Texture2DDescriptor inverse_adtm_curve, Texture2DDescriptor gamma_curve,
    Texture2DDescriptor adtm_curve,
    Texture2DDescriptor input_coeff_prediction_rgb,
    Texture2DDescriptor output_y, Texture2DDescriptor output_uv,
    const RunOptions& run_options) {
  return CallAtBoundary(
      "HdrNetLinearRgbPipelineKavo::RunIntelIpu6Pipeline", false, [&] {
        return RunIpu6Impl(input_y, input_uv, inverse_gamma_curve,
                           inverse_adtm_curve, gamma_curve, adtm_curve,
                           input_coeff_prediction_rgb, output_y, output_uv,
                           run_options);
      });
}

bool HdrNetLinearRgbPipelineKavoImpl::RunIpu6Impl(
    const Texture2DDescriptor& input_y, const Texture2DDescriptor& input_uv,
    const Texture2DDescriptor& inverse_gamma_curve,
    const Texture2DDescriptor& inverse_adtm_curve,
    const Texture2DDescriptor& gamma_curve,
    const Texture2DDescriptor& adtm_curve,
    const Texture2DDescriptor& input_coeff_prediction_rgb,
    const Texture2DDescriptor& output_y, const Texture2DDescriptor& output_uv,
    const RunOptions& run_options) {
  const GlEntry entry("HdrNetLinearRgbPipelineKavo::RunIntelIpu6Pipeline",
                      context_);
  if (!entry.ok()) return false;
  const vexa::gles::ScopedTextureNameRecord recording(&own_textures_);
  const hdrnet::AffineBilateralGridShape& shape = grid0_->shape();
  if (!(shape.rows == 1 && shape.cols == 2)) {
    LOG(ERROR) << "RunIntelIpu6Pipeline needs a model whose grid has 1 row "
                  "and 2 columns, not "
               << shape.rows << " x " << shape.cols
               << " (grid0_.shape().ExtentsIJ() == (Eigen::Vector2i{1, 2}))";
    return false;
  }
  if (model_type_ != hdrnet::LUMA_WITH_HDR_RATIO) {
    LOG(ERROR) << "RunIntelIpu6Pipeline needs a LUMA_WITH_HDR_RATIO model, not "
               << hdrnet::ModelType_Name(model_type_)
               << " (model_type_ == hdrnet::LUMA_WITH_HDR_RATIO)";
    return false;
  }
  if (!CheckRunOptions("RunIntelIpu6Pipeline", run_options)) return false;
  LinearRgbPipeline::RunOptions options = ToPipelineOptions(run_options);
  if (!IsZero(input_extents_) && SizeOf(input_y) != input_extents_) {
    LOG(ERROR) << "input did not have expected extents: " << SizeOf(input_y)
               << " vs. " << creation_options_.input_extents;
    return false;
  }
  if (!IsZero(output_extents_) && SizeOf(output_y) != output_extents_) {
    LOG(ERROR) << "output did not have expected extents.";
    return false;
  }
  if (!input_coeff_prediction_rgb.IsValid()) {
    LOG(ERROR) << "input coefficient prediction is not valid";
    return false;
  }
  const vexa::gles::HostTextureUse uses[] = {
      {"input luma", vexa::gles::ToTexture2DRef(input_y), false},
      {"input chroma", vexa::gles::ToTexture2DRef(input_uv), false},
      {"inverse gamma curve", vexa::gles::ToTexture2DRef(inverse_gamma_curve),
       false},
      {"inverse ADTM curve", vexa::gles::ToTexture2DRef(inverse_adtm_curve),
       false},
      {"gamma curve", vexa::gles::ToTexture2DRef(gamma_curve), false},
      {"ADTM curve", vexa::gles::ToTexture2DRef(adtm_curve), false},
      {"input coefficient prediction",
       vexa::gles::ToTexture2DRef(input_coeff_prediction_rgb), false},
      {"output luma", vexa::gles::ToTexture2DRef(output_y), true},
      {"output chroma", vexa::gles::ToTexture2DRef(output_uv), true}};
  if (!CheckNotOwn(uses, own_textures_)) return false;
  // Name 0 is no texture; the formats are the renderer's to refuse, with
  // its own lines, so they are not checked here.
  const struct {
    const char* what;
    const Texture2DDescriptor* descriptor;
    Role role;
  } required[] = {
      {"RunIntelIpu6Pipeline: input luma", &input_y, Role::kInput},
      {"RunIntelIpu6Pipeline: input chroma", &input_uv, Role::kInput},
      {"RunIntelIpu6Pipeline: inverse gamma curve", &inverse_gamma_curve,
       Role::kInput},
      {"RunIntelIpu6Pipeline: inverse ADTM curve", &inverse_adtm_curve,
       Role::kInput},
      {"RunIntelIpu6Pipeline: gamma curve", &gamma_curve, Role::kInput},
      {"RunIntelIpu6Pipeline: ADTM curve", &adtm_curve, Role::kInput},
      {"RunIntelIpu6Pipeline: output luma", &output_y, Role::kOutput},
      {"RunIntelIpu6Pipeline: output chroma", &output_uv, Role::kOutput},
  };
  for (const auto& r : required) {
    if (!CheckHostTexture(r.what, *r.descriptor, {}, r.role)) return false;
  }
  if (!CheckCoefficientCopy(
          "RunIntelIpu6Pipeline: input coefficient prediction",
          input_coeff_prediction_rgb)) {
    return false;
  }
  if (!CheckOutputs(uses)) return false;
  // One draw writes both planes with the luma's viewport; a chroma output of
  // other extents would be partly written or clipped.
  if (SizeOf(output_uv) != SizeOf(output_y)) {
    LOG(ERROR) << "output chroma extents " << SizeOf(output_uv)
               << " differ from the output luma's " << SizeOf(output_y);
    return false;
  }

  // Stored only when the frame succeeds, so that a failed frame never
  // becomes the next frame's history.
  int grid_index = 0;
  if (current_grid_index_ < 0) {
    options.filter_options.iir_filter_strength = 0.0f;
  } else {
    grid_index = (current_grid_index_ + 1) % 2;
  }
  const hdrnet::gl::AffineBilateralGrid& current_grid = *grids_[grid_index];
  const hdrnet::gl::AffineBilateralGrid& previous_grid =
      *grids_[1 - grid_index];

  const float hdr_ratio = hdrnet::gl::NetworkHdrRatio(
      run_options.hdr_ratio, creation_options_.min_hdr_ratio,
      creation_options_.max_hdr_ratio);
  // The inputs are read at level 0 from here on.
  const vexa::gles::Texture2DRef inputs[] = {
      vexa::gles::ToTexture2DRef(input_y),
      vexa::gles::ToTexture2DRef(input_uv),
      vexa::gles::ToTexture2DRef(inverse_gamma_curve),
      vexa::gles::ToTexture2DRef(inverse_adtm_curve),
      vexa::gles::ToTexture2DRef(gamma_curve),
      vexa::gles::ToTexture2DRef(adtm_curve),
      vexa::gles::ToTexture2DRef(input_coeff_prediction_rgb)};
  const vexa::gles::ScopedReadLevelZero read_level_zero(inputs);
  if (!coeff_predictor_->PredictAndPermute(
          vexa::gles::ToTexture2DRef(input_coeff_prediction_rgb), {},
          hdr_ratio, current_grid)) {
    LOG(ERROR) << "Failed to predict affine grid";
    return false;
  }
  if (!grid_filter_->Apply(current_grid, &previous_grid, *intermediates_,
                           options.filter_options, current_grid)) {
    LOG(ERROR) << "Failed to filter grid";
    return false;
  }

  fbo_.Bind();
  fbo_.Attach(GL_COLOR_ATTACHMENT0, vexa::gles::ToTexture2DRef(output_y), 0);
  fbo_.Attach(GL_COLOR_ATTACHMENT1, vexa::gles::ToTexture2DRef(output_uv), 0);
  // The host's textures leave the framebuffer with the call, whatever its
  // outcome: a later call must never draw into a texture it was not given.
  const vexa::gles::ScopedDetach detach(
      fbo_, {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1});
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    LOG(ERROR) << "output textures cannot be rendered to.";
    return false;
  }
  hdrnet::gl::RendererOptions render_options;
  render_options.input_white_level = 1.0f;
  render_options.texture_matrix = options.texture_matrix;
  render_options.output =
      vexa::gles::RenderTargetDesc(output_y.width, output_y.height, &fbo_);
  std::tie(render_options.options_1x2.min_gain,
           render_options.options_1x2.max_gain) = GainLimits(run_options);
  render_options.options_1x2.max_gain_blend_threshold =
      run_options.max_gain_blend_threshold;
  if (!renderer_->RenderIntelIpu6Output(
          vexa::gles::ToTexture2DRef(input_y),
          vexa::gles::ToTexture2DRef(input_uv),
          vexa::gles::ToTexture2DRef(inverse_gamma_curve),
          vexa::gles::ToTexture2DRef(inverse_adtm_curve),
          vexa::gles::ToTexture2DRef(gamma_curve),
          vexa::gles::ToTexture2DRef(adtm_curve), current_grid,
          render_options)) {
    LOG(ERROR) << "Failed to render";
    return false;
  }
  current_grid_index_ = grid_index;
  return true;
}

}  // namespace kavo
