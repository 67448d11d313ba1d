#include "gpu/gles/texture_storage.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "base/logging.h"

namespace vexa {
namespace gles {
namespace internal {

GLuint AllocateTextureStorage(GLenum target, GLenum internal_format, int width,
                              int height, int depth, int mipmap_levels) {
  GLuint id = 0;
  glGenTextures(1, &id);
  if (id == 0) {
    LOG(ERROR) << "Failed to allocate texture.";
    return 0;
  }
  glBindTexture(target, id);
  if (target == GL_TEXTURE_3D) {
    glTexStorage3D(target, mipmap_levels, internal_format, width, height, depth);
  } else {
    glTexStorage2D(target, mipmap_levels, internal_format, width, height);
  }
  // A refused storage request (format, size beyond the limits) would
  // otherwise leave a texture that every later pass silently draws nothing
  // into.
  const GLenum error = glGetError();
  glBindTexture(target, 0);
  if (error != GL_NO_ERROR) {
    const std::string extents =
        target == GL_TEXTURE_3D ? absl::StrCat(width, "x", height, "x", depth)
                                : absl::StrCat(width, "x", height);
    LOG(ERROR) << "Failed to allocate texture storage: GL error 0x" << std::hex
               << error << " for internal format 0x" << internal_format
               << std::dec << ", " << extents << ", " << mipmap_levels
               << " levels.";
    glDeleteTextures(1, &id);
    return 0;
  }
  return id;
}

}  // namespace internal
}  // namespace gles
}  // namespace vexa
