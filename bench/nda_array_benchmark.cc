// Element-wise loops and copies through nda views beside the same work on
// raw pointers, on the same 1920 x 1080 RGB frame in the same run. The pairs
// should time alike: element access is meant to compile to plain pointer
// arithmetic.
#include <cstdint>
#include <cstring>
#include <vector>

#include "benchmark/benchmark.h"
#include "nda/array.h"

namespace {

// Each row uses kWidth * kChannels = 5760 of its kRowStride = 5824 bytes. Every loop here skips
// the 64 pad bytes, and no byte count includes them.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kChannels = 3;
// A padded row, as camera buffers have.
constexpr int kRowStride = 5824;

using ChunkyShape = nda::shape<nda::dim<0, nda::dynamic, kChannels>,
                               nda::dim<0>, nda::dim<0, kChannels, 1>>;
using DynamicShape =
    nda::shape<nda::dim<0>, nda::dim<0>, nda::dim<0, nda::dynamic, 1>>;

// One src/dst pair of padded frames, shared by every benchmark so each pair reads the same bytes.
struct Frames {
  Frames() : src(kRowStride * kHeight), dst(kRowStride * kHeight) {
    // i * 7 wraps to a byte, e.g. i = 37 gives 259, stored as 3.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7);
  }
  std::vector<uint8_t> src;
  std::vector<uint8_t> dst;
};

Frames& GetFrames() {
  // Built on the first call and never freed. Each benchmark calls this before its timed loop, so
  // allocation and fill are never timed.
  static Frames* frames = new Frames();
  return *frames;
}

// v is promoted to int, so v * 3 + 2 cannot overflow: v = 255 gives 767 >> 2 = 191, the largest
// result.
inline uint8_t Op(uint8_t v) { return static_cast<uint8_t>((v * 3 + 2) >> 2); }

void BM_RawPointerLoop(benchmark::State& state) {
  Frames& f = GetFrames();
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y) {
      const uint8_t* s = f.src.data() + y * kRowStride;
      uint8_t* d = f.dst.data() + y * kRowStride;
      for (int x = 0; x < kWidth * kChannels; ++x) d[x] = Op(s[x]);
    }
    // Without these, the compiler could drop the stores to dst as unread, and the loop would time
    // nothing.
    benchmark::DoNotOptimize(f.dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * kChannels);
}
BENCHMARK(BM_RawPointerLoop);

template <typename Shape>
void BM_NdaIndexLoop(benchmark::State& state) {
  Frames& f = GetFrames();
  // Element (x, y, c) sits at x * 3 + y * 5824 + c, the raw loop's layout; e.g. (1, 1, 2) is at
  // 5829. ChunkyShape fixes the x and c strides in its type, DynamicShape only the c stride, so
  // the two rows compare constant and run-time strides.
  const Shape shape({0, kWidth, kChannels}, {0, kHeight, kRowStride},
                    {0, kChannels, 1});
  nda::array_ref<const uint8_t, Shape> src(f.src.data(), shape);
  nda::array_ref<uint8_t, Shape> dst(f.dst.data(), shape);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        for (int c = 0; c < kChannels; ++c) dst(x, y, c) = Op(src(x, y, c));
      }
    }
    benchmark::DoNotOptimize(f.dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * kChannels);
}
BENCHMARK_TEMPLATE(BM_NdaIndexLoop, ChunkyShape);
BENCHMARK_TEMPLATE(BM_NdaIndexLoop, DynamicShape);

void BM_NdaForEachValue(benchmark::State& state) {
  Frames& f = GetFrames();
  // Bare ints give only extents; the strides of x and c come from ChunkyShape's type.
  const ChunkyShape shape(kWidth, {0, kHeight, kRowStride}, kChannels);
  nda::array_ref<const uint8_t, ChunkyShape> src(f.src.data(), shape);
  nda::array_ref<uint8_t, ChunkyShape> dst(f.dst.data(), shape);
  for (auto _ : state) {
    nda::for_each_value(dst, src, [](uint8_t& d, uint8_t s) { d = Op(s); });
    benchmark::DoNotOptimize(f.dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * kChannels);
}
BENCHMARK(BM_NdaForEachValue);

void BM_MemcpyRows(benchmark::State& state) {
  Frames& f = GetFrames();
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y) {
      // Copies just the 5760 used bytes of each row, the same bytes nda::copy moves below.
      std::memcpy(f.dst.data() + y * kRowStride, f.src.data() + y * kRowStride,
                  kWidth * kChannels);
    }
    benchmark::DoNotOptimize(f.dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * kChannels);
}
BENCHMARK(BM_MemcpyRows);

void BM_NdaCopy(benchmark::State& state) {
  Frames& f = GetFrames();
  const ChunkyShape shape(kWidth, {0, kHeight, kRowStride}, kChannels);
  nda::array_ref<const uint8_t, ChunkyShape> src(f.src.data(), shape);
  nda::array_ref<uint8_t, ChunkyShape> dst(f.dst.data(), shape);
  for (auto _ : state) {
    nda::copy(src, dst);
    benchmark::DoNotOptimize(f.dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * kChannels);
}
BENCHMARK(BM_NdaCopy);

}  // namespace
