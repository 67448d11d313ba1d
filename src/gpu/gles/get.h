// One integer value of GL state, e.g. Get<int>(GL_MAX_TEXTURE_SIZE).
#ifndef VEXA_GPU_GLES_GET_H_
#define VEXA_GPU_GLES_GET_H_

#include <GLES3/gl3.h>

#include <type_traits>

namespace vexa {
namespace gles {

// The value glGetIntegerv gives for `pname` (int or unsigned int). For a
// name GL rejects, the result is 0 (and GL records GL_INVALID_ENUM).
template <typename T>
T Get(GLenum pname) {
  static_assert(std::is_same_v<T, int> || std::is_same_v<T, unsigned int>,
                "Get<> reads int or unsigned int");
  GLint value = 0;
  glGetIntegerv(pname, &value);
  return static_cast<T>(value);
}

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_GET_H_
