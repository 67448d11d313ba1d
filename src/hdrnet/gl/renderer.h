// The final HDRnet render: slices the filtered affine bilateral grid with a
// per-pixel guide (the input's luma or colour through the model's guide
// curves) and applies the sliced affine transform to the input pixel.
//
//   hdrnet::gl::Renderer renderer(guide_coeffs, {});
//   if (!renderer.IsValid()) return false;
//   hdrnet::gl::RendererOptions options;
//   options.output = vexa::gles::RenderTargetDesc(width, height, &fbo);
//   renderer.Render(input, grid, options);
#ifndef VEXA_HDRNET_GL_RENDERER_H_
#define VEXA_HDRNET_GL_RENDERER_H_

#include <GLES3/gl3.h>

#include <string>
#include <variant>

#include "Eigen/Core"
#include "HalideBuffer.h"
#include "absl/types/span.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/render_target_desc.h"
#include "gpu/gles/sampler.h"
#include "gpu/gles/screen_space_rect.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/shader_program.h"
#include "gpu/gles/texture_2d.h"
#include "gpu/gles/texture_3d.h"
#include "gpu/gles/transforms.h"
#include "hdrnet/gl/affine_bilateral_grid.h"
#include "hdrnet/guide_coeffs.h"

namespace hdrnet {
namespace gl {

// Optional extra curves of a 1 x 2 model; an empty buffer means none.
struct RendererCurves1x2 {
  // Global tone curve on the output luma, samples over [0, 1].
  Halide::Runtime::Buffer<const float> gtm_curve;
  // Per-channel curve on the clamped output, samples over [0, 1].
  Halide::Runtime::Buffer<const float> gamma_curve;
  // 3-D colour LUT, dimensions (x, y, z, c), c = 3 and interleaved.
  Halide::Runtime::Buffer<const float> color_lut;
};

struct RendererOptions1x2 {
  // Limits of the per-pixel gain.
  float min_gain = 0.03f;
  float max_gain = 30.0f;
  // Above 0: pixels darker than this luma get their maximum gain lowered
  // towards 1, linearly in luma.
  float max_gain_blend_threshold = 0.0f;
  // A 1 x 1 texture whose red channel is added to every output channel;
  // none when its id is 0.
  vexa::gles::Texture2DRef gray_offset_tex;
  // Strength of the desaturation of dark, saturated pixels; 0 or less: off.
  float desaturate_strength = 0.0f;
};

struct RendererOptions {
  // The input is divided by it.
  float input_white_level = 1.0f;
  // Maps the quad's normalized device coordinates to the input's (and the
  // grid's) texture coordinates.
  Eigen::Matrix4f texture_matrix = vexa::gles::TextureSpaceFromNdc();
  // Framebuffer and viewport to draw into.
  vexa::gles::RenderTargetDesc output;
  // Read for 1 x 2 models only.
  RendererOptions1x2 options_1x2;
};

class Renderer {
 public:
  // A uniform's location in one program, read once.
  struct UniformLocation {
    explicit UniformLocation(std::string uniform_name)
        : name(std::move(uniform_name)) {}
    // Reads the location; a uniform that is not active logs
    // "Could not read uniform <name>" and gives false.
    bool ReadFrom(const vexa::gles::ShaderProgram& program);

    GLint id = -1;
    std::string name;
  };

  // The uniforms every render program has (this renderer's and the host's
  // one-pass YUV renderer's), read and set alike.
  struct RenderLocations {
    UniformLocation texture_matrix{"uTextureMatrix"};
    UniformLocation input_white_level{"uInputWhiteLevel"};
    UniformLocation guide_curves_min_range{"uGuideCurvesMinRange"};

    bool ReadFrom(const vexa::gles::ShaderProgram& program);
    // Sets them on the current program.
    void Set(const Eigen::Matrix4f& texture_matrix,
             float input_white_level) const;
  };

  // Sets a sampler uniform of the current program when the program uses it.
  static void SetSamplerUnit(const vexa::gles::ShaderProgram& program,
                             const char* name, int unit);
  struct Render1x2Locations {
    UniformLocation guide_scale_bias0{"uGuideScaleBias0"};
    UniformLocation guide_scale_bias1{"uGuideScaleBias1"};
    UniformLocation gain_limits{"uGainLimits"};
    UniformLocation add_gray_offset{"uAddGrayOffset"};
    UniformLocation enable_gtm{"uEnableGtm"};
    UniformLocation enable_gamma{"uEnableGamma"};
    UniformLocation enable_color_lut{"uEnableColorLut"};
    UniformLocation saturation_adjust_strength{"uSaturationAdjustStrength"};
  };
  struct Render3x4Locations {
    UniformLocation guide_ccm{"uGuideCcm"};
    UniformLocation guide_ccm_bias{"uGuideCcmBias"};
    UniformLocation mix_matrix{"uMixMatrix"};
  };

