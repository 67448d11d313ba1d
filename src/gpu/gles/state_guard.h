// Scope guards that save one piece of GL state when built and put it back
// when destroyed, so a pass can change bindings without losing the host's.
//
//   {
//     FramebufferGuard fbo_guard;
//     ViewportGuard viewport_guard;
//     target.SetAsRenderTarget();
//     rect.Draw();
//   }  // the caller's framebuffers and viewport are back
//
// Guards query no GL errors and have no failure path. Destroy them on the
// thread that made them, in reverse order when nested.
#ifndef VEXA_GPU_GLES_STATE_GUARD_H_
#define VEXA_GPU_GLES_STATE_GUARD_H_

#include <GLES3/gl3.h>

#include <array>
#include <utility>
#include <vector>

#include "absl/types/span.h"

namespace vexa {
namespace gles {

// Saves the draw and read framebuffer bindings separately.
class FramebufferGuard {
 public:
  FramebufferGuard();
  FramebufferGuard(const FramebufferGuard&) = delete;
  FramebufferGuard& operator=(const FramebufferGuard&) = delete;
  ~FramebufferGuard();

 private:
  GLuint draw_fbo_ = 0;
  GLuint read_fbo_ = 0;
};

// Saves the named glPixelStorei parameters (e.g. GL_PACK_ALIGNMENT) and
// restores them in the order given.
class PixelStoreGuard {
 public:
  explicit PixelStoreGuard(absl::Span<const GLenum> pnames);
  PixelStoreGuard(const PixelStoreGuard&) = delete;
  PixelStoreGuard& operator=(const PixelStoreGuard&) = delete;
  ~PixelStoreGuard();

 private:
  std::vector<std::pair<GLenum, int>> stored_state_;
};

// Puts the host-memory side of a pixel transfer into its default state for
// the guard's lifetime: row length 0, no skipped pixels or rows, alignment 1
// and no pixel buffer bound, so a pointer handed to glTexSubImage2D or
// glReadPixels means densely packed rows at that address. The caller's
// values and buffer binding come back at destruction. kUnpack covers
// uploads (GL_UNPACK_*, GL_PIXEL_UNPACK_BUFFER), kPack read-backs.
class PixelTransferGuard {
 public:
  enum class Direction { kUnpack, kPack };

  explicit PixelTransferGuard(Direction direction);
  PixelTransferGuard(const PixelTransferGuard&) = delete;
  PixelTransferGuard& operator=(const PixelTransferGuard&) = delete;
  ~PixelTransferGuard();

 private:
  GLenum buffer_target_;
  GLuint buffer_ = 0;
  PixelStoreGuard pixel_store_;
};

// Restores the program current at construction, or the given program.
class ProgramGuard {
 public:
  ProgramGuard();
  // Restores `program` at destruction, without querying the current one.
  explicit ProgramGuard(GLuint program);
  ProgramGuard(const ProgramGuard&) = delete;
  ProgramGuard& operator=(const ProgramGuard&) = delete;
  ~ProgramGuard();

 private:
  GLuint current_program_ = 0;
};

class ViewportGuard {
 public:
  ViewportGuard();
  ViewportGuard(const ViewportGuard&) = delete;
  ViewportGuard& operator=(const ViewportGuard&) = delete;
  ~ViewportGuard();

 private:
  std::array<int, 4> viewport_{};
};

class VertexArrayGuard {
 public:
  VertexArrayGuard();
  VertexArrayGuard(const VertexArrayGuard&) = delete;
  VertexArrayGuard& operator=(const VertexArrayGuard&) = delete;
  ~VertexArrayGuard();

 private:
  GLuint vertex_array_ = 0;
};

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_STATE_GUARD_H_
