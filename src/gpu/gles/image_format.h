// What a sized internal format means for pixel transfers: the format and
// type to hand to glReadPixels / glTexSubImage2D, the channel count and
// whether the texture holds integers.
//
//   glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h,
//                   FormatForInternalFormat(GL_RG8),  // GL_RG
//                   TypeForInternalFormat(GL_RG8),    // GL_UNSIGNED_BYTE
//                   data);
//
// The table holds the 51 colour-renderable or filterable sized formats of
// OpenGL ES 3.0 plus the eight 16-bit normalised formats of
// GL_EXT_texture_norm16; no depth, stencil, sRGB, luminance or compressed
// formats. Format values that come from a host must be checked against the
// formats a caller accepts before they reach these functions.
#ifndef VEXA_GPU_GLES_IMAGE_FORMAT_H_
#define VEXA_GPU_GLES_IMAGE_FORMAT_H_

#include <GLES3/gl3.h>

namespace vexa {
namespace gles {

// The three functions below end the process with
// "Unsupported internal format: <hex>" for a value outside the table: that
// is a misuse inside the library, never a host error.
GLenum FormatForInternalFormat(GLenum internal_format);
GLenum TypeForInternalFormat(GLenum internal_format);
int NumChannels(GLenum internal_format);

// True for the integer formats of the table, false for every other value.
bool IsIntegerFormat(GLenum internal_format);

// True for the formats of the table that every OpenGL ES 3.0 context gives
// storage to (all but the GL_EXT_texture_norm16 ones), so that a scratch
// texture of the format never raises a GL error.
bool IsCoreFormat(GLenum internal_format);

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_IMAGE_FORMAT_H_
