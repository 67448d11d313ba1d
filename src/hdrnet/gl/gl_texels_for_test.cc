/*
 * Moves float texels between host vectors and textures using bare GL calls, and restores each
 * binding it changes. A 2D read links a small program, draws a clip-space quad whose fragment
 * shader copies each texel with texelFetch into a temporary RGBA32F texture, then reads that back
 * through ReadBound. A 3D read attaches one layer to a temporary framebuffer and reads it
 * directly, without drawing. A write uploads level 0, converting to half floats on the host when
 * the texture is GL_RGBA16F.
 */
#include "hdrnet/gl/gl_texels_for_test.h"

#include <string>

#include "base/half.h"
#include "base/logging.h"

namespace hdrnet {
namespace testing {
namespace {

// Aborts through CHECK on a compile failure; the caller owns the returned shader and must delete
// it.
GLuint Compile(GLenum type, const char* source) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  CHECK(ok) << "test shader did not compile";
  return shader;
}

constexpr char kVertex[] = R"(#version 300 es
in vec4 position;
void main() { gl_Position = position; }
)";

// gl_FragCoord.xy is at texel centres such as 2.5, and the ivec2 conversion truncates it to 2, so
// each fragment fetches exactly its own texel of level 0.
constexpr char kFragment[] = R"(#version 300 es
precision highp float;
uniform highp sampler2D tex;
out vec4 color;
void main() { color = texelFetch(tex, ivec2(gl_FragCoord.xy), 0); }
)";

// Reads the bound read framebuffer's colour attachment 0 as RGBA floats.
std::vector<float> ReadBound(int width, int height) {
  // The size is computed in size_t so that width * height * 4 cannot overflow int. Each RGBA float
  // row is 16 * width bytes, so a pack alignment of 4 adds no padding: a 3 x 2 read fills exactly
  // 24 floats.
  std::vector<float> texels(static_cast<size_t>(width) * height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, texels.data());
  return texels;
}

}  // namespace

std::vector<float> ReadTexels2D(GLuint texture, int width, int height) {
  // Everything the draw rebinds is saved here and restored after the read-back, so the caller's GL
  // state is unchanged.
  GLint old_fbo = 0, old_program = 0, old_vao = 0, old_texture = 0, old_active = 0;
  GLint viewport[4];
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &old_fbo);
  glGetIntegerv(GL_CURRENT_PROGRAM, &old_program);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &old_vao);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &old_active);
  glGetIntegerv(GL_VIEWPORT, viewport);
  // Texture and sampler bindings are per unit, so unit 0 is made active before they are queried;
  // the caller's active unit is restored last.
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_texture);
  GLint old_sampler = 0;
  glGetIntegerv(GL_SAMPLER_BINDING, &old_sampler);

  GLuint program = glCreateProgram();
  GLuint vs = Compile(GL_VERTEX_SHADER, kVertex), fs = Compile(GL_FRAGMENT_SHADER, kFragment);
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  // The attribute must be bound to location 0 before linking, to match glVertexAttribPointer(0,
  // ...) below.
  glBindAttribLocation(program, 0, "position");
  glLinkProgram(program);
  // Attached shaders live on until the program is deleted, so deleting them here only releases the
  // names.
  glDeleteShader(vs);
  glDeleteShader(fs);

  GLuint target;
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA32F, width, height);
  GLuint fbo;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);

  // A four-vertex strip that covers clip space from -1 to 1; with the viewport set to width x
  // height, it gives exactly one fragment per texel.
  const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  GLuint vao, vbo;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  // The vertex array keeps the buffer that glVertexAttribPointer recorded, so the array-buffer
  // binding can be cleared now.
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "tex"), 0);
  // Unbinding any sampler object on unit 0 lets the texture's own state apply; the caller's
  // sampler is put back after the read.
  glBindSampler(0, 0);
  // This replaces the target's binding made above, so the draw samples the source texture while
  // the framebuffer holds the target.
  glBindTexture(GL_TEXTURE_2D, texture);
  glViewport(0, 0, width, height);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  std::vector<float> texels = ReadBound(width, height);

  glBindVertexArray(old_vao);
  glDeleteVertexArrays(1, &vao);
  glDeleteBuffers(1, &vbo);
  glBindFramebuffer(GL_FRAMEBUFFER, old_fbo);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &target);
  glUseProgram(old_program);
  glDeleteProgram(program);
  glBindTexture(GL_TEXTURE_2D, old_texture);
  glBindSampler(0, old_sampler);
  glActiveTexture(old_active);
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  return texels;
}

// Nothing is drawn, so the layer must itself be renderable. The read-buffer setting belongs to the
// temporary framebuffer and is discarded with it.
std::vector<float> ReadTexels3DLayer(GLuint texture, int width, int height, int layer) {
  GLint old_fbo = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &old_fbo);
  GLuint fbo;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, layer);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  std::vector<float> texels = ReadBound(width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, old_fbo);
  glDeleteFramebuffers(1, &fbo);
  return texels;
}

void WriteTexels2D(GLuint texture, GLenum internal_format, int width, int height,
                   const std::vector<float>& rgba) {
  // Aborts unless exactly four floats per texel are given.
  CHECK_EQ(rgba.size(), static_cast<size_t>(width) * height * 4);
  GLint old_texture = 0, old_alignment = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_texture);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &old_alignment);
  // Alignment 1 guarantees unpadded rows for either element size; the caller's setting is saved
  // above and restored at the end.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Every format other than GL_RGBA16F is uploaded as GL_FLOAT data.
  if (internal_format == GL_RGBA16F) {
    std::vector<half_float::half> halves(rgba.size());
    for (size_t i = 0; i < rgba.size(); ++i) halves[i] = half_float::half(rgba[i]);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_HALF_FLOAT, halves.data());
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_FLOAT, rgba.data());
  }
  glBindTexture(GL_TEXTURE_2D, old_texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, old_alignment);
}

}  // namespace testing
}  // namespace hdrnet
