// The implementation behind kavo::VexaAe::CreateInstance(): adapts the
// host's records to the exposure engine, after validating every one of
// them, for the statistics road (IPU6 grids) and the YUV road (NV12
// frames).
//
//   kavo::VexaAeImpl ae;  // or through the exported factory
//   kavo::AeResult r = ae.ComputeVexaAe(w, h, metadata, awb, stats, range, 8);
#ifndef VEXA_HOST_VEXA_AE_IMPL_H_
#define VEXA_HOST_VEXA_AE_IMPL_H_

#include "base/context.h"
#include "kavo/vexa_ae.h"

namespace kavo {

class VexaAeImpl : public VexaAe {
 public:
  // Uses the process-wide worker pool (created by the first instance).
  VexaAeImpl() = default;
  ~VexaAeImpl() override = default;

  // See kavo::VexaAe. Unusable inputs give {0, 0, -999} and one ERROR line;
  // so does an exception inside the call (it never reaches the caller).
  AeResult ComputeLinearizedVexaAe(const AeFrameMetadata& metadata,
                                   const YuvBuffer& yuv_buffer,
                                   float max_hdr_ratio) override;
  AeResult ComputeVexaAe(int frame_width, int frame_height,
                         const AeFrameMetadata& ae_metadata,
                         const AwbInfo& awb_info,
                         const AeStatsIntelIpu6& ae_stats_intel_ipu6,
                         const TetRange& device_tet_range,
                         float max_hdr_ratio) override;

 private:
  // The operations themselves; they may throw (out of memory), the public
  // entries do not.
  AeResult LinearizedAe(const AeFrameMetadata& metadata, const YuvBuffer& yuv_buffer,
                        float max_hdr_ratio);
  AeResult StatisticsAe(int frame_width, int frame_height, const AeFrameMetadata& ae_metadata,
                        const AwbInfo& awb_info, const AeStatsIntelIpu6& ae_stats_intel_ipu6,
                        const TetRange& device_tet_range, float max_hdr_ratio);

  vexa::Context context_;
};

}  // namespace kavo

#endif  // VEXA_HOST_VEXA_AE_IMPL_H_
