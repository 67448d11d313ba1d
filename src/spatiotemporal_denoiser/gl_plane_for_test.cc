/*
 * Moves test planes into GL textures and back with raw GL calls. MakeTexture allocates an R8 or
 * RG8 texture of the plane's size and fills it through UploadPlane. ReadTexture reads any 8-bit
 * texture as RGBA through a temporary framebuffer and keeps the first channels. Each function
 * restores the binding and pixel-store state it changes, so tests can mix these calls with the
 * code under test.
 */
#include "spatiotemporal_denoiser/gl_plane_for_test.h"

#include <GLES3/gl3.h>

#include <vector>

namespace vexa {
namespace brevo {
namespace testing {

gles::Texture2D MakeTexture(const Plane& plane) {
  // Any channel count other than 1 gives GL_RG8.
  gles::Texture2D texture(plane.channels == 1 ? GL_R8 : GL_RG8, plane.width,
                          plane.height, 1);
  UploadPlane(plane, texture.ref());
  return texture;
}

void UploadPlane(const Plane& plane, gles::Texture2DRef texture) {
  GLint previous = 0;
  GLint alignment = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  // With alignment 1, GL reads rows of exactly width x channels bytes. The default of 4 would
  // expect a 5-wide R8 plane to have 8-byte rows.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glBindTexture(GL_TEXTURE_2D, texture.id());
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, plane.width, plane.height,
                  plane.channels == 1 ? GL_RED : GL_RG, GL_UNSIGNED_BYTE,
                  plane.data.data());
  glBindTexture(GL_TEXTURE_2D, previous);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

Plane ReadTexture(gles::Texture2DRef texture, int channels) {
  GLint previous_draw = 0;
  GLint previous_read = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous_draw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous_read);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         texture.id(), 0);
  std::vector<uint8_t> rgba(static_cast<size_t>(texture.width()) *
                            texture.height() * 4);
  GLint alignment = 0;
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  // RGBA rows are 4 x width bytes, so alignment 4 adds no padding. A caller's alignment of 8 would
  // pad a 1-wide texture's 4-byte rows to 8 and overrun the buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, texture.width(), texture.height(), GL_RGBA,
               GL_UNSIGNED_BYTE, rgba.data());
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  // Binding GL_FRAMEBUFFER set both targets, so each one is restored separately.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, previous_draw);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, previous_read);
  glDeleteFramebuffers(1, &fbo);

  Plane plane(texture.width(), texture.height(), channels);
  for (int y = 0; y < plane.height; ++y) {
    for (int x = 0; x < plane.width; ++x) {
      for (int c = 0; c < channels; ++c) {
        // Texel (x, y) starts at byte (y x width + x) x 4, e.g. byte 28 for (1, 2) in a 3-wide
        // texture.
        plane.at(x, y, c) =
            rgba[(static_cast<size_t>(y) * plane.width + x) * 4 + c];
      }
    }
  }
  return plane;
}

}  // namespace testing
}  // namespace brevo
}  // namespace vexa
