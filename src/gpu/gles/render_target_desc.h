// Where and how large a pass draws: a framebuffer (not owned; null means the
// default framebuffer) and a viewport.
//
//   RenderTargetDesc desc(width, height, &fbo);
//   desc.SetAsRenderTarget();  // binds fbo, viewport (0, 0, width, height)
#ifndef VEXA_GPU_GLES_RENDER_TARGET_DESC_H_
#define VEXA_GPU_GLES_RENDER_TARGET_DESC_H_

#include <Eigen/Core>

#include "gpu/gles/framebuffer.h"

namespace vexa {
namespace gles {

class RenderTargetDesc {
 public:
  // Zero size and offset, the default framebuffer.
  RenderTargetDesc() = default;
  // Offset (0, 0). `fbo` must outlive every use of the descriptor.
  RenderTargetDesc(int width, int height, const Framebuffer* fbo);
  RenderTargetDesc(const Eigen::Vector2i& size, const Framebuffer* fbo);

  int width() const { return size_.x(); }
  int height() const { return size_.y(); }
  int x() const { return offset_.x(); }
  int y() const { return offset_.y(); }
  const Eigen::Vector2i& size() const { return size_; }
  const Eigen::Vector2i& offset() const { return offset_; }
  const Framebuffer* fbo() const { return fbo_; }

  // Binds the framebuffer (the default one when null) and sets the viewport.
  // An invalid framebuffer logs its bind failure; the viewport is still set.
  void SetAsRenderTarget() const;

 private:
  Eigen::Vector2i size_ = Eigen::Vector2i::Zero();
  Eigen::Vector2i offset_ = Eigen::Vector2i::Zero();
  const Framebuffer* fbo_ = nullptr;
};

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_RENDER_TARGET_DESC_H_
