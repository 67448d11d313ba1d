/*
 * Maps the last five characters of a file name to a shader stage, and maps a stage back to its
 * enumerator name, with NONE as the fallback both ways.
 */
#include "gpu/gles/shader_type.h"

namespace vexa {
namespace gles {

ShaderType GetShaderTypeFromFilename(absl::string_view filename) {
  // Shorter names cannot hold a suffix; ".frag" itself, exactly five characters, still counts as a
  // fragment shader.
  if (filename.size() < 5) return ShaderType::NONE;
  const absl::string_view suffix = filename.substr(filename.size() - 5);
  if (suffix == ".frag") return ShaderType::FRAGMENT_SHADER;
  if (suffix == ".vert") return ShaderType::VERTEX_SHADER;
  if (suffix == ".comp") return ShaderType::COMPUTE_SHADER;
  return ShaderType::NONE;
}

std::string ToString(ShaderType type) {
  switch (type) {
    case ShaderType::FRAGMENT_SHADER:
      return "FRAGMENT_SHADER";
    case ShaderType::VERTEX_SHADER:
      return "VERTEX_SHADER";
    case ShaderType::COMPUTE_SHADER:
      return "COMPUTE_SHADER";
    case ShaderType::GEOMETRY_SHADER:
      return "GEOMETRY_SHADER";
    case ShaderType::TESS_CONTROL_SHADER:
      return "TESS_CONTROL_SHADER";
    case ShaderType::TESS_EVALUATION_SHADER:
      return "TESS_EVALUATION_SHADER";
    case ShaderType::NONE:
      break;
  }
  // Values cast from outside the enum also end up here.
  return "NONE";
}

}  // namespace gles
}  // namespace vexa
