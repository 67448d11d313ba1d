// Textures a GPU sample service owns: made, filled and read back with the
// GL state each step needs set first, as a host in the middle of its own
// rendering does.
#ifndef VEXA_TOOLS_HOST_COMMON_GL_TEXTURES_H_
#define VEXA_TOOLS_HOST_COMMON_GL_TEXTURES_H_

#include <GLES3/gl3.h>

#include <cstddef>
#include <vector>

namespace host_common {

// One level of `internal_format`, w x h, filled from `rgba` (w x h RGBA
// floats, rows bottom-up) when given. Leaves the active unit's
// GL_TEXTURE_2D unbound.
GLuint NewTexture(GLenum internal_format, int w, int h, const float* rgba = nullptr);

// Level 0 of a float-renderable texture as RGBA floats, rows bottom-up,
// through a framebuffer of the host's own; the default framebuffer is
// bound afterwards.
std::vector<float> ReadRgbaFloat(GLuint texture, int w, int h);

}  // namespace host_common

#endif  // VEXA_TOOLS_HOST_COMMON_GL_TEXTURES_H_
