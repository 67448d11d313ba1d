#include "image/sample_allocator.h"

#include "absl/base/call_once.h"
#include "base/sync_annotations.h"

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
ImageSampleAllocator* default_allocator = nullptr;

void InitDefaultAllocator() {
  default_allocator = new ImageNewDeleteSampleAllocator();
}

}  // namespace

ImageSampleAllocator* ImageDefaultSampleAllocator() {
  AnnotatedCallOnce(default_allocator_once, InitDefaultAllocator);
  return default_allocator;
}

}  // namespace vexa
