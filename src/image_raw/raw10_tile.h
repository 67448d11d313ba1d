// Unpacking a region of a packed RAW10 frame for generated kernels.
//
// `UnpackRaw10Tile` is an extern stage: a generated kernel calls it with
// `halide_buffer_t` descriptors to obtain unpacked 16-bit samples, either as
// a mosaic (x, y) or as four quarter-resolution Bayer planes (u, v, c).
// Samples outside the packed input are mirrored, keeping the Bayer phase, or
// set to zero.
//
// Usage from a generator:
//   unpacked.define_extern("vexa::UnpackRaw10Tile",
//                          {static_cast<int>(BoundaryCondition::kMirrorImage),
//                           packed},
//                          UInt(16), {u, v, c}, NameMangling::CPlusPlus);
#ifndef VEXA_IMAGE_RAW_RAW10_TILE_H_
#define VEXA_IMAGE_RAW_RAW10_TILE_H_

#include <HalideRuntime.h>

namespace vexa {

// What the tile stage does with pixels outside its input region.
enum class BoundaryCondition : int {
  // None are expected. A bounds query on the input is answered with the
  // region a plane-form output needs; pixels that are still outside are
  // mirrored as under kMirrorImage.
  kNone = 0,
  // Taken from the mirrored position (see MirrorBayerImage).
  kMirrorImage = 1,
  // Zero.
  kZeroPad = 2,
};

// Mirrors position x (a column or a row) into the inclusive range min..max
// by whole pairs, so the result keeps x's parity and thus its Bayer colour:
// with rows 0..9, rows -1, -2, 10, 11 and 12 map to 1, 0, 8, 9 and 6.
// Positions inside the range are returned as they are. The range is meant to
// start on an even and end on an odd position; when it holds no whole pair
// there is nothing to mirror over and x is returned unchanged.
int MirrorBayerImage(int x, int min, int max);

// The extern stage. Fills `out` with RAW10 samples decoded from `in`.
//
// `in`: 8-bit, at least 2 dimensions; dimension 0 is the byte within a row
// (stride 1, min and extent multiples of 5), dimension 1 the row (stride in
// bytes). Its pixel columns are 4 * min0 / 5 .. 4 * (min0 + extent0) / 5 - 1
// and its rows min1 .. min1 + extent1 - 1 (first row even, even count).
// `out`: 16-bit with dimension 0 of stride 1; either exactly 2 dimensions,
// out(x, y) = pixel (x, y), or 3 or more with dimension 2 of min 0 and
// extent 4, out(u, v, c) = pixel (2u + (c & 1), 2v + (c >> 1)).
// `boundary_condition` is a BoundaryCondition; any other value (negatives
// too) acts as kMirrorImage.
//
// Bounds queries (a descriptor with neither host nor device): an `out` query
// changes nothing; an `in` query under kNone receives the input region of a
// plane-form output (bytes 5 * (min0 >> 1), extent 5 * ((extent0 + 1) >> 1);
// rows 2 * min1, extent 2 * extent1) and is left as it is otherwise.
//
// Returns 0 always. Broken descriptors (wrong element size or dimension
// count, a misaligned byte range, a channel dimension other than 0..3, a
// dimension-0 stride other than 1) are fatal checks. An input with no pixels
// gives zeros.
int UnpackRaw10Tile(int boundary_condition, halide_buffer_t* in,
                    halide_buffer_t* out);

}  // namespace vexa

#endif  // VEXA_IMAGE_RAW_RAW10_TILE_H_
