#include "image_raw/raw10_tile.h"

#include <algorithm>
#include <cstdint>

#include "base/logging.h"
#include "image_raw/raw10_unpack.h"

namespace vexa {
namespace {

bool IsBoundsQuery(const halide_buffer_t* b) {
  return b->host == nullptr && b->device == 0;
}

// The mirror rule, then held inside min..max. The clamp does nothing for the
// even-aligned ranges the stage is meant to get; it keeps reads inside the
// input when a caller's row range starts or ends on the wrong parity.
int MirrorInside(int x, int min, int max) {
  return std::clamp(MirrorBayerImage(x, min, max), min, max);
}

// out[x - out_begin_x] for pixels x in out_begin_x .. out_end_x - 1, with the
// boundary rule over the input columns in_min_x .. in_max_x (not empty).
// `in` points at the byte of pixel in_min_x, which starts a group.
void UnpackRaw10RowBounded(const uint8_t* in, int in_min_x, int in_max_x,
                           BoundaryCondition boundary_condition,
                           int out_begin_x, int out_end_x, uint16_t* out) {
  for (int x = out_begin_x; x < out_end_x; ++x) {
    int source = x;
    if (x < in_min_x || x > in_max_x) {
      if (boundary_condition == BoundaryCondition::kZeroPad) {
        out[x - out_begin_x] = 0;
        continue;
      }
      source = MirrorInside(x, in_min_x, in_max_x);
    }
    const int at = source - in_min_x;
    UnpackRaw10RowScalar(in, at, at + 1, &out[x - out_begin_x]);
  }
}

// Pair-unit form: out[0][u - out_begin_x] and out[1][u - out_begin_x] are
// pixels 2u and 2u + 1 for units u in out_begin_x .. out_end_x - 1, with the
// boundary rule over units bound_x_min .. bound_x_max (not empty). `in`
// points at the byte of pixel 2 * bound_x_min.
void UnpackRaw10RowBounded(const uint8_t* in, int bound_x_min, int bound_x_max,
                           BoundaryCondition boundary_condition,
                           int out_begin_x, int out_end_x, uint16_t** out) {
  for (int u = out_begin_x; u < out_end_x; ++u) {
    const int i = u - out_begin_x;
    int source = u;
    if (u < bound_x_min || u > bound_x_max) {
      if (boundary_condition == BoundaryCondition::kZeroPad) {
        out[0][i] = 0;
        out[1][i] = 0;
        continue;
      }
      // Mirroring the unit's even pixel over the pixel range moves the whole
      // unit, exactly as mirroring each of its pixels would.
      source = MirrorInside(2 * u, 2 * bound_x_min, 2 * bound_x_max + 1) >> 1;
    }
    const int unit = source - bound_x_min;
    uint16_t* pair[2] = {&out[0][i], &out[1][i]};
    UnpackRaw10RowScalar(in, unit, unit + 1, pair);
  }
}

// The output described in full-resolution pixels, plus element addressing.
struct OutputTile {
  bool planes;
  uint16_t* host;
  int64_t min0, extent0, min1, extent1;  // of the descriptor (units or pixels)
  int64_t stride1, stride2;

