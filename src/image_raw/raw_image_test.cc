/*
 * Checks RawImage and its views against frames whose samples encode their own coordinates, so a
 * wrong origin, window or slot shows up as a wrong value. Unpacked frames come from Unpacked and
 * packed ones from Packed through the test packers, and each case builds its frames fresh. The
 * tests cover layout and extents per form, taking over and moving storage, FastCrop clamping, and
 * packed failures counted through captured log lines. They also cover GetRow's write range against
 * canary-filled buffers, ToGray and its fatal checks, and the Halide descriptions, including
 * frames with no 16-bit samples.
 */
#include "image_raw/raw_image.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "image_raw/raw_test_util.h"

namespace vexa {
namespace {

using ::testing::ElementsAre;
using testing_internal::PackRaw10;
using testing_internal::PackRaw12;

// Fills row buffers so that any entry GetRow should leave alone stays recognisable; no generated
// sample reaches this value.
constexpr uint16_t kCanary = 0xCAFE;

// Sample (x, y, c) = 1000 * c + 10 * y + x, small enough to stay unique.
InterleavedImageU16 Unpacked(int width, int height, int channels) {
  // Strides are left to the image type; for 6x4x3 they come out as x 3 and y 18, as the Halide
  // test checks.
  InterleavedImageU16 image({width, height, channels});
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Example: sample (3, 2, 1) holds 1000 + 20 + 3 = 1023.
      for (int c = 0; c < channels; ++c) image(x, y, c) = 1000 * c + 10 * y + x;
    }
  }
  return image;
}

// Pixel (x, y) = 16 * y + x, packed with 2 bytes of row padding.
GrayImageU8 Packed(int bits, int width, int height) {
  // RAW10 packs 4 pixels into 5 bytes and RAW12 packs 2 into 3, so widths must be multiples of 4
  // or 2: 8 RAW10 pixels give 10 bytes, 6 RAW12 pixels give 9.
  const int row_bytes = bits == 10 ? width / 4 * 5 : width / 2 * 3;
  // The row stride row_bytes + 2 leaves padding after each row; for 8 RAW10 pixels it is 12.
  GrayImageU8 bytes({row_bytes, {0, height, row_bytes + 2}});
  std::vector<uint16_t> row(width);
  for (int y = 0; y < height; ++y) {
    // With widths up to 16 and heights up to 4, the largest value is 16 * 3 + 15 = 63, well within
    // 10 bits.
    for (int x = 0; x < width; ++x) row[x] = static_cast<uint16_t>(16 * y + x);
    if (bits == 10) {
      PackRaw10(row.data(), width, &bytes(0, y));
    } else {
      PackRaw12(row.data(), width, &bytes(0, y));
    }
  }
  return bytes;
}

TEST(RawImageTest, LayoutAndExtentsPerForm) {
  struct Case {
    std::string name;
    RawImage frame;
    RawBufferLayout layout;
    int width, height, channels;
  };
  // The four-channel case reports kRaw16 because only exactly three channels count as RGB; the
  // empty frame reports kRaw12 because layout falls through to it.
  Case cases[] = {
      {"gray", RawImage(Unpacked(6, 4, 1)), RawBufferLayout::kRaw16, 6, 4, 1},
      {"rgb", RawImage(Unpacked(6, 4, 3)), RawBufferLayout::kRawRgb16, 6, 4, 3},
      {"four", RawImage(Unpacked(6, 4, 4)), RawBufferLayout::kRaw16, 6, 4, 4},
      {"raw10", RawImage(PackedImageRaw10(Packed(10, 8, 4))),
       RawBufferLayout::kRaw10, 8, 4, 1},
      {"raw12", RawImage(PackedImageRaw12(Packed(12, 6, 4))),
       RawBufferLayout::kRaw12, 6, 4, 1},
      {"empty", RawImage(), RawBufferLayout::kRaw12, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.frame.layout(), c.layout) << c.name;
    EXPECT_EQ(c.frame.width(), c.width) << c.name;
    EXPECT_EQ(c.frame.height(), c.height) << c.name;
    EXPECT_EQ(c.frame.channels(), c.channels) << c.name;
    // A read-view copy answers the same.
    const RawReadView view = c.frame;
    EXPECT_EQ(view.layout(), c.layout) << c.name;
    EXPECT_EQ(view.width(), c.width) << c.name;
  }
}

