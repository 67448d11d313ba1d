// The GL denoiser's burst road on a burst of 4 NV12 frames of 1920 x 1080
// and one step of its IIR road on host textures of that size,
// on whatever OpenGL ES driver the surfaceless EGL platform finds (Mesa's
// llvmpipe on a machine without a GPU), beside its plain single-threaded
// C++ reference (the same passes, the same 8-bit stores) on the same burst.
//
// Argument: the number of spatial passes. items_per_second counts input
// frames (a burst of 4 is 4 items). One iteration is one whole run:
// four uploads, the temporal passes, the noise measurement, the spatial
// passes, packing and both read-backs. Real time is reported, since the
// GPU (or llvmpipe's own threads) does the work.
#include <GLES3/gl3.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/context.h"
#include "gpu/gles/surfaceless_context.h"
#include "image/yuv.h"
#include "spatiotemporal_denoiser/denoiser_reference_for_test.h"
#include "spatiotemporal_denoiser/gl_plane_for_test.h"
#include "spatiotemporal_denoiser/spatiotemporal_gl_denoiser.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 4;

using vexa::brevo::testing::Plane;

struct Burst {
  Burst() {
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 8.0f);
    for (int i = 0; i < kFrames; ++i) {
      Plane luma(kWidth, kHeight, 1);
      Plane chroma(kWidth / 2, kHeight / 2, 2);
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          const float v = 40.0f + 0.08f * x + 0.05f * y + noise(rng);
          luma.at(x, y) = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
      }
      for (uint8_t& v : chroma.data) {
        const float c = 128.0f + noise(rng) * 0.5f;
        v = static_cast<uint8_t>(c < 0 ? 0 : c > 255 ? 255 : c);
      }
      lumas.push_back(std::move(luma));
      chromas.push_back(std::move(chroma));
    }
  }
  std::vector<Plane> lumas;
  std::vector<Plane> chromas;
};

const Burst& TheBurst() {
  static const Burst* burst = new Burst();
  return *burst;
}

// Makes the surfaceless context current, or marks the benchmark skipped.
bool MakeContextCurrent(benchmark::State& state) {
  absl::StatusOr<vexa::gles::testing::SurfacelessContext*> context =
      vexa::gles::testing::MakeSurfacelessContext();
  if (!context.ok() || !(*context)->MakeCurrent().ok()) {
    state.SkipWithError("no OpenGL ES context");
    return false;
  }
  return true;
}

vexa::brevo::SpatiotemporalDenoiseOptions Options(int passes) {
  vexa::brevo::SpatiotemporalDenoiseOptions options;
  options.temporal_options.iir_temporal_convergence = 1.0f;
  options.spatial_options =
      vexa::brevo::SpatiotemporalDenoiseOptions::SpatialDenoiseV1{
          passes, 0.25f, 0.1f, {1.0f, 1.0f}};
  return options;
}

void BM_GlBurst(benchmark::State& state) {
  if (!MakeContextCurrent(state)) return;
  vexa::brevo::SpatiotemporalGlDenoiser denoiser;
  absl::StatusOr<vexa::brevo::SpatiotemporalGlDenoiser::BurstResources>
      resources = denoiser.AllocateBurstResources({kWidth, kHeight});
  if (!denoiser.IsValid() || !resources.ok()) {
    state.SkipWithError("denoiser set-up failed");
    return;
  }
  const Burst& burst = TheBurst();
  std::vector<vexa::YuvReadView> views;
  for (int i = 0; i < kFrames; ++i) {
    views.emplace_back(kWidth, kHeight, kWidth, burst.lumas[i].data.data(),
                       kWidth / 2, kHeight / 2, kWidth,
                       burst.chromas[i].data.data(), vexa::YuvFormat::kNv12);
  }
  std::vector<uint8_t> output(kWidth * kHeight * 3 / 2);
  const vexa::YuvWriteView output_view(
      kWidth, kHeight, kWidth, output.data(), kWidth / 2, kHeight / 2, kWidth,
      output.data() + kWidth * kHeight, vexa::YuvFormat::kNv12);
  const vexa::brevo::SpatiotemporalDenoiseOptions options =
      Options(static_cast<int>(state.range(0)));
  const vexa::Context processing_context;
  for (auto _ : state) {
    const absl::Status status = denoiser.Run(processing_context, views, options,
                                             output_view, *resources, nullptr,
                                             nullptr);
    if (!status.ok()) {
      state.SkipWithError("run failed");
      break;
    }
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);  // input frames
}
BENCHMARK(BM_GlBurst)->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// One step of the IIR road at 1920 x 1080: the host's GL_R8 / GL_RG8
// textures in and out, the state kept between iterations. Each iteration
// ends with glFinish, so the time is the whole frame's (the road itself
// waits only for the one-byte noise read-back).
void BM_GlIirStep(benchmark::State& state) {
  if (!MakeContextCurrent(state)) return;
  vexa::brevo::SpatiotemporalGlDenoiser denoiser;
  absl::StatusOr<vexa::brevo::SpatiotemporalGlDenoiser::PerFrameResources>
      resources = denoiser.AllocatePerFrameResources({kWidth, kHeight});
  if (!denoiser.IsValid() || !resources.ok()) {
    state.SkipWithError("denoiser set-up failed");
    return;
  }
  const Burst& burst = TheBurst();
  const vexa::gles::Texture2D input_luma =
      vexa::brevo::testing::MakeTexture(burst.lumas[0]);
  const vexa::gles::Texture2D input_chroma =
      vexa::brevo::testing::MakeTexture(burst.chromas[0]);
  const vexa::gles::Texture2D output_luma(GL_R8, kWidth, kHeight, 1);
  const vexa::gles::Texture2D output_chroma(GL_RG8, kWidth / 2, kHeight / 2, 1);
  vexa::brevo::SpatiotemporalDenoiseOptions options =
      Options(static_cast<int>(state.range(0)));
  options.temporal_options.iir_temporal_convergence = 0.75f;
  bool reset = true;
  for (auto _ : state) {
    const absl::Status status = denoiser.Run(
        input_luma.ref(), input_chroma.ref(), options, output_luma.ref(),
        output_chroma.ref(), *resources, reset);
    glFinish();
    if (!status.ok()) {
      state.SkipWithError("run failed");
      break;
    }
    reset = false;
  }
  state.SetItemsProcessed(state.iterations());  // frames
}
BENCHMARK(BM_GlIirStep)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpuReferenceBurst(benchmark::State& state) {
  const Burst& burst = TheBurst();
  vexa::brevo::testing::BurstParams params;
  params.convergence = 1.0f;
  params.num_spatial_passes = static_cast<int>(state.range(0));
  Plane luma;
  Plane chroma;
  for (auto _ : state) {
    vexa::brevo::testing::Burst(burst.lumas, burst.chromas, params, &luma,
                                &chroma);
    benchmark::DoNotOptimize(luma.data.data());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_CpuReferenceBurst)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
