// A fast approximate natural logarithm for histogram samples.
//
// Every sample of the auto-exposure histograms goes through FastLog instead
// of the library logarithm. The single form evaluates its polynomial with
// fused multiply-adds, the four-wide form (for loops that handle four pixels
// at a time) with separate multiplies and adds; the two may differ in the
// last bit. Both are written out exactly, so results do not depend on the
// compiler's contraction choices.
//
//   float lv = FastLog(v + 10.0f);
//   __m128 lv4 = FastLog(_mm_add_ps(v4, _mm_set1_ps(10.0f)));
#ifndef VEXA_AE_FAST_LOG_H_
#define VEXA_AE_FAST_LOG_H_

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace vexa {
namespace fast_log_internal {

// log2(m) + 1 for 1 <= m < 2, as a quartic in m.
constexpr float kC4 = -0.08329503f;
constexpr float kC3 = 0.66381276f;
constexpr float kC2 = -2.1817007f;
constexpr float kC1 = 4.147838f;
constexpr float kC0 = -1.5466553f;
constexpr float kLn2 = 0.6931472f;
// Keeps the sign and mantissa and sets the biased exponent to 127.
constexpr uint32_t kMantissaMask = 0x807FFFFFu;
constexpr uint32_t kExponentOne = 0x3F800000u;
// One less than the exponent bias: the polynomial carries the missing 1.
constexpr int kExponentOffset = 128;

}  // namespace fast_log_internal

// Approximate natural logarithm of a positive float (about 3e-4 absolute
// error); FastLog(10) = 2.3029034, FastLog(32777) = 10.397482. Zero,
// negative and non-finite inputs give meaningless values.
inline float FastLog(float value) {
  namespace i = fast_log_internal;
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  const uint32_t mantissa_bits = (bits & i::kMantissaMask) | i::kExponentOne;
  float m;
  std::memcpy(&m, &mantissa_bits, sizeof(m));
  const float e =
      static_cast<float>(static_cast<int>((bits >> 23) & 255) - i::kExponentOffset);
  float p = std::fma(i::kC4, m, i::kC3);
  p = std::fma(p, m, i::kC2);
  p = std::fma(p, m, i::kC1);
  p = std::fma(p, m, i::kC0);
  return (p + e) * i::kLn2;
}

// FastLog of four values at once, the polynomial without fused operations.
inline __m128 FastLog(__m128 value) {
  namespace i = fast_log_internal;
  const __m128i bits = _mm_castps_si128(value);
  const __m128 m = _mm_castsi128_ps(_mm_or_si128(
      _mm_and_si128(bits, _mm_set1_epi32(static_cast<int>(i::kMantissaMask))),
      _mm_set1_epi32(static_cast<int>(i::kExponentOne))));
  const __m128 e = _mm_cvtepi32_ps(
      _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(255)),
                    _mm_set1_epi32(i::kExponentOffset)));
  __m128 p = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(i::kC4), m), _mm_set1_ps(i::kC3));
  p = _mm_add_ps(_mm_mul_ps(p, m), _mm_set1_ps(i::kC2));
  p = _mm_add_ps(_mm_mul_ps(p, m), _mm_set1_ps(i::kC1));
  p = _mm_add_ps(_mm_mul_ps(p, m), _mm_set1_ps(i::kC0));
  return _mm_mul_ps(_mm_add_ps(p, e), _mm_set1_ps(i::kLn2));
}

}  // namespace vexa

#endif  // VEXA_AE_FAST_LOG_H_
