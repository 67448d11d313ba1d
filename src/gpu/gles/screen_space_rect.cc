#include "gpu/gles/screen_space_rect.h"

#include <cstdint>

#include "base/logging.h"
#include "gpu/gles/state_guard.h"

namespace vexa {
namespace gles {
namespace {

Buffer MakeCorners(float x, float y, float width, float height) {
  const float corners[8] = {x,         y,          x + width, y,
                            x,         y + height, x + width, y + height};
  return Buffer(absl::MakeConstSpan(reinterpret_cast<const uint8_t*>(corners),
                                    sizeof(corners)),
                {/*flags=*/0, /*usage=*/GL_STATIC_DRAW});
}

VertexArray MakeVertexArray(const Buffer& corners) {
  const VertexArray::AttribFormat format = {
      /*attrib_index=*/0, /*num_components=*/2, GL_FLOAT,
      /*pure_integer=*/false, /*normalized=*/false, /*relative_offset=*/0};
  const VertexArray::BufferBindingDesc binding = {
      /*binding_index=*/0, &corners, /*offset=*/0, /*stride=*/8};
  return VertexArray({format}, {binding}, {});
}

}  // namespace

ScreenSpaceRect::ScreenSpaceRect(float x, float y, float width, float height)
    : vertex_buffer_(MakeCorners(x, y, width, height)),
      vertex_array_(MakeVertexArray(vertex_buffer_)) {
  if (!vertex_buffer_.IsValid()) {
    LOG(ERROR) << "Failed to allocate vertex buffer.";
  } else if (!vertex_array_.IsValid()) {
    LOG(ERROR) << "Failed to allocate vertex array.";
  }
}

bool ScreenSpaceRect::IsValid() const {
  return vertex_buffer_.IsValid() && vertex_array_.IsValid();
}

void ScreenSpaceRect::SetAsVertexInput() const { vertex_array_.Bind(); }

void ScreenSpaceRect::Draw() const {
  // A scissor box, blending, culling, a colour mask or discard left on by
  // the caller would change what the pass writes.
  CapabilityGuard capabilities;
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

}  // namespace gles
}  // namespace vexa
