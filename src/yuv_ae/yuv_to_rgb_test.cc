/*
 * Tests both YuvToRgb overloads on frames built by TestFrame, which owns padded luma and chroma
 * vectors and hands out a YuvReadView that points into them, so a frame must outlive every view
 * and conversion made from it. The tests check exact outputs for known colour triples in each
 * format, that NV21 equals NV12 with the chroma bytes swapped, that each 2 x 2 block shares one
 * chroma pair, and that an x stride of 4 or a window into a larger image leaves bytes outside the
 * RGB pixels untouched. Refused destinations and planes must log an ERROR and leave the
 * destination unchanged.
 */
#include "yuv_ae/yuv_to_rgb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "base/logging.h"

namespace vexa {
namespace {

using ::testing::HasSubstr;

// An NV12 or NV21 frame in separate vectors with padded rows.
struct TestFrame {
  // Each plane gets spare bytes past its last row (one for luma, two for chroma); Randomize fills
  // those and the row padding too, so a conversion that read them would change the results.
  TestFrame(int w, int h, YuvFormat format, int luma_stride, int chroma_stride)
      : w(w), h(h), format(format), luma_stride(luma_stride), chroma_stride(chroma_stride),
        luma(static_cast<size_t>(luma_stride) * h + 1),
        chroma(static_cast<size_t>(chroma_stride) * (h / 2) + 2) {}
  // Both default strides are wider than the frame. For w = 2 the luma stride is 5 and the chroma
  // stride 8; for even w the chroma stride stays even, as the kernel requires.
  TestFrame(int w, int h, YuvFormat format = YuvFormat::kNv12)
      : TestFrame(w, h, format, w + 3, w + 6) {}

  // No bounds check: x must be below luma_stride and y below h.
  uint8_t& Y(int x, int y) { return luma[y * luma_stride + x]; }
  // Every byte, padding included, drawn from a generator seeded with `seed`.
  void Randomize(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    for (uint8_t& v : luma) v = byte(rng);
    for (uint8_t& v : chroma) v = byte(rng);
  }
  // Byte `c` of the chroma pair of block (i, j).
  uint8_t& C(int i, int j, int c) { return chroma[j * chroma_stride + 2 * i + c]; }

  // `offset` moves the chroma plane's start by that many bytes; the chroma plane is w/2 pairs by
  // h/2 rows.
  YuvReadView View(int offset = 0) const {
    return YuvReadView(w, h, luma_stride, luma.data(), w / 2, h / 2, chroma_stride,
                       chroma.data() + offset, format);
  }

