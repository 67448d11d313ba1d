// Describing images to generated kernels, and inspecting kernel buffers.
//
// `ArrayToHalideBuffer` wraps an image, a view, a `std::array` or a dense
// block behind a pointer as a `Halide::Runtime::Buffer` over the same
// samples: nothing is copied or owned, there is no device side and every
// dimension keeps the array's min, extent and stride (in elements). The host
// pointer is the element at the mins.
//
//   vexa::InterleavedImageU8 rgb({64, 48, 3});
//   auto buffer = vexa::ArrayToHalideBuffer(rgb);
//   int result = SomeKernelHalide(&context, buffer.raw_buffer());
#ifndef VEXA_IMAGE_HALIDE_BUFFER_H_
#define VEXA_IMAGE_HALIDE_BUFFER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "HalideBuffer.h"
#include "absl/container/inlined_vector.h"
#include "absl/types/span.h"
#include "base/logging.h"
#include "nda/array.h"

namespace vexa {

// The extent of every dimension of `buffer`, in dimension order.
template <int N>
absl::InlinedVector<int, N> Extents(
    const Halide::Runtime::Buffer<const void>& buffer) {
  absl::InlinedVector<int, N> extents;
  for (int d = 0; d < buffer.dimensions(); ++d) {
    extents.push_back(buffer.dim(d).extent());
  }
  return extents;
}

// True exactly when the buffer has no host memory; extents are not looked at.
bool IsEmpty(const Halide::Runtime::Buffer<const void>& buffer);

// False for an empty buffer, true for one of no dimensions, otherwise
// whether the last (channel) dimension has stride 1.
bool IsInterleaved(const Halide::Runtime::Buffer<const void>& buffer);

// True exactly when the buffer has as many dimensions as `extents` holds
// and the same extents in order. Mins, strides and the host pointer are not
// looked at.
bool HasExtents(const Halide::Runtime::Buffer<const void>& buffer,
                absl::Span<const int> extents);

namespace image_internal {

// Narrows one array parameter for a kernel. Kernels address with 32-bit
// values; an array too large for that is refused rather than truncated.
inline int32_t NarrowForKernel(nda::index_t value, const char* what) {
  CHECK(value >= std::numeric_limits<int32_t>::min() &&
        value <= std::numeric_limits<int32_t>::max())
      << "image " << what << " " << value
      << " does not fit in a kernel buffer";
  return static_cast<int32_t>(value);
}

template <typename T, typename Shape>
Halide::Runtime::Buffer<T> MakeBuffer(T* base, const Shape& shape) {
  constexpr size_t kRank = Shape::rank();
  std::array<halide_dimension_t, kRank> dims{};
  const auto mins = shape.min();
  const auto extents = shape.extent();
  const auto strides = shape.stride();
  for (size_t d = 0; d < kRank; ++d) {
    dims[d].min = NarrowForKernel(mins[d], "min");
    dims[d].extent = NarrowForKernel(extents[d], "extent");
    dims[d].stride = NarrowForKernel(strides[d], "stride");
    dims[d].flags = 0;
  }
  return Halide::Runtime::Buffer<T>(base, static_cast<int>(kRank), dims.data());
}

}  // namespace image_internal

// A kernel buffer over an owning array or a view. A min, extent or stride
// outside the 32-bit range is a fatal check.
template <typename T, typename Shape, typename Alloc>
Halide::Runtime::Buffer<T> ArrayToHalideBuffer(
    nda::array<T, Shape, Alloc>& array) {
  return image_internal::MakeBuffer(array.base(), array.shape());
}
template <typename T, typename Shape, typename Alloc>
Halide::Runtime::Buffer<const T> ArrayToHalideBuffer(
    const nda::array<T, Shape, Alloc>& array) {
  return image_internal::MakeBuffer(array.base(), array.shape());
}
template <typename T, typename Shape>
Halide::Runtime::Buffer<T> ArrayToHalideBuffer(
    const nda::array_ref<T, Shape>& view) {
  return image_internal::MakeBuffer(view.base(), view.shape());
}

// A one-dimensional buffer over the N elements of `values`.
template <typename T, size_t N>
Halide::Runtime::Buffer<T> ArrayToHalideBuffer(std::array<T, N>& values) {
  return image_internal::MakeBuffer(
      values.data(), nda::shape<nda::dim<0, N, 1>>());
}
template <typename T, size_t N>
Halide::Runtime::Buffer<const T> ArrayToHalideBuffer(
    const std::array<T, N>& values) {
  return image_internal::MakeBuffer(
      values.data(), nda::shape<nda::dim<0, N, 1>>());
}

// A buffer over a dense block at `data`: all mins 0, dimension 0 of stride
// 1, every further stride the product of the earlier extents. Negative
// extents, or strides beyond 32 bits, are a fatal check.
template <typename T>
Halide::Runtime::Buffer<T> ArrayToHalideBuffer(T* data,
                                               absl::Span<const int> extents) {
  absl::InlinedVector<halide_dimension_t, 4> dims(extents.size());
  nda::index_t stride = 1;
  for (size_t d = 0; d < extents.size(); ++d) {
    CHECK_GE(extents[d], 0) << "negative extent of dimension " << d;
    dims[d].min = 0;
    dims[d].extent = extents[d];
    dims[d].stride = image_internal::NarrowForKernel(stride, "stride");
    dims[d].flags = 0;
    stride *= extents[d];
  }
  return Halide::Runtime::Buffer<T>(data, static_cast<int>(dims.size()),
                                    dims.data());
}

}  // namespace vexa

#endif  // VEXA_IMAGE_HALIDE_BUFFER_H_
