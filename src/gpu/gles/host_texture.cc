#include "gpu/gles/host_texture.h"

#include <algorithm>

#include "absl/strings/str_join.h"
#include "base/logging.h"
#include "base/str_format.h"
#include "gpu/gles/get.h"
#include "gpu/gles/image_format.h"

namespace vexa {
namespace gles {

Texture2DRef ToTexture2DRef(const kavo::Texture2DDescriptor& descriptor) {
  if (!descriptor.IsValid()) return Texture2DRef();
  return Texture2DRef(static_cast<GLuint>(descriptor.id),
                      descriptor.internal_format, descriptor.width,
                      descriptor.height, /*mipmap_levels=*/1);
}

bool HasAcceptedInternalFormat(const kavo::Texture2DDescriptor& descriptor,
                               absl::Span<const GLenum> accepted) {
  if (std::find(accepted.begin(), accepted.end(),
                descriptor.internal_format) != accepted.end()) {
    return true;
  }
  LOG(ERROR) << vexa::StrFormat(
      "Unsupported texture internal format 0x%x of texture %d; expected %s.",
      descriptor.internal_format, descriptor.id,
      absl::StrJoin(accepted, " or ", [](std::string* out, GLenum format) {
        absl::StrAppendFormat(out, "0x%x", format);
      }));
  return false;
}

std::string Texture2DProblem(GLuint name) {
  if (glIsTexture(name) != GL_TRUE) return "is not a texture";
  const GLuint previous = Get<unsigned int>(GL_TEXTURE_BINDING_2D);
  glBindTexture(GL_TEXTURE_2D, name);
  const GLuint bound = Get<unsigned int>(GL_TEXTURE_BINDING_2D);
  glBindTexture(GL_TEXTURE_2D, previous);
  if (bound != name) return "is not a 2D texture (its target is another)";
  return std::string();
}

std::string HostOutputProblem(absl::Span<const HostTextureUse> uses) {
  for (const HostTextureUse& output : uses) {
    if (!output.output) continue;
    if (IsIntegerFormat(output.texture.internal_format())) {
      return vexa::StrFormat(
          "The %s texture %d is declared in the integer format 0x%x; the "
          "service writes normalised or float values.",
          output.what, output.texture.id(), output.texture.internal_format());
    }
    for (const HostTextureUse& other : uses) {
      if (&other == &output || other.texture.id() != output.texture.id()) {
        continue;
      }
      return vexa::StrFormat(
          "The %s texture %d is also the call's %s texture; a texture cannot "
          "be drawn into while it is read or drawn as another.",
          output.what, output.texture.id(), other.what);
    }
  }
  return std::string();
}

}  // namespace gles
}  // namespace vexa
