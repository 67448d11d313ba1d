#include "base/half.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace half_float {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(HalfTest, ConversionTable) {
  const float sub = std::ldexp(1.0f, -24);  // smallest subnormal half
  struct Case {
    const char* what;
    float in;
    uint16_t bits;
  } cases[] = {
      {"zero", 0.0f, 0x0000},
      {"negative zero", -0.0f, 0x8000},
      {"one", 1.0f, 0x3c00},
      {"minus two", -2.0f, 0xc000},
      {"exact third bit", 1.0009765625f, 0x3c01},
      // Ties: where ties-to-even would go down, ties-away goes up.
      {"tie above 1", 1.00048828125f, 0x3c01},
      {"tie below -1", -1.00048828125f, 0xbc01},
      {"just under the tie", std::nextafter(1.00048828125f, 0.0f), 0x3c00},
      {"tie between odd and even", 1.00146484375f, 0x3c02},
      {"tie at 2048 (ulp 2)", 2049.0f, 0x6801},
      // Overflow.
      {"largest half", 65504.0f, 0x7bff},
      {"just under 65520", std::nextafter(65520.0f, 0.0f), 0x7bff},
      {"65520", 65520.0f, 0x7c00},
      {"-65520", -65520.0f, 0xfc00},
      {"1e9", 1e9f, 0x7c00},
      {"infinity", kInf, 0x7c00},
      {"-infinity", -kInf, 0xfc00},
      // Subnormals.
      {"smallest subnormal", sub, 0x0001},
      {"2^-25 rounds up", sub / 2, 0x0001},
      {"-2^-25 rounds down", -sub / 2, 0x8001},
      {"just under 2^-25", std::nextafter(sub / 2, 0.0f), 0x0000},
      {"just under -2^-25", -std::nextafter(sub / 2, 0.0f), 0x8000},
      {"tiny", 1e-30f, 0x0000},
      {"2.5 units", 2.5f * sub, 0x0003},
      {"largest subnormal", 1023.0f * sub, 0x03ff},
      {"tie to smallest normal", 1023.5f * sub, 0x0400},
      {"smallest normal", std::ldexp(1.0f, -14), 0x0400},
      {"float subnormal", std::numeric_limits<float>::denorm_min(), 0x0000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(half(c.in).bits(), c.bits) << c.what << ": " << c.in;
  }
}

TEST(HalfTest, NaNStaysNaNWithItsSign) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const half h(nan);
  EXPECT_EQ(h.bits() & 0x7c00, 0x7c00);
  EXPECT_NE(h.bits() & 0x03ff, 0);
  EXPECT_EQ(h.bits() & 0x8000, 0);
  EXPECT_TRUE(std::isnan(static_cast<float>(h)));
  EXPECT_EQ(half(-nan).bits() & 0x8000, 0x8000);
  // A signalling NaN whose payload sits below the half mantissa stays NaN.
  uint32_t snan_bits = 0x7f800001u;
  float snan;
  std::memcpy(&snan, &snan_bits, sizeof(snan));
  EXPECT_TRUE(std::isnan(static_cast<float>(half(snan))));
}

// Every half converts to a float and back to the same bits; infinities and
// subnormals included.
TEST(HalfTest, EveryHalfRoundTrips) {
  for (uint32_t b = 0; b <= 0xffff; ++b) {
    const half h = half::FromBits(static_cast<uint16_t>(b));
    const float f = h;
    if ((b & 0x7c00) == 0x7c00 && (b & 0x03ff) != 0) {
      EXPECT_TRUE(std::isnan(f)) << std::hex << b;
      continue;
    }
    ASSERT_EQ(half(f).bits(), b) << std::hex << b << " -> " << f;
  }
}

// Between every two neighbouring finite halves of the same sign, the exact
// midpoint goes to the one of larger magnitude and the floats on either side
// of it go to the nearer one.
TEST(HalfTest, EveryMidpointRoundsAwayFromZero) {
  for (uint32_t sign : {0x0000u, 0x8000u}) {
    for (uint32_t m = 0; m < 0x7bff; ++m) {
      const uint16_t lo_bits = static_cast<uint16_t>(sign | m);
      const uint16_t hi_bits = static_cast<uint16_t>(sign | (m + 1));
      const double lo = static_cast<float>(half::FromBits(lo_bits));
      const double hi = static_cast<float>(half::FromBits(hi_bits));
      // Halves have 11 significant bits, so the midpoint is exact in float.
      const float mid = static_cast<float>((lo + hi) / 2);
      ASSERT_EQ(static_cast<double>(mid), (lo + hi) / 2);
      ASSERT_EQ(half(mid).bits(), hi_bits) << mid;
      ASSERT_EQ(half(std::nextafter(mid, 0.0f)).bits(), lo_bits) << mid;
      ASSERT_EQ(half(std::nextafter(mid, sign ? -kInf : kInf)).bits(), hi_bits) << mid;
    }
  }
}

}  // namespace
}  // namespace half_float
