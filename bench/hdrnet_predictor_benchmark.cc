// One prediction of the HDRnet coefficient network (the embedded model: 12
// layer passes at the network input of 256 x 192, then the permute pass
// into the 16 x 12 x 8 grid) on the context the tests use (Mesa llvmpipe on
// the surfaceless EGL platform), beside the floor of one trivial full-screen
// pass over a texture of the network input's size. gles_benchmark gives the
// floor at 1920 x 1080. Each timed run ends with glFinish, since llvmpipe
// renders lazily.
#include <GLES3/gl3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/half.h"
#include "benchmark/benchmark.h"
#include "fullscreen_pass.h"
#include "gpu/gles/surfaceless_context.h"
#include "hdrnet/gl/affine_bilateral_grid.h"
#include "hdrnet/gl/gpu_coeff_predictor.h"
#include "hdrnet/saved_tf_model.h"
#include "kavo_camera_model_resources.h"

namespace {

void Die(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void MakeContextCurrent() {
  auto context = vexa::gles::testing::MakeSurfacelessContext();
  if (!context.ok() || !(*context)->MakeCurrent().ok()) Die("no GL context");
}

std::unique_ptr<hdrnet::SavedTfModel> EmbeddedModel() {
  hdrnet::LoadTfModelOptions options;
  options.coeff_prediction_proto_filename = "frozen_graph.pb";
  options.guide_coeff_filenames.push_back("guide_coeffs.pb");
  options.model_metadata_proto_filename = "metadata.pb";
  return hdrnet::SavedTfModelFromFileToc(hdrnet::kavo_camera_model_resources_create(), options);
}

void BM_PredictAndPermute(benchmark::State& state) {
  MakeContextCurrent();
  const std::unique_ptr<hdrnet::SavedTfModel> model = EmbeddedModel();
  if (model == nullptr) Die("embedded model did not load");
  const hdrnet::gl::GpuCoeffPredictor predictor(*model, false);
  if (!predictor.IsValid()) Die("predictor construction failed");
  const vexa::gles::Texture2D input = predictor.AllocateInputTexture(GL_RGBA16F);
  std::vector<half_float::half> texels(static_cast<size_t>(input.width()) * input.height() * 4);
  for (size_t i = 0; i < texels.size(); ++i) {
    texels[i] = half_float::half(static_cast<float>(i % 97) / 97.0f);
  }
  input.Bind();
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, input.width(), input.height(), GL_RGBA, GL_HALF_FLOAT,
                  texels.data());
  const hdrnet::gl::AffineBilateralGrid grid(predictor.output_shape());
  for (auto _ : state) {
    if (!predictor.PredictAndPermute(input.ref(), {}, 2.0f, grid)) {
      state.SkipWithError("prediction failed");
      break;
    }
    glFinish();
  }
  state.counters["layers"] = static_cast<double>(predictor.layers_info().size());
}
BENCHMARK(BM_PredictAndPermute)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: one full-screen pass reading one GL_RGBA16F texture of the
// network input's size into another.
void BM_FullscreenPassAtNetworkInputSize(benchmark::State& state) {
  MakeContextCurrent();
  const vexa::gles::bench::FullscreenPass pass(GL_RGBA16F, 256, 192);
  for (auto _ : state) pass.Draw();
}
BENCHMARK(BM_FullscreenPassAtNetworkInputSize)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
