/*
 * Implements the fixture's context handling and two scoped helpers that change which EGL context
 * is current on the calling thread. All three get the shared surfaceless context from
 * MakeSurfacelessContext and report failures through gtest assertions. TearDown checks GL errors
 * only after a SetUp that got as far as making the context current, which has_context_ records.
 */
#include "gpu/gles/gl_test_fixture.h"

#include <EGL/eglext.h>

#include <string>

#include "absl/strings/str_format.h"
#include "gpu/gles/surfaceless_context.h"

namespace vexa {
namespace gles {

void GlTest::SetUp() {
  absl::StatusOr<testing::SurfacelessContext*> context =
      testing::MakeSurfacelessContext();
  // ASSERT returns from SetUp on failure and leaves has_context_ false, so TearDown then skips
  // glGetError because no context is current.
  ASSERT_TRUE(context.ok()) << context.status().message();
  const absl::Status current = (*context)->MakeCurrent();
  ASSERT_TRUE(current.ok()) << current.message();
  has_context_ = true;
  // Tests share the context; start each from the same bindings.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glUseProgram(0);
  glBindVertexArray(0);
  glActiveTexture(GL_TEXTURE0);
  // Pack and unpack alignment 4 are GL's defaults; resetting them keeps a test that changed them
  // from shifting the row padding seen by the next test.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

void GlTest::TearDown() {
  if (!has_context_) return;
  std::string errors;
  // glGetError hands back one recorded flag per call, so looping until GL_NO_ERROR collects and
  // clears them all; each is reported in hex as, for example, " 0x0500".
  for (GLenum error = glGetError(); error != GL_NO_ERROR;
       error = glGetError()) {
    errors += absl::StrFormat(" 0x%04x", error);
  }
  EXPECT_TRUE(errors.empty()) << "glGetError after the test:" << errors;
}

namespace testing {

ScopedNoCurrentContext::ScopedNoCurrentContext() {
  absl::StatusOr<SurfacelessContext*> context = MakeSurfacelessContext();
  if (!context.ok()) {
    ADD_FAILURE() << context.status().message();
    return;
  }
  // Only this thread's binding changes; the context stays alive and the destructor makes it
  // current again.
  EXPECT_EQ(eglMakeCurrent((*context)->display(), EGL_NO_SURFACE,
                           EGL_NO_SURFACE, EGL_NO_CONTEXT),
            EGL_TRUE);
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
}

ScopedNoCurrentContext::~ScopedNoCurrentContext() {
  absl::StatusOr<SurfacelessContext*> context = MakeSurfacelessContext();
  if (!context.ok()) {
    ADD_FAILURE() << context.status().message();
    return;
  }
  const absl::Status current = (*context)->MakeCurrent();
  EXPECT_TRUE(current.ok()) << current.message();
}

ScopedOtherContext::ScopedOtherContext() {
  absl::StatusOr<SurfacelessContext*> test_context = MakeSurfacelessContext();
  if (!test_context.ok()) {
    ADD_FAILURE() << test_context.status().message();
    return;
  }
  display_ = (*test_context)->display();
  previous_ = eglGetCurrentContext();
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3,
                               EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
  // EGL_NO_CONFIG_KHR with no surfaces asks for a context without a config; EGL_NO_CONTEXT as the
  // share argument gives it no objects in common with the test's context.
  context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT,
                              attributes);
  if (context_ == EGL_NO_CONTEXT) {
    ADD_FAILURE() << absl::StrFormat(
        "eglCreateContext failed (EGL error 0x%04x)", eglGetError());
    return;
  }
  EXPECT_EQ(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_),
            EGL_TRUE);
  EXPECT_EQ(eglGetCurrentContext(), context_);
}

ScopedOtherContext::~ScopedOtherContext() {
  // The constructor failed before a context was created, so there is nothing to restore or
  // destroy.
  if (context_ == EGL_NO_CONTEXT) return;
  // The earlier context is made current before the second one is destroyed, so the thread is never
  // left without the context it had.
  EXPECT_EQ(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, previous_),
            EGL_TRUE);
  EXPECT_EQ(eglDestroyContext(display_, context_), EGL_TRUE);
}

}  // namespace testing
}  // namespace gles
}  // namespace vexa
