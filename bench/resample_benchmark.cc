// vexa::Resample on a 4000 x 3000 frame beside libyuv's scalers on the same
// input in the same run, and the box roads beside their bare kernels.
//
// Sizes: the 80-pixel auto-exposure thumbnail (80 x 60, a reduction by 50
// that takes the separable road) and 1920 x 1440 (rate 0.48, separable).
// Ours runs with the process task pool ("pool") or on the caller only
// ("pool:0"), with BoxKernel ("box:1") or the default area filter; libyuv
// runs single-threaded. Peers: NV12Scale for NV12, ScalePlane for its luma
// plane alone, RGBScale for 8-bit RGB, I444Scale_16 (three 16-bit planes of
// the same sample count) for 16-bit RGB, each with its box and bilinear
// filters ("filter:3" box, "filter:2" bilinear). The box-road pairs time
// Resample on exact reductions by 2 and 4 against the generated kernels it
// hands them to. On a busy machine run with --benchmark_repetitions=10 and
// compare the "_min" rows.
#include <HalideRuntime.h>
#include <benchmark/benchmark.h>
#include <libyuv/scale.h>
#include <libyuv/scale_rgb.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "BoxDownsample2xU8Halide.h"
#include "BoxDownsample4xU16Halide.h"
#include "BoxDownsample4xU8Halide.h"
#include "base/context.h"
#include "image/halide_buffer.h"
#include "image/image.h"
#include "image/yuv.h"
#include "image_proc/filter_kernels.h"
#include "image_proc/resample.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

struct Target {
  int width;
  int height;
};
constexpr Target kThumbnail{80, 60};
constexpr Target k1920{1920, 1440};

template <typename T>
void FillRandom(const vexa::InterleavedWriteView<T>& view) {
  std::mt19937 rng(1);
  view.for_each_value([&](T& v) { v = static_cast<T>(rng()); });
}

vexa::YuvImage RandomNv12(int width, int height) {
  vexa::YuvImage image(width, height, vexa::YuvFormat::kNv12,
                       vexa::ImageDefaultSampleAllocator());
  FillRandom<uint8_t>(vexa::ToInterleaved(image.luma()));
  FillRandom<uint8_t>(image.chroma());
  return image;
}

vexa::Context MakeContext(bool pool) {
  return pool ? vexa::Context() : vexa::Context(nullptr);
}

vexa::ContinuousKernel Filter(bool box) {
  return box ? vexa::ContinuousKernel(vexa::BoxKernel)
             : vexa::ContinuousKernel();
}

// Resamples a random src_width x src_height image of `channels` into one of
// dst_width x dst_height on every iteration.
template <typename T>
void TimeResample(benchmark::State& state, int src_width, int src_height,
                  int channels, int dst_width, int dst_height,
                  const vexa::Context& context,
                  const vexa::ContinuousKernel& filter) {
  vexa::InterleavedImage<T> src({src_width, src_height, channels});
  FillRandom<T>(src.ref());
  vexa::InterleavedImage<T> dst({dst_width, dst_height, channels});
  for (auto _ : state) {
    if (!vexa::Resample(src.cref(), filter, dst.ref(), context,
                        vexa::ResampleRate{-1, -1})) {
      state.SkipWithError("Resample failed");
    }
    benchmark::DoNotOptimize(dst.base());
  }
}

// Resamples a random kWidth x kHeight NV12 frame into one of `target`'s
// size on every iteration, both planes with `filter`.
void TimeResampleNv12(benchmark::State& state, Target target,
                      const vexa::Context& context,
                      const vexa::ContinuousKernel& filter) {
  const vexa::YuvImage src = RandomNv12(kWidth, kHeight);
  vexa::YuvImage dst(target.width, target.height, vexa::YuvFormat::kNv12,
                     vexa::ImageDefaultSampleAllocator());
  for (auto _ : state) {
    if (!vexa::Resample(src.cref(), filter, filter, dst.ref(), context,
                        vexa::ResampleRate{-1, -1})) {
      state.SkipWithError("Resample failed");
    }
    benchmark::DoNotOptimize(dst.buffer().base());
  }
}

// Args: {pool, box filter}.
void BM_ResampleNv12(benchmark::State& state, Target target) {
  TimeResampleNv12(state, target, MakeContext(state.range(0) != 0),
                   Filter(state.range(1) != 0));
}

// Args: {libyuv filter mode}.
void BM_LibyuvNv12(benchmark::State& state, Target target) {
  const auto mode = static_cast<libyuv::FilterMode>(state.range(0));
  const vexa::YuvImage src = RandomNv12(kWidth, kHeight);
  vexa::YuvImage dst(target.width, target.height, vexa::YuvFormat::kNv12,
                     vexa::ImageDefaultSampleAllocator());
  const vexa::YuvReadView s = src.cref();
  const vexa::YuvWriteView d = dst.ref();
  for (auto _ : state) {
    libyuv::NV12Scale(s.luma().base(), kWidth, s.chroma().base(), kWidth,
                      kWidth, kHeight, d.luma().base(), target.width,
                      d.chroma().base(), target.width, target.width,
                      target.height, mode);
    benchmark::DoNotOptimize(dst.buffer().base());
  }
}

