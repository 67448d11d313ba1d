/*
 * Checks the resampling entries by exact comparison: each call's output must equal, sample for
 * sample, a reference computed by the road the call is expected to take. References are a direct
 * rounded box average, the separable resampler run with tables built here, or the generated
 * bilinear kernel called directly, so a mismatch shows that a call took another road or that a
 * road's arithmetic changed. Failure cases capture the log, match a fragment of the ERROR line
 * and, where the entry promises it, check that a prefilled destination keeps its fill. Random
 * images come from fixed-seed generators, so runs repeat.
 */
#include "image_proc/resample.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "BilinearUpsampleU16Halide.h"
#include "BilinearUpsampleU8Halide.h"
#include "base/context.h"
#include "base/logging.h"
#include "halide/kernel_test_util.h"
#include "image/halide_buffer.h"
#include "image/image.h"
#include "image/yuv.h"
#include "image_proc/filter_kernels.h"
#include "image_proc/separable_resampler.h"
#include "image_proc/tap_tables.h"

namespace vexa {
namespace {

using ::testing::HasSubstr;

// Draws each sample uniformly over the type's whole range, 0 to 255 or 0 to 65535, so rounding and
// clamping near both ends are exercised.
template <typename T>
void FillRandom(const InterleavedWriteView<T>& image, std::mt19937& rng) {
  std::uniform_int_distribution<int> value(0, std::numeric_limits<T>::max());
  image.for_each_value([&](T& v) { v = static_cast<T>(value(rng)); });
}

template <typename T>
InterleavedImage<T> RandomImage(int w, int h, int c, std::mt19937& rng) {
  InterleavedImage<T> image({w, h, c});
  FillRandom<T>(image.ref(), rng);
  return image;
}

// Walks a's extent only and reads b at the same coordinates, so b may be larger; the unit-rate
// test compares a 50 x 40 dst with the 90 x 70 source this way.
template <typename T, typename A, typename B>
int CountMismatches(const A& a, const B& b) {
  int bad = 0;
  for (nda::index_t y = 0; y < a.height(); ++y)
    for (nda::index_t x = 0; x < a.width(); ++x)
      for (nda::index_t c = 0; c < a.channels(); ++c)
        bad += a(x, y, c) != b(x, y, c);
  return bad;
}

// The rounded box average by `factor`, sample by sample.
template <typename T>
InterleavedImage<T> BoxReference(const InterleavedReadView<T>& src,
                                 int factor) {
  // Output sizes truncate, and each output averages its factor x factor block in 64 bits, rounding
  // half up: factor 2 with sum 5 gives (5 + 2) / 4 = 1.
  InterleavedImage<T> out(
      {src.width() / factor, src.height() / factor, src.channels()});
  const int64_t n = int64_t{factor} * factor;
  for (nda::index_t y = 0; y < out.height(); ++y)
    for (nda::index_t x = 0; x < out.width(); ++x)
      for (nda::index_t c = 0; c < out.channels(); ++c) {
        int64_t sum = 0;
        for (int j = 0; j < factor; ++j)
          for (int i = 0; i < factor; ++i)
            sum += src(x * factor + i, y * factor + j, c);
        out(x, y, c) = static_cast<T>((sum + n / 2) / n);
      }
  return out;
}

// The separable road run directly, with the tables the entry would build.
template <typename T>
InterleavedImage<T> SeparableReference(const InterleavedReadView<T>& src,
                                       int dw, int dh,
                                       const ContinuousKernel& kernel) {
  // Rates derived exactly as the entry derives them from the sizes, so the tables are built from
  // the same inputs as the entry's.
  const float rate_x = static_cast<float>(dw) / src.width();
  const float rate_y = static_cast<float>(dh) / src.height();
  AxisFilter fx, fy;
  EXPECT_TRUE(MakeAxisFilter(kernel, rate_x, &fx));
  EXPECT_TRUE(MakeAxisFilter(kernel, rate_y, &fy));
  const std::optional<DiscreteKernelArray> kx =
      BuildKernels(nda::interval<>(0, src.width()), nda::interval<>(0, dw),
                   rate_x, fx.kernel, fx.max_kernel_radius);
  const std::optional<DiscreteKernelArray> ky =
      BuildKernels(nda::interval<>(0, src.height()), nda::interval<>(0, dh),
                   rate_y, fy.kernel, fy.max_kernel_radius);
  InterleavedImage<T> out({dw, dh, src.channels()});
  // Run with the box flag off and factor 1; equality with the entry's output shows its separable
  // run produced these samples.
  EXPECT_TRUE(
      ResampleSeparable<T>(src, out, Context(nullptr), *kx, *ky, false, 1));
  return out;
}

template <typename T>
InterleavedImage<T> BilinearReference(const InterleavedReadView<T>& src, int dw,
                                      int dh) {
  // Calls the generated kernel with a null user context, bypassing the entry's choice of road.
  InterleavedImage<T> out({dw, dh, src.channels()});
  auto in_buf = ArrayToHalideBuffer(src);
  auto out_buf = ArrayToHalideBuffer(out);
  const float rate_x = static_cast<float>(dw) / src.width();
  const float rate_y = static_cast<float>(dh) / src.height();
  int result;
  if constexpr (sizeof(T) == 1) {
    result = BilinearUpsampleU8Halide(nullptr, in_buf.raw_buffer(), rate_x,
                                      rate_y, out_buf.raw_buffer());
  } else {
    result = BilinearUpsampleU16Halide(nullptr, in_buf.raw_buffer(), rate_x,
                                       rate_y, out_buf.raw_buffer());
  }
  EXPECT_EQ(result, 0);
  return out;
}

// Each wraps the function itself, which lets the entry recognise the linear filter; kArea is empty
// and selects the area filter.
const ContinuousKernel kBox(BoxKernel);
const ContinuousKernel kLinear(LinearKernel);
const ContinuousKernel kArea;

// 640 x 480 into 80 x 60 is a reduction by 8 in both axes, and so is the 320 x 240 chroma plane
// into 40 x 30, so both planes must equal the plain rounded box average.
TEST(ResampleTest, Nv12ThumbnailByEightTakesTheBoxKernel) {
  std::mt19937 rng(1);
  YuvImage frame(640, 480, YuvFormat::kNv12, ImageDefaultSampleAllocator());
  FillRandom<uint8_t>(ToInterleaved(frame.luma()), rng);
  FillRandom<uint8_t>(frame.chroma(), rng);
  YuvImage thumb(80, 60, YuvFormat::kNv12, ImageDefaultSampleAllocator());
  ASSERT_TRUE(Resample(frame.cref(), kBox, kBox, thumb.ref(), Context(),
                       ResampleRate{-1, -1}));
  EXPECT_EQ(CountMismatches<uint8_t>(
                ToInterleaved(thumb.luma()),
                BoxReference<uint8_t>(ToInterleaved(frame.cref().luma()), 8)),
            0);
  EXPECT_EQ(
      CountMismatches<uint8_t>(thumb.chroma(),
                               BoxReference<uint8_t>(frame.cref().chroma(), 8)),
      0);
}

// 1280 / 80 is 16 but 720 / 44 is not an integer, so no box road applies; the chroma references
// use the plane's own 40 x 22 size.
TEST(ResampleTest, Nv12ThumbnailOfInexactSizeTakesTheSeparablePath) {
  std::mt19937 rng(2);
  YuvImage frame(1280, 720, YuvFormat::kNv12, ImageDefaultSampleAllocator());
  FillRandom<uint8_t>(ToInterleaved(frame.luma()), rng);
  FillRandom<uint8_t>(frame.chroma(), rng);
  YuvImage thumb(80, 44, YuvFormat::kNv12, ImageDefaultSampleAllocator());
  ASSERT_TRUE(Resample(frame.cref(), kBox, kBox, thumb.ref(), Context(),
                       ResampleRate{-1, -1}));
  EXPECT_EQ(CountMismatches<uint8_t>(
                ToInterleaved(thumb.luma()),
                SeparableReference<uint8_t>(ToInterleaved(frame.cref().luma()),
                                            80, 44, kBox)),
            0);
  EXPECT_EQ(CountMismatches<uint8_t>(thumb.chroma(),
                                     SeparableReference<uint8_t>(
                                         frame.cref().chroma(), 40, 22, kBox)),
            0);
}

// 1400 / 10 = 140 and 700 / 4 = 175, and the 700 x 350 chroma plane into 5 x 2 gives the same; the
// one expected line counts the outputs of all four tables.
TEST(ResampleTest, PointSampledOutputsOfAllTablesMakeOneLine) {
  // Reductions beyond 128 quantise every box weight to zero, so all 10 + 4
  // luma and 5 + 2 chroma outputs fall back to point sampling.
  YuvImage frame(1400, 700, YuvFormat::kNv12, ImageDefaultSampleAllocator());
  std::mt19937 rng(3);
  FillRandom<uint8_t>(ToInterleaved(frame.luma()), rng);
  FillRandom<uint8_t>(frame.chroma(), rng);
  YuvImage thumb(10, 4, YuvFormat::kNv12, ImageDefaultSampleAllocator());
  ScopedLogCapture log;
  ASSERT_TRUE(Resample(frame.cref(), kBox, kBox, thumb.ref(), Context(),
                       ResampleRate{-1, -1}));
  ASSERT_EQ(log.lines().size(), 1u) << log.text();
  EXPECT_THAT(log.text(), HasSubstr("Kernel is identically zero"));
  EXPECT_THAT(log.text(), HasSubstr("(21 outputs point-sampled)"));
}

TEST(ResampleTest, RoadChoice) {
  // Which road a call takes, seen through its exact result.
  enum Road { kBoxRoad, kBoxTwice, kBilinear, kSeparable, kCopy };
  struct Case {
    const char* name;
    int sw, sh, dw, dh, channels;
    ContinuousKernel kernel;
    Road road;
  };
  // x32 needs two box steps; x2 then x4 in y gets factor 2 from rate_x but its height is not
  // halved, so it goes separable; the box filter never takes the bilinear road, and a lambda
  // around LinearKernel is not recognised; up in x only has rate_y 1; same size gives factor 1,
  // and the separable result must equal the source.
  const Case cases[] = {
      {"x4 box", 256, 128, 64, 32, 3, kBox, kBoxRoad},
      {"x2 area", 256, 128, 128, 64, 1, kArea, kBoxRoad},
      {"x16 box", 512, 256, 32, 16, 2, kBox, kBoxRoad},
      {"x32 box", 640, 320, 20, 10, 1, kBox, kBoxTwice},
      {"x2 then x4 in y", 256, 256, 128, 64, 1, kBox, kSeparable},
      {"x3 box", 300, 150, 100, 50, 1, kBox, kSeparable},
      {"x2 linear", 256, 128, 128, 64, 1, kLinear, kSeparable},
      {"up area", 50, 40, 100, 80, 3, kArea, kBilinear},
      {"up linear", 50, 40, 130, 70, 2, kLinear, kBilinear},
      {"up box", 50, 40, 100, 80, 3, kBox, kSeparable},
      {"up lambda", 50, 40, 100, 80, 1, [](float x) { return LinearKernel(x); },
       kSeparable},
      {"up in x only", 50, 40, 100, 40, 1, kLinear, kSeparable},
      {"same size box", 77, 66, 77, 66, 4, kBox, kCopy},
  };
  // One generator serves all cases, so each run draws a fresh source.
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool sixteen : {false, true}) {
      SCOPED_TRACE(sixteen ? "16-bit" : "8-bit");
      // The generic lambda takes the sample type from its argument, so one body runs both the 8-
      // and 16-bit entries.
      auto run = [&](auto sample) {
        using T = decltype(sample);
        const InterleavedImage<T> src =
            RandomImage<T>(c.sw, c.sh, c.channels, rng);
        InterleavedImage<T> dst({c.dw, c.dh, c.channels});
        ASSERT_TRUE(Resample(src.cref(), c.kernel, dst.ref(), Context(),
                             ResampleRate{-1, -1}));
        InterleavedImage<T> expected;
        switch (c.road) {
          case kBoxRoad:
            expected = BoxReference<T>(src, c.sw / c.dw);
            break;
          case kBoxTwice:
            // Sixteen first, then the remaining factor, each step rounded as in the entry's
            // recursion.
            expected =
                BoxReference<T>(BoxReference<T>(src, 16), c.sw / c.dw / 16);
            break;
          case kBilinear:
            expected = BilinearReference<T>(src, c.dw, c.dh);
            break;
          case kSeparable:
            expected = SeparableReference<T>(src, c.dw, c.dh, c.kernel);
            break;
          case kCopy:
            expected = src;
            break;
        }
        EXPECT_EQ(CountMismatches<T>(dst, expected), 0);
      };
      if (sixteen) {
        run(uint16_t{});
      } else {
        run(uint8_t{});
      }
    }
  }
}

