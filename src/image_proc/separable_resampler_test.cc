/*
 * Checks ResampleSeparable against a scalar reference that applies the same tap tables sample by
 * sample, with the same wrapping accumulator, rounding and clamp, so every sample must match
 * exactly. Random rounds vary the sizes, channel counts, row padding and filters, including random
 * tables that overflow and clamp, and run with both a serial and a pooled context. Fixed cases
 * cover single-split box reductions whose vertical pass is shared out by rows, widths around the
 * 8-pixel transpose tiles and 64-column strips, a flat image, and the identity copy path.
 */
#include "image_proc/separable_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <type_traits>

#include "base/context.h"
#include "image/image.h"
#include "image_proc/filter_kernels.h"
#include "image_proc/tap_tables.h"

namespace vexa {
namespace {

// Rows are width * channels + row_pad samples apart, so padded images give a row stride that
// differs from the row length while keeping x stride equal to the channel count, as
// RowSamplesContiguous requires.
template <typename T>
InterleavedImage<T> MakeImage(int width, int height, int channels,
                              int row_pad) {
  return InterleavedImage<T>(InterleavedImageShape<>(
      nda::dim<0, nda::dynamic>(0, width, channels),
      nda::dim<0, nda::dynamic>(0, height, width * channels + row_pad),
      nda::dim<0, nda::dynamic, 1>(0, channels)));
}

template <typename T>
void FillRandom(InterleavedImage<T>& image, std::mt19937& rng) {
  // Values cover the whole sample range, for example 0 to 65535 for uint16_t, so clamping at both
  // ends is reached.
  std::uniform_int_distribution<int> value(0, std::numeric_limits<T>::max());
  image.for_each_value([&](T& v) { v = static_cast<T>(value(rng)); });
}

// Tap tables map source [0, in) to destination [0, out); a failure of either builder shows up as a
// nonfatal test failure.
DiscreteKernelArray Tables(int in, int out, float rate,
                           const ContinuousKernel& kernel) {
  AxisFilter filter;
  EXPECT_TRUE(MakeAxisFilter(kernel, rate, &filter));
  std::optional<DiscreteKernelArray> tables =
      BuildKernels(nda::interval<>(0, in), nda::interval<>(0, out), rate,
                   filter.kernel, filter.max_kernel_radius);
  EXPECT_TRUE(tables.has_value());
  return *std::move(tables);
}

// One pass of the resampler, sample by sample: the sum in the accumulator
// type (wrapping), then rounding, shift and clamp.
template <typename T>
T ApplyTaps(const DiscreteKernel& taps, int index, T (*sample)(int, void*),
            void* data) {
  using Acc = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;
  using Signed = std::conditional_t<sizeof(T) == 1, int16_t, int32_t>;
  // Each tap goes through the signed type before widening to the unsigned accumulator, so a tap of
  // -1 becomes 0xFFFF for 8-bit samples and products and sums wrap modulo 2^16 or 2^32, matching
  // ResampleY.
  Acc acc = 0;
  for (int k = taps.min(); k <= taps.max(); ++k) {
    acc =
        static_cast<Acc>(acc + static_cast<Acc>(static_cast<Signed>(taps(k))) *
                                   static_cast<Acc>(sample(k, data)));
  }
  // Reading the wrapped sum back as signed, then adding 32 and shifting by 6, rounds sum / 64 to
  // nearest: 6400 gives 100, and a negative sum such as -100 gives -2, which the clamp turns into
  // 0.
  const int64_t v = (static_cast<int64_t>(static_cast<Signed>(acc)) + 32) >> 6;
  const int64_t max = std::numeric_limits<T>::max();
  return static_cast<T>(v < 0 ? 0 : v > max ? max : v);
}

// Mirrors the resampler's order: a vertical pass over every source column into an intermediate
// rounded to T, then a horizontal pass over it, so the rounding between passes matches the strip
// images.
template <typename T>
InterleavedImage<T> Reference(const InterleavedImage<T>& src, int dst_width,
                              int dst_height, const DiscreteKernelArray& kx,
                              const DiscreteKernelArray& ky) {
  const int channels = static_cast<int>(src.channels());
  InterleavedImage<T> vertical({src.width(), dst_height, channels});
  InterleavedImage<T> out({dst_width, dst_height, channels});
  // Carries the image and the fixed coordinates into the captureless lambdas, which convert to the
  // plain function pointer ApplyTaps takes; the tap index k supplies the row in the first pass and
  // the column in the second.
  struct At {
    const InterleavedImage<T>* image;
    int x, y, c;
  };
  for (int y = 0; y < dst_height; ++y) {
    for (int x = 0; x < src.width(); ++x) {
      for (int c = 0; c < channels; ++c) {
        At at{&src, x, 0, c};
        vertical(x, y, c) = ApplyTaps<T>(
            ky(y), 0,
            [](int k, void* d) {
              At* a = static_cast<At*>(d);
              return (*a->image)(a->x, k, a->c);
            },
            &at);
      }
    }
  }
  for (int y = 0; y < dst_height; ++y) {
    for (int x = 0; x < dst_width; ++x) {
      for (int c = 0; c < channels; ++c) {
        At at{&vertical, 0, y, c};
        out(x, y, c) = ApplyTaps<T>(
            kx(x), 0,
            [](int k, void* d) {
              At* a = static_cast<At*>(d);
              return (*a->image)(k, a->y, a->c);
            },
            &at);
      }
    }
  }
  return out;
}

// Lanczos window with a = 2: 2 sin(pi t) sin(pi t / 2) / (pi t)^2, returning 1 at t = 0 where the
// formula divides by zero, and 0 for |t| >= 2.
float Lanczos2(float t) {
  const float kPi = 3.14159265f;
  if (t == 0.0f) return 1.0f;
  if (std::fabs(t) >= 2.0f) return 0.0f;
  const float a = kPi * t;
  return 2.0f * std::sin(a) * std::sin(a / 2.0f) / (a * a);
}

// Tables of random taps of both signs over random windows: sums overshoot,
// clamp and wrap in the accumulator.
DiscreteKernelArray RandomTables(int in, int out, std::mt19937& rng) {
  // Each destination index gets a window starting anywhere in [0, in) with an extent of 1 to
  // min(12, in - min), so it never leaves the source; for in = 5 and min = 3 the extent is 1 or 2.
  DiscreteKernelArray tables(
      DiscreteKernelArray::shape_type(nda::dense_dim<>(0, out)));
  std::uniform_int_distribution<int> tap(-128, 127);
  for (int x = 0; x < out; ++x) {
    const int min = std::uniform_int_distribution<int>(0, in - 1)(rng);
    const int extent =
        std::uniform_int_distribution<int>(1, std::min(12, in - min))(rng);
    DiscreteKernel k(min, extent);
    for (int i = min; i < min + extent; ++i)
      k(i) = static_cast<int8_t>(tap(rng));
    tables(x) = k;
  }
  return tables;
}

template <typename T>
void CompareWithReference(std::mt19937& rng, Context& context) {
  // Heights get 40 added, giving 41 to 240 rows, so some rounds have a single split of at most 64
  // destination rows and others several.
  std::uniform_int_distribution<int> size(1, 200);
  std::uniform_int_distribution<int> channels_dist(1, 4);
  std::uniform_int_distribution<int> pad(0, 3);
  // Slot 4 is only a placeholder; those rounds use RandomTables instead.
  const ContinuousKernel kernels[] = {
      ContinuousKernel(), ContinuousKernel(BoxKernel),
      ContinuousKernel(LinearKernel), ContinuousKernel(Lanczos2),
      ContinuousKernel()};
  for (int round = 0; round < 30; ++round) {
    const int sw = size(rng), sh = size(rng) + 40;
    const int dw = size(rng), dh = size(rng) + 40;
    const int channels = channels_dist(rng);
    const ContinuousKernel& kernel = kernels[round % 5];
    SCOPED_TRACE(::testing::Message()
                 << sw << "x" << sh << " -> " << dw << "x" << dh << " c"
                 << channels << " filter " << round % 5);
    InterleavedImage<T> src = MakeImage<T>(sw, sh, channels, pad(rng));
    FillRandom(src, rng);
    InterleavedImage<T> dst = MakeImage<T>(dw, dh, channels, pad(rng));
    const float rate_x = static_cast<float>(dw) / sw;
    const float rate_y = static_cast<float>(dh) / sh;
    // The last filter slot stands for random tables.
    const bool random = round % 5 == 4;
    const DiscreteKernelArray kx =
        random ? RandomTables(sw, dw, rng) : Tables(sw, dw, rate_x, kernel);
    const DiscreteKernelArray ky =
        random ? RandomTables(sh, dh, rng) : Tables(sh, dh, rate_y, kernel);
    // false and 1 keep every round on the filtering path rather than the copy.
    ASSERT_TRUE(ResampleSeparable<T>(src, dst, context, kx, ky, false, 1));
    const InterleavedImage<T> expected = Reference(src, dw, dh, kx, ky);
    int bad = 0;
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x)
        for (int c = 0; c < channels; ++c)
          bad += dst(x, y, c) != expected(x, y, c);
    ASSERT_EQ(bad, 0);
  }
}

TEST(SeparableResamplerTest, MatchesScalarReference8Bit) {
  std::mt19937 rng(1);
  // The same generator continues from the serial call into the pooled one, so the two contexts see
  // different random cases.
  Context serial(nullptr);
  Context pool;
  CompareWithReference<uint8_t>(rng, serial);
  CompareWithReference<uint8_t>(rng, pool);
}

TEST(SeparableResamplerTest, MatchesScalarReference16Bit) {
  std::mt19937 rng(2);
  Context serial(nullptr);
  Context pool;
  CompareWithReference<uint16_t>(rng, serial);
  CompareWithReference<uint16_t>(rng, pool);
}

TEST(SeparableResamplerTest, StrongBoxReductionsInOneSplit) {
  // A thumbnail-like reduction by 50 (box taps 15, 1, 1, ...: runs of unit
  // taps, added eight rows at a time), by 45 (44 unit taps: eight rows at a
  // time, then four) and by 40, each one split of destination rows, which
  // the pool shares out by rows; serial and pooled runs equal the reference.
  std::mt19937 rng(4);
  Context serial(nullptr);
  Context pool;
  struct Case {
    int sw, sh, dw, dh, channels;
  };
  // Every destination height is at most 64, so there is one split, and above 4 rows, so its
  // vertical pass is shared out in groups of 4: 6 rows give 2 groups (4 and 2), 50 give 13, 10
  // give 3 and 40 give 10.
  for (const Case& k : {Case{400, 300, 8, 6, 1}, Case{400, 2500, 8, 50, 2},
                        Case{450, 450, 10, 10, 3}, Case{320, 1600, 8, 40, 1}}) {
    SCOPED_TRACE(::testing::Message() << k.sw << "x" << k.sh << " -> " << k.dw << "x" << k.dh);
    InterleavedImage<uint8_t> src = MakeImage<uint8_t>(k.sw, k.sh, k.channels, 0);
    FillRandom(src, rng);
    const DiscreteKernelArray kx = Tables(k.sw, k.dw, static_cast<float>(k.dw) / k.sw,
                                          ContinuousKernel(BoxKernel));
    const DiscreteKernelArray ky = Tables(k.sh, k.dh, static_cast<float>(k.dh) / k.sh,
                                          ContinuousKernel(BoxKernel));
    // The reference is built once and compared with the output of each context.
    const InterleavedImage<uint8_t> expected = Reference(src, k.dw, k.dh, kx, ky);
    for (Context* context : {&serial, &pool}) {
      InterleavedImage<uint8_t> dst = MakeImage<uint8_t>(k.dw, k.dh, k.channels, 0);
      ASSERT_TRUE(ResampleSeparable<uint8_t>(src, dst, *context, kx, ky, false, 1));
      int bad = 0;
      for (int y = 0; y < k.dh; ++y)
        for (int x = 0; x < k.dw; ++x)
          for (int c = 0; c < k.channels; ++c) bad += dst(x, y, c) != expected(x, y, c);
      EXPECT_EQ(bad, 0);
    }
  }
}

TEST(SeparableResamplerTest, NarrowAndOddWidths) {
  // Widths around the 8-pixel tiles of the transposes (narrower ones take
  // their plain loop) and the 64-column strips of the horizontal pass.
  std::mt19937 rng(3);
  Context pool;
  // Each width meets the destination width width * 3 / 4 + 1, for example 130 gives 98 and 1 gives
  // 1.
  for (int width : {1, 7, 63, 64, 65, 100, 127, 128, 130}) {
    SCOPED_TRACE(width);
    InterleavedImage<uint8_t> src = MakeImage<uint8_t>(width, 70, 1, 0);
    FillRandom(src, rng);
    const int dw = width * 3 / 4 + 1;
    // 130 destination rows make three splits of 64, 64 and 2, so the splits run through
    // ParallelForEach.
    InterleavedImage<uint8_t> dst = MakeImage<uint8_t>(dw, 130, 1, 0);
    const DiscreteKernelArray kx =
        Tables(width, dw, static_cast<float>(dw) / width, ContinuousKernel());
    const DiscreteKernelArray ky =
        Tables(70, 130, 130.0f / 70.0f, ContinuousKernel(Lanczos2));
    ASSERT_TRUE(ResampleSeparable<uint8_t>(src, dst, pool, kx, ky, false, 1));
    const InterleavedImage<uint8_t> expected = Reference(src, dw, 130, kx, ky);
    int bad = 0;
    for (int y = 0; y < 130; ++y)
      for (int x = 0; x < dw; ++x) bad += dst(x, y, 0) != expected(x, y, 0);
    EXPECT_EQ(bad, 0);
  }
}

TEST(SeparableResamplerTest, FlatStaysFlat) {
  InterleavedImage<uint16_t> src = MakeImage<uint16_t>(150, 90, 3, 0);
  // A constant source stays constant only when each entry's taps sum to 64: (54321 * 64 + 32) >> 6
  // is 54321, and the sum fits the 32-bit accumulator.
  nda::fill(src, uint16_t{54321});
  InterleavedImage<uint16_t> dst = MakeImage<uint16_t>(61, 77, 3, 0);
  const DiscreteKernelArray kx =
      Tables(150, 61, 61.0f / 150.0f, ContinuousKernel(Lanczos2));
  const DiscreteKernelArray ky =
      Tables(90, 77, 77.0f / 90.0f, ContinuousKernel());
  ASSERT_TRUE(
      ResampleSeparable<uint16_t>(src, dst, Context(), kx, ky, false, 1));
  int bad = 0;
  dst.for_each_value([&](uint16_t v) { bad += v != 54321; });
  EXPECT_EQ(bad, 0);
}

TEST(SeparableResamplerTest, IdentityTablesCopy) {
  std::mt19937 rng(4);
  // Row padding of 3 here and 1 in the destination gives the copy two different row strides.
  InterleavedImage<uint8_t> src = MakeImage<uint8_t>(90, 130, 2, 3);
  FillRandom(src, rng);
  // Rates {1, 1} into a smaller destination: its top-left part.
  InterleavedImage<uint8_t> dst = MakeImage<uint8_t>(70, 100, 2, 1);
  const DiscreteKernelArray kx =
      Tables(90, 70, 1.0f, ContinuousKernel(BoxKernel));
  const DiscreteKernelArray ky =
      Tables(130, 100, 1.0f, ContinuousKernel(BoxKernel));
  ASSERT_TRUE(IsBoxDownsample(kx, 1) && IsBoxDownsample(ky, 1));
  // With true and a rate of 1 the split body copies source rows straight into the destination, so
  // only the overlapping top-left 70 x 100 samples are compared.
  ASSERT_TRUE(ResampleSeparable<uint8_t>(src, dst, Context(), kx, ky, true, 1));
  int bad = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 70; ++x)
      for (int c = 0; c < 2; ++c) bad += dst(x, y, c) != src(x, y, c);
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace vexa
