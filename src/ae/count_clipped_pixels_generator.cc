// Counting clipped raw samples per 16 x 16 tile and Bayer position, for the
// safe-underexposure estimate of re-exposure runs.
//
// count_clipped(x, y, c): of the 2 x 2 quads (qx, qy) of tile (x, y), that is
// 8x <= qx < 8x + 8, 8y <= qy < 8y + 8, how many have their Bayer position c
// sample (0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right) at
// white_level or above. Quads outside the frame are mirrored back into it with
// the edge quad repeated (period twice the quad count), so a tile that reaches
// past the right or bottom edge still counts 64 samples per position, and every
// sample keeps its Bayer position. An odd last column or row is not part of any
// quad.
//
// Two generators compute the same function:
//   count_clipped_pixels_raw16: a 2-D uint16 mosaic, read directly;
//   count_clipped_pixels_raw10: 2-D packed MIPI RAW10 bytes, unpacked four
//     quad rows at a time by the extern stage vexa::UnpackRaw10Tile (which
//     does the mirroring) into the scratch "unpacked". Its rows must start
//     even and come in whole quad rows. The runtime asks the stage for its
//     input region before the kernel checks its arguments, so the input must
//     be a 2-D 8-bit buffer whatever else is wrong with it: the stage treats
//     other element types as a broken invariant (fatal), and more than two
//     dimensions overrun the kernel's query descriptor.
// Both cut the work into one task per tile row; within a task the per-quad-
// column counts of the tile row live in the scratch "count_clipped_intm",
// eight 16-bit lanes per vector, and are then summed per tile.
#include <functional>
#include <vector>

#include "Halide.h"

