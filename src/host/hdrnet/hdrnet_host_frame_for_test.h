// A camera service's textures for frames of both HDRnet roads, shared by
// the tests that play the host with the library loaded as the host loads it.
//
//   const HdrNetHostFrame frame(64, 48);
//   ASSERT_TRUE(frame.Run(*pipeline, /*hdr_ratio=*/4.0f, /*iir=*/0.0f));
//   ASSERT_TRUE(frame.ipu6.Run(*pipeline, 4.0f, 0.0f));
#ifndef VEXA_HOST_HDRNET_HDRNET_HOST_FRAME_FOR_TEST_H_
#define VEXA_HOST_HDRNET_HDRNET_HOST_FRAME_FOR_TEST_H_

#include <GLES3/gl3.h>

#include <array>
#include <vector>

#include "gpu/gles/texels_for_test.h"
#include "gpu/gles/texture_2d.h"
#include "hdrnet/gl/linear_rgb_road_reference_for_test.h"
#include "host/gpu_host_for_test.h"
#include "kavo/hdrnet_linear_rgb_pipeline_kavo.h"

namespace kavo {
namespace testing {

// Run options of the HDR ratio and temporal blend given; every other field
// 0 (the defaults).
inline HdrNetLinearRgbPipelineKavo::RunOptions HdrNetRunOptions(float hdr_ratio,
                                                                float iir) {
  return {hdr_ratio, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, iir};
}

// A host texture holding `image`.
inline vexa::gles::Texture2D UploadRgba(const hdrnet::testing::RgbaImage& image,
                                        GLenum format = GL_RGBA16F) {
  vexa::gles::Texture2D t(format, image.width, image.height, 1);
  vexa::gles::testing::UploadTexture2D(t.ref(), image.rgba);
  return t;
}

// Identity curves and HDR ratio 1 (a unit grid): the IPU6 road gives back
// its planes.
struct Ipu6Frame {
  // Output planes of out_w x out_h (by default the input's extents).
  Ipu6Frame(int w, int h, int out_w = 0, int out_h = 0)
      : y(GL_R16F, w, h, 1),
        uv(GL_RG16F, w / 2, h / 2, 1),
        inverse_gamma(GL_R16F, 256, 1, 1),
        inverse_adtm(GL_R16F, 16, 1, 1),
        gamma(GL_R16F, 256, 1, 1),
        adtm(GL_R16F, 16, 1, 1),
        coeff(GL_RGBA16F, 256, 192, 1),
        out_y(GL_R16F, out_w > 0 ? out_w : w, out_h > 0 ? out_h : h, 1),
        out_uv(GL_RG16F, out_w > 0 ? out_w : w, out_h > 0 ? out_h : h, 1) {
    for (int i = 0; i < w * h; ++i) {
      // Inside the RGB cube with the chroma below, so no channel clips.
      const float v = ((i * 37) % 128 + 64) / 256.0f;
      y_values.insert(y_values.end(), {v, 0, 0, 1});
    }
    for (int i = 0; i < w * h / 4; ++i) {
      uv_values.insert(uv_values.end(), {((i * 13) % 16 + 120) / 256.0f,
                                         ((i * 7) % 16 + 120) / 256.0f, 0, 1});
    }
    vexa::gles::testing::UploadTexture2D(y.ref(), y_values);
    vexa::gles::testing::UploadTexture2D(uv.ref(), uv_values);
    std::vector<float> ramp, ones;
    for (int i = 0; i < 256; ++i)
      ramp.insert(ramp.end(), {i / 255.0f, 0, 0, 1});
    for (int i = 0; i < 16; ++i) ones.insert(ones.end(), {1, 0, 0, 1});
    vexa::gles::testing::UploadTexture2D(inverse_gamma.ref(), ramp);
    vexa::gles::testing::UploadTexture2D(gamma.ref(), ramp);
    vexa::gles::testing::UploadTexture2D(inverse_adtm.ref(), ones);
    vexa::gles::testing::UploadTexture2D(adtm.ref(), ones);
    vexa::gles::testing::UploadTexture2D(
        coeff.ref(), hdrnet::testing::HdrScene(256, 192, 1.0f, 4).rgba);
  }
  // The nine textures of a call, in the interface's order.
  std::array<Texture2DDescriptor, 9> Roles() const {
    return {Describe(y),
            Describe(uv),
            Describe(inverse_gamma),
            Describe(inverse_adtm),
            Describe(gamma),
            Describe(adtm),
            Describe(coeff),
            Describe(out_y),
            Describe(out_uv)};
  }
  static bool RunWith(HdrNetLinearRgbPipelineKavo& p,
                      const std::array<Texture2DDescriptor, 9>& r,
                      float hdr_ratio, float iir) {
    return p.RunIntelIpu6Pipeline(r[0], r[1], r[2], r[3], r[4], r[5], r[6],
                                  r[7], r[8], HdrNetRunOptions(hdr_ratio, iir));
  }
  bool Run(HdrNetLinearRgbPipelineKavo& p, float hdr_ratio, float iir) const {
    return RunWith(p, Roles(), hdr_ratio, iir);
  }
  vexa::gles::Texture2D y, uv, inverse_gamma, inverse_adtm, gamma, adtm, coeff,
      out_y, out_uv;
  std::vector<float> y_values, uv_values;
};

// A host's textures for one frame of each road at w x h: an input, its
// copy at the network's input size, an RGBA8 output and the IPU6 planes.
struct HdrNetHostFrame {
  HdrNetHostFrame(int w, int h)
      : input(UploadRgba(hdrnet::testing::HdrScene(w, h, 4.0f, 3))),
        coeff(UploadRgba(hdrnet::testing::HdrScene(256, 192, 1.0f, 4))),
        output(GL_RGBA8, w, h, 1),
        ipu6(w, h) {}
  // Run's three textures, in the interface's order.
  std::array<Texture2DDescriptor, 3> RunRoles() const {
    return {Describe(input), Describe(coeff), Describe(output)};
  }
  bool Run(HdrNetLinearRgbPipelineKavo& p, float hdr_ratio, float iir) const {
    const std::array<Texture2DDescriptor, 3> d = RunRoles();
    return p.Run(d[0], d[1], d[2], HdrNetRunOptions(hdr_ratio, iir));
  }
  const vexa::gles::Texture2D input, coeff;
  vexa::gles::Texture2D output;
  Ipu6Frame ipu6;
};

}  // namespace testing
}  // namespace kavo

#endif  // VEXA_HOST_HDRNET_HDRNET_HOST_FRAME_FOR_TEST_H_
