#include "gpu/gles/texture_storage.h"

#include <algorithm>
#include <string>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "gpu/gles/current_context.h"
#include "gpu/gles/get.h"
#include "gpu/gles/texture_name_record.h"

namespace vexa {
namespace gles {
namespace internal {

namespace {

// Whether GL's limits allow the request: checked by query, so that a size
// GL would refuse never raises a GL error for the caller to find.
bool WithinLimits(GLenum target, int width, int height, int depth,
                  int mipmap_levels) {
  const bool is_3d = target == GL_TEXTURE_3D;
  const int max_size =
      Get<int>(is_3d ? GL_MAX_3D_TEXTURE_SIZE : GL_MAX_TEXTURE_SIZE);
  int largest = std::max(width, height);
  if (is_3d) largest = std::max(largest, depth);
  if (largest > max_size) return false;
  // Levels halve the largest side down to 1.
  int levels = 1;
  while (largest > 1) {
    largest /= 2;
    ++levels;
  }
  return mipmap_levels >= 1 && mipmap_levels <= levels;
}

std::string Describe(GLenum target, GLenum internal_format, int width,
                     int height, int depth, int mipmap_levels) {
  const std::string extents =
      target == GL_TEXTURE_3D ? absl::StrCat(width, "x", height, "x", depth)
                              : absl::StrCat(width, "x", height);
  return absl::StrCat("a ", extents, " texture of internal format 0x",
                      absl::Hex(internal_format), " (", mipmap_levels,
                      " levels)");
}

}  // namespace

GLuint AllocateTextureStorage(GLenum target, GLenum internal_format, int width,
                              int height, int depth, int mipmap_levels) {
  if (!WithinLimits(target, width, height, depth, mipmap_levels)) {
    LOG(ERROR) << "Texture storage beyond GL's limits refused: "
               << Describe(target, internal_format, width, height, depth,
                           mipmap_levels)
               << ".";
    return 0;
  }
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
  // A refused storage request (a format the driver lacks, a size beyond its
  // limits, no memory) leaves the texture mutable and without storage; every
  // pass would then silently draw nothing into it. The texture's own state
  // tells, where glGetError would also take an error the caller left
  // pending.
  GLint immutable = GL_FALSE;
  glGetTexParameteriv(target, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
  glBindTexture(target, 0);
  if (immutable != GL_TRUE) {
    LOG(ERROR) << "GL refused the storage of "
               << Describe(target, internal_format, width, height, depth,
                           mipmap_levels)
               << ".";
    glDeleteTextures(1, &id);
    return 0;
  }
  NoteTextureMade(id);
  return id;
}

void DeleteTexture(GLuint id) {
  if (id == 0 || !MayDeleteGlNames()) return;
  NoteTextureDeleted(id);
  glDeleteTextures(1, &id);
}

}  // namespace internal
}  // namespace gles
}  // namespace vexa
