// Portable references of the RAW10 row unpackers.
#include <cstddef>
#include <cstdint>

#include "image_raw/raw10_unpack.h"

namespace vexa {
namespace {

// Pixel x of a row whose pixel 0 starts at `row`: only bytes of x's group.
uint16_t Raw10Pixel(const uint8_t* row, int64_t x) {
  const uint8_t* group = row + (x >> 2) * kRaw10BytesPerGroup;
  const int i = static_cast<int>(x & 3);
  return static_cast<uint16_t>((group[i] << 2) | ((group[4] >> (2 * i)) & 3));
}

}  // namespace

void UnpackRaw10RowScalar(const uint8_t* in, int x0, int x1, uint16_t* out) {
  for (int64_t x = x0; x < x1; ++x) out[x - x0] = Raw10Pixel(in, x);
}

void UnpackRaw10RowScalar(const uint8_t* in, int x0, int x1, uint16_t** out) {
  for (int64_t u = x0; u < x1; ++u) {
    out[0][u - x0] = Raw10Pixel(in, 2 * u);
    out[1][u - x0] = Raw10Pixel(in, 2 * u + 1);
  }
}

}  // namespace vexa
