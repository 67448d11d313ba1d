#include "image/sample_allocator.h"

#include "absl/base/call_once.h"
#include "absl/synchronization/mutex.h"

namespace vexa {

void* ImageNewDeleteSampleAllocator::Allocate(size_t num_bytes) {
  return new char[num_bytes];
}

void ImageNewDeleteSampleAllocator::Deallocate(void* memory, size_t) {
  if (memory != nullptr) delete[] static_cast<char*>(memory);
}

namespace {

// Filled once and never freed, so images released at process exit still
// find their allocator.
absl::once_flag default_allocator_once;
absl::Mutex default_allocator_mutex(absl::kConstInit);
ImageSampleAllocator* default_allocator = nullptr;

void InitDefaultAllocator() {
  absl::MutexLock lock(&default_allocator_mutex);
  default_allocator = new ImageNewDeleteSampleAllocator();
}

}  // namespace

ImageSampleAllocator* ImageDefaultSampleAllocator() {
  absl::call_once(default_allocator_once, InitDefaultAllocator);
  absl::MutexLock lock(&default_allocator_mutex);
  return default_allocator;
}

}  // namespace vexa
