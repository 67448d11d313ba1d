// How a host hands one of its OpenGL ES 2D textures to a GPU service
// (HDRnet tone mapping, the denoiser): by name, with what it declares of it.
//
//   kavo::Texture2DDescriptor input;
//   input.id = texture_name;
//   input.internal_format = GL_RGBA16F;
//   input.width = 1920;
//   input.height = 1080;
//
// Services take the format and extents from the record (OpenGL ES 3.0 has
// no query for them), use mipmap level 0 only (reading it whatever base
// level the host set, which a call puts back), and never create,
// re-specify, resize or delete a host texture. They check that GL knows the
// name as a 2D texture (binding it to GL_TEXTURE_2D and putting the host's
// binding back; a texture of another target leaves GL_INVALID_OPERATION
// recorded), that it is not a texture of an instance of this library made
// in the same context, and the declared format against the formats the
// service accepts; each service's header says what else it checks.
#ifndef KAVO_TEXTURE_2D_DESCRIPTOR_H_
#define KAVO_TEXTURE_2D_DESCRIPTOR_H_

#include <GLES3/gl3.h>

namespace kavo {

struct Texture2DDescriptor {
  // No texture.
  static constexpr GLint kInvalidTextureId = -1;

  // True when `id` is not kInvalidTextureId. Name 0 counts as valid here,
  // but no service draws with it: an optional input (HDRnet's
  // input_coeff_prediction) takes 0 as "none" too, and every other role
  // refuses it.
  bool IsValid() const { return id != kInvalidTextureId; }

  // The texture name.
  GLint id = kInvalidTextureId;
  // The texture's sized internal format, as the host declares it.
  GLenum internal_format = 0;
  // Extents of mipmap level 0.
  int width = 0;
  int height = 0;
};

}  // namespace kavo

#endif  // KAVO_TEXTURE_2D_DESCRIPTOR_H_
