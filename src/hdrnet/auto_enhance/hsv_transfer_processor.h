// Hue transfer: the output takes its hue from the image as it was before
// tone mapping, and its brightness and saturation from the tone-mapped one,
// except that each of those two may change only within a ratio range.
//
//   hdrnet::gl::HsvTransferProcessor hue_transfer({/*saturation cap*/ 1.7f,
//                                                  /*brightness cap*/ 8.0f});
//   if (!hue_transfer.IsValid()) return false;
//   hue_transfer.Transfer(original, tone_mapped, output);
#ifndef VEXA_HDRNET_AUTO_ENHANCE_HSV_TRANSFER_PROCESSOR_H_
#define VEXA_HDRNET_AUTO_ENHANCE_HSV_TRANSFER_PROCESSOR_H_

#include <utility>

#include "gpu/gles/framebuffer.h"
#include "gpu/gles/screen_space_rect.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/shader_program.h"
#include "gpu/gles/texture_2d.h"

namespace hdrnet {

struct HsvTransferProcessorOptions {
  // Largest ratio between the output's saturation and the source's
  // brightness-adjusted saturation; its inverse is the smallest. Below 1:
  // no limit.
  float saturation_ratio_cap;
  // Largest ratio between the output's and the source's brightness; its
  // inverse is the smallest. Below 1: no limit.
  float brightness_ratio_cap;

  // (1 / cap, cap) for a cap of at least 1, else (-1, -1): off.
  std::pair<float, float> SaturationRange() const;
  std::pair<float, float> BrightnessRange() const;
};

namespace gl {

class HsvTransferProcessor {
 public:
  // Builds the program; needs a current context. A program that does not
  // link or lacks a uniform is logged and leaves IsValid() false.
  explicit HsvTransferProcessor(const HsvTransferProcessorOptions& options);

  HsvTransferProcessor(const HsvTransferProcessor&) = delete;
  HsvTransferProcessor& operator=(const HsvTransferProcessor&) = delete;

  bool IsValid() const { return shader_program_.IsValid(); }

  // Writes into `output` the pixels with `target`'s brightness and
  // saturation (limited) and `source`'s hue, over the source's extents; the
  // three textures should have the same extents. Negative input channels
  // count as 0. Restores the framebuffer bindings, the vertex array, the
  // viewport and units 0 and 1; `output` stays attached to the processor's
  // framebuffer. Always true.
  bool Transfer(vexa::gles::Texture2DRef source,
                vexa::gles::Texture2DRef target,
                vexa::gles::Texture2DRef output) const;

 private:
  std::pair<float, float> saturation_range_{-1.0f, -1.0f};
  std::pair<float, float> brightness_range_{-1.0f, -1.0f};
  vexa::gles::ScreenSpaceRect rect_;
  vexa::gles::Framebuffer fbo_;
  vexa::gles::ShaderManager shader_manager_;
  vexa::gles::ShaderProgram shader_program_;
};

}  // namespace gl
}  // namespace hdrnet

#endif  // VEXA_HDRNET_AUTO_ENHANCE_HSV_TRANSFER_PROCESSOR_H_
