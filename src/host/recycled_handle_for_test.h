// Test support for a host whose EGL context was destroyed while a service
// made in it lived, and whose later context EGL gave the same handle (EGL
// hands out the handles of destroyed contexts again, how soon depends on
// the allocator). The test program defines eglGetCurrentContext itself and
// exports it (see the test's link options), so the library, which finds
// its EGL entry points in the program's scope first, asks it; while a
// ScopedRecycledHandle lives, the later context reads as the old handle.
//
//   EGLContext old_handle;
//   {
//     vexa::gles::testing::ScopedOtherContext first;
//     old_handle = eglGetCurrentContext();
//     service = factory(options);
//   }  // the first context is destroyed, the service lives on
//   vexa::gles::testing::ScopedOtherContext later;
//   const ScopedRecycledHandle recycled(eglGetCurrentContext(), old_handle);
//   EXPECT_FALSE(service->Run(...));
#ifndef VEXA_HOST_RECYCLED_HANDLE_FOR_TEST_H_
#define VEXA_HOST_RECYCLED_HANDLE_FOR_TEST_H_

#include <EGL/egl.h>

namespace kavo {
namespace testing {

class ScopedRecycledHandle {
 public:
  // While `later` is current, eglGetCurrentContext returns `handle`.
  ScopedRecycledHandle(EGLContext later, EGLContext handle);
  ScopedRecycledHandle(const ScopedRecycledHandle&) = delete;
  ScopedRecycledHandle& operator=(const ScopedRecycledHandle&) = delete;
  ~ScopedRecycledHandle();
};

}  // namespace testing
}  // namespace kavo

#endif  // VEXA_HOST_RECYCLED_HANDLE_FOR_TEST_H_
