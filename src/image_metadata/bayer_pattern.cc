/*
 * Maps quad Bayer orders onto their standard orders and permutes four values from R, Gr, Gb, B
 * order into a pattern's cell order. RggbToBayer reduces the pattern through
 * QuadToStandardBayerPattern first, so both share its fatal check on non-patterns.
 */
#include "image_metadata/bayer_pattern.h"

#include <cstdint>
#include <utility>

#include "base/logging.h"

namespace vexa {

BayerPattern QuadToStandardBayerPattern(BayerPattern pattern) {
  const int value = static_cast<int>(pattern);
  if (value >= static_cast<int>(BayerPattern::kRGGB) &&
      value <= static_cast<int>(BayerPattern::kGBRG)) {
    return pattern;
  }
  if (value >= static_cast<int>(BayerPattern::kQuadRGGB) &&
      value <= static_cast<int>(BayerPattern::kQuadGBRG)) {
    // Each quad value sits four above its standard order: kQuadGRBG (7) becomes kGRBG (3).
    return static_cast<BayerPattern>(value - 4);
  }
  // Every frame reaching the callers carries one of the eight orders.
  CHECK(0);
  return BayerPattern::kInvalid;
}

template <typename T>
void RggbToBayer(BayerPattern pattern, T* values) {
  switch (QuadToStandardBayerPattern(pattern)) {
    case BayerPattern::kRGGB:
      break;
    // Each pattern uses two swaps of disjoint pairs, so applying the same case twice restores R,
    // Gr, Gb, B.
    case BayerPattern::kBGGR:
      std::swap(values[0], values[3]);
      std::swap(values[1], values[2]);
      break;
    case BayerPattern::kGRBG:
      std::swap(values[0], values[1]);
      std::swap(values[2], values[3]);
      break;
    case BayerPattern::kGBRG:
      std::swap(values[0], values[2]);
      std::swap(values[1], values[3]);
      break;
    default:
      break;  // Unreachable: the reduction above only returns the four.
  }
}

// Explicit instantiations backing the extern declarations; other element types have no definition
// to link against.
template void RggbToBayer<float>(BayerPattern pattern, float* values);
template void RggbToBayer<uint8_t>(BayerPattern pattern, uint8_t* values);

}  // namespace vexa
