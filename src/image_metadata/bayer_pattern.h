// Bayer colour orders of raw frames and the reordering of per-channel values
// between R, Gr, Gb, B order and a pattern's 2 x 2 cell order.
//
// Usage:
//   float black[4] = {r, gr, gb, b};
//   RggbToBayer(BayerPattern::kGRBG, black);  // now Gr, R, B, Gb
#ifndef VEXA_IMAGE_METADATA_BAYER_PATTERN_H_
#define VEXA_IMAGE_METADATA_BAYER_PATTERN_H_

#include <cstdint>

namespace vexa {

// Colour order of a raw frame's 2 x 2 cell, read in raster order. The quad
// orders are sensors whose colours come in 2 x 2 blocks of one colour; at the
// cell level they behave like the standard order of the same name.
enum class BayerPattern : int {
  kInvalid = 0,
  kRGGB = 1,
  kBGGR = 2,
  kGRBG = 3,
  kGBRG = 4,
  kQuadRGGB = 5,
  kQuadBGGR = 6,
  kQuadGRBG = 7,
  kQuadGBRG = 8,
  kNone = 9,
};

// The standard order of `pattern`: kRGGB..kGBRG are returned unchanged,
// kQuadRGGB..kQuadGBRG map to kRGGB..kGBRG. Any other value (kInvalid, kNone,
// out of range) is a broken invariant: fatal check.
BayerPattern QuadToStandardBayerPattern(BayerPattern pattern);

// Reorders four values in place from R, Gr, Gb, B to the raster order of
// `pattern`'s cell ((0,0), (1,0), (0,1), (1,1)), or back. Quad patterns count
// as their standard order. kRGGB leaves the values; kBGGR gives B, Gb, Gr, R;
// kGRBG gives Gr, R, B, Gb; kGBRG gives Gb, B, R, Gr. Each of these swaps
// undoes itself, which is why one call serves both directions.
// `values` must point to four elements; an invalid pattern is a fatal check
// (as in QuadToStandardBayerPattern). Defined for float and uint8_t.
template <typename T>
void RggbToBayer(BayerPattern pattern, T* values);

extern template void RggbToBayer<float>(BayerPattern pattern, float* values);
extern template void RggbToBayer<uint8_t>(BayerPattern pattern,
                                          uint8_t* values);

}  // namespace vexa

#endif  // VEXA_IMAGE_METADATA_BAYER_PATTERN_H_