namespace {

using Halide::Expr;
using Halide::ExternFuncArgument;
using Halide::Func;
using Halide::NameMangling;
using Halide::RDom;
using Halide::RVar;
using Halide::TailStrategy;
using Halide::UInt;
using Halide::Var;

// Quads per tile side (16 pixels).
constexpr int kQuadsPerTile = 8;
// 16-bit lanes of an SSE register.
constexpr int kLanes = 8;
// Matches vexa::BoundaryCondition::kMirrorImage of image_raw/raw10_tile.h.
constexpr int kMirrorImage = 1;

// Quad q mirrored into [q_min, q_min + n) with the edge quad repeated:
// ... 1 0 | 0 1 2 ... n-2 n-1 | n-1 n-2 ... The final clamp changes nothing
// for n > 0; it tells bounds inference that only the frame is read.
Expr MirrorQuad(Expr q, Expr q_min, Expr n) {
  Expr m = (q - q_min) % (2 * n);  // Euclidean: 0 <= m < 2n
  Expr r = Halide::select(m < n, m, 2 * n - 1 - m);
  return Halide::clamp(q_min + r, q_min, q_min + n - 1);
}

// count_clipped(x, y, c) = 0, then += intm(quad_x(8x + r), y, c): the sum of
// the per-quad-column counts of each tile's eight quad columns.
void DefineTileSums(Func count_clipped, Func intm, const RDom& r,
                    const std::function<Expr(Expr)>& quad_x, const Var& x,
                    const Var& y, const Var& c) {
  count_clipped(x, y, c) = Halide::cast<uint16_t>(0);
  count_clipped(x, y, c) += intm(quad_x(kQuadsPerTile * x + r), y, c);
}

class CountClippedPixelsRaw16
    : public Halide::Generator<CountClippedPixelsRaw16> {
 public:
  Input<Halide::Buffer<uint16_t>> input{"input", 2};
  Input<uint16_t> white_level{"white_level"};
  Output<Halide::Buffer<uint16_t>> count_clipped{"count_clipped", 3};

  void generate() {
    // ---- Algorithm ----
    Expr qx_min = input.dim(0).min() / 2, qx_count = input.dim(0).extent() / 2;
    Expr qy_min = input.dim(1).min() / 2, qy_count = input.dim(1).extent() / 2;

    // Per quad column of the frame and tile row y: how many of the tile
    // row's 8 (mirrored) quad rows hold a clipped sample of position c.
    RDom ry(0, kQuadsPerTile, "ry");
    Expr row = 2 * MirrorQuad(kQuadsPerTile * y_ + ry, qy_min, qy_count) + c_ / 2;
    Expr col = 2 * qx_ + c_ % 2;
    intm_(qx_, y_, c_) = Halide::cast<uint16_t>(0);
    intm_(qx_, y_, c_) +=
        Halide::select(input(col, row) >= white_level, Halide::cast<uint16_t>(1),
                       Halide::cast<uint16_t>(0));
    intm_ry_ = ry;

    DefineTileSums(
        count_clipped, intm_, r_,
        [&](Expr q) { return MirrorQuad(q, qx_min, qx_count); }, x_, y_, c_);

    add_requirement(
        count_clipped.dim(2).min() >= 0 &&
            count_clipped.dim(2).min() + count_clipped.dim(2).extent() <= 4,
        "count_clipped channels must lie within 0 to 3");

    // ---- Schedule ----
    // Zeroing the map is cheap; the counting runs one task per tile row.
    count_clipped.update().reorder(r_, x_, c_, y_).parallel(y_);
    // The quad columns of one tile row, eight per vector (16 pixels read as
    // a pair of loads deinterleaved). GuardWithIf: the frame's quad count
    // need not be a multiple of 8, and nothing outside it may be read.
    intm_.compute_at(count_clipped, y_)
        .vectorize(qx_, kLanes, TailStrategy::GuardWithIf);
    intm_.update()
        .reorder(qx_, intm_ry_, c_, y_)
        .vectorize(qx_, kLanes, TailStrategy::GuardWithIf);
  }

 private:
  Var x_{"x"}, y_{"y"}, c_{"c"}, qx_{"qx"};
  Func intm_{"count_clipped_intm"};
  RDom r_{0, kQuadsPerTile, "r"};
  RDom intm_ry_;
};

class CountClippedPixelsRaw10
    : public Halide::Generator<CountClippedPixelsRaw10> {
 public:
  Input<Halide::Buffer<uint8_t>> input{"input", 2};
  Input<uint16_t> white_level{"white_level"};
  Output<Halide::Buffer<uint16_t>> count_clipped{"count_clipped", 3};

  void generate() {
    // ---- Algorithm ----
    // unpacked(qx, qy, c): the sample of position c of quad (qx, qy); the
    // stage mirrors quads outside the frame itself and reads the whole
    // packed frame it is given.
    std::vector<ExternFuncArgument> args = {Expr(kMirrorImage), input};
    unpacked_.define_extern("vexa::UnpackRaw10Tile", args, UInt(16),
                            {qx_, qy_, c_}, NameMangling::CPlusPlus);

    RDom ry(0, kQuadsPerTile, "ry");
    intm_(qx_, y_, c_) = Halide::cast<uint16_t>(0);
    intm_(qx_, y_, c_) +=
        Halide::select(unpacked_(qx_, kQuadsPerTile * y_ + ry, c_) >= white_level,
                       Halide::cast<uint16_t>(1), Halide::cast<uint16_t>(0));

    DefineTileSums(count_clipped, intm_, r_, [](Expr q) { return q; }, x_, y_, c_);

    add_requirement(
        count_clipped.dim(2).min() >= 0 &&
            count_clipped.dim(2).min() + count_clipped.dim(2).extent() <= 4,
        "count_clipped channels must lie within 0 to 3");
    // The stage mirrors at the last row of its input, not at the last whole
    // quad row: an odd last row would stand in for the top half of a
    // mirrored quad. Callers crop such frames to whole quad rows.
    add_requirement(input.dim(1).min() % 2 == 0 && input.dim(1).extent() % 2 == 0,
                    "RAW10 input must start on an even row and hold an even "
                    "number of rows");
    // The stage writes all four positions at once.
    intm_.bound(c_, 0, 4);

    // ---- Schedule ----
    count_clipped.update().reorder(r_, x_, c_, y_).parallel(y_);
    // A tile row's 8 quad rows are unpacked in two chunks of four, so no
    // more than four rows of every quad column are in memory at a time.
    RVar ryo("ryo"), ryi("ryi");
    intm_.compute_at(count_clipped, y_)
        .vectorize(qx_, kLanes, TailStrategy::GuardWithIf);
    intm_.update()
        .split(ry, ryo, ryi, 4)
        .reorder(qx_, c_, ryi, ryo, y_)
        .vectorize(qx_, kLanes, TailStrategy::GuardWithIf);
    unpacked_.compute_at(intm_, ryo);
  }

 private:
  Var x_{"x"}, y_{"y"}, c_{"c"}, qx_{"qx"}, qy_{"qy"};
  Func unpacked_{"unpacked"};
  Func intm_{"count_clipped_intm"};
  RDom r_{0, kQuadsPerTile, "r"};
};

}  // namespace

HALIDE_REGISTER_GENERATOR(CountClippedPixelsRaw16, count_clipped_pixels_raw16)
HALIDE_REGISTER_GENERATOR(CountClippedPixelsRaw10, count_clipped_pixels_raw10)
