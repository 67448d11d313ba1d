/*
 * Tests the AE exemplar comparison. It checks the short and long bin-weight tables and their
 * stored inverse sums, and the score of CompareAeHistograms: 40 for identical exemplars,
 * symmetric, and within [0, 40]. It also covers how that score scales with the scene-brightness
 * difference and a face mismatch, how it turns a log-unit distance into a score, how clipping
 * drops bright features, and how the short mode aligns scenes at a centring feature. Last come an
 * exemplar's fingerprint and high-frequency measure. MakeExemplar gives a fixed exemplar and
 * RandomExemplar draws one from a seeded generator, so failures reproduce.
 */
#include "ae/exemplar.h"

#include <cstdint>
#include <numeric>
#include <random>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vexa {
namespace {

using ::testing::ElementsAreArray;

// Feature i is -3000 + 200 i, so features rise steadily from -3000 and stay far inside int16. Only
// the scene brightness is a parameter, and has_faces stays 0 from the value-initialisation.
AeExemplar MakeExemplar(float log_sb = 0.0f) {
  AeExemplar e{};
  e.avg_ldr_value = 100.0f;
  e.log_scene_brightness = log_sb;
  for (int i = 0; i < kAeFeatureCount; ++i) {
    e.features.vector[i] = static_cast<int16_t>(-3000 + 200 * i);
  }
  return e;
}

// The clipped fraction is drawn from -0.1 to 1.1, reaching past both ends of [0, 1] so
// out-of-range fractions are exercised. Features span ±8000.
AeExemplar RandomExemplar(std::mt19937& rng) {
  std::uniform_real_distribution<float> log_sb(-1.0f, 1.0f);
  std::uniform_real_distribution<float> clip(-0.1f, 1.1f);
  std::uniform_int_distribution<int> feature(-8000, 8000);
  AeExemplar e{};
  e.log_scene_brightness = log_sb(rng);
  e.fraction_pixels_clipped = clip(rng);
  // The low bit of one draw gives faces about half the time, so face mismatches appear among the
  // random pairs.
  e.has_faces = rng() & 1;
  for (int16_t& f : e.features.vector) f = static_cast<int16_t>(feature(rng));
  return e;
}

// The weight tables are checked entry by entry, then their integer sums, then the stored inverses.
TEST(AeBinWeightsTest, TablesAndSums) {
  const exemplar_internal::AeBinWeights& w = exemplar_internal::GetAeBinWeights();
  const uint16_t kShort[kAeFeatureCount] = {
      21,   127,  386,  868,  1643, 2779,  4346,  6413,  9049,  12324,
      16306, 21065, 20,  238,  906,  2280,  4612,  8155,  13165, 19895,
      25,   293,  1120, 2816, 5697, 10074, 16263, 24576};
  const uint16_t kLong[kAeFeatureCount] = {
      21065, 20586, 20107, 19629, 19150, 18671, 18192, 17714, 17235, 16756,
      16277, 15799, 19895, 19184, 18474, 17763, 17052, 16342, 15631, 14921,
      24576, 23698, 22820, 21943, 21065, 20187, 19309, 18432};
  EXPECT_THAT(w.short_weights, ElementsAreArray(kShort));
  EXPECT_THAT(w.long_weights, ElementsAreArray(kLong));
  EXPECT_EQ(std::accumulate(std::begin(w.short_weights),
                            std::end(w.short_weights), 0),
            185462);
  EXPECT_EQ(std::accumulate(std::begin(w.long_weights),
                            std::end(w.long_weights), 0),
            532473);
  // EXPECT_EQ rather than EXPECT_FLOAT_EQ: each inverse must be the double reciprocal rounded once
  // to float, bit for bit.
  EXPECT_EQ(w.short_weights_sum_inv, static_cast<float>(1.0 / 185462));
  EXPECT_EQ(w.long_weights_sum_inv, static_cast<float>(1.0 / 532473));
}

TEST(CompareAeHistogramsTest, SelfScoreIs40AndScoresAreSymmetric) {
  std::mt19937 rng(12);
  for (int n = 0; n < 2000; ++n) {
    const AeExemplar a = RandomExemplar(rng);
    const AeExemplar b = RandomExemplar(rng);
    for (AeType type : {kHdrShort, kHdrLong}) {
      EXPECT_FLOAT_EQ(CompareAeHistograms(a, a, type), 40.0f);
      const float ab = CompareAeHistograms(a, b, type);
      // Exact equality, so even the rounding of the score must not depend on which exemplar comes
      // first.
      EXPECT_EQ(ab, CompareAeHistograms(b, a, type)) << ToText(type) << " " << n;
      EXPECT_GE(ab, 0.0f);
      EXPECT_LE(ab, 40.0f);
    }
  }
}

// Both exemplars share their features, so only the brightness window and faces act on the score.
// The expected value is 40 times both factors, for example short with diff 2.2 and faces differing
// gives 40 x 0.6 x 0.7 = 16.8, while the long mode drops to 0 on any face mismatch.
TEST(CompareAeHistogramsTest, BrightnessWindowAndFaces) {
  struct Case {
    AeType type;
    float log_sb_diff;
    bool faces_differ;
    float expected;
  };
  const Case kCases[] = {
      {kHdrShort, 2.0f, false, 40.0f},  // full weight up to 2.0
      {kHdrShort, 2.2f, false, 24.0f},  // x 0.6
      {kHdrShort, 2.6f, false, 0.0f},
      {kHdrShort, 0.0f, true, 28.0f},   // x 0.7
      {kHdrShort, 2.2f, true, 16.8f},
      {kHdrLong, 1.6f, false, 40.0f},   // full weight up to 1.6
      {kHdrLong, 1.8f, false, 20.0f},   // x 0.5
      {kHdrLong, 2.1f, false, 0.0f},
      {kHdrLong, 0.0f, true, 0.0f},
  };
  for (const Case& c : kCases) {
    AeExemplar a = MakeExemplar(1.0f);
    AeExemplar b = MakeExemplar(1.0f + c.log_sb_diff);
    // a keeps has_faces 0, so setting b's flag to 1 is what makes the faces differ.
    b.has_faces = c.faces_differ ? 1 : 0;
    EXPECT_NEAR(CompareAeHistograms(a, b, c.type), c.expected, 1e-4f)
        << ToText(c.type) << " diff " << c.log_sb_diff << " faces "
        << c.faces_differ;
  }
}

TEST(CompareAeHistogramsTest, DistanceInLogUnits) {
  // Every feature one log unit (1024) higher: the long mode sees a distance
  // of 1024, the short mode aligns the two scenes and sees none.
  AeExemplar a = MakeExemplar();
  AeExemplar b = a;
  for (int16_t& f : b.features.vector) f = static_cast<int16_t>(f + 1024);
  // The score behaves as 1 / (distance in log units + 0.025). A distance of 1024 / 1024 = 1 gives
  // 1 / 1.025, and a distance of 0 gives 1 / 0.025 = 40, the self score.
  EXPECT_NEAR(CompareAeHistograms(a, b, kHdrLong), 1.0f / 1.025f, 1e-5f);
  // The short mode subtracts the offset at its centring feature, so a uniform shift of every
  // feature vanishes.
  EXPECT_FLOAT_EQ(CompareAeHistograms(a, b, kHdrShort), 40.0f);
}

// Which features take part for a clipped fraction: the last included
// feature of each histogram makes a difference, the next one does not.
TEST(CompareAeHistogramsTest, ClippingRemovesBrightFeatures) {
  struct Case {
    float clip;
    int k;
  };
  // Fractions below 0 and above 1 behave as 0 and 1 (k = 11 and k = 1). Each other case sits on
  // one side of a step in k.
  const Case kCases[] = {{-0.5f, 11}, {0.0f, 11}, {1.0f / 22 - 1e-4f, 11},
                         {0.1f, 10},  {0.5f, 6},  {0.6f, 4},
                         {0.86f, 2},  {0.87f, 1}, {1.0f, 1},
                         {2.0f, 1}};
  for (const Case& c : kCases) {
    for (int h = 0; h < kAeHistogramCount; ++h) {
      // The last included feature of histogram h is its start plus count x k / 12, rounded down.
      // With k = 6, a 12-value histogram keeps start to start + 6 and an 8-value one keeps start
      // to start + 4.
      const int last = kAeHistogramStartIndices[h] +
                       (kAeHistogramValueCounts[h] * c.k) / 12;
      for (int delta : {0, 1}) {
        const int i = last + delta;
        // Skip a delta-1 index that would fall into the next histogram, where the change would
        // count for that histogram instead.
        if (i >= kAeHistogramStartIndices[h] + kAeHistogramValueCounts[h]) {
          continue;
        }
        AeExemplar a = MakeExemplar();
        AeExemplar b = a;
        a.fraction_pixels_clipped = c.clip;
        // Moving one feature by 500 (about half a log unit) pulls the long score below 39 if that
        // feature takes part, and leaves it at exactly 40 if it does not.
        b.features.vector[i] = static_cast<int16_t>(b.features.vector[i] + 500);
        const float score = CompareAeHistograms(a, b, kHdrLong);
        if (delta == 0) {
          EXPECT_LT(score, 39.0f) << "clip " << c.clip << " feature " << i;
        } else {
          EXPECT_FLOAT_EQ(score, 40.0f) << "clip " << c.clip << " feature " << i;
        }
      }
    }
  }
}

TEST(CompareAeHistogramsTest, ShortOffsetTakenAtTheCentringFeature) {
  // A clipped fraction of 0.6 keeps features 0-4, 12-14 and 20-22 and
  // aligns the scenes at feature 5, which itself takes no part.
  AeExemplar a = MakeExemplar();
  a.fraction_pixels_clipped = 0.6f;
  AeExemplar b = a;
  a.features.vector[5] = static_cast<int16_t>(a.features.vector[5] + 100);
  // The centring feature differs by 100, so every kept feature of a is offset by 100 / 1024 log
  // units after alignment: 1 / (0.0977 + 0.025), about 8.2.
  EXPECT_NEAR(CompareAeHistograms(a, b, kHdrShort),
              1.0f / (100.0f / 1024.0f + 0.025f), 1e-4f);
  // Feature 5 is not among the kept features, so the long mode, which does no alignment, sees
  // identical exemplars.
  EXPECT_FLOAT_EQ(CompareAeHistograms(a, b, kHdrLong), 40.0f);
}

// As the expectations show, each feature i adds its value, taken as 32 bits, shifted left by 5 i
// mod 16 and XORed into the fingerprint. For feature 1, -1 << 5 gives 0xFFFFFFE0.
TEST(AeExemplarTest, Fingerprint) {
  AeExemplar e{};
  EXPECT_EQ(e.GetFingerprint(), 0u);
  e.features.vector[1] = -1;
  EXPECT_EQ(e.GetFingerprint(), 0xFFFFFFE0u);
  e = AeExemplar{};
  e.features.vector[3] = 1;   // shift 15
  e.features.vector[16] = 3;  // shift 80 mod 16 = 0
  e.features.vector[27] = 1;  // shift 135 mod 16 = 7
  EXPECT_EQ(e.GetFingerprint(), (1u << 15) ^ 3u ^ (1u << 7));
  e.features.vector[19] = 3;  // shift 95 mod 16 = 15: cancels and adds
  // Feature 19's 3 << 15 overlaps feature 3's bit 15: that bit cancels and bit 16 is set.
  EXPECT_EQ(e.GetFingerprint(), (1u << 15) ^ 3u ^ (1u << 7) ^ (3u << 15));
}

// The eight features from index 20 are compared with the first 12-value histogram resampled by
// linear interpolation at 11 i / 7. The result is the mean difference over 8 points divided by
// 32767.
TEST(AeExemplarTest, HighFrequencyStrength) {
  AeExemplar e{};
  // The first histogram a straight line through 700 per feature: resampled
  // at 11 i / 7 it gives 1100 i.
  for (int k = 0; k < 12; ++k) e.features.vector[k] = static_cast<int16_t>(700 * k);
  for (int i = 0; i < 8; ++i) e.features.vector[20 + i] = static_cast<int16_t>(1100 * i);
  EXPECT_NEAR(e.ComputeHighFrequencyStr(), 0.0f, 1e-6f);
  // Each blurred feature 8 above: a mean difference of 8.
  for (int i = 0; i < 8; ++i) e.features.vector[20 + i] += 8;
  EXPECT_NEAR(e.ComputeHighFrequencyStr(), 8.0f / 32767.0f, 1e-7f);
  // The last point reads feature 11 alone; the one before it lies between
  // features 9 and 10.
  AeExemplar f{};
  f.features.vector[11] = 800;
  // With only feature 11 nonzero, only point 7 (at 77 / 7 = 11) sees it; point 6 at 66 / 7, about
  // 9.43, reads zeros. This gives a mean of 800 / 8.
  EXPECT_NEAR(f.ComputeHighFrequencyStr(), (800.0f / 8.0f) / 32767.0f, 1e-7f);
}

}  // namespace
}  // namespace vexa
