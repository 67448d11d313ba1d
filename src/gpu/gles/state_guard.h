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
// the guard's lifetime: row length 0 (and image height 0), no skipped
// pixels, rows (or images), alignment 1 and no pixel buffer bound, so a
// pointer handed to glTexSubImage2D/3D or glReadPixels means densely packed
// rows at that address. The caller's values and buffer binding come back at
// destruction. kUnpack covers uploads (GL_UNPACK_*, GL_PIXEL_UNPACK_BUFFER),
// kPack read-backs.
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

// Restores the program current at construction, or the given program. A
// current program its owner has deleted is freed by GL as soon as another
// one is made current, so it cannot be restored: the guard leaves it
// current when nothing replaced it, and otherwise makes program 0 current
// rather than a freed (or since reused) name.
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
  // The program was current and deleted at construction.
  bool deleted_ = false;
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

// Sets, for the guard's lifetime, the per-fragment state a full-screen pass
// writes its exact result through: scissor test, blending, face culling,
// rasterizer discard, depth and stencil tests, dithering, polygon offset and
// the multisample coverage operations off, and every colour channel
// written. What the caller had enabled, and its colour mask, comes back at
// destruction; nothing is changed where the caller's state already is the
// pass's, so a default context (where only dithering is on) costs the
// queries and one toggle of GL_DITHER per pass.
class CapabilityGuard {
 public:
  CapabilityGuard();
  CapabilityGuard(const CapabilityGuard&) = delete;
  CapabilityGuard& operator=(const CapabilityGuard&) = delete;
  ~CapabilityGuard();

 private:
  // The capabilities this guard disabled, to enable again (room for all).
  std::array<GLenum, 10> disabled_{};
  int num_disabled_ = 0;
  std::array<GLboolean, 4> color_mask_{};
  bool color_mask_changed_ = false;
};

// Pauses a transform feedback the caller left capturing, for the guard's
// lifetime: while one captures, GL refuses to switch programs and records
// every draw into the caller's buffers. It resumes at destruction, which
// must come after the caller's program is current again (GL resumes a
// capture only with the program it began with). A paused or inactive
// capture is left alone.
class TransformFeedbackPause {
 public:
  // True when a capture is running (active, not paused) with a current
  // program its owner has deleted. Pausing it and switching programs would
  // strand it: GL frees the program as soon as another is current, and a
  // capture resumes only with the program it began with. Queries only.
  static bool CapturingWithDeletedProgram();

  TransformFeedbackPause();
  TransformFeedbackPause(const TransformFeedbackPause&) = delete;
  TransformFeedbackPause& operator=(const TransformFeedbackPause&) = delete;
  ~TransformFeedbackPause();

 private:
  bool paused_ = false;
};

// Keeps a host's bindings across one call of a GPU service: pauses a
// capturing transform feedback, saves the draw and read framebuffers, the
// viewport, the current program, the vertex array, GL_ARRAY_BUFFER, the
// active texture unit and, on units 0 to kTextureUnits - 1, the
// GL_TEXTURE_2D and GL_TEXTURE_3D bindings and the sampler, then makes unit
// 0 active so that the call's own binding (which happens on the active
// unit) stays on the saved units. All of it comes back at destruction, the
// capture resumed last. Pixel-store state and enabled capabilities are
// kept by the transfer and capability guards around each transfer and draw.
class HostStateGuard {
 public:
  // The services bind textures on units 0 to 7 only.
  static constexpr int kTextureUnits = 8;

  HostStateGuard();
  HostStateGuard(const HostStateGuard&) = delete;
  HostStateGuard& operator=(const HostStateGuard&) = delete;
  ~HostStateGuard();

 private:
  struct Unit {
    GLuint texture_2d = 0;
    GLuint texture_3d = 0;
    GLuint sampler = 0;
  };

  // Declared in construction order, destroyed in the reverse.
  TransformFeedbackPause transform_feedback_;
  FramebufferGuard framebuffers_;
  ViewportGuard viewport_;
  ProgramGuard program_;
  VertexArrayGuard vertex_array_;
  GLuint array_buffer_ = 0;
  GLenum active_texture_ = GL_TEXTURE0;
  std::array<Unit, kTextureUnits> units_{};
};

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_STATE_GUARD_H_
