// How much darker than its base frame a re-exposed shot may be without
// blowing highlights that the raw frame shows are still intact.
//
// The raw frame's clipped samples are counted per 16 x 16 tile and Bayer
// position with a generated kernel (packed RAW10 or 16-bit mosaic frames).
// For every tile and position that holds a clipped sample, the smallest
// lens-shading gain at the tile's corners times the white-balance gain of
// that colour bounds the underexposure: the sample is clipped after those
// gains, so reducing the exposure by less than their product cannot bring
// detail back that the sensor recorded.
//
//   float safe = ComputeSafeUnderexposure(frame.raw, frame.sgm,
//                                         BayerPattern::kRGGB, wb, 1023,
//                                         context);
#ifndef VEXA_AE_SAFE_UNDEREXPOSURE_H_
#define VEXA_AE_SAFE_UNDEREXPOSURE_H_

#include <array>

#include "base/context.h"
#include "image_metadata/bayer_pattern.h"
#include "image_metadata/spatial_gain_map.h"
#include "image_raw/raw_image.h"

namespace vexa {

// Tile side of the clip map, in pixels.
constexpr int kSafeUnderexposureTileSize = 16;

// The safe underexposure factor of `raw`: the smallest product, over the
// tiles and Bayer positions holding a sample at or above `white_level`, of
// the smallest gain of `sgm` (four RGGB channels) at the tile's corners and
// the white-balance gain `wb_gains` (R, Gr, Gb, B) of the position's colour;
// at least 1. +infinity when no sample is clipped. `context` is passed to
// the kernel as its user context only.
//
// Frames that cannot be counted give 1 (no underexposure is known to be
// safe): layouts other than packed RAW10 and one-channel 16-bit, frames
// without a whole 2 x 2 quad, and kernel failures (logged at ERROR).
// `sgm` must not be empty, and `bayer_pattern` must be a standard or a
// quad pattern, four of each (fatal check).
float ComputeSafeUnderexposure(const RawReadView& raw,
                               const SpatialGainMap& sgm,
                               BayerPattern bayer_pattern,
                               std::array<float, 4> wb_gains, int white_level,
                               const Context& context);

}  // namespace vexa

#endif  // VEXA_AE_SAFE_UNDEREXPOSURE_H_
