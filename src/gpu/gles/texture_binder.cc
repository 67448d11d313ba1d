/*
 * Implements TextureBinder. The constructor walks the bindings in order, activates each unit, and
 * records the unit's current texture (queried through the target's binding enum) and sampler
 * before replacing them. The destructor replays those records in the same order.
 */
#include "gpu/gles/texture_binder.h"

#include "base/logging.h"
#include "gpu/gles/get.h"

namespace vexa {
namespace gles {

GLenum GetBindTargetForTextureTarget(GLenum texture_target) {
  switch (texture_target) {
    case GL_TEXTURE_2D:
      return GL_TEXTURE_BINDING_2D;
    case GL_TEXTURE_3D:
      return GL_TEXTURE_BINDING_3D;
    case GL_TEXTURE_EXTERNAL_OES:
      return GL_TEXTURE_BINDING_EXTERNAL_OES;
  }
  // Bindings take their targets from the texture handles only.
  LOG(FATAL) << "No binding query for texture target 0x" << std::hex
             << texture_target;
  return 0;
}

TextureBinder::TextureBinder(absl::Span<const Binding> bindings) {
  for (const Binding& binding : bindings) {
    glActiveTexture(GL_TEXTURE0 + binding.texture_unit);
    SavedBinding saved;
    saved.texture_unit = binding.texture_unit;
    // Name 0 skips the texture, and texture_id stays empty so the destructor leaves that binding
    // alone.
    if (binding.texture_id != 0) {
      saved.target = binding.texture_target;
      // This is queried before glBindTexture, so it holds the displaced name; for example, a 3D
      // binding reads GL_TEXTURE_BINDING_3D.
      saved.texture_id = Get<unsigned int>(
          GetBindTargetForTextureTarget(binding.texture_target));
      glBindTexture(binding.texture_target, binding.texture_id);
    }
    if (binding.sampler != nullptr) {
      saved.sampler_id = Get<unsigned int>(GL_SAMPLER_BINDING);
      binding.sampler->Bind(binding.texture_unit);
    }
    // The record is kept even when it saved nothing, so the destructor still activates this unit.
    saved_bindings_.push_back(saved);
  }
}

TextureBinder::~TextureBinder() {
  for (const SavedBinding& saved : saved_bindings_) {
    glActiveTexture(GL_TEXTURE0 + saved.texture_unit);
    if (saved.texture_id.has_value()) {
      glBindTexture(saved.target, *saved.texture_id);
    }
    if (saved.sampler_id.has_value()) {
      glBindSampler(saved.texture_unit, *saved.sampler_id);
    }
  }
}

}  // namespace gles
}  // namespace vexa
