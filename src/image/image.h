// The names of every image view and image in the library.
//
// Images are `nda` arrays over (x, y) or (x, y, c), all mins fixed at 0:
//   gray:        x stride 1, row stride free;
//   interleaved: channel stride 1, x and row strides free (x stride C when a
//                channel count C is fixed in the type);
//   planar:      x stride 1, row and plane strides free.
// Views (`...ReadView` over const samples, `...WriteView`) never own memory
// and are copied by value. Images own their samples through a
// `StlImageAllocator` and are never zero-filled. Built from extents alone an
// image is dense:
//
//   vexa::InterleavedImageU8 rgb({640, 480, 3});  // x stride 3, y 1920
//   vexa::GrayImageU16 padded({640, {0, 480, 704}});  // explicit row stride
//   vexa::InterleavedWriteViewU8 view = rgb;
//   view(10, 20, 1) = 255;
#ifndef VEXA_IMAGE_IMAGE_H_
#define VEXA_IMAGE_IMAGE_H_

#include <cstdint>

#include "image/sample_allocator.h"
#include "nda/array.h"

namespace vexa {

// The owning array behind every image alias.
template <typename T, typename Shape>
using VexaArray = nda::array<T, Shape, StlImageAllocator<T>>;

using GrayShape =
    nda::shape<nda::dim<0, nda::dynamic, 1>, nda::dim<0, nda::dynamic>>;

namespace image_internal {

template <nda::index_t C>
struct InterleavedShape {
  using type = nda::shape<nda::dim<0, nda::dynamic, C>,
                          nda::dim<0, nda::dynamic>, nda::dim<0, C, 1>>;
};
template <>
struct InterleavedShape<nda::dynamic> {
  using type = nda::shape<nda::dim<0, nda::dynamic>, nda::dim<0, nda::dynamic>,
                          nda::dim<0, nda::dynamic, 1>>;
};

}  // namespace image_internal

// The shape of interleaved images, with an optional fixed channel count.
template <nda::index_t C = nda::dynamic>
using InterleavedImageShape = typename image_internal::InterleavedShape<C>::type;

using PlanarShape =
    nda::shape<nda::dim<0, nda::dynamic, 1>, nda::dim<0, nda::dynamic>,
               nda::dim<0, nda::dynamic>>;

template <typename T>
using GrayView = nda::array_ref<T, GrayShape>;
template <typename T>
using GrayReadView = GrayView<const T>;
template <typename T>
using GrayWriteView = GrayView<T>;
template <typename T>
using GrayImage = VexaArray<T, GrayShape>;

template <typename T, nda::index_t C = nda::dynamic>
using InterleavedView = nda::array_ref<T, InterleavedImageShape<C>>;
template <typename T, nda::index_t C = nda::dynamic>
using InterleavedReadView = InterleavedView<const T, C>;
template <typename T, nda::index_t C = nda::dynamic>
using InterleavedWriteView = InterleavedView<T, C>;
template <typename T, nda::index_t C = nda::dynamic>
using InterleavedImage = VexaArray<T, InterleavedImageShape<C>>;

template <typename T>
using PlanarView = nda::array_ref<T, PlanarShape>;
template <typename T>
using PlanarReadView = PlanarView<const T>;
template <typename T>
using PlanarWriteView = PlanarView<T>;
template <typename T>
using PlanarImage = VexaArray<T, PlanarShape>;

using GrayReadViewU8 = GrayReadView<uint8_t>;
using GrayReadViewU16 = GrayReadView<uint16_t>;
using GrayReadViewS16 = GrayReadView<int16_t>;
using GrayReadViewF = GrayReadView<float>;
using GrayWriteViewU8 = GrayWriteView<uint8_t>;
using GrayWriteViewU16 = GrayWriteView<uint16_t>;
using GrayWriteViewS16 = GrayWriteView<int16_t>;
using GrayWriteViewF = GrayWriteView<float>;
using GrayImageU8 = GrayImage<uint8_t>;
using GrayImageU16 = GrayImage<uint16_t>;
using GrayImageF = GrayImage<float>;

using InterleavedReadViewU8 = InterleavedReadView<uint8_t>;
using InterleavedReadViewU16 = InterleavedReadView<uint16_t>;
using InterleavedReadViewU32 = InterleavedReadView<uint32_t>;
using InterleavedReadViewS16 = InterleavedReadView<int16_t>;
using InterleavedReadViewF = InterleavedReadView<float>;
using InterleavedWriteViewU8 = InterleavedWriteView<uint8_t>;
using InterleavedWriteViewU16 = InterleavedWriteView<uint16_t>;
using InterleavedWriteViewU32 = InterleavedWriteView<uint32_t>;
using InterleavedWriteViewS16 = InterleavedWriteView<int16_t>;
using InterleavedWriteViewF = InterleavedWriteView<float>;
using InterleavedImageU8 = InterleavedImage<uint8_t>;
using InterleavedImageU16 = InterleavedImage<uint16_t>;
using InterleavedImageF = InterleavedImage<float>;

using PlanarReadViewU8 = PlanarReadView<uint8_t>;
using PlanarReadViewU16 = PlanarReadView<uint16_t>;
using PlanarReadViewU32 = PlanarReadView<uint32_t>;
using PlanarReadViewS16 = PlanarReadView<int16_t>;
using PlanarReadViewF = PlanarReadView<float>;
using PlanarWriteViewU8 = PlanarWriteView<uint8_t>;
using PlanarWriteViewU16 = PlanarWriteView<uint16_t>;
using PlanarWriteViewU32 = PlanarWriteView<uint32_t>;
using PlanarWriteViewS16 = PlanarWriteView<int16_t>;
using PlanarWriteViewF = PlanarWriteView<float>;
using PlanarImageU16 = PlanarImage<uint16_t>;
using PlanarImageU32 = PlanarImage<uint32_t>;
using PlanarImageF = PlanarImage<float>;

}  // namespace vexa

#endif  // VEXA_IMAGE_IMAGE_H_
