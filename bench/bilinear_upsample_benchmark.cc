// Bilinear upsampling kernels beside libyuv's bilinear scalers on the same
// 1920 x 1080 input frame, enlarged by 2 and by 1.5.
//
// Arguments of the kernel benchmarks: channels, rate times 10, threads (0: the
// runtime's pool, 1: every row chunk on the calling thread). libyuv runs
// single-threaded; its
// one-channel peers are ScalePlane and ScalePlane_16, its three-channel 8-bit
// peer RGBScale.
#include <HalideRuntime.h>
#include <benchmark/benchmark.h>
#include <libyuv/scale.h>
#include <libyuv/scale_rgb.h>

#include <cstdint>
#include <random>
#include <vector>

#include "BilinearUpsampleU16Halide.h"
#include "BilinearUpsampleU8Halide.h"

#include "kernel_bench_image.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

using UpsampleFn = int (*)(const void*, halide_buffer_t*, float, float, halide_buffer_t*);

using vexa_bench::Image;

int Scaled(int size, float rate) { return static_cast<int>(size * rate); }

// Runs the row chunks in order on the calling thread.
int SerialParFor(void* user_context, halide_task_t task, int min, int size, uint8_t* closure) {
  for (int i = min; i < min + size; ++i) {
    if (int result = task(user_context, i, closure)) return result;
  }
  return 0;
}

template <typename T>
void BM_Upsample(benchmark::State& state, UpsampleFn fn) {
  const int channels = static_cast<int>(state.range(0));
  const float rate = state.range(1) / 10.0f;
  halide_set_custom_do_par_for(state.range(2) == 1 ? SerialParFor : halide_default_do_par_for);
  Image<T> in(kWidth, kHeight, channels);
  Image<T> out(Scaled(kWidth, rate), Scaled(kHeight, rate), channels);
  for (auto _ : state) {
    if (fn(nullptr, &in.buffer, rate, rate, &out.buffer) != 0) state.SkipWithError("kernel failed");
    benchmark::DoNotOptimize(out.samples.data());
  }
  state.SetBytesProcessed(state.iterations() * out.bytes());
  halide_set_custom_do_par_for(halide_default_do_par_for);
}

void BM_UpsampleU8(benchmark::State& state) {
  BM_Upsample<uint8_t>(state, vexa::BilinearUpsampleU8Halide);
}
void BM_UpsampleU16(benchmark::State& state) {
  BM_Upsample<uint16_t>(state, vexa::BilinearUpsampleU16Halide);
}

// Times scale(in, out, out width, out height) of a libyuv peer on a frame of
// `channels`, enlarged by the rate of argument 1.
template <typename T, typename Scale>
void TimePeer(benchmark::State& state, int channels, const Scale& scale) {
  const float rate = state.range(1) / 10.0f;
  const int w = Scaled(kWidth, rate), h = Scaled(kHeight, rate);
  Image<T> in(kWidth, kHeight, channels), out(w, h, channels);
  for (auto _ : state) {
    scale(in.samples.data(), out.samples.data(), w, h);
    benchmark::DoNotOptimize(out.samples.data());
  }
  state.SetBytesProcessed(state.iterations() * out.bytes());
}

void BM_LibyuvScalePlane(benchmark::State& state) {
  TimePeer<uint8_t>(state, 1, [](const uint8_t* in, uint8_t* out, int w, int h) {
    libyuv::ScalePlane(in, kWidth, kWidth, kHeight, out, w, w, h, libyuv::kFilterBilinear);
  });
}

void BM_LibyuvScalePlane16(benchmark::State& state) {
  TimePeer<uint16_t>(state, 1, [](const uint16_t* in, uint16_t* out, int w, int h) {
    libyuv::ScalePlane_16(in, kWidth, kWidth, kHeight, out, w, w, h, libyuv::kFilterBilinear);
  });
}

void BM_LibyuvRgbScale(benchmark::State& state) {
  TimePeer<uint8_t>(state, 3, [](const uint8_t* in, uint8_t* out, int w, int h) {
    libyuv::RGBScale(in, kWidth * 3, kWidth, kHeight, out, w * 3, w, h, libyuv::kFilterBilinear);
  });
}

void KernelArgs(benchmark::internal::Benchmark* b) {
  for (int channels : {1, 3}) {
    for (int rate : {20, 15}) {
      for (int threads : {1, 0}) b->Args({channels, rate, threads});
    }
  }
  b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

void PeerArgs(benchmark::internal::Benchmark* b, int channels) {
  for (int rate : {20, 15}) b->Args({channels, rate});
  b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK(BM_UpsampleU8)->Apply(KernelArgs);
BENCHMARK(BM_LibyuvScalePlane)->Apply([](auto* b) { PeerArgs(b, 1); });
BENCHMARK(BM_LibyuvRgbScale)->Apply([](auto* b) { PeerArgs(b, 3); });
BENCHMARK(BM_UpsampleU16)->Apply(KernelArgs);
BENCHMARK(BM_LibyuvScalePlane16)->Apply([](auto* b) { PeerArgs(b, 1); });

}  // namespace
