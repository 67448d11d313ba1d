/*
 * Checks each guard against a live OpenGL ES 3.0 context from the GlTest fixture. Every test sets
 * some caller state, builds a guard, changes that state inside the guard's scope, and reads it
 * back after the guard is destroyed. Get<T> from get.h reads a single state value. Each test then
 * returns the bindings it touched to their defaults and deletes its objects, so the next test
 * starts from a default context.
 */
#include "gpu/gles/state_guard.h"

#include <gtest/gtest.h>

#include "gpu/gles/get.h"
#include "gpu/gles/gl_test_fixture.h"

namespace vexa {
namespace gles {
namespace {

// Adds a program helper to the GL test fixture.
class StateGuardTest : public GlTest {
 protected:
  // A linked program of the smallest valid shaders, made with plain GL so
  // these tests depend on nothing but the guards.
  static GLuint LinkTrivialProgram() {
    // Every vertex lands on the origin and every fragment is white; the tests only need a program
    // that links.
    const char* vs = "#version 300 es\nvoid main() { gl_Position = vec4(0); }\n";
    const char* fs =
        "#version 300 es\nprecision mediump float;\nout vec4 c;\n"
        "void main() { c = vec4(1); }\n";
    GLuint program = glCreateProgram();
    // Each pair is one shader stage and its source, compiled and attached in turn.
    for (auto [type, source] : {std::pair{GL_VERTEX_SHADER, vs},
                                std::pair{GL_FRAGMENT_SHADER, fs}}) {
      GLuint shader = glCreateShader(type);
      glShaderSource(shader, 1, &source, nullptr);
      glCompileShader(shader);
      glAttachShader(program, shader);
      // Deleting a shader that is still attached only flags it; GL frees it when the program is
      // deleted.
      glDeleteShader(shader);
    }
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    // EXPECT rather than ASSERT: a link failure is reported, but the name is still returned so the
    // test can go on.
    EXPECT_EQ(linked, GL_TRUE);
    return program;
  }
};

// Draw and read get different framebuffers, so a guard that restored only one binding, or restored
// both from one value, would fail one of the checks.
TEST_F(StateGuardTest, FramebufferGuardRestoresDrawAndReadSeparately) {
  GLuint fbos[3];
  glGenFramebuffers(3, fbos);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbos[0]);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbos[1]);
  {
    FramebufferGuard guard;
    // GL_FRAMEBUFFER rebinds both the draw and the read target at once.
    glBindFramebuffer(GL_FRAMEBUFFER, fbos[2]);
  }
  EXPECT_EQ(Get<unsigned int>(GL_DRAW_FRAMEBUFFER_BINDING), fbos[0]);
  EXPECT_EQ(Get<unsigned int>(GL_READ_FRAMEBUFFER_BINDING), fbos[1]);
  // Binding 0 before deleting brings the context back to its default framebuffer.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(3, fbos);
}

TEST_F(StateGuardTest, PixelStoreGuardRestoresEveryNamedParameter) {
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  // Row length starts at 0, so the 7 seen afterwards proves a parameter left unnamed is not
  // touched.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  {
    const GLenum pnames[] = {GL_PACK_ALIGNMENT, GL_UNPACK_ALIGNMENT};
    PixelStoreGuard guard(pnames);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Not named: stays as set inside the scope.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
  }
  EXPECT_EQ(Get<int>(GL_PACK_ALIGNMENT), 2);
  EXPECT_EQ(Get<int>(GL_UNPACK_ALIGNMENT), 8);
  EXPECT_EQ(Get<int>(GL_UNPACK_ROW_LENGTH), 7);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// Covers both constructors.
TEST_F(StateGuardTest, ProgramGuardRestoresTheCurrentOrTheGivenProgram) {
  const GLuint a = LinkTrivialProgram();
  const GLuint b = LinkTrivialProgram();
  glUseProgram(a);
  {
    ProgramGuard guard;
    glUseProgram(b);
  }
  EXPECT_EQ(Get<unsigned int>(GL_CURRENT_PROGRAM), a);
  {
    // The given program wins over the one current at construction.
    ProgramGuard guard(b);
    // Program 0 is made current inside, so the later check sees b only if the guard put it back.
    glUseProgram(0);
  }
  EXPECT_EQ(Get<unsigned int>(GL_CURRENT_PROGRAM), b);
  glUseProgram(0);
  glDeleteProgram(a);
  glDeleteProgram(b);
}

// A caller may delete its current program; GL frees it once another program
// is current and may give its name to the next program made. The guard then
// leaves no program current: neither the freed name (an error) nor a new
// program that happens to carry it. Left current, the program stays.
TEST_F(StateGuardTest, ProgramGuardKeepsADeletedProgramOnlyWhileItLives) {
  // This program is made current and then deleted, so the guard is built over a program that is
  // flagged for deletion.
  const GLuint deleted = LinkTrivialProgram();
  glUseProgram(deleted);
  glDeleteProgram(deleted);
  { ProgramGuard guard; }
  // Nothing replaced the deleted program, so it is still current and still holds its name.
  EXPECT_EQ(Get<unsigned int>(GL_CURRENT_PROGRAM), deleted);

  const GLuint other = LinkTrivialProgram();
  GLuint made_inside = 0;
  {
    ProgramGuard guard;
    // Making another program current frees the deleted one, and its name may go to the next
    // program created.
    glUseProgram(other);
    made_inside = LinkTrivialProgram();
    glUseProgram(made_inside);
  }
  // Program 0 is expected, not `deleted`, even though made_inside may carry that same name.
  EXPECT_EQ(Get<unsigned int>(GL_CURRENT_PROGRAM), 0u);
  // Restoring must raise no GL error, which shows the guard did not call glUseProgram with a freed
  // name.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  glDeleteProgram(other);
  glDeleteProgram(made_inside);
}

// Four distinct values, all different from the values set inside, so a swapped or dropped field
// fails.
TEST_F(StateGuardTest, ViewportGuardRestoresAllFourValues) {
  glViewport(1, 2, 30, 40);
  {
    ViewportGuard guard;
    glViewport(5, 6, 7, 8);
  }
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[0], 1);
  EXPECT_EQ(viewport[1], 2);
  EXPECT_EQ(viewport[2], 30);
  EXPECT_EQ(viewport[3], 40);
}

