// Turning the host's texture records into texture handles.
//
//   if (!HasAcceptedInternalFormat(input, {GL_RGBA16F})) return false;
//   const Texture2DRef input_ref = ToTexture2DRef(input);
//
// The host declares the internal format; check it against the formats the
// service accepts before anything looks it up in the format tables (whose
// queries end the process on a format outside them).
#ifndef VEXA_GPU_GLES_HOST_TEXTURE_H_
#define VEXA_GPU_GLES_HOST_TEXTURE_H_

#include <GLES3/gl3.h>

#include <string>
#include <utility>

#include "absl/container/inlined_vector.h"
#include "absl/types/span.h"
#include "gpu/gles/texture_2d.h"
#include "gpu/gles/texture_name_record.h"
#include "kavo/texture_2d_descriptor.h"

namespace vexa {
namespace gles {

// A one-level reference with the descriptor's name, format and extents; the
// empty reference (name 0, format 0, extents 0, no levels) for a descriptor
// that is not valid. Looks nothing up.
Texture2DRef ToTexture2DRef(const kavo::Texture2DDescriptor& descriptor);

// Whether the descriptor's internal format is one of `accepted`; an ERROR
// line naming both otherwise.
bool HasAcceptedInternalFormat(const kavo::Texture2DDescriptor& descriptor,
                               absl::Span<const GLenum> accepted);

// Why `name` cannot be used as a host's 2D texture, as the end of a
// sentence ("is not a texture"); empty when GL knows it as a 2D texture.
// A name glIsTexture rejects (never made, deleted, or only generated and
// never bound) is refused without binding it, since binding would turn it
// into a texture. Another name is bound to GL_TEXTURE_2D on the active
// unit and the binding read back: GL refuses a texture of another target
// (3D, cube map, 2D array) with GL_INVALID_OPERATION and leaves the binding
// as it was. That is the only way OpenGL ES 3.0 tells a texture's target,
// so that error is left recorded for the caller when the name is refused.
// The active unit's GL_TEXTURE_2D binding is restored.
std::string Texture2DProblem(GLuint name);

// Why level 0 of `texture`, a host's input, does not hold what its record
// declares, as the end of a sentence; empty when it does, or when OpenGL
// ES 3.0 cannot tell. A texture given storage by glTexStorage2D passes at
// once (GL_TEXTURE_IMMUTABLE_FORMAT). Another one is attached to a scratch
// framebuffer: complete, it has storage; incomplete while a texture of the
// declared format would be complete (a format of the format table that is
// core OpenGL ES 3.0, asked of a scratch texture of that format), level 0
// has no storage, or storage of another format. Any other declared format
// leaves nothing to check: such an input's storage is the host's to
// ensure. Restores the active unit's GL_TEXTURE_2D binding and the
// framebuffer bindings.
std::string InputStorageProblem(Texture2DRef texture);

// For its lifetime, each given host input is read at level 0 whatever base
// level the host set: GL samples a texture (through the services' samplers,
// which never filter between levels) at its GL_TEXTURE_BASE_LEVEL, so a
// base level other than 0 is set to 0 and the host's value put back at
// destruction. Only inputs that need it are changed. Binds on the active
// unit and restores its GL_TEXTURE_2D binding each time.
class ScopedReadLevelZero {
 public:
  explicit ScopedReadLevelZero(absl::Span<const Texture2DRef> inputs);
  ScopedReadLevelZero(const ScopedReadLevelZero&) = delete;
  ScopedReadLevelZero& operator=(const ScopedReadLevelZero&) = delete;
  ~ScopedReadLevelZero();

 private:
  // (name, the host's base level) of each input changed.
  absl::InlinedVector<std::pair<GLuint, GLint>, 4> changed_;
};

// One host texture of a call, in its role.
struct HostTextureUse {
  const char* what;  // how a refusal names it, e.g. "output luma"
  Texture2DRef texture;
  bool output;
};

// The first reason a call cannot draw into its outputs, as one sentence
// naming the role; empty when there is none: an output declared in an
// integer format (the passes write normalised or float values, which an
// integer attachment would leave undefined), or an output that is also
// another texture of the same call (one texture read and drawn by one pass
// is a feedback loop, undefined in GL). Makes no GL call.
std::string HostOutputProblem(absl::Span<const HostTextureUse> uses);

// The first texture of a call that is one of the service's own, or one of
// another instance's made in the current context, as one sentence naming
// the role; empty when there is none. A service that drew into, or read
// while drawing, intermediate textures of the library would spoil the
// later frames of the instance that owns them. `service` is the record of
// the calling instance; GL is asked something only when another instance's
// record holds a name (see TextureNameRecord::Whose).
std::string ServiceTextureProblem(absl::Span<const HostTextureUse> uses,
                                  const TextureNameRecord& service);

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_HOST_TEXTURE_H_