TEST(RawImageTest, TakesOverTheInterleavedImage) {
  InterleavedImageU16 source = Unpacked(6, 4, 3);
  // Kept to show that the frame takes over the block rather than copying it.
  const uint16_t* samples = source.base();
  RawImage frame(std::move(source));
  EXPECT_TRUE(source.empty());
  EXPECT_EQ(source.width(), 0);
  // The emptied source carries the process default allocator, not the one it handed over.
  EXPECT_EQ(source.get_allocator().GetAllocator(),
            ImageDefaultSampleAllocator());
  EXPECT_EQ(frame.unpacked_read_view().base(), samples);
  EXPECT_EQ(frame.width(), 6);
  EXPECT_EQ(frame.height(), 4);
  EXPECT_EQ(frame.channels(), 3);
}

TEST(RawImageTest, MoveLeavesSourceEmpty) {
  RawImage a(Unpacked(6, 4, 1));
  RawImage b(std::move(a));
  // A moved-from frame answers as the empty frame does: layout kRaw12, width 0.
  EXPECT_EQ(a.layout(), RawBufferLayout::kRaw12);
  EXPECT_EQ(a.width(), 0);
  EXPECT_EQ(b.width(), 6);
  RawImage c(PackedImageRaw10(Packed(10, 8, 2)));
  // c held RAW10 bytes before; after the move it reports the unpacked form, and b must not end up
  // with the RAW10 bytes.
  c = std::move(b);
  EXPECT_EQ(c.layout(), RawBufferLayout::kRaw16);
  EXPECT_EQ(b.width(), 0);
  EXPECT_TRUE(b.packed10_read_view().empty());
}

TEST(RawFastCropTest, UnpackedClampsWithoutMessage) {
  struct Case {
    int x0, y0, x1, y1;
    int want_x, want_y, want_width, want_height;
  };
  // On 640x480 the whole-frame request clamps to the frame; (3, 3, 3, 3) rounds to the empty crop
  // at (2, 2); (3, 5, 9, 12) rounds to origin (2, 4), 6 by 8; a request starting at column 700
  // keeps its origin at column 640 with width 0.
  const Case cases[] = {
      {-5, -5, 1000, 1000, 0, 0, 640, 480},
      {3, 3, 3, 3, 2, 2, 0, 0},
      {3, 5, 9, 12, 2, 4, 6, 8},
      {700, 10, 800, 20, 640, 10, 0, 10},
  };
  for (const Case& c : cases) {
    RawImage frame(Unpacked(640, 480, 3));
    RawReadView read = frame;
    RawWriteView write = frame;
    // Captures log output to show that unpacked crops never log, even when they clamp.
    ScopedLogCapture log;
    frame.FastCrop(c.x0, c.y0, c.x1, c.y1);
    // The copies are cropped on their own, showing that views crop without their owner.
    read.FastCrop(c.x0, c.y0, c.x1, c.y1);
    write.FastCrop(c.x0, c.y0, c.x1, c.y1);
    EXPECT_TRUE(log.lines().empty());
    const RawReadView* views[] = {&frame, &read, &write};
    for (const RawReadView* v : views) {
      const InterleavedReadViewU16 u = v->unpacked_read_view();
      EXPECT_EQ(u.width(), c.want_width);
      EXPECT_EQ(u.height(), c.want_height);
      EXPECT_EQ(u.channels(), 3);
      if (c.want_width > 0 && c.want_height > 0) {
        // Channel 2 at the new (0, 0) must equal the original sample at (want_x, want_y), proving
        // the base moved by the right offset.
        EXPECT_EQ(u(0, 0, 2), 2000 + 10 * c.want_y + c.want_x);
        EXPECT_EQ(v->width(), c.want_width);
      } else {
        // An empty window leaves no slot holding samples, so the frame reports width 0.
        EXPECT_EQ(v->width(), 0);
      }
    }
    // The owned image was narrowed too: a moved frame is rebuilt from it.
    RawImage moved(std::move(frame));
    EXPECT_EQ(moved.unpacked_read_view().width(), c.want_width);
    EXPECT_EQ(moved.unpacked_read_view().height(), c.want_height);
  }
}

