/*
 * Compiles one shader stage from source, optionally with #define lines inserted first, and owns
 * the result. Compile keeps the compiler log whether or not compilation succeeds. It sets id_ and
 * shader_type_ only on success, so a failed shader stays at id 0 with type NONE. Moves transfer
 * name, type and log and reset the source to that empty state.
 */
#include "gpu/gles/shader.h"

#include <utility>

#include "base/logging.h"
#include "gpu/gles/current_context.h"

namespace vexa {
namespace gles {

Shader::Shader(ShaderType type, absl::string_view source) {
  Compile(type, source);
}

Shader::Shader(ShaderType type, absl::string_view source,
               absl::Span<const ShaderDefineDirective> defines) {
  // The string returned by InsertDefinesIntoSource lives until the end of this full expression,
  // which covers the whole Compile call.
  Compile(type, InsertDefinesIntoSource(source, defines));
}

void Shader::Compile(ShaderType type, absl::string_view source) {
  const GLuint id = glCreateShader(static_cast<GLenum>(type));
  if (id == 0) {
    LOG(ERROR) << "Failed to create shader.";
    return;
  }
  const GLchar* text = source.data();
  // Passing an explicit length means source does not need to be NUL-terminated.
  const GLint length = static_cast<GLint>(source.size());
  glShaderSource(id, 1, &text, &length);
  glCompileShader(id);

  // The length counts the terminating NUL.
  GLint log_length = 0;
  glGetShaderiv(id, GL_INFO_LOG_LENGTH, &log_length);
  // A length of 0 or 1 means there is no log text, since 1 is just the NUL. For a length of 40,
  // the buffer receives 39 characters plus the NUL, and the resize drops that NUL.
  if (log_length > 1) {
    std::string log(static_cast<size_t>(log_length), '\0');
    glGetShaderInfoLog(id, log_length, nullptr, log.data());
    log.resize(static_cast<size_t>(log_length) - 1);
    info_log_ = std::move(log);
  }

  GLint compiled = GL_FALSE;
  glGetShaderiv(id, GL_COMPILE_STATUS, &compiled);
  if (compiled != GL_TRUE) {
    // The failed object is deleted here because id_ is not yet set, so the destructor would never
    // free it.
    glDeleteShader(id);
    LOG(ERROR) << "Shader failed to compile:\n" << info_log_;
    return;
  }
  // Set only after a successful compile, so IsValid() and shader_type() always agree.
  id_ = id;
  shader_type_ = type;
}

Shader::Shader(Shader&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      shader_type_(std::exchange(other.shader_type_, ShaderType::NONE)),
      info_log_(std::exchange(other.info_log_, std::string())) {}

Shader& Shader::operator=(Shader&& other) noexcept {
  if (this != &other) {
    if (id_ != 0 && MayDeleteGlNames()) glDeleteShader(id_);
    id_ = std::exchange(other.id_, 0);
    shader_type_ = std::exchange(other.shader_type_, ShaderType::NONE);
    info_log_ = std::exchange(other.info_log_, std::string());
  }
  return *this;
}

Shader::~Shader() {
  if (id_ != 0 && MayDeleteGlNames()) glDeleteShader(id_);
}

}  // namespace gles
}  // namespace vexa
