// Decoding of MIPI CSI-2 RAW10 rows into 16-bit samples.
//
// A RAW10 row stores pixels in groups of 4 in 5 bytes: bytes 0..3 hold bits
// 9..2 of pixels 0..3 and byte 4 holds bits 1..0 of pixel i in its bits
// 2i + 1 .. 2i. Pixel i of a group is (byte_i << 2) | ((byte_4 >> 2i) & 3);
// the decoded 10-bit code lands in the low bits of a uint16_t.
//
// Usage:
//   const uint8_t* row = frame_bytes + y * row_stride;   // pixel 0 of row y
//   std::vector<uint16_t> samples(x1 - x0);
//   vexa::UnpackRaw10Row(row, x0, x1, samples.data(), /*prefetch=*/0);
//
// The row unpackers use AVX2; the *Scalar forms are their portable
// references and give identical results. None of them reads a byte outside
// the groups that hold the requested pixels or writes outside the requested
// output range, so a row may end exactly at the end of its allocation.
#ifndef VEXA_IMAGE_RAW_RAW10_UNPACK_H_
#define VEXA_IMAGE_RAW_RAW10_UNPACK_H_

#include <array>
#include <cstdint>

namespace vexa {

// Pixels, bytes and (two-row form) pair units of one RAW10 group.
inline constexpr int kRaw10PixelsPerGroup = 4;
inline constexpr int kRaw10BytesPerGroup = 5;

// Decodes the group whose first byte is `in`: pixel i of the group in
// element i. Reads exactly the 5 bytes of the group.
std::array<uint16_t, 4> Unpack4xRaw10(const uint8_t* in);

// Writes pixels x0 .. x1 - 1 of a row to out[0] .. out[x1 - x0 - 1].
//
// `in` points at the byte of pixel 0 of the row; x0 may be any pixel
// (decoding starts at the group holding it). Nothing happens when
// x1 <= x0. `prefetch_row_stride` is how far, in bytes, past the bytes being
// decoded the unpacker asks the processor to fetch early: the row stride
// warms up the next row, 0 fetches nothing early. Only speed depends on it.
void UnpackRaw10Row(const uint8_t* in, int x0, int x1, uint16_t* out,
                    int prefetch_row_stride);

// Splits a row into its even and odd pixels, for two Bayer planes.
//
// x0 and x1 count pairs, pair u being pixels 2u and 2u + 1; each u in
// [x0, x1) puts pixel 2u in out[0][u - x0] and pixel 2u + 1 in
// out[1][u - x0].
// `in` and `prefetch_row_stride` as above; nothing happens when x1 <= x0.
void UnpackRaw10Row(const uint8_t* in, int x0, int x1, uint16_t** out,
                    int prefetch_row_stride);

// Portable references of the two row unpackers: same arguments, same
// results, pixel by pixel and without vector instructions.
void UnpackRaw10RowScalar(const uint8_t* in, int x0, int x1, uint16_t* out);
void UnpackRaw10RowScalar(const uint8_t* in, int x0, int x1, uint16_t** out);

}  // namespace vexa

#endif  // VEXA_IMAGE_RAW_RAW10_UNPACK_H_
