/*
 * Implements Framebuffer, ScopedDetach and the renderability probes on top of raw GL framebuffer
 * calls. id_ is -1 for an invalid framebuffer, 0 for the default one and positive for an owned
 * object. Bind, IsComplete and the Attach calls check that sign before any GL call, and Reset
 * deletes only positive ids, and only when MayDeleteGlNames allows it. Code that binds a
 * framebuffer for its own work does so inside a FramebufferGuard scope, so the caller's bindings
 * come back. The attachment calls act on whatever framebuffers are bound, not on this object's
 * name.
 */
#include "gpu/gles/framebuffer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "base/logging.h"
#include "gpu/gles/current_context.h"
#include "gpu/gles/get.h"
#include "gpu/gles/state_guard.h"

namespace vexa {
namespace gles {
namespace {

// Failure is returned as -1 rather than 0, because 0 would read as the default framebuffer and
// pass IsValid().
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
  // The names are gathered first so that both refusals below happen before any GL call, leaving
  // id_ at its -1 default.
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
  // Sorting puts duplicates next to each other. For example, {5, 3, 5} sorts to {3, 5, 5}, and
  // adjacent_find finds the pair of 5s.
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
    LOG(ERROR) << "Duplicates detected attempting to construct a Framebuffer "
                  "with preattached textures.";
    return;
  }
  // Checked before any GL call: GL would refuse the extra attachment points
  // with an error left for the caller to find.
  const int max_attachments = MaxColorAttachments();
  if (static_cast<int>(color_outputs.size()) > max_attachments) {
    LOG(ERROR) << "Cannot attach " << color_outputs.size()
               << " textures to a framebuffer of " << max_attachments
               << " colour attachments.";
    return;
  }
  // A name is generated only after every check has passed, so refused input never creates a GL
  // object.
  id_ = GenFramebuffer();
  if (id_ < 0) return;
  bool attached = true;
  {
    // The guard's scope closes before Reset runs, so the caller's bindings are restored before a
    // refused framebuffer is deleted.
    FramebufferGuard guard;
    Bind();
    for (size_t i = 0; i < color_outputs.size(); ++i) {
      // Texture i goes to attachment point i; the third texture, for example, lands at
      // GL_COLOR_ATTACHMENT2.
      const GLenum attachment = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
      Attach(attachment, color_outputs[i], 0);
      // An attachment GL refuses (a name that is not a 2D texture) must not
      // pass for a framebuffer that passes draw into. The attachment's own
      // state tells, where glGetError would also take the caller's error.
      GLint name = 0;
      glGetFramebufferAttachmentParameteriv(
          GL_DRAW_FRAMEBUFFER, attachment,
          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
      // A mismatch only clears the flag, so the loop still attempts every attachment before the
      // framebuffer is refused.
      if (static_cast<GLuint>(name) != color_outputs[i].id()) attached = false;
    }
  }
  if (!attached) {
    LOG(ERROR) << "Failed to attach textures to framebuffer: GL refused an "
                  "attachment.";
    // Deletes the half-built object (when deletes are allowed) and leaves id_ at -1.
    Reset();
  }
}

// The source is left at -1, so its destructor deletes nothing.
Framebuffer::Framebuffer(Framebuffer&& other) noexcept
    : id_(std::exchange(other.id_, -1)) {}

Framebuffer& Framebuffer::operator=(Framebuffer&& other) noexcept {
  // Without this check a self-move would delete the name in Reset and then take back the -1 that
  // Reset left.
  if (this != &other) {
    Reset();
    id_ = std::exchange(other.id_, -1);
  }
  return *this;
}

Framebuffer::~Framebuffer() { Reset(); }

void Framebuffer::Reset() {
  // Id 0 (the default framebuffer) and -1 are never deleted. A positive id is left to its context
  // when no context is current or a ScopedAbandonGlNames is alive.
  if (id_ > 0 && MayDeleteGlNames()) {
    const GLuint id = static_cast<GLuint>(id_);
    glDeleteFramebuffers(1, &id);
  }
  id_ = -1;
}

bool Framebuffer::IsComplete() const {
  // The default framebuffer (id 0) passes this check and has its own status queried.
  if (id_ < 0) return false;
  FramebufferGuard guard;
  Bind();
  return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

bool Framebuffer::Bind() const {
  if (id_ < 0) {
    LOG(ERROR) << "Attempted to bind an invalid Framebuffer.";
    return false;
  }
  // Binding to GL_FRAMEBUFFER sets both the draw and the read binding.
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(id_));
  return true;
}

bool Framebuffer::CheckAttachable(const char* what) const {
  if (id_ < 0) {
    LOG(ERROR) << "Can't attach a " << what << " to an invalid Framebuffer.";
    return false;
  }
  // The default framebuffer's attachment points cannot be changed, so it is refused here.
  if (id_ == 0) {
    LOG(ERROR) << "Can't attach a " << what << " to the back buffer.";
    return false;
  }
  return true;
}

bool Framebuffer::Attach(GLenum attachment, Texture2DRef texture,
                         int level) const {
  if (!CheckAttachable("texture")) return false;
  // The call is repeated on the read target. When one framebuffer is bound to both, it is simply
  // set twice; when the bindings differ, each bound framebuffer receives the attachment.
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
  // A null renderbuffer becomes name 0, which empties the attachment point.
  const GLuint name = renderbuffer != nullptr ? renderbuffer->id() : 0;
  glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, attachment, GL_RENDERBUFFER,
                            name);
  glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, attachment, GL_RENDERBUFFER,
                            name);
  return true;
}

