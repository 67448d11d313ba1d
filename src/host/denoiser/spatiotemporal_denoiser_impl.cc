#include "host/denoiser/spatiotemporal_denoiser_impl.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "base/context.h"
#include "base/logging.h"
#include "base/rect.h"
#include "gpu/gles/host_texture.h"
#include "gpu/gles/texture_name_record.h"
#include "host/gl_entry.h"
#include "host/service_boundary.h"
#include "image/yuv.h"
#include "spatiotemporal_denoiser/spatiotemporal_gl_denoiser.h"

namespace kavo {
namespace {

using vexa::brevo::SpatiotemporalDenoiseOptions;
using vexa::brevo::SpatiotemporalGlDenoiser;

// The GL denoiser's options for the host's run options.
SpatiotemporalDenoiseOptions ToDenoiseOptions(
    const SpatiotemporalDenoiser::RunOptions& options, int num_spatial_passes,
    float revert_factor_luma, float revert_factor_chroma) {
  SpatiotemporalDenoiseOptions denoise;
  denoise.temporal_options.align_options.reset();
  denoise.temporal_options.tile_offset_strategy =
      vexa::brevo::TileOffsetStrategy::kStochastic;
  denoise.temporal_options.iir_temporal_convergence =
      options.iir_temporal_convergence;
  denoise.temporal_options.fir_std_multiplier = 1.0f;
  denoise.temporal_options.base_frame_index = 0;
  denoise.spatial_strength = options.spatial_strength;
  denoise.noise_model = {};
  denoise.spatial_options = SpatiotemporalDenoiseOptions::SpatialDenoiseV1{
      num_spatial_passes, revert_factor_luma, revert_factor_chroma,
      {1.0f, 1.0f}};
  return denoise;
}

// Frame sizes no texture can have, refused before any arithmetic on them
// (a side near INT_MAX overflows the mean pyramid's sizes), and burst frames
// whose every buffer would be refused. Zero and negative sides are left to
// the allocations, which name them.
bool CheckFrameSize(const SpatiotemporalDenoiser::CreateOptions& options) {
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  if (options.frame_width > max_size || options.frame_height > max_size) {
    LOG(ERROR) << "The frame size " << options.frame_width << "x"
               << options.frame_height << " exceeds GL_MAX_TEXTURE_SIZE ("
               << max_size << ")";
    return false;
  }
  // An NV12 chroma plane has half the luma rows.
  if (options.mode == SpatiotemporalDenoiser::Mode::kBurstMode &&
      options.frame_height > 0 && options.frame_height % 2 != 0) {
    LOG(ERROR) << "Burst frames need an even height (the chroma plane has "
                  "half the rows), not "
               << options.frame_width << "x" << options.frame_height;
    return false;
  }
  return true;
}

// Run options no frame can use: one line, before anything is drawn or any
// state changes.
bool CheckRunOptions(const char* call,
                     const SpatiotemporalDenoiser::RunOptions& options) {
  if (!std::isfinite(options.spatial_strength) ||
      options.spatial_strength < 0.0f) {
    LOG(ERROR) << call << ": spatial_strength is " << options.spatial_strength
               << "; the multiplier from noise level to filter sigma must be "
                  "finite and 0 or more";
    return false;
  }
  return true;
}

// Checks one plane of a host buffer: plane.width must be `per_column` (1
// for luma samples, 2 for the chroma plane's bytes per U,V pair) times the
// creation size's columns, its rows the creation size's, the stride at
// least the width, and there must be memory to read.
absl::Status CheckPlane(const std::string& what, const YuvBuffer::Plane& plane,
                        int per_column, const vexa::Size& size) {
  if (plane.data == nullptr) {
    return absl::InvalidArgumentError(absl::StrCat(what, " has no data."));
  }
  if (plane.width != size.width * per_column || plane.height != size.height) {
    return absl::InvalidArgumentError(absl::StrCat(
        what, " is ", plane.width, " x ", plane.height,
        " but the denoiser was created for ", size.width * per_column, " x ",
        size.height, "."));
  }
  if (plane.stride < plane.width) {
    return absl::InvalidArgumentError(
        absl::StrCat(what, " has a stride of ", plane.stride,
                     " bytes, less than its width of ", plane.width, "."));
  }
  return absl::OkStatus();
}

// Both planes of one host buffer, for a frame of `luma_size`; the chroma
// plane's width is in bytes.
absl::Status CheckBuffer(const std::string& what, const YuvBuffer& buffer,
                         const vexa::Size& luma_size,
                         const vexa::Size& chroma_size) {
  absl::Status status =
      CheckPlane(what + ": the luma plane", buffer.planes[0], 1, luma_size);
  if (!status.ok()) return status;
  return CheckPlane(what + ": the chroma plane", buffer.planes[1], 2,
                    chroma_size);
}

}  // namespace

struct SpatiotemporalDenoiserImpl::State {
  vexa::Context context;
  SpatiotemporalGlDenoiser denoiser;
  Mode mode;
  std::variant<SpatiotemporalGlDenoiser::PerFrameResources,
               SpatiotemporalGlDenoiser::BurstResources>
      resources;
};

std::unique_ptr<SpatiotemporalDenoiser> SpatiotemporalDenoiserImpl::Create(
    const CreateOptions& options) {
  const GlEntry entry("SpatiotemporalDenoiser::CreateInstance");
  if (!entry.ok()) return nullptr;
  auto impl = std::make_unique<SpatiotemporalDenoiserImpl>(options);
  if (!impl->is_valid()) return nullptr;
  return impl;
}

SpatiotemporalDenoiserImpl::SpatiotemporalDenoiserImpl(
    const CreateOptions& options)
    : own_textures_([this] {
        return context_.Locate() == CreatingContext::Where::kCreating;
      }) {
  // Any other mode value: no state, no line.
  if (options.mode != Mode::kBurstMode && options.mode != Mode::kIirMode) {
    return;
  }
  if (!CheckFrameSize(options) || !context_.IsValid()) return;
  // Every texture made from here on is the service's own.
  const vexa::gles::ScopedTextureNameRecord record(&own_textures_);
  SpatiotemporalGlDenoiser denoiser;
  if (!denoiser.IsValid()) {
    LOG(ERROR) << "Failed to build the denoiser's shader programs.";
    return;
  }
  const vexa::Size size{options.frame_width, options.frame_height};
  switch (options.mode) {
    case Mode::kBurstMode: {
      auto resources = denoiser.AllocateBurstResources(size);
      if (!resources.ok()) {
        LOG(ERROR) << "Failed to allocate BurstResources: "
                   << resources.status().message();
        return;
      }
      state_.reset(new State{vexa::Context(), std::move(denoiser),
                             options.mode, *std::move(resources)});
      return;
    }
    case Mode::kIirMode: {
      auto resources = denoiser.AllocatePerFrameResources(size);
      if (!resources.ok()) {
        LOG(ERROR) << "Failed to allocate PerFrameResources: "
                   << resources.status().message();
        return;
      }
      state_.reset(new State{vexa::Context(), std::move(denoiser),
                             options.mode, *std::move(resources)});
      return;
    }
  }
}

// With the creating context current the GL objects are deleted; without it
// they are left to that context.
SpatiotemporalDenoiserImpl::~SpatiotemporalDenoiserImpl() {
  context_.BeginDestruction("SpatiotemporalDenoiser");
}

bool SpatiotemporalDenoiserImpl::RunBurstDenoise(
    const std::vector<YuvBuffer>& input_yuv_buffers,
    YuvBuffer output_yuv_buffer, const RunOptions& options) {
  return CallAtBoundary(
      "SpatiotemporalDenoiser::RunBurstDenoise", false,
      [&] { return Burst(input_yuv_buffers, output_yuv_buffer, options); });
}

bool SpatiotemporalDenoiserImpl::RunIirDenoise(
    Texture2DDescriptor input_luma, Texture2DDescriptor input_chroma,
    Texture2DDescriptor output_luma, Texture2DDescriptor output_chroma,
    const RunOptions& options) {
  return CallAtBoundary(
      "SpatiotemporalDenoiser::RunIirDenoise", false, [&] {
        return Iir(input_luma, input_chroma, output_luma, output_chroma,
                   options);
      });
}

bool SpatiotemporalDenoiserImpl::Burst(
    const std::vector<YuvBuffer>& input_yuv_buffers,
    const YuvBuffer& output_yuv_buffer, const RunOptions& options) {
  const GlEntry entry("SpatiotemporalDenoiser::RunBurstDenoise", context_);
  if (!entry.ok()) return false;
  // A texture a call makes is the service's own too.
  const vexa::gles::ScopedTextureNameRecord recording(&own_textures_);
  if (state_->mode != Mode::kBurstMode) {
    LOG(ERROR) << "The STdenoiser wasn't initialized in burst mode";
    return false;
  }
  if (!CheckRunOptions("RunBurstDenoise", options)) return false;
  if (input_yuv_buffers.size() > static_cast<size_t>(kMaxBurstFrames)) {
    LOG(ERROR) << "RunBurstDenoise: a burst of " << input_yuv_buffers.size()
               << " frames is longer than the " << kMaxBurstFrames
               << " it may have";
    return false;
  }
  auto& resources =
      std::get<SpatiotemporalGlDenoiser::BurstResources>(state_->resources);
  // Every plane is checked against the creation size before a view is
  // made, so nothing is read or written past a host plane.
  std::vector<vexa::YuvReadView> views;
  views.reserve(input_yuv_buffers.size());
  for (size_t i = 0; i < input_yuv_buffers.size(); ++i) {
    const YuvBuffer& buffer = input_yuv_buffers[i];
    const absl::Status status =
        CheckBuffer(absl::StrCat("RunBurstDenoise: input frame ", i), buffer,
                    resources.luma_size, resources.chroma_size);
    if (!status.ok()) {
      LOG(ERROR) << status.message();
      return false;
    }
    absl::StatusOr<vexa::YuvReadView> view = vexa::YuvReadView::Create(
        buffer.planes[0].width, buffer.planes[0].height,
        buffer.planes[0].stride, buffer.planes[0].data,
        buffer.planes[1].width / 2, buffer.planes[1].height,
        buffer.planes[1].stride, buffer.planes[1].data,
        vexa::YuvFormat::kNv12);
    if (!view.ok()) {
      LOG(ERROR) << "RunBurstDenoise: input frame " << i << ": "
                 << view.status().message();
      return false;
    }
    views.push_back(*view);
  }
  absl::Status status =
      CheckBuffer("RunBurstDenoise: the output buffer", output_yuv_buffer,
                  resources.luma_size, resources.chroma_size);
  if (!status.ok()) {
    LOG(ERROR) << status.message();
    return false;
  }
  const YuvBuffer::Plane* planes = output_yuv_buffer.planes;
  // The host hands its output planes over for writing.
  absl::StatusOr<vexa::YuvWriteView> output = vexa::YuvWriteView::Create(
      planes[0].width, planes[0].height, planes[0].stride,
      const_cast<uint8_t*>(planes[0].data), planes[1].width / 2,
      planes[1].height, planes[1].stride,
      const_cast<uint8_t*>(planes[1].data), vexa::YuvFormat::kNv12);
  if (!output.ok()) {
    LOG(ERROR) << "RunBurstDenoise: the output buffer: "
               << output.status().message();
    return false;
  }
  status = state_->denoiser.Run(
      state_->context, views,
      ToDenoiseOptions(options, options.num_spatial_passes, 0.25f, 0.1f),
      *output, resources, nullptr, nullptr);
  if (!status.ok()) {
    LOG(ERROR) << "RunBurstDenoise: " << status.message();
    return false;
  }
  return true;
}

bool SpatiotemporalDenoiserImpl::Iir(const Texture2DDescriptor& input_luma,
                                     const Texture2DDescriptor& input_chroma,
                                     const Texture2DDescriptor& output_luma,
                                     const Texture2DDescriptor& output_chroma,
                                     const RunOptions& options) {
  const GlEntry entry("SpatiotemporalDenoiser::RunIirDenoise", context_);
  if (!entry.ok()) return false;
  const vexa::gles::ScopedTextureNameRecord recording(&own_textures_);
  if (state_->mode != Mode::kIirMode) {
    LOG(ERROR) << "The STdenoiser wasn't initialized in IIR mode";
    return false;
  }
  if (!CheckRunOptions("RunIirDenoise", options)) return false;
  const vexa::gles::HostTextureUse uses[] = {
      {"input luma", vexa::gles::ToTexture2DRef(input_luma), false},
      {"input chroma", vexa::gles::ToTexture2DRef(input_chroma), false},
      {"output luma", vexa::gles::ToTexture2DRef(output_luma), true},
      {"output chroma", vexa::gles::ToTexture2DRef(output_chroma), true}};
  const std::string own = vexa::gles::ServiceTextureProblem(uses, own_textures_);
  if (!own.empty()) {
    LOG(ERROR) << "RunIirDenoise: " << own;
    return false;
  }
  auto& resources = std::get<SpatiotemporalGlDenoiser::PerFrameResources>(
      state_->resources);
  // No spatial filtering asked for: one pass that reverts fully, which
  // copies the temporal result into the host's textures.
  const bool unfiltered = options.num_spatial_passes <= 0;
  const SpatiotemporalDenoiseOptions denoise = ToDenoiseOptions(
      options, std::max(1, options.num_spatial_passes),
      unfiltered ? 1.0f : 0.25f, unfiltered ? 1.0f : 0.1f);
  const absl::Status status = state_->denoiser.Run(
      vexa::gles::ToTexture2DRef(input_luma),
      vexa::gles::ToTexture2DRef(input_chroma), denoise,
      vexa::gles::ToTexture2DRef(output_luma),
      vexa::gles::ToTexture2DRef(output_chroma), resources,
      options.reset_temporal_buffer);
  if (!status.ok()) {
    LOG(ERROR) << "RunIirDenoise: " << status.message();
    return false;
  }
  return true;
}

}  // namespace kavo
