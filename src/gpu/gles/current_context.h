// Whether the calling thread can make GL calls at all, and whether the
// owners of GL names may delete them.
//
//   if (!HasCurrentContext()) { ... refuse: no GL call may be made ... }
//   if (id_ != 0 && MayDeleteGlNames()) glDeleteTextures(1, &id_);
//
// The library never makes a context current itself: every GL call runs in
// the caller's. Without one, GL calls are undefined (some drivers ignore
// them, some crash), so the GPU services refuse to start and the owners of
// GL names skip their deletes (the names die with their context). In a
// context other than the one that made them, the same names may be another
// owner's objects (framebuffers and vertex arrays are never shared), so a
// service destroyed there abandons its names the same way, for the whole
// destruction, with ScopedAbandonGlNames.
#ifndef VEXA_GPU_GLES_CURRENT_CONTEXT_H_
#define VEXA_GPU_GLES_CURRENT_CONTEXT_H_

#include <EGL/egl.h>

namespace vexa {
namespace gles {

// The EGL context current on the calling thread, EGL_NO_CONTEXT if none.
EGLContext CurrentContext();

// True when an EGL context is current on the calling thread.
bool HasCurrentContext();

// True when an owner destroyed or reset now deletes its GL names: a context
// is current and no ScopedAbandonGlNames lives on the calling thread.
bool MayDeleteGlNames();

// While one lives, owners destroyed or reset on the calling thread leave
// their GL names to the context that made them, even with a context
// current. Scopes nest.
class ScopedAbandonGlNames {
 public:
  ScopedAbandonGlNames() noexcept;
  ScopedAbandonGlNames(const ScopedAbandonGlNames&) = delete;
  ScopedAbandonGlNames& operator=(const ScopedAbandonGlNames&) = delete;
  ~ScopedAbandonGlNames();
};

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_CURRENT_CONTEXT_H_