TEST(ResampleTest, ThirtyTwoIsSixteenThenTwoEachRounded) {
  // A flat 7 rounds to 7 either way; a pattern whose 16 x 16 averages end
  // in one half shows the intermediate rounding.
  InterleavedImage<uint8_t> src({64, 64, 1});
  // In each 32 x 32 quadrant two diagonal 16 x 16 blocks hold a single 128 at their top-left
  // corner and the other two are all 0.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      src(x, y, 0) =
          (x / 16 + y / 16) % 2 == 0 && x % 16 == 0 && y % 16 == 0 ? 128 : 0;
  InterleavedImage<uint8_t> dst({2, 2, 1});
  ASSERT_TRUE(
      Resample(src.cref(), kBox, dst.ref(), Context(), ResampleRate{-1, -1}));
  // Each 16 x 16 block averages to 0.5 or 0 -> 1 or 0; the 2 x 2 of those
  // averages to 0.5 -> 1. A single rounding would give (256 + 512) >> 10 = 0.
  EXPECT_EQ(dst(0, 0, 0), 1);
}

TEST(ResampleTest, ExplicitUnitRatesCopyTheTopLeft) {
  std::mt19937 rng(4);
  const InterleavedImage<uint8_t> src = RandomImage<uint8_t>(90, 70, 3, rng);
  InterleavedImage<uint8_t> dst({50, 40, 3});
  ASSERT_TRUE(Resample(src.cref(), kBox, dst.ref(), Context(),
                       ResampleRate{1.0f, 1.0f}));
  EXPECT_EQ(CountMismatches<uint8_t>(dst, src), 0);
}

