#include "gpu/egl/get_proc_address.h"

#include <EGL/egl.h>

namespace vexa {
namespace gpu {
namespace internal {

ProcAddress GetProcAddress(const char* name) {
  return reinterpret_cast<ProcAddress>(eglGetProcAddress(name));
}

}  // namespace internal
}  // namespace gpu
}  // namespace vexa