TEST_F(StateGuardTest, VertexArrayGuardRestoresTheBinding) {
  GLuint arrays[2];
  glGenVertexArrays(2, arrays);
  glBindVertexArray(arrays[0]);
  {
    VertexArrayGuard guard;
    glBindVertexArray(arrays[1]);
  }
  EXPECT_EQ(Get<unsigned int>(GL_VERTEX_ARRAY_BINDING), arrays[0]);
  glBindVertexArray(0);
  glDeleteVertexArrays(2, arrays);
}

// Each capability that changes what a pass writes is off inside the guard
// and as the caller left it afterwards, alone or together with the others.
TEST_F(StateGuardTest, CapabilityGuardTurnsOffWhatAPassDependsOnAndRestores) {
  // The ten capabilities CapabilityGuard turns off.
  const GLenum capabilities[] = {
      GL_SCISSOR_TEST,       GL_BLEND,          GL_CULL_FACE,
      GL_RASTERIZER_DISCARD, GL_DEPTH_TEST,     GL_STENCIL_TEST,
      GL_DITHER,             GL_POLYGON_OFFSET_FILL,
      GL_SAMPLE_ALPHA_TO_COVERAGE, GL_SAMPLE_COVERAGE};
  const auto set_all = [&](bool on) {
    for (GLenum c : capabilities) on ? glEnable(c) : glDisable(c);
  };
  // Enabling one capability at a time shows that each is turned off and restored on its own. For
  // example, with only GL_BLEND on, only GL_BLEND may be on afterwards.
  for (GLenum capability : capabilities) {
    SCOPED_TRACE(capability);
    set_all(false);
    glEnable(capability);
    {
      CapabilityGuard guard;
      for (GLenum c : capabilities) EXPECT_FALSE(glIsEnabled(c)) << c;
    }
    for (GLenum c : capabilities) {
      EXPECT_EQ(glIsEnabled(c), c == capability ? GL_TRUE : GL_FALSE) << c;
    }
  }
  // All of them on at once checks the case where the guard has the most to restore.
  set_all(true);
  {
    CapabilityGuard guard;
    for (GLenum c : capabilities) EXPECT_FALSE(glIsEnabled(c)) << c;
  }
  for (GLenum c : capabilities) EXPECT_TRUE(glIsEnabled(c)) << c;
  set_all(false);
  // GL starts a context with dithering enabled, so the test leaves it that way.
  glEnable(GL_DITHER);  // the context's default
}

