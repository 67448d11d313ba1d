#include "gpu/gles/context_mark.h"

#include <atomic>

#include "gpu/gles/get.h"
#include "gpu/gles/state_guard.h"

namespace vexa {
namespace gles {
namespace {

// A new offset for every mark of the process, in a range no vertex layout
// of a host comes near.
uintptr_t NextOffset() {
  static std::atomic<uintptr_t> count{0};
  return uintptr_t{0x7A5E0000} + 4 * count.fetch_add(1);
}

constexpr uint8_t kMarkBytes[4] = {};

}  // namespace

ContextMark::ContextMark()
    : offset_(NextOffset()),
      buffer_(kMarkBytes, BufferCreationParams{0, GL_STATIC_DRAW}),
      vertex_array_(
          {{kAttribute, 1, GL_UNSIGNED_BYTE, false, false, 0}},
          {{kAttribute, &buffer_, static_cast<GLintptr>(offset_), 0}}, {}) {}

bool ContextMark::Present() const {
  if (!IsValid() || glIsVertexArray(vertex_array_.id()) != GL_TRUE) {
    return false;
  }
  const VertexArrayGuard guard;
  vertex_array_.Bind();
  void* pointer = nullptr;
  glGetVertexAttribPointerv(kAttribute, GL_VERTEX_ATTRIB_ARRAY_POINTER,
                            &pointer);
  GLint buffer = 0;
  glGetVertexAttribiv(kAttribute, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING,
                      &buffer);
  return reinterpret_cast<uintptr_t>(pointer) == offset_ &&
         static_cast<GLuint>(buffer) == buffer_.id();
}

}  // namespace gles
}  // namespace vexa
