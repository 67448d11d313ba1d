// 2D textures: the non-owning handle `Texture2DRef`, the handle of an
// external (OES) texture, and the move-only owner `Texture2D` of an
// immutable-storage texture.
//
//   Texture2D texture(GL_RGBA16F, 1920, 1080, /*mipmap_levels=*/1);
//   if (!texture.IsValid()) return false;  // the reason is logged
//   Texture2DRef ref = texture.ref();      // pass by value to passes
#ifndef VEXA_GPU_GLES_TEXTURE_2D_H_
#define VEXA_GPU_GLES_TEXTURE_2D_H_

#include <GLES3/gl3.h>
// After gl3.h, which it builds on.
#include <GLES2/gl2ext.h>

#include <Eigen/Core>

#include "gpu/gles/texture_ref.h"

namespace vexa {
namespace gles {

class Texture2DRef : public internal::TextureRef<2> {
 public:
  Texture2DRef() = default;
  Texture2DRef(GLuint id, GLenum internal_format, int width, int height,
               int mipmap_levels)
      : TextureRef(id, internal_format, Eigen::Vector2i(width, height),
                   mipmap_levels) {}

  int width() const { return extents_.x(); }
  int height() const { return extents_.y(); }
};

// Names an external (OES) texture so that it can be bound like the others
// (see TextureBinder).
class TextureExternalRef {
 public:
  static constexpr GLenum kTextureTarget = GL_TEXTURE_EXTERNAL_OES;

  explicit TextureExternalRef(GLuint id = 0) : id_(id) {}
  GLuint id() const { return id_; }

 private:
  GLuint id_ = 0;
};

// Owns one 2D texture with immutable storage. Creation leaves the active
// unit's GL_TEXTURE_2D binding at 0. A creation that fails (extents not
// positive, no name, storage refused by the driver) writes one ERROR line
// and leaves the texture empty (IsValid() false, every field 0).
class Texture2D {
 public:
  Texture2D() = default;
  Texture2D(GLenum internal_format, int width, int height, int mipmap_levels);
  Texture2D(GLenum internal_format, const Eigen::Vector2i& extents,
            int mipmap_levels);
  Texture2D(Texture2D&& other) noexcept;
  Texture2D& operator=(Texture2D&& other) noexcept;
  Texture2D(const Texture2D&) = delete;
  Texture2D& operator=(const Texture2D&) = delete;
  ~Texture2D();

  bool IsValid() const { return ref_.IsValid(); }
  GLuint id() const { return ref_.id(); }
  GLenum internal_format() const { return ref_.internal_format(); }
  const Eigen::Vector2i& extents() const { return ref_.extents(); }
  int width() const { return ref_.width(); }
  int height() const { return ref_.height(); }
  int channels() const { return ref_.channels(); }
  int mipmap_levels() const { return ref_.mipmap_levels(); }
  void Bind() const { ref_.Bind(); }
  static void UnbindAll() { Texture2DRef::UnbindAll(); }

  const Texture2DRef& ref() const { return ref_; }

 private:
  void Reset();

  Texture2DRef ref_;
};

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_TEXTURE_2D_H_
