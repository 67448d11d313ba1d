/*
 * Creates a sampler object, writes every field of its description to it, and frees it when the
 * owner is destroyed or overwritten by a move. Moves hand the name over and leave the source with
 * id 0, so one owner at most deletes it. Deletion is also skipped when MayDeleteGlNames() returns
 * false. The two presets differ only in the filter passed to ClampToEdge.
 */
#include "gpu/gles/sampler.h"

#include <utility>

#include "base/logging.h"
#include "gpu/gles/current_context.h"

namespace vexa {
namespace gles {

Sampler::Sampler(const Desc& desc) : desc_(desc) {
  glGenSamplers(1, &id_);
  if (id_ == 0) {
    LOG(ERROR) << "Failed to create Sampler object.";
    return;
  }
  // Every field is written, including the defaults, so the object's state matches desc_ rather
  // than relying on GL's initial values.
  glSamplerParameteri(id_, GL_TEXTURE_MIN_FILTER, desc_.min_filter);
  glSamplerParameteri(id_, GL_TEXTURE_MAG_FILTER, desc_.mag_filter);
  glSamplerParameterf(id_, GL_TEXTURE_MIN_LOD, desc_.min_lod);
  glSamplerParameterf(id_, GL_TEXTURE_MAX_LOD, desc_.max_lod);
  glSamplerParameteri(id_, GL_TEXTURE_WRAP_S, desc_.wrap_s);
  glSamplerParameteri(id_, GL_TEXTURE_WRAP_T, desc_.wrap_t);
  glSamplerParameteri(id_, GL_TEXTURE_WRAP_R, desc_.wrap_r);
  glSamplerParameteri(id_, GL_TEXTURE_COMPARE_MODE, desc_.compare_mode);
  glSamplerParameteri(id_, GL_TEXTURE_COMPARE_FUNC, desc_.compare_func);
}

Sampler::Sampler(Sampler&& other) noexcept
    : id_(std::exchange(other.id_, 0)), desc_(other.desc_) {}

Sampler& Sampler::operator=(Sampler&& other) noexcept {
  if (this != &other) {
    // Frees this object's current name before taking over the other's, so move assignment does not
    // leak it; the test checks the old name is no longer a sampler.
    if (id_ != 0 && MayDeleteGlNames()) glDeleteSamplers(1, &id_);
    id_ = std::exchange(other.id_, 0);
    desc_ = other.desc_;
  }
  return *this;
}

Sampler::~Sampler() {
  if (id_ != 0 && MayDeleteGlNames()) glDeleteSamplers(1, &id_);
}

void Sampler::Bind(GLuint texture_unit_index) const {
  glBindSampler(texture_unit_index, id_);
}

void Sampler::UnbindAll(GLuint texture_unit_index) {
  glBindSampler(texture_unit_index, 0);
}

namespace {

// Only filters and wrap modes change; the LOD range and comparison keep the Desc defaults.
Sampler::Desc ClampToEdge(GLenum filter) {
  Sampler::Desc desc;
  desc.min_filter = filter;
  desc.mag_filter = filter;
  desc.wrap_s = GL_CLAMP_TO_EDGE;
  desc.wrap_t = GL_CLAMP_TO_EDGE;
  desc.wrap_r = GL_CLAMP_TO_EDGE;
  return desc;
}

}  // namespace

Sampler::Desc NearestClampToEdge() { return ClampToEdge(GL_NEAREST); }

Sampler::Desc LinearClampToEdge() { return ClampToEdge(GL_LINEAR); }

}  // namespace gles
}  // namespace vexa
