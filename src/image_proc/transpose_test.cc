/*
 * Tests Transpose and its folding on nda images built from a small Layout description. The images
 * are filled with a position-dependent Pattern, so the expected value of a destination sample is
 * Pattern at its swapped coordinates. CheckFoldCase first runs DescribeForTranspose to see which
 * element width the kernel buffers get, then checks that Transpose still writes the right samples.
 * Further tests cover a strip inside a larger image, destinations below the kernel size, an empty
 * destination, a failing kernel, and the FoldChannelsIntoType rules on hand-built buffers.
 */
#include "image_proc/transpose.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/logging.h"
#include "halide/kernel_test_util.h"
#include "nda/array.h"

namespace vexa {
namespace {

using ::testing::HasSubstr;

template <typename T>
using TestImage = nda::array<T, TransposeShape>;

// An interleaved image with the given mins and padding after every pixel
// (`x_pad` samples) and every row (`row_pad` samples).
struct Layout {
  int x_min = 0;
  int y_min = 0;
  int width = 0;
  int height = 0;
  int channels = 1;
  int x_pad = 0;
  int row_pad = 0;
};

template <typename T>
TestImage<T> MakeImage(const Layout& l) {
  // Pixels are channels + x_pad samples apart and rows width x x_stride + row_pad apart. A 20-wide
  // two-channel image with row_pad 1 has row stride 41, which is odd and so blocks a fold by 2.
  const int x_stride = l.channels + l.x_pad;
  return TestImage<T>(TransposeShape(
      nda::dim<>(l.x_min, l.width, x_stride),
      nda::dim<>(l.y_min, l.height, l.width * x_stride + l.row_pad),
      nda::dim<0, nda::dynamic, 1>(0, l.channels)));
}

// The layout holding exactly the transposed region of `out`, dense.
Layout SourceFor(const Layout& out) {
  Layout in;
  in.x_min = out.y_min;
  in.y_min = out.x_min;
  in.width = out.height;
  in.height = out.width;
  in.channels = out.channels;
  return in;
}

template <typename T>
T Pattern(nda::index_t x, nda::index_t y, nda::index_t c) {
  // The cast keeps only the low 8 or 16 bits of the sum.
  return static_cast<T>(x * 7919 + y * 104729 + c * 31 + 5);
}

template <typename T>
void FillPattern(TestImage<T>& image) {
  for (nda::index_t y : image.y())
    for (nda::index_t x : image.x())
      for (nda::index_t c = 0; c < image.channels(); ++c)
        image(x, y, c) = Pattern<T>(x, y, c);
}

template <typename T>
int CountMismatches(const TestImage<T>& out) {
  int bad = 0;
  for (nda::index_t y : out.y())
    for (nda::index_t x : out.x())
      for (nda::index_t c = 0; c < out.channels(); ++c)
        if (out(x, y, c) != Pattern<T>(y, x, c)) ++bad;
  return bad;
}

struct FoldCase {
  int bits;
  Layout out;
  Layout in_override;  // used when width > 0
  int expected_bits;
};

template <typename T>
void CheckFoldCase(const FoldCase& f) {
  const Layout in_layout =
      f.in_override.width > 0 ? f.in_override : SourceFor(f.out);
  TestImage<T> in = MakeImage<T>(in_layout);
  FillPattern(in);
  TestImage<T> out = MakeImage<T>(f.out);
  Halide::Runtime::Buffer<const void> in_buf;
  Halide::Runtime::Buffer<void> out_buf;
  transpose_internal::DescribeForTranspose<T>(in.cref(), out.ref(), &in_buf,
                                              &out_buf);
  EXPECT_EQ(in_buf.type().bits, f.expected_bits);
  EXPECT_EQ(out_buf.type().bits, f.expected_bits);
  ASSERT_TRUE(Transpose<T>(in.cref(), out.ref()));
  EXPECT_EQ(CountMismatches(out), 0);
}

TEST(TransposeTest, FoldingChoosesTheKernelAndKeepsTheResult) {
  auto dense = [](int w, int h, int c) {
    Layout l;
    l.width = w;
    l.height = h;
    l.channels = c;
    return l;
  };
  // An x_pad of 1 makes the x stride 3 for two channels, so the fold condition fails.
  Layout x_pad = dense(20, 11, 2);
  x_pad.x_pad = 1;
  // The row stride is 20 x 4 + 2 = 82, not a multiple of 4; in row_pad_2 below it is 41, which is
  // odd.
  Layout row_pad_4 = dense(20, 11, 4);
  row_pad_4.row_pad = 2;
  Layout row_pad_2 = dense(20, 11, 2);
  row_pad_2.row_pad = 1;
  // The source is 11 wide with two channels, so row_pad 1 gives it a row stride of 23, and only
  // the destination can fold.
  Layout padded_source = SourceFor(dense(20, 11, 2));
  padded_source.row_pad = 1;
  const FoldCase cases[] = {
      {8, dense(16, 9, 1), {}, 8},
      {8, dense(16, 9, 3), {}, 8},
      {8, dense(16, 9, 5), {}, 8},
      {8, dense(16, 9, 2), {}, 16},
      {8, dense(16, 9, 4), {}, 32},
      {16, dense(16, 9, 1), {}, 16},
      {16, dense(16, 9, 3), {}, 16},
      {16, dense(16, 9, 4), {}, 16},
      {16, dense(16, 9, 5), {}, 16},
      {16, dense(16, 9, 2), {}, 32},
      // A pixel stride larger than the channels: nothing folds.
      {8, x_pad, {}, 8},
      {16, x_pad, {}, 16},
      // A row stride that is not a multiple of the fold: nothing folds.
      {8, row_pad_4, {}, 8},
      {8, row_pad_2, {}, 8},
      {16, row_pad_2, {}, 16},
      // Only the source could fold: neither does.
      {8, row_pad_2, SourceFor(dense(20, 11, 2)), 8},
      // Only the destination could fold: neither does.
      {8, dense(20, 11, 2), padded_source, 8},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    SCOPED_TRACE(i);
    if (cases[i].bits == 8) {
      CheckFoldCase<uint8_t>(cases[i]);
    } else {
      CheckFoldCase<uint16_t>(cases[i]);
    }
  }
}

TEST(TransposeTest, StripOfALargerImageKeepsItsCoordinates) {
  // A 64 x 37 two-channel destination at (128, 0) inside a 256 x 37 image,
  // from a dense 37 x 64 source at (0, 128).
  Layout whole;
  whole.width = 256;
  whole.height = 37;
  whole.channels = 2;
  TestImage<uint8_t> image = MakeImage<uint8_t>(whole);
  // Samples outside the crop keep this marker, so any write beyond columns 128 to 191 can be
  // counted.
  nda::fill(image, uint8_t{0xA5});
  const TransposeWriteView<uint8_t> dst =
      image(nda::range(128, 192), nda::_, nda::_);
  Layout src_layout;
  src_layout.y_min = 128;
  src_layout.width = 37;
  src_layout.height = 64;
  src_layout.channels = 2;
  TestImage<uint8_t> src = MakeImage<uint8_t>(src_layout);
  FillPattern(src);

  Halide::Runtime::Buffer<const void> src_buf;
  Halide::Runtime::Buffer<void> dst_buf;
  transpose_internal::DescribeForTranspose<uint8_t>(src.cref(), dst, &src_buf,
                                                    &dst_buf);
  // The crop keeps the whole image's row stride of 256 x 2 = 512 samples, halved by the fold to
  // 256, and its x min of 128.
  EXPECT_EQ(dst_buf.type().bits, 16);
  EXPECT_EQ(dst_buf.dim(0).min(), 128);
  EXPECT_EQ(dst_buf.dim(1).stride(), 256);
  EXPECT_EQ(dst_buf.dim(2).extent(), 1);

  ASSERT_TRUE(Transpose<uint8_t>(src.cref(), dst));
  int bad = 0;
  int touched_outside = 0;
  for (nda::index_t y : image.y()) {
    for (nda::index_t x : image.x()) {
      for (int c = 0; c < 2; ++c) {
        if (x >= 128 && x < 192) {
          bad += image(x, y, c) != Pattern<uint8_t>(y, x, c);
        } else {
          touched_outside += image(x, y, c) != 0xA5;
        }
      }
    }
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(touched_outside, 0);
}

TEST(TransposeTest, SmallDestinationsUseThePlainLoop) {
  // Any side below 8 takes the loop; 8 x 8 is the smallest destination sent to a kernel.
  for (auto [w, h] : {std::pair{7, 64}, std::pair{64, 7}, std::pair{8, 8},
                      std::pair{1, 1}, std::pair{3, 2}}) {
    SCOPED_TRACE(::testing::Message() << w << " x " << h);
    Layout out;
    out.x_min = 3;
    out.y_min = -2;
    out.width = w;
    out.height = h;
    out.channels = 3;
    TestImage<uint16_t> in = MakeImage<uint16_t>(SourceFor(out));
    FillPattern(in);
    TestImage<uint16_t> dst = MakeImage<uint16_t>(out);
    {
      // The loop path must not reach the kernel, which would refuse it.
      vexa::testing::ScopedMallocHook malloc_hook;
      ASSERT_TRUE(Transpose<uint16_t>(in.cref(), dst.ref()));
    }
    EXPECT_EQ(CountMismatches(dst), 0);
  }
}

TEST(TransposeTest, EmptyDestinationWritesNothing) {
  Layout out;
  out.width = 16;
  out.height = 0;
  // SourceFor swaps the extents, so the source is 0 x 16.
  TestImage<uint8_t> in = MakeImage<uint8_t>(SourceFor(out));
  TestImage<uint8_t> dst = MakeImage<uint8_t>(out);
  EXPECT_TRUE(Transpose<uint8_t>(in.cref(), dst.ref()));
}

TEST(TransposeTest, KernelFailureIsReturned) {
  // Five channels take the kernels' general path, which needs scratch.
  Layout out;
  out.width = 16;
  out.height = 16;
  out.channels = 5;
  TestImage<uint8_t> in = MakeImage<uint8_t>(SourceFor(out));
  FillPattern(in);
  TestImage<uint8_t> dst = MakeImage<uint8_t>(out);
  ScopedLogCapture log;
  vexa::testing::ScopedMallocHook malloc_hook;
  // Five channels do not fold, so the 8-bit kernel runs and its first scratch request is the one
  // that fails.
  malloc_hook.FailFrom(0);
  EXPECT_FALSE(Transpose<uint8_t>(in.cref(), dst.ref()));
  EXPECT_THAT(log.text(), HasSubstr("TransposeU8Halide failed"));
}

TEST(FoldChannelsIntoTypeTest, Rules) {
  std::vector<uint8_t> memory(4000);
  auto make = [&](int bits, int x_stride, int channels, int y_stride) {
    const halide_dimension_t dims[3] = {
        {0, 10, x_stride, 0}, {0, 4, y_stride, 0}, {0, channels, 1, 0}};
    return Halide::Runtime::Buffer<void>(
        halide_type_t(halide_type_uint, static_cast<uint8_t>(bits)),
        memory.data(), 3, dims);
  };
  // 10 x 4 pixels of four 8-bit channels with row stride 400 fold to 32 bits with row stride 400 /
  // 4 = 100, on the same memory.
  Halide::Runtime::Buffer<void> four = make(8, 4, 4, 400);
  FoldChannelsIntoType(four);
  EXPECT_EQ(four.type().bits, 32);
  EXPECT_EQ(four.dim(0).stride(), 1);
  EXPECT_EQ(four.dim(1).stride(), 100);
  EXPECT_EQ(four.dim(2).extent(), 1);
  EXPECT_EQ(four.data(), memory.data());

  Halide::Runtime::Buffer<void> three = make(8, 3, 3, 300);
  FoldChannelsIntoType(three);
  EXPECT_EQ(three.type().bits, 8);
  EXPECT_EQ(three.dim(0).stride(), 3);
  EXPECT_EQ(three.dim(2).extent(), 3);

  // 16-bit elements fold only by 2, so four channels stay as they are.
  Halide::Runtime::Buffer<void> wide = make(16, 4, 4, 400);
  FoldChannelsIntoType(wide);
  EXPECT_EQ(wide.type().bits, 16);
  EXPECT_EQ(wide.dim(2).extent(), 4);

  // 402 is not a multiple of 4, so the buffer keeps its channels and its stride.
  Halide::Runtime::Buffer<void> odd_rows = make(8, 4, 4, 402);
  FoldChannelsIntoType(odd_rows);
  EXPECT_EQ(odd_rows.type().bits, 8);
  EXPECT_EQ(odd_rows.dim(1).stride(), 402);
}

}  // namespace
}  // namespace vexa
