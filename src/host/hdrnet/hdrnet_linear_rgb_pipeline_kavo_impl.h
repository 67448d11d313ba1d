// The HDRnet service behind kavo::HdrNetLinearRgbPipelineKavo: validates the
// host's records, translates them and runs one of two roads, the linear-RGB
// pipeline (hdrnet::gl::LinearRgbPipeline) or the IPU6 road (its own
// predictor, grid pair and filter, and HdrNetRendererKavo).
#ifndef VEXA_HOST_HDRNET_HDRNET_LINEAR_RGB_PIPELINE_KAVO_IMPL_H_
#define VEXA_HOST_HDRNET_HDRNET_LINEAR_RGB_PIPELINE_KAVO_IMPL_H_

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/rect.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/texture_name_record.h"
#include "hdrnet/gl/affine_bilateral_grid.h"
#include "hdrnet/gl/affine_bilateral_grid_filter.h"
#include "hdrnet/gl/gpu_coeff_predictor.h"
#include "hdrnet/gl/linear_rgb_pipeline.h"
#include "hdrnet/saved_tf_model.h"
#include "host/gl_entry.h"
#include "host/hdrnet/hdrnet_renderer_kavo.h"
#include "kavo/hdrnet_linear_rgb_pipeline_kavo.h"

namespace kavo {

class HdrNetLinearRgbPipelineKavoImpl : public HdrNetLinearRgbPipelineKavo {
 public:
  // The exported factory's body: loads the model, builds both roads, null
  // after an ERROR line on any refusal.
  static std::unique_ptr<HdrNetLinearRgbPipelineKavo> Create(
      const CreateOptions& options, std::string model_dir);

  HdrNetLinearRgbPipelineKavoImpl(
      const hdrnet::gl::LinearRgbPipeline::CreationOptions& options,
      const hdrnet::SavedTfModel& model);
  ~HdrNetLinearRgbPipelineKavoImpl() override;

  bool IsValid() const { return valid_; }

  bool Run(Texture2DDescriptor input, Texture2DDescriptor input_coeff_prediction,
           Texture2DDescriptor output, const RunOptions& options) override;
  bool RunIntelIpu6Pipeline(Texture2DDescriptor input_y,
                            Texture2DDescriptor input_uv,
                            Texture2DDescriptor inverse_gamma_curve,
                            Texture2DDescriptor inverse_adtm_curve,
                            Texture2DDescriptor gamma_curve,
                            Texture2DDescriptor adtm_curve,
                            Texture2DDescriptor input_coeff_prediction_rgb,
                            Texture2DDescriptor output_y,
                            Texture2DDescriptor output_uv,
                            const RunOptions& run_options) override;

 private:
  bool RunImpl(const Texture2DDescriptor& input,
               const Texture2DDescriptor& input_coeff_prediction,
               const Texture2DDescriptor& output, const RunOptions& options);
  bool RunIpu6Impl(const Texture2DDescriptor& input_y,
                   const Texture2DDescriptor& input_uv,
                   const Texture2DDescriptor& inverse_gamma_curve,
                   const Texture2DDescriptor& inverse_adtm_curve,
                   const Texture2DDescriptor& gamma_curve,
                   const Texture2DDescriptor& adtm_curve,
                   const Texture2DDescriptor& input_coeff_prediction_rgb,
                   const Texture2DDescriptor& output_y,
                   const Texture2DDescriptor& output_uv,
                   const RunOptions& run_options);

  // First, so that it outlives every owner of GL names below.
  CreatingContext context_;
  // The names of every texture below, which no call of any service of the
  // library in this context may be given; declared before their owners, so
  // that it knows them as long as they live.
  vexa::gles::TextureNameRecord own_textures_;
  std::unique_ptr<hdrnet::gl::LinearRgbPipeline> pipeline_;
  hdrnet::gl::LinearRgbPipeline::CreationOptions creation_options_;
  vexa::Size input_extents_;
  vexa::Size output_extents_;
  std::unique_ptr<hdrnet::gl::GpuCoeffPredictor> coeff_predictor_;
  hdrnet::ModelType model_type_ = hdrnet::UNKNOWN_MODEL_TYPE;
  std::unique_ptr<HdrNetRendererKavo> renderer_;
  std::unique_ptr<hdrnet::gl::AffineBilateralGridFilter> grid_filter_;
  vexa::gles::Framebuffer fbo_;
  std::optional<hdrnet::gl::AffineBilateralGridFilter::Intermediates>
      intermediates_;
  int current_grid_index_ = -1;
  std::unique_ptr<hdrnet::gl::AffineBilateralGrid> grid0_;
  std::unique_ptr<hdrnet::gl::AffineBilateralGrid> grid1_;
  std::array<hdrnet::gl::AffineBilateralGrid*, 2> grids_{};
  bool valid_ = false;
};

}  // namespace kavo

#endif  // VEXA_HOST_HDRNET_HDRNET_LINEAR_RGB_PIPELINE_KAVO_IMPL_H_
