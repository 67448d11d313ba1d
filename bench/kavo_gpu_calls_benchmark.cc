// The two GPU services as a camera service calls them: libvexa_kavo.so
// loaded with dlopen, the versioned factories, one call per iteration
// (ending with glFinish), on whatever OpenGL ES driver the surfaceless EGL
// platform finds. What a call costs besides its passes (the entry's context
// check, the host-state guards, the host-texture checks) is the same at
// every frame size, so the 64 x 48 frames show it most plainly; 1920 x 1080
// is a camera frame.
//
// The library is the build's own, or the one VEXA_KAVO_LIBRARY names, so
// that two builds (say, before and after a change to the guards) run the
// same program on the same machine, one after the other:
//
//   for i in 1 2 3; do
//     VEXA_KAVO_LIBRARY=$OLD/libvexa_kavo.so.1 build/bench/kavo_gpu_calls_benchmark
//     build/bench/kavo_gpu_calls_benchmark
//   done
//
// Two copies of the library cannot share one process: each registers the
// same protobuf schema in the process's one descriptor pool.
#include <EGL/egl.h>
#include <GLES3/gl3.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gpu/gles/surfaceless_context.h"
#include "kavo/hdrnet_linear_rgb_pipeline_kavo.h"
#include "kavo/spatiotemporal_denoiser.h"

