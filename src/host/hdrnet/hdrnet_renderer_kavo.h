// The one-pass final render of the IPU6 road: reads the camera pipeline's
// luma and chroma planes (converted to RGB in the shader with full-range
// coefficients), undoes its gamma and ADTM curves, applies a 1 x 2 affine
// grid to the luma as a limited gain, applies the two curves again and
// writes a luma plane and an interleaved chroma plane in one draw.
//
//   kavo::HdrNetRendererKavo renderer(model.guide_coeffs[0]);
//   if (!renderer.IsValid()) return nullptr;  // logged
//   // Output framebuffer bound with luma at attachment 0, chroma at 1:
//   renderer.RenderIntelIpu6Output(y, uv, inv_gamma, inv_adtm, gamma, adtm,
//                                  grid, options);
#ifndef VEXA_HOST_HDRNET_HDRNET_RENDERER_KAVO_H_
#define VEXA_HOST_HDRNET_HDRNET_RENDERER_KAVO_H_

#include <GLES3/gl3.h>

#include <memory>
#include <string>

#include "gpu/gles/framebuffer.h"
#include "gpu/gles/sampler.h"
#include "gpu/gles/screen_space_rect.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/shader_program.h"
#include "gpu/gles/texture_2d.h"
#include "hdrnet/gl/affine_bilateral_grid.h"
#include "hdrnet/gl/renderer.h"
#include "hdrnet/guide_coeffs.h"

namespace kavo {

class HdrNetRendererKavo {
 public:
  // Builds the guide-curve texture and the program; the caller's context
  // must be current. Refused, with ERROR lines and IsValid() false, unless
  // the coefficients are 1 x 2 and valid, the shaders compile and link and
  // every uniform is active.
  explicit HdrNetRendererKavo(const hdrnet::GuideCoeffs& guide_coeffs);
  HdrNetRendererKavo(const HdrNetRendererKavo&) = delete;
  HdrNetRendererKavo& operator=(const HdrNetRendererKavo&) = delete;

  bool IsValid() const { return valid_; }

  // One draw into the framebuffer options.output names. The caller has
  // bound it already, luma output attached at GL_COLOR_ATTACHMENT0, chroma
  // output at GL_COLOR_ATTACHMENT1; the viewport is options.output's size.
  // input_y GL_R16F, input_uv GL_RG16F, the four curves GL_R16F one texel
  // high; any other format is refused with its ERROR line before GL state
  // changes. Uses texture_matrix, input_white_level and the gain limits of
  // options.options_1x2. Restores the framebuffer and vertex-array bindings
  // and the texture and sampler bindings of units 0 to 7; leaves no program
  // current, the active unit at 7 and the viewport at the output's.
  bool RenderIntelIpu6Output(vexa::gles::Texture2DRef input_y,
                             vexa::gles::Texture2DRef input_uv,
                             vexa::gles::Texture2DRef inverse_gamma_curve,
                             vexa::gles::Texture2DRef inverse_adtm_curve,
                             vexa::gles::Texture2DRef gamma_curve,
                             vexa::gles::Texture2DRef adtm_curve,
                             const hdrnet::gl::AffineBilateralGrid& grid,
                             const hdrnet::gl::RendererOptions& options) const;

 private:
  using UniformLocation = hdrnet::gl::Renderer::UniformLocation;

  bool CreateShaderPrograms(const vexa::gles::ShaderMap& shaders);
  void UploadUniforms(const hdrnet::GuideCoeffs& guide_coeffs);

  // Built as the design has it (its construction can refuse the model);
  // nothing here draws with it.
  std::unique_ptr<hdrnet::gl::Renderer> vexa_renderer_;
  vexa::gles::Texture2D guide_curves_tex_;
  vexa::gles::Sampler linear_clamp_to_edge_sampler_;
  vexa::gles::Sampler nearest_clamp_to_edge_sampler_;
  vexa::gles::ScreenSpaceRect rect_;
  vexa::gles::ShaderManager kavo_shader_manager_;
  vexa::gles::ShaderProgram render_program_;
  hdrnet::gl::Renderer::RenderLocations render_locations_;
  struct Render1x2IntelIpu6Locations {
    UniformLocation guide_scale_bias0{"uGuideScaleBias0"};
    UniformLocation guide_scale_bias1{"uGuideScaleBias1"};
    UniformLocation gain_limits{"uGainLimits"};
  } render_additional_locations_;
  bool valid_ = false;
};

}  // namespace kavo

#endif  // VEXA_HOST_HDRNET_HDRNET_RENDERER_KAVO_H_
