/*
 * Creates, moves and deletes the GL texture behind Texture2D. Construction checks the extents,
 * asks for immutable storage and keeps the returned name in ref_. Moves hand ref_ over and leave
 * the source empty, and Reset deletes the name and clears ref_.
 */
#include "gpu/gles/texture_2d.h"

#include <utility>

#include "base/logging.h"
#include "gpu/gles/texture_storage.h"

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
  const GLuint id = internal::AllocateTextureStorage(
      GL_TEXTURE_2D, internal_format, extents.x(), extents.y(), 1, mipmap_levels);
  // Name 0 means the storage request failed, so ref_ keeps its default and IsValid() reports
  // false.
  if (id == 0) return;
  ref_ = Texture2DRef(id, internal_format, extents.x(), extents.y(),
                      mipmap_levels);
}

Texture2D::Texture2D(Texture2D&& other) noexcept
    : ref_(std::exchange(other.ref_, Texture2DRef())) {}

Texture2D& Texture2D::operator=(Texture2D&& other) noexcept {
  // Without this guard a self-move would run Reset and delete the texture before taking it back.
  if (this != &other) {
    Reset();
    ref_ = std::exchange(other.ref_, Texture2DRef());
  }
  return *this;
}

Texture2D::~Texture2D() { Reset(); }

void Texture2D::Reset() {
  internal::DeleteTexture(ref_.id());
  ref_ = Texture2DRef();
}

}  // namespace gles
}  // namespace vexa
