// The cost floor of a GPU pass on the context the tests use (Mesa llvmpipe
// on the surfaceless EGL platform): one full-screen pass at 1920 x 1080 that
// reads one input texture into an RGBA8 or an RGBA16F target, and the
// read-back of an RGBA8 frame into host memory beside a memcpy of the same
// bytes. Every later pass of HDRnet and the denoiser is measured against
// these. Each timed pass ends with glFinish, since llvmpipe renders lazily.
// Also the lookup by which a call refuses the textures of the library's
// services, beside the least GL query a call makes per host texture.
//
// The context line "llvmpipe_threads" states the rasterizer's thread count:
// LP_NUM_THREADS when set, else one per CPU.
#include <GLES3/gl3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HalideBuffer.h"
#include "benchmark/benchmark.h"
#include "fullscreen_pass.h"
#include "gpu/gles/host_texture.h"
#include "gpu/gles/surfaceless_context.h"
#include "gpu/gles/texture_2d.h"
#include "gpu/gles/texture_name_record.h"
#include "gpu/gles/texture_reader.h"

namespace vexa {
namespace gles {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

template <GLenum kFormat>
void BM_FullscreenPass(benchmark::State& state) {
  const bench::FullscreenPass pass(kFormat, kWidth, kHeight);
  for (auto _ : state) pass.Draw();
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK_TEMPLATE(BM_FullscreenPass, GL_RGBA8)
    ->Name("BM_FullscreenPass/RGBA8")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_FullscreenPass, GL_RGBA16F)
    ->Name("BM_FullscreenPass/RGBA16F")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ReadBackRgba8(benchmark::State& state) {
  const bench::FullscreenPass pass(GL_RGBA8, kWidth, kHeight);
  pass.Draw();
  TextureReader reader;
  auto frame = Halide::Runtime::Buffer<uint8_t>::make_interleaved(kWidth, kHeight, 4);
  for (auto _ : state) {
    if (!reader.Read<uint8_t>(pass.output.texture().ref(), frame)) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}
BENCHMARK(BM_ReadBackRgba8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer of the read-back: the same bytes copied in host memory.
void BM_MemcpyRgba8(benchmark::State& state) {
  std::vector<uint8_t> src(kWidth * kHeight * 4, 7), dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}
BENCHMARK(BM_MemcpyRgba8)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a call's check of its host textures against the textures of the
// library's services costs (ServiceTextureProblem): nine host textures,
// none a service's, looked up among three instances' records of 88 names
// each in the current context. Its peer: one glIsTexture per host texture,
// the least the later checks ask GL about each.
constexpr int kCallTextures = 9;

void BM_ServiceTextureProblem(benchmark::State& state) {
  std::vector<std::unique_ptr<TextureNameRecord>> records;
  std::vector<Texture2D> service_textures;
  for (int instance = 0; instance < 3; ++instance) {
    records.push_back(
        std::make_unique<TextureNameRecord>([] { return true; }));
    const ScopedTextureNameRecord recording(records.back().get());
    for (int i = 0; i < 88; ++i) service_textures.emplace_back(GL_R8, 4, 4, 1);
  }
  std::vector<Texture2D> host;
  std::vector<HostTextureUse> uses;
  for (int i = 0; i < kCallTextures; ++i) host.emplace_back(GL_R8, 4, 4, 1);
  for (const Texture2D& texture : host) {
    uses.push_back({"input", texture.ref(), false});
  }
  for (auto _ : state) {
    std::string problem = ServiceTextureProblem(uses, *records.front());
    benchmark::DoNotOptimize(problem);
  }
  state.SetItemsProcessed(state.iterations() * kCallTextures);
}
BENCHMARK(BM_ServiceTextureProblem);

void BM_IsTexture(benchmark::State& state) {
  std::vector<Texture2D> host;
  for (int i = 0; i < kCallTextures; ++i) host.emplace_back(GL_R8, 4, 4, 1);
  for (auto _ : state) {
    for (const Texture2D& texture : host) {
      benchmark::DoNotOptimize(glIsTexture(texture.id()));
    }
  }
  state.SetItemsProcessed(state.iterations() * kCallTextures);
}
BENCHMARK(BM_IsTexture);

}  // namespace
}  // namespace gles
}  // namespace vexa

int main(int argc, char** argv) {
  absl::StatusOr<vexa::gles::testing::SurfacelessContext*> context =
      vexa::gles::testing::MakeSurfacelessContext();
  if (!context.ok()) {
    std::fprintf(stderr, "%s\n", std::string(context.status().message()).c_str());
    return 1;
  }
  benchmark::AddCustomContext(
      "gl_renderer", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  benchmark::AddCustomContext(
      "gl_version", reinterpret_cast<const char*>(glGetString(GL_VERSION)));
  const char* lp_threads = std::getenv("LP_NUM_THREADS");
  benchmark::AddCustomContext(
      "llvmpipe_threads",
      lp_threads != nullptr
          ? std::string(lp_threads) + " (LP_NUM_THREADS)"
          : std::to_string(std::thread::hardware_concurrency()) +
                " (one per CPU; LP_NUM_THREADS unset)");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
