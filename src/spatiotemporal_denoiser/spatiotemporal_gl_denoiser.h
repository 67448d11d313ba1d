// The spatiotemporal NV12 denoiser on OpenGL ES 3.0.
//
// A temporal filter clamps the accumulated estimate into the new frame's
// local range (3 x 3 mean +- one standard deviation) before blending the
// two; a spatial filter (dilated 3 x 3 joint bilateral passes with luma
// range weights) follows, its range sigma set by a noise level measured on
// the GPU. Luma is one GL_R8 channel, chroma two GL_RG8 channels (the bytes
// of each NV12 UV pair) at half resolution.
//
// Burst road: the frames of a burst, in CPU memory, are uploaded one by one
// and merged from the last to the first (the reference frame), filtered
// spatially, packed into RGBA8 textures and read back into the output.
//
//   vexa::brevo::SpatiotemporalGlDenoiser denoiser;  // GL context current
//   if (!denoiser.IsValid()) return;
//   auto resources = denoiser.AllocateBurstResources({1920, 1080});
//   absl::Status status = denoiser.Run(context, frames, options, output,
//                                      *resources, nullptr, nullptr);
//
// IIR road: one frame per call, as host textures. The temporal filter mixes
// it with the previous call's temporally filtered frame, kept in the
// denoiser's own textures; the spatial passes then write into the host's
// output textures.
//
//   auto state = denoiser.AllocatePerFrameResources({1920, 1080});
//   absl::Status status = denoiser.Run(in_y, in_uv, options, out_y, out_uv,
//                                      *state, /*reset_temporal_buffers=*/false);
//
// Every call runs on the caller's thread with the caller's context current;
// no call restores the caller's GL state as a whole.
#ifndef VEXA_SPATIOTEMPORAL_DENOISER_SPATIOTEMPORAL_GL_DENOISER_H_
#define VEXA_SPATIOTEMPORAL_DENOISER_SPATIOTEMPORAL_GL_DENOISER_H_

#include <GLES3/gl3.h>

#include <functional>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "base/context.h"
#include "base/log_saver.h"
#include "base/rect.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/sampler.h"
#include "gpu/gles/screen_space_rect.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/shader_program.h"
#include "gpu/gles/texture_2d.h"
#include "gpu/gles/texture_2d_render_target.h"
#include "gpu/gles/texture_binder.h"
#include "gpu/gles/texture_reader.h"
#include "image/yuv.h"
#include "spatiotemporal_denoiser/average_r8_calculator.h"
#include "spatiotemporal_denoiser/spatiotemporal_denoise_options.h"

namespace vexa {
namespace brevo {

class SpatiotemporalGlDenoiser {
 public:
  // More spatial passes are refused: the first pass's dilation is
  // 2^(passes - 1) texels, and 16 passes already reach 32768 texels.
  static constexpr int kMaxSpatialPasses = 16;

  // One frame: GL_R8 luma and GL_RG8 chroma.
  struct Accumulator {
    gles::Texture2D luma;
    gles::Texture2D chroma;
  };

  // Ping-pong frames: each pass reads `input` and draws into `output`, and
  // Swap() then hands its result on as the next pass's `input`.
  struct AccumulatorPair {
    AccumulatorPair(const Size& luma_size, const Size& chroma_size);
    void Swap();

    Accumulator input;
    Accumulator output;
    gles::Framebuffer framebuffer;
  };

  // The local luma standard deviation of the temporal luma pass, written as
  // its second output through a framebuffer with two draw buffers.
  struct LumaStddevRenderTarget {
    gles::Texture2D stddev;
    gles::Framebuffer framebuffer;
  };

  // Everything the burst road draws into, for frames of one size. Contents
  // are undefined between runs.
  struct BurstResources {
    BurstResources(const Size& size, AverageR8Calculator::Resources pyramid);

    const Size luma_size;
    // Half the luma size, each side rounded half away from zero.
    const Size chroma_size;
    AccumulatorPair accumulator_pair;
    // The frame being merged.
    gles::Texture2D input_luma;
    gles::Texture2D input_chroma;
    LumaStddevRenderTarget luma_stddev;
    // The result laid out as RGBA8 texels (4 luma samples or 2 UV pairs per
    // texel) for one read per plane.
    gles::Texture2DRenderTarget luma_rgba_texture;
    gles::Texture2DRenderTarget chroma_rgba_texture;
    AverageR8Calculator::Resources stddev_avg_res;
  };

