/*
 * Owns one linked GL program. The constructor attaches the non-null, nonzero shaders, links, then
 * detaches them. It keeps any linker log and stores the name in id_ only when the link succeeds.
 * Moves hand over the name and the log and leave the source at id 0, so only one owner deletes the
 * program, and only when MayDeleteGlNames() allows it. The uniform setters are static and write
 * whichever program UseProgram last made current.
 */
#include "gpu/gles/shader_program.h"

#include <utility>

#include "gpu/gles/current_context.h"

namespace vexa {
namespace gles {

ShaderProgram::ShaderProgram(absl::Span<const Shader* const> shaders) {
  // The name is created before any check, so the failure path below must delete it.
  const GLuint id = glCreateProgram();
  // Name 0 is an invalid shader: attaching it would only leave a GL error
  // for the caller to find.
  auto valid = [](const Shader* shader) {
    return shader != nullptr && shader->id() != 0;
  };
  for (const Shader* shader : shaders) {
    if (valid(shader)) glAttachShader(id, shader->id());
  }
  glLinkProgram(id);
  // Detaching right after the link lets the shaders be destroyed before the program, which keeps
  // working as linked.
  for (const Shader* shader : shaders) {
    if (valid(shader)) glDetachShader(id, shader->id());
  }

  GLint log_length = 0;
  glGetProgramiv(id, GL_INFO_LOG_LENGTH, &log_length);
  // The length counts the terminating NUL, so 1 means an empty log. A length of 4 reads "abc" plus
  // the NUL, and the resize cuts it to 3 characters.
  if (log_length > 1) {
    std::string log(static_cast<size_t>(log_length), '\0');
    glGetProgramInfoLog(id, log_length, nullptr, log.data());
    log.resize(static_cast<size_t>(log_length) - 1);
    info_log_ = std::move(log);
  }

  GLint linked = GL_FALSE;
  glGetProgramiv(id, GL_LINK_STATUS, &linked);
  // On failure id_ stays 0, so IsValid() is false, but info_log_ is kept for the caller.
  if (linked != GL_TRUE) {
    glDeleteProgram(id);
    LOG(ERROR) << "ShaderProgram constructed from source failed to link:\n"
               << info_log_;
    return;
  }
  id_ = id;
}

// Zeroing the other's id keeps its destructor from deleting the program that moved here.
ShaderProgram::ShaderProgram(ShaderProgram&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      info_log_(std::exchange(other.info_log_, std::string())) {}

ShaderProgram& ShaderProgram::operator=(ShaderProgram&& other) noexcept {
  if (this != &other) {
    // The held program is released before the other's is taken; the self-check above keeps a
    // self-move from deleting its own name.
    if (id_ != 0 && MayDeleteGlNames()) glDeleteProgram(id_);
    id_ = std::exchange(other.id_, 0);
    info_log_ = std::exchange(other.info_log_, std::string());
  }
  return *this;
}

ShaderProgram::~ShaderProgram() {
  if (id_ != 0 && MayDeleteGlNames()) glDeleteProgram(id_);
}

void ShaderProgram::UseProgram() const { glUseProgram(id_); }

void ShaderProgram::UseInvalidProgram() { glUseProgram(0); }

GLint ShaderProgram::GetUniformLocation(const std::string& name) const {
  return glGetUniformLocation(id_, name.c_str());
}

GLint ShaderProgram::GetUniformLocationOrDie(const std::string& name) const {
  const GLint loc = GetUniformLocation(name);
  CHECK(loc != -1) << "Uniform " << name
                   << " is not the name of a valid and *active* uniform";
  return loc;
}

// GL bool uniforms are written through the integer call, as 1 or 0.
void ShaderProgram::SetUniform1b(GLint location, bool v) {
  glUniform1i(location, v ? 1 : 0);
}

void ShaderProgram::SetUniform1i(GLint location, GLint v) {
  glUniform1i(location, v);
}

void ShaderProgram::SetUniform1f(GLint location, float v) {
  glUniform1f(location, v);
}

void ShaderProgram::SetUniform2f(GLint location, float x, float y) {
  glUniform2f(location, x, y);
}

void ShaderProgram::SetUniformArray1f(GLint location, int count,
                                      const float* values) {
  glUniform1fv(location, count, values);
}

void ShaderProgram::SetUniformArray3f(GLint location, int count,
                                      const float* values) {
  glUniform3fv(location, count, values);
}

void ShaderProgram::SetUniformArray4f(GLint location, int count,
                                      const float* values) {
  glUniform4fv(location, count, values);
}

void ShaderProgram::SetUniformArray3x3f(GLint location, int count,
                                        const float* values, bool transpose) {
  glUniformMatrix3fv(location, count, transpose ? GL_TRUE : GL_FALSE, values);
}

}  // namespace gles
}  // namespace vexa
