// Pixel arithmetic the sample camera services share.
#ifndef VEXA_TOOLS_HOST_COMMON_PIXEL_H_
#define VEXA_TOOLS_HOST_COMMON_PIXEL_H_

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace host_common {

// Rounds to the nearest byte, clamped first so that any float is defined.
inline uint8_t ToByte(float v) {
  return static_cast<uint8_t>(std::lround(std::min(255.0f, std::max(0.0f, v))));
}

// Full-range BT.601 Y, U, V bytes to 8-bit R, G, B.
inline void Bt601ToRgb(float y, uint8_t u8, uint8_t v8, uint8_t rgb[3]) {
  const float u = u8 - 128.0f, v = v8 - 128.0f;
  rgb[0] = ToByte(y + 1.402f * v);
  rgb[1] = ToByte(y - 0.344136f * u - 0.714136f * v);
  rgb[2] = ToByte(y + 1.772f * u);
}

}  // namespace host_common

#endif  // VEXA_TOOLS_HOST_COMMON_PIXEL_H_
