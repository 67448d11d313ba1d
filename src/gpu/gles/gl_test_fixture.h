// The base of every GPU test: an OpenGL ES 3.0 context (Mesa's surfaceless
// EGL platform, no window) current on the test's thread, playing the host.
//
//   class BlurTest : public vexa::gles::GlTest {};
//   TEST_F(BlurTest, Draws) { ... GL calls ... }
//
// One context serves the whole test process. Each test starts with the
// default framebuffer bound, no program current, no vertex array bound and
// unit 0 active; a test fails when glGetError reports anything after it.
// When no context can be made the test fails with what is missing (GPU
// tests never skip).
//
// The context is current only from SetUp on: make GL objects in the test
// body, or in an overriding SetUp after GlTest::SetUp(), never in the
// fixture's constructor or member initialisers (and release them before
// GlTest::TearDown() when they are members).
#ifndef VEXA_GPU_GLES_GL_TEST_FIXTURE_H_
#define VEXA_GPU_GLES_GL_TEST_FIXTURE_H_

#include <EGL/egl.h>
#include <GLES3/gl3.h>
#include <gtest/gtest.h>

namespace vexa {
namespace gles {

class GlTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  bool has_context_ = false;
};

namespace testing {

// Plays a host calling without its context current: for the object's
// lifetime no EGL context is current on the calling thread; the test's
// context is current again afterwards.
//
//   {
//     ScopedNoCurrentContext no_context;
//     EXPECT_EQ(factory(options), nullptr);
//   }
class ScopedNoCurrentContext {
 public:
  ScopedNoCurrentContext();
  ScopedNoCurrentContext(const ScopedNoCurrentContext&) = delete;
  ScopedNoCurrentContext& operator=(const ScopedNoCurrentContext&) = delete;
  ~ScopedNoCurrentContext();
};

// Plays a host calling with another of its contexts current: for the
// object's lifetime a second OpenGL ES 3.0 context on the test context's
// display, sharing no objects with it, is current on the calling thread;
// afterwards the context current before is current again and the second one
// is destroyed (with every object made in it).
//
//   {
//     ScopedOtherContext other;
//     EXPECT_FALSE(service->Run(...));
//   }
class ScopedOtherContext {
 public:
  ScopedOtherContext();
  ScopedOtherContext(const ScopedOtherContext&) = delete;
  ScopedOtherContext& operator=(const ScopedOtherContext&) = delete;
  ~ScopedOtherContext();

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext previous_ = EGL_NO_CONTEXT;
  EGLContext context_ = EGL_NO_CONTEXT;
};

}  // namespace testing

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_GL_TEST_FIXTURE_H_
