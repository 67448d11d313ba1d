#include "host/recycled_handle_for_test.h"

#include <dlfcn.h>

#include <atomic>

namespace kavo {
namespace testing {
namespace {

std::atomic<EGLContext> later_context{EGL_NO_CONTEXT};
std::atomic<EGLContext> recycled_handle{EGL_NO_CONTEXT};

}  // namespace

ScopedRecycledHandle::ScopedRecycledHandle(EGLContext later,
                                           EGLContext handle) {
  recycled_handle = handle;
  later_context = later;
}

ScopedRecycledHandle::~ScopedRecycledHandle() {
  later_context = EGL_NO_CONTEXT;
  recycled_handle = EGL_NO_CONTEXT;
}

}  // namespace testing
}  // namespace kavo

// The program's eglGetCurrentContext, in front of libEGL's for every caller
// in the process that links against EGL (the loaded library among them).
extern "C" __attribute__((visibility("default"))) EGLContext
eglGetCurrentContext(void) {
  using Get = EGLContext (*)(void);
  static const Get real =
      reinterpret_cast<Get>(dlsym(RTLD_NEXT, "eglGetCurrentContext"));
  const EGLContext current = real();
  if (current != EGL_NO_CONTEXT &&
      current == kavo::testing::later_context.load()) {
    return kavo::testing::recycled_handle.load();
  }
  return current;
}
