// The auto-exposure service per call: the YUV road on 4000 x 3000 and
// 1920 x 1080 NV12 frames, broken into thumbnail, conversion and engine,
// and the statistics road on a 64 x 48 IPU6 grid. Peers, on the same input
// in the same iterations, each with all its instruction sets and masked to
// SSE4.1 (peer_timing.h): libyuv's NV12Scale (box) for the thumbnail and
// NV12ToRAW for the conversion. The road, preparation and engine rows run
// on the pools, as the service does.
//
// Targets: statistics road <= 1 ms per call, YUV road <= 3 ms for a
// 4000 x 3000 frame (a camera spends a few percent of a 33 ms frame on
// exposure).
//
//   build-bench/bench/vexa_ae_benchmark --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ae/ae_input.h"
#include "ae/ldr_brightness.h"
#include "ae/metering_map.h"
#include "ae/tet_search.h"
#include "base/context.h"
#include "host/vexa_ae_impl.h"
#include "image/sample_allocator.h"
#include "image/yuv.h"
#include "image_proc/filter_kernels.h"
#include "image_proc/resample.h"
#include "kavo/vexa_ae.h"
#include "libyuv/convert_argb.h"
#include "libyuv/scale.h"
#include "yuv_ae/linearized_vexa_ae.h"
#include "yuv_ae/yuv_to_rgb.h"

#include "peer_timing.h"

