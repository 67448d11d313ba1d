// Move-only owner of one linked program, and the uniform setters.
//
//   const Shader* stages[] = {&vertex, &fragment};
//   ShaderProgram program(stages);
//   if (!program.IsValid()) return false;  // the link log is in info_log()
//   const GLint matrix = program.GetUniformLocationOrDie("uTextureMatrix");
//   program.UseProgram();
//   ShaderProgram::SetUniform<float, 4, 4>(matrix, TextureSpaceFromNdc());
//   ShaderProgram::UseInvalidProgram();
//
// The setters act on the program current in GL, never on a particular
// ShaderProgram: make the program current first.
#ifndef VEXA_GPU_GLES_SHADER_PROGRAM_H_
#define VEXA_GPU_GLES_SHADER_PROGRAM_H_

#include <GLES3/gl3.h>

#include <string>
#include <type_traits>

#include <Eigen/Core>

#include "absl/types/span.h"
#include "base/logging.h"
#include "gpu/gles/shader.h"

namespace vexa {
namespace gles {

class ShaderProgram {
 public:
  // Invalid: id 0, empty log.
  ShaderProgram() = default;
  // Links the shaders in order and detaches them again, so the program
  // outlives them. Invalid shaders contribute nothing. A link failure leaves
  // the program invalid with an ERROR line and the linker's log kept.
  explicit ShaderProgram(absl::Span<const Shader* const> shaders);
  ShaderProgram(ShaderProgram&& other) noexcept;
  ShaderProgram& operator=(ShaderProgram&& other) noexcept;
  ShaderProgram(const ShaderProgram&) = delete;
  ShaderProgram& operator=(const ShaderProgram&) = delete;
  ~ShaderProgram();

  bool IsValid() const { return id_ != 0; }
  GLuint id() const { return id_; }
  const std::string& info_log() const { return info_log_; }

  void UseProgram() const;
  // Makes no program current.
  static void UseInvalidProgram();

  // -1 when `name` is not an active uniform of this program.
  GLint GetUniformLocation(const std::string& name) const;
  // Ends the process when `name` is not an active uniform: the library's
  // uniform names and its embedded shaders belong together, so that is a
  // broken invariant. Use only on valid programs.
  GLint GetUniformLocationOrDie(const std::string& name) const;

  static void SetUniform1b(GLint location, bool v);
  static void SetUniform1i(GLint location, GLint v);
  static void SetUniform1f(GLint location, float v);
  static void SetUniform2f(GLint location, float x, float y);
  // Sends the first three values (there must be at least three).
  template <typename T>
  static void SetUniform3(GLint location, absl::Span<const T> values);
  template <typename T, int N>
  static void SetUniform(GLint location, const Eigen::Matrix<T, N, 1>& v);
  // `m` is column-major, as GL wants it.
  template <typename T, int R, int C>
  static void SetUniform(GLint location, const Eigen::Matrix<T, R, C>& m);
  static void SetUniformArray1f(GLint location, int count,
                                const float* values);
  static void SetUniformArray3f(GLint location, int count,
                                const float* values);
  static void SetUniformArray4f(GLint location, int count,
                                const float* values);
  static void SetUniformArray3x3f(GLint location, int count,
                                  const float* values, bool transpose);

 private:
  GLuint id_ = 0;
  std::string info_log_;
};

template <typename T>
void ShaderProgram::SetUniform3(GLint location, absl::Span<const T> values) {
  static_assert(std::is_same_v<T, float>, "float uniforms only");
  CHECK_GE(values.size(), 3u);
  glUniform3fv(location, 1, values.data());
}

template <typename T, int N>
void ShaderProgram::SetUniform(GLint location,
                               const Eigen::Matrix<T, N, 1>& v) {
  static_assert(std::is_same_v<T, float> && N == 3,
                "float vec3 uniforms only");
  glUniform3fv(location, 1, v.data());
}

template <typename T, int R, int C>
void ShaderProgram::SetUniform(GLint location,
                               const Eigen::Matrix<T, R, C>& m) {
  static_assert(std::is_same_v<T, float> && R == 4 && C == 4,
                "float mat4 uniforms only");
  glUniformMatrix4fv(location, 1, GL_FALSE, m.data());
}

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_SHADER_PROGRAM_H_
