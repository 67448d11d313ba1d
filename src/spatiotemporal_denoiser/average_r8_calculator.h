// The mean of a single-channel 8-bit texture, computed on the GPU.
//
// A pyramid of GL_R8 render targets shrinks the texture by 4 in both
// directions per level, down to a single texel whose byte is read back.
// Since each level keeps only 8 bits, the mean is rounded at every step;
// a uniform texture still gives its exact value.
//
//   vexa::brevo::AverageR8Calculator calculator;  // GL context current
//   if (!calculator.IsValid()) ...;
//   absl::StatusOr<Resources> res = calculator.AllocateResources({w, h});
//   absl::StatusOr<float> mean = calculator.Run(texture, *res);  // 0 to 1
#ifndef VEXA_SPATIOTEMPORAL_DENOISER_AVERAGE_R8_CALCULATOR_H_
#define VEXA_SPATIOTEMPORAL_DENOISER_AVERAGE_R8_CALCULATOR_H_

#include <vector>

#include "absl/status/statusor.h"
#include "base/rect.h"
#include "gpu/gles/sampler.h"
#include "gpu/gles/screen_space_rect.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/shader_program.h"
#include "gpu/gles/texture_2d.h"
#include "gpu/gles/texture_2d_render_target.h"
#include "gpu/gles/texture_reader.h"

namespace vexa {
namespace brevo {

class AverageR8Calculator {
 public:
  // The reduction targets for textures of one size.
  struct Resources {
    // Both sides must be positive (fatal check); use AllocateResources for
    // sizes from outside.
    explicit Resources(const Size& size);

    // GL_R8 targets, largest first, the last 1 x 1. Empty for a 1 x 1 size:
    // the texture itself is then the last level.
    std::vector<gles::Texture2DRenderTarget> pyramid;
  };

  // Compiles the reduction program; the caller's GL context must be current.
  // A program that fails to compile or link leaves the calculator not valid
  // (the shader layer has logged why).
  AverageR8Calculator();
  AverageR8Calculator(AverageR8Calculator&&) = default;
  AverageR8Calculator& operator=(AverageR8Calculator&&) = default;

  bool IsValid() const { return average_r_4x4_program_.IsValid(); }

  // The pyramid for textures of `size`. InvalidArgument "Size cannot have
  // zero in either dimension: <w>x<h>" for a zero side, and one naming
  // "size.width > 0 && size.height > 0" for a negative side; no texture is
  // created then. Internal when the driver refuses a level or cannot render
  // to it.
  absl::StatusOr<Resources> AllocateResources(const Size& size) const;

  // The mean of `texture` (GL_R8, of the size `resources` were made for),
  // from 0 to 1. Internal "Failed to read back the last pyramid texture."
  // when the final byte cannot be read. Leaves the last level's framebuffer
  // bound, the quad's vertex array bound and no program current.
  absl::StatusOr<float> Run(gles::Texture2DRef texture,
                            Resources& resources);

 private:
  gles::ShaderManager shader_manager_;
  gles::Sampler linear_clamp_to_edge_sampler_;
  gles::ShaderProgram average_r_4x4_program_;
  gles::ScreenSpaceRect fullscreen_rect_;
  gles::TextureReader texture_reader_;
  GLint texel_size_location_ = -1;
};

}  // namespace brevo
}  // namespace vexa

#endif  // VEXA_SPATIOTEMPORAL_DENOISER_AVERAGE_R8_CALCULATOR_H_
