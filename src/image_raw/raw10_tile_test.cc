/*
 * Tests the RAW10 tile stage against a plain model: MirrorBayerImage through a table and a parity
 * sweep, then UnpackRaw10Tile over synthetic packed frames. Each parameterised case builds a Frame
 * of known samples and describes a window of it with InputWindow. It fills a padded output with
 * kUntouched, calls the stage and compares every element with Expected, which applies the boundary
 * rule over that window. Spot tests pin single mirrored positions, an odd row count and empty
 * outputs. Query tests check what bounds queries may change, and death tests cover broken
 * descriptors.
 */
#include "image_raw/raw10_tile.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "image_raw/raw_test_util.h"

namespace vexa {
namespace {

using testing_internal::ExactBuffer;
using testing_internal::PackRaw10;
using testing_internal::RandomSamples;

// Fill value for output elements the stage must not write; decoded samples are 10-bit codes below
// 1024 and zero padding writes 0, so neither can be taken for it.
constexpr uint16_t kUntouched = 0xBEEF;

// Covers positions inside the range, one and two pairs past either end, far positions such as 20
// and -20, and the range 4..7 that does not start at 0: its pairs are 4-5 and 6-7, so 8 reflects
// onto pair 6-7 and keeps its even parity, giving 6.
TEST(MirrorBayerImageTest, Table) {
  struct Case {
    int x, min, max, expected;
  };
  const Case cases[] = {
      {-1, 0, 9, 1},  {-2, 0, 9, 0},   {10, 0, 9, 8},  {11, 0, 9, 9},
      {12, 0, 9, 6},  {5, 0, 9, 5},    {0, 0, 9, 0},   {9, 0, 9, 9},
      {-3, 0, 9, 3},  {20, 0, 9, 0},   {21, 0, 9, 1},  {-20, 0, 9, 0},
      {1, 4, 7, 7},   {8, 4, 7, 6},    {-1, 4, 7, 7},  {3, 4, 7, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MirrorBayerImage(c.x, c.min, c.max), c.expected)
        << "x=" << c.x << " range " << c.min << ".." << c.max;
  }
}

// Every range here starts on an even and ends on an odd position with one to six whole pairs; for
// each, all x in -60..60 must land in the range with their parity kept.
TEST(MirrorBayerImageTest, StaysInRangeAndKeepsParity) {
  for (int min = -4; min <= 4; min += 2) {
    for (int max = min + 1; max <= min + 11; max += 2) {
      for (int x = -60; x <= 60; ++x) {
        const int m = MirrorBayerImage(x, min, max);
        ASSERT_GE(m, min) << x << " " << min << " " << max;
        ASSERT_LE(m, max) << x << " " << min << " " << max;
        ASSERT_EQ(m & 1, x & 1) << x << " " << min << " " << max;
      }
    }
  }
}

// Ranges 0..-1 and 0..0 hold no whole pair, so each x, inside them or not, comes back unchanged.
TEST(MirrorBayerImageTest, RangeWithoutWholePairDoesNotDivideByZero) {
  EXPECT_EQ(MirrorBayerImage(5, 0, -1), 5);
  EXPECT_EQ(MirrorBayerImage(-3, 0, 0), -3);
  EXPECT_EQ(MirrorBayerImage(0, 0, 0), 0);
}

// A packed RAW10 frame with known samples; the last row ends exactly where
// its memory ends.
struct Frame {
  // width must be a multiple of 4, since each row's packed size is width / 4 * 5, and stride must
  // be at least that size.
  Frame(int width, int height, int stride, uint32_t seed)
      : width(width),
        height(height),
        stride(stride),
        truth(RandomSamples(static_cast<size_t>(width) * height, 10, seed)),
        bytes(std::make_unique<ExactBuffer<uint8_t>>(
            static_cast<size_t>(stride) * (height - 1) + width / 4 * 5)) {
    // Filling first leaves the gap bytes between rows, where stride exceeds a row's packed size,
    // at a fixed pattern instead of packed samples.
    std::memset(bytes->data(), 0xA5, bytes->size());
    for (int y = 0; y < height; ++y) {
      PackRaw10(&truth[static_cast<size_t>(y) * width], width,
                bytes->data() + static_cast<size_t>(y) * stride);
    }
  }
  // Truth sample of pixel (x, y); rows of truth lie width samples apart.
  uint16_t at(int x, int y) const {
    return truth[static_cast<size_t>(y) * width + x];
  }

