// Box downsampling and transpose kernels beside libyuv's box scaler and
// plane transpose on the same 4000 x 3000 gray frame, and a memcpy of the
// input bytes as the bandwidth bound.
//
// Box rows (factor, element type; argument threads: 1 runs the kernel's
// tasks serially on the calling thread, 0 on the runtime's pool) time our
// kernel, libyuv's ScalePlane / ScalePlane_16 box filter with all its
// instruction sets and the same restricted to SSE4.1 in the same iterations;
// vs_libyuv and vs_libyuv_sse41 are our time over theirs (peer_timing.h).
// libyuv runs on one thread.
//
// Which side is exact: ours gives (S + F*F/2) >> log2(F*F) for every block
// sum S, as the library specifies. libyuv's factor-2 and factor-4 rows
// compute the same rounded mean, and the counter "differ" (output samples
// that differ between the two) is 0 there; at factors 8 and 16 libyuv
// divides by the area through a 16-bit reciprocal and can be one off, which
// "differ" counts.
//
//   taskset -c 5 box_downsample_benchmark --benchmark_repetitions=5 --benchmark_report_aggregates_only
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
#include "peer_timing.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

using BoxFn = int (*)(const void*, halide_buffer_t*, halide_buffer_t*);

using vexa_bench::Image;

// Our kernel beside both libyuv peers on one gray frame.
template <typename T>
void BM_Box(benchmark::State& state, BoxFn fn, int factor) {
  const vexa_bench::ScopedParFor par_for(state.range(0) == 1);
  Image<T> in(kWidth, kHeight, 1);
  Image<T> out(kWidth / factor, kHeight / factor, 1);
  Image<T> peer_out(kWidth / factor, kHeight / factor, 1);
  Image<T> peer_sse41_out(kWidth / factor, kHeight / factor, 1);
  const int w = kWidth / factor, h = kHeight / factor;
  vexa_bench::TimeBesidePeers(
      state,
      [&] {
        const bool ok = fn(nullptr, &in.buffer, &out.buffer) == 0;
        benchmark::DoNotOptimize(out.samples.data());
        return ok;
      },
      [&](bool sse41) {
        T* dst = (sse41 ? peer_sse41_out : peer_out).samples.data();
        if constexpr (sizeof(T) == 1) {
          libyuv::ScalePlane(in.samples.data(), kWidth, kWidth, kHeight, dst, w, w, h,
                             libyuv::kFilterBox);
        } else {
          libyuv::ScalePlane_16(in.samples.data(), kWidth, kWidth, kHeight, dst, w, w, h,
                                libyuv::kFilterBox);
        }
        benchmark::DoNotOptimize(dst);
      });
  int differ = 0;
  for (size_t i = 0; i < out.samples.size(); ++i) differ += out.samples[i] != peer_out.samples[i];
  state.counters["differ"] = differ;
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

// The transpose kernel (threads: 1 serial, 0 the pool) beside libyuv's
// TransposePlane; both are exact copies.
void BM_TransposeU8(benchmark::State& state) {
  const vexa_bench::ScopedParFor par_for(state.range(0) == 1);
  Image<uint8_t> in(kWidth, kHeight, 1);
  Image<uint8_t> out(kHeight, kWidth, 1);
  Image<uint8_t> peer_out(kHeight, kWidth, 1);
  Image<uint8_t> peer_sse41_out(kHeight, kWidth, 1);
  vexa_bench::TimeBesidePeers(
      state,
      [&] {
        const bool ok = vexa::TransposeU8Halide(&in.buffer, &out.buffer) == 0;
        benchmark::DoNotOptimize(out.samples.data());
        return ok;
      },
      [&](bool sse41) {
        uint8_t* dst = (sse41 ? peer_sse41_out : peer_out).samples.data();
        libyuv::TransposePlane(in.samples.data(), kWidth, dst, kHeight, kWidth, kHeight);
        benchmark::DoNotOptimize(dst);
      });
  state.SetBytesProcessed(state.iterations() * in.bytes());
}

void BM_BoxU8(benchmark::State& state, BoxFn fn, int factor) {
  BM_Box<uint8_t>(state, fn, factor);
}
void BM_BoxU16(benchmark::State& state, BoxFn fn, int factor) {
  BM_Box<uint16_t>(state, fn, factor);
}

// The fastest of the repetitions: the least disturbed by other load.
double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// {threads}: the serial rows first.
void BoxArgs(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseManualTime();
  b->ComputeStatistics("min", Min);
}

#define VEXA_BOX_BENCHMARKS(F)                                                              \
  BENCHMARK_CAPTURE(BM_BoxU8, x##F, &vexa::BoxDownsample##F##xU8Halide, F)->Apply(BoxArgs);   \
  BENCHMARK_CAPTURE(BM_BoxU16, x##F, &vexa::BoxDownsample##F##xU16Halide, F)->Apply(BoxArgs);

VEXA_BOX_BENCHMARKS(2)
VEXA_BOX_BENCHMARKS(4)
VEXA_BOX_BENCHMARKS(8)
VEXA_BOX_BENCHMARKS(16)

BENCHMARK(BM_Memcpy)->Arg(1)->Arg(2)->Arg(3)->Arg(6)->ArgName("bytes_per_pixel")
    ->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", Min);
BENCHMARK(BM_TransposeU8)->Apply(BoxArgs);

}  // namespace
