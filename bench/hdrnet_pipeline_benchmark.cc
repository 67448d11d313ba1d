// One frame of the linear-RGB HDRnet pipeline at 1920 x 1080 (input =
// output, the pipeline makes its own network input) on the context the
// tests use (Mesa llvmpipe on the surfaceless EGL platform), then its
// passes one by one: the box downsample to the network's 256 x 192, the
// network with the permute into the grid, the grid filter (spatial, range
// and temporal), and the final render; beside them the floor of one
// trivial full-screen pass at 1920 x 1080. Each timed run ends with
// glFinish, since llvmpipe renders lazily.
#include <GLES3/gl3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/half.h"
#include "benchmark/benchmark.h"
#include "gles_benchmark_shaders.h"
#include "gpu/gles/sampler.h"
#include "gpu/gles/screen_space_rect.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/shader_program.h"
#include "gpu/gles/surfaceless_context.h"
#include "gpu/gles/texture_2d_render_target.h"
#include "gpu/gles/texture_binder.h"
#include "gpu/gles/transforms.h"
#include "hdrnet/gl/affine_bilateral_grid.h"
#include "hdrnet/gl/affine_bilateral_grid_filter.h"
#include "hdrnet/gl/gpu_coeff_predictor.h"
#include "hdrnet/gl/image_processor.h"
#include "hdrnet/gl/linear_rgb_pipeline.h"
#include "hdrnet/gl/renderer.h"
#include "hdrnet/saved_tf_model.h"
#include "kavo_camera_model_resources.h"
#include "shader_resources.h"

