#include "gpu/gles/state_guard.h"

#include <gtest/gtest.h>

#include "gpu/gles/get.h"
#include "gpu/gles/gl_test_fixture.h"

namespace vexa {
namespace gles {
namespace {

class StateGuardTest : public GlTest {
 protected:
  // A linked program of the smallest valid shaders, made with plain GL so
  // these tests depend on nothing but the guards.
  static GLuint LinkTrivialProgram() {
    const char* vs = "#version 300 es\nvoid main() { gl_Position = vec4(0); }\n";
    const char* fs =
        "#version 300 es\nprecision mediump float;\nout vec4 c;\n"
        "void main() { c = vec4(1); }\n";
    GLuint program = glCreateProgram();
    for (auto [type, source] : {std::pair{GL_VERTEX_SHADER, vs},
                                std::pair{GL_FRAGMENT_SHADER, fs}}) {
      GLuint shader = glCreateShader(type);
      glShaderSource(shader, 1, &source, nullptr);
      glCompileShader(shader);
      glAttachShader(program, shader);
      glDeleteShader(shader);
    }
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    return program;
  }
};

TEST_F(StateGuardTest, FramebufferGuardRestoresDrawAndReadSeparately) {
  GLuint fbos[3];
  glGenFramebuffers(3, fbos);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbos[0]);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbos[1]);
  {
    FramebufferGuard guard;
    glBindFramebuffer(GL_FRAMEBUFFER, fbos[2]);
  }
  EXPECT_EQ(Get<unsigned int>(GL_DRAW_FRAMEBUFFER_BINDING), fbos[0]);
  EXPECT_EQ(Get<unsigned int>(GL_READ_FRAMEBUFFER_BINDING), fbos[1]);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(3, fbos);
}

TEST_F(StateGuardTest, PixelStoreGuardRestoresEveryNamedParameter) {
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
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
    glUseProgram(0);
  }
  EXPECT_EQ(Get<unsigned int>(GL_CURRENT_PROGRAM), b);
  glUseProgram(0);
  glDeleteProgram(a);
  glDeleteProgram(b);
}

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

TEST_F(StateGuardTest, GetReadsOneValue) {
  glPixelStorei(GL_PACK_ALIGNMENT, 8);
  EXPECT_EQ(Get<int>(GL_PACK_ALIGNMENT), 8);
  EXPECT_EQ(Get<unsigned int>(GL_PACK_ALIGNMENT), 8u);
  EXPECT_GE(Get<int>(GL_MAX_TEXTURE_SIZE), 2048);
}

}  // namespace
}  // namespace gles
}  // namespace vexa
