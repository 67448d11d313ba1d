// Move-only owner of one compiled shader object.
//
//   Shader vs(ShaderType::VERTEX_SHADER, source);
//   if (!vs.IsValid()) LOG(ERROR) << vs.info_log();
#ifndef VEXA_GPU_GLES_SHADER_H_
#define VEXA_GPU_GLES_SHADER_H_

#include <GLES3/gl3.h>

#include <string>

#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "gpu/gles/shader_code_utils.h"
#include "gpu/gles/shader_type.h"

namespace vexa {
namespace gles {

class Shader {
 public:
  // Invalid: id 0, type NONE, empty log.
  Shader() = default;
  // Compiles `source` as given. On failure the shader is invalid, with an
  // ERROR line and the compiler's log kept in info_log().
  Shader(ShaderType type, absl::string_view source);
  // Compiles `source` with `defines` inserted after its #version line (see
  // InsertDefinesIntoSource).
  Shader(ShaderType type, absl::string_view source,
         absl::Span<const ShaderDefineDirective> defines);
  Shader(Shader&& other) noexcept;
  Shader& operator=(Shader&& other) noexcept;
  Shader(const Shader&) = delete;
  Shader& operator=(const Shader&) = delete;
  ~Shader();

  bool IsValid() const { return id_ != 0; }
  GLuint id() const { return id_; }
  // NONE unless compilation succeeded.
  ShaderType shader_type() const { return shader_type_; }
  // The compiler's log, whether compilation succeeded or not.
  const std::string& info_log() const { return info_log_; }

 private:
  void Compile(ShaderType type, absl::string_view source);

  GLuint id_ = 0;
  ShaderType shader_type_ = ShaderType::NONE;
  std::string info_log_;
};

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_SHADER_H_
