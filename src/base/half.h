// IEEE 754 binary16 ("half") values, converted from float by rounding to
// nearest with ties AWAY from zero, and back to float exactly.
//
// The HDRnet weight textures are defined by this rounding rule. `_Float16`,
// F16C and Imath round ties to even and so differ on exact ties, hence this
// small converter of our own.
//
//   half_float::half h(1.00048828125f);  // a tie: stored as 1.0009765625
//   float f = h;                          // 1.0009765625f
//   uint16_t bits = h.bits();             // 0x3c01
//
// Conversion from float, by magnitude m:
//   NaN               -> a quiet NaN of the same sign;
//   m >= 65520        -> infinity of the same sign (65520 is the tie between
//                        the largest half, 65504, and 2^16);
//   m < 2^-25         -> zero of the same sign;
//   otherwise         -> the nearest half, ties away from zero (so 2^-25 itself
//                        becomes the smallest subnormal, 2^-24).
#ifndef VEXA_BASE_HALF_H_
#define VEXA_BASE_HALF_H_

#include <cstdint>
#include <cstring>

namespace half_float {

namespace detail {

inline uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof(u));
  return u;
}

inline float BitsFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof(f));
  return f;
}

inline uint16_t FloatToHalfBits(float f) {
  const uint32_t u = FloatBits(f);
  const uint16_t sign = static_cast<uint16_t>((u >> 16) & 0x8000u);
  const uint32_t a = u & 0x7fffffffu;
  if (a > 0x7f800000u) return sign | 0x7e00u;    // NaN: quiet, sign kept.
  if (a >= 0x477ff000u) return sign | 0x7c00u;   // >= 65520: infinity.
  if (a >= 0x38800000u) {                        // >= 2^-14: a normal half.
    // Rebias the exponent (127 -> 15) and add half a half-ulp before
    // truncating: round half up on the magnitude, i.e. ties away from zero.
    // A carry out of the mantissa moves correctly into the exponent.
    return sign | static_cast<uint16_t>((a - (112u << 23) + 0x1000u) >> 13);
  }
  if (a < 0x33000000u) return sign;              // < 2^-25: zero.
  // Subnormal half: count units of 2^-24. The float is m * 2^(e - 150) with
  // the implicit bit in m, so the unit count is m / 2^(126 - e), and
  // 14 <= 126 - e <= 24 here.
  const uint32_t m = (a & 0x7fffffu) | 0x800000u;
  const int shift = 126 - static_cast<int>(a >> 23);
  return sign | static_cast<uint16_t>((m + (1u << (shift - 1))) >> shift);
}

inline float HalfBitsToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  const uint32_t exponent = (h >> 10) & 0x1fu;
  const uint32_t mantissa = h & 0x3ffu;
  if (exponent == 0) {
    // Zero or subnormal: mantissa * 2^-24 is exact in float.
    const float magnitude = static_cast<float>(mantissa) * BitsFloat(0x33800000u);
    return BitsFloat(FloatBits(magnitude) | sign);
  }
  if (exponent == 31) return BitsFloat(sign | 0x7f800000u | (mantissa << 13));
  return BitsFloat(sign | ((exponent + 112u) << 23) | (mantissa << 13));
}

}  // namespace detail

// A binary16 value, two bytes, so an array of them is exactly what GL reads
// as GL_HALF_FLOAT.
class half {
 public:
  // Positive zero.
  constexpr half() = default;
  explicit half(float f) : bits_(detail::FloatToHalfBits(f)) {}

  operator float() const { return detail::HalfBitsToFloat(bits_); }

  uint16_t bits() const { return bits_; }
  static half FromBits(uint16_t bits) {
    half h;
    h.bits_ = bits;
    return h;
  }

 private:
  uint16_t bits_ = 0;
};

static_assert(sizeof(half) == 2, "half must be exactly two bytes for GL uploads");

}  // namespace half_float

#endif  // VEXA_BASE_HALF_H_
