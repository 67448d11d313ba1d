/*
 * Tests FastLog at the engine's range ends, against the natural log, and in its four-wide form. It
 * then checks that WeightedHistogram computes the engine scale, clamps samples into the edge bins,
 * accumulates with fused multiply-add, sends everything to bin 0 on an empty range, and packs
 * occupied bins when normalising.
 */
#include "ae/weighted_histogram.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "ae/fast_log.h"
#include "gtest/gtest.h"

namespace vexa {
namespace {

TEST(FastLogTest, SpotValues) {
  EXPECT_EQ(FastLog(10.0f), 2.3029034f);
  EXPECT_EQ(FastLog(32777.0f), 10.397482f);
  EXPECT_EQ(FastLog(10.0f), kAeHistogramMinLog);
  EXPECT_EQ(FastLog(32777.0f), kAeHistogramMaxLog);
  EXPECT_NEAR(FastLog(1.0f), 0.0f, 1e-6f);
}

TEST(FastLogTest, CloseToTheNaturalLog) {
  // Multiplying by 1.01 each step covers 1 to 70000 in about 1100 samples, spread evenly in log.
  for (float v = 1.0f; v < 70000.0f; v *= 1.01f) {
    EXPECT_NEAR(FastLog(v), std::log(v), 5e-4f) << v;
  }
}

TEST(FastLogTest, FourWideAgreesWithSingle) {
  // The two forms differ only by fusing; allow the last bits of the result.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(10.0f, 32777.0f);
  for (int n = 0; n < 10000; ++n) {
    alignas(16) float in[4], out[4];
    for (float& v : in) v = dist(rng);
    // The first batch pins both range ends and two inputs below 10, so the edges are compared and
    // not only random draws.
    if (n == 0) {
      in[0] = 10.0f;
      in[1] = 32777.0f;
      in[2] = 1.0f;
      in[3] = 1.5f;
    }
    _mm_store_ps(out, FastLog(_mm_load_ps(in)));
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(out[i], FastLog(in[i]), 4e-6f) << in[i];
    }
  }
}

TEST(FastLogTest, FourWideWithoutFusedOperations) {
  // Step by step in float, separate multiplies and adds.
  const float v = 1234.5f;
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  // Keeps the sign and mantissa and sets the exponent field to that of 1.0, so m lies in [1, 2); e
  // carries the original exponent field less 128.
  const uint32_t mb = (bits & 0x807FFFFFu) | 0x3F800000u;
  float m;
  std::memcpy(&m, &mb, 4);
  const float e = static_cast<float>(static_cast<int>((bits >> 23) & 255) - 128);
  // Volatile stores force each product and sum to round to float on its own, so none can be
  // contracted into a fused operation; EXPECT_EQ then demands the four-wide form match this
  // sequence bit for bit.
  volatile float p = -0.08329503f * m;
  p = p + 0.66381276f;
  p = p * m;
  p = p - 2.1817007f;
  p = p * m;
  p = p + 4.147838f;
  p = p * m;
  p = p - 1.5466553f;
  volatile float sum = p + e;
  const float expected = sum * 0.6931472f;
  alignas(16) float out[4];
  _mm_store_ps(out, FastLog(_mm_set1_ps(v)));
  EXPECT_EQ(out[0], expected);
}

// Returned by value, so each caller owns a separately zeroed histogram.
WeightedHistogram EngineHistogram() {
  WeightedHistogram h;
  h.ClearAndRescale(kAeHistogramMinLog, kAeHistogramMaxLog, kAeHistogramBins);
  return h;
}

TEST(WeightedHistogramTest, EngineRangeScale) {
  const WeightedHistogram h = EngineHistogram();
  EXPECT_EQ(h.size(), 256);
  // 256 / (10.397482 - 2.3029034) = 256 / 8.0945786 ≈ 31.626106 bins per log unit.
  EXPECT_FLOAT_EQ(h.scale(), 31.626106f);
  EXPECT_EQ(h.min_value(), kAeHistogramMinLog);
  for (int i = 0; i < h.size(); ++i) {
    EXPECT_EQ(h[i].weight, 0.0f);
    EXPECT_EQ(h[i].log_value, 0.0f);
  }
}

TEST(WeightedHistogramTest, BinClamping) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    float log_value;
    int bin;
  };
  // Positions are (log - 2.3029034) × 31.626106: 6.0 gives about 116.9, so bin 116; white gives
  // 256, and it, 50 and +inf are clamped to 255; negative positions, -inf and NaN go to bin 0.
  const Case cases[] = {
      {-5.0f, 0},
      {0.0f, 0},
      {2.3029034f, 0},                    // black
      {2.3029034f + 1.5f / 31.626106f, 1},
      {6.0f, static_cast<int>((6.0f - 2.3029034f) * 31.626106f)},
      {FastLog(32767.0f + 10.0f), 255},   // white
      {10.397482f, 255},
      {50.0f, 255},
      {kInf, 255},                        // above the range: last bin
      {-kInf, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    WeightedHistogram h = EngineHistogram();
    h.AddSample(c.log_value, 2.0f);
    for (int i = 0; i < h.size(); ++i) {
      EXPECT_EQ(h[i].weight, i == c.bin ? 2.0f : 0.0f)
          << "log value " << c.log_value << " bin " << i;
    }
  }
}

