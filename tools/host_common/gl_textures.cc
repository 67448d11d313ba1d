/*
 * Creates immutable one-level textures, optionally filled from RGBA floats, and reads one back
 * through a temporary framebuffer; each helper sets the pixel-store alignment it uses and binds
 * zero again afterwards.
 */
#include "host_common/gl_textures.h"

namespace host_common {

GLuint NewTexture(GLenum internal_format, int w, int h, const float* rgba) {
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexStorage2D(GL_TEXTURE_2D, 1, internal_format, w, h);
  if (rgba != nullptr) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, rgba);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  return id;
}

std::vector<float> ReadRgbaFloat(GLuint texture, int w, int h) {
  // Sized before the read at four floats per pixel: 2 x 3 pixels need 24 floats.
  std::vector<float> rgba(static_cast<size_t>(w) * h * 4);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, rgba.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  return rgba;
}

}  // namespace host_common
