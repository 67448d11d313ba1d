// Test helpers: fill textures from floats and read them back as floats.
// They are plain GL, kept with the GLES test support (gpu/gles/texels_for_test.h);
// this header brings them into hdrnet::gl::testing for the HDRnet tests.
#ifndef VEXA_HDRNET_GL_GL_TEST_UTIL_H_
#define VEXA_HDRNET_GL_GL_TEST_UTIL_H_

#include "gpu/gles/texels_for_test.h"

namespace hdrnet {
namespace gl {
namespace testing {

using ::vexa::gles::testing::IsNormalizedByteFormat;
using ::vexa::gles::testing::ReadTexture2D;
using ::vexa::gles::testing::ReadTexture3D;
using ::vexa::gles::testing::UploadTexture2D;
using ::vexa::gles::testing::UploadTexture3D;

}  // namespace testing
}  // namespace gl
}  // namespace hdrnet

#endif  // VEXA_HDRNET_GL_GL_TEST_UTIL_H_
