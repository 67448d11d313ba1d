/*
 * Checks the tone curves against stored values and their defining properties. It covers the gamma
 * exponent, spot values and pinned ends, curve/inverse round trips, and CubicSpline on degenerate,
 * sampled, linear and out-of-range inputs. It also covers InvertTonemapCurve on curves with known
 * inverses, the two 12-bit tables' listed entries, order and range, and LookupTable1D rounding,
 * clamping and NaN handling.
 */
#include "tonemap/tone_curves.h"

#include <cmath>
#include <limits>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tonemap/lookup_table_1d.h"

namespace vexa {
namespace {

// Exact equality: the curves widen this float constant, so the double must match bit for bit.
TEST(ToneCurvesTest, GammaPowerIsTheSinglePrecisionQuotient) {
  EXPECT_EQ(static_cast<double>(kRawPipelineOutputGammaPower),
            0.45454543828964233);
}

TEST(ToneCurvesTest, SpotValues) {
  struct Case {
    const char* name;
    double (*curve)(double);
    double x;
    double expected;
  };
  // Expected values carry six decimals, hence the 1e-6 tolerance below.
  const Case cases[] = {
      {"punch(0.18)", &RawPipelinePunchCurve, 0.18, 0.459366},
      {"punch(0.5)", &RawPipelinePunchCurve, 0.5, 0.788336},
      {"sat(0.18)", &RawPipelineSaturationCurve, 0.18, 0.457456},
      {"sat(0.5)", &RawPipelineSaturationCurve, 0.5, 0.753296},
      {"punch^-1(0.5)", &RawPipelinePunchCurveInverse, 0.5, 0.206682},
      {"sat^-1(0.5)", &RawPipelineSaturationCurveInverse, 0.5, 0.213379},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(c.curve(c.x), c.expected, 1e-6) << c.name;
  }
}

TEST(ToneCurvesTest, CurvesPinTheEnds) {
  EXPECT_EQ(RawPipelinePunchCurve(0.0), 0.0);
  EXPECT_EQ(RawPipelineSaturationCurve(0.0), 0.0);
  // The top end allows 2e-16 for rounding in pow and the spline arithmetic; at 0 both pow and the
  // first segment give exactly 0.
  EXPECT_NEAR(RawPipelinePunchCurve(1.0), 1.0, 2e-16);
  EXPECT_NEAR(RawPipelineSaturationCurve(1.0), 1.0, 2e-16);
  EXPECT_EQ(RawPipelinePunchCurveInverse(0.0), 0.0);
  EXPECT_EQ(RawPipelineSaturationCurveInverse(1.0), 1.0);
}

TEST(ToneCurvesTest, InverseUndoesTheCurve) {
  // x takes 0.01, 0.08, ... 0.95; 2e-3 covers interpolating the inverse between its 128 bisected
  // samples.
  for (double x = 0.01; x < 1.0; x += 0.07) {
    EXPECT_NEAR(RawPipelinePunchCurveInverse(RawPipelinePunchCurve(x)), x,
                2e-3)
        << x;
    EXPECT_NEAR(
        RawPipelineSaturationCurveInverse(RawPipelineSaturationCurve(x)), x,
        2e-3)
        << x;
  }
}

TEST(CubicSplineTest, DegenerateSampleCounts) {
  EXPECT_EQ(CubicSpline({}, 0.3), 0.0);
  EXPECT_EQ(CubicSpline({0.7}, 5.0), 0.7);
  // Two samples: linear, also outside [0, 1].
  EXPECT_DOUBLE_EQ(CubicSpline({1.0, 3.0}, 0.25), 1.5);
  EXPECT_DOUBLE_EQ(CubicSpline({1.0, 3.0}, 2.0), 5.0);
  EXPECT_DOUBLE_EQ(CubicSpline({1.0, 3.0}, -1.0), -1.0);
}

TEST(CubicSplineTest, PassesThroughSamplesAndReproducesLines) {
  const std::vector<double> points = {0.0, 0.2, 0.9, 0.5, 1.0};
  for (int k = 0; k < 5; ++k) {
    // k / 4.0 gives s = k exactly; k = 4 is clamped to segment 3 with t = 1.
    EXPECT_NEAR(CubicSpline(points, k / 4.0), points[k], 1e-15) << k;
  }
  // Samples on a line: Catmull-Rom tangents and natural ends keep the line.
  const std::vector<double> line = {1.0, 3.0, 5.0, 7.0};
  for (double x : {0.1, 0.5, 0.8, 1.0, 1.2, -0.2}) {
    EXPECT_NEAR(CubicSpline(line, x), 1.0 + 6.0 * x, 1e-12) << x;
  }
}

TEST(CubicSplineTest, FarOutsideTheDomainExtrapolatesTheEndSegments) {
  const std::vector<double> line = {1.0, 3.0, 5.0, 7.0};
  // x = -10 gives s = -30 on segment 0: 1 + 2 * -30 = -59; x = 10 gives segment 2 with t = 28: 5 +
  // 2 * 28 = 61.
  EXPECT_NEAR(CubicSpline(line, -10.0), -59.0, 1e-9);
  EXPECT_NEAR(CubicSpline(line, 10.0), 61.0, 1e-9);
  EXPECT_TRUE(std::isnan(
      CubicSpline(line, std::numeric_limits<double>::quiet_NaN())));
  // Negative inputs still land on the first segment of the inverse spline, so these return
  // numbers, not NaN.
  EXPECT_FALSE(std::isnan(RawPipelinePunchCurveInverse(-3.0)));
  EXPECT_FALSE(std::isnan(RawPipelineSaturationCurveInverse(-1e300)));
}

TEST(InvertTonemapCurveTest, EndsAreExactAndInnerSamplesBisect) {
  // The inverse of x*x is sqrt; inner samples at y = 1/4, 2/4, 3/4 must lie within 2^-17.
  const std::vector<double> inverse =
      InvertTonemapCurve([](double x) { return x * x; }, 5);
  ASSERT_EQ(inverse.size(), 5u);
  EXPECT_EQ(inverse.front(), 0.0);
  EXPECT_EQ(inverse.back(), 1.0);
  for (int i = 1; i < 4; ++i) {
    EXPECT_NEAR(inverse[i], std::sqrt(i / 4.0), std::ldexp(1.0, -17)) << i;
  }
  const std::vector<double> two =
      InvertTonemapCurve([](double x) { return x; }, 2);
  EXPECT_THAT(two, testing::ElementsAre(0.0, 1.0));
}

TEST(ToneTablesTest, ListedEntries) {
  struct Case {
    const LookupTable1D<short, 12>* table;
    int index;
    short expected;
  };
  const LookupTable1D<short, 12>& sat = RawPipelineSaturationCurve12to12();
  const LookupTable1D<short, 12>& punch =
      RawPipelinePunchCurvePlusInverseSatCurve12to12();
  // First eight entries of each table.
  const short sat_head[] = {0, 8, 16, 25, 33, 41, 49, 58};
  const short punch_head[] = {0, 4, 5, 6, 7, 8, 9, 10};
  // Index 4095 is 1.0 in, so both tables must reach v_max = 4095 there.
  std::vector<Case> cases = {
      {&sat, 1024, 2220},   {&sat, 2048, 3085},   {&sat, 4095, 4095},
      {&punch, 1024, 1088}, {&punch, 2048, 2271}, {&punch, 4095, 4095},
  };
  for (int i = 0; i < 8; ++i) {
    cases.push_back({&sat, i, sat_head[i]});
    cases.push_back({&punch, i, punch_head[i]});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(c.table->at(c.index), c.expected)
        << (c.table == &sat ? "sat" : "punch+inverse sat") << " at "
        << c.index;
  }
}

TEST(ToneTablesTest, TablesAreNonDecreasingAndInRange) {
  for (const LookupTable1D<short, 12>* table :
       {&RawPipelineSaturationCurve12to12(),
        &RawPipelinePunchCurvePlusInverseSatCurve12to12()}) {
    ASSERT_EQ(table->size(), 4096);
    const short* v = table->values();
    EXPECT_EQ(v[0], 0);
    // 4095 = 2^12 - 1 is the largest 12-bit output code.
    for (int i = 1; i < table->size(); ++i) {
      ASSERT_LE(v[i - 1], v[i]) << i;
      ASSERT_LE(v[i], 4095) << i;
    }
  }
}

TEST(LookupTable1DTest, TabulatesWithRoundingAndClamping) {
  // 2 input bits: samples at 0, 1/3, 2/3, 1; 3 output bits: v_max = 7.
  const LookupTable1D<short, 2> table(
      [](double x) { return 1.5 * x - 0.25; }, 3);
  ASSERT_EQ(table.size(), 4);
  // -1.75 -> 0; 1.75 + 0.5 -> 2; 5.25 + 0.5 -> 5; 8.75 -> 7.
  EXPECT_THAT(std::vector<short>(table.values(), table.values() + 4),
              testing::ElementsAre(0, 2, 5, 7));

  // One input bit gives two entries; NaN fails v >= 0 in the constructor and becomes 0.
  const LookupTable1D<short, 1> nan_table(
      [](double) { return std::numeric_limits<double>::quiet_NaN(); }, 4);
  EXPECT_EQ(nan_table.at(0), 0);
  EXPECT_EQ(nan_table.at(1), 0);
}

TEST(LookupTable1DTest, EightBitInverseTableToFifteenBits) {
  // 15 output bits give v_max = 32767, which fits in short.
  const LookupTable1D<short, 8> table(&RawPipelinePunchCurveInverse, 15);
  EXPECT_EQ(table.size(), 256);
  EXPECT_EQ(table.at(0), 0);
  EXPECT_EQ(table.at(255), 32767);
  // Entry 128 samples x = 128 / 255 and rounds half up as the constructor does.
  EXPECT_EQ(table.at(128),
            static_cast<short>(RawPipelinePunchCurveInverse(128.0 / 255.0) *
                                   32767.0 +
                               0.5));
}

}  // namespace
}  // namespace vexa