  // Everything the IIR road keeps and draws into, for frames of one size.
  // `temporal_accumulator_pair.input` holds the temporal state between
  // calls; `has_history` says whether a call has put one there.
  struct PerFrameResources {
    PerFrameResources(const Size& size, AverageR8Calculator::Resources pyramid);

    const Size luma_size;
    // Half the luma size, each side rounded half away from zero.
    const Size chroma_size;
    AccumulatorPair temporal_accumulator_pair;
    AccumulatorPair spatial_accumulator_pair;
    LumaStddevRenderTarget luma_stddev;
    AverageR8Calculator::Resources stddev_avg_res;
    // False until a call has written the temporal state: the textures start
    // undefined, so the first call blends the frame with itself.
    bool has_history = false;
  };

  // Compiles the six programs and the mean calculator's program; the
  // caller's GL context must be current. A program that fails to compile or
  // link (logged by the shader layer) leaves the denoiser not valid.
  SpatiotemporalGlDenoiser();
  SpatiotemporalGlDenoiser(SpatiotemporalGlDenoiser&&) = default;
  SpatiotemporalGlDenoiser& operator=(SpatiotemporalGlDenoiser&&) = default;

  bool IsValid() const { return valid_; }

  // The burst road's textures for frames of `size`. Fails with the mean
  // calculator's size errors, InvalidArgument when the width is not a
  // multiple of 4 (packing puts 4 luma samples in one RGBA8 texel), or
  // Internal when the driver refused a texture or cannot render to one.
  absl::StatusOr<BurstResources> AllocateBurstResources(const Size& size);

  // The IIR road's textures for frames of `size`. Fails with the mean
  // calculator's size errors, or Internal when the driver refused a texture
  // or cannot render to one.
  absl::StatusOr<PerFrameResources> AllocatePerFrameResources(const Size& size);

  // One frame of the IIR road: blends the host's input textures with the
  // kept temporal state (or with themselves when `reset_temporal_buffers`
  // is set or no call has run yet), keeps the blend as the next call's
  // history, and renders `options.spatial_options` (SpatialDenoiseV1, 1 to
  // kMaxSpatialPasses passes) of it into the host's output textures.
  // Refused with InvalidArgument before anything is drawn: a texture of
  // name 0, a name that is not a texture or a texture of another target
  // than GL_TEXTURE_2D (which leaves GL_INVALID_OPERATION recorded, see
  // gles::Texture2DProblem); a texture declared in an integer format; a
  // luma texture whose declared size is not the frame size or a chroma
  // texture whose declared size is not the chroma size; an input with no
  // storage at level 0 (gles::InputStorageProblem); an output that is
  // also another texture of the call; an output GL cannot render to
  // (framebuffer not complete). The inputs are read at level 0 whatever
  // their base level (gles::ScopedReadLevelZero). Afterwards the spatial
  // pair's framebuffer is bound with
  // nothing attached at colour attachment 0 (the host's texture is
  // detached), the viewport is the output chroma texture's size and no
  // program is current.
  absl::Status Run(gles::Texture2DRef input_luma,
                   gles::Texture2DRef input_chroma,
                   const SpatiotemporalDenoiseOptions& options,
                   gles::Texture2DRef output_luma,
                   gles::Texture2DRef output_chroma,
                   PerFrameResources& resources, bool reset_temporal_buffers);

  // Denoises a burst of at least two frames into `output_view`. Frame
  // `options.temporal_options.base_frame_index` is the reference frame. Every
  // frame must have the resources' luma and chroma sizes (row strides of at
  // least one row are honoured); both output planes must have those sizes
  // too. Inputs are all checked before anything is uploaded and both output
  // planes before anything is drawn, so a refused call writes nothing;
  // `spatial_options` must hold SpatialDenoiseV1 with at most
  // kMaxSpatialPasses passes. `context`, `progress_callback` and
  // `timing_saver` are not used.
  absl::Status Run(const Context& context,
                   absl::Span<const YuvReadView> yuv_views,
                   const SpatiotemporalDenoiseOptions& options,
                   YuvWriteView output_view, BurstResources& resources,
                   std::function<void(float)> progress_callback,
                   TimingSaver* timing_saver);

