// Test helpers for packed raw data: buffers whose over-reads fault, and
// packers that turn known samples into RAW10/RAW12 bytes.
#ifndef VEXA_IMAGE_RAW_RAW_TEST_UTIL_H_
#define VEXA_IMAGE_RAW_RAW_TEST_UTIL_H_

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace vexa {
namespace testing_internal {

#if defined(__SANITIZE_ADDRESS__)
#define VEXA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXA_TEST_ASAN 1
#endif
#endif

// `n` elements that end exactly where the memory ends. Under AddressSanitizer
// a plain heap block of that size (both sides are poisoned); otherwise the
// elements end at a page boundary followed by an inaccessible page, so an
// over-read faults in any build.
template <typename T>
class ExactBuffer {
 public:
  explicit ExactBuffer(size_t n) : n_(n) {
#ifdef VEXA_TEST_ASAN
    data_ = new T[n];
#else
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = n * sizeof(T);
    // Mappings are kept for reuse: tests make many small buffers.
    auto& pool = Pool();
    for (size_t i = 0; i < pool.size(); ++i) {
      if (pool[i].second - page >= bytes) {
        map_ = pool[i].first;
        map_bytes_ = pool[i].second;
        pool.erase(pool.begin() + i);
        break;
      }
    }
    if (map_ == nullptr) {
      map_bytes_ = (bytes + page - 1) / page * page + page;
      void* map = mmap(nullptr, map_bytes_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (map == MAP_FAILED) std::abort();
      map_ = static_cast<uint8_t*>(map);
      mprotect(map_ + map_bytes_ - page, page, PROT_NONE);
    }
    data_ = reinterpret_cast<T*>(map_ + map_bytes_ - page - bytes);
#endif
  }
  ExactBuffer(const ExactBuffer&) = delete;
  ExactBuffer& operator=(const ExactBuffer&) = delete;
  ~ExactBuffer() {
#ifdef VEXA_TEST_ASAN
    delete[] data_;
#else
    Pool().push_back({map_, map_bytes_});
#endif
  }

  T* data() { return data_; }
  size_t size() const { return n_; }
  T& operator[](size_t i) { return data_[i]; }

 private:
  size_t n_;
  T* data_ = nullptr;
#ifndef VEXA_TEST_ASAN
  static std::vector<std::pair<uint8_t*, size_t>>& Pool() {
    static auto* pool = new std::vector<std::pair<uint8_t*, size_t>>();
    return *pool;
  }
  uint8_t* map_ = nullptr;
  size_t map_bytes_ = 0;
#endif
};

// Random samples of `bits` bits.
inline std::vector<uint16_t> RandomSamples(size_t n, int bits, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(0, (1 << bits) - 1);
  std::vector<uint16_t> v(n);
  for (auto& s : v) s = static_cast<uint16_t>(dist(rng));
  return v;
}

// Packs 10-bit samples (count a multiple of 4) as MIPI RAW10 into `out`.
inline void PackRaw10(const uint16_t* pixels, size_t n, uint8_t* out) {
  for (size_t g = 0; g < n / 4; ++g) {
    uint8_t low = 0;
    for (int i = 0; i < 4; ++i) {
      const uint16_t p = pixels[4 * g + i];
      out[5 * g + i] = static_cast<uint8_t>(p >> 2);
      low |= static_cast<uint8_t>((p & 3) << (2 * i));
    }
    out[5 * g + 4] = low;
  }
}

// Packs 12-bit samples (count even) as MIPI RAW12 into `out`.
inline void PackRaw12(const uint16_t* pixels, size_t n, uint8_t* out) {
  for (size_t k = 0; k < n / 2; ++k) {
    const uint16_t p0 = pixels[2 * k], p1 = pixels[2 * k + 1];
    out[3 * k] = static_cast<uint8_t>(p0 >> 4);
    out[3 * k + 1] = static_cast<uint8_t>(p1 >> 4);
    out[3 * k + 2] = static_cast<uint8_t>((p0 & 0xF) | ((p1 & 0xF) << 4));
  }
}

}  // namespace testing_internal
}  // namespace vexa

#endif  // VEXA_IMAGE_RAW_RAW_TEST_UTIL_H_
