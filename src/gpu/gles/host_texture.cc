/*
 * Checks textures a host passes to the service and adjusts their state briefly around a call. The
 * string-returning checks give an empty string when they find nothing wrong and otherwise a
 * sentence naming the problem, so callers test for emptiness and report the text. Queries that
 * need a texture bound go through ScopedBind2D, which puts back the previous GL_TEXTURE_2D binding
 * of the active unit. ScopedReadLevelZero sets base level 0 on its inputs for its lifetime, and
 * its destructor restores each value it changed.
 */
#include "gpu/gles/host_texture.h"

#include <algorithm>

#include "absl/strings/str_join.h"
#include "base/logging.h"
#include "base/str_format.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/get.h"
#include "gpu/gles/image_format.h"

namespace vexa {
namespace gles {

// An invalid descriptor maps to a default Texture2DRef; a valid one is always taken to have
// exactly one mipmap level.
Texture2DRef ToTexture2DRef(const kavo::Texture2DDescriptor& descriptor) {
  if (!descriptor.IsValid()) return Texture2DRef();
  return Texture2DRef(static_cast<GLuint>(descriptor.id),
                      descriptor.internal_format, descriptor.width,
                      descriptor.height, /*mipmap_levels=*/1);
}

// On rejection the message lists the accepted formats in hex, joined by " or ", for example two
// formats print as "0x… or 0x…".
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

namespace {

// Binds `name` to GL_TEXTURE_2D on the active unit for its lifetime.
class ScopedBind2D {
 public:
  explicit ScopedBind2D(GLuint name)
      : previous_(Get<unsigned int>(GL_TEXTURE_BINDING_2D)) {
    glBindTexture(GL_TEXTURE_2D, name);
  }
  ScopedBind2D(const ScopedBind2D&) = delete;
  ScopedBind2D& operator=(const ScopedBind2D&) = delete;
  ~ScopedBind2D() { glBindTexture(GL_TEXTURE_2D, previous_); }

 private:
  GLuint previous_;
};

}  // namespace

std::string Texture2DProblem(GLuint name) {
  // Checked first so that only names GL already knows as textures get bound below.
  if (glIsTexture(name) != GL_TRUE) return "is not a texture";
  GLuint bound = 0;
  {
    const ScopedBind2D bind(name);
    // When the texture's target is not 2D the bind is refused and the old binding stays, so
    // reading back a different name shows that the target is another.
    bound = Get<unsigned int>(GL_TEXTURE_BINDING_2D);
  }
  if (bound != name) return "is not a 2D texture (its target is another)";
  return std::string();
}

std::string InputStorageProblem(Texture2DRef texture) {
  GLint immutable = GL_FALSE;
  {
    const ScopedBind2D bind(texture.id());
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
  }
  // Immutable storage or an attachable level 0 means the texture can be used as declared, so there
  // is nothing more to check.
  if (immutable == GL_TRUE || IsColorRenderable(texture)) return std::string();
  // The scratch texture is asked for only in a format every context stores,
  // so that no refusal of GL's is left recorded for the host.
  if (!IsCoreFormat(texture.internal_format()) ||
      !IsColorRenderableFormat(GL_TEXTURE_2D, texture.internal_format())) {
    return std::string();
  }
  // Reached only when the declared format is one every context can store and render to, yet this
  // texture cannot be attached, so the fault lies in its level 0 storage.
  return vexa::StrFormat(
      "cannot be attached for rendering at level 0 as its declared format "
      "0x%x, as a texture with storage of that format can: level 0 has no "
      "storage, or storage of another format",
      texture.internal_format());
}

ScopedReadLevelZero::ScopedReadLevelZero(
    absl::Span<const Texture2DRef> inputs) {
  for (const Texture2DRef& input : inputs) {
    // Name 0 stands for no texture and is skipped.
    if (input.id() == 0) continue;
    const ScopedBind2D bind(input.id());
    GLint base_level = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, &base_level);
    // Only textures whose base level is not already 0 are changed and recorded, so the destructor
    // touches nothing else.
    if (base_level == 0) continue;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    changed_.emplace_back(input.id(), base_level);
  }
}

ScopedReadLevelZero::~ScopedReadLevelZero() {
  // Each recorded texture is bound briefly to put back its base level, and the binding that was
  // current is restored after each.
  for (const auto& [name, base_level] : changed_) {
    const ScopedBind2D bind(name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, base_level);
  }
}

std::string HostOutputProblem(absl::Span<const HostTextureUse> uses) {
  for (const HostTextureUse& output : uses) {
    // Only outputs are checked; the other uses matter here only as possible duplicates of an
    // output.
    if (!output.output) continue;
    if (IsIntegerFormat(output.texture.internal_format())) {
      return vexa::StrFormat(
          "The %s texture %d is declared in the integer format 0x%x; the "
          "service writes normalised or float values.",
          output.what, output.texture.id(), output.texture.internal_format());
    }
    // Comparing addresses keeps an output from matching itself, so any second use of the same
    // name, such as an output that is also an input, is reported.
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

std::string ServiceTextureProblem(absl::Span<const HostTextureUse> uses,
                                  const TextureNameRecord& service) {
  for (const HostTextureUse& use : uses) {
    if (use.texture.id() == 0) continue;
    // Names unknown to the service's record pass; names it made itself or another service made in
    // this context are refused.
    switch (service.Whose(use.texture.id())) {
      case TextureNameRecord::Owner::kNone:
        continue;
      case TextureNameRecord::Owner::kThis:
        return vexa::StrFormat(
            "The %s texture %d is one of the service's own textures; a call "
            "takes only textures of the host's.",
            use.what, use.texture.id());
      case TextureNameRecord::Owner::kAnother:
        return vexa::StrFormat(
            "The %s texture %d is a texture of another service of this "
            "library in this context; a call takes only textures of the "
            "host's.",
            use.what, use.texture.id());
    }
  }
  return std::string();
}

}  // namespace gles
}  // namespace vexa