 private:
  absl::Status RunTemporalPasses(absl::Span<const YuvReadView> yuv_views,
                                 const TemporalDenoiseOptions& options,
                                 BurstResources& resources);
  absl::Status RunSpatialPasses(
      const SpatiotemporalDenoiseOptions::SpatialDenoiseV1& options,
      float strength, AccumulatorPair& accumulator_pair, float avg_stddev,
      gles::Texture2DRef input_luma, gles::Texture2DRef input_chroma,
      gles::Texture2DRef output_luma, gles::Texture2DRef output_chroma);
  absl::Status RunTemporalPassLuma(gles::Texture2DRef input,
                                   gles::Texture2DRef prev,
                                   gles::Texture2DRef output,
                                   gles::Texture2DRef output_stddev,
                                   const gles::Framebuffer& framebuffer,
                                   float convergence);
  absl::Status RunTemporalPassChroma(gles::Texture2DRef input,
                                     gles::Texture2DRef prev,
                                     gles::Texture2DRef output,
                                     const gles::Framebuffer& framebuffer,
                                     float convergence);
  absl::Status RunSpatialPassLuma(gles::Texture2DRef input,
                                  gles::Texture2DRef output,
                                  const gles::Framebuffer& framebuffer,
                                  float sigma_exponent_factor,
                                  float revert_factor, int dilation);
  absl::Status RunSpatialPassChroma(gles::Texture2DRef input_luma,
                                    gles::Texture2DRef input_chroma,
                                    gles::Texture2DRef output,
                                    const gles::Framebuffer& framebuffer,
                                    float sigma_exponent_factor,
                                    float revert_factor, int dilation);
  void PackTexture(gles::Texture2DRef input_texture,
                   const gles::Texture2DRenderTarget& output_texture,
                   const gles::ShaderProgram& pack_program);
  template <typename WriteView>
  absl::Status ReadPackedTexture(gles::Texture2DRef packed_texture,
                                 const WriteView& write_view);

  // Binds `framebuffer`, attaches `output` at colour attachment 0 and sets
  // the viewport to its size.
  static void SetUpTarget(const gles::Framebuffer& framebuffer,
                          gles::Texture2DRef output);

  gles::Sampler nearest_clamp_to_edge_sampler_;
  gles::ShaderManager shader_manager_;
  gles::ShaderProgram spatiotemporal_luma_program_;
  gles::ShaderProgram spatiotemporal_chroma_program_;
  gles::ShaderProgram spatial_luma_program_;
  gles::ShaderProgram spatial_chroma_program_;
  gles::ShaderProgram luma_pack_program_;
  gles::ShaderProgram chroma_pack_program_;
  gles::ScreenSpaceRect fullscreen_rect_;
  gles::TextureReader texture_reader_;
  AverageR8Calculator stddev_avg_calculator_;
  bool valid_ = false;

  // Per-pass uniform locations, looked up once at construction.
  struct TemporalUniforms {
    GLint texel_size = -1;
    GLint temporal_convergence = -1;
  };
  struct SpatialUniforms {
    GLint sigma_exp_factor = -1;
    GLint texel_size = -1;
    GLint dilation = -1;
    GLint revert_factor = -1;
  };
  TemporalUniforms temporal_luma_uniforms_;
  TemporalUniforms temporal_chroma_uniforms_;
  SpatialUniforms spatial_luma_uniforms_;
  SpatialUniforms spatial_chroma_uniforms_;

  // The temporal and spatial passes shared by luma and chroma: set the
  // pass's uniforms and draw into the target already set up.
  void DrawTemporalPass(const gles::ShaderProgram& program,
                        const TemporalUniforms& uniforms,
                        gles::Texture2DRef input, gles::Texture2DRef prev,
                        gles::Texture2DRef output, float convergence);
  void DrawSpatialPass(const gles::ShaderProgram& program,
                       const SpatialUniforms& uniforms,
                       absl::Span<const gles::TextureBinder::Binding> inputs,
                       gles::Texture2DRef output, float sigma_exponent_factor,
                       float revert_factor, int dilation);
  // Draws the full-screen rect with `inputs` bound, then unbinds them and
  // leaves no program current.
  void DrawWithInputs(absl::Span<const gles::TextureBinder::Binding> inputs);
};

}  // namespace brevo
}  // namespace vexa

#endif  // VEXA_SPATIOTEMPORAL_DENOISER_SPATIOTEMPORAL_GL_DENOISER_H_
