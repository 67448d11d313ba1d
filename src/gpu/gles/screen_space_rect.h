// The quad every full-screen pass draws: four corners in normalized device
// coordinates fed to vertex attribute 0 as a triangle strip.
//
//   ScreenSpaceRect rect(-1.0f, -1.0f, 2.0f, 2.0f);  // the whole viewport
//   if (!rect.IsValid()) ...
//   program.UseProgram();
//   target.SetAsRenderTarget();
//   rect.SetAsVertexInput();
//   rect.Draw();
#ifndef VEXA_GPU_GLES_SCREEN_SPACE_RECT_H_
#define VEXA_GPU_GLES_SCREEN_SPACE_RECT_H_

#include "gpu/gles/buffer.h"
#include "gpu/gles/vertex_array.h"

namespace vexa {
namespace gles {

class ScreenSpaceRect {
 public:
  // Corners (x, y), (x + width, y), (x, y + height), (x + width, y + height).
  // A failed buffer or vertex array is logged and makes IsValid() false.
  ScreenSpaceRect(float x, float y, float width, float height);
  ScreenSpaceRect(ScreenSpaceRect&&) = default;
  ScreenSpaceRect& operator=(ScreenSpaceRect&&) = default;

  bool IsValid() const;
  // Binds the vertex array.
  void SetAsVertexInput() const;
  // glDrawArrays(GL_TRIANGLE_STRIP, 0, 4) with whatever is bound, under a
  // CapabilityGuard: every fragment of the viewport is written, whatever
  // tests, blending, culling or colour mask the caller left enabled.
  void Draw() const;

  const Buffer& vertex_buffer() const { return vertex_buffer_; }

 private:
  // Declared first so the vertex array goes first.
  Buffer vertex_buffer_;
  VertexArray vertex_array_;
};

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_SCREEN_SPACE_RECT_H_
