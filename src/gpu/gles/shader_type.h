// The kind of a shader, with the OpenGL enum as its value, and the kind a
// file name implies.
#ifndef VEXA_GPU_GLES_SHADER_TYPE_H_
#define VEXA_GPU_GLES_SHADER_TYPE_H_

#include <GLES3/gl3.h>
// For the enum values of the stages OpenGL ES 3.0 lacks.
#include <GLES3/gl32.h>

#include <string>

#include "absl/strings/string_view.h"

namespace vexa {
namespace gles {

enum class ShaderType : GLenum {
  NONE = 0,
  FRAGMENT_SHADER = GL_FRAGMENT_SHADER,
  VERTEX_SHADER = GL_VERTEX_SHADER,
  COMPUTE_SHADER = GL_COMPUTE_SHADER,
  GEOMETRY_SHADER = GL_GEOMETRY_SHADER,
  TESS_CONTROL_SHADER = GL_TESS_CONTROL_SHADER,
  TESS_EVALUATION_SHADER = GL_TESS_EVALUATION_SHADER,
};

// By the last five characters, case-sensitively: ".frag", ".vert", ".comp";
// NONE for anything else (including names shorter than five characters).
ShaderType GetShaderTypeFromFilename(absl::string_view filename);

// The enumerator's name; "NONE" for NONE and for values outside the enum.
std::string ToString(ShaderType type);

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_SHADER_TYPE_H_
