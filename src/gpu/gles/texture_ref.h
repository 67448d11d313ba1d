// The common base of the non-owning texture handles Texture2DRef and
// Texture3DRef: a texture name with the format, extents and level count its
// storage was made with. Handles are plain values; they never delete the
// texture, and describe the library's own textures and the host's alike.
#ifndef VEXA_GPU_GLES_TEXTURE_REF_H_
#define VEXA_GPU_GLES_TEXTURE_REF_H_

#include <GLES3/gl3.h>

#include <Eigen/Core>

#include "gpu/gles/image_format.h"

namespace vexa {
namespace gles {
namespace internal {

template <int N>
class TextureRef {
 public:
  static_assert(N == 2 || N == 3, "2D or 3D textures only");
  static constexpr int kNumDimensions = N;
  static constexpr GLenum kTextureTarget =
      N == 2 ? GL_TEXTURE_2D : GL_TEXTURE_3D;
  using Extents = Eigen::Matrix<int, N, 1>;

  // The empty handle: name 0, format 0, extents 0, no levels.
  TextureRef() = default;
  TextureRef(GLuint id, GLenum internal_format, const Extents& extents,
             int mipmap_levels)
      : id_(id),
        internal_format_(internal_format),
        extents_(extents),
        mipmap_levels_(mipmap_levels) {}

  bool IsValid() const { return id_ != 0; }
  GLuint id() const { return id_; }
  GLenum internal_format() const { return internal_format_; }
  const Extents& extents() const { return extents_; }
  // Ends the process for a format outside the table (see image_format.h),
  // including the empty handle's format 0.
  int channels() const { return NumChannels(internal_format_); }
  int mipmap_levels() const { return mipmap_levels_; }

  // Binds the texture to its target on the active texture unit.
  void Bind() const { glBindTexture(kTextureTarget, id_); }
  // Binds 0 to this kind's target on the active texture unit.
  static void UnbindAll() { glBindTexture(kTextureTarget, 0); }

 protected:
  GLuint id_ = 0;
  GLenum internal_format_ = 0;
  Extents extents_ = Extents::Zero();
  int mipmap_levels_ = 0;
};

}  // namespace internal
}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_TEXTURE_REF_H_
