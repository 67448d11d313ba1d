// 3D textures: the non-owning handle `Texture3DRef` and the move-only owner
// `Texture3D` of an immutable-storage texture (see texture_2d.h; the same
// rules hold with GL_TEXTURE_3D).
#ifndef VEXA_GPU_GLES_TEXTURE_3D_H_
#define VEXA_GPU_GLES_TEXTURE_3D_H_

#include <GLES3/gl3.h>

#include <Eigen/Core>

#include "gpu/gles/texture_ref.h"

namespace vexa {
namespace gles {

class Texture3DRef : public internal::TextureRef<3> {
 public:
  Texture3DRef() = default;
  Texture3DRef(GLuint id, GLenum internal_format, int width, int height,
               int depth, int mipmap_levels)
      : TextureRef(id, internal_format, Eigen::Vector3i(width, height, depth),
                   mipmap_levels) {}

  int width() const { return extents_.x(); }
  int height() const { return extents_.y(); }
  int depth() const { return extents_.z(); }
};

// Owns one 3D texture with immutable storage. Creation leaves the active
// unit's GL_TEXTURE_3D binding at 0; a failed creation writes one ERROR line
// and leaves the texture empty.
class Texture3D {
 public:
  Texture3D() = default;
  Texture3D(GLenum internal_format, int width, int height, int depth,
            int mipmap_levels);
  Texture3D(GLenum internal_format, const Eigen::Vector3i& extents,
            int mipmap_levels);
  Texture3D(Texture3D&& other) noexcept;
  Texture3D& operator=(Texture3D&& other) noexcept;
  Texture3D(const Texture3D&) = delete;
  Texture3D& operator=(const Texture3D&) = delete;
  ~Texture3D();

  bool IsValid() const { return ref_.IsValid(); }
  GLuint id() const { return ref_.id(); }
  GLenum internal_format() const { return ref_.internal_format(); }
  const Eigen::Vector3i& extents() const { return ref_.extents(); }
  int width() const { return ref_.width(); }
  int height() const { return ref_.height(); }
  int depth() const { return ref_.depth(); }
  int channels() const { return ref_.channels(); }
  int mipmap_levels() const { return ref_.mipmap_levels(); }
  void Bind() const { ref_.Bind(); }
  static void UnbindAll() { Texture3DRef::UnbindAll(); }

  const Texture3DRef& ref() const { return ref_; }

 private:
  void Reset();

  Texture3DRef ref_;
};

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_TEXTURE_3D_H_
