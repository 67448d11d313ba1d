// Test helpers for generated kernels: buffers in guarded memory with odd
// layouts, element access by absolute coordinates, and scoped replacements
// of the Halide runtime's allocation and parallel-loop hooks.
//
//   vexa::testing::BufferLayout layout{17, 9, 3};  // width, height, channels
//   layout.x_stride = 4;  // a padding element after every pixel
//   vexa::testing::GuardedBuffer in(halide_type_of<uint8_t>(), layout);
//   in.FillRandom(rng);
//   int status = vexa::SomeKernelHalide(nullptr, in.raw(), out.raw());
//   EXPECT_TRUE(out.CanariesIntact());
//
// Only for tests: nothing here is fast and every failure aborts the test.
#ifndef VEXA_HALIDE_KERNEL_TEST_UTIL_H_
#define VEXA_HALIDE_KERNEL_TEST_UTIL_H_

#include <HalideRuntime.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace vexa {

class PageEndMemory;

namespace testing {

// Geometry of a three-dimensional (x, y, c) test buffer. Strides are derived:
// x stride = `x_stride` (0 means `channels`, or 1 when planar), row stride =
// width * x stride + `row_padding` (negated when `flip_rows`), channel stride
// 1 (interleaved) or one plane (planar).
struct BufferLayout {
  int width = 0;
  int height = 0;
  int channels = 1;
  int x_min = 0;
  int y_min = 0;
  int c_min = 0;
  int x_stride = 0;
  int row_padding = 0;
  bool flip_rows = false;
  bool planar = false;
};

// Describes `layout` in a human-readable form for test failure messages.
std::string ToString(const BufferLayout& layout);

// A buffer whose samples live in freshly mapped memory that ends exactly at
// an inaccessible page, so a read or write past the highest sample faults.
// Every byte of the mapping that belongs to no sample (pixel and row padding,
// the space in front of the samples) is a canary whose value is checked by
// CanariesIntact(). The descriptor is a plain halide_buffer_t the test may
// further alter (type, flags, dimensions) to provoke kernel failures.
class GuardedBuffer {
 public:
  GuardedBuffer(halide_type_t type, const BufferLayout& layout);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  halide_buffer_t* raw() { return &buffer_; }
  const BufferLayout& layout() const { return layout_; }
  int bytes_per_sample() const { return bytes_; }

  // Sample at absolute coordinates, widened to 32 bits.
  uint32_t Get(int x, int y, int c) const;
  void Set(int x, int y, int c, uint32_t value);
  // Fills every sample with uniformly random values of the element type.
  void FillRandom(std::mt19937& rng);
  void Fill(uint32_t value);
  // Whether no byte outside the samples has changed since construction.
  bool CanariesIntact() const;
  // Whether every sample still holds the canary pattern, i.e. nothing was
  // written at all.
  bool Untouched() const;

 private:
  uint8_t* SampleAddress(int x, int y, int c) const;

  BufferLayout layout_;
  int bytes_;
  halide_dimension_t dims_[3];
  halide_buffer_t buffer_;
  std::unique_ptr<PageEndMemory> memory_;  // canaries, samples, guard page
  uint8_t* mapping_ = nullptr;     // memory_'s first byte
  uint8_t* lowest_ = nullptr;      // lowest sample byte
  std::vector<bool> is_sample_;    // per byte from lowest_ to the guard page
};

// The canary byte of GuardedBuffer.
constexpr uint8_t kCanaryByte = 0xA5;

// An empty descriptor of `N` dimensions (no host memory) for asking a
// kernel which region of a buffer it would read: the kernel rewrites the
// type, the dimensions and the flags.
template <int N>
struct QueryBuffer {
  explicit QueryBuffer(halide_type_t type = {}) {
    buffer.type = type;
    buffer.dimensions = N;
    buffer.dim = dims;
  }
  QueryBuffer(const QueryBuffer&) = delete;
  QueryBuffer& operator=(const QueryBuffer&) = delete;

  halide_dimension_t dims[N] = {};
  halide_buffer_t buffer = {};
};

// Replaces the runtime's malloc/free hooks for its lifetime. Counts the
// blocks, records their sizes and whether the user context seen matches, and
// can fail every allocation from the n-th on.
class ScopedMallocHook {
 public:
  explicit ScopedMallocHook(const void* expected_user_context = nullptr);
  ~ScopedMallocHook();
  ScopedMallocHook(const ScopedMallocHook&) = delete;
  ScopedMallocHook& operator=(const ScopedMallocHook&) = delete;

  // Allocations numbered `n` and later (from 0) return null.
  void FailFrom(int n);

  int mallocs() const;
  int frees() const;
  std::vector<size_t> sizes() const;
  bool user_context_ok() const;

 private:
  static void* Malloc(void* user_context, size_t bytes);
  static void Free(void* user_context, void* ptr);
};

// Replaces the runtime's parallel loop for its lifetime: tasks run on the
// calling thread, in reverse order, and the loops are recorded.
class ScopedParForHook {
 public:
  explicit ScopedParForHook(const void* expected_user_context = nullptr);
  ~ScopedParForHook();
  ScopedParForHook(const ScopedParForHook&) = delete;
  ScopedParForHook& operator=(const ScopedParForHook&) = delete;

  // (min, count) of each loop run so far.
  std::vector<std::pair<int, int>> loops() const;
  bool user_context_ok() const;

 private:
  static int DoParFor(void* user_context, halide_task_t task, int min, int size,
                      uint8_t* closure);
};

}  // namespace testing
}  // namespace vexa

#endif  // VEXA_HALIDE_KERNEL_TEST_UTIL_H_
