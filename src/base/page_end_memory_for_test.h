// Test support: memory whose last byte sits right before an inaccessible
// page, so that a read or write past the end faults in any build.
#ifndef VEXA_BASE_PAGE_END_MEMORY_FOR_TEST_H_
#define VEXA_BASE_PAGE_END_MEMORY_FOR_TEST_H_

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "base/logging.h"

namespace vexa {

class PageEndMemory {
 public:
  // `bytes` bytes (none allocated past them) ending at the guard page.
  explicit PageEndMemory(size_t bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t data_pages = (bytes + page - 1) / page;
    mapped_ = (data_pages + 1) * page;
    void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    CHECK(p != MAP_FAILED);
    base_ = static_cast<uint8_t*>(p);
    CHECK(mprotect(base_ + data_pages * page, page, PROT_NONE) == 0);
    data_ = base_ + data_pages * page - bytes;
  }
  PageEndMemory(const PageEndMemory&) = delete;
  PageEndMemory& operator=(const PageEndMemory&) = delete;
  ~PageEndMemory() { munmap(base_, mapped_); }

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t mapped_ = 0;
};

}  // namespace vexa

#endif  // VEXA_BASE_PAGE_END_MEMORY_FOR_TEST_H_