  int width, height, stride;
  std::vector<uint16_t> truth;
  std::unique_ptr<ExactBuffer<uint8_t>> bytes;
};

// Minimal halide_buffer_t with room for four dimensions held inline. A copy keeps b.dim pointing
// at the source's dims, which is why SameDescriptor compares the dims arrays and not b.dim.
struct Buffer {
  halide_buffer_t b = {};
  halide_dimension_t dims[4] = {};

  // bits is 8 for packed input and 16 for samples; d may hold at most four dimensions, each given
  // as {min, extent, stride, flags}. A null host with no device makes the descriptor a bounds
  // query.
  Buffer(int bits, void* host, std::vector<halide_dimension_t> d) {
    b.host = static_cast<uint8_t*>(host);
    b.type = halide_type_t(halide_type_uint, bits);
    b.dimensions = static_cast<int>(d.size());
    for (size_t i = 0; i < d.size(); ++i) dims[i] = d[i];
    b.dim = dims;
  }
};

// The input descriptor of pixel columns x0 .. x0 + w - 1 (x0, w multiples of
// 4) and rows y0 .. y0 + h - 1 of `frame`.
Buffer InputWindow(Frame& frame, int x0, int w, int y0, int h) {
  // host points at the window's first byte, matching dimension 0's min: x0 = 8, y0 = 2 gives byte
  // min 10 and host = data + 2 * stride + 10.
  uint8_t* host = frame.bytes->data() + static_cast<size_t>(y0) * frame.stride +
                  x0 / 4 * 5;
  return Buffer(8, host,
                {{x0 / 4 * 5, w / 4 * 5, 1, 0}, {y0, h, frame.stride, 0}});
}

// Sample of pixel (x, y) by the boundary rule over the window; for a window
// of no pixels everything is 0.
uint16_t Expected(const Frame& frame, int wx0, int ww, int wy0, int wh,
                  BoundaryCondition bc, int x, int y) {
  // Matches the stage's zeros for a window with no pixels; without it, mirroring over an empty
  // range returns the coordinate unchanged and frame.at would read outside the window.
  if (ww <= 0 || wh <= 0) return 0;
  const int wx1 = wx0 + ww - 1, wy1 = wy0 + wh - 1;
  // Columns and rows are handled independently: under kZeroPad a pixel outside in either direction
  // is 0, otherwise each coordinate is mirrored by pairs over the window's own range, not the
  // frame's.
  if (x < wx0 || x > wx1) {
    if (bc == BoundaryCondition::kZeroPad) return 0;
    x = MirrorBayerImage(x, wx0, wx1);
  }
  if (y < wy0 || y > wy1) {
    if (bc == BoundaryCondition::kZeroPad) return 0;
    y = MirrorBayerImage(y, wy0, wy1);
  }
  return frame.at(x, y);
}

struct TileCase {
  std::string name;
  // Whether the output has the channel dimension of four Bayer planes.
  bool planes;
  int boundary;                        // as passed to the stage
  BoundaryCondition expected_rule;     // the rule the result must follow
  // Output region in output coordinates: units and pair rows in plane form, pixels and rows in
  // mosaic form.
  int out_min0, out_extent0, out_min1, out_extent1;
  int frame_width, frame_height;
  int wx0, ww, wy0, wh;                // input window in pixels
};

class UnpackRaw10TileTest : public ::testing::TestWithParam<TileCase> {};

// Output rows are padded by 3 elements and planes by one row, all holding
// kUntouched, to catch writes outside the described region.
TEST_P(UnpackRaw10TileTest, MatchesBoundaryRule) {
  const TileCase& t = GetParam();
  // Seven bytes of stride padding per row keep rows apart, so a stage that ignored the row stride
  // would decode gap bytes.
  Frame frame(t.frame_width, t.frame_height, t.frame_width / 4 * 5 + 7, 42);
  Buffer in = InputWindow(frame, t.wx0, t.ww, t.wy0, t.wh);
  // Snapshot of the input dimensions, to show that a real call leaves the input descriptor as it
  // was.
  const halide_dimension_t in_dims[2] = {in.dims[0], in.dims[1]};

  // Three padding elements after each row and one padding row after each plane: extents 8 by 8
  // give a row stride of 11 and a plane stride of 99.
  const int row_stride = t.out_extent0 + 3;
  const int plane_stride = row_stride * (t.out_extent1 + 1);
  const int planes = t.planes ? 4 : 1;
  std::vector<uint16_t> out(static_cast<size_t>(plane_stride) * planes,
                            kUntouched);
  std::vector<halide_dimension_t> dims = {
      {t.out_min0, t.out_extent0, 1, 0}, {t.out_min1, t.out_extent1, row_stride, 0}};
  // Channel dimension: min 0, extent 4, planes plane_stride elements apart.
  if (t.planes) dims.push_back({0, 4, plane_stride, 0});
  Buffer o(16, out.data(), dims);

  EXPECT_EQ(UnpackRaw10Tile(t.boundary, &in.b, &o.b), 0);
  EXPECT_EQ(std::memcmp(in_dims, in.dims, sizeof(in_dims)), 0);

  // Walks the padding too: the row at r == out_extent1 and the columns from out_extent0 up must
  // still hold kUntouched.
  for (int c = 0; c < planes; ++c) {
    for (int r = 0; r <= t.out_extent1; ++r) {
      for (int i = 0; i < row_stride; ++i) {
        const uint16_t got = out[c * plane_stride + r * row_stride + i];
        if (r == t.out_extent1 || i >= t.out_extent0) {
          ASSERT_EQ(got, kUntouched) << "padding c=" << c << " r=" << r << " i=" << i;
          continue;
        }
        // Plane element (u, v) of channel c is pixel (2u + (c & 1), 2v + (c >> 1)); u = 60, v =
        // 28, c = 3 is pixel (121, 57).
        int x = t.out_min0 + i, y = t.out_min1 + r;
        if (t.planes) {
          x = 2 * x + (c & 1);
          y = 2 * y + (c >> 1);
        }
        ASSERT_EQ(got, Expected(frame, t.wx0, t.ww, t.wy0, t.wh,
                                t.expected_rule, x, y))
            << "pixel (" << x << ", " << y << ") c=" << c;
      }
    }
  }
}

// Enum forms fill expected_rule, int forms the boundary argument.
constexpr auto kMirror = BoundaryCondition::kMirrorImage;
constexpr auto kZero = BoundaryCondition::kZeroPad;
constexpr int kM = static_cast<int>(kMirror);
constexpr int kZ = static_cast<int>(kZero);

// Each case gives the output region, the frame size and the input window in pixels; Expected
// mirrors over the window, so in the windowed cases the frame bytes around the window exist but
// must not be used.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnpackRaw10TileTest,
    ::testing::Values(
        // 8 x 8 units at (60, 28) over 128 x 64 pixels: the right 4 units and
        // the bottom 4 pair rows lie outside.
        TileCase{"PlaneRightBottomMirror", true, kM, kMirror, 60, 8, 28, 8,
                 128, 64, 0, 128, 0, 64},
        TileCase{"PlaneRightBottomZero", true, kZ, kZero, 60, 8, 28, 8, 128, 64,
                 0, 128, 0, 64},
        TileCase{"PlaneTopLeftCornerMirror", true, kM, kMirror, -3, 8, -2, 6,
                 32, 8, 0, 32, 0, 8},
        TileCase{"PlaneTopLeftCornerZero", true, kZ, kZero, -3, 8, -2, 6, 32, 8,
                 0, 32, 0, 8},
        TileCase{"MosaicCornerMirror", false, kM, kMirror, -6, 16, -4, 10, 32,
                 8, 0, 32, 0, 8},
        TileCase{"MosaicCornerZero", false, kZ, kZero, -6, 16, -4, 10, 32, 8, 0,
                 32, 0, 8},
        TileCase{"MosaicFarOutsideMirror", false, kM, kMirror, 70, 40, 9, 12, 32,
                 8, 0, 32, 0, 8},
        TileCase{"MosaicWideMirror", false, kM, kMirror, -9, 150, -3, 14, 128,
                 8, 0, 128, 0, 8},
        // Inside the input: the fast path, on a window that does not start at
        // the frame's origin.
        TileCase{"MosaicInsideWindow", false, kM, kMirror, 9, 101, 3, 4, 128,
                 10, 8, 112, 2, 8},
        TileCase{"PlaneInsideWindow", true, kZ, kZero, 5, 45, 1, 3, 128, 10, 8,
                 112, 2, 8},
        TileCase{"PlaneAroundWindowMirror", true, kM, kMirror, 0, 64, 0, 5, 128,
                 10, 8, 112, 2, 8},
        // Values outside the enumeration, and kNone, mirror.
        TileCase{"BoundarySevenMirrors", true, 7, kMirror, 60, 8, 28, 8, 128,
                 64, 0, 128, 0, 64},
        TileCase{"BoundaryMinusOneMirrors", false, -1, kMirror, -6, 16, -4, 10,
                 32, 8, 0, 32, 0, 8},
        TileCase{"BoundaryNoneMirrors", true, 0, kMirror, -3, 8, -2, 6, 32, 8,
                 0, 32, 0, 8},
        // No input pixels: nothing to mirror from, zeros, no crash.
        TileCase{"EmptyInputColumns", true, kM, kMirror, 0, 4, 0, 2, 32, 8, 0,
                 0, 0, 8},
        TileCase{"EmptyInputRows", false, kM, kMirror, 0, 8, 0, 2, 32, 8, 0, 32,
                 0, 0}),
    [](const ::testing::TestParamInfo<TileCase>& info) {
      // Case names become the test names.
      return info.param.name;
    });

// A stride of 160 equals 128 / 4 * 5, so rows are contiguous; output rows are 8 elements apart and
// planes 64.
TEST(UnpackRaw10TileSpotTest, MirroredPairsKeepTheirBayerColour) {
  Frame frame(128, 64, 160, 7);
  Buffer in = InputWindow(frame, 0, 128, 0, 64);
  std::vector<uint16_t> out(8 * 8 * 4);
  Buffer o(16, out.data(), {{60, 8, 1, 0}, {28, 8, 8, 0}, {0, 4, 64, 0}});
  ASSERT_EQ(UnpackRaw10Tile(kM, &in.b, &o.b), 0);
  auto at = [&](int u, int v, int c) {
    return out[(u - 60) + (v - 28) * 8 + c * 64];
  };
  for (int c = 0; c < 4; ++c) {
    // Unit 64 (pixels 128, 129) mirrors to unit 63; pair row 32 (rows 64,
    // 65) to pair row 31.
    EXPECT_EQ(at(64, 28, c), frame.at(126 + (c & 1), 56 + (c >> 1)));
    // Unit 67 lies four pairs past the last unit 63 and mirrors onto unit 60, pixels 120 and 121.
    EXPECT_EQ(at(67, 28, c), frame.at(120 + (c & 1), 56 + (c >> 1)));
    EXPECT_EQ(at(60, 32, c), frame.at(120 + (c & 1), 62 + (c >> 1)));
    // Both coordinates outside: unit 67 mirrors to 60, and pair row 35, four past the last pair
    // row 31, to 28, rows 56 and 57.
    EXPECT_EQ(at(67, 35, c), frame.at(120 + (c & 1), 56 + (c >> 1)));
  }
}

TEST(UnpackRaw10TileSpotTest, OddRowCountMirrorsInsideTheInput) {
  // Three rows break the even-row assumption; mirrored rows must still be
  // rows of the input (the exact-size buffer faults otherwise).
  Frame frame(16, 3, 20, 9);
  Buffer in = InputWindow(frame, 0, 16, 0, 3);
  std::vector<uint16_t> out(16 * 8);
  // Output rows -2..5 reach past both ends of rows 0..2; only the return value and the absence of
  // a fault are checked.
  Buffer o(16, out.data(), {{0, 16, 1, 0}, {-2, 8, 16, 0}});
  EXPECT_EQ(UnpackRaw10Tile(kM, &in.b, &o.b), 0);
}

TEST(UnpackRaw10TileSpotTest, EmptyOutputWritesNothing) {
  Frame frame(16, 2, 20, 3);
  Buffer in = InputWindow(frame, 0, 16, 0, 2);
  // Each descriptor below has an extent of 0 in one dimension, so neither call may write.
  uint16_t out[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
  // Plane form with no units per row.
  Buffer o(16, out, {{0, 0, 1, 0}, {0, 2, 4, 0}, {0, 4, 1, 0}});
  EXPECT_EQ(UnpackRaw10Tile(kM, &in.b, &o.b), 0);
  // Mosaic form with no rows, under kZeroPad.
  Buffer m(16, out, {{-4, 4, 1, 0}, {0, 0, 4, 0}});
  EXPECT_EQ(UnpackRaw10Tile(kZ, &in.b, &m.b), 0);
  for (uint16_t v : out) EXPECT_EQ(v, kUntouched);
}

// Compares host, device, the dimension count and all four inline dims slots, unused slots
// included.
bool SameDescriptor(const Buffer& a, const Buffer& b) {
  return a.b.host == b.b.host && a.b.device == b.b.device &&
         a.b.dimensions == b.b.dimensions &&
         std::memcmp(a.dims, b.dims, sizeof(a.dims)) == 0;
}

// A null-host output makes each call a bounds query on out; under every rule the descriptors and
// the frame bytes must stay the same.
TEST(UnpackRaw10TileQueryTest, OutputQueryChangesNothing) {
  Frame frame(32, 4, 40, 5);
  for (int bc : {0, 1, 2}) {
    Buffer in = InputWindow(frame, 0, 32, 0, 4);
    Buffer out(16, nullptr, {{-2, 8, 1, 0}, {-1, 4, 8, 0}, {0, 4, 32, 0}});
    const Buffer in_before = in, out_before = out;
    const std::vector<uint8_t> bytes(frame.bytes->data(),
                                     frame.bytes->data() + frame.bytes->size());
    EXPECT_EQ(UnpackRaw10Tile(bc, &in.b, &out.b), 0);
    EXPECT_TRUE(SameDescriptor(in, in_before));
    EXPECT_TRUE(SameDescriptor(out, out_before));
    EXPECT_EQ(0, std::memcmp(bytes.data(), frame.bytes->data(), bytes.size()));
  }
}

TEST(UnpackRaw10TileQueryTest, InputQueryUnderNoneNamesPlaneRegion) {
  std::vector<uint16_t> out_samples(7 * 3 * 4, kUntouched);
  Buffer out(16, out_samples.data(), {{3, 7, 1, 0}, {5, 3, 7, 0}, {0, 4, 21, 0}});
  Buffer in(8, nullptr, {{0, 0, 1, 0}, {0, 0, 0, 0}});
  EXPECT_EQ(UnpackRaw10Tile(0, &in.b, &out.b), 0);
  EXPECT_EQ(in.dims[0].min, 5);      // (3 >> 1) * 5
  EXPECT_EQ(in.dims[0].extent, 20);  // ((7 + 1) >> 1) * 5
  // Rows: 2 * 5 and 2 * 3.
  EXPECT_EQ(in.dims[1].min, 10);
  EXPECT_EQ(in.dims[1].extent, 6);
  // A query on the input writes no samples.
  for (uint16_t v : out_samples) EXPECT_EQ(v, kUntouched);

  // Under any other rule, 9 included, the query descriptor is left as it is.
  for (int bc : {1, 2, 9}) {
    Buffer query(8, nullptr, {{15, 30, 1, 0}, {2, 6, 40, 0}});
    const Buffer before = query;
    EXPECT_EQ(UnpackRaw10Tile(bc, &query.b, &out.b), 0);
    EXPECT_TRUE(SameDescriptor(query, before)) << bc;
  }
}

// Each call breaks one rule: a 16-bit input, a byte min of 1 that is not a multiple of 5, and a
// channel extent of 3; each message must match the failed check's text.
TEST(UnpackRaw10TileDeathTest, BrokenDescriptorsAreFatal) {
  uint8_t bytes[10] = {};
  uint16_t samples[8] = {};
  Buffer in16(16, bytes, {{0, 5, 1, 0}, {0, 1, 5, 0}});
  Buffer out(16, samples, {{0, 4, 1, 0}, {0, 1, 4, 0}});
  EXPECT_DEATH(UnpackRaw10Tile(1, &in16.b, &out.b),
               "Check failed: in->type.bits == 8 \\(16 vs. 8\\)");
  Buffer misaligned(8, bytes, {{1, 5, 1, 0}, {0, 1, 5, 0}});
  EXPECT_DEATH(UnpackRaw10Tile(1, &misaligned.b, &out.b),
               "Check failed: in_min_x % 5 == 0");
  // A valid input of 5 bytes (4 pixels) by 2 rows, so only the output descriptor is at fault.
  Buffer in(8, bytes, {{0, 5, 1, 0}, {0, 2, 5, 0}});
  Buffer planes3(16, samples, {{0, 2, 1, 0}, {0, 1, 2, 0}, {0, 3, 2, 0}});
  EXPECT_DEATH(UnpackRaw10Tile(1, &in.b, &planes3.b),
               "Check failed: out->dim\\[2\\].extent == 4");
}

}  // namespace
}  // namespace vexa
