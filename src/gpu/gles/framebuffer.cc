#include "gpu/gles/framebuffer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "base/logging.h"
#include "gpu/gles/get.h"
#include "gpu/gles/state_guard.h"

namespace vexa {
namespace gles {
namespace {

GLint GenFramebuffer() {
  GLuint id = 0;
  glGenFramebuffers(1, &id);
  if (id == 0) {
    LOG(ERROR) << "Failed to allocate framebuffer object.";
    return -1;
  }
  return static_cast<GLint>(id);
}

}  // namespace

Framebuffer::Framebuffer() : id_(GenFramebuffer()) {}

Framebuffer::Framebuffer(absl::Span<const Texture2DRef> color_outputs) {
  std::vector<GLint> names;
  names.reserve(color_outputs.size());
  for (const Texture2DRef& texture : color_outputs) {
    if (texture.id() == 0) {
      LOG(ERROR) << "detected attempt to construct a Framebuffer with invalid "
                    "preattached textures.";
      return;
    }
    names.push_back(static_cast<GLint>(texture.id()));
  }
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
    LOG(ERROR) << "Duplicates detected attempting to construct a Framebuffer "
                  "with preattached textures.";
    return;
  }
  id_ = GenFramebuffer();
  if (id_ < 0) return;
  GLenum error = GL_NO_ERROR;
  {
    FramebufferGuard guard;
    Bind();
    for (size_t i = 0; i < color_outputs.size(); ++i) {
      Attach(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), color_outputs[i],
             0);
    }
    // An attachment GL refuses (e.g. more than GL_MAX_COLOR_ATTACHMENTS)
    // must not pass for a framebuffer that passes draw into.
    error = glGetError();
  }
  if (error != GL_NO_ERROR) {
    LOG(ERROR) << "Failed to attach textures to framebuffer: GL error 0x"
               << std::hex << error << ".";
    Reset();
  }
}

Framebuffer::Framebuffer(Framebuffer&& other) noexcept
    : id_(std::exchange(other.id_, -1)) {}

Framebuffer& Framebuffer::operator=(Framebuffer&& other) noexcept {
  if (this != &other) {
    Reset();
    id_ = std::exchange(other.id_, -1);
  }
  return *this;
}

Framebuffer::~Framebuffer() { Reset(); }

void Framebuffer::Reset() {
  if (id_ > 0) {
    const GLuint id = static_cast<GLuint>(id_);
    glDeleteFramebuffers(1, &id);
  }
  id_ = -1;
}

bool Framebuffer::Bind() const {
  if (id_ < 0) {
    LOG(ERROR) << "Attempted to bind an invalid Framebuffer.";
    return false;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(id_));
  return true;
}

bool Framebuffer::CheckAttachable(const char* what) const {
  if (id_ < 0) {
    LOG(ERROR) << "Can't attach a " << what << " to an invalid Framebuffer.";
    return false;
  }
  if (id_ == 0) {
    LOG(ERROR) << "Can't attach a " << what << " to the back buffer.";
    return false;
  }
  return true;
}

bool Framebuffer::Attach(GLenum attachment, Texture2DRef texture,
                         int level) const {
  if (!CheckAttachable("texture")) return false;
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, GL_TEXTURE_2D,
                         texture.id(), level);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, attachment, GL_TEXTURE_2D,
                         texture.id(), level);
  return true;
}

bool Framebuffer::Attach(GLenum attachment, Texture3DRef texture, int level,
                         int layer) const {
  if (!CheckAttachable("texture")) return false;
  glFramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, attachment, texture.id(),
                            level, layer);
  glFramebufferTextureLayer(GL_READ_FRAMEBUFFER, attachment, texture.id(),
                            level, layer);
  return true;
}

bool Framebuffer::Attach(GLenum attachment,
                         const Renderbuffer* renderbuffer) const {
  if (!CheckAttachable("renderbuffer")) return false;
  const GLuint name = renderbuffer != nullptr ? renderbuffer->id() : 0;
  glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, attachment, GL_RENDERBUFFER,
                            name);
  glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, attachment, GL_RENDERBUFFER,
                            name);
  return true;
}

bool Framebuffer::Detach(GLenum attachment) const {
  return Attach(attachment, static_cast<const Renderbuffer*>(nullptr));
}

void Framebuffer::SetDrawBuffers(absl::Span<const GLenum> buffers) const {
  glDrawBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
}

void Framebuffer::SetDrawBuffers(int num_color_attachments) const {
  if (num_color_attachments < 0) {
    LOG(ERROR) << "SetDrawBuffers needs a non-negative count, got "
               << num_color_attachments << ".";
    return;
  }
  absl::InlinedVector<GLenum, 8> buffers(num_color_attachments);
  for (int i = 0; i < num_color_attachments; ++i) {
    buffers[i] = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
  }
  SetDrawBuffers(absl::MakeConstSpan(buffers));
}

void Framebuffer::UnbindAll() { glBindFramebuffer(GL_FRAMEBUFFER, 0); }

int Framebuffer::MaxColorAttachments() {
  return Get<int>(GL_MAX_COLOR_ATTACHMENTS);
}

}  // namespace gles
}  // namespace vexa
