/*
 * Tests WeightedValuesToAeFeatureVector, which turns three weighted log histograms into one int16
 * feature vector, and ComputeLogSceneBrightness. Each histogram fills its own run of slots: 0–11,
 * 12–19 and 20–27 in the tests below. Each slot is 1024 times the mean log value over one quantile
 * of that histogram's weight, and the last quarter of a histogram's slots each get 0.14 of a
 * regular slot's share. ReferenceFeatures recomputes these means in double precision, so the
 * random test can compare them slot by slot.
 */
#include "ae/features.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace vexa {
namespace {

// A normalised histogram holding exactly the given {log value, weight} bins.
WeightedHistogram MakeHistogram(
    const std::vector<std::pair<float, float>>& bins) {
  // Rescales to n bins over 0..256, then overwrites each bin's value and weight with the given
  // pair, so the log values need not lie in that range.
  WeightedHistogram h;
  h.ClearAndRescale(0.0f, 256.0f, static_cast<int>(bins.size()));
  for (size_t i = 0; i < bins.size(); ++i) h[i] = {bins[i].first, bins[i].second};
  return h;
}

// Copies the three histograms into the array the function takes, in slot order, with the short
// mode as the default.
AeFeatures Features(const WeightedHistogram& h0, const WeightedHistogram& h1,
                    const WeightedHistogram& h2, AeType mode = kHdrShort) {
  const WeightedHistogram samples[3] = {h0, h1, h2};
  AeFeatures features;
  // Any slot the function leaves unwritten keeps 12345 and fails the checks below.
  for (int16_t& f : features.vector) f = 12345;  // sentinel
  WeightedValuesToAeFeatureVector(mode, samples, &features);
  return features;
}

// 1024 x the mean log value of each quantile slot, in double precision.
std::vector<double> ReferenceFeatures(const std::vector<std::pair<float, float>>& bins,
                                      int count) {
  // The last quarter of slots (by integer division: 12 slots give 9 regular and 3 tail slots, 8
  // give 6 and 2) each take 0.14 of a regular slot's weight. scale makes all shares add up to 1,
  // e.g. 1 / (3 * 0.14 + 9) = 1 / 9.42 for 12 slots.
  const int regular = count * 12 / 16;
  const double scale = 1.0 / ((count - regular) * 0.14 + regular);
  double total = 0;
  for (const auto& b : bins) total += b.second;
  std::vector<double> result;
  size_t bin = 0;
  double used_of_bin = 0;
  for (int j = 0; j < count; ++j) {
    // Slot j's share of the total weight. The slots consume the bins in order, and a bin is split
    // across slots where it does not fit in one.
    double capacity = total * scale * (j < regular ? 1.0 : 0.14);
    const double full = capacity;
    double sum = 0;
    // The 1e-12 tolerances stop float leftovers from opening a sliver of a further bin or leaving
    // a bin unfinished.
    while (capacity > 1e-12 && bin < bins.size()) {
      const double take = std::min(capacity, bins[bin].second - used_of_bin);
      sum += take * bins[bin].first;
      capacity -= take;
      used_of_bin += take;
      if (used_of_bin >= bins[bin].second - 1e-12) {
        ++bin;
        used_of_bin = 0;
      }
    }
    // The weighted mean of the log values taken, times 1024. With a total weight of 0, full is 0,
    // so the random test keeps every weight at least 1e-3.
    result.push_back(1024.0 * sum / full);
  }
  return result;
}

TEST(AeFeaturesTest, OneOccupiedBin) {
  // v = 0 is checked exactly; any other value must give 1024 v within one level in every slot,
  // e.g. -1.25 gives -1280.
  for (float v : {0.0f, 0.5f, -1.25f, 3.0f}) {
    const WeightedHistogram h = MakeHistogram({{v, 7.0f}});
    const AeFeatures f = Features(h, h, h);
    for (int i = 0; i < kAeFeatureCount; ++i) {
      if (v == 0.0f) {
        EXPECT_EQ(f.vector[i], 0) << i;
      } else {
        EXPECT_NEAR(f.vector[i], 1024.0f * v, 1.0f) << "v " << v << " feature " << i;
      }
    }
  }
}

TEST(AeFeaturesTest, HistogramsFillTheirOwnSlots) {
  // One bin per histogram shows which slots each one writes: the first 12, then 8, then 8.
  const AeFeatures f = Features(MakeHistogram({{1.0f, 1.0f}}),
                                MakeHistogram({{2.0f, 1.0f}}),
                                MakeHistogram({{-3.0f, 1.0f}}));
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(f.vector[i], 1024, 1) << i;
  for (int i = 12; i < 20; ++i) EXPECT_NEAR(f.vector[i], 2048, 1) << i;
  for (int i = 20; i < 28; ++i) EXPECT_NEAR(f.vector[i], -3072, 1) << i;
}

TEST(AeFeaturesTest, HeavyBinSpillsIntoFollowingSlots) {
  // 30 % of the weight in the first bin: slots 0 and 1 (10.6 % each) carry
  // it alone, slot 2 mixes its remaining 8.77 % with the next bin.
  const std::vector<std::pair<float, float>> bins = {{-1.0f, 0.3f}, {1.0f, 0.7f}};
  const WeightedHistogram h = MakeHistogram(bins);
  const AeFeatures f = Features(h, h, h);
  EXPECT_NEAR(f.vector[0], -1024, 1);
  EXPECT_NEAR(f.vector[1], -1024, 1);
  // slot is a regular slot's share for 12 slots, about 0.1062. Slots 0 and 1 use 0.2123 of the
  // first bin's 0.3, which leaves 0.0877 for slot 2. Slot 2 takes its other 0.0185 from the +1
  // bin, so it expects about 1024 * (-0.0877 + 0.0185) / 0.1062 ≈ -667.
  const double slot = 1.0 / (3 * 0.14 + 9);
  const double left = 0.3 - 2 * slot;
  EXPECT_NEAR(left, 0.0877, 1e-4);
  EXPECT_NEAR(f.vector[2], 1024 * (-left + (slot - left)) / slot, 1.0);
  // Slots 3 to 11 lie wholly in the +1 bin, including the three small tail slots.
  for (int i = 3; i < 12; ++i) EXPECT_NEAR(f.vector[i], 1024, 1) << i;
}

TEST(AeFeaturesTest, TruncationTowardZero) {
  struct Case {
    float value;
    int16_t feature;
  };
  // 1024 v is -0.41, -1.02, 0.41 and 1.02: the fractions are dropped and the sign is kept.
  const Case kCases[] = {{-0.0004f, 0}, {-0.001f, -1}, {0.0004f, 0}, {0.001f, 1}};
  for (const Case& c : kCases) {
    const WeightedHistogram h = MakeHistogram({{c.value, 2.0f}});
    const AeFeatures f = Features(h, h, h);
    for (int i = 0; i < kAeFeatureCount; ++i) {
      EXPECT_EQ(f.vector[i], c.feature) << c.value << " " << i;
    }
  }
}

TEST(AeFeaturesTest, HistogramWithoutWeightGivesZeros) {
  WeightedHistogram empty;
  // An all-zero histogram over the real AE range. NormalizeAndTrim leaves it without bins, and its
  // slots must come out 0 rather than the sentinel.
  empty.ClearAndRescale(kAeHistogramMinLog, kAeHistogramMaxLog, kAeHistogramBins);
  empty.NormalizeAndTrim();
  ASSERT_TRUE(empty.empty());
  const AeFeatures f = Features(MakeHistogram({{1.0f, 1.0f}}), empty, empty);
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(f.vector[i], 1024, 1) << i;
  for (int i = 12; i < 28; ++i) EXPECT_EQ(f.vector[i], 0) << i;
}

TEST(AeFeaturesTest, MatchesQuantileMeansOnRandomHistograms) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> weight(0.0f, 1.0f);
  std::uniform_real_distribution<float> step(0.0f, 0.1f);
  for (int n = 0; n < 200; ++n) {
    std::vector<std::pair<float, float>> bins[3];
    for (auto& b : bins) {
      // 1 to 256 bins with non-decreasing log values from just above -4. About one bin in four is
      // up to 50 times heavier, so single bins often span several slots.
      const int count = 1 + static_cast<int>(rng() % 256);
      float value = -4.0f;
      for (int i = 0; i < count; ++i) {
        value += step(rng);
        b.push_back({value, weight(rng) * (rng() % 4 == 0 ? 50.0f : 1.0f) + 1e-3f});
      }
    }
    // Odd trials use the long mode, and the same reference is expected in both modes.
    const AeFeatures f = Features(MakeHistogram(bins[0]), MakeHistogram(bins[1]),
                                  MakeHistogram(bins[2]), n % 2 ? kHdrLong : kHdrShort);
    for (int h = 0; h < 3; ++h) {
      const std::vector<double> reference =
          ReferenceFeatures(bins[h], kAeHistogramValueCounts[h]);
      for (int j = 0; j < kAeHistogramValueCounts[h]; ++j) {
        const int i = kAeHistogramStartIndices[h] + j;
        EXPECT_NEAR(f.vector[i], reference[j], 2.0) << n << " feature " << i;
        // The log values rise bin by bin, so the slot means must not decrease within one
        // histogram.
        if (j > 0) {
          EXPECT_GE(f.vector[i], f.vector[i - 1]) << n << " feature " << i;
        }
      }
    }
  }
}

TEST(AeFeaturesTest, LogSceneBrightness) {
  // The expected values are log(0.5 + 0.0001) and log(0.0001): with 14.6 and 1000 as the other
  // arguments, the first argument enters unscaled, offset by 0.0001.
  EXPECT_FLOAT_EQ(ComputeLogSceneBrightness(0.5f, 14.6f, 1000.0f), -0.6929471f);
  EXPECT_FLOAT_EQ(ComputeLogSceneBrightness(0.0f, 14.6f, 1000.0f), -9.2103405f);
  // Twice the sensitivity or twice the exposure: half the scene brightness.
  EXPECT_FLOAT_EQ(ComputeLogSceneBrightness(0.5f, 29.2f, 1000.0f),
                  std::log(0.25f + 0.0001f));
  EXPECT_FLOAT_EQ(ComputeLogSceneBrightness(0.5f, 14.6f, 2000.0f),
                  std::log(0.25f + 0.0001f));
}

}  // namespace
}  // namespace vexa
