// Test support: counts the calls a test binary makes to the GL entry points
// through which every creation, deletion, binding and pixel transfer of this
// layer passes, so a test can state that a refused request (or a deletion
// without a current context) made no GL call at all.
//
//   const int before = GlCallCount();
//   Texture2D empty(GL_RGBA8, 0, 5, 1);
//   EXPECT_EQ(GlCallCount(), before);
//
// Link the object library vexa_gles_gl_call_counter into the test; its
// definitions take the place of libGLESv2's and forward to them.
#ifndef VEXA_GPU_GLES_GL_CALL_COUNTER_FOR_TEST_H_
#define VEXA_GPU_GLES_GL_CALL_COUNTER_FOR_TEST_H_

namespace vexa {
namespace gles {
namespace testing {

int GlCallCount();

}  // namespace testing
}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_GL_CALL_COUNTER_FOR_TEST_H_