TEST(WeightedHistogramTest, AccumulatesWithFusedMultiplyAdd) {
  WeightedHistogram h = EngineHistogram();
  h.AddSample(5.0f, 0.1f);
  h.AddSample(5.001f, 0.3f);
  // 5.0 and 5.001 sit at positions about 85.30 and 85.33, so both land in bin 85.
  const int bin = static_cast<int>((5.0f - kAeHistogramMinLog) * h.scale());
  // Exact equality with chained fma calls means a separate multiply and add, which could round
  // differently, would not pass.
  EXPECT_EQ(h[bin].log_value, std::fma(0.3f, 5.001f, std::fma(0.1f, 5.0f, 0.0f)));
  EXPECT_EQ(h[bin].weight, 0.1f + 0.3f);
}

TEST(WeightedHistogramTest, EmptyRangeSendsEverythingToBinZero) {
  WeightedHistogram h;
  // Equal ends give scale 0, so every position is 0 whatever the value; the reversed ends below do
  // the same.
  h.ClearAndRescale(5.0f, 5.0f, 10);
  EXPECT_EQ(h.scale(), 0.0f);
  h.AddSample(1.0f, 1.0f);
  h.AddSample(7.0f, 1.0f);
  h.AddSample(100.0f, 1.0f);
  EXPECT_EQ(h[0].weight, 3.0f);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(h[i].weight, 0.0f);
  h.ClearAndRescale(6.0f, 5.0f, 10);
  EXPECT_EQ(h.scale(), 0.0f);
}

TEST(WeightedHistogramTest, NormalizeAndTrimPacksOccupiedBins) {
  WeightedHistogram h;
  h.ClearAndRescale(0.0f, 10.0f, 10);  // one bin per log unit
  h.AddSample(7.5f, 1.0f);
  h.AddSample(3.2f, 1.0f);
  h.AddSample(3.6f, 3.0f);
  h.AddSample(5.5f, 0.0f);   // zero weight vanishes
  h.AddSample(8.5f, -1.0f);  // so does negative weight
  h.NormalizeAndTrim();
  ASSERT_EQ(h.size(), 2);
  // Bin 3 holds 3.2 with weight 1 and 3.6 with weight 3, a mean of (3.2 + 10.8) / 4 = 3.5; bin 7
  // keeps 7.5 alone.
  EXPECT_FLOAT_EQ(h[0].log_value, (3.2f + 3.0f * 3.6f) / 4.0f);
  EXPECT_EQ(h[0].weight, 4.0f);
  EXPECT_FLOAT_EQ(h[1].log_value, 7.5f);
  EXPECT_EQ(h[1].weight, 1.0f);

  h.clear();
  EXPECT_TRUE(h.empty());
  h.NormalizeAndTrim();
  EXPECT_EQ(h.size(), 0);
}

TEST(WeightedHistogramTest, NormalizeAndTrimDropsNaNWeight) {
  WeightedHistogram h;
  h.ClearAndRescale(0.0f, 4.0f, 4);
  // A NaN weight fails the weight > 0 test in NormalizeAndTrim, so bin 0 is dropped even though it
  // was written.
  h.AddSample(0.5f, std::numeric_limits<float>::quiet_NaN());
  h.AddSample(2.5f, 2.0f);
  h.NormalizeAndTrim();
  ASSERT_EQ(h.size(), 1);
  EXPECT_EQ(h[0].log_value, 2.5f);
}

TEST(WeightedHistogramDeathTest, TooManyBinsIsFatal) {
  WeightedHistogram h;
  // 257 is one past kCapacity; the death message matches the text of the CHECK condition.
  EXPECT_DEATH(h.ClearAndRescale(0.0f, 1.0f, 257), "bin_count <= kCapacity");
}

}  // namespace
}  // namespace vexa
