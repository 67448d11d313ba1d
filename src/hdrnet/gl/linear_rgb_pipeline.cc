/*
 * Builds and runs the linear RGB HDRnet frame path on one GL context. The constructor checks that
 * half-float targets can be drawn into, then builds the shader manager, coefficient predictor,
 * renderer, grid filter, framebuffer and image processor, then the textures and two grids, and
 * finally fixes the extents; `valid_` is set only at the end, so any early return leaves the
 * pipeline unusable. SetInputOutputExtents allocates the extent-dependent targets all-or-nothing.
 * Run downsamples as needed, predicts into one of the two grids, filters it against the other,
 * renders through it, and optionally transfers hue; the grid index is committed only on success.
 * NetworkHdrRatio clamps the per-frame ratio handed to the network.
 */
#include "hdrnet/gl/linear_rgb_pipeline.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "absl/algorithm/container.h"
#include "base/str_format.h"
#include "base/logging.h"
#include "shader_resources.h"

namespace hdrnet {
namespace gl {

namespace {

// True only when both axes are 0, the "not fixed" marker; a 0 x 540 size is not zero and counts as
// fixed.
bool IsZero(const vexa::Size& size) {
  return size.width == 0 && size.height == 0;
}

vexa::Size SizeOf(const vexa::gles::Texture2DRef& texture) {
  return vexa::Size{texture.width(), texture.height()};
}

Eigen::Vector2i ToVector(const vexa::Size& size) {
  return Eigen::Vector2i(size.width, size.height);
}

// Whether the renderer can read `format` and the box downsample can write
// and read it.
bool IsSupportedIntermediateFormat(GLenum format) {
  return absl::c_linear_search(
             ImageProcessor::SeparableBoxDownsampleFormats(), format) &&
         absl::c_linear_search(Renderer::InputInternalFormats(), format);
}

// Equal sizes fit. For an input of 1920x1080, an output of 960x540 fits, but 1920x1200 fails on
// height; any negative axis also fails.
bool ExtentsFit(const vexa::Size& input, const vexa::Size& output) {
  return output.width <= input.width && output.height <= input.height &&
         input.width >= 0 && input.height >= 0 && output.width >= 0 &&
         output.height >= 0;
}

// The network's activations and the grid are GL_RGBA16F, the grid filter's
// intermediates GL_RG16F or GL_RGBA16F; OpenGL ES 3.0 renders to none of
// them without a colour-buffer extension, and a pass into an incomplete
// framebuffer draws nothing while reporting nothing. Asked once, before
// any of them is made, so that such a context is refused in one line.
bool CanRenderHalfFloat() {
  struct Probe {
    GLenum target;
    GLenum format;
    const char* name;
  };
  const Probe probes[] = {{GL_TEXTURE_2D, GL_RGBA16F, "2D GL_RGBA16F"},
                          {GL_TEXTURE_3D, GL_RGBA16F, "3D GL_RGBA16F"},
                          {GL_TEXTURE_3D, GL_RG16F, "3D GL_RG16F"}};
  // Stops at the first probe that fails, so a refused context logs exactly one line.
  for (const Probe& probe : probes) {
    if (!vexa::gles::IsColorRenderableFormat(probe.target, probe.format)) {
      LOG(ERROR) << "This GL context cannot render to " << probe.name
                 << " textures, which the HDRnet network, its grid and the "
                    "grid filter draw into: it needs "
                    "GL_EXT_color_buffer_half_float or "
                    "GL_EXT_color_buffer_float.";
      return false;
    }
  }
  return true;
}

// Whether a render target made for `what` exists and can be drawn into;
// one line when GL made the texture but cannot render to it (a refused
// texture has logged its own).
bool IsUsable(const vexa::gles::Texture2DRenderTarget& target,
              const char* what) {
  if (target.IsComplete()) return true;
  // A valid texture behind an incomplete target means GL made it but cannot draw into it; an
  // invalid texture was refused on creation and has already logged.
  if (target.texture().IsValid()) {
    LOG(ERROR) << vexa::StrFormat(
        "GL cannot render to the %s (%dx%d, internal format 0x%x).", what,
        target.texture().width(), target.texture().height(),
        target.texture().internal_format());
  }
  return false;
}

}  // namespace

// The order matters: the image processor takes the shader manager's shaders, and the grids,
// intermediates and network-input texture take their shape or format from the predictor, so those
// are built after it.
LinearRgbPipeline::LinearRgbPipeline(const CreationOptions& creation_options,
                                     const SavedTfModel& model)
    : creation_options_(creation_options) {
  if (!CanRenderHalfFloat()) return;
  const FileToc* tables[] = {shader_resources_create()};
  shader_manager_ = std::make_unique<vexa::gles::ShaderManager>(
      tables, absl::Span<const vexa::gles::ShaderModification>());
  coeff_predictor_ =
      std::make_unique<GpuCoeffPredictor>(model, /*is_face_roi_model=*/false);
  if (!coeff_predictor_->IsValid()) {
    LOG(ERROR) << "coeff_predictor_.IsValid()";
    return;
  }
  model_type_ = coeff_predictor_->GetModelType();
  if (model.guide_coeffs.empty()) {
    LOG(ERROR) << "the model has no guide coefficients";
    return;
  }
  // The emptiness check above guards this index; only the first guide-coefficient set is used.
  renderer_ = std::make_unique<Renderer>(model.guide_coeffs[0],
                                         RendererCurves1x2{});
  if (!renderer_->IsValid()) {
    LOG(ERROR) << "renderer_.IsValid()";
    return;
  }
  grid_filter_ = std::make_unique<AffineBilateralGridFilter>();
  if (!grid_filter_->IsValid()) {
    LOG(ERROR) << "grid_filter_.IsValid()";
    return;
  }
  if (!fbo_.IsValid()) {
    LOG(ERROR) << "fbo_.IsValid()";
    return;
  }
  image_processor_ = std::make_unique<ImageProcessor>(shader_manager_->shaders());
  if (!image_processor_->IsValid()) {
    LOG(ERROR) << "image_processor_.IsValid()";
    return;
  }
  // Below, a texture GL refuses has logged its own line.
  vexa::gles::Texture2D coeff_input =
      coeff_predictor_->AllocateInputTexture(GpuCoeffPredictor::kOutputInternalFormat);
  if (!coeff_input.IsValid()) return;
  // Wraps the predictor's input texture as a render target; in Run it is the destination of the
  // downsample to network size.
  coeff_prediction_.emplace(std::move(coeff_input));
  if (!IsUsable(*coeff_prediction_, "network input")) return;
  // A 1x1 texture that ComputeLumaOffset writes and the 1x2 render then reads.
  gray_offset_tex_ = vexa::gles::Texture2D(GL_R8, 1, 1, 1);
  if (!gray_offset_tex_.IsValid()) return;
  const AffineBilateralGridShape& shape = coeff_predictor_->output_shape();
  grid0_ = std::make_unique<AffineBilateralGrid>(shape);
  grid1_ = std::make_unique<AffineBilateralGrid>(shape);
  if (!grid0_->IsValid() || !grid1_->IsValid()) return;
  // The two grids alternate: each frame writes one and reads the other as its history.
  grids_ = {grid0_.get(), grid1_.get()};
  if (creation_options.support_post_process) {
    hue_transfer_ = std::make_unique<HsvTransferProcessor>(
        HsvTransferProcessorOptions{/*saturation_ratio_cap=*/1.7f,
                                    /*brightness_ratio_cap=*/8.0f});
    if (!hue_transfer_->IsValid()) {
      LOG(ERROR) << "hue_transfer_->IsValid()";
      return;
    }
  }
  intermediates_.emplace(AffineBilateralGridFilter::Intermediates::Allocate(shape));
  if (!intermediates_->intermediate1.IsValid() ||
      !intermediates_->intermediate2.IsValid()) {
    return;
  }
  // Checked here so that construction logs its own line; SetInputOutputExtents returns false
  // without logging for this case.
  if (!ExtentsFit(creation_options.input_extents,
                  creation_options.output_extents)) {
    LOG(ERROR) << "SetInputOutputExtents(creation_options.input_extents, "
                  "creation_options.output_extents)";
    return;
  }
  // Past the extents, SetInputOutputExtents logs its own refusal.
  if (!SetInputOutputExtents(creation_options.input_extents,
                             creation_options.output_extents)) {
    return;
  }
  // Checked last, although the model type is known much earlier, so a LUMA_WITH_FACE model still
  // builds every member before being refused.
  if (model_type_ == LUMA_WITH_FACE) {
    LOG(ERROR) << "model_type_ != hdrnet::LUMA_WITH_FACE";
    return;
  }
  valid_ = true;
}

bool LinearRgbPipeline::SetInputOutputExtents(vexa::Size input_extents,
                                              vexa::Size output_extents) {
  if (!ExtentsFit(input_extents, output_extents)) return false;
  // Only a fixed output that differs from the input needs the downsample. Input 1920x1080 and
  // output 960x540 gives true; an output of 0x0 or 1920x1080 gives false.
  const bool needs_downsampled_input =
      !IsZero(output_extents) && output_extents != input_extents;
  // The hue target is sized to the input, so it needs fixed input extents as well as a built
  // post-process.
  const bool needs_hue_target = !IsZero(input_extents) && hue_transfer_;
  const GLenum format = creation_options_.intermediate_format;
  // Refused here rather than on the first frame that would need it.
  if (needs_downsampled_input || needs_hue_target) {
    if (!IsSupportedIntermediateFormat(format)) {
      LOG(ERROR) << vexa::StrFormat("unsupported intermediate format: 0x%x",
                                    format);
      return false;
    }
    // A format both passes read may still be one this driver cannot store
    // or draw into (GL_BGRA8_EXT on many): one line, before any allocation.
    if (!vexa::gles::IsColorRenderableFormat(GL_TEXTURE_2D, format)) {
      LOG(ERROR) << vexa::StrFormat(
          "intermediate format 0x%x: this GL context cannot make or render "
          "to textures of it.",
          format);
      return false;
    }
  }

  // Everything is made before anything is replaced, so that a refusal
  // leaves the pipeline as it was.
  std::optional<vexa::gles::Texture2DRenderTarget> coeff_intermediate;
  // With unfixed input extents there is no intermediate, so Run can only proceed when the caller
  // supplies a network input texture.
  if (!IsZero(input_extents)) {
    const vexa::gles::Texture2D& coeff = coeff_prediction_->texture();
    coeff_intermediate.emplace(
        ImageProcessor::AllocateSeparableBoxDownsampleIntermediate(
            coeff.ref().internal_format(), ToVector(input_extents),
            Eigen::Vector2i(coeff.ref().width(), coeff.ref().height())));
    if (!IsUsable(*coeff_intermediate, "network input's intermediate")) {
      return false;
    }
  }
  vexa::gles::Texture2D hue_target;
  if (needs_hue_target) {
    hue_target = vexa::gles::Texture2D(format, ToVector(input_extents), 1);
    if (!hue_target.IsValid()) return false;
  }
  std::optional<vexa::gles::Texture2DRenderTarget> downsampled;
  std::optional<vexa::gles::Texture2DRenderTarget> downsample_intermediate;
  if (needs_downsampled_input) {
    downsampled.emplace(format, ToVector(output_extents));
    if (!IsUsable(*downsampled, "downsampled input")) return false;
    downsample_intermediate.emplace(
        ImageProcessor::AllocateSeparableBoxDownsampleIntermediate(
            format, ToVector(input_extents), ToVector(output_extents)));
    if (!IsUsable(*downsample_intermediate,
                  "downsampled input's intermediate")) {
      return false;
    }
  }

  // Reached only after every allocation has succeeded; each member is replaced wholesale, so a
  // target no longer needed becomes empty.
  input_extents_ = input_extents;
  output_extents_ = output_extents;
  downsample_to_coeff_prediction_intermediate_ = std::move(coeff_intermediate);
  hue_transfer_target_ = std::move(hue_target);
  downsampled_input_ = std::move(downsampled);
  downsample_input_intermediate_ = std::move(downsample_intermediate);
  return true;
}

bool LinearRgbPipeline::Run(vexa::gles::Texture2DRef input,
                            vexa::gles::Texture2DRef input_coeff_prediction,
                            vexa::gles::Texture2DRef output,
                            const RunOptions& options) {
  if (!valid_) {
    LOG(ERROR) << "the pipeline was not built";
    return false;
  }
  // Extents of 0x0 accept any size; otherwise the real texture size must match exactly.
  if (!IsZero(input_extents_) && SizeOf(input) != input_extents_) {
    LOG(ERROR) << "input did not have expected extents: " << SizeOf(input)
               << " vs. " << creation_options_.input_extents;
    return false;
  }
  if (!IsZero(output_extents_) && SizeOf(output) != output_extents_) {
    LOG(ERROR) << "output did not have expected extents.";
    return false;
  }
  if (input.id() == 0 || output.id() == 0) {
    LOG(ERROR) << "input and output textures must not be 0";
    return false;
  }
  // A ratio the network refuses is refused before the downsamples draw.
  const float hdr_ratio =
      model_type_ == LUMA_WITH_HDR_RATIO
          ? NetworkHdrRatio(options.hdr_ratio, creation_options_.min_hdr_ratio,
                            creation_options_.max_hdr_ratio)
          : -1.0f;
  if (!coeff_predictor_->AcceptsHdrRatio(hdr_ratio)) return false;

  vexa::gles::Texture2DRef input_texture_to_use = input;
  // Decided by the actual texture sizes. A differing pair is still refused unless fixed extents
  // asked for the downsample at setup.
  if (SizeOf(input) != SizeOf(output)) {
    if (IsZero(output_extents_) || !downsampled_input_) {
      LOG(ERROR) << "Downsampling to output resolution is disabled!";
      return false;
    }
    if (!image_processor_->SeparableBoxDownsample(
            input, /*clamp_output=*/true, *downsample_input_intermediate_,
            downsampled_input_->render_target_desc())) {
      LOG(ERROR) << "Failed to downsample to output resolution.";
      return false;
    }
    input_texture_to_use = downsampled_input_->texture().ref();
  }

  vexa::gles::Texture2DRef coeff_prediction_input = input_coeff_prediction;
  // Texture name 0 means the pipeline makes the network input itself by downsampling the
  // full-resolution input, not the already downsampled copy.
  if (input_coeff_prediction.id() == 0) {
    if (IsZero(input_extents_) ||
        !downsample_to_coeff_prediction_intermediate_) {
      LOG(ERROR) << "Downsampling to coeff prediction is disabled";
      return false;
    }
    if (!image_processor_->SeparableBoxDownsample(
            input, /*clamp_output=*/true,
            *downsample_to_coeff_prediction_intermediate_,
            coeff_prediction_->render_target_desc())) {
      LOG(ERROR) << "Failed to downsample to coefficient prediction "
                    "resolution.";
      return false;
    }
    coeff_prediction_input = coeff_prediction_->texture().ref();
  }

  // The index is stored only when the frame succeeds: a failed frame's
  // partly written grid must not become the next frame's history.
  AffineBilateralGridFilterOptions filter_options = options.filter_options;
  // The first frame has no history, so it writes grid 0 with the temporal filter off. After that
  // the index alternates 0, 1, 0, and the previous grid is always the other slot.
  int grid_index = 0;
  if (current_grid_index_ < 0) {
    filter_options.iir_filter_strength = 0.0f;
  } else {
    grid_index = (current_grid_index_ + 1) % 2;
  }
  const AffineBilateralGrid& current_grid = *grids_[grid_index];
  const AffineBilateralGrid& previous_grid = *grids_[1 - grid_index];

  if (!coeff_predictor_->PredictAndPermute(coeff_prediction_input, {},
                                           hdr_ratio, current_grid)) {
    LOG(ERROR) << "Failed to predict affine grid.";
    return false;
  }
  // The current grid is both read and written here, filtered against the previous frame's grid
  // using the shared intermediates.
  if (!grid_filter_->Apply(current_grid, &previous_grid, *intermediates_,
                           filter_options, current_grid)) {
    LOG(ERROR) << "Failed to filter grid";
    return false;
  }

  // With post-processing requested and built, the render goes into the hue-transfer target and
  // Transfer later writes the output; otherwise the render goes straight into the output.
  fbo_.Bind();
  vexa::gles::Texture2DRef target = output;
  if (options.run_post_process && hue_transfer_) {
    // Name 0 means the target was never allocated, because the input extents are not fixed.
    if (hue_transfer_target_.ref().id() == 0) {
      LOG(ERROR) << "Hue transfer is disabled because input extents are "
                    "unknown. Did you call SetInputOutputExtents()?";
      return false;
    }
    target = hue_transfer_target_.ref();
  }
  fbo_.Attach(GL_COLOR_ATTACHMENT0, target, 0);
  // The host's output leaves the framebuffer with the frame, whatever its
  // outcome: a later frame must never draw into a texture it was not given.
  const vexa::gles::ScopedDetach detach(fbo_, {GL_COLOR_ATTACHMENT0});
  // A host texture that cannot be drawn into would otherwise be "rendered"
  // without a pixel written.
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    LOG(ERROR) << "output texture cannot be rendered to.";
    return false;
  }

