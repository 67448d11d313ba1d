/*
 * Test helpers that move float RGBA data into and out of textures. Uploads keep the channels the
 * texture's format has and convert to bytes for the four 8-bit normalized formats. Reads attach
 * the texture to a scratch read framebuffer and call glReadPixels for RGBA. ReadTexels2D instead
 * samples the texture with texelFetch in a one-quad draw into an RGBA32F target and reads that
 * target. Each helper saves the bindings and pixel-store values it changes and sets them back
 * before returning.
 */
#include "gpu/gles/texels_for_test.h"

#include <cmath>
#include <cstdint>

#include "base/half.h"
#include "base/logging.h"
#include "gpu/gles/image_format.h"

namespace vexa {
namespace gles {
namespace testing {
namespace {

// A shader that fails to compile stops the test binary at once.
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

// texelFetch at the fragment's integer coordinates, with the viewport matching the texture size,
// maps fragment (x, y) to texel (x, y) with no filtering.
constexpr char kFragment[] = R"(#version 300 es
precision highp float;
uniform highp sampler2D tex;
out vec4 color;
void main() { color = texelFetch(tex, ivec2(gl_FragCoord.xy), 0); }
)";

// Replaces level 0 of a 2-D texture with tightly packed `pixels`.
void SubImage2D(GLuint texture, int width, int height, GLenum format, GLenum type,
                const void* pixels) {
  // Alignment 1 keeps rows unpadded. For example, a width-3 GL_RGB row is 9 bytes, and alignment 4
  // would expect 12.
  GLint old_texture = 0, old_alignment = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_texture);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &old_alignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, type, pixels);
  glBindTexture(GL_TEXTURE_2D, old_texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, old_alignment);
}

// Reads the colour attachment 0 of the currently bound read framebuffer.
std::vector<float> ReadAttachment(int width, int height, bool normalized_bytes) {
  // The cast to size_t comes before the multiply, so width times height times 4 is computed in
  // size_t, not int. Reading GL_RGBA gives four values per pixel, whatever channels the attachment
  // has.
  std::vector<float> rgba(static_cast<size_t>(width) * height * 4);
  GLint old_alignment = 0;
  glGetIntegerv(GL_PACK_ALIGNMENT, &old_alignment);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (normalized_bytes) {
    std::vector<uint8_t> bytes(rgba.size());
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    // Divides by 255, so byte 255 reads as 1.0 and 128 as about 0.502.
    for (size_t i = 0; i < bytes.size(); ++i) rgba[i] = bytes[i] / 255.0f;
  } else {
    glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, rgba.data());
  }
  glPixelStorei(GL_PACK_ALIGNMENT, old_alignment);
  return rgba;
}

// Binds a scratch framebuffer for reading and deletes it on destruction,
// rebinding what was bound before.
class ScratchReadFramebuffer {
 public:
  // Saves the read binding before binding its own framebuffer.
  ScratchReadFramebuffer() {
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous_);
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  }
  ~ScratchReadFramebuffer() {
    // The previous binding is restored before the delete, so the deleted framebuffer is no longer
    // bound when it goes.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, previous_);
    glDeleteFramebuffers(1, &fbo_);
  }

 private:
  GLint previous_ = 0;
  GLuint fbo_ = 0;
};

// Layer `layer` of level 0 of a float 3-D texture; a scratch read
// framebuffer must be bound.
std::vector<float> ReadLayer(GLuint texture, int width, int height, int layer) {
  // A new attachment replaces the old one at the same point, so one scratch framebuffer serves
  // every layer in turn.
  glFramebufferTextureLayer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, layer);
  return ReadAttachment(width, height, /*normalized_bytes=*/false);
}

}  // namespace

bool IsNormalizedByteFormat(GLenum format) {
  // Only these four formats are read and written as bytes; every other format goes through
  // GL_FLOAT.
  return format == GL_R8 || format == GL_RG8 || format == GL_RGB8 || format == GL_RGBA8;
}

void UploadTexture2D(const Texture2DRef& texture, const std::vector<float>& rgba) {
  const int channels = NumChannels(texture.internal_format());
  const GLenum format = FormatForInternalFormat(texture.internal_format());
  std::vector<float> samples;
  // Keeps the first `channels` values of each RGBA group. For GL_RG8 with two pixels, 8 floats
  // become 4 samples.
  for (size_t i = 0; i < rgba.size(); i += 4) {
    samples.insert(samples.end(), rgba.begin() + i, rgba.begin() + i + channels);
  }
  if (IsNormalizedByteFormat(texture.internal_format())) {
    std::vector<uint8_t> bytes(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      // Each value is clamped to [0, 1], scaled and rounded: 0.5 gives 127.5, which rounds to 128,
      // and -0.2 gives 0.
      bytes[i] = static_cast<uint8_t>(
          std::lround(std::fmin(std::fmax(samples[i], 0.0f), 1.0f) * 255.0f));
    }
    SubImage2D(texture.id(), texture.width(), texture.height(), format, GL_UNSIGNED_BYTE,
               bytes.data());
  } else {
    SubImage2D(texture.id(), texture.width(), texture.height(), format, GL_FLOAT,
               samples.data());
  }
}

