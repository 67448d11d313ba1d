// The clipped-pixel counting kernels against a scalar reference of the same
// counts, on 16-bit mosaics and on the same samples packed as RAW10.
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "CountClippedPixelsRaw10Halide.h"
#include "CountClippedPixelsRaw16Halide.h"
#include "HalideBuffer.h"
#include "gtest/gtest.h"
#include "image_raw/raw_test_util.h"

namespace vexa {
namespace {

constexpr int kTile = 16;

// Quad q mirrored into [0, n) with the edge quad repeated.
int MirrorQuad(int q, int n) {
  const int m = q % (2 * n);
  return m < n ? m : 2 * n - 1 - m;
}

// count(x, y, c) of a w x h mosaic, from the definition: for every quad of
// every tile, mirrored into the frame, whether its sample of position c is at
// least the white level.
Halide::Runtime::Buffer<uint16_t> ReferenceCounts(
    const std::vector<uint16_t>& mosaic, int w, int h, uint16_t white_level) {
  const int tw = (w + kTile - 1) / kTile, th = (h + kTile - 1) / kTile;
  const int nqx = w / 2, nqy = h / 2;
  Halide::Runtime::Buffer<uint16_t> counts(tw, th, 4);
  counts.fill(0);
  for (int c = 0; c < 4; ++c) {
    for (int ty = 0; ty < th; ++ty) {
      for (int tx = 0; tx < tw; ++tx) {
        for (int j = 0; j < 8; ++j) {
          for (int i = 0; i < 8; ++i) {
            const int qx = MirrorQuad(8 * tx + i, nqx);
            const int qy = MirrorQuad(8 * ty + j, nqy);
            const int px = 2 * qx + c % 2, py = 2 * qy + c / 2;
            if (mosaic[py * w + px] >= white_level) counts(tx, ty, c)++;
          }
        }
      }
    }
  }
  return counts;
}

struct Frame {
  int w;
  int h;
  std::vector<uint16_t> mosaic;
  // RAW10 bytes with two bytes of row padding, when w is a multiple of 4.
  std::vector<uint8_t> packed;
  int packed_stride = 0;
};

Frame MakeFrame(int w, int h, std::vector<uint16_t> mosaic) {
  Frame f{w, h, std::move(mosaic)};
  if (w % 4 == 0) {
    f.packed_stride = w / 4 * 5 + 2;
    f.packed.assign(static_cast<size_t>(f.packed_stride) * h, 0xEE);
    for (int y = 0; y < h; ++y) {
      testing_internal::PackRaw10(&f.mosaic[static_cast<size_t>(y) * w], w,
                                  &f.packed[static_cast<size_t>(y) * f.packed_stride]);
    }
  }
  return f;
}

Frame RandomFrame(int w, int h, uint32_t seed) {
  return MakeFrame(
      w, h, testing_internal::RandomSamples(static_cast<size_t>(w) * h, 10, seed));
}

Halide::Runtime::Buffer<uint16_t> MosaicBuffer(Frame& f) {
  return Halide::Runtime::Buffer<uint16_t>(f.mosaic.data(), f.w, f.h);
}

Halide::Runtime::Buffer<uint8_t> PackedBuffer(Frame& f) {
  const halide_dimension_t dims[2] = {{0, f.w / 4 * 5, 1},
                                      {0, f.h, f.packed_stride}};
  return Halide::Runtime::Buffer<uint8_t>(f.packed.data(), 2, dims);
}

void ExpectSameCounts(const Halide::Runtime::Buffer<uint16_t>& actual,
                      const Halide::Runtime::Buffer<uint16_t>& expected,
                      const char* what) {
  int mismatches = 0;
  expected.for_each_element([&](int x, int y, int c) {
    if (actual(x, y, c) != expected(x, y, c) && ++mismatches <= 5) {
      ADD_FAILURE() << what << " at (" << x << ", " << y << ", " << c
                    << "): " << actual(x, y, c) << " vs. " << expected(x, y, c);
    }
  });
  EXPECT_EQ(mismatches, 0) << what;
}

struct SizeCase {
  int w;
  int h;
  uint16_t white_level;
};

class CountClippedPixelsTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CountClippedPixelsTest, MatchesReference) {
  const SizeCase& p = GetParam();
  Frame f = RandomFrame(p.w, p.h, static_cast<uint32_t>(p.w * 1000 + p.h));
  const Halide::Runtime::Buffer<uint16_t> expected =
      ReferenceCounts(f.mosaic, p.w, p.h, p.white_level);
  const int tw = expected.width(), th = expected.height();

  Halide::Runtime::Buffer<uint16_t> counts16(tw, th, 4);
  counts16.fill(0xBEEF);  // the kernel must write every count
  Halide::Runtime::Buffer<uint16_t> mosaic = MosaicBuffer(f);
  ASSERT_EQ(CountClippedPixelsRaw16Halide(nullptr, mosaic.raw_buffer(),
                                          p.white_level, counts16.raw_buffer()),
            0);
  ExpectSameCounts(counts16, expected, "RAW16");

