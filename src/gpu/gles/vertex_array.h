// Move-only owner of a vertex array object, described the OpenGL ES 3.1 way
// (attribute formats, buffer bindings, attribute-to-binding links) and set
// up once at creation with OpenGL ES 3.0 calls.
//
//   const VertexArray::AttribFormat formats[] = {{0, 2, GL_FLOAT, false, false, 0}};
//   const VertexArray::BufferBindingDesc buffers[] = {{0, &vertices, 0, 8}};
//   VertexArray vao(formats, buffers, {});  // attribute 0 from binding 0
#ifndef VEXA_GPU_GLES_VERTEX_ARRAY_H_
#define VEXA_GPU_GLES_VERTEX_ARRAY_H_

#include <GLES3/gl3.h>

#include "absl/types/span.h"
#include "gpu/gles/buffer.h"

namespace vexa {
namespace gles {

class VertexArray {
 public:
  struct AttribFormat {
    GLuint attrib_index = 0;
    GLint num_components = 0;  // 1 to 4
    GLenum type = GL_FLOAT;
    bool pure_integer = false;  // fed with glVertexAttribIPointer
    bool normalized = false;    // ignored for pure integers
    GLuint relative_offset = 0;  // bytes from the start of an element
  };
  struct BufferBindingDesc {
    GLuint binding_index = 0;
    const Buffer* buffer = nullptr;  // not owned
    GLintptr offset = 0;             // bytes, >= 0
    GLintptr stride = 0;             // bytes between elements
  };
  struct AttribBinding {
    GLuint attrib_index = 0;
    GLuint binding_index = 0;
  };

  // Without attribute bindings every format reads the buffer binding of its
  // own index; with them, only the named attributes are enabled. A
  // description that breaks a rule (duplicate indices, 1-4 components,
  // a buffer and a non-negative offset per binding, a binding for every
  // format) gives an invalid array with an ERROR line and no GL call. The
  // caller's vertex array binding is kept; GL_ARRAY_BUFFER is left at 0.
  // The buffers must live as long as the array is drawn with.
  VertexArray(absl::Span<const AttribFormat> attrib_formats,
              absl::Span<const BufferBindingDesc> buffer_binding_descs,
              absl::Span<const AttribBinding> attrib_bindings);
  VertexArray(VertexArray&& other) noexcept;
  VertexArray& operator=(VertexArray&& other) noexcept;
  VertexArray(const VertexArray&) = delete;
  VertexArray& operator=(const VertexArray&) = delete;
  ~VertexArray();

  bool IsValid() const { return id_ != 0; }
  GLuint id() const { return id_; }
  void Bind() const;

 private:
  void Reset();

  GLuint id_ = 0;
};

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_VERTEX_ARRAY_H_