TEST(RawFastCropTest, PackedImageWithIllegalCropLogsThriceAndStays) {
  RawImage frame(PackedImageRaw10(Packed(10, 8, 2)));
  {
    ScopedLogCapture log;
    // The packed crop refuses column -3; the read slots, the write slots and the owned image each
    // log once, and the frame stays 8 by 2.
    frame.FastCrop(-3, 0, 8, 2);
    EXPECT_THAT(log.lines(), ElementsAre("Illegal FastCrop coordinates.",
                                         "Illegal FastCrop coordinates.",
                                         "Illegal FastCrop coordinates."));
  }
  EXPECT_EQ(frame.width(), 8);
  EXPECT_EQ(frame.height(), 2);

  RawReadView read = frame;
  {
    ScopedLogCapture log;
    // A read view has a single slot set, so its failure logs once.
    read.FastCrop(0, 3, 8, 3);
    EXPECT_EQ(log.lines().size(), 1u);
  }
  {
    ScopedLogCapture log;
    // A legal packed crop logs nothing.
    frame.FastCrop(2, 0, 8, 2);
    EXPECT_TRUE(log.lines().empty());
  }
  EXPECT_EQ(frame.width(), 4);
  uint16_t row[4];
  EXPECT_EQ(frame.GetRow(0, 4, 1, row), row);
  // Row 1 now reads 16 + 4 to 16 + 7, so the packed window starts at original column 4, which
  // matches its width of 4.
  EXPECT_THAT(row, ElementsAre(20, 21, 22, 23));
  // A moved frame rebuilds its views from the owned image, so this confirms the RAW10 image itself
  // was narrowed.
  RawImage moved(std::move(frame));
  EXPECT_EQ(moved.width(), 4);
}

// RAW10 writes exactly the range; RAW12 whole pairs from an even column.
TEST(RawGetRowTest, WritesTheRangeOrItsWholePairs) {
  struct Case {
    std::string name;
    int bits, x0, x1, y;
    int written;  // pixels x0 .. x0 + written - 1
  };
  // Traced RAW12 cases: 0..5 writes 6 pixels, the one past x1 included; 3..8 starts odd and writes
  // exactly 5; 5..6 writes pixel 5 alone.
  const Case cases[] = {
      {"raw10 odd start", 10, 1, 6, 1, 5},
      {"raw10 whole", 10, 0, 16, 3, 16},
      {"raw12 odd count", 12, 0, 5, 2, 6},
      {"raw12 even count", 12, 2, 8, 2, 6},
      {"raw12 single from even", 12, 4, 5, 3, 2},
      {"raw12 odd start", 12, 3, 8, 1, 5},
      {"raw12 single from odd", 12, 5, 6, 0, 1},
  };
  for (const Case& c : cases) {
    RawImage frame = c.bits == 10 ? RawImage(PackedImageRaw10(Packed(10, 16, 4)))
                                  : RawImage(PackedImageRaw12(Packed(12, 16, 4)));
    // One canary before and two after the requested range catch writes on either side, including a
    // RAW12 pair spilling one sample past x1.
    std::vector<uint16_t> buf(c.x1 - c.x0 + 3, kCanary);
    // GetRow must return the buffer it was given, here offset by one.
    EXPECT_EQ(frame.GetRow(c.x0, c.x1, c.y, buf.data() + 1), buf.data() + 1);
    std::vector<uint16_t> expected(buf.size(), kCanary);
    // Index x - x0 + 1 skips the leading canary.
    for (int x = c.x0; x < c.x0 + c.written; ++x) expected[x - c.x0 + 1] = 16 * c.y + x;
    EXPECT_EQ(buf, expected) << c.name;
  }
}

TEST(RawGetRowTest, UnpackedPointsIntoTheSamples) {
  RawImage frame(Unpacked(6, 4, 3));
  uint16_t buf[2] = {kCanary, kCanary};
  // x1 goes unused for unpacked frames; the pointer addresses sample (2, 3, 0).
  const uint16_t* row = frame.GetRow(2, 5, 3, buf);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row, &frame.unpacked_read_view()(2, 3, 0));
  // Sample (2, 3, 0) is 10 * 3 + 2 = 32; with 3 interleaved channels, row[4] is 1000 + 30 + 3.
  EXPECT_EQ(row[0], 32);
  EXPECT_EQ(row[3 + 1], 1033);  // pixel 3, channel 1
  // An unpacked frame never touches the buffer.
  EXPECT_THAT(buf, ElementsAre(kCanary, kCanary));
  // An empty frame has no row to give and returns null.
  EXPECT_EQ(RawImage().GetRow(0, 1, 0, buf), nullptr);
}