  int w, h;
  YuvFormat format;
  int luma_stride, chroma_stride;
  std::vector<uint8_t> luma, chroma;
};

TEST(YuvToRgbTest, StandardColourTriples) {
  struct Triple {
    std::array<int, 3> yuv;
    std::array<int, 3> rgb;
  };
  // Each entry is {Y, U, V} with its exact {R, G, B}; mid-grey 128 has zero chroma offsets and so
  // comes out unchanged.
  const Triple triples[] = {
      {{128, 128, 128}, {128, 128, 128}}, {{81, 90, 240}, {239, 14, 14}},
      {{145, 54, 34}, {13, 238, 14}},     {{41, 240, 110}, {16, 15, 239}},
      {{100, 128, 129}, {101, 99, 100}},  {{0, 0, 0}, {0, 136, 0}},
      {{255, 128, 255}, {255, 164, 255}},
  };
  const Context context;
  // kInvalid is not swapped below, so it is expected to convert exactly as NV12.
  for (YuvFormat format : {YuvFormat::kNv12, YuvFormat::kNv21, YuvFormat::kInvalid}) {
    for (const Triple& t : triples) {
      SCOPED_TRACE(::testing::Message() << "format " << static_cast<int>(format) << " yuv "
                                        << t.yuv[0] << " " << t.yuv[1] << " " << t.yuv[2]);
      // A 2 x 2 frame holds a single chroma pair, so all four pixels must match the triple.
      TestFrame f(2, 2, format);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) f.Y(x, y) = t.yuv[0];
      // NV21 stores V first.
      const bool swapped = format == YuvFormat::kNv21;
      f.C(0, 0, 0) = t.yuv[swapped ? 2 : 1];
      f.C(0, 0, 1) = t.yuv[swapped ? 1 : 2];
      InterleavedImageU8 rgb = YuvToRgb(f.View(), context);
      ASSERT_EQ(rgb.width(), 2);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
          for (int c = 0; c < 3; ++c) EXPECT_EQ(rgb(x, y, c), t.rgb[c]);
    }
  }
}

TEST(YuvToRgbTest, Nv21EqualsNv12WithSwappedChromaAndBlocksShareChroma) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> byte(0, 255);
  const int w = 34, h = 10;
  TestFrame nv12(w, h, YuvFormat::kNv12);
  TestFrame nv21(w, h, YuvFormat::kNv21);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) nv12.Y(x, y) = nv21.Y(x, y) = byte(rng);
  for (int j = 0; j < h / 2; ++j) {
    for (int i = 0; i < w / 2; ++i) {
      // The two frames store the same U and V in opposite byte order, so their RGB must match
      // everywhere.
      nv12.C(i, j, 0) = nv21.C(i, j, 1) = byte(rng);
      nv12.C(i, j, 1) = nv21.C(i, j, 0) = byte(rng);
    }
  }
  const Context context;
  InterleavedImageU8 a = YuvToRgb(nv12.View(), context);
  InterleavedImageU8 b = YuvToRgb(nv21.View(), context);
  ASSERT_EQ(a.width(), w);
  ASSERT_EQ(b.width(), w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(a(x, y, c), b(x, y, c)) << x << " " << y << " " << c;

  // Pixels (2, 1) and (3, 0) share chroma pair (1, 0); (0, 2) uses (0, 1).
  TestFrame grey(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) grey.Y(x, y) = 128;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) grey.C(i, j, 0) = grey.C(i, j, 1) = 128;
  // In NV12 byte 1 is V; pixels (2, 1) and (3, 0) fall in block (1, 0) because 2/2 = 1, 3/2 = 1,
  // 1/2 = 0 and 0/2 = 0.
  grey.C(1, 0, 1) = 240;  // red in block (1, 0)
  grey.C(0, 1, 0) = 240;  // blue in block (0, 1)
  InterleavedImageU8 g = YuvToRgb(grey.View(), context);
  EXPECT_GT(g(2, 1, 0), 200);
  EXPECT_GT(g(3, 0, 0), 200);
  // Pixel (1, 1) is in block (0, 0), which stays grey.
  EXPECT_EQ(g(1, 1, 0), 128);
  EXPECT_GT(g(0, 2, 2), 200);
  EXPECT_EQ(g(0, 1, 2), 128);
}

TEST(YuvToRgbTest, StrideFourLeavesTheSpareByte) {
  TestFrame f(30, 6);
  f.Randomize(4);
  const Context context;
  InterleavedImageU8 packed = YuvToRgb(f.View(), context);
  ASSERT_EQ(packed.width(), 30);

  // Every byte, including the fourth of each pixel, is set to 0xAB so an unwanted write shows up.
  InterleavedImageU8 wide({30, 6, 4});
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 30; ++x)
      for (int c = 0; c < 4; ++c) wide(x, y, c) = 0xAB;
  // Each dimension is {min, extent, stride}: three channels over pixels spaced 4 bytes apart, with
  // rows 120 bytes apart.
  InterleavedWriteViewU8 rgb(&wide(0, 0, 0),
                             InterleavedImageShape<>({0, 30, 4}, {0, 6, 4 * 30}, {0, 3, 1}));
  ASSERT_EQ(rgb.x().stride(), 4);
  ASSERT_TRUE(YuvToRgb(f.View(), rgb, context));
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 30; ++x) {
      EXPECT_EQ(wide(x, y, 3), 0xAB);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(wide(x, y, c), packed(x, y, c));
    }
  }
}

