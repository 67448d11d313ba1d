// Test helpers: fill textures from floats and read them back as floats.
//
// Float and half-float textures are uploaded from GL_RGBA / GL_FLOAT and
// read back with GL_RGBA / GL_FLOAT (float colour buffers); 8-bit
// normalised textures go through GL_RGBA / GL_UNSIGNED_BYTE, read back as
// byte / 255. Pixels are RGBA, rows bottom-up as GL stores them.
#ifndef VEXA_HDRNET_GL_GL_TEST_UTIL_H_
#define VEXA_HDRNET_GL_GL_TEST_UTIL_H_

#include <GLES3/gl3.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "gpu/gles/image_format.h"
#include "gpu/gles/texture_2d.h"
#include "gpu/gles/texture_3d.h"

namespace hdrnet {
namespace gl {
namespace testing {

inline bool IsNormalizedByteFormat(GLenum format) {
  return format == GL_R8 || format == GL_RG8 || format == GL_RGB8 ||
         format == GL_RGBA8;
}

// Replaces level 0 of a 2-D texture with `rgba` (4 floats per texel); only
// the texture's own channels are sent.
inline void UploadTexture2D(const vexa::gles::Texture2DRef& texture,
                            const std::vector<float>& rgba) {
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, texture.id());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const int channels = vexa::gles::NumChannels(texture.internal_format());
  const GLenum format =
      vexa::gles::FormatForInternalFormat(texture.internal_format());
  std::vector<float> samples;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    samples.insert(samples.end(), rgba.begin() + i,
                   rgba.begin() + i + channels);
  }
  if (IsNormalizedByteFormat(texture.internal_format())) {
    std::vector<uint8_t> bytes(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      bytes[i] = static_cast<uint8_t>(std::lround(
          std::fmin(std::fmax(samples[i], 0.0f), 1.0f) * 255.0f));
    }
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture.width(), texture.height(),
                    format, GL_UNSIGNED_BYTE, bytes.data());
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture.width(), texture.height(),
                    format, GL_FLOAT, samples.data());
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, previous);
}

// Replaces level 0 of a 3-D texture with `rgba` (4 floats per texel, x
// fastest, then y, then z).
inline void UploadTexture3D(const vexa::gles::Texture3DRef& texture,
                            const std::vector<float>& rgba) {
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_3D, &previous);
  glBindTexture(GL_TEXTURE_3D, texture.id());
  glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, texture.width(),
                  texture.height(), texture.depth(), GL_RGBA, GL_FLOAT,
                  rgba.data());
  glBindTexture(GL_TEXTURE_3D, previous);
}

namespace internal {

// Reads the colour attachment 0 of the currently bound framebuffer.
inline std::vector<float> ReadAttachment(int width, int height,
                                         bool normalized_bytes) {
  std::vector<float> rgba(static_cast<size_t>(width) * height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (normalized_bytes) {
    std::vector<uint8_t> bytes(rgba.size());
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    for (size_t i = 0; i < bytes.size(); ++i) rgba[i] = bytes[i] / 255.0f;
  } else {
    glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, rgba.data());
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  return rgba;
}

// Binds a scratch framebuffer for reading and deletes it on destruction,
// rebinding what was bound before.
class ScratchReadFramebuffer {
 public:
  ScratchReadFramebuffer() {
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous_);
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  }
  ~ScratchReadFramebuffer() {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, previous_);
    glDeleteFramebuffers(1, &fbo_);
  }

 private:
  GLint previous_ = 0;
  GLuint fbo_ = 0;
};

}  // namespace internal

// Level 0 of a 2-D texture as RGBA floats.
inline std::vector<float> ReadTexture2D(const vexa::gles::Texture2DRef& texture) {
  internal::ScratchReadFramebuffer fbo;
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                         GL_TEXTURE_2D, texture.id(), 0);
  return internal::ReadAttachment(
      texture.width(), texture.height(),
      IsNormalizedByteFormat(texture.internal_format()));
}

// Level 0 of a float or half-float 3-D texture as RGBA floats, x fastest,
// then y, then z.
inline std::vector<float> ReadTexture3D(const vexa::gles::Texture3DRef& texture) {
  internal::ScratchReadFramebuffer fbo;
  std::vector<float> rgba;
  for (int z = 0; z < texture.depth(); ++z) {
    glFramebufferTextureLayer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                              texture.id(), 0, z);
    std::vector<float> layer =
        internal::ReadAttachment(texture.width(), texture.height(), false);
    rgba.insert(rgba.end(), layer.begin(), layer.end());
  }
  return rgba;
}

}  // namespace testing
}  // namespace gl
}  // namespace hdrnet

#endif  // VEXA_HDRNET_GL_GL_TEST_UTIL_H_
