// The implementation behind kavo::SpatiotemporalDenoiser::CreateInstance():
// validates the host's records and translates them for the GL denoiser
// (vexa::brevo::SpatiotemporalGlDenoiser), which owns the passes of both
// roads. One ERROR line per refused call.
//
//   std::unique_ptr<kavo::SpatiotemporalDenoiser> d =
//       kavo::SpatiotemporalDenoiserImpl::Create({640, 480, kIirMode});
#ifndef VEXA_HOST_DENOISER_SPATIOTEMPORAL_DENOISER_IMPL_H_
#define VEXA_HOST_DENOISER_SPATIOTEMPORAL_DENOISER_IMPL_H_

#include <memory>
#include <vector>

#include "gpu/gles/texture_name_record.h"
#include "host/gl_entry.h"
#include "kavo/spatiotemporal_denoiser.h"

namespace kavo {

class SpatiotemporalDenoiserImpl : public SpatiotemporalDenoiser {
 public:
  // Null when the state could not be built (see CreateInstance).
  static std::unique_ptr<SpatiotemporalDenoiser> Create(
      const CreateOptions& options);

  explicit SpatiotemporalDenoiserImpl(const CreateOptions& options);
  ~SpatiotemporalDenoiserImpl() override;

  bool is_valid() const { return state_ != nullptr; }

  bool RunBurstDenoise(const std::vector<YuvBuffer>& input_yuv_buffers,
                       YuvBuffer output_yuv_buffer,
                       const RunOptions& options) override;
  bool RunIirDenoise(Texture2DDescriptor input_luma,
                     Texture2DDescriptor input_chroma,
                     Texture2DDescriptor output_luma,
                     Texture2DDescriptor output_chroma,
                     const RunOptions& options) override;

 private:
  struct State;

  bool Burst(const std::vector<YuvBuffer>& input_yuv_buffers,
             const YuvBuffer& output_yuv_buffer, const RunOptions& options);
  bool Iir(const Texture2DDescriptor& input_luma,
           const Texture2DDescriptor& input_chroma,
           const Texture2DDescriptor& output_luma,
           const Texture2DDescriptor& output_chroma,
           const RunOptions& options);

  // First, so that it outlives the state and its GL names.
  CreatingContext context_;
  // The names of the state's textures, which no call of any service of the
  // library in this context may be given; declared before the state, so
  // that it knows them as long as they live.
  vexa::gles::TextureNameRecord own_textures_;
  std::unique_ptr<State> state_;
};

}  // namespace kavo

#endif  // VEXA_HOST_DENOISER_SPATIOTEMPORAL_DENOISER_IMPL_H_
