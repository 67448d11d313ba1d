// RAW10 row unpacking against memcpy of the same packed bytes, in GB/s of
// packed input. Run: raw10_unpack_benchmark --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "image_raw/raw10_unpack.h"

namespace vexa {
namespace {

// A 4032-pixel row: a common 12-megapixel sensor width.
constexpr int kWidth = 4032;
constexpr int kRows = 64;
constexpr int kRowBytes = kWidth / 4 * 5;

std::vector<uint8_t> PackedRows() {
  std::vector<uint8_t> bytes(static_cast<size_t>(kRowBytes) * kRows);
  uint32_t state = 1;
  for (uint8_t& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

void SetBytes(benchmark::State& state) {
  const int64_t bytes = int64_t{kRowBytes} * kRows * state.iterations();
  state.SetBytesProcessed(bytes);
}

// Times unpack_row(packed row y, output row y) over the kRows rows.
template <typename UnpackRow>
void TimeRows(benchmark::State& state, const UnpackRow& unpack_row) {
  const std::vector<uint8_t> in = PackedRows();
  std::vector<uint16_t> out(static_cast<size_t>(kWidth) * kRows);
  for (auto _ : state) {
    for (int y = 0; y < kRows; ++y) {
      unpack_row(in.data() + y * kRowBytes, out.data() + y * kWidth);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

void BM_UnpackRaw10Row(benchmark::State& state) {
  TimeRows(state, [](const uint8_t* in, uint16_t* out) {
    UnpackRaw10Row(in, 0, kWidth, out, kRowBytes);
  });
}
BENCHMARK(BM_UnpackRaw10Row);

void BM_UnpackRaw10RowPlanes(benchmark::State& state) {
  TimeRows(state, [](const uint8_t* in, uint16_t* out) {
    uint16_t* planes[2] = {out, out + kWidth / 2};
    UnpackRaw10Row(in, 0, kWidth / 2, planes, kRowBytes);
  });
}
BENCHMARK(BM_UnpackRaw10RowPlanes);

void BM_UnpackRaw10RowScalar(benchmark::State& state) {
  TimeRows(state, [](const uint8_t* in, uint16_t* out) {
    UnpackRaw10RowScalar(in, 0, kWidth, out);
  });
}
BENCHMARK(BM_UnpackRaw10RowScalar);

// The peer: copying the same packed bytes.
void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint8_t> in = PackedRows();
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
BENCHMARK(BM_Memcpy);

}  // namespace
}  // namespace vexa

