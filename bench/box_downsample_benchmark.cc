// Box downsampling and transpose kernels beside libyuv's box scaler and
// plane transpose on the same 4000 x 3000 frame, and a memcpy of the input
// bytes as the bandwidth bound.
//
// Arguments of the box benchmarks: channels, threads (0: the runtime's pool,
// 1: a pool of one thread). libyuv runs single-threaded; its three-channel
// peer is RGBScale. On a busy machine run with --benchmark_repetitions=10
// and compare the "_min" rows.
#include <HalideRuntime.h>
#include <benchmark/benchmark.h>
#include <libyuv/rotate.h>
#include <libyuv/scale.h>
#include <libyuv/scale_rgb.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "BoxDownsample16xU16Halide.h"
#include "BoxDownsample16xU8Halide.h"
#include "BoxDownsample2xU16Halide.h"
#include "BoxDownsample2xU8Halide.h"
#include "BoxDownsample4xU16Halide.h"
#include "BoxDownsample4xU8Halide.h"
#include "BoxDownsample8xU16Halide.h"
#include "BoxDownsample8xU8Halide.h"
#include "TransposeU8Halide.h"

#include "kernel_bench_image.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

using BoxFn = int (*)(const void*, halide_buffer_t*, halide_buffer_t*);

using vexa_bench::Image;

void SetThreads(benchmark::State& state, int arg_index) {
  halide_set_num_threads(static_cast<int>(state.range(arg_index)));
}

template <typename T>
void BM_Box(benchmark::State& state, BoxFn fn, int factor) {
  const int channels = static_cast<int>(state.range(0));
  SetThreads(state, 1);
  Image<T> in(kWidth, kHeight, channels);
  Image<T> out(kWidth / factor, kHeight / factor, channels);
  for (auto _ : state) {
    if (fn(nullptr, &in.buffer, &out.buffer) != 0) state.SkipWithError("kernel failed");
    benchmark::DoNotOptimize(out.samples.data());
  }
  state.SetBytesProcessed(state.iterations() * in.bytes());
  halide_set_num_threads(0);
}

template <typename T>
void BM_LibyuvBox(benchmark::State& state, int factor) {
  const int channels = static_cast<int>(state.range(0));
  Image<T> in(kWidth, kHeight, channels);
  Image<T> out(kWidth / factor, kHeight / factor, channels);
  const int w = kWidth / factor, h = kHeight / factor;
  for (auto _ : state) {
    if constexpr (sizeof(T) == 1) {
      if (channels == 1) {
        libyuv::ScalePlane(in.samples.data(), kWidth, kWidth, kHeight, out.samples.data(), w, w,
                           h, libyuv::kFilterBox);
      } else {
        libyuv::RGBScale(in.samples.data(), 3 * kWidth, kWidth, kHeight, out.samples.data(),
                         3 * w, w, h, libyuv::kFilterBox);
      }
    } else {
      libyuv::ScalePlane_16(in.samples.data(), kWidth, kWidth, kHeight, out.samples.data(), w,
                            w, h, libyuv::kFilterBox);
    }
    benchmark::DoNotOptimize(out.samples.data());
  }
  state.SetBytesProcessed(state.iterations() * in.bytes());
}

void BM_Memcpy(benchmark::State& state) {
  const int bytes_per_sample = static_cast<int>(state.range(0));
  std::vector<uint8_t> in(static_cast<size_t>(kWidth) * kHeight * bytes_per_sample, 1);
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * in.size());
}

void BM_TransposeU8(benchmark::State& state) {
  SetThreads(state, 0);
  Image<uint8_t> in(kWidth, kHeight, 1);
  Image<uint8_t> out(kHeight, kWidth, 1);
  for (auto _ : state) {
    if (vexa::TransposeU8Halide(&in.buffer, &out.buffer) != 0) state.SkipWithError("failed");
    benchmark::DoNotOptimize(out.samples.data());
  }
  state.SetBytesProcessed(state.iterations() * in.bytes());
  halide_set_num_threads(0);
}

void BM_LibyuvTransposePlane(benchmark::State& state) {
  Image<uint8_t> in(kWidth, kHeight, 1);
  Image<uint8_t> out(kHeight, kWidth, 1);
  for (auto _ : state) {
    libyuv::TransposePlane(in.samples.data(), kWidth, out.samples.data(), kHeight, kWidth,
                           kHeight);
    benchmark::DoNotOptimize(out.samples.data());
  }
  state.SetBytesProcessed(state.iterations() * in.bytes());
}

void BM_BoxU8(benchmark::State& state, BoxFn fn, int factor) {
  BM_Box<uint8_t>(state, fn, factor);
}
void BM_BoxU16(benchmark::State& state, BoxFn fn, int factor) {
  BM_Box<uint16_t>(state, fn, factor);
}
void BM_LibyuvBoxU8(benchmark::State& state, int factor) { BM_LibyuvBox<uint8_t>(state, factor); }
void BM_LibyuvBoxU16(benchmark::State& state, int factor) {
  BM_LibyuvBox<uint16_t>(state, factor);
}

// The fastest of the repetitions: the least disturbed by other load.
double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// {channels, threads}
void BoxArgs(benchmark::internal::Benchmark* b) {
  for (int c : {1, 3})
    for (int threads : {1, 0}) b->Args({c, threads});
  b->ArgNames({"channels", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
  b->ComputeStatistics("min", Min);
}
void PeerArgs(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(3)->ArgName("channels")->Unit(benchmark::kMillisecond)->UseRealTime();
  b->ComputeStatistics("min", Min);
}
void PeerArgs16(benchmark::internal::Benchmark* b) {
  b->Arg(1)->ArgName("channels")->Unit(benchmark::kMillisecond)->UseRealTime();
  b->ComputeStatistics("min", Min);
}

#define VEXA_BOX_BENCHMARKS(F)                                                              \
  BENCHMARK_CAPTURE(BM_BoxU8, x##F, &vexa::BoxDownsample##F##xU8Halide, F)->Apply(BoxArgs);   \
  BENCHMARK_CAPTURE(BM_LibyuvBoxU8, x##F, F)->Apply(PeerArgs);                                \
  BENCHMARK_CAPTURE(BM_BoxU16, x##F, &vexa::BoxDownsample##F##xU16Halide, F)->Apply(BoxArgs); \
  BENCHMARK_CAPTURE(BM_LibyuvBoxU16, x##F, F)->Apply(PeerArgs16);

VEXA_BOX_BENCHMARKS(2)
VEXA_BOX_BENCHMARKS(4)
VEXA_BOX_BENCHMARKS(8)
VEXA_BOX_BENCHMARKS(16)

BENCHMARK(BM_Memcpy)->Arg(1)->Arg(2)->Arg(3)->Arg(6)->ArgName("bytes_per_pixel")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Min);
BENCHMARK(BM_TransposeU8)->Arg(1)->ArgName("threads")->Unit(benchmark::kMillisecond)
    ->UseRealTime()->ComputeStatistics("min", Min);
BENCHMARK(BM_LibyuvTransposePlane)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->ComputeStatistics("min", Min);

}  // namespace