TEST(YuvToRgbTest, ViewOfALargerBufferIsWrittenOnlyInside) {
  TestFrame f(10, 6);
  f.Randomize(5);
  InterleavedImageU8 big({14, 10, 3});
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 14; ++x)
      for (int c = 0; c < 3; ++c) big(x, y, c) = 7;
  // A 10 x 6 window from (2, 2), its mins at 0 as the conversion expects.
  InterleavedWriteViewU8 view(&big(2, 2, 0),
                              InterleavedImageShape<>({0, 10, 3}, {0, 6, 3 * 14}, {0, 3, 1}));
  ASSERT_TRUE(YuvToRgb(f.View(), view, Context()));
  InterleavedImageU8 expected = YuvToRgb(f.View(), Context());
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 14; ++x) {
      // The window covers x from 2 to 11 and y from 2 to 7.
      const bool inside = x >= 2 && x < 12 && y >= 2 && y < 8;
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(big(x, y, c), inside ? expected(x - 2, y - 2, c) : 7) << x << " " << y;
      }
    }
  }
}

TEST(YuvToRgbTest, RefusedDestinationsAndPlanes) {
  TestFrame f(80, 60);
  const Context context;
  {
    // Four channels fail the extents check before the x stride is ever looked at.
    InterleavedImageU8 four({80, 60, 4});
    four(0, 0, 0) = 0x11;
    ScopedLogCapture log;
    EXPECT_FALSE(YuvToRgb(f.View(), four.ref(), context));
    EXPECT_THAT(log.text(), HasSubstr("YuvToRgb expected destination extents (80, 60, 3) but got "
                                      "a buffer with extents (80, 60, 4)."));
    EXPECT_EQ(four(0, 0, 0), 0x11);
  }
  {
    InterleavedImageU8 six({80, 60, 6});
    six(0, 0, 0) = 0x22;
    // Three channels with an x stride of 6 pass the extents check and then fail the stride check.
    InterleavedWriteViewU8 rgb(&six(0, 0, 0),
                               InterleavedImageShape<>({0, 80, 6}, {0, 60, 6 * 80}, {0, 3, 1}));
    ScopedLogCapture log;
    EXPECT_FALSE(YuvToRgb(f.View(), rgb, context));
    EXPECT_THAT(log.text(), HasSubstr("YuvToRgb: Destination rgb must have x().stride() of 3 or 4."));
    EXPECT_EQ(six(0, 0, 0), 0x22);
  }
  {
    // An odd chroma row stride is refused by the kernel.
    TestFrame odd(8, 4, YuvFormat::kNv12, 8, 9);
    ScopedLogCapture log;
    InterleavedImageU8 rgb = YuvToRgb(odd.View(), context);
    // On failure the allocating overload returns an image with all extents 0.
    EXPECT_EQ(rgb.width(), 0);
    EXPECT_EQ(rgb.height(), 0);
    EXPECT_EQ(rgb.channels(), 0);
    EXPECT_THAT(log.text(), HasSubstr("Yuv420ToRgbHalide failed!"));
  }
}

TEST(YuvToRgbTest, EmptyFrameConvertsToNothing) {
  TestFrame f(0, 0);
  f.luma.clear();
  f.chroma.clear();
  // Zero width and height return before any buffer is built, so the null plane pointers are never
  // read.
  YuvReadView empty(0, 0, 0, nullptr, 0, 0, 0, nullptr, YuvFormat::kNv12);
  InterleavedImageU8 rgb({0, 0, 3});
  EXPECT_TRUE(YuvToRgb(empty, rgb.ref(), Context()));
}

}  // namespace
}  // namespace vexa