namespace {

using kavo::HdrNetLinearRgbPipelineKavo;
using kavo::SpatiotemporalDenoiser;
using kavo::Texture2DDescriptor;

void* Library() {
  static void* handle = [] {
    const char* path = std::getenv("VEXA_KAVO_LIBRARY");
    return dlopen(path != nullptr ? path : VEXA_KAVO_LIBRARY,
                  RTLD_NOW | RTLD_LOCAL);
  }();
  return handle;
}

template <typename F>
F Factory(const char* mangled_name) {
  void* library = Library();
  return library == nullptr ? nullptr
                            : reinterpret_cast<F>(dlvsym(
                                  library, mangled_name, "LIBVEXA_KAVO_1.0"));
}

using HdrNetFactory = std::unique_ptr<HdrNetLinearRgbPipelineKavo> (*)(
    const HdrNetLinearRgbPipelineKavo::CreateOptions&, std::string);
using DenoiserFactory = std::unique_ptr<SpatiotemporalDenoiser> (*)(
    const SpatiotemporalDenoiser::CreateOptions&);

HdrNetFactory GetHdrNetFactory() {
  return Factory<HdrNetFactory>(
      "_ZN4kavo27HdrNetLinearRgbPipelineKavo14CreatePipelineERKNS0_"
      "13CreateOptionsENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
}

DenoiserFactory GetDenoiserFactory() {
  return Factory<DenoiserFactory>(
      "_ZN4kavo22SpatiotemporalDenoiser14CreateInstanceERKNS0_"
      "13CreateOptionsE");
}

// The host's context current and the library loaded, or the benchmark
// marked as failed.
bool Ready(benchmark::State& state) {
  absl::StatusOr<vexa::gles::testing::SurfacelessContext*> context =
      vexa::gles::testing::MakeSurfacelessContext();
  if (!context.ok() || !(*context)->MakeCurrent().ok()) {
    state.SkipWithError("no OpenGL ES context");
    return false;
  }
  if (Library() == nullptr) {
    state.SkipWithError(dlerror());
    return false;
  }
  return true;
}

// A texture of the host's, filled with a smooth ramp of one value per
// channel (half floats for the float formats).
class HostTexture {
 public:
  HostTexture(GLenum internal_format, int width, int height)
      : descriptor_{0, internal_format, width, height} {
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexStorage2D(GL_TEXTURE_2D, 1, internal_format, width, height);
    const int channels = Channels(internal_format);
    const GLenum format = channels == 1   ? GL_RED
                          : channels == 2 ? GL_RG
                                          : GL_RGBA;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (IsFloat(internal_format)) {
      std::vector<float> texels(static_cast<size_t>(width) * height * channels);
      for (size_t i = 0; i < texels.size(); ++i) {
        texels[i] = 0.05f + 0.9f * static_cast<float>(i % 997) / 997.0f;
      }
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_FLOAT,
                      texels.data());
    } else {
      std::vector<uint8_t> texels(static_cast<size_t>(width) * height * channels);
      for (size_t i = 0; i < texels.size(); ++i) {
        texels[i] = static_cast<uint8_t>(16 + i % 223);
      }
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format,
                      GL_UNSIGNED_BYTE, texels.data());
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    descriptor_.id = static_cast<GLint>(id);
  }
  HostTexture(const HostTexture&) = delete;
  HostTexture& operator=(const HostTexture&) = delete;
  ~HostTexture() {
    const GLuint id = static_cast<GLuint>(descriptor_.id);
    glDeleteTextures(1, &id);
  }
  const Texture2DDescriptor& operator*() const { return descriptor_; }

 private:
  static int Channels(GLenum f) {
    switch (f) {
      case GL_R8: case GL_R16F: return 1;
      case GL_RG8: case GL_RG16F: return 2;
      default: return 4;
    }
  }
  static bool IsFloat(GLenum f) {
    return f == GL_R16F || f == GL_RG16F || f == GL_RGBA16F;
  }

  Texture2DDescriptor descriptor_;
};

const HdrNetLinearRgbPipelineKavo::RunOptions kHdrNetRun{4.0f, 0, 0, 0,
                                                        0.5f, 0.5f, 0.5f};

// The frame size of the benchmark's arguments.
struct Size {
  explicit Size(const benchmark::State& state)
      : w(static_cast<int>(state.range(0))),
        h(static_cast<int>(state.range(1))) {}
  int w, h;
};

// A pipeline for frames of `size`, or null with the benchmark failed.
std::unique_ptr<HdrNetLinearRgbPipelineKavo> MakePipeline(
    benchmark::State& state, const Size& size) {
  if (!Ready(state)) return nullptr;
  auto pipeline = GetHdrNetFactory()(
      {size.w, size.h, size.w, size.h, GL_RGBA16F, 1.0f, 8.0f}, "");
  if (pipeline == nullptr) state.SkipWithError("CreatePipeline failed");
  return pipeline;
}

// A denoiser for frames of `size`, or null with the benchmark failed.
std::unique_ptr<SpatiotemporalDenoiser> MakeDenoiser(
    benchmark::State& state, const Size& size,
    SpatiotemporalDenoiser::Mode mode) {
  if (!Ready(state)) return nullptr;
  auto denoiser = GetDenoiserFactory()({size.w, size.h, mode});
  if (denoiser == nullptr) state.SkipWithError("CreateInstance failed");
  return denoiser;
}

// One Run: an RGBA16F frame with the host's copy for the network, into an
// RGBA8 texture of the same size.
void BM_HdrNetRun(benchmark::State& state) {
  const Size s(state);
  auto pipeline = MakePipeline(state, s);
  if (pipeline == nullptr) return;
  const HostTexture input(GL_RGBA16F, s.w, s.h);
  const HostTexture coeff(GL_RGBA16F, 256, 192);
  const HostTexture output(GL_RGBA8, s.w, s.h);
  for (auto _ : state) {
    if (!pipeline->Run(*input, *coeff, *output, kHdrNetRun)) {
      state.SkipWithError("Run failed");
      break;
    }
    glFinish();
  }
}
BENCHMARK(BM_HdrNetRun)->Args({64, 48})->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// One RunIntelIpu6Pipeline: R16F luma and RG16F chroma planes and four
// curves in, both planes out.
void BM_HdrNetIpu6(benchmark::State& state) {
  const Size s(state);
  auto pipeline = MakePipeline(state, s);
  if (pipeline == nullptr) return;
  const HostTexture y(GL_R16F, s.w, s.h), uv(GL_RG16F, s.w / 2, s.h / 2);
  const HostTexture inverse_gamma(GL_R16F, 256, 1), inverse_adtm(GL_R16F, 16, 1);
  const HostTexture gamma(GL_R16F, 256, 1), adtm(GL_R16F, 16, 1);
  const HostTexture coeff(GL_RGBA16F, 256, 192);
  const HostTexture out_y(GL_R16F, s.w, s.h), out_uv(GL_RG16F, s.w, s.h);
  for (auto _ : state) {
    if (!pipeline->RunIntelIpu6Pipeline(*y, *uv, *inverse_gamma, *inverse_adtm,
                                        *gamma, *adtm, *coeff, *out_y, *out_uv,
                                        kHdrNetRun)) {
      state.SkipWithError("RunIntelIpu6Pipeline failed");
      break;
    }
    glFinish();
  }
}
BENCHMARK(BM_HdrNetIpu6)->Args({64, 48})->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// One RunIirDenoise on GL_R8 / GL_RG8 textures, two spatial passes.
void BM_DenoiserIir(benchmark::State& state) {
  const Size s(state);
  auto denoiser =
      MakeDenoiser(state, s, SpatiotemporalDenoiser::Mode::kIirMode);
  if (denoiser == nullptr) return;
  const HostTexture in_luma(GL_R8, s.w, s.h);
  const HostTexture in_chroma(GL_RG8, s.w / 2, s.h / 2);
  const HostTexture out_luma(GL_R8, s.w, s.h);
  const HostTexture out_chroma(GL_RG8, s.w / 2, s.h / 2);
  bool reset = true;
  for (auto _ : state) {
    if (!denoiser->RunIirDenoise(*in_luma, *in_chroma, *out_luma, *out_chroma,
                                 {0.5f, 2.0f, 2, reset})) {
      state.SkipWithError("RunIirDenoise failed");
      break;
    }
    reset = false;
    glFinish();
  }
}
BENCHMARK(BM_DenoiserIir)->Args({64, 48})->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// One RunBurstDenoise of 4 NV12 frames in host memory into a host frame.
void BM_DenoiserBurst(benchmark::State& state) {
  const Size s(state);
  auto denoiser =
      MakeDenoiser(state, s, SpatiotemporalDenoiser::Mode::kBurstMode);
  if (denoiser == nullptr) return;
  const int w = s.w, h = s.h;
  const size_t luma = static_cast<size_t>(w) * h;
  std::vector<std::vector<uint8_t>> frames(5, std::vector<uint8_t>(luma * 3 / 2));
  for (size_t f = 0; f < frames.size(); ++f) {
    for (size_t i = 0; i < frames[f].size(); ++i) {
      frames[f][i] = static_cast<uint8_t>(40 + (i * 7 + f * 13) % 160);
    }
  }
  const auto buffer = [&](const std::vector<uint8_t>& frame) {
    kavo::YuvBuffer b;
    b.width = w;
    b.height = h;
    b.planes[0] = {w, h, w, frame.data()};
    b.planes[1] = {w, h / 2, w, frame.data() + luma};
    return b;
  };
  std::vector<kavo::YuvBuffer> inputs;
  for (int f = 0; f < 4; ++f) inputs.push_back(buffer(frames[f]));
  const kavo::YuvBuffer output = buffer(frames[4]);
  for (auto _ : state) {
    if (!denoiser->RunBurstDenoise(inputs, output, {1.0f, 2.0f, 2, false})) {
      state.SkipWithError("RunBurstDenoise failed");
      break;
    }
  }
}
BENCHMARK(BM_DenoiserBurst)->Args({64, 48})->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
