/*
 * Creates, moves and deletes the GL texture behind Texture3D in the same way as Texture2D, with a
 * third extent. All three extents must be at least 1 before storage is requested, for example
 * 2x2x2 with one level. A returned name of 0 leaves the object empty.
 */
#include "gpu/gles/texture_3d.h"

#include <utility>

#include "base/logging.h"
#include "gpu/gles/texture_storage.h"

namespace vexa {
namespace gles {

Texture3D::Texture3D(GLenum internal_format, int width, int height,
                     int depth, int mipmap_levels)
    : Texture3D(internal_format, Eigen::Vector3i(width, height, depth),
                mipmap_levels) {}

Texture3D::Texture3D(GLenum internal_format, const Eigen::Vector3i& extents,
                     int mipmap_levels) {
  if (extents.x() < 1 || extents.y() < 1 || extents.z() < 1) {
    LOG(ERROR) << "Texture3D requires positive extents.";
    return;
  }
  const GLuint id = internal::AllocateTextureStorage(
      GL_TEXTURE_3D, internal_format, extents.x(), extents.y(), extents.z(),
      mipmap_levels);
  // The storage request failed, so ref_ keeps its default, IsValid() reports false, and Reset is
  // later passed name 0.
  if (id == 0) return;
  ref_ = Texture3DRef(id, internal_format, extents.x(), extents.y(),
                      extents.z(), mipmap_levels);
}

Texture3D::Texture3D(Texture3D&& other) noexcept
    : ref_(std::exchange(other.ref_, Texture3DRef())) {}

Texture3D& Texture3D::operator=(Texture3D&& other) noexcept {
  // Self-move guard: calling Reset first would delete the very texture being moved.
  if (this != &other) {
    Reset();
    ref_ = std::exchange(other.ref_, Texture3DRef());
  }
  return *this;
}

Texture3D::~Texture3D() { Reset(); }

void Texture3D::Reset() {
  internal::DeleteTexture(ref_.id());
  ref_ = Texture3DRef();
}

}  // namespace gles
}  // namespace vexa
