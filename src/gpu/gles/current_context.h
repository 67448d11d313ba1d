// Whether the calling thread can make GL calls at all.
//
//   if (!HasCurrentContext()) { ... refuse: no GL call may be made ... }
//
// The library never makes a context current itself: every GL call runs in
// the caller's. Without one, GL calls are undefined (some drivers ignore
// them, some crash), so the GPU services refuse to start and the owners of
// GL names skip their deletes (the names die with their context).
#ifndef VEXA_GPU_GLES_CURRENT_CONTEXT_H_
#define VEXA_GPU_GLES_CURRENT_CONTEXT_H_

namespace vexa {
namespace gles {

// True when an EGL context is current on the calling thread.
bool HasCurrentContext();

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_CURRENT_CONTEXT_H_
