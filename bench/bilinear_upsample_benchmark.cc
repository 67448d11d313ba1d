// Bilinear upsampling kernels beside libyuv's bilinear scalers on the same
// 1920 x 1080 input frame, enlarged by 2 and by 1.5.
//
// Arguments: channels, rate times 10, threads (1: the kernel's row chunks
// serially on the calling thread, 0: the runtime's pool). Every row times
// our kernel, the libyuv peer with all its instruction sets and the same
// masked to SSE4.1 in the same iterations; vs_libyuv and vs_libyuv_sse41
// are our time over theirs (peer_timing.h). libyuv runs on one thread; its
// one-channel peers are ScalePlane and ScalePlane_16, its three-channel
// 8-bit peer RGBScale.
//
// Which side is exact: neither computes the other's formula. Ours follows
// the library's 16.16 positions with weights in 255ths (65535ths for 16-bit
// samples), exactly; at rate 2 libyuv's bilinear rows compute
// (9a + 3b + 3c + d + 8) >> 4, the exact quarter weights, so the outputs
// differ by a unit on some samples.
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
#include "peer_timing.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

using UpsampleFn = int (*)(const void*, halide_buffer_t*, float, float, halide_buffer_t*);

using vexa_bench::Image;

int Scaled(int size, float rate) { return static_cast<int>(size * rate); }

// Our kernel beside both libyuv peers of `channels` samples per pixel.
template <typename T>
void BM_Upsample(benchmark::State& state, UpsampleFn fn) {
  const int channels = static_cast<int>(state.range(0));
  const float rate = state.range(1) / 10.0f;
  const vexa_bench::ScopedParFor par_for(state.range(2) == 1);
  const int w = Scaled(kWidth, rate), h = Scaled(kHeight, rate);
  Image<T> in(kWidth, kHeight, channels);
  Image<T> out(w, h, channels), peer_out(w, h, channels), peer_sse41_out(w, h, channels);
  vexa_bench::TimeBesidePeers(
      state,
      [&] {
        const bool ok = fn(nullptr, &in.buffer, rate, rate, &out.buffer) == 0;
        benchmark::DoNotOptimize(out.samples.data());
        return ok;
      },
      [&](bool sse41) {
        T* dst = (sse41 ? peer_sse41_out : peer_out).samples.data();
        if constexpr (sizeof(T) == 2) {
          libyuv::ScalePlane_16(in.samples.data(), kWidth, kWidth, kHeight, dst, w, w, h,
                                libyuv::kFilterBilinear);
        } else if (channels == 1) {
          libyuv::ScalePlane(in.samples.data(), kWidth, kWidth, kHeight, dst, w, w, h,
                             libyuv::kFilterBilinear);
        } else {
          libyuv::RGBScale(in.samples.data(), kWidth * 3, kWidth, kHeight, dst, w * 3, w, h,
                           libyuv::kFilterBilinear);
        }
        benchmark::DoNotOptimize(dst);
      });
  state.SetBytesProcessed(state.iterations() * out.bytes());
}

void BM_UpsampleU8(benchmark::State& state) {
  BM_Upsample<uint8_t>(state, vexa::BilinearUpsampleU8Halide);
}
void BM_UpsampleU16(benchmark::State& state) {
  BM_Upsample<uint16_t>(state, vexa::BilinearUpsampleU16Halide);
}

// {channels, rate times 10, threads}: the serial rows first.
void KernelArgs(benchmark::internal::Benchmark* b, int max_channels) {
  for (int threads : {1, 0}) {
    for (int channels = 1; channels <= max_channels; channels += 2) {
      for (int rate : {20, 15}) b->Args({channels, rate, threads});
    }
  }
  b->ArgNames({"channels", "rate_x10", "threads"})->Unit(benchmark::kMicrosecond)->UseManualTime();
}

BENCHMARK(BM_UpsampleU8)->Apply([](auto* b) { KernelArgs(b, 3); });
BENCHMARK(BM_UpsampleU16)->Apply([](auto* b) { KernelArgs(b, 1); });

}  // namespace
