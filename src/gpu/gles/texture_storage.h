// The allocation Texture2D and Texture3D share.
#ifndef VEXA_GPU_GLES_TEXTURE_STORAGE_H_
#define VEXA_GPU_GLES_TEXTURE_STORAGE_H_

#include <GLES3/gl3.h>

namespace vexa {
namespace gles {
namespace internal {

// Generates a texture and gives it immutable storage for `target`
// (GL_TEXTURE_2D, or GL_TEXTURE_3D with `depth`). Returns its name, or 0
// after one ERROR line when GL refused (told by GL_TEXTURE_IMMUTABLE_FORMAT;
// the GL error flag is neither read nor cleared); leaves nothing bound to
// `target` on the active unit.
GLuint AllocateTextureStorage(GLenum target, GLenum internal_format, int width,
                              int height, int depth, int mipmap_levels);

// Deletes a name AllocateTextureStorage made, unless the names are left to
// their context (no context current, or an abandoning scope).
void DeleteTexture(GLuint id);

}  // namespace internal
}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_TEXTURE_STORAGE_H_
