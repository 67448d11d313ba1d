#include "image_proc/resample_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vexa {
namespace resample_internal {
namespace {

// Every 16-bit sum, read as signed: clamp((s + 32) >> 6) to [0, 255], the
// add not wrapping.
TEST(ResampleRowsTest, NarrowRowEightBitEverySum) {
  std::vector<uint16_t> acc(65536);
  for (int i = 0; i < 65536; ++i) acc[i] = static_cast<uint16_t>(i);
  // An odd count leaves a tail after the vector loop.
  const ptrdiff_t n = 65535;
  std::vector<uint8_t> out(65536, 0xab);
  NarrowRow(acc.data(), out.data(), n);
  int bad = 0;
  for (int i = 0; i < n; ++i) {
    const int v = (static_cast<int16_t>(acc[i]) + 32) >> 6;
    const int expected = v < 0 ? 0 : v > 255 ? 255 : v;
    bad += out[i] != expected;
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(out[65535], 0xab);
}

}  // namespace
}  // namespace resample_internal
}  // namespace vexa
