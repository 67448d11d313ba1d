/*
 * Binds a framebuffer, or the default one when none is given, and sets the viewport from the
 * stored size and offset.
 */
#include "gpu/gles/render_target_desc.h"

namespace vexa {
namespace gles {

RenderTargetDesc::RenderTargetDesc(int width, int height,
                                   const Framebuffer* fbo)
    : RenderTargetDesc(Eigen::Vector2i(width, height), fbo) {}

RenderTargetDesc::RenderTargetDesc(const Eigen::Vector2i& size,
                                   const Framebuffer* fbo)
    : size_(size), fbo_(fbo) {}

// The viewport is set after the bind whichever branch ran; the offset stays (0, 0) since no
// constructor sets it.
void RenderTargetDesc::SetAsRenderTarget() const {
  if (fbo_ != nullptr) {
    fbo_->Bind();
  } else {
    Framebuffer::UnbindAll();
  }
  glViewport(offset_.x(), offset_.y(), size_.x(), size_.y());
}

}  // namespace gles
}  // namespace vexa
