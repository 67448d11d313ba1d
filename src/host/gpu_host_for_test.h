// What the tests that play a camera service with the GPU services share:
// libvexa_kavo.so loaded as the service loads it (dlopen of the built file,
// whose path the test's build passes as VEXA_KAVO_LIBRARY), the versioned
// factories found by their exported names, and the record by which the host
// names one of its own textures.
//
//   const kavo::testing::HdrNetFactory create = kavo::testing::GetHdrNetFactory();
//   ASSERT_NE(create, nullptr) << dlerror();
//   auto pipeline = create(options, "");
//   pipeline->Run(kavo::testing::Describe(input), {}, kavo::testing::Describe(output), run);
#ifndef VEXA_HOST_GPU_HOST_FOR_TEST_H_
#define VEXA_HOST_GPU_HOST_FOR_TEST_H_

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "gpu/gles/texture_2d.h"
#include "kavo/hdrnet_linear_rgb_pipeline_kavo.h"
#include "kavo/spatiotemporal_denoiser.h"

namespace kavo {
namespace testing {

using HdrNetFactory = std::unique_ptr<HdrNetLinearRgbPipelineKavo> (*)(
    const HdrNetLinearRgbPipelineKavo::CreateOptions&, std::string);
using DenoiserFactory = std::unique_ptr<SpatiotemporalDenoiser> (*)(
    const SpatiotemporalDenoiser::CreateOptions&);

// The library, loaded once per process; null when it cannot be loaded.
inline void* KavoLibrary() {
  static void* handle = dlopen(VEXA_KAVO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

// An exported function of the library's symbol version; null when the
// library or the symbol is missing (dlerror() says why).
inline void* KavoSymbol(const char* mangled_name) {
  void* library = KavoLibrary();
  return library == nullptr ? nullptr
                            : dlvsym(library, mangled_name, "LIBVEXA_KAVO_1.0");
}

inline HdrNetFactory GetHdrNetFactory() {
  return reinterpret_cast<HdrNetFactory>(KavoSymbol(
      "_ZN4kavo27HdrNetLinearRgbPipelineKavo14CreatePipelineERKNS0_"
      "13CreateOptionsENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"));
}

inline DenoiserFactory GetDenoiserFactory() {
  return reinterpret_cast<DenoiserFactory>(KavoSymbol(
      "_ZN4kavo22SpatiotemporalDenoiser14CreateInstanceERKNS0_13CreateOptionsE"));
}

// The host's record of one of its textures.
inline Texture2DDescriptor Describe(const vexa::gles::Texture2D& texture) {
  Texture2DDescriptor d;
  d.id = static_cast<GLint>(texture.id());
  d.internal_format = texture.internal_format();
  d.width = texture.width();
  d.height = texture.height();
  return d;
}

// Standard error of one call, as the host's log sees it.
template <typename F>
std::string StderrOf(F&& f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

inline int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// A texture of another target than GL_TEXTURE_2D (3D, cube map or 2D
// array), which glIsTexture accepts all the same.
struct OtherTarget {
  OtherTarget(GLenum target, GLenum format) : target(target) {
    glGenTextures(1, &id);
    glBindTexture(target, id);
    if (target == GL_TEXTURE_CUBE_MAP) {
      glTexStorage2D(target, 1, format, 64, 64);
    } else {
      glTexStorage3D(target, 1, format, 64, 48, 2);
    }
    glBindTexture(target, 0);
  }
  OtherTarget(const OtherTarget&) = delete;
  OtherTarget& operator=(const OtherTarget&) = delete;
  ~OtherTarget() { glDeleteTextures(1, &id); }
  // The host's record of it, declared as a 2D texture.
  Texture2DDescriptor As(GLenum format, int width, int height) const {
    return {static_cast<GLint>(id), format, width, height};
  }

  GLenum target;
  GLuint id = 0;
};

}  // namespace testing
}  // namespace kavo

#endif  // VEXA_HOST_GPU_HOST_FOR_TEST_H_
