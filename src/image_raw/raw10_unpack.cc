// AVX2 row unpackers. This file alone is compiled with -mavx2 -mfma; keep its
// includes minimal so that no shared inline code is built with AVX2 here.
#include "image_raw/raw10_unpack.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace vexa {
namespace {

// Pixel i of the group at `in`.
inline uint16_t GroupPixel(const uint8_t* in, int i) {
  return static_cast<uint16_t>((in[i] << 2) | ((in[4] >> (2 * i)) & 3));
}

// Hint only: the address may lie outside any object (past the last row), so
// it is formed without pointer arithmetic and never dereferenced.
inline void Prefetch(const uint8_t* p, int distance) {
  if (distance != 0) {
    _mm_prefetch(reinterpret_cast<const char*>(
                     reinterpret_cast<uintptr_t>(p) + distance),
                 _MM_HINT_T0);
  }
}

// Each 128-bit lane decodes two groups (8 pixels, 10 bytes). A 16-byte load
// at the chunk start feeds the low lane (bytes 0..9) and one at chunk + 4
// feeds the high lane (bytes 10..19 are its bytes 6..15), so the 20 bytes of
// four groups are read without touching byte 20. Every 16-bit word gets the
// pixel's high bits in its low byte and the group's low-bits byte in its high
// byte.
#define VEXA_RAW10_WORD(o, g, i) (o) + 5 * (g) + (i), (o) + 5 * (g) + 4

// Pixels in order: lane pixel j = group j / 4, pixel j % 4.
#define VEXA_RAW10_IN_ORDER(o)                                              \
  VEXA_RAW10_WORD(o, 0, 0), VEXA_RAW10_WORD(o, 0, 1),                      \
      VEXA_RAW10_WORD(o, 0, 2), VEXA_RAW10_WORD(o, 0, 3),                  \
      VEXA_RAW10_WORD(o, 1, 0), VEXA_RAW10_WORD(o, 1, 1),                  \
      VEXA_RAW10_WORD(o, 1, 2), VEXA_RAW10_WORD(o, 1, 3)

// Even pixels of the lane first, then the odd ones.
#define VEXA_RAW10_SPLIT(o)                                                 \
  VEXA_RAW10_WORD(o, 0, 0), VEXA_RAW10_WORD(o, 0, 2),                      \
      VEXA_RAW10_WORD(o, 1, 0), VEXA_RAW10_WORD(o, 1, 2),                  \
      VEXA_RAW10_WORD(o, 0, 1), VEXA_RAW10_WORD(o, 0, 3),                  \
      VEXA_RAW10_WORD(o, 1, 1), VEXA_RAW10_WORD(o, 1, 3)

// mulhi(word, 2^(8 - 2i)) = low-bits byte >> 2i: the per-lane variable shift
// AVX2 lacks for 16-bit lanes.
constexpr int16_t kShift[4] = {256, 64, 16, 4};

inline __m256i LoadChunk(const uint8_t* p) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

inline __m256i DecodeWords(__m256i words, __m256i multipliers) {
  const __m256i high = _mm256_and_si256(_mm256_slli_epi16(words, 2),
                                        _mm256_set1_epi16(0x3FC));
  const __m256i low = _mm256_and_si256(_mm256_mulhi_epu16(words, multipliers),
                                       _mm256_set1_epi16(3));
  return _mm256_or_si256(high, low);
}

// 16 pixels of the 4 groups at p, in order.
inline __m256i Decode16(const uint8_t* p) {
  const __m256i shuffle = _mm256_setr_epi8(VEXA_RAW10_IN_ORDER(0),
                                           VEXA_RAW10_IN_ORDER(6));
  const __m256i multipliers = _mm256_setr_epi16(
      kShift[0], kShift[1], kShift[2], kShift[3], kShift[0], kShift[1],
      kShift[2], kShift[3], kShift[0], kShift[1], kShift[2], kShift[3],
      kShift[0], kShift[1], kShift[2], kShift[3]);
  return DecodeWords(_mm256_shuffle_epi8(LoadChunk(p), shuffle), multipliers);
}

// 16 pixels of the 4 groups at p; each lane holds its 4 even pixels, then its
// 4 odd pixels.
inline __m256i Decode16Split(const uint8_t* p) {
  const __m256i shuffle =
      _mm256_setr_epi8(VEXA_RAW10_SPLIT(0), VEXA_RAW10_SPLIT(6));
  const __m256i multipliers = _mm256_setr_epi16(
      kShift[0], kShift[2], kShift[0], kShift[2], kShift[1], kShift[3],
      kShift[1], kShift[3], kShift[0], kShift[2], kShift[0], kShift[2],
      kShift[1], kShift[3], kShift[1], kShift[3]);
  return DecodeWords(_mm256_shuffle_epi8(LoadChunk(p), shuffle), multipliers);
}

#undef VEXA_RAW10_SPLIT
#undef VEXA_RAW10_IN_ORDER
#undef VEXA_RAW10_WORD

inline void Store(uint16_t* out, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
}

}  // namespace

