#include "gpu/gles/current_context.h"

namespace vexa {
namespace gles {
namespace {

// The ScopedAbandonGlNames alive on this thread.
thread_local int abandon_scopes = 0;

}  // namespace

EGLContext CurrentContext() { return eglGetCurrentContext(); }

bool HasCurrentContext() { return CurrentContext() != EGL_NO_CONTEXT; }

bool MayDeleteGlNames() { return abandon_scopes == 0 && HasCurrentContext(); }

ScopedAbandonGlNames::ScopedAbandonGlNames() noexcept { ++abandon_scopes; }

ScopedAbandonGlNames::~ScopedAbandonGlNames() { --abandon_scopes; }

}  // namespace gles
}  // namespace vexa
