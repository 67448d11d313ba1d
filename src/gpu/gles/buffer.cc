/*
 * Wraps one GL buffer object: the constructor creates it and fills it with glBufferData when a
 * usage is given, or with glBufferStorageEXT (looked up once through EGL) when usage is 0. Filling
 * binds the buffer to GL_COPY_READ_BUFFER and then restores the previous binding. Moves transfer
 * the name and zero the source, and Reset deletes the name and zeroes every field.
 */
#include "gpu/gles/buffer.h"

#include <GLES2/gl2ext.h>

#include <utility>

#include "base/logging.h"
#include "gpu/egl/get_proc_address.h"
#include "gpu/gles/current_context.h"
#include "gpu/gles/get.h"

namespace vexa {
namespace gles {
namespace {

// Set once, by the first SupportsBufferStorageEXT call.
PFNGLBUFFERSTORAGEEXTPROC g_buffer_storage_ext = nullptr;

}  // namespace

bool Buffer::SupportsBufferStorageEXT() {
  // A function-local static runs the lookup once, even with concurrent callers, and
  // g_buffer_storage_ext is written before any caller sees the result.
  static const bool supported = [] {
    g_buffer_storage_ext = gpu::GetProcAddress<PFNGLBUFFERSTORAGEEXTPROC>(
        "glBufferStorageEXT");
    return g_buffer_storage_ext != nullptr;
  }();
  return supported;
}

Buffer::Buffer(absl::Span<const uint8_t> src_data,
               const BufferCreationParams& params) {
  if (src_data.empty()) {
    LOG(ERROR) << "Attempted to construct OpenGL Buffer from empty src_data";
    return;
  }
  glGenBuffers(1, &id_);
  if (id_ == 0) {
    LOG(ERROR) << "Failed to allocate buffer.";
    return;
  }
  flags_ = params.flags;
  size_ = static_cast<GLsizeiptr>(src_data.size());
  // The copy-read target is used so other bindings stay untouched; the saved binding is restored
  // on every path below.
  const GLuint saved = Get<unsigned int>(GL_COPY_READ_BUFFER_BINDING);
  glBindBuffer(GL_COPY_READ_BUFFER, id_);
  if (params.usage != 0) {
    glBufferData(GL_COPY_READ_BUFFER, size_, src_data.data(), params.usage);
  } else if (!SupportsBufferStorageEXT()) {
    LOG(ERROR) << "GL_EXT_external_buffer not supported.";
    // Deletes the generated name, so the object ends with id_ 0.
    Reset();
  } else {
    g_buffer_storage_ext(GL_COPY_READ_BUFFER, size_, src_data.data(), flags_);
  }
  glBindBuffer(GL_COPY_READ_BUFFER, saved);
}

Buffer::Buffer(Buffer&& other) noexcept
    : flags_(std::exchange(other.flags_, 0)),
      size_(std::exchange(other.size_, 0)),
      id_(std::exchange(other.id_, 0)),
      map_access_(std::exchange(other.map_access_, 0)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  // On self-move, Reset would otherwise delete this object's own buffer.
  if (this != &other) {
    Reset();
    flags_ = std::exchange(other.flags_, 0);
    size_ = std::exchange(other.size_, 0);
    id_ = std::exchange(other.id_, 0);
    map_access_ = std::exchange(other.map_access_, 0);
  }
  return *this;
}

Buffer::~Buffer() { Reset(); }

void Buffer::Reset() {
  if (id_ != 0 && MayDeleteGlNames()) glDeleteBuffers(1, &id_);
  flags_ = 0;
  size_ = 0;
  id_ = 0;
  map_access_ = 0;
}

void Buffer::Bind(Target target) const { glBindBuffer(target, id_); }

void Buffer::UnbindAll(Target target) { glBindBuffer(target, 0); }

}  // namespace gles
}  // namespace vexa