  RendererOptions render_options;
  render_options.input_white_level = 1.0f;
  render_options.texture_matrix = options.texture_matrix;
  render_options.output =
      vexa::gles::RenderTargetDesc(output.width(), output.height(), &fbo_);
  const AffineBilateralGridShape& shape = grid0_->shape();
  // The gain, gray-offset and desaturate settings reach the renderer only for a 1x2 grid; other
  // grid shapes ignore them.
  if (shape.rows == 1 && shape.cols == 2) {
    // The offset is evaluated on this frame's filtered grid, so it follows the same temporal
    // smoothing as the render.
    if (options.gray_offset_max > 0.0f) {
      if (!renderer_->ComputeLumaOffset(current_grid,
                                        options.gray_offset_eval_point,
                                        options.gray_offset_max,
                                        gray_offset_tex_.ref())) {
        LOG(ERROR) << "Failed to compute luma offset";
        return false;
      }
      render_options.options_1x2.gray_offset_tex = gray_offset_tex_.ref();
    }
    // A value of 0 or less leaves the renderer's own default in place.
    if (options.min_gain > 0.0f) {
      render_options.options_1x2.min_gain = options.min_gain;
    }
    if (options.max_gain > 0.0f) {
      render_options.options_1x2.max_gain = options.max_gain;
    }
    render_options.options_1x2.max_gain_blend_threshold =
        options.max_gain_blend_threshold;
    render_options.options_1x2.desaturate_strength =
        options.desaturate_strength;
  }
  if (!renderer_->Render(input_texture_to_use, current_grid, render_options)) {
    LOG(ERROR) << "Failed to render.";
    return false;
  }
  // The framebuffer is unbound before returning or handing the textures to the hue transfer.
  vexa::gles::Framebuffer::UnbindAll();
  // The frame is complete here, so this grid becomes the history for the next frame.
  if (!options.run_post_process) {
    current_grid_index_ = grid_index;
    return true;
  }
  // Here the render has already gone directly into the output, because the target choice above
  // also required `hue_transfer_`, but the frame still fails and the grid index does not advance.
  if (!hue_transfer_) {
    LOG(ERROR) << "Instance created with support_post_process == false, but "
                  "post-processing was requested";
    return false;
  }
  // Takes the original input, not the downsampled one, together with the rendered intermediate,
  // and writes the output.
  if (!hue_transfer_->Transfer(input, hue_transfer_target_.ref(), output)) {
    LOG(ERROR) << "Failed in post-processing";
    return false;
  }
  current_grid_index_ = grid_index;
  return true;
}

float NetworkHdrRatio(float hdr_ratio, float min_hdr_ratio,
                      float max_hdr_ratio) {
  // The negated comparison also catches NaN, which fails every ordered comparison. With min 1 and
  // max 12: 0.5 gives 1, 20 gives 12, 4 gives 4, and -1 is passed through as -1.
  if (!(hdr_ratio > 0.0f)) return hdr_ratio;
  if (hdr_ratio < min_hdr_ratio) return min_hdr_ratio;
  if (hdr_ratio > max_hdr_ratio) return max_hdr_ratio;
  return hdr_ratio;
}

}  // namespace gl
}  // namespace hdrnet
