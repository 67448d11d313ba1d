// Move-only owner of a GL buffer object.
//
//   const float corners[] = {...};
//   Buffer vertices(absl::MakeConstSpan(
//                       reinterpret_cast<const uint8_t*>(corners),
//                       sizeof(corners)),
//                   {.flags = 0, .usage = GL_STATIC_DRAW});
#ifndef VEXA_GPU_GLES_BUFFER_H_
#define VEXA_GPU_GLES_BUFFER_H_

#include <GLES3/gl3.h>
// The 3.1 and 3.2 binding targets, for the names of Buffer::Target only.
#include <GLES3/gl32.h>

#include <cstdint>

#include "absl/types/span.h"

namespace vexa {
namespace gles {

struct BufferCreationParams {
  // Storage flags for immutable storage (usage 0).
  GLbitfield flags = 0;
  // A usage hint such as GL_STATIC_DRAW, or 0 for immutable storage through
  // GL_EXT_buffer_storage.
  GLenum usage = 0;
};

class Buffer {
 public:
  enum Target : GLenum {
    ARRAY_BUFFER = GL_ARRAY_BUFFER,
    COPY_READ_BUFFER = GL_COPY_READ_BUFFER,
    COPY_WRITE_BUFFER = GL_COPY_WRITE_BUFFER,
    ELEMENT_ARRAY_BUFFER = GL_ELEMENT_ARRAY_BUFFER,
    PIXEL_PACK_BUFFER = GL_PIXEL_PACK_BUFFER,
    PIXEL_UNPACK_BUFFER = GL_PIXEL_UNPACK_BUFFER,
    TRANSFORM_FEEDBACK_BUFFER = GL_TRANSFORM_FEEDBACK_BUFFER,
    UNIFORM_BUFFER = GL_UNIFORM_BUFFER,
    ATOMIC_COUNTER_BUFFER = GL_ATOMIC_COUNTER_BUFFER,
    DISPATCH_INDIRECT_BUFFER = GL_DISPATCH_INDIRECT_BUFFER,
    DRAW_INDIRECT_BUFFER = GL_DRAW_INDIRECT_BUFFER,
    SHADER_STORAGE_BUFFER = GL_SHADER_STORAGE_BUFFER,
    TEXTURE_BUFFER = GL_TEXTURE_BUFFER,
  };
  static constexpr int kNumTargets = 13;

  // A buffer holding a copy of `src_data`. The upload goes through the
  // GL_COPY_READ_BUFFER binding point, which is restored afterwards, so the
  // caller's array and element bindings are never touched. Invalid (id 0,
  // ERROR line) for empty data (no GL call), when GL hands out no name, or
  // when immutable storage is asked for without GL_EXT_buffer_storage.
  Buffer(absl::Span<const uint8_t> src_data,
         const BufferCreationParams& params);
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();

  bool IsValid() const { return id_ != 0; }
  GLbitfield flags() const { return flags_; }
  GLsizeiptr size() const { return size_; }
  GLuint id() const { return id_; }
  GLbitfield map_access() const { return map_access_; }

  void Bind(Target target) const;
  static void UnbindAll(Target target);

  // Whether glBufferStorageEXT can be had; looked up once per process.
  static bool SupportsBufferStorageEXT();

 private:
  void Reset();

  GLbitfield flags_ = 0;
  GLsizeiptr size_ = 0;
  GLuint id_ = 0;
  GLbitfield map_access_ = 0;
};

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_BUFFER_H_
