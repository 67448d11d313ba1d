// Test helpers that move float texels between host memory and textures of
// any float format, with plain GL calls (independent of the code under test).
#ifndef VEXA_HDRNET_GL_GL_TEXELS_FOR_TEST_H_
#define VEXA_HDRNET_GL_GL_TEXELS_FOR_TEST_H_

#include <GLES3/gl3.h>

#include <vector>

namespace hdrnet {
namespace testing {

// Every texel of level 0 of a 2D float texture as RGBA floats, row 0 first
// (a three-channel format reads alpha 1). Draws texelFetch into a
// GL_RGBA32F target, so it also reads formats that are not renderable.
std::vector<float> ReadTexels2D(GLuint texture, int width, int height);

// Layer `layer` of level 0 of a renderable 3D float texture, RGBA floats.
std::vector<float> ReadTexels3DLayer(GLuint texture, int width, int height, int layer);

// Uploads RGBA floats (row 0 first) into level 0 of a 2D GL_RGBA16F or
// GL_RGBA32F texture; values are rounded to binary16 on the host for
// GL_RGBA16F.
void WriteTexels2D(GLuint texture, GLenum internal_format, int width, int height,
                   const std::vector<float>& rgba);

}  // namespace testing
}  // namespace hdrnet

#endif  // VEXA_HDRNET_GL_GL_TEXELS_FOR_TEST_H_
