// Move-only owner of a sampler object, and the two presets every pass
// uses: nearest for exact texel reads, linear for curve and grid look-ups.
//
//   const Sampler nearest(NearestClampToEdge());
//   nearest.Bind(/*texture_unit_index=*/0);
#ifndef VEXA_GPU_GLES_SAMPLER_H_
#define VEXA_GPU_GLES_SAMPLER_H_

#include <GLES3/gl3.h>

namespace vexa {
namespace gles {

class Sampler {
 public:
  // Sampler state; the defaults are OpenGL's.
  struct Desc {
    GLenum min_filter = GL_NEAREST_MIPMAP_LINEAR;
    GLenum mag_filter = GL_LINEAR;
    float min_lod = -1000.0f;
    float max_lod = 1000.0f;
    GLenum wrap_s = GL_REPEAT;
    GLenum wrap_t = GL_REPEAT;
    GLenum wrap_r = GL_REPEAT;
    GLenum compare_mode = GL_NONE;
    GLenum compare_func = GL_LEQUAL;
  };

  // A sampler with `desc` set; invalid (id 0, ERROR line) when GL hands out
  // no name, with the description kept.
  explicit Sampler(const Desc& desc);
  Sampler(Sampler&& other) noexcept;
  Sampler& operator=(Sampler&& other) noexcept;
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;
  virtual ~Sampler();

  bool IsValid() const { return id_ != 0; }
  GLuint id() const { return id_; }
  const Desc& desc() const { return desc_; }

  // Binds to texture unit `texture_unit_index` (0, 1, ..., not GL_TEXTUREi).
  void Bind(GLuint texture_unit_index) const;
  static void UnbindAll(GLuint texture_unit_index);

 private:
  GLuint id_ = 0;
  Desc desc_;
};

// GL_NEAREST both ways, clamp to edge on every axis, no comparison.
Sampler::Desc NearestClampToEdge();
// GL_LINEAR both ways, clamp to edge on every axis, no comparison.
Sampler::Desc LinearClampToEdge();

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_SAMPLER_H_
