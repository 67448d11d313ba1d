// Moving test planes in and out of GL textures with plain GL calls, so that
// the denoiser's tests do not depend on the code under test to see results.
#ifndef VEXA_SPATIOTEMPORAL_DENOISER_GL_PLANE_FOR_TEST_H_
#define VEXA_SPATIOTEMPORAL_DENOISER_GL_PLANE_FOR_TEST_H_

#include "gpu/gles/texture_2d.h"
#include "spatiotemporal_denoiser/denoiser_reference_for_test.h"

namespace vexa {
namespace brevo {
namespace testing {

// A GL_R8 (one channel) or GL_RG8 (two channels) texture holding `plane`.
gles::Texture2D MakeTexture(const Plane& plane);

// Replaces the whole contents of `texture` (GL_R8 or GL_RG8, of the plane's
// size) with `plane`.
void UploadPlane(const Plane& plane, gles::Texture2DRef texture);

// The first `channels` channels of every texel of an 8-bit normalised
// texture (read as RGBA through a framebuffer of its own).
Plane ReadTexture(gles::Texture2DRef texture, int channels);

}  // namespace testing
}  // namespace brevo
}  // namespace vexa

#endif  // VEXA_SPATIOTEMPORAL_DENOISER_GL_PLANE_FOR_TEST_H_
