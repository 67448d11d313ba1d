// A dense interleaved image of random samples with a halide_buffer_t over it,
// for timing generated kernels beside their peers on the same bytes.
#ifndef VEXA_BENCH_KERNEL_BENCH_IMAGE_H_
#define VEXA_BENCH_KERNEL_BENCH_IMAGE_H_

#include <HalideRuntime.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace vexa_bench {

template <typename T>
struct Image {
  Image(int width, int height, int channels)
      : samples(static_cast<size_t>(width) * height * channels) {
    std::mt19937 rng(1);
    for (T& s : samples) s = static_cast<T>(rng());
    dims[0] = {0, width, channels};
    dims[1] = {0, height, width * channels};
    dims[2] = {0, channels, 1};
    buffer.host = reinterpret_cast<uint8_t*>(samples.data());
    buffer.type = halide_type_of<T>();
    buffer.dimensions = 3;
    buffer.dim = dims;
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  size_t bytes() const { return samples.size() * sizeof(T); }

  std::vector<T> samples;
  halide_dimension_t dims[3];
  halide_buffer_t buffer = {};
};

}  // namespace vexa_bench

#endif  // VEXA_BENCH_KERNEL_BENCH_IMAGE_H_