// The luma plane alone beside libyuv's ScalePlane. Args: {pool, box filter}.
void BM_ResampleLuma(benchmark::State& state, Target target) {
  TimeResample<uint8_t>(state, kWidth, kHeight, 1, target.width, target.height,
                        MakeContext(state.range(0) != 0),
                        Filter(state.range(1) != 0));
}

void BM_ResampleChroma(benchmark::State& state, Target target) {
  TimeResample<uint8_t>(state, kWidth / 2, kHeight / 2, 2, target.width / 2,
                        target.height / 2, MakeContext(state.range(0) != 0),
                        Filter(state.range(1) != 0));
}

void BM_LibyuvScalePlane(benchmark::State& state, Target target) {
  const auto mode = static_cast<libyuv::FilterMode>(state.range(0));
  vexa::InterleavedImage<uint8_t> src({kWidth, kHeight, 1});
  FillRandom<uint8_t>(src.ref());
  vexa::InterleavedImage<uint8_t> dst({target.width, target.height, 1});
  for (auto _ : state) {
    libyuv::ScalePlane(src.base(), kWidth, kWidth, kHeight, dst.base(),
                       target.width, target.width, target.height, mode);
    benchmark::DoNotOptimize(dst.base());
  }
}

// Args: {pool, box filter}.
template <typename T>
void ResampleRgb(benchmark::State& state, Target target) {
  TimeResample<T>(state, kWidth, kHeight, 3, target.width, target.height,
                  MakeContext(state.range(0) != 0),
                  Filter(state.range(1) != 0));
}

void BM_ResampleRgb8(benchmark::State& state, Target target) {
  ResampleRgb<uint8_t>(state, target);
}
void BM_ResampleRgb16(benchmark::State& state, Target target) {
  ResampleRgb<uint16_t>(state, target);
}

void BM_LibyuvRgb8(benchmark::State& state, Target target) {
  const auto mode = static_cast<libyuv::FilterMode>(state.range(0));
  vexa::InterleavedImage<uint8_t> src({kWidth, kHeight, 3});
  FillRandom<uint8_t>(src.ref());
  vexa::InterleavedImage<uint8_t> dst({target.width, target.height, 3});
  for (auto _ : state) {
    libyuv::RGBScale(src.base(), kWidth * 3, kWidth, kHeight, dst.base(),
                     target.width * 3, target.width, target.height, mode);
    benchmark::DoNotOptimize(dst.base());
  }
}

void BM_LibyuvRgb16(benchmark::State& state, Target target) {
  const auto mode = static_cast<libyuv::FilterMode>(state.range(0));
  const size_t in_plane = static_cast<size_t>(kWidth) * kHeight;
  const size_t out_plane = static_cast<size_t>(target.width) * target.height;
  std::vector<uint16_t> src(3 * in_plane);
  std::mt19937 rng(1);
  for (uint16_t& v : src) v = static_cast<uint16_t>(rng());
  std::vector<uint16_t> dst(3 * out_plane);
  for (auto _ : state) {
    libyuv::I444Scale_16(src.data(), kWidth, src.data() + in_plane, kWidth,
                         src.data() + 2 * in_plane, kWidth, kWidth, kHeight,
                         dst.data(), target.width, dst.data() + out_plane,
                         target.width, dst.data() + 2 * out_plane, target.width,
                         target.width, target.height, mode);
    benchmark::DoNotOptimize(dst.data());
  }
}

// The box road through Resample beside the bare kernels it hands the work
// to (one call per plane, as Resample makes them). Arg: factor (2 or 4).
void BM_ResampleNv12BoxRoad(benchmark::State& state) {
  const int factor = static_cast<int>(state.range(0));
  TimeResampleNv12(state, Target{kWidth / factor, kHeight / factor},
                   vexa::Context(), Filter(true));
}

