#include "gpu/gles/host_texture.h"

#include <algorithm>

#include "base/str_format.h"
#include "absl/strings/str_join.h"
#include "base/logging.h"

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

}  // namespace gles
}  // namespace vexa