// The whole of level 0 is sent as RGBA floats, restoring the caller's 3-D binding afterwards.
void UploadTexture3D(const Texture3DRef& texture, const std::vector<float>& rgba) {
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_3D, &previous);
  glBindTexture(GL_TEXTURE_3D, texture.id());
  glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, texture.width(), texture.height(),
                  texture.depth(), GL_RGBA, GL_FLOAT, rgba.data());
  glBindTexture(GL_TEXTURE_3D, previous);
}

std::vector<float> ReadTexture2D(const Texture2DRef& texture) {
  ScratchReadFramebuffer fbo;
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         texture.id(), 0);
  return ReadAttachment(texture.width(), texture.height(),
                        IsNormalizedByteFormat(texture.internal_format()));
}

std::vector<float> ReadTexture3D(const Texture3DRef& texture) {
  ScratchReadFramebuffer fbo;
  std::vector<float> rgba;
  // Layers are appended in z order, so texel (x, y, z) sits at index ((z * height + y) * width +
  // x) * 4.
  for (int z = 0; z < texture.depth(); ++z) {
    std::vector<float> layer = ReadLayer(texture.id(), texture.width(), texture.height(), z);
    rgba.insert(rgba.end(), layer.begin(), layer.end());
  }
  return rgba;
}

std::vector<float> ReadTexels3DLayer(GLuint texture, int width, int height, int layer) {
  ScratchReadFramebuffer fbo;
  return ReadLayer(texture, width, height, layer);
}

std::vector<float> ReadTexels2D(GLuint texture, int width, int height) {
  // Saves everything the draw below changes, so it can be put back at the end.
  GLint old_fbo = 0, old_program = 0, old_vao = 0, old_texture = 0, old_active = 0;
  GLint viewport[4];
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &old_fbo);
  glGetIntegerv(GL_CURRENT_PROGRAM, &old_program);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &old_vao);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &old_active);
  glGetIntegerv(GL_VIEWPORT, viewport);
  // Unit 0 is made active before its texture and sampler bindings are read, because those queries
  // report the active unit.
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_texture);
  GLint old_sampler = 0;
  glGetIntegerv(GL_SAMPLER_BINDING, &old_sampler);

  GLuint program = glCreateProgram();
  GLuint vs = Compile(GL_VERTEX_SHADER, kVertex), fs = Compile(GL_FRAGMENT_SHADER, kFragment);
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  // Fixes `position` at location 0 before linking, to match the attribute array set up below.
  glBindAttribLocation(program, 0, "position");
  glLinkProgram(program);
  glDeleteShader(vs);
  glDeleteShader(fs);

  GLuint target;
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  // An RGBA32F target holds the fetched values as full floats, so nothing is rounded before the
  // read.
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA32F, width, height);
  GLuint fbo;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);

  // Two triangles in a strip cover all of clip space, so one fragment runs for every texel.
  const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  GLuint vao, vbo;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  // The vertex array has already recorded the buffer for attribute 0, so unbinding GL_ARRAY_BUFFER
  // here does not affect the draw.
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "tex"), 0);
  // Unbinding the sampler from unit 0 lets the texture's own parameters apply.
  glBindSampler(0, 0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glViewport(0, 0, width, height);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  std::vector<float> texels = ReadAttachment(width, height, /*normalized_bytes=*/false);

  // The old vertex array is rebound first, so the scratch one is no longer bound when it is
  // deleted.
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

void WriteTexels2D(GLuint texture, GLenum internal_format, int width, int height,
                   const std::vector<float>& rgba) {
  // Stops the test when the data is not exactly four floats per texel.
  CHECK_EQ(rgba.size(), static_cast<size_t>(width) * height * 4);
  // GL_RGBA16F is uploaded as half floats converted on the host; every other format is sent as
  // GL_FLOAT.
  if (internal_format == GL_RGBA16F) {
    std::vector<half_float::half> halves(rgba.size());
    for (size_t i = 0; i < rgba.size(); ++i) halves[i] = half_float::half(rgba[i]);
    SubImage2D(texture, width, height, GL_RGBA, GL_HALF_FLOAT, halves.data());
  } else {
    SubImage2D(texture, width, height, GL_RGBA, GL_FLOAT, rgba.data());
  }
}

}  // namespace testing
}  // namespace gles
}  // namespace vexa
