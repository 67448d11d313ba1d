#include "gpu/gles/texture_2d.h"

#include <utility>

#include "base/logging.h"

namespace vexa {
namespace gles {

Texture2D::Texture2D(GLenum internal_format, int width, int height,
                     int mipmap_levels)
    : Texture2D(internal_format, Eigen::Vector2i(width, height),
                mipmap_levels) {}

Texture2D::Texture2D(GLenum internal_format, const Eigen::Vector2i& extents,
                     int mipmap_levels) {
  if (extents.x() < 1 || extents.y() < 1) {
    LOG(ERROR) << "Texture2D requires positive extents.";
    return;
  }
  GLuint id = 0;
  glGenTextures(1, &id);
  if (id == 0) {
    LOG(ERROR) << "Failed to allocate texture.";
    return;
  }
  glBindTexture(GL_TEXTURE_2D, id);
  glTexStorage2D(GL_TEXTURE_2D, mipmap_levels, internal_format, extents.x(),
                 extents.y());
  // A refused storage request (format, size beyond the limits) would
  // otherwise leave a texture that every later pass silently draws nothing
  // into.
  const GLenum error = glGetError();
  glBindTexture(GL_TEXTURE_2D, 0);
  if (error != GL_NO_ERROR) {
    LOG(ERROR) << "Failed to allocate texture storage: GL error 0x" << std::hex
               << error << " for internal format 0x" << internal_format
               << std::dec << ", " << extents.x() << "x" << extents.y() << ", "
               << mipmap_levels << " levels.";
    glDeleteTextures(1, &id);
    return;
  }
  ref_ = Texture2DRef(id, internal_format, extents.x(), extents.y(),
                      mipmap_levels);
}

Texture2D::Texture2D(Texture2D&& other) noexcept
    : ref_(std::exchange(other.ref_, Texture2DRef())) {}

Texture2D& Texture2D::operator=(Texture2D&& other) noexcept {
  if (this != &other) {
    Reset();
    ref_ = std::exchange(other.ref_, Texture2DRef());
  }
  return *this;
}

Texture2D::~Texture2D() { Reset(); }

void Texture2D::Reset() {
  if (ref_.id() != 0) {
    const GLuint id = ref_.id();
    glDeleteTextures(1, &id);
  }
  ref_ = Texture2DRef();
}

}  // namespace gles
}  // namespace vexa