std::array<uint16_t, 4> Unpack4xRaw10(const uint8_t* in) {
  return {GroupPixel(in, 0), GroupPixel(in, 1), GroupPixel(in, 2),
          GroupPixel(in, 3)};
}

void UnpackRaw10Row(const uint8_t* in, int x0, int x1, uint16_t* out,
                    int prefetch_row_stride) {
  if (x0 >= x1) return;
  const uint8_t* p = in + static_cast<ptrdiff_t>(x0 >> 2) * kRaw10BytesPerGroup;
  int64_t x = x0;
  if ((x0 & 3) != 0) {
    Prefetch(p, prefetch_row_stride);
    for (int i = x0 & 3; i < 4 && x < x1; ++i, ++x) *out++ = GroupPixel(p, i);
    p += kRaw10BytesPerGroup;
  }
  // 64 pixels from 80 bytes per step.
  for (; x1 - x >= 64; x += 64, p += 80, out += 64) {
    Prefetch(p, prefetch_row_stride);
    Prefetch(p + 64, prefetch_row_stride);
    Store(out, Decode16(p));
    Store(out + 16, Decode16(p + 20));
    Store(out + 32, Decode16(p + 40));
    Store(out + 48, Decode16(p + 60));
  }
  for (; x1 - x >= 4; x += 4, p += kRaw10BytesPerGroup, out += 4) {
    Prefetch(p, prefetch_row_stride);
    for (int i = 0; i < 4; ++i) out[i] = GroupPixel(p, i);
  }
  if (x < x1) {
    Prefetch(p, prefetch_row_stride);
    for (int i = 0; x < x1; ++i, ++x) *out++ = GroupPixel(p, i);
  }
}

void UnpackRaw10Row(const uint8_t* in, int x0, int x1, uint16_t** out,
                    int prefetch_row_stride) {
  if (x0 >= x1) return;
  const uint8_t* p = in + static_cast<ptrdiff_t>(x0 >> 1) * kRaw10BytesPerGroup;
  uint16_t* even = out[0];
  uint16_t* odd = out[1];
  int64_t u = x0;
  if ((x0 & 1) != 0) {
    Prefetch(p, prefetch_row_stride);
    *even++ = GroupPixel(p, 2);
    *odd++ = GroupPixel(p, 3);
    p += kRaw10BytesPerGroup;
    ++u;
  }
  // 16 units (32 pixels) from 40 bytes per step.
  for (; x1 - u >= 16; u += 16, p += 40, even += 16, odd += 16) {
    Prefetch(p, prefetch_row_stride);
    const __m256i a = Decode16Split(p);       // units 0..3 | 4..7
    const __m256i b = Decode16Split(p + 20);  // units 8..11 | 12..15
    // unpack*_epi64 pairs a's and b's quarters per lane; the permute puts
    // the four quarters back in unit order.
    Store(even, _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b),
                                         _MM_SHUFFLE(3, 1, 2, 0)));
    Store(odd, _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b),
                                        _MM_SHUFFLE(3, 1, 2, 0)));
  }
  for (; x1 - u >= 2; u += 2, p += kRaw10BytesPerGroup, even += 2, odd += 2) {
    Prefetch(p, prefetch_row_stride);
    even[0] = GroupPixel(p, 0);
    odd[0] = GroupPixel(p, 1);
    even[1] = GroupPixel(p, 2);
    odd[1] = GroupPixel(p, 3);
  }
  if (u < x1) {
    Prefetch(p, prefetch_row_stride);
    *even = GroupPixel(p, 0);
    *odd = GroupPixel(p, 1);
  }
}

}  // namespace vexa
