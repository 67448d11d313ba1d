// Scoped texture and sampler bindings: while a binder lives its units hold
// what it was given, and once it is destroyed they hold their earlier
// textures and samplers again.
//
//   {
//     const TextureBinder::Binding bindings[] = {
//         {0, input.ref(), &nearest_sampler}, {1, curve.ref(), &linear_sampler}};
//     TextureBinder binder(bindings);
//     rect.Draw();
//   }  // units 0 and 1 hold their previous textures and samplers again
//
// The active texture unit is neither saved nor restored: it is the last
// binding's unit afterwards. Destroy binders in reverse order of creation
// (also with respect to the state guards).
#ifndef VEXA_GPU_GLES_TEXTURE_BINDER_H_
#define VEXA_GPU_GLES_TEXTURE_BINDER_H_

#include <GLES3/gl3.h>

#include <optional>

#include "absl/container/inlined_vector.h"
#include "absl/types/span.h"
#include "gpu/gles/sampler.h"
#include "gpu/gles/texture_2d.h"
#include "gpu/gles/texture_3d.h"

namespace vexa {
namespace gles {

// The binding query of a texture target: GL_TEXTURE_2D ->
// GL_TEXTURE_BINDING_2D, GL_TEXTURE_3D -> GL_TEXTURE_BINDING_3D,
// GL_TEXTURE_EXTERNAL_OES -> GL_TEXTURE_BINDING_EXTERNAL_OES.
GLenum GetBindTargetForTextureTarget(GLenum texture_target);

class TextureBinder {
 public:
  // One request. Texture name 0 leaves the unit's texture alone; a null
  // sampler leaves the unit's sampler alone.
  struct Binding {
    Binding(GLuint unit, Texture2DRef texture, const Sampler* sampler = nullptr)
        : texture_unit(unit),
          texture_id(texture.id()),
          texture_target(Texture2DRef::kTextureTarget),
          sampler(sampler) {}
    Binding(GLuint unit, Texture3DRef texture, const Sampler* sampler = nullptr)
        : texture_unit(unit),
          texture_id(texture.id()),
          texture_target(Texture3DRef::kTextureTarget),
          sampler(sampler) {}
    Binding(GLuint unit, TextureExternalRef texture,
            const Sampler* sampler = nullptr)
        : texture_unit(unit),
          texture_id(texture.id()),
          texture_target(TextureExternalRef::kTextureTarget),
          sampler(sampler) {}
    Binding(GLuint unit, const Sampler* sampler)
        : texture_unit(unit), sampler(sampler) {}

    GLuint texture_unit = 0;  // counted from 0, not a GL_TEXTUREi enum
    GLuint texture_id = 0;
    GLenum texture_target = GL_TEXTURE_2D;
    const Sampler* sampler = nullptr;  // not owned
  };

  // What one binding displaced.
  struct SavedBinding {
    GLuint texture_unit = 0;
    GLenum target = GL_TEXTURE_2D;  // meaningful only with texture_id
    std::optional<GLuint> texture_id;
    std::optional<GLuint> sampler_id;
  };

  // Binds in the order given, saving what each binding replaces.
  explicit TextureBinder(absl::Span<const Binding> bindings);
  TextureBinder(const TextureBinder&) = delete;
  TextureBinder& operator=(const TextureBinder&) = delete;
  // Restores in the same order (first binding first).
  ~TextureBinder();

 private:
  // The usual pass binds two to eight textures: no heap allocation.
  absl::InlinedVector<SavedBinding, 16> saved_bindings_;
};

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_TEXTURE_BINDER_H_