namespace {

// One size serves as the pipeline's input and output extents and as the size of every
// full-resolution frame below.
constexpr int kWidth = 1920, kHeight = 1080;

// Set-up failures abort the whole process instead of marking one benchmark as failed, so the timed
// loops can assume valid objects.
void Die(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Every benchmark calls this first. The static flag and the static context create the context once
// per process and keep it for the process's life, so later calls return at once. A failure to
// create it or make it current ends the run through Die.
void MakeContextCurrent() {
  static bool made = false;
  if (made) return;
  static auto context = vexa::gles::testing::MakeSurfacelessContext();
  if (!context.ok() || !(*context)->MakeCurrent().ok()) Die("no GL context");
  made = true;
}

// Loads the three named protos from the embedded resource table. A null model aborts, so callers
// dereference the result without checking.
std::unique_ptr<hdrnet::SavedTfModel> EmbeddedModel() {
  hdrnet::LoadTfModelOptions options;
  options.coeff_prediction_proto_filename = "frozen_graph.pb";
  options.guide_coeff_filenames.push_back("guide_coeffs.pb");
  options.model_metadata_proto_filename = "metadata.pb";
  auto model = hdrnet::SavedTfModelFromFileToc(
      hdrnet::kavo_camera_model_resources_create(), options);
  if (model == nullptr) Die("embedded model did not load");
  return model;
}

// A linear frame: a smooth gradient with texture, binary16.
vexa::gles::Texture2D Frame(int width, int height) {
  // Texels are laid out row-major with four binary16 values each, matching the GL_RGBA /
  // GL_HALF_FLOAT upload below.
  vexa::gles::Texture2D texture(GL_RGBA16F, width, height, 1);
  std::vector<half_float::half> texels(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // For example, x = 2 and y = 1 at width 1920 give i = (1920 + 2) * 4 = 7688.
      const size_t i = (static_cast<size_t>(y) * width + x) * 4;
      // The product term rises from 0 toward 0.9 across the frame. (x*7 + y*3) % 17 adds a small
      // pattern of 0 to 16/400 = 0.04, and the 0.01 offset keeps every value above zero; at x = y
      // = 0, v = 0.01.
      const float v = 0.01f + 0.9f * x / width * y / height + ((x * 7 + y * 3) % 17) / 400.0f;
      // The three colour channels are scaled by 1.0, 0.9 and 0.8 so they differ; alpha is always
      // 1.
      for (int c = 0; c < 3; ++c) texels[i + c] = half_float::half(v * (1.0f - 0.1f * c));
      texels[i + 3] = half_float::half(1.0f);
    }
  }
  // Binds, uploads and unbinds, leaving GL_TEXTURE_2D unbound for the code that follows.
  texture.Bind();
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_HALF_FLOAT, texels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

// BM_PipelineRun and BM_GridFilter share these values; the trailing member is value-initialized.
hdrnet::AffineBilateralGridFilterOptions FilterOptions() {
  return {/*spatial_sigma=*/0.5f, /*range_sigma=*/0.5f, /*iir_filter_strength=*/0.5f, {}};
}

// Times the whole frame; each later benchmark below times one of its passes.
void BM_PipelineRun(benchmark::State& state) {
  MakeContextCurrent();
  const auto model = EmbeddedModel();
  hdrnet::gl::LinearRgbPipeline::CreationOptions creation;
  creation.input_extents = {kWidth, kHeight};
  creation.output_extents = {kWidth, kHeight};
  hdrnet::gl::LinearRgbPipeline pipeline(creation, *model);
  // Validity is checked before timing so that a broken pipeline aborts instead of producing
  // timings.
  if (!pipeline.IsValid()) Die("pipeline construction failed");
  const vexa::gles::Texture2D input = Frame(kWidth, kHeight);
  // An RGBA8 target, while the linear input is RGBA16F.
  const vexa::gles::Texture2D output(GL_RGBA8, kWidth, kHeight, 1);
  hdrnet::gl::LinearRgbPipeline::RunOptions options;
  options.hdr_ratio = 4.0f;
  options.filter_options = FilterOptions();
  for (auto _ : state) {
    // A failed Run marks the benchmark as failed and leaves the loop, so no time is reported for
    // broken frames.
    if (!pipeline.Run(input.ref(), {}, output.ref(), options)) {
      state.SkipWithError("Run failed");
      break;
    }
    glFinish();
  }
}
BENCHMARK(BM_PipelineRun)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pass 1: the two box-downsample passes, 1920 x 1080 to 256 x 192.
void BM_DownsampleToNetworkInput(benchmark::State& state) {
  MakeContextCurrent();
  const FileToc* tables[] = {hdrnet::gl::shader_resources_create()};
  vexa::gles::ShaderManager manager(tables, {});
  const hdrnet::gl::ImageProcessor processor(manager.shaders());
  if (!processor.IsValid()) Die("image processor construction failed");
  const vexa::gles::Texture2D input = Frame(kWidth, kHeight);
  // The intermediate is allocated once, outside the loop, so only the two passes are timed.
  const auto intermediate =
      hdrnet::gl::ImageProcessor::AllocateSeparableBoxDownsampleIntermediate(
          GL_RGBA16F, {kWidth, kHeight}, {256, 192});
  const vexa::gles::Texture2DRenderTarget output(GL_RGBA16F, 256, 192);
  for (auto _ : state) {
    processor.SeparableBoxDownsample(input.ref(), true, intermediate,
                                     output.render_target_desc());
    glFinish();
  }
}
BENCHMARK(BM_DownsampleToNetworkInput)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pass 2: the network and the permute into the grid.
void BM_Prediction(benchmark::State& state) {
  MakeContextCurrent();
  const auto model = EmbeddedModel();
  const hdrnet::gl::GpuCoeffPredictor predictor(*model, false);
  if (!predictor.IsValid()) Die("predictor construction failed");
  // The input already has the network's 256 x 192 size, so no downsample runs inside the timed
  // loop.
  const vexa::gles::Texture2D input = Frame(256, 192);
  // The grid takes the predictor's output shape so that PredictAndPermute can write into it.
  const hdrnet::gl::AffineBilateralGrid grid(predictor.output_shape());
  for (auto _ : state) {
    predictor.PredictAndPermute(input.ref(), {}, 4.0f, grid);
    glFinish();
  }
}
BENCHMARK(BM_Prediction)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pass 3: the grid filter on the embedded model's 16 x 12 x 8 grid.
void BM_GridFilter(benchmark::State& state) {
  MakeContextCurrent();
  const auto model = EmbeddedModel();
  const hdrnet::gl::GpuCoeffPredictor predictor(*model, false);
  const hdrnet::gl::AffineBilateralGrid grid(predictor.output_shape());
  const hdrnet::gl::AffineBilateralGrid previous(predictor.output_shape());
  // The intermediates are sized from the same shape as both grids and allocated once, before
  // timing.
  const auto intermediates =
      hdrnet::gl::AffineBilateralGridFilter::Intermediates::Allocate(predictor.output_shape());
  const hdrnet::gl::AffineBilateralGridFilter filter;
  if (!filter.IsValid()) Die("filter construction failed");
  const auto options = FilterOptions();
  for (auto _ : state) {
    // The same grid object is passed as both the first and the last argument, with previous as the
    // temporal input.
    filter.Apply(grid, &previous, intermediates, options, grid);
    glFinish();
  }
}
BENCHMARK(BM_GridFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pass 4: the final render at 1920 x 1080.
void BM_Render(benchmark::State& state) {
  MakeContextCurrent();
  const auto model = EmbeddedModel();
  const hdrnet::gl::GpuCoeffPredictor predictor(*model, false);
  const hdrnet::gl::AffineBilateralGrid grid(predictor.output_shape());
  // The grid is filled once, before timing, by one prediction from a 256 x 192 frame, so the loop
  // times only the render.
  const vexa::gles::Texture2D coeff = Frame(256, 192);
  predictor.PredictAndPermute(coeff.ref(), {}, 4.0f, grid);
  // The renderer is built from the model's first guide coefficients.
  const hdrnet::gl::Renderer renderer(model->guide_coeffs[0], {});
  if (!renderer.IsValid()) Die("renderer construction failed");
  const vexa::gles::Texture2D input = Frame(kWidth, kHeight);
  const vexa::gles::Texture2DRenderTarget output(GL_RGBA8, kWidth, kHeight);
  hdrnet::gl::RendererOptions options;
  // The render target is set once in the options and reused by every iteration.
  options.output = output.render_target_desc();
  for (auto _ : state) {
    renderer.Render(input.ref(), grid, options);
    glFinish();
  }
}
BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: one full-screen pass reading one GL_RGBA16F texture into an
// RGBA8 target at 1920 x 1080.
void BM_FullscreenPassFloor(benchmark::State& state) {
  using namespace vexa::gles;
  MakeContextCurrent();
  const vexa::gles::Texture2D input = Frame(kWidth, kHeight);
  const Texture2DRenderTarget output(GL_RGBA8, kWidth, kHeight);
  const ScreenSpaceRect rect(-1.0f, -1.0f, 2.0f, 2.0f);
  const Sampler sampler(NearestClampToEdge());
  // The same shaders as bench::FullscreenPass, but the input is a GL_RGBA16F frame and the target
  // is RGBA8.
  const FileToc* tables[] = {gles_benchmark_shaders_create()};
  ShaderManager manager(tables, {});
  const ShaderProgram program =
      manager.CreateProgramOrDie({"fullscreen_rect_highp_300_es.vert", "sample_input.frag"});
  if (!program.IsValid()) Die("floor program did not link");
  program.UseProgram();
  // Uniforms are set once, outside the loop. uInput names texture unit 0, which matches the unit
  // of the binding made in each iteration.
  ShaderProgram::SetUniform<float, 4, 4>(program.GetUniformLocationOrDie("uTextureMatrix"),
                                         TextureSpaceFromNdc());
  ShaderProgram::SetUniform1i(program.GetUniformLocationOrDie("uInput"), 0);
  for (auto _ : state) {
    // Program, target, texture and vertex input are set again in every iteration, as a real pass
    // would set them. The binder lives until the end of the iteration body, past the draw.
    program.UseProgram();
    output.render_target_desc().SetAsRenderTarget();
    const TextureBinder::Binding bindings[] = {{0, input.ref(), &sampler}};
    TextureBinder binder(bindings);
    rect.SetAsVertexInput();
    rect.Draw();
    glFinish();
  }
  // Leaves no program in use after the benchmark, since the context is shared with the other
  // benchmarks.
  ShaderProgram::UseInvalidProgram();
}
BENCHMARK(BM_FullscreenPassFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
