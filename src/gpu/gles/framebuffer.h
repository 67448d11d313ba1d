// Move-only owner of a framebuffer object, with attachment helpers.
//
//   Texture2D out(GL_RGBA8, 64, 64, 1);
//   Framebuffer fbo({out.ref()});  // `out` at GL_COLOR_ATTACHMENT0
//   fbo.Bind();
//
// `id()` has three meanings: -1 is an invalid framebuffer (creation failed,
// or moved from), 0 is the default framebuffer (never deleted), a positive
// id is a framebuffer object this instance owns and deletes.
#ifndef VEXA_GPU_GLES_FRAMEBUFFER_H_
#define VEXA_GPU_GLES_FRAMEBUFFER_H_

#include <GLES3/gl3.h>

#include <initializer_list>

#include "absl/container/inlined_vector.h"
#include "absl/types/span.h"
#include "gpu/gles/texture_2d.h"
#include "gpu/gles/texture_3d.h"

namespace vexa {
namespace gles {

// A renderbuffer's name. This layer makes no renderbuffers; it only attaches
// ones named by a caller.
class Renderbuffer {
 public:
  explicit Renderbuffer(GLuint id = 0) : id_(id) {}
  GLuint id() const { return id_; }

 private:
  GLuint id_ = 0;
};

class Framebuffer {
 public:
  // A new framebuffer object with nothing attached; id -1 (with an ERROR
  // line) when GL hands out no name.
  Framebuffer();
  // A new framebuffer object with color_outputs[i] attached at
  // GL_COLOR_ATTACHMENT0 + i, level 0; the caller's framebuffer bindings are
  // kept. Stays invalid (id -1, ERROR line) when a texture has name 0, a
  // texture appears twice (both without a GL call), there are more textures
  // than GL_MAX_COLOR_ATTACHMENTS (after that one query), GL hands out no
  // name, or GL refuses an attachment (told by the attachment's object name;
  // the GL error flag is neither read nor cleared). Completeness is not
  // checked here: see IsComplete().
  explicit Framebuffer(absl::Span<const Texture2DRef> color_outputs);
  Framebuffer(Framebuffer&& other) noexcept;
  Framebuffer& operator=(Framebuffer&& other) noexcept;
  Framebuffer(const Framebuffer&) = delete;
  Framebuffer& operator=(const Framebuffer&) = delete;
  ~Framebuffer();

  GLint id() const { return id_; }
  // True for an owned framebuffer and for the default framebuffer.
  bool IsValid() const { return id_ >= 0; }
  bool IsBackBuffer() const { return id_ == 0; }

  // Whether GL can draw through this framebuffer as its attachments stand
  // (glCheckFramebufferStatus, with this framebuffer bound for the query and
  // the caller's bindings kept). False for an invalid framebuffer.
  bool IsComplete() const;

  // Binds to GL_FRAMEBUFFER (draw and read); false with an ERROR line and
  // no GL call when invalid.
  bool Bind() const;

  // The attachment calls act on the framebuffers bound at GL_DRAW_FRAMEBUFFER
  // and GL_READ_FRAMEBUFFER, not on this object's name: bind first. They
  // return false with an ERROR line on an invalid framebuffer or the default
  // one.
  bool Attach(GLenum attachment, Texture2DRef texture, int level) const;
  bool Attach(GLenum attachment, Texture3DRef texture, int level,
              int layer) const;
  // A null renderbuffer empties the attachment point.
  bool Attach(GLenum attachment, const Renderbuffer* renderbuffer) const;
  // Empties the attachment point, whatever is attached there.
  bool Detach(GLenum attachment) const;

  // glDrawBuffers on the bound draw framebuffer, whatever `this` is.
  void SetDrawBuffers(absl::Span<const GLenum> buffers) const;
  // GL_COLOR_ATTACHMENT0 .. GL_COLOR_ATTACHMENT0 + n - 1 (none for 0). A
  // negative count is refused with an ERROR line and no GL call.
  void SetDrawBuffers(int num_color_attachments) const;

  // Binds the default framebuffer to GL_FRAMEBUFFER.
  static void UnbindAll();
  static int MaxColorAttachments();

 private:
  bool CheckAttachable(const char* what) const;
  void Reset();

  GLint id_ = -1;
};

// Empties attachment points of a framebuffer at the end of a scope (binding
// it for that, the caller's framebuffer bindings kept), on every path out,
// so that no texture a call was given stays attached after the call.
//
//   fbo.Bind();
//   fbo.Attach(GL_COLOR_ATTACHMENT0, host_output, 0);
//   const ScopedDetach detach(fbo, {GL_COLOR_ATTACHMENT0});
class ScopedDetach {
 public:
  ScopedDetach(const Framebuffer& framebuffer,
               std::initializer_list<GLenum> attachments)
      : framebuffer_(framebuffer), attachments_(attachments) {}
  ScopedDetach(const ScopedDetach&) = delete;
  ScopedDetach& operator=(const ScopedDetach&) = delete;
  ~ScopedDetach();

 private:
  const Framebuffer& framebuffer_;
  absl::InlinedVector<GLenum, 2> attachments_;
};

// Whether GL can draw into `texture` (level 0; layer 0 of a 3D texture):
// attaches it to a scratch framebuffer, asks for completeness and deletes
// the framebuffer again, keeping the caller's framebuffer bindings. False
// for an empty reference.
bool IsColorRenderable(Texture2DRef texture);
bool IsColorRenderable(Texture3DRef texture);

// Whether this context can give a texture of `internal_format` immutable
// storage on `target` (GL_TEXTURE_2D or GL_TEXTURE_3D) and draw into it: a
// probe on a 1 x 1 (x 1) texture that is deleted again, made before a
// creation allocates full-size textures so that a format the driver lacks
// is refused with one line of the caller's. Logs nothing and keeps the
// caller's bindings; a format GL refuses leaves GL's error for that refusal
// recorded.
bool IsColorRenderableFormat(GLenum target, GLenum internal_format);

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_FRAMEBUFFER_H_