TEST(ResampleTest, DifferingChannelsFailAndLeaveDstUntouched) {
  std::mt19937 rng(5);
  const InterleavedImage<uint8_t> src = RandomImage<uint8_t>(64, 64, 3, rng);
  // Prefilled with 77 so any write by the refused call shows up in the count below.
  InterleavedImage<uint8_t> dst({32, 32, 1}, uint8_t{77});
  ScopedLogCapture log;
  EXPECT_FALSE(
      Resample(src.cref(), kBox, dst.ref(), Context(), ResampleRate{-1, -1}));
  EXPECT_THAT(log.text(),
              HasSubstr("Resample: src and dst have differing number of "
                        "channels."));
  int touched = 0;
  dst.for_each_value([&](uint8_t v) { touched += v != 77; });
  EXPECT_EQ(touched, 0);
}

TEST(ResampleTest, CallerErrorsFailWithoutAborting) {
  std::mt19937 rng(6);
  const InterleavedImage<uint8_t> src = RandomImage<uint8_t>(64, 48, 3, rng);
  InterleavedImage<uint8_t> dst({30, 20, 3});
  InterleavedImage<uint8_t> empty({0, 20, 3});
  // Every second sample of an 8-channel image: an x stride of 8 for 4
  // channels, which the separable road cannot read as rows.
  const InterleavedImage<uint8_t> wide = RandomImage<uint8_t>(64, 48, 8, rng);
  // The channel dimension keeps its fixed stride 1, so an x stride of 8 differs from the channel
  // count 4.
  const InterleavedReadViewU8 strided(
      wide.base(),
      InterleavedImageShape<>(nda::dim<0, nda::dynamic>(0, 64, 8),
                              nda::dim<0, nda::dynamic>(0, 48, 64 * 8),
                              nda::dim<0, nda::dynamic, 1>(0, 4)));
  InterleavedImage<uint8_t> dst4({30, 20, 4});
  struct Case {
    const char* name;
    InterleavedReadViewU8 src;
    ContinuousKernel kernel;
    InterleavedWriteViewU8 dst;
    ResampleRate rate;
    const char* message;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // 64 x 48 into 30 x 20 is no exact power of two, so each case heads for the separable road
  // unless an earlier check refuses it.
  const Case cases[] = {
      {"empty", src, kBox, empty.ref(), {-1, -1}, "src or dst empty."},
      {"negative filter",
       src,
       [](float) { return -1.0f; },
       dst.ref(),
       {-1, -1},
       "cannot be normalized"},
      {"NaN filter",
       src,
       [](float) { return std::nanf(""); },
       dst.ref(),
       {-1, -1},
       "cannot be normalized"},
      {"infinite rate", src, kBox, dst.ref(), {inf, -1}, "not finite"},
      {"tiny rate", src, kBox, dst.ref(), {1e-30f, -1}, "too small"},
      {"strided src", strided, kBox, dst4.ref(), {-1, -1}, "not contiguous"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    EXPECT_FALSE(Resample(c.src, c.kernel, c.dst, Context(), c.rate));
    EXPECT_THAT(log.text(), HasSubstr(c.message));
  }
  // The box road reads any x stride.
  InterleavedImage<uint8_t> half({32, 24, 4});
  // 32 x 24 is an exact reduction by 2, which the box road takes before the contiguity check is
  // reached.
  EXPECT_TRUE(Resample(strided, kBox, half.ref(), Context(), {-1, -1}));
}

TEST(ResampleTest, TransposeKernelFailureIsReturned) {
  // Five channels take the transpose kernels' general path, whose scratch
  // allocation is made to fail.
  std::mt19937 rng(7);
  const InterleavedImage<uint16_t> src = RandomImage<uint16_t>(40, 30, 5, rng);
  InterleavedImage<uint16_t> dst({25, 20, 5});
  ScopedLogCapture log;
  // Installed after both images exist, so only allocations made inside the call are failed.
  vexa::testing::ScopedMallocHook malloc_hook;
  malloc_hook.FailFrom(0);
  EXPECT_FALSE(Resample(src.cref(), kArea, dst.ref(), Context(), {-1, -1}));
  EXPECT_THAT(log.text(), HasSubstr("TransposeU16Halide failed"));
}

TEST(ResampleTest, YuvFailures) {
  std::mt19937 rng(8);
  YuvImage frame(64, 48, YuvFormat::kNv12, ImageDefaultSampleAllocator());
  FillRandom<uint8_t>(ToInterleaved(frame.luma()), rng);
  FillRandom<uint8_t>(frame.chroma(), rng);
  {
    // An NV21 output against an NV12 source is refused before any plane is written, which the fill
    // of 9 shows.
    YuvImage out(32, 24, YuvFormat::kNv21, ImageDefaultSampleAllocator());
    nda::fill(out.luma(), uint8_t{9});
    nda::fill(out.chroma(), uint8_t{9});
    ScopedLogCapture log;
    EXPECT_FALSE(Resample(frame.cref(), kBox, kBox, out.ref(), Context(),
                          ResampleRate{-1, -1}));
    EXPECT_THAT(log.text(), HasSubstr("NV12 and NV21"));
    int touched = 0;
    out.buffer().for_each_value([&](uint8_t v) { touched += v != 9; });
    EXPECT_EQ(touched, 0);
  }
  {
    YuvImage out(32, 24, YuvFormat::kNv12, ImageDefaultSampleAllocator());
    nda::fill(out.luma(), uint8_t{9});
    nda::fill(out.chroma(), uint8_t{9});
    ScopedLogCapture log;
    // A negative luma filter fails the first plane, so chroma is never resampled and keeps its 9.
    EXPECT_FALSE(Resample(
        frame.cref(), [](float) { return -1.0f; }, kBox, out.ref(), Context(),
        ResampleRate{-1, -1}));
    EXPECT_THAT(log.text(), HasSubstr("Resample failed (YUV luma)"));
    int touched = 0;
    out.chroma().for_each_value([&](uint8_t v) { touched += v != 9; });
    EXPECT_EQ(touched, 0);
  }
  {
    YuvImage out(32, 24, YuvFormat::kNv12, ImageDefaultSampleAllocator());
    ScopedLogCapture log;
    // Luma succeeds here before chroma fails, so only the message is checked; luma has already
    // been written.
    EXPECT_FALSE(Resample(
        frame.cref(), kBox, [](float) { return -1.0f; }, out.ref(), Context(),
        ResampleRate{-1, -1}));
    EXPECT_THAT(log.text(), HasSubstr("Resample failed (YUV chroma)"));
  }
}

TEST(BoxDownsampleTest, Factors) {
  std::mt19937 rng(9);
  struct Case {
    int factor;
    int dw, dh;
    // The rounded reductions the result must equal, in order; none when the
    // factor is refused.
    std::vector<int> steps;
  };
  // Sources are factor times dst in each axis; factor 64 into 3 x 2 is 192 x 128, reduced by 16 to
  // 12 x 8 and then by 4.
  const Case cases[] = {
      {2, 96, 48, {2}},
      {4, 48, 24, {4}},
      {8, 24, 12, {8}},
      {16, 12, 6, {16}},
      {32, 6, 3, {16, 2}},
      {64, 3, 2, {16, 4}},
      {512, 1, 1, {16, 16, 2}},
      {3, 64, 32, {}},
      {48, 4, 2, {}},  // 16 then 3, which has no kernel
      // Not multiples of 16: reduced by 16, 17, 24 and 31 on 1 x 1 and 20
      // on 2 x 2 leave an intermediate of dst's own size; 20 on 5 x 3 one
      // that is no multiple of dst.
      {17, 1, 1, {}},
      {20, 2, 2, {}},
      {20, 5, 3, {}},
      {24, 1, 1, {}},
      {31, 1, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    const InterleavedImage<uint16_t> src =
        RandomImage<uint16_t>(c.factor * c.dw, c.factor * c.dh, 3, rng);
    // The 0xBEEF fill shows whether a refused factor wrote anything.
    InterleavedImage<uint16_t> dst({c.dw, c.dh, 3}, uint16_t{0xBEEF});
    const bool ok = BoxDownsample(src.cref(), dst.ref(), Context());
    if (c.steps.empty()) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(CountMismatches<uint16_t>(
                    dst, InterleavedImage<uint16_t>({c.dw, c.dh, 3}, uint16_t{0xBEEF})),
                0);
      continue;
    }
    ASSERT_TRUE(ok);
    InterleavedImage<uint16_t> expected = src;
    // Applies the listed rounded steps in order, as the entry's recursion does.
    for (int step : c.steps) expected = BoxReference<uint16_t>(expected.cref(), step);
    EXPECT_EQ(CountMismatches<uint16_t>(dst, expected), 0);
  }
  const InterleavedImage<uint16_t> src = RandomImage<uint16_t>(192, 96, 3, rng);
  // Different factors per axis, an empty destination, differing channels.
  InterleavedImage<uint16_t> uneven({96, 24, 3});
  // Factor 2 from the widths, but 2 x 24 != 96, so it is refused without a log line.
  EXPECT_FALSE(BoxDownsample(src.cref(), uneven.ref(), Context()));
  ScopedLogCapture log;
  InterleavedImage<uint16_t> empty({0, 0, 3});
  // The capture starts after the uneven case, so only this call's message is checked.
  EXPECT_FALSE(BoxDownsample(src.cref(), empty.ref(), Context()));
  EXPECT_THAT(log.text(), HasSubstr("BoxDownsample: src or dst empty."));
  InterleavedImage<uint16_t> gray({96, 48, 1});
  // Three channels into one: refused by the shared checks.
  EXPECT_FALSE(BoxDownsample(src.cref(), gray.ref(), Context()));
}

}  // namespace
}  // namespace vexa