namespace vexa {
namespace {

struct Nv12 {
  Nv12(int w, int h) : w(w), h(h), luma(static_cast<size_t>(w) * h), chroma(luma.size() / 2) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        luma[static_cast<size_t>(y) * w + x] =
            static_cast<uint8_t>(y < h / 3 ? 220 : 30 + ((x / 40 + y / 40) % 5) * 25);
    for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = static_cast<uint8_t>(100 + i % 50);
  }
  YuvReadView View() const {
    return YuvReadView(w, h, w, luma.data(), w / 2, h / 2, w, chroma.data(), YuvFormat::kNv12);
  }
  int w, h;
  std::vector<uint8_t> luma, chroma;
};

brevo::AeFrameMetadata Metadata() {
  brevo::AeFrameMetadata m;
  m.actual_analog_gain = 2.0f;
  m.applied_digital_gain = 1.0f;
  m.actual_exposure_time_ms = 16.0f;
  m.sensor_sensitivity = 100.0f;
  return m;
}

void SetFrameArgs(benchmark::internal::Benchmark* b) {
  b->Args({4000, 3000})->Args({1920, 1080})->Unit(benchmark::kMicrosecond)->UseRealTime();
}

void BM_YuvRoad(benchmark::State& state) {
  const Nv12 frame(state.range(0), state.range(1));
  const Context context;
  const brevo::AeFrameMetadata metadata = Metadata();
  for (auto _ : state) {
    brevo::AeResult r = brevo::ComputeLinearizedVexaAe(context, metadata, frame.View(), 8.0f,
                                                       nullptr);
    if (r.short_tet == 0.0f) state.SkipWithError("YUV road failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_YuvRoad)->Apply(SetFrameArgs);

// The thumbnail (both planes) beside libyuv's NV12Scale with its box
// filter, all instruction sets and masked to SSE4.1, in the same iterations
// (peer_timing.h). Argument threads: 1 runs everything on the calling
// thread (a context without a task system, kernel tasks serially), 0 on the
// pools. libyuv runs on one thread.
//
// Which side is exact: ours applies the library's quantised box taps (at
// 1/50: 15 on the first row or column of a block, 1 on the other 49, in
// 64ths) through the separable resampler, bit for bit as the library
// specifies; libyuv's box filter takes the true mean of each block. The
// results differ by design, so only the times compare.
void BM_YuvRoadThumbnail(benchmark::State& state) {
  const Nv12 frame(state.range(0), state.range(1));
  const bool serial = state.range(2) == 1;
  const vexa_bench::ScopedParFor par_for(serial);
  const Context context = serial ? Context(nullptr) : Context();
  const Size size = brevo::internal::ThumbnailSize(frame.w, frame.h, 80);
  YuvImage thumbnail(size.width, size.height, YuvFormat::kNv12, ImageDefaultSampleAllocator());
  const size_t luma_size = static_cast<size_t>(size.width) * size.height;
  std::vector<uint8_t> y[2] = {std::vector<uint8_t>(luma_size), std::vector<uint8_t>(luma_size)};
  std::vector<uint8_t> uv[2] = {std::vector<uint8_t>(luma_size / 2),
                                std::vector<uint8_t>(luma_size / 2)};
  vexa_bench::TimeBesidePeers(
      state,
      [&] {
        return Resample(frame.View(), ContinuousKernel(BoxKernel), ContinuousKernel(BoxKernel),
                        thumbnail.ref(), context, ResampleRate{-1.0f, -1.0f});
      },
      [&](bool sse41) {
        libyuv::NV12Scale(frame.luma.data(), frame.w, frame.chroma.data(), frame.w, frame.w,
                          frame.h, y[sse41].data(), size.width, uv[sse41].data(), size.width,
                          size.width, size.height, libyuv::kFilterBox);
        benchmark::DoNotOptimize(y[sse41].data());
      });
}
BENCHMARK(BM_YuvRoadThumbnail)
    ->Args({4000, 3000, 1})
    ->Args({1920, 1080, 1})
    ->Args({4000, 3000, 0})
    ->Args({1920, 1080, 0})
    ->ArgNames({"w", "h", "threads"})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

// Our conversion (on the pool) beside libyuv's NV12ToRAW, all instruction
// sets and masked to SSE4.1, in the same iterations. Ours is exact to the
// library's full-range matrix in 6-bit fixed point; NV12ToRAW uses its own
// (studio-range) matrix and precision, so the bytes differ by design.
void BM_YuvRoadConversion(benchmark::State& state) {
  const Nv12 frame(state.range(0), state.range(1));
  const Context context;
  InterleavedImageU8 rgb({frame.w, frame.h, 3});
  std::vector<uint8_t> peer_rgb[2];
  for (auto& v : peer_rgb) v.resize(static_cast<size_t>(frame.w) * frame.h * 3);
  vexa_bench::TimeBesidePeers(
      state, [&] { return YuvToRgb(frame.View(), rgb.ref(), context); },
      [&](bool sse41) {
        libyuv::NV12ToRAW(frame.luma.data(), frame.w, frame.chroma.data(), frame.w,
                          peer_rgb[sse41].data(), frame.w * 3, frame.w, frame.h);
        benchmark::DoNotOptimize(peer_rgb[sse41].data());
      });
}
BENCHMARK(BM_YuvRoadConversion)
    ->Args({80, 60})
    ->Args({80, 44})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

// Thumbnail, conversion, linearisation and packing together.
void BM_YuvRoadPrepareInputs(benchmark::State& state) {
  const Nv12 frame(state.range(0), state.range(1));
  const Context context;
  const brevo::AeFrameMetadata metadata = Metadata();
  for (auto _ : state) {
    brevo::internal::PreparedInputs inputs;
    if (!brevo::internal::PrepareInputs(context, true, 80, frame.View(), metadata, &inputs)) {
      state.SkipWithError("PrepareInputs failed");
    }
  }
}
BENCHMARK(BM_YuvRoadPrepareInputs)->Apply(SetFrameArgs);

// The engine on an already prepared frame (the same for every frame size
// with the same thumbnail).
void BM_YuvRoadEngine(benchmark::State& state) {
  const Nv12 frame(state.range(0), state.range(1));
  const Context context;
  const brevo::AeFrameMetadata metadata = Metadata();
  brevo::internal::PreparedInputs prepared;
  if (!brevo::internal::PrepareInputs(context, true, 80, frame.View(), metadata, &prepared)) {
    state.SkipWithError("PrepareInputs failed");
    return;
  }
  for (auto _ : state) {
    // The engine takes the frame over; a copy of 160 x 120 samples costs a
    // few microseconds of the time shown.
    brevo::internal::PreparedInputs inputs = prepared;
    brevo::AeResult r =
        brevo::internal::RunOnPreparedInputs(context, metadata, std::move(inputs), 8.0f);
    if (r.short_tet == 0.0f) state.SkipWithError("engine failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_YuvRoadEngine)->Apply(SetFrameArgs);

// A typical 64 x 48 IPU6 grid of a 4000 x 3000 frame: a bright top third
// over textured ground, `gain` times as bright.
std::unique_ptr<kavo::AeStatsIntelIpu6> StatisticsGrid(float gain) {
  auto stats = std::make_unique<kavo::AeStatsIntelIpu6>();
  stats->white_level = 255;
  stats->grid_width = 64;
  stats->grid_height = 48;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      const float level = gain * static_cast<float>(y < 16 ? 210 : 25 + ((x / 4 + y / 4) % 5) * 20);
      const uint8_t v = static_cast<uint8_t>(std::min(level, 255.0f));
      stats->grid_blocks[y * 64 + x] = {v, static_cast<uint8_t>(v * 3 / 4),
                                        static_cast<uint8_t>(v / 2), v,
                                        static_cast<uint8_t>(v > 200 ? 150 : 0)};
    }
  }
  return stats;
}

// The statistics road through the host interface. Argument steady: 1 meters
// the same frame every call, a steady scene, whose searches after the first
// are answered by the process-wide previous result with one T evaluation
// per mode; 0 alternates it with a copy half as bright, so that every
// search starts from the other frame's answer and runs to convergence.
void BM_StatisticsRoad(benchmark::State& state) {
  const bool steady = state.range(0) == 1;
  const std::unique_ptr<kavo::AeStatsIntelIpu6> frames[2] = {StatisticsGrid(1.0f),
                                                             StatisticsGrid(0.5f)};
  kavo::AeFrameMetadata metadata;
  metadata.actual_analog_gain = 2.0f;
  metadata.applied_digital_gain = 1.0f;
  metadata.actual_exposure_time_ms = 16.0f;
  metadata.sensor_sensitivity = 100.0f;
  metadata.faces = {{0.4f, 0.6f, 0.4f, 0.6f}};
  const kavo::AwbInfo awb{{1.9f, 1.0f, 1.0f, 1.6f}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
  kavo::VexaAeImpl ae;
  int frame = 0;
  for (auto _ : state) {
    kavo::AeResult r =
        ae.ComputeVexaAe(4000, 3000, metadata, awb, *frames[frame], {0.02f, 1000.0f}, 8.0f);
    if (r.short_tet == 0.0f) state.SkipWithError("statistics road failed");
    benchmark::DoNotOptimize(r);
    if (!steady) frame = 1 - frame;
  }
}
BENCHMARK(BM_StatisticsRoad)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("steady")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The TET search alone (short mode, target 128) on the statistics frame
// above, as the engine's split HDR image. Argument steady: 1 starts every
// search from the previous one's answer, as on a steady scene; 0 forgets it
// first, so every search brackets and interpolates. The counter
// "evaluations" is the number of T values (two renderings each) a search
// takes.
void BM_TetSearch(benchmark::State& state) {
  const bool steady = state.range(0) == 1;
  const std::unique_ptr<kavo::AeStatsIntelIpu6> host_stats = StatisticsGrid(1.0f);
  auto stats = std::make_unique<AeStatsIntelIpu6>();
  stats->white_level = host_stats->white_level;
  stats->grid_width = host_stats->grid_width;
  stats->grid_height = host_stats->grid_height;
  for (int i = 0; i < stats->grid_width * stats->grid_height; ++i) {
    const kavo::AeStatsGridBlockIntelIpu6& b = host_stats->grid_blocks[i];
    stats->grid_blocks[i] = {b.avg_gr, b.avg_r, b.avg_b, b.avg_gb, b.sat};
  }
  AeStatsMetadata metadata;
  metadata.current_tet = 32.0f;
  metadata.wb.rggb_gains = {1.9f, 1.0f, 1.0f, 1.6f};
  metadata.wb.SetIdentityRgbToRgb();
  const AeInput input(*stats, metadata);
  if (!input.IsValid()) {
    state.SkipWithError("no split HDR image");
    return;
  }
  const SplitHdrImage& hdr = *input.split_hdr_image();
  const SplitHdrHalves halves = HalvesOf(hdr);
  const MeteringMap map = ComputeMeteringMap(hdr.width(), hdr.height(), kHdrShort, {}, {});
  ResetPreviousTetCacheForTesting();
  int64_t evaluations = 0;
  for (auto _ : state) {
    if (!steady) ResetPreviousTetCacheForTesting();
    const float tet = SearchTetForTarget(
        kHdrShort, 128.0f, {0.02f, 1000.0f}, false, true, nullptr, [&](float t) {
          ++evaluations;
          return TetToAvgLdrValue(halves, kForAe, kHdrShort, map.cref(), ColorSatParams(), t,
                                  0.0f, -1.0f);
        });
    benchmark::DoNotOptimize(tet);
  }
  ResetPreviousTetCacheForTesting();
  state.counters["evaluations"] =
      benchmark::Counter(static_cast<double>(evaluations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TetSearch)->Arg(1)->Arg(0)->ArgName("steady")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vexa