void BM_BoxKernelsNv12(benchmark::State& state) {
  const int factor = static_cast<int>(state.range(0));
  const vexa::Context context;
  const vexa::YuvImage src = RandomNv12(kWidth, kHeight);
  vexa::YuvImage dst(kWidth / factor, kHeight / factor, vexa::YuvFormat::kNv12,
                     vexa::ImageDefaultSampleAllocator());
  auto kernel = factor == 4 ? vexa::BoxDownsample4xU8Halide
                            : vexa::BoxDownsample2xU8Halide;
  auto luma_in =
      vexa::ArrayToHalideBuffer(vexa::ToInterleaved(src.cref().luma()));
  auto chroma_in = vexa::ArrayToHalideBuffer(src.cref().chroma());
  auto luma_out = vexa::ArrayToHalideBuffer(vexa::ToInterleaved(dst.luma()));
  auto chroma_out = vexa::ArrayToHalideBuffer(dst.chroma());
  for (auto _ : state) {
    if (kernel(&context, luma_in.raw_buffer(), luma_out.raw_buffer()) != 0 ||
        kernel(&context, chroma_in.raw_buffer(), chroma_out.raw_buffer()) !=
            0) {
      state.SkipWithError("kernel failed");
    }
    benchmark::DoNotOptimize(dst.buffer().base());
  }
}

// 16-bit RGB by 4: Resample's box road beside the bare kernel.
void BM_ResampleRgb16BoxRoad(benchmark::State& state) {
  TimeResample<uint16_t>(state, kWidth, kHeight, 3, kWidth / 4, kHeight / 4,
                         vexa::Context(), Filter(true));
}

void BM_BoxKernelRgb16(benchmark::State& state) {
  const vexa::Context context;
  vexa::InterleavedImage<uint16_t> src({kWidth, kHeight, 3});
  FillRandom<uint16_t>(src.ref());
  vexa::InterleavedImage<uint16_t> dst({kWidth / 4, kHeight / 4, 3});
  auto in = vexa::ArrayToHalideBuffer(src.cref());
  auto out = vexa::ArrayToHalideBuffer(dst);
  for (auto _ : state) {
    if (vexa::BoxDownsample4xU16Halide(&context, in.raw_buffer(),
                                       out.raw_buffer()) != 0) {
      state.SkipWithError("kernel failed");
    }
    benchmark::DoNotOptimize(dst.base());
  }
}

// The fastest of the repetitions: the least disturbed by other load.
double Min(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

void PlainArgs(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->ComputeStatistics("min", Min);
}
void OursArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"pool", "box"});
  for (int pool : {1, 0})
    for (int box : {1, 0}) b->Args({pool, box});
  PlainArgs(b);
}
void PeerArgs(benchmark::internal::Benchmark* b) {
  b->ArgName("filter");
  b->Arg(libyuv::kFilterBox)->Arg(libyuv::kFilterBilinear);
  PlainArgs(b);
}
void FactorArgs(benchmark::internal::Benchmark* b) {
  b->ArgName("factor")->Arg(2)->Arg(4);
  PlainArgs(b);
}

BENCHMARK_CAPTURE(BM_ResampleLuma, thumbnail, kThumbnail)->Apply(OursArgs);
BENCHMARK_CAPTURE(BM_LibyuvScalePlane, thumbnail, kThumbnail)->Apply(PeerArgs);
BENCHMARK_CAPTURE(BM_ResampleChroma, thumbnail, kThumbnail)->Apply(OursArgs);
BENCHMARK_CAPTURE(BM_ResampleNv12, thumbnail, kThumbnail)->Apply(OursArgs);
BENCHMARK_CAPTURE(BM_LibyuvNv12, thumbnail, kThumbnail)->Apply(PeerArgs);
BENCHMARK_CAPTURE(BM_ResampleNv12, 1920x1440, k1920)->Apply(OursArgs);
BENCHMARK_CAPTURE(BM_LibyuvNv12, 1920x1440, k1920)->Apply(PeerArgs);

BENCHMARK_CAPTURE(BM_ResampleRgb8, thumbnail, kThumbnail)->Apply(OursArgs);
BENCHMARK_CAPTURE(BM_LibyuvRgb8, thumbnail, kThumbnail)->Apply(PeerArgs);
BENCHMARK_CAPTURE(BM_ResampleRgb8, 1920x1440, k1920)->Apply(OursArgs);
BENCHMARK_CAPTURE(BM_LibyuvRgb8, 1920x1440, k1920)->Apply(PeerArgs);

BENCHMARK_CAPTURE(BM_ResampleRgb16, thumbnail, kThumbnail)->Apply(OursArgs);
BENCHMARK_CAPTURE(BM_LibyuvRgb16, thumbnail, kThumbnail)->Apply(PeerArgs);
BENCHMARK_CAPTURE(BM_ResampleRgb16, 1920x1440, k1920)->Apply(OursArgs);
BENCHMARK_CAPTURE(BM_LibyuvRgb16, 1920x1440, k1920)->Apply(PeerArgs);

BENCHMARK(BM_ResampleNv12BoxRoad)->Apply(FactorArgs);
BENCHMARK(BM_BoxKernelsNv12)->Apply(FactorArgs);
BENCHMARK(BM_ResampleRgb16BoxRoad)->Apply(PlainArgs);
BENCHMARK(BM_BoxKernelRgb16)->Apply(PlainArgs);

}  // namespace
