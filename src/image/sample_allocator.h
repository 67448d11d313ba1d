// Where image samples come from.
//
// Every owning image takes its samples from an `ImageSampleAllocator`
// through the standard-allocator adapter `StlImageAllocator<T>`. Sizes are
// always in bytes, and `Deallocate` gets the byte count `Allocate` was given
// for the block. Allocators are never owned by images and must outlive them.
//
//   class MyPool : public vexa::ImageSampleAllocator { ... };
//   MyPool pool;
//   vexa::GrayImageU8 image({640, 480}, vexa::StlImageAllocator<uint8_t>(&pool));
#ifndef VEXA_IMAGE_SAMPLE_ALLOCATOR_H_
#define VEXA_IMAGE_SAMPLE_ALLOCATOR_H_

#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "base/logging.h"

namespace vexa {

// The source of image samples. Implementations must be thread-safe (tasks
// allocate scratch images concurrently) and never return null for a
// non-zero request.
class ImageSampleAllocator {
 public:
  virtual ~ImageSampleAllocator() {}
  // Returns a block of at least `num_bytes` bytes; contents undefined.
  virtual void* Allocate(size_t num_bytes) = 0;
  // Releases a block from `Allocate`; `num_bytes` is the size it was given.
  virtual void Deallocate(void* memory, size_t num_bytes) = 0;
};

// Array new and delete. Stateless: no alignment beyond what array new
// gives, no zero fill; fails the way array new fails.
class ImageNewDeleteSampleAllocator : public ImageSampleAllocator {
 public:
  ~ImageNewDeleteSampleAllocator() override {}
  void* Allocate(size_t num_bytes) override;
  void Deallocate(void* memory, size_t num_bytes) override;
};

// The process-wide default allocator (an `ImageNewDeleteSampleAllocator`),
// created on the first call and never destroyed. The same pointer on every
// call from any thread.
ImageSampleAllocator* ImageDefaultSampleAllocator();

// A standard allocator over an `ImageSampleAllocator` (not owned), for the
// owning arrays behind every image. Elements are never initialised by it:
// new images hold whatever the sample allocator returns. Copies of an image
// keep the source's sample allocator; on move assignment the allocator
// travels with the samples.
template <typename T>
class StlImageAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  // Uses the process default allocator.
  StlImageAllocator() : allocator_(ImageDefaultSampleAllocator()) {}
  // Uses `allocator`, which must not be null (fatal check).
  explicit StlImageAllocator(ImageSampleAllocator* allocator)
      : allocator_(allocator) {
    CHECK(allocator != nullptr) << "null image sample allocator";
  }
  template <typename U>
  StlImageAllocator(const StlImageAllocator<U>& other)  // NOLINT: rebinding
      : allocator_(other.GetAllocator()) {}

  ImageSampleAllocator* GetAllocator() const { return allocator_; }

  // Allocates n elements: `Allocate(n * sizeof(T))`. A byte count that does
  // not fit in size_t is a fatal check.
  T* allocate(size_t n) {
    CHECK_LE(n, std::numeric_limits<size_t>::max() / sizeof(T))
        << "image allocation size overflows";
    return static_cast<T*>(allocator_->Allocate(n * sizeof(T)));
  }
  // Releases n elements: `Deallocate(p, n * sizeof(T))`.
  void deallocate(T* p, size_t n) { allocator_->Deallocate(p, n * sizeof(T)); }

  // Default construction leaves trivial samples uninitialised.
  template <typename U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  static StlImageAllocator select_on_container_copy_construction(
      const StlImageAllocator& a) {
    return a;
  }

  template <typename U>
  bool operator==(const StlImageAllocator<U>& other) const {
    return allocator_ == other.GetAllocator();
  }
  template <typename U>
  bool operator!=(const StlImageAllocator<U>& other) const {
    return !(*this == other);
  }

 private:
  ImageSampleAllocator* allocator_;
};

}  // namespace vexa

#endif  // VEXA_IMAGE_SAMPLE_ALLOCATOR_H_