  // The formats `Render` accepts for its input.
  static absl::Span<const GLenum> InputInternalFormats();

  // Builds the guide-curve texture, the programs of the model kind (a 1 x 2
  // or a 3 x 4 `ccm`, with a 1 x 2 or a 1 x 4 mix) and the optional curves
  // of a 1 x 2 model. A refused construction (invalid or mis-shaped
  // coefficients, a program that does not link, a missing uniform) is
  // logged and leaves IsValid() false; a bad colour LUT is logged and left
  // out.
  Renderer(const GuideCoeffs& guide_coeffs, RendererCurves1x2 curves_1x2);

  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  bool IsValid() const { return valid_; }
  bool is_model_1x2() const { return is_model_1x2_; }

  // Draws `input` through `grid` into options.output. False, after
  // "input texture has an unsupported internal format.", for an input
  // format outside InputInternalFormats(). Restores the framebuffer
  // bindings, the vertex array and the texture units it used; leaves no
  // program current and the viewport at the output's.
  bool Render(vexa::gles::Texture2DRef input, const AffineBilateralGrid& grid,
              const RendererOptions& options) const;

  // Writes into `output` (a 1 x 1 texture) how much row 0 of `grid` lifts,
  // on average over the grid's cells, a pixel of luma `eval_luma`, clamped
  // to [0, clamp_max]. Restores the framebuffer bindings and the vertex
  // array; `output` stays attached to the renderer's own framebuffer and the
  // viewport is left at (0, 0, output width, output height). False, after
  // one ERROR line, for a grid without rows.
  bool ComputeLumaOffset(const AffineBilateralGrid& grid, float eval_luma,
                         float clamp_max,
                         vexa::gles::Texture2DRef output) const;

 private:
  bool CreateShaderPrograms(
      const vexa::gles::ShaderMap& shaders);
  void UploadUniforms(const GuideCoeffs& guide_coeffs);
  void CreateCurveTextures(const RendererCurves1x2& curves);

  bool is_model_1x2_ = false;
  vexa::gles::Texture2D guide_curves_tex_;
  vexa::gles::Sampler linear_clamp_to_edge_sampler_;
  vexa::gles::Sampler nearest_clamp_to_edge_sampler_;
  vexa::gles::ScreenSpaceRect rect_;
  vexa::gles::Framebuffer fbo_;
  vexa::gles::ShaderManager shader_manager_;
  vexa::gles::ShaderProgram render_program_;
  vexa::gles::ShaderProgram apply_guide_lut_program_;
  vexa::gles::ShaderProgram compute_luma_offset_program_;
  RenderLocations render_locations_;
  std::variant<Render1x2Locations, Render3x4Locations>
      render_additional_locations_;
  struct ApplyGuideLutLocations {
    UniformLocation guide_scale_bias0{"uGuideScaleBias0"};
    UniformLocation guide_scale_bias1{"uGuideScaleBias1"};
    UniformLocation guide_curves_min_range{"uGuideCurvesMinRange"};
  } apply_guide_lut_locations_;
  struct ComputeLumaOffsetLocations {
    UniformLocation eval_luma{"uEvalLuma"};
    UniformLocation clamp_max{"uClampMax"};
    UniformLocation guide_scale_bias0{"uGuideScaleBias0"};
    UniformLocation guide_scale_bias1{"uGuideScaleBias1"};
    UniformLocation guide_curves_min_range{"uGuideCurvesMinRange"};
  } compute_luma_offset_locations_;
  vexa::gles::Texture2D gtm_curve_tex_;
  vexa::gles::Texture2D gamma_curve_tex_;
  vexa::gles::Texture3D color_lut_tex_;
  vexa::gles::Texture2D empty_curve_tex_;
  vexa::gles::Texture3D empty_lut_tex_;
  bool valid_ = false;
};

}  // namespace gl
}  // namespace hdrnet

#endif  // VEXA_HDRNET_GL_RENDERER_H_