  // Row y of the mosaic, element of column min0.
  uint16_t* MosaicRow(int64_t y) const { return host + (y - min1) * stride1; }
  // Plane c at pair row v, element of unit min0.
  uint16_t* PlaneRow(int64_t v, int c) const {
    return host + (v - min1) * stride1 + c * stride2;
  }
};

void FillZero(uint16_t* p, int64_t n) { std::fill(p, p + n, uint16_t{0}); }

// Zeros for full-resolution row y of the output.
void ZeroRow(const OutputTile& o, int64_t y) {
  if (o.planes) {
    const int c = static_cast<int>(y & 1) * 2;
    FillZero(o.PlaneRow(y >> 1, c), o.extent0);
    FillZero(o.PlaneRow(y >> 1, c + 1), o.extent0);
  } else {
    FillZero(o.MosaicRow(y), o.extent0);
  }
}

}  // namespace

int MirrorBayerImage(int x, int min, int max) {
  const int64_t q = x >> 1;
  const int64_t q_min = min >> 1;
  const int64_t q_end = (int64_t{max} + 1) >> 1;
  if (q_min <= q && q < q_end) return x;
  const int64_t n = q_end - q_min;
  if (n <= 0) return x;
  int64_t m = (q - q_min) % (2 * n);
  if (m < 0) m += 2 * n;
  const int64_t q_mirrored = m <= n - 1 ? q_min + m : q_min + 2 * n - 1 - m;
  return static_cast<int>(2 * q_mirrored + (x & 1));
}

int UnpackRaw10Tile(int boundary_condition, halide_buffer_t* in,
                    halide_buffer_t* out) {
  const BoundaryCondition bc =
      static_cast<unsigned>(boundary_condition) > 2
          ? BoundaryCondition::kMirrorImage
          : static_cast<BoundaryCondition>(boundary_condition);

  CHECK_GE(in->dimensions, 2);
  CHECK(in->type.bits == 8) << "(" << int{in->type.bits} << " vs. 8)";
  CHECK_GE(out->dimensions, 2);
  CHECK(out->type.bits == 16) << "(" << int{out->type.bits} << " vs. 16)";

  // Kernels pass the whole packed frame as input and let this stage mirror
  // at its borders, so an output query never narrows the input.
  if (IsBoundsQuery(out)) return 0;
  if (IsBoundsQuery(in)) {
    if (bc == BoundaryCondition::kNone) {
      in->dim[0].min = (out->dim[0].min >> 1) * kRaw10BytesPerGroup;
      in->dim[0].extent = ((out->dim[0].extent + 1) >> 1) * kRaw10BytesPerGroup;
      in->dim[1].min = 2 * out->dim[1].min;
      in->dim[1].extent = 2 * out->dim[1].extent;
    }
    return 0;
  }

  OutputTile o;
  o.planes = out->dimensions > 2;
  if (o.planes) {
    CHECK_EQ(out->dim[2].min, 0);
    CHECK_EQ(out->dim[2].extent, 4);
  }
  const int in_min_x = in->dim[0].min;
  const int in_extent_x = in->dim[0].extent;
  CHECK_EQ(in_min_x % 5, 0);
  CHECK_EQ(in_extent_x % 5, 0);

  o.host = reinterpret_cast<uint16_t*>(out->host);
  o.min0 = out->dim[0].min;
  o.extent0 = out->dim[0].extent;
  o.min1 = out->dim[1].min;
  o.extent1 = out->dim[1].extent;
  o.stride1 = out->dim[1].stride;
  o.stride2 = o.planes ? out->dim[2].stride : 0;
  if (o.extent0 <= 0 || o.extent1 <= 0) return 0;

  // Both row unpackers write and read consecutive elements.
  CHECK_EQ(in->dim[0].stride, 1);
  CHECK_EQ(out->dim[0].stride, 1);

  // The output region in full-resolution pixels, exclusive ends.
  const int scale = o.planes ? 2 : 1;
  const int64_t ox0 = scale * o.min0, ox1 = scale * (o.min0 + o.extent0);
  const int64_t oy0 = scale * o.min1, oy1 = scale * (o.min1 + o.extent1);

  if (in_extent_x <= 0 || in->dim[1].extent <= 0) {
    // No sample to take or mirror.
    for (int64_t y = oy0; y < oy1; ++y) ZeroRow(o, y);
    return 0;
  }

  // The input region in pixels, inclusive ends; in_x0 starts a group.
  const int in_x0 = 4 * (in_min_x / 5);
  const int in_x1 = 4 * ((in_min_x + in_extent_x) / 5) - 1;
  const int in_y0 = in->dim[1].min;
  const int in_y1 = in->dim[1].min + in->dim[1].extent - 1;
  const int64_t in_stride = in->dim[1].stride;
  const auto in_row = [&](int64_t y) {
    return in->host + (y - in_y0) * in_stride;  // at pixel in_x0
  };

  if (ox0 >= in_x0 && ox1 - 1 <= in_x1 && oy0 >= in_y0 && oy1 - 1 <= in_y1) {
    const int prefetch = static_cast<int>(in_stride);
    if (o.planes) {
      const int u0 = static_cast<int>(o.min0 - in_x0 / 2);
      const int u1 = static_cast<int>(u0 + o.extent0);
      for (int64_t v = o.min1; v < o.min1 + o.extent1; ++v) {
        for (int c = 0; c < 4; c += 2) {
          uint16_t* planes[2] = {o.PlaneRow(v, c), o.PlaneRow(v, c + 1)};
          UnpackRaw10Row(in_row(2 * v + c / 2), u0, u1, planes, prefetch);
        }
      }
    } else {
      const int x0 = static_cast<int>(ox0 - in_x0);
      const int x1 = static_cast<int>(ox1 - in_x0);
      for (int64_t y = oy0; y < oy1; ++y) {
        UnpackRaw10Row(in_row(y), x0, x1, o.MosaicRow(y), prefetch);
      }
    }
    return 0;
  }

  // Some of the output lies outside the input: per row, a bounded left part,
  // a middle part inside the input and a bounded right part.
  for (int64_t y = oy0; y < oy1; ++y) {
    int64_t source_y = y;
    if (y < in_y0 || y > in_y1) {
      if (bc == BoundaryCondition::kZeroPad) {
        ZeroRow(o, y);
        continue;
      }
      source_y = MirrorInside(static_cast<int>(y), in_y0, in_y1);
    }
    const uint8_t* row = in_row(source_y);
    if (o.planes) {
      const int c = static_cast<int>(y & 1) * 2;
      uint16_t* dst0 = o.PlaneRow(y >> 1, c);
      uint16_t* dst1 = o.PlaneRow(y >> 1, c + 1);
      const int b0 = in_x0 / 2, b1 = (in_x1 + 1) / 2 - 1;  // units
      const int begin = static_cast<int>(o.min0);
      const int end = static_cast<int>(o.min0 + o.extent0);
      const int mid0 = std::clamp(b0, begin, end);
      const int mid1 = std::clamp(b1 + 1, mid0, end);
      uint16_t* left[2] = {dst0, dst1};
      UnpackRaw10RowBounded(row, b0, b1, bc, begin, mid0, left);
      uint16_t* middle[2] = {dst0 + (mid0 - begin), dst1 + (mid0 - begin)};
      UnpackRaw10Row(row, mid0 - b0, mid1 - b0, middle, 0);
      uint16_t* right[2] = {dst0 + (mid1 - begin), dst1 + (mid1 - begin)};
      UnpackRaw10RowBounded(row, b0, b1, bc, mid1, end, right);
    } else {
      uint16_t* dst = o.MosaicRow(y);
      const int begin = static_cast<int>(ox0), end = static_cast<int>(ox1);
      const int mid0 = std::clamp(in_x0, begin, end);
      const int mid1 = std::clamp(in_x1 + 1, mid0, end);
      UnpackRaw10RowBounded(row, in_x0, in_x1, bc, begin, mid0, dst);
      UnpackRaw10Row(row, mid0 - in_x0, mid1 - in_x0, dst + (mid0 - begin), 0);
      UnpackRaw10RowBounded(row, in_x0, in_x1, bc, mid1, end,
                            dst + (mid1 - begin));
    }
  }
  return 0;
}

}  // namespace vexa