bool Framebuffer::Detach(GLenum attachment) const {
  // Attaching renderbuffer 0 empties the point whatever kind of object was attached there, so
  // Detach also refuses invalid and default framebuffers.
  return Attach(attachment, static_cast<const Renderbuffer*>(nullptr));
}

void Framebuffer::SetDrawBuffers(absl::Span<const GLenum> buffers) const {
  // There is no validity check here: this acts on the bound draw framebuffer even when this object
  // is invalid.
  glDrawBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
}

void Framebuffer::SetDrawBuffers(int num_color_attachments) const {
  if (num_color_attachments < 0) {
    LOG(ERROR) << "SetDrawBuffers needs a non-negative count, got "
               << num_color_attachments << ".";
    return;
  }
  // With n = 3 the list is GL_COLOR_ATTACHMENT0..2. With n = 0 the span is empty and glDrawBuffers
  // gets a count of 0. Up to 8 entries stay off the heap.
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

ScopedDetach::~ScopedDetach() {
  // Returns without a GL call for invalid and default framebuffers. Otherwise this framebuffer is
  // bound because Detach acts on the bound framebuffers.
  if (framebuffer_.id() <= 0) return;
  FramebufferGuard guard;
  framebuffer_.Bind();
  for (GLenum attachment : attachments_) framebuffer_.Detach(attachment);
}

namespace {

// Completeness of a scratch framebuffer with `attach` run on it while bound.
template <typename Attach>
bool CompleteWith(Attach&& attach) {
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  // If GL hands out no name, the answer is false: an object that cannot be probed counts as not
  // renderable.
  if (fbo == 0) return false;
  GLenum status = GL_FRAMEBUFFER_UNSUPPORTED;
  {
    FramebufferGuard guard;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    attach();
    status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  }
  // The scratch framebuffer is deleted only after the guard has restored the caller's bindings, so
  // it is no longer bound when deleted.
  glDeleteFramebuffers(1, &fbo);
  return status == GL_FRAMEBUFFER_COMPLETE;
}

}  // namespace

bool IsColorRenderable(Texture2DRef texture) {
  if (texture.id() == 0) return false;
  return CompleteWith([&] {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           texture.id(), 0);
  });
}

bool IsColorRenderable(Texture3DRef texture) {
  if (texture.id() == 0) return false;
  return CompleteWith([&] {
    glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                              texture.id(), 0, 0);
  });
}

bool IsColorRenderableFormat(GLenum target, GLenum internal_format) {
  // Other targets are refused before any GL call.
  if (target != GL_TEXTURE_2D && target != GL_TEXTURE_3D) return false;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (texture == 0) return false;
  const GLenum binding =
      target == GL_TEXTURE_3D ? GL_TEXTURE_BINDING_3D : GL_TEXTURE_BINDING_2D;
  // The previous texture binding for this target is saved by hand and put back before the
  // framebuffer probe runs.
  const GLuint previous = Get<unsigned int>(binding);
  glBindTexture(target, texture);
  if (target == GL_TEXTURE_3D) {
    // One level of 1 x 1 (x 1) storage. If GL refuses the format, no storage is made, the
    // immutable flag stays false and GL's error remains recorded.
    glTexStorage3D(target, 1, internal_format, 1, 1, 1);
  } else {
    glTexStorage2D(target, 1, internal_format, 1, 1);
  }
  GLint immutable = GL_FALSE;
  glGetTexParameteriv(target, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
  glBindTexture(target, previous);
  // Short-circuits: the framebuffer probe runs only when the storage succeeded. The references
  // describe the probe texture's format with extents of 1.
  const bool renderable =
      immutable == GL_TRUE &&
      (target == GL_TEXTURE_3D
           ? IsColorRenderable(Texture3DRef(texture, internal_format, 1, 1, 1, 1))
           : IsColorRenderable(Texture2DRef(texture, internal_format, 1, 1, 1)));
  // The probe texture is deleted on every path once a name has been generated.
  glDeleteTextures(1, &texture);
  return renderable;
}

}  // namespace gles
}  // namespace vexa
