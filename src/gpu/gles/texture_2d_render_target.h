// A 2D texture with its own framebuffer and a descriptor for drawing into
// it: the shape of every intermediate image of a GPU pipeline.
//
//   Texture2DRenderTarget target(GL_RGBA16F, 640, 480);
//   if (!target.texture().IsValid()) ...
//   target.render_target_desc().SetAsRenderTarget();
//
// The descriptor points at the object's own framebuffer, so a move re-points
// it at the target's framebuffer and clears the source's descriptor.
#ifndef VEXA_GPU_GLES_TEXTURE_2D_RENDER_TARGET_H_
#define VEXA_GPU_GLES_TEXTURE_2D_RENDER_TARGET_H_

#include <GLES3/gl3.h>

#include <Eigen/Core>

#include "gpu/gles/framebuffer.h"
#include "gpu/gles/render_target_desc.h"
#include "gpu/gles/texture_2d.h"

namespace vexa {
namespace gles {

class Texture2DRenderTarget {
 public:
  // A one-level texture of the format and size, attached at
  // GL_COLOR_ATTACHMENT0. When the texture cannot be made, the framebuffer
  // refuses it too and stays invalid (both failures are logged).
  Texture2DRenderTarget(GLenum internal_format, int width, int height);
  Texture2DRenderTarget(GLenum internal_format, const Eigen::Vector2i& size);
  // Takes over `texture` and attaches it the same way.
  explicit Texture2DRenderTarget(Texture2D&& texture);
  // Moves make no GL call.
  Texture2DRenderTarget(Texture2DRenderTarget&& other) noexcept;
  Texture2DRenderTarget& operator=(Texture2DRenderTarget&& other) noexcept;
  Texture2DRenderTarget(const Texture2DRenderTarget&) = delete;
  Texture2DRenderTarget& operator=(const Texture2DRenderTarget&) = delete;

  const Texture2D& texture() const { return texture_; }
  Texture2D& texture() { return texture_; }
  const RenderTargetDesc& render_target_desc() const {
    return render_target_desc_;
  }

  // Whether the texture exists and GL can draw into it through the
  // framebuffer (a format the driver cannot render to, such as a float
  // format without a float colour-buffer extension, makes a complete-looking
  // target that no pass would write). Queries GL, keeping the caller's
  // framebuffer bindings; callers check it once, after creation.
  bool IsComplete() const {
    return texture_.IsValid() && fbo_.IsValid() && fbo_.IsComplete();
  }

 private:
  // The descriptor takes `size`: the requested one even when the texture
  // could not be made.
  Texture2DRenderTarget(Texture2D&& texture, Eigen::Vector2i size);

  Texture2D texture_;
  Framebuffer fbo_;
  RenderTargetDesc render_target_desc_;
};

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_TEXTURE_2D_RENDER_TARGET_H_
