/*
 * Transposes interleaved 8- and 16-bit images. Destinations of at least 8 x 8 go to one of three
 * generated kernels, chosen by element width, and smaller ones go through a plain loop. Before a
 * kernel call, DescribeForTranspose turns both views into kernel buffers and runs
 * FoldChannelsIntoType on copies of each. It keeps the folded pair only when both reach the same
 * element type, so two 8-bit channels can run through the 16-bit kernel. Transpose then reads only
 * the returned buffers' type to pick the kernel.
 */
#include "image_proc/transpose.h"

#include <cstdint>

#include "TransposeU16Halide.h"
#include "TransposeU32Halide.h"
#include "TransposeU8Halide.h"
#include "base/logging.h"
#include "image/halide_buffer.h"

namespace vexa {

template <typename T>
void FoldChannelsIntoType(Halide::Runtime::Buffer<T, -1, 4>& buf) {
  const int bits = buf.type().bits;
  const int channels = buf.dim(2).extent();
  // The widest fold is tried first. For 8 bits that is target 32 (factor 4), then 16 (factor 2);
  // for 16 bits only 32 (factor 2); 32-bit buffers skip the loop. A buffer folds at most once,
  // since the channel count must equal the factor.
  for (int target = 32; target > bits; target /= 2) {
    const int factor = target / bits;
    // A row stride that is not a multiple of the fold would be truncated,
    // so such a buffer keeps its channels.
    if (buf.dim(0).stride() == channels && channels == factor &&
        buf.dim(2).min() == 0 && buf.dim(1).stride() % channels == 0) {
      const halide_dimension_t dims[3] = {
          {buf.dim(0).min(), buf.dim(0).extent(), 1, 0},
          {buf.dim(1).min(), buf.dim(1).extent(),
           buf.dim(1).stride() / channels, 0},
          {0, 1, 1, 0}};
      // Example: 8 bits, 4 channels, x stride 4 and row stride 400 become a 32-bit buffer with x
      // stride 1, row stride 100 and one channel over the same data.
      buf = Halide::Runtime::Buffer<T, -1, 4>(
          halide_type_t(halide_type_uint, static_cast<uint8_t>(target)),
          buf.data(), 3, dims);
      return;
    }
  }
  // With no fold, the buffer is rebuilt on the same data and dims, so only its type changes, to
  // plain unsigned of the same width.
  const halide_dimension_t dims[3] = {buf.raw_buffer()->dim[0],
                                      buf.raw_buffer()->dim[1],
                                      buf.raw_buffer()->dim[2]};
  buf = Halide::Runtime::Buffer<T, -1, 4>(
      halide_type_t(halide_type_uint, static_cast<uint8_t>(bits)), buf.data(),
      3, dims);
}

template void FoldChannelsIntoType<void>(Halide::Runtime::Buffer<void, -1, 4>&);
template void FoldChannelsIntoType<const void>(
    Halide::Runtime::Buffer<const void, -1, 4>&);

namespace transpose_internal {

template <typename T, typename InShape, typename OutShape>
void DescribeForTranspose(nda::array_ref<const T, InShape> src,
                          nda::array_ref<T, OutShape> dst,
                          Halide::Runtime::Buffer<const void>* src_buf,
                          Halide::Runtime::Buffer<void>* dst_buf) {
  *src_buf = ArrayToHalideBuffer(src);
  *dst_buf = ArrayToHalideBuffer(dst);
  Halide::Runtime::Buffer<const void> src_folded = *src_buf;
  Halide::Runtime::Buffer<void> dst_folded = *dst_buf;
  FoldChannelsIntoType(src_folded);
  FoldChannelsIntoType(dst_folded);
  // A kernel takes one element type for both buffers: fold both or neither.
  if (src_folded.type() == dst_folded.type()) {
    *src_buf = src_folded;
    *dst_buf = dst_folded;
  }
}

}  // namespace transpose_internal

template <typename T, typename InShape, typename OutShape>
bool Transpose(nda::array_ref<const T, InShape> src,
               nda::array_ref<T, OutShape> dst) {
  if (dst.width() >= 8 && dst.height() >= 8) {
    Halide::Runtime::Buffer<const void> src_buf;
    Halide::Runtime::Buffer<void> dst_buf;
    transpose_internal::DescribeForTranspose(src, dst, &src_buf, &dst_buf);
    int result = 0;
    const char* kernel = "";
    // The switch uses bytes per element after folding. 4 and 2 pick the wider kernels; anything
    // else, including unfolded 8-bit buffers, goes to the 8-bit kernel.
    switch ((src_buf.type().bits + 7) / 8) {
      case 4:
        kernel = "TransposeU32Halide";
        result = TransposeU32Halide(src_buf.raw_buffer(), dst_buf.raw_buffer());
        break;
      case 2:
        kernel = "TransposeU16Halide";
        result = TransposeU16Halide(src_buf.raw_buffer(), dst_buf.raw_buffer());
        break;
      default:
        kernel = "TransposeU8Halide";
        result = TransposeU8Halide(src_buf.raw_buffer(), dst_buf.raw_buffer());
        break;
    }
    if (result != 0) {
      LOG(ERROR) << "Transpose: " << kernel << " failed with " << result << ".";
      return false;
    }
    return true;
  }
  // Too small for the kernels' 8 x 8 tiles.
  const nda::index_t channels = dst.channels();
  // A destination of width or height zero also lands here, and the loops then write nothing.
  for (nda::index_t y : dst.y()) {
    for (nda::index_t x : dst.x()) {
      for (nda::index_t c = 0; c < channels; ++c) {
        dst(x, y, c) = src(y, x, c);
      }
    }
  }
  return true;
}

// Only these instances are defined here, so other element types or shapes are not available to
// callers outside this file.
template bool Transpose<uint8_t, TransposeShape, TransposeShape>(
    TransposeReadView<uint8_t>, TransposeWriteView<uint8_t>);
template bool Transpose<uint16_t, TransposeShape, TransposeShape>(
    TransposeReadView<uint16_t>, TransposeWriteView<uint16_t>);
template void transpose_internal::DescribeForTranspose<uint8_t, TransposeShape,
                                                       TransposeShape>(
    TransposeReadView<uint8_t>, TransposeWriteView<uint8_t>,
    Halide::Runtime::Buffer<const void>*, Halide::Runtime::Buffer<void>*);
template void transpose_internal::DescribeForTranspose<uint16_t, TransposeShape,
                                                       TransposeShape>(
    TransposeReadView<uint16_t>, TransposeWriteView<uint16_t>,
    Halide::Runtime::Buffer<const void>*, Halide::Runtime::Buffer<void>*);

}  // namespace vexa
