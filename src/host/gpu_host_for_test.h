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

}  // namespace testing
}  // namespace kavo

#endif  // VEXA_HOST_GPU_HOST_FOR_TEST_H_