TEST_F(StateGuardTest, CapabilityGuardWritesEveryChannelAndRestoresTheMask) {
  // A mixed mask, so the guard must both widen it to every channel and then put back the exact
  // pattern.
  glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
  GLboolean mask[4];
  {
    CapabilityGuard guard;
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
  }
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  EXPECT_EQ(mask[0], GL_TRUE);
  EXPECT_EQ(mask[1], GL_FALSE);
  EXPECT_EQ(mask[2], GL_TRUE);
  EXPECT_EQ(mask[3], GL_FALSE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// A host's textures and samplers on units 0 to 7 (2D and 3D), its
// framebuffers, viewport, program, vertex array, array buffer and active
// unit all come back, whatever the call bound meanwhile.
TEST_F(StateGuardTest, HostStateGuardRestoresEveryBindingACallChanges) {
  // Distinct objects on every saved unit let any unit that was restored wrongly, or not at all,
  // show up in the per-unit checks.
  constexpr int kUnits = HostStateGuard::kTextureUnits;
  GLuint textures_2d[kUnits], textures_3d[kUnits], samplers[kUnits];
  glGenTextures(kUnits, textures_2d);
  glGenTextures(kUnits, textures_3d);
  glGenSamplers(kUnits, samplers);
  for (int i = 0; i < kUnits; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, textures_2d[i]);
    glBindTexture(GL_TEXTURE_3D, textures_3d[i]);
    glBindSampler(i, samplers[i]);
  }
  GLuint fbos[2], array, buffer;
  glGenFramebuffers(2, fbos);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbos[0]);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbos[1]);
  glViewport(1, 2, 3, 4);
  const GLuint program = LinkTrivialProgram();
  glUseProgram(program);
  glGenVertexArrays(1, &array);
  glBindVertexArray(array);
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  // Unit 12 lies outside the saved units, so the active unit's restore is checked apart from the
  // units loop.
  glActiveTexture(GL_TEXTURE12);
  {
    HostStateGuard guard;
    // The guard has switched to unit 0 before the call does any binding.
    EXPECT_EQ(Get<unsigned int>(GL_ACTIVE_TEXTURE),
              static_cast<unsigned int>(GL_TEXTURE0));
    // Inside the guard, every saved binding is cleared to 0, playing the part of a call that
    // rebinds everything.
    for (int i = 0; i < kUnits; ++i) {
      glActiveTexture(GL_TEXTURE0 + i);
      glBindTexture(GL_TEXTURE_2D, 0);
      glBindTexture(GL_TEXTURE_3D, 0);
      glBindSampler(i, 0);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, 5, 5);
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  EXPECT_EQ(Get<unsigned int>(GL_ACTIVE_TEXTURE),
            static_cast<unsigned int>(GL_TEXTURE12));
  for (int i = 0; i < kUnits; ++i) {
    SCOPED_TRACE(i);
    // Texture and sampler bindings can only be queried for the active unit, so each unit is
    // activated before its checks.
    glActiveTexture(GL_TEXTURE0 + i);
    EXPECT_EQ(Get<unsigned int>(GL_TEXTURE_BINDING_2D), textures_2d[i]);
    EXPECT_EQ(Get<unsigned int>(GL_TEXTURE_BINDING_3D), textures_3d[i]);
    EXPECT_EQ(Get<unsigned int>(GL_SAMPLER_BINDING), samplers[i]);
  }
  EXPECT_EQ(Get<unsigned int>(GL_DRAW_FRAMEBUFFER_BINDING), fbos[0]);
  EXPECT_EQ(Get<unsigned int>(GL_READ_FRAMEBUFFER_BINDING), fbos[1]);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[0], 1);
  EXPECT_EQ(viewport[3], 4);
  EXPECT_EQ(Get<unsigned int>(GL_CURRENT_PROGRAM), program);
  EXPECT_EQ(Get<unsigned int>(GL_VERTEX_ARRAY_BINDING), array);
  EXPECT_EQ(Get<unsigned int>(GL_ARRAY_BUFFER_BINDING), buffer);

  // The cleanup binds 0 everywhere before deleting, so no test that runs later inherits these
  // objects.
  for (int i = 0; i < kUnits; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindTexture(GL_TEXTURE_3D, 0);
    glBindSampler(i, 0);
  }
  glActiveTexture(GL_TEXTURE0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glUseProgram(0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDeleteTextures(kUnits, textures_2d);
  glDeleteTextures(kUnits, textures_3d);
  glDeleteSamplers(kUnits, samplers);
  glDeleteFramebuffers(2, fbos);
  glDeleteProgram(program);
  glDeleteVertexArrays(1, &array);
  glDeleteBuffers(1, &buffer);
}

// Reads the same value as int and as unsigned.
TEST_F(StateGuardTest, GetReadsOneValue) {
  glPixelStorei(GL_PACK_ALIGNMENT, 8);
  EXPECT_EQ(Get<int>(GL_PACK_ALIGNMENT), 8);
  EXPECT_EQ(Get<unsigned int>(GL_PACK_ALIGNMENT), 8u);
  // OpenGL ES 3.0 requires a maximum texture size of at least 2048.
  EXPECT_GE(Get<int>(GL_MAX_TEXTURE_SIZE), 2048);
}

}  // namespace
}  // namespace gles
}  // namespace vexa
