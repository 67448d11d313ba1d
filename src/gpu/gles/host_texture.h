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

#include "absl/types/span.h"
#include "gpu/gles/texture_2d.h"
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

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_HOST_TEXTURE_H_
