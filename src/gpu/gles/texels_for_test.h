// Test helpers that move float texels between host memory and textures, with
// plain GL calls (independent of the code under test).
//
// Pixels are RGBA floats, rows bottom-up as GL stores them (row 0 first).
// Float and half-float textures go through GL_RGBA / GL_FLOAT; 8-bit
// normalised textures through GL_RGBA / GL_UNSIGNED_BYTE, read back as
// byte / 255. Every helper restores the bindings it changes.
#ifndef VEXA_GPU_GLES_TEXELS_FOR_TEST_H_
#define VEXA_GPU_GLES_TEXELS_FOR_TEST_H_

#include <GLES3/gl3.h>

#include <vector>

#include "gpu/gles/texture_2d.h"
#include "gpu/gles/texture_3d.h"

namespace vexa {
namespace gles {
namespace testing {

bool IsNormalizedByteFormat(GLenum format);

// Replaces level 0 of a 2-D texture with `rgba` (4 floats per texel); only
// the texture's own channels are sent.
void UploadTexture2D(const Texture2DRef& texture, const std::vector<float>& rgba);

// Replaces level 0 of a 3-D texture with `rgba` (4 floats per texel, x
// fastest, then y, then z).
void UploadTexture3D(const Texture3DRef& texture, const std::vector<float>& rgba);

// Level 0 of a renderable 2-D texture as RGBA floats.
std::vector<float> ReadTexture2D(const Texture2DRef& texture);

// Level 0 of a renderable float or half-float 3-D texture as RGBA floats, x
// fastest, then y, then z.
std::vector<float> ReadTexture3D(const Texture3DRef& texture);

// Every texel of level 0 of a 2D float texture as RGBA floats (a
// three-channel format reads alpha 1). Draws texelFetch into a GL_RGBA32F
// target, so it also reads formats that are not renderable.
std::vector<float> ReadTexels2D(GLuint texture, int width, int height);

// Layer `layer` of level 0 of a renderable 3D float texture, RGBA floats.
std::vector<float> ReadTexels3DLayer(GLuint texture, int width, int height, int layer);

// Uploads RGBA floats into level 0 of a 2D GL_RGBA16F or GL_RGBA32F texture;
// values are rounded to binary16 on the host for GL_RGBA16F.
void WriteTexels2D(GLuint texture, GLenum internal_format, int width, int height,
                   const std::vector<float>& rgba);

}  // namespace testing
}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_TEXELS_FOR_TEST_H_
