// The arithmetic of one resampling pass over rows of samples (internal to
// image_proc). This is the only code of the resampler built for AVX2: the
// loops are written for the compiler's vectoriser, and the file holds no
// templates shared with other files, so no AVX2 copy of a shared function
// can be picked up elsewhere.
//
//   AccumulateRows(&in(x0, taps.min()), in_stride, taps.data(), taps.extent(),
//                  acc, n);
//   NarrowRow(acc, &out(x0, y), n);
#ifndef VEXA_IMAGE_PROC_RESAMPLE_ROWS_H_
#define VEXA_IMAGE_PROC_RESAMPLE_ROWS_H_

#include <cstddef>
#include <cstdint>

namespace vexa {
namespace resample_internal {

// acc[i] = sum over k < num_taps of taps[k] * in[k * in_stride + i], for
// i < n, in wrapping two's complement of the accumulator's width (16 bits
// for 8-bit samples, 32 bits for 16-bit samples). num_taps >= 1.
void AccumulateRows(const uint8_t* in, ptrdiff_t in_stride, const int8_t* taps,
                    int num_taps, uint16_t* acc, ptrdiff_t n);
void AccumulateRows(const uint16_t* in, ptrdiff_t in_stride, const int8_t* taps,
                    int num_taps, uint32_t* acc, ptrdiff_t n);

// out[i] = clamp((s + 32) >> 6) for i < n, where s is acc[i] read as a
// signed value, the add does not wrap, the shift is arithmetic and the clamp
// is to the sample range.
void NarrowRow(const uint16_t* acc, uint8_t* out, ptrdiff_t n);
void NarrowRow(const uint32_t* acc, uint16_t* out, ptrdiff_t n);

}  // namespace resample_internal
}  // namespace vexa

#endif  // VEXA_IMAGE_PROC_RESAMPLE_ROWS_H_
