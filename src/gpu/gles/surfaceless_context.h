// Test and benchmark support: an OpenGL ES 3.0 context on Mesa's
// surfaceless EGL platform (no display server, no window, no surface), made
// the way a host would make its own. The library itself never creates or
// switches contexts; tests and benchmarks play the host with this.
//
//   absl::StatusOr<SurfacelessContext*> context = MakeSurfacelessContext();
//   if (!context.ok()) { ...message says what is missing... }
//   (*context)->MakeCurrent();
#ifndef VEXA_GPU_GLES_SURFACELESS_CONTEXT_H_
#define VEXA_GPU_GLES_SURFACELESS_CONTEXT_H_

#include <EGL/egl.h>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace vexa {
namespace gles {
namespace testing {

class SurfacelessContext {
 public:
  SurfacelessContext(EGLDisplay display, EGLContext context)
      : display_(display), context_(context) {}
  SurfacelessContext(const SurfacelessContext&) = delete;
  SurfacelessContext& operator=(const SurfacelessContext&) = delete;

  // Makes the context current on the calling thread, without a surface.
  absl::Status MakeCurrent() const;

  EGLDisplay display() const { return display_; }
  EGLContext context() const { return context_; }

 private:
  EGLDisplay display_;
  EGLContext context_;
};

// The process's one context, created on the first call (later calls return
// the same context or the same error). The error message names the EGL step
// that failed and what is likely missing.
absl::StatusOr<SurfacelessContext*> MakeSurfacelessContext();

}  // namespace testing
}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_SURFACELESS_CONTEXT_H_
