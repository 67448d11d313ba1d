/*
 * Builds a Texture2DRenderTarget by sending every public constructor to the private one. That
 * constructor moves the texture in, builds a framebuffer over it, and makes a descriptor that
 * points at that framebuffer. Moves rebuild the descriptor so it points at the destination's own
 * fbo_.
 */
#include "gpu/gles/texture_2d_render_target.h"

#include <utility>

namespace vexa {
namespace gles {

Texture2DRenderTarget::Texture2DRenderTarget(GLenum internal_format,
                                             int width, int height)
    : Texture2DRenderTarget(internal_format, Eigen::Vector2i(width, height)) {}

// The texture gets one mipmap level. The requested size reaches the descriptor separately, so it
// is kept even when the texture fails.
Texture2DRenderTarget::Texture2DRenderTarget(GLenum internal_format,
                                             const Eigen::Vector2i& size)
    : Texture2DRenderTarget(Texture2D(internal_format, size, 1), size) {}

// texture.extents() is copied into the by-value size parameter before the delegated constructor
// moves the texture out.
Texture2DRenderTarget::Texture2DRenderTarget(Texture2D&& texture)
    : Texture2DRenderTarget(std::move(texture), texture.extents()) {}

// `size` is a copy: the texture it may come from is moved from below.
Texture2DRenderTarget::Texture2DRenderTarget(Texture2D&& texture,
                                             Eigen::Vector2i size)
    : texture_(std::move(texture)),
      fbo_(absl::MakeConstSpan(&texture_.ref(), 1)),
      render_target_desc_(size, &fbo_) {}

Texture2DRenderTarget::Texture2DRenderTarget(
    Texture2DRenderTarget&& other) noexcept
    : texture_(std::move(other.texture_)),
      fbo_(std::move(other.fbo_)),
      render_target_desc_(other.render_target_desc_.size(), &fbo_) {
  // Left as it was, the source's descriptor would point at its own moved-from framebuffer, so it
  // is reset to empty.
  other.render_target_desc_ = RenderTargetDesc();
}

Texture2DRenderTarget& Texture2DRenderTarget::operator=(
    Texture2DRenderTarget&& other) noexcept {
  if (this != &other) {
    texture_ = std::move(other.texture_);
    fbo_ = std::move(other.fbo_);
    render_target_desc_ =
        RenderTargetDesc(other.render_target_desc_.size(), &fbo_);
    other.render_target_desc_ = RenderTargetDesc();
  }
  return *this;
}

}  // namespace gles
}  // namespace vexa
