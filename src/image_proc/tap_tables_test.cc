/*
 * Checks the tap-table functions against hand-traced results. Build runs MakeAxisFilter and then
 * BuildKernels the way one resampler axis does, and the tests compare exact taps, table positions
 * and sums of 64. IsBoxDownsample and IsKnownBoxDownsample are then cross-checked against tables
 * that were actually built. Error paths are checked through the text ScopedLogCapture collects, so
 * each capture stays alive across the calls that log.
 */
#include "image_proc/tap_tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/logging.h"
#include "image_proc/filter_kernels.h"

namespace vexa {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Widening to int lets gmock print and compare taps as numbers, and lets Sum add long tables
// without int8 overflow.
std::vector<int> Taps(const DiscreteKernel& k) {
  return std::vector<int>(k.data(), k.data() + k.extent());
}

// Every table BuildKernels returns should sum to 64 unless RenormalizeDiscreteKernel saturated its
// largest tap.
int Sum(const DiscreteKernel& k) {
  int sum = 0;
  for (int v : Taps(k)) sum += v;
  return sum;
}

// Uses the default infinite support and no point_sampled counter, so fallbacks are logged by
// LogPointSampled. On failure it records a non-fatal failure and returns an empty array, which a
// width assertion then rejects.
DiscreteKernelArray Build(int in, int out, float rate,
                          const ContinuousKernel& kernel) {
  AxisFilter filter;
  EXPECT_TRUE(MakeAxisFilter(kernel, rate, &filter));
  std::optional<DiscreteKernelArray> kernels =
      BuildKernels(nda::interval<>(0, in), nda::interval<>(0, out), rate,
                   filter.kernel, filter.max_kernel_radius);
  EXPECT_TRUE(kernels.has_value());
  return kernels.has_value() ? *std::move(kernels) : DiscreteKernelArray();
}

// Both ends of the box count fully, which RadiusFollowsTheRate relies on at distance 4 with scale
// 1/8.
TEST(FilterKernelsTest, NamedFilters) {
  EXPECT_EQ(BoxKernel(0.5f), 1.0f);
  EXPECT_EQ(BoxKernel(-0.5f), 1.0f);
  EXPECT_EQ(BoxKernel(0.50001f), 0.0f);
  EXPECT_EQ(LinearKernel(0.25f), 0.75f);
  EXPECT_EQ(LinearKernel(-1.5f), 0.0f);
}

// A lambda that calls LinearKernel holds a different target type, so it is not recognised and
// MakeAxisFilter treats it as a caller's filter with infinite support.
TEST(TapTablesTest, IsKernelMatchesOnlyTheFunctionItself) {
  EXPECT_TRUE(IsKernel(ContinuousKernel(LinearKernel), LinearKernel));
  EXPECT_FALSE(IsKernel(ContinuousKernel(BoxKernel), LinearKernel));
  EXPECT_FALSE(IsKernel(ContinuousKernel(), LinearKernel));
  EXPECT_FALSE(IsKernel([](float x) { return LinearKernel(x); }, LinearKernel));
}

struct TableCase {
  const char* name;
  int in;
  int out;
  float rate;
  ContinuousKernel kernel;
  int x;
  int min;
  std::vector<int> taps;
};

TEST(TapTablesTest, ReproducesKnownTables) {
  const ContinuousKernel box(BoxKernel);
  const ContinuousKernel linear(LinearKernel);
  const ContinuousKernel area;
  // At rate 1/128 each of the 128 inputs weighs 1, so every scaled weight is exactly 0.5 and
  // rounds to 1. Renormalisation then moves the excess onto the first tap: 1 + 64 - 128 = -63.
  std::vector<int> reduce_by_128(128, 1);
  reduce_by_128[0] = -63;
  // In the third box case, three weights of 1 scale to 21.33 and round to 21 (sum 63), so the
  // first tap gets the missing 1. In the linear x2 border case, output 0 centres at -0.25 and
  // input 1 lies outside the linear support, so the single remaining tap is renormalised to 64.
  const TableCase cases[] = {
      {"identity", 10, 10, 1.0f, box, 0, 0, {64}},
      {"identity", 10, 10, 1.0f, box, 9, 9, {64}},
      {"half box", 10, 5, 0.5f, box, 3, 6, {32, 32}},
      {"half area", 10, 5, 0.5f, area, 4, 8, {32, 32}},
      {"third box", 9, 3, 1.0f / 3.0f, box, 0, 0, {22, 21, 21}},
      {"linear x2 border", 4, 8, 2.0f, linear, 0, 0, {64}},
      {"linear x2", 4, 8, 2.0f, linear, 1, 0, {48, 16}},
      {"linear x2", 4, 8, 2.0f, linear, 2, 0, {16, 48}},
      {"area 0.4", 10, 4, 0.4f, area, 0, 0, {25, 26, 13}},
      {"box /128", 256, 2, 1.0f / 128.0f, box, 0, 0, reduce_by_128},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DiscreteKernelArray kernels = Build(c.in, c.out, c.rate, c.kernel);
    ASSERT_EQ(kernels.width(), c.out);
    EXPECT_EQ(kernels(c.x).min(), c.min);
    EXPECT_THAT(Taps(kernels(c.x)), ElementsAreArray(c.taps));
    for (int x = 0; x < c.out; ++x) EXPECT_EQ(Sum(kernels(x)), 64) << x;
  }
}

// At rate 1/200, output 0 centres at 99.5 over 200 box weights of 1, so each scaled weight of 64 /
// 200 = 0.32 rounds to 0. The fallback tap goes to the truncated centre, 99, and to 299 for output
// 1.
TEST(TapTablesTest, ReductionTooStrongToQuantizeFallsBackToOneTap) {
  ScopedLogCapture log;
  const DiscreteKernelArray kernels =
      Build(400, 2, 1.0f / 200.0f, ContinuousKernel(BoxKernel));
  // One line for the whole table, however many outputs fell back.
  ASSERT_EQ(log.lines().size(), 1u) << log.text();
  EXPECT_THAT(log.text(),
              HasSubstr("Kernel is identically zero. Resample rate probably "
                        "too high to quantize kernel. (2 outputs point-sampled)"));
  for (int x = 0; x < 2; ++x) {
    EXPECT_EQ(kernels(x).min(), 200 * x + 99);
    EXPECT_THAT(Taps(kernels(x)), ElementsAre(64));
  }
}

// A factor-F table set fails for F / 2 because its tables hold F taps starting at F * x. A factor
// above 64 fails because 64 / F truncates to 0. A set with no tables passes because the loop has
// nothing to check.
TEST(TapTablesTest, BoxTest) {
  for (int factor : {2, 4, 8, 16, 32, 64}) {
    SCOPED_TRACE(factor);
    for (const ContinuousKernel& kernel :
         {ContinuousKernel(BoxKernel), ContinuousKernel()}) {
      const DiscreteKernelArray kernels =
          Build(factor * 5, 5, 1.0f / factor, kernel);
      EXPECT_TRUE(IsBoxDownsample(kernels, factor));
      EXPECT_FALSE(IsBoxDownsample(kernels, factor / 2));
    }
  }
  const DiscreteKernelArray identity =
      Build(10, 10, 1.0f, ContinuousKernel(BoxKernel));
  EXPECT_TRUE(IsBoxDownsample(identity, 1));
  EXPECT_FALSE(IsBoxDownsample(identity, 2));
  EXPECT_FALSE(
      IsBoxDownsample(Build(10, 5, 0.5f, ContinuousKernel(BoxKernel)), 1));
  EXPECT_FALSE(IsBoxDownsample(
      Build(256, 2, 1.0f / 128.0f, ContinuousKernel(BoxKernel)), 128));
  EXPECT_FALSE(IsBoxDownsample(
      Build(9, 3, 1.0f / 3.0f, ContinuousKernel(BoxKernel)), 2));
  EXPECT_TRUE(IsBoxDownsample(DiscreteKernelArray(), 2));
}

// The fixed seed keeps the 300 rounds reproducible. Dividing the output size by 1 to 7 spreads the
// rates from enlargements to strong reductions, and all three filters must report a finite support
// for the skip path to be exercised.
TEST(TapTablesTest, KnownSupportGivesTheSameTables) {
  // Skipping evaluations outside a filter's support must not change a tap.
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> size(1, 700);
  for (int round = 0; round < 300; ++round) {
    const int in = size(rng);
    const int out = size(rng) / (1 + round % 7);
    // An empty output interval has no table to compare.
    if (out == 0) continue;
    const float rate = static_cast<float>(out) / in;
    const ContinuousKernel kernels[] = {ContinuousKernel(),
                                        ContinuousKernel(BoxKernel),
                                        ContinuousKernel(LinearKernel)};
    for (const ContinuousKernel& kernel : kernels) {
      SCOPED_TRACE(::testing::Message() << in << " -> " << out);
      AxisFilter filter;
      ASSERT_TRUE(MakeAxisFilter(kernel, rate, &filter));
      ASSERT_TRUE(std::isfinite(filter.support));
      ScopedLogCapture log;  // strong reductions log the zero-kernel line
      const auto fast =
          BuildKernels(nda::interval<>(0, in), nda::interval<>(0, out), rate,
                       filter.kernel, filter.max_kernel_radius, filter.support);
      const auto full =
          BuildKernels(nda::interval<>(0, in), nda::interval<>(0, out), rate,
                       filter.kernel, filter.max_kernel_radius);
      ASSERT_TRUE(fast && full);
      for (int x = 0; x < out; ++x) {
        ASSERT_EQ((*fast)(x).min(), (*full)(x).min()) << x;
        ASSERT_EQ(Taps((*fast)(x)), Taps((*full)(x))) << x;
      }
    }
  }
  // Wrapping BoxKernel in a lambda defeats IsKernel, so the support stays infinite although the
  // function is the same.
  AxisFilter own;
  ASSERT_TRUE(MakeAxisFilter([](float x) { return BoxKernel(x); }, 0.5f, &own));
  EXPECT_TRUE(std::isinf(own.support));
}

// Whether the tables Resample would build for these sizes are boxes of the
// factor it derives from rate_x.
bool BuiltTablesAreBoxes(const ContinuousKernel& kernel, int sw, int sh, int dw,
                         int dh, float rate_x, float rate_y) {
  AxisFilter fx, fy;
  if (!MakeAxisFilter(kernel, rate_x, &fx) ||
      !MakeAxisFilter(kernel, rate_y, &fy)) {
    return false;
  }
  const auto kx = BuildKernels(nda::interval<>(0, sw), nda::interval<>(0, dw),
                               rate_x, fx.kernel, fx.max_kernel_radius);
  const auto ky = BuildKernels(nda::interval<>(0, sh), nda::interval<>(0, dh),
                               rate_y, fy.kernel, fy.max_kernel_radius);
  // The factor comes from rate_x alone: 1/8 gives log2 of -3 and factor 8, while any rate of 1 or
  // more gives factor 1, which the check below rejects.
  const int factor = 1 << std::max(0L, -std::lroundf(std::log2f(rate_x)));
  return factor >= 2 && sw == factor * dw && sh == factor * dh &&
         IsBoxDownsample(*kx, factor) && IsBoxDownsample(*ky, factor);
}

TEST(TapTablesTest, KnownBoxDownsampleAgreesWithTheTables) {
  struct Case {
    int sw, sh, dw, dh;
    float rate_x, rate_y;  // <= 0: from the sizes
    ContinuousKernel kernel;
    bool known;
  };
  const ContinuousKernel box(BoxKernel);
  const ContinuousKernel area;
  // The factor is derived from the widths. 640 / 10 = 64, but 64 * 7 = 448 is not 480. 1280 / 80 =
  // 16, but 16 * 44 = 704 is not 720. 256 / 2 = 128 is above 64. Only known cases are
  // cross-checked, so this confirms that true answers match the tables.
  const Case cases[] = {
      {640, 480, 80, 60, -1, -1, box, true},
      {640, 480, 320, 240, -1, -1, area, true},
      {4096, 64, 64, 1, -1, -1, box, true},
      {1 << 22, 128, 1 << 16, 2, -1, -1, area, true},
      {640, 480, 20, 15, -1, -1, box, true},
      {640, 480, 10, 7, -1, -1, box, false},    // sizes not exact
      {300, 150, 100, 50, -1, -1, box, false},  // factor 3
      {256, 256, 128, 64, -1, -1, box, false},  // factors differ
      {256, 256, 128, 128, -1, -1, ContinuousKernel(LinearKernel), false},
      {256, 256, 128, 128, 0.5f, 0.25f, box, false},  // explicit rates
      {256, 256, 128, 128, 0.5f, 0.5f, box, true},
      {256, 256, 2, 2, -1, -1, box, false},  // factor 128
      {1280, 720, 80, 44, -1, -1, box, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    const float rate_x =
        c.rate_x > 0 ? c.rate_x : static_cast<float>(c.dw) / c.sw;
    const float rate_y =
        c.rate_y > 0 ? c.rate_y : static_cast<float>(c.dh) / c.sh;
    const bool known =
        IsKnownBoxDownsample(c.kernel, rate_x, rate_y, c.sw, c.sh, c.dw, c.dh);
    EXPECT_EQ(known, c.known);
    if (known) {
      EXPECT_TRUE(BuiltTablesAreBoxes(c.kernel, c.sw, c.sh, c.dw, c.dh, rate_x,
                                      rate_y));
    }
  }
}

// Rate 3 enlarges, so the scale stays 1 and the radius is the base 4. At rate 1/8 the radius is
// ceil(4 * 8) = 32 and the area peak is 0.5 * 8 + 0.5 = 4.5.
TEST(TapTablesTest, RadiusFollowsTheRate) {
  AxisFilter filter;
  ASSERT_TRUE(MakeAxisFilter(ContinuousKernel(), 3.0f, &filter));
  EXPECT_EQ(filter.max_kernel_radius, 4);
  EXPECT_EQ(filter.kernel_scale, 1.0f);
  ASSERT_TRUE(MakeAxisFilter(ContinuousKernel(), 0.125f, &filter));
  EXPECT_EQ(filter.max_kernel_radius, 32);
  EXPECT_EQ(filter.kernel_peak, 4.5f);
  // A stretched caller filter: box of width 8 at rate 1/8.
  ASSERT_TRUE(MakeAxisFilter(ContinuousKernel(BoxKernel), 0.125f, &filter));
  // With scale 1/8, distance 4 maps to 0.5, the edge of the box, and 4.01 maps to just past it.
  EXPECT_EQ(filter.kernel(4.0f), 1.0f);
  EXPECT_EQ(filter.kernel(4.01f), 0.0f);
}

// 4 / 1e-20 is far above 2^30, and 4 over the smallest denormal overflows to infinity, which the
// negated comparison in MakeAxisFilter also rejects.
TEST(TapTablesTest, RateTooSmallForTheRadiusFails) {
  ScopedLogCapture log;
  AxisFilter filter;
  EXPECT_FALSE(MakeAxisFilter(ContinuousKernel(BoxKernel), 1e-20f, &filter));
  EXPECT_FALSE(MakeAxisFilter(
      ContinuousKernel(), std::numeric_limits<float>::denorm_min(), &filter));
  EXPECT_THAT(log.text(), HasSubstr("too small"));
}

// These lambdas get infinite support, so every window sample is evaluated. A constant -1 sums to a
// negative value, NaN fails the sum >= 0 test, and infinity is caught as infinite.
TEST(TapTablesTest, FilterWithoutUsableWeightSumFails) {
  const ContinuousKernel bad[] = {
      [](float) { return -1.0f; },
      [](float) { return std::nanf(""); },
      [](float) { return std::numeric_limits<float>::infinity(); },
  };
  for (const ContinuousKernel& kernel : bad) {
    ScopedLogCapture log;
    AxisFilter filter;
    ASSERT_TRUE(MakeAxisFilter(kernel, 0.5f, &filter));
    EXPECT_FALSE(BuildKernels(nda::interval<>(0, 8), nda::interval<>(0, 4),
                              0.5f, filter.kernel, filter.max_kernel_radius)
                     .has_value());
    EXPECT_THAT(log.text(), HasSubstr("cannot be normalized"));
  }
}

TEST(TapTablesTest, ZeroWeightsGiveTheLastWindowSampleAllWeight) {
  const DiscreteKernelArray kernels =
      Build(6, 3, 0.5f, [](float) { return 0.0f; });
  // Outputs 1 and 2 centre at 2.5 and 4.5 and round away from zero to 3 and 5. Their windows also
  // end at input 5, so every table is one tap of 64 there.
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(Sum(kernels(x)), 64);
    EXPECT_EQ(kernels(x).extent(), 1);
  }
  // Window of output 0: centre 0.5, rounded 1, radius 8, clipped to [0, 5].
  EXPECT_EQ(kernels(0).min(), 5);
}

TEST(TapTablesTest, RenormalizationSaturates) {
  DiscreteKernel k(3, 3);
  k(3) = 100;
  k(4) = 127;
  k(5) = 127;
  // The taps sum to 354, and the first 127 stays the largest because a later equal magnitude does
  // not replace it. After saturation the taps sum to 100 - 128 + 127 = 99, not 64.
  RenormalizeDiscreteKernel(k);
  // 127 + 64 - 354 would wrap to a positive value.
  EXPECT_THAT(Taps(k), ElementsAre(100, -128, 127));

  DiscreteKernel ties(0, 3);
  ties(0) = 20;
  ties(1) = -30;
  ties(2) = 30;
  // -30 and 30 tie in magnitude, so the earlier -30 takes the correction: -30 + 64 - 20 = 14.
  RenormalizeDiscreteKernel(ties);
  EXPECT_THAT(Taps(ties), ElementsAre(20, 14, 30));
}

// Comparisons happen in the source type: -5 is below int(0), the uint8 minimum, so it clamps to 0
// rather than wrapping.
TEST(TapTablesTest, SaturatingCast) {
  EXPECT_EQ(SaturatingCast<int8_t>(300L), 127);
  EXPECT_EQ(SaturatingCast<int8_t>(-300L), -128);
  EXPECT_EQ(SaturatingCast<uint8_t>(-5), 0);
  EXPECT_EQ(SaturatingCast<uint16_t>(70000), 65535);
  EXPECT_EQ(SaturatingCast<uint16_t>(1234), 1234);
}

}  // namespace
}  // namespace vexa
