// Tells the context a GPU service was created in from a later context that
// EGL gave the same handle: once a context is destroyed, EGL may hand its
// handle to the next context made, and the service's names would then be
// another owner's objects there.
//
//   ContextMark mark;            // with the creating context current
//   ...
//   if (!mark.Present()) { ... not the creating context: refuse ... }
//
// The mark is a vertex array (never shared between contexts, not even in a
// share group) whose attribute kAttribute points at an offset of a buffer
// that no other mark in the process uses: a context that lacks it is not
// the one it was made in, whatever its handle.
#ifndef VEXA_GPU_GLES_CONTEXT_MARK_H_
#define VEXA_GPU_GLES_CONTEXT_MARK_H_

#include <GLES3/gl3.h>

#include <cstdint>

#include "gpu/gles/buffer.h"
#include "gpu/gles/vertex_array.h"

namespace vexa {
namespace gles {

class ContextMark {
 public:
  // The attribute OpenGL ES 3.0 guarantees last (it has at least 16).
  static constexpr GLuint kAttribute = 15;

  // Makes the mark in the current context; invalid after an ERROR line
  // when GL hands out no names. Keeps the caller's bindings.
  ContextMark();
  ContextMark(const ContextMark&) = delete;
  ContextMark& operator=(const ContextMark&) = delete;

  bool IsValid() const { return vertex_array_.IsValid(); }

  // True when the current context holds this mark. Queries only (and binds
  // the mark for them, putting the caller's vertex array back); never asks
  // GL about a name the current context does not know, so it raises no
  // error.
  bool Present() const;

 private:
  uintptr_t offset_;
  Buffer buffer_;
  VertexArray vertex_array_;
};

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_CONTEXT_MARK_H_