TEST(ToGrayTest, SameSamplesAsTwoDimensionalView) {
  InterleavedImageU16 image({5, 3, 1});
  const InterleavedReadViewU16 view = image.cref();
  const GrayReadViewU16 gray = ToGray(view);
  EXPECT_EQ(gray.base(), view.base());
  EXPECT_EQ(gray.width(), 5);
  EXPECT_EQ(gray.height(), 3);
  EXPECT_EQ(gray.y().stride(), view.y().stride());
}

TEST(ToGrayDeathTest, MoreThanOneChannelOrStridedPixelsAreFatal) {
  InterleavedImageU16 rgb({4, 2, 3});
  EXPECT_DEATH(ToGray(rgb.cref()), "Check failed: src.channels\\(\\) <= 1");
  // One channel of an RGB image: pixels 3 samples apart.
  const InterleavedReadViewU16 strided(
      rgb.base(), InterleavedImageShape<>({0, 4, 3}, {0, 2, 12}, {0, 1, 1}));
  EXPECT_DEATH(ToGray(strided), "Check failed: src.x\\(\\).stride\\(\\) <= 1");
}

TEST(RawImageToHalideBufferTest, DescribesEachForm) {
  const RawImage raw10(PackedImageRaw10(Packed(10, 8, 4)));
  auto b10 = RawImageToHalideBuffer(raw10);
  EXPECT_EQ(b10.type(), halide_type_of<uint8_t>());
  ASSERT_EQ(b10.dimensions(), 2);
  // Eight RAW10 pixels take 10 bytes, and the padding from Packed makes the row stride 12.
  EXPECT_EQ(b10.dim(0).extent(), 10);
  EXPECT_EQ(b10.dim(0).stride(), 1);
  EXPECT_EQ(b10.dim(1).extent(), 4);
  EXPECT_EQ(b10.dim(1).stride(), 12);
  EXPECT_EQ(b10.data(), raw10.packed10_read_view().packed_read_view().base());

  const RawImage gray(Unpacked(6, 4, 1));
  auto b16 = RawImageToHalideBuffer(gray);
  EXPECT_EQ(b16.type(), halide_type_of<uint16_t>());
  ASSERT_EQ(b16.dimensions(), 2);
  EXPECT_EQ(b16.dim(0).extent(), 6);
  EXPECT_EQ(b16.dim(0).stride(), 1);
  EXPECT_EQ(b16.dim(1).extent(), 4);
  // Dense gray rows have a y stride equal to the width, 6.
  EXPECT_EQ(b16.dim(1).stride(), 6);
  EXPECT_EQ(b16.data(), gray.unpacked_read_view().base());

  const RawImage rgb(Unpacked(6, 4, 3));
  auto b3 = RawImageToHalideBuffer(rgb);
  ASSERT_EQ(b3.dimensions(), 3);
  EXPECT_EQ(b3.dim(0).stride(), 3);
  // Interleaved RGB has x stride 3 and y stride 6 * 3 = 18.
  EXPECT_EQ(b3.dim(1).stride(), 18);
  EXPECT_EQ(b3.dim(2).extent(), 3);
  EXPECT_EQ(b3.dim(2).stride(), 1);
  EXPECT_EQ(b3.dim(2).min(), 0);

  // Frames without 16-bit samples: RAW12, empty, and an RGB frame cropped
  // to nothing (which must not reach the single-channel check).
  const RawImage raw12(PackedImageRaw12(Packed(12, 6, 2)));
  const RawImage empty;
  RawImage cropped_away(Unpacked(6, 4, 3));
  cropped_away.FastCrop(2, 2, 2, 2);
  // The cast gives the braced list the single element type const RawImage*, since cropped_away is
  // not const.
  for (const RawImage* f : {&raw12, &empty,
                            static_cast<const RawImage*>(&cropped_away)}) {
    auto b = RawImageToHalideBuffer(*f);
    // None of these frames has samples, so the buffer has a null host and zero extents in both
    // dimensions.
    EXPECT_EQ(b.data(), nullptr);
    ASSERT_EQ(b.dimensions(), 2);
    EXPECT_EQ(b.dim(0).extent(), 0);
    EXPECT_EQ(b.dim(1).extent(), 0);
  }
}

}  // namespace
}  // namespace vexa
