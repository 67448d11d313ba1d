// Transposes of interleaved 8- and 16-bit images.
//
// `Transpose` writes dst(x, y, c) = src(y, x, c) for every sample of `dst`.
// Views keep absolute coordinates (a crop of columns 128 .. 191 has x min
// 128), so a strip of a larger image is transposed in place in that image's
// coordinates. Destinations of at least 8 x 8 pixels go to the generated
// transpose kernels; two or four interleaved channels are first re-described
// as one wider element so that the kernels' one-channel paths apply.
//
//   vexa::TransposeWriteView<uint8_t> out = tiles(nda::range(64, 128), ...);
//   if (!vexa::Transpose<uint8_t>(strip.cref(), out)) return false;
#ifndef VEXA_IMAGE_PROC_TRANSPOSE_H_
#define VEXA_IMAGE_PROC_TRANSPOSE_H_

#include "HalideBuffer.h"
#include "nda/array.h"

namespace vexa {

// Interleaved (x, y, c) with free x and y mins, extents and strides, and a
// channel dimension of min 0 and stride 1.
using TransposeShape =
    nda::shape<nda::dim<>, nda::dim<>, nda::dim<0, nda::dynamic, 1>>;
template <typename T>
using TransposeReadView = nda::array_ref<const T, TransposeShape>;
template <typename T>
using TransposeWriteView = nda::array_ref<T, TransposeShape>;

// Writes dst(x, y, c) = src(y, x, c) for every (x, y) of `dst` and every
// channel of `dst`. Instances: T = uint8_t and uint16_t with both shapes
// `TransposeShape`.
//
// `src` must cover the transposed region (its x range holding dst's y range
// and its y range dst's x range) with at least dst's channels; the views
// must not share memory, and mins, extents and strides must fit in 32 bits.
// Any x and row strides work; channels are folded into wider elements only
// when both views allow the same fold. Returns false, with the kernel's
// error report and an ERROR line, when the generated kernel fails (scratch
// exhaustion on its general path); `dst` is then undefined.
template <typename T, typename InShape, typename OutShape>
bool Transpose(nda::array_ref<const T, InShape> src,
               nda::array_ref<T, OutShape> dst);

// Re-describes, in place, the N interleaved channels of a three-dimensional
// kernel buffer as one unsigned element of N times the width when that is
// possible: x stride N, channel min 0, N a power of two whose product with
// the element width is at most 32 bits, and a row stride that is a multiple
// of N. Four 8-bit channels are tried before two. The folded buffer has
// x stride 1, row stride divided by N and one channel. Other buffers keep
// their layout (with the element type reset to plain unsigned of the same
// width).
template <typename T>
void FoldChannelsIntoType(Halide::Runtime::Buffer<T, -1, 4>& buf);

namespace transpose_internal {

// The two kernel buffers `Transpose` hands to the kernel for src and dst:
// folded alike, or both left unfolded. Exposed for tests.
template <typename T, typename InShape, typename OutShape>
void DescribeForTranspose(nda::array_ref<const T, InShape> src,
                          nda::array_ref<T, OutShape> dst,
                          Halide::Runtime::Buffer<const void>* src_buf,
                          Halide::Runtime::Buffer<void>* dst_buf);

}  // namespace transpose_internal
}  // namespace vexa

#endif  // VEXA_IMAGE_PROC_TRANSPOSE_H_