  if (p.w % 4 != 0) return;
  Halide::Runtime::Buffer<uint16_t> counts10(tw, th, 4);
  counts10.fill(0xBEEF);
  Halide::Runtime::Buffer<uint8_t> packed = PackedBuffer(f);
  if (p.h % 2 != 0) {
    // RAW10 frames come in whole quad rows; the odd last row, which no quad
    // uses, is cropped off.
    EXPECT_NE(CountClippedPixelsRaw10Halide(nullptr, packed.raw_buffer(),
                                            p.white_level, counts10.raw_buffer()),
              0);
    packed.crop(1, 0, p.h - 1);
  }
  ASSERT_EQ(CountClippedPixelsRaw10Halide(nullptr, packed.raw_buffer(),
                                          p.white_level, counts10.raw_buffer()),
            0);
  ExpectSameCounts(counts10, expected, "RAW10");
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, CountClippedPixelsTest,
    ::testing::Values(
        // 50 quads per row, 7 tiles: the last tile column mirrors quads
        // 50..55 onto 49..44.
        SizeCase{100, 36, 1000},
        // Whole tiles only.
        SizeCase{32, 32, 1000}, SizeCase{16, 16, 900},
        // Fewer quads than one tile in both directions.
        SizeCase{12, 6, 800},
        // Odd last row (not part of any quad) and odd last column.
        SizeCase{100, 33, 1000}, SizeCase{35, 19, 1000},
        // Many tile rows (one task each) and everything clipped.
        SizeCase{64, 200, 990}, SizeCase{40, 40, 0}));

TEST(CountClippedPixelsSpotTest, LastTileCountsMirroredSamplesTwice) {
  // 100 x 16: only pixel (98, 0), position 0 of quad 49, is clipped. Tile 6
  // covers quads 48..55, of which 50 mirrors onto 49: two counts.
  std::vector<uint16_t> samples(100 * 16, 0);
  samples[98] = 1023;
  Frame f = MakeFrame(100, 16, samples);
  for (int raw10 = 0; raw10 < 2; ++raw10) {
    Halide::Runtime::Buffer<uint16_t> counts(7, 1, 4);
    Halide::Runtime::Buffer<uint16_t> mosaic = MosaicBuffer(f);
    Halide::Runtime::Buffer<uint8_t> packed = PackedBuffer(f);
    const int status =
        raw10 ? CountClippedPixelsRaw10Halide(nullptr, packed.raw_buffer(), 1000,
                                              counts.raw_buffer())
              : CountClippedPixelsRaw16Halide(nullptr, mosaic.raw_buffer(), 1000,
                                              counts.raw_buffer());
    ASSERT_EQ(status, 0);
    counts.for_each_element([&](int x, int y, int c) {
      EXPECT_EQ(counts(x, y, c), (x == 6 && c == 0) ? 2 : 0)
          << raw10 << " " << x << " " << c;
    });
  }
}

TEST(CountClippedPixelsSpotTest, BadArgumentsFailWithoutWriting) {
  std::vector<uint16_t> samples(32 * 32, 1023);
  Halide::Runtime::Buffer<uint16_t> mosaic(samples.data(), 32, 32);

  // Channels beyond the four Bayer positions.
  Halide::Runtime::Buffer<uint16_t> five(2, 2, 5);
  five.fill(7);
  EXPECT_NE(CountClippedPixelsRaw16Halide(nullptr, mosaic.raw_buffer(), 1000,
                                          five.raw_buffer()),
            0);
  five.for_each_value([](uint16_t v) { EXPECT_EQ(v, 7); });

  // A 3-D input.
  Halide::Runtime::Buffer<uint16_t> three_d(samples.data(), 16, 32, 2);
  Halide::Runtime::Buffer<uint16_t> counts(1, 2, 4);
  counts.fill(7);
  EXPECT_NE(CountClippedPixelsRaw16Halide(nullptr, three_d.raw_buffer(), 1000,
                                          counts.raw_buffer()),
            0);
  // The wrong element type.
  std::vector<uint8_t> bytes(40 * 32);
  Halide::Runtime::Buffer<uint8_t> packed(bytes.data(), 40, 32);
  EXPECT_NE(CountClippedPixelsRaw16Halide(nullptr, packed.raw_buffer(), 1000,
                                          counts.raw_buffer()),
            0);
  counts.for_each_value([](uint16_t v) { EXPECT_EQ(v, 7); });

  // The RAW10 kernel refuses channels beyond the four positions too. (Its
  // unpacking stage is asked for its input region before the kernel checks
  // its arguments, so RAW10 inputs of another type or shape are not tried.)
  std::vector<uint8_t> raw10(40 * 32, 0xFF);
  Halide::Runtime::Buffer<uint8_t> packed10(raw10.data(), 40, 32);
  EXPECT_NE(CountClippedPixelsRaw10Halide(nullptr, packed10.raw_buffer(), 1000,
                                          five.raw_buffer()),
            0);
  five.for_each_value([](uint16_t v) { EXPECT_EQ(v, 7); });
}

TEST(CountClippedPixelsSpotTest, OutputQueryWritesNothing) {
  std::vector<uint16_t> samples(32 * 32, 1023);
  Halide::Runtime::Buffer<uint16_t> mosaic(samples.data(), 32, 32);
  halide_dimension_t dims[3] = {{0, 2, 1}, {0, 2, 2}, {0, 4, 4}};
  halide_buffer_t query = {};
  query.type = halide_type_of<uint16_t>();
  query.dimensions = 3;
  query.dim = dims;
  EXPECT_EQ(CountClippedPixelsRaw16Halide(nullptr, mosaic.raw_buffer(), 1000,
                                          &query),
            0);
  EXPECT_EQ(query.host, nullptr);
  EXPECT_EQ(query.dim[2].min, 0);
  EXPECT_EQ(query.dim[2].extent, 4);
}

}  // namespace
}  // namespace vexa
