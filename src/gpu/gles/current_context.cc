#include "gpu/gles/current_context.h"

#include <EGL/egl.h>

namespace vexa {
namespace gles {

bool HasCurrentContext() { return eglGetCurrentContext() != EGL_NO_CONTEXT; }

}  // namespace gles
}  // namespace vexa
