/*
 * Checks the quad-to-standard mapping for all eight orders, the fatal check on non-patterns, and
 * RggbToBayer's permutation table for both instantiated types, including that each permutation is
 * its own inverse.
 */
#include "image_metadata/bayer_pattern.h"

#include <array>
#include <cstdint>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vexa {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(BayerPatternTest, QuadToStandard) {
  struct Case {
    BayerPattern in, out;
  };
  const Case cases[] = {
      {BayerPattern::kRGGB, BayerPattern::kRGGB},
      {BayerPattern::kBGGR, BayerPattern::kBGGR},
      {BayerPattern::kGRBG, BayerPattern::kGRBG},
      {BayerPattern::kGBRG, BayerPattern::kGBRG},
      {BayerPattern::kQuadRGGB, BayerPattern::kRGGB},
      {BayerPattern::kQuadBGGR, BayerPattern::kBGGR},
      {BayerPattern::kQuadGRBG, BayerPattern::kGRBG},
      {BayerPattern::kQuadGBRG, BayerPattern::kGBRG},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuadToStandardBayerPattern(c.in), c.out)
        << static_cast<int>(c.in);
  }
}

// The death message comes from CHECK(0) in QuadToStandardBayerPattern; RggbToBayer dies the same
// way because it reduces the pattern first.
TEST(BayerPatternDeathTest, QuadToStandardRejectsNonPatterns) {
  EXPECT_DEATH(QuadToStandardBayerPattern(BayerPattern::kInvalid),
               "Check failed: 0");
  EXPECT_DEATH(QuadToStandardBayerPattern(BayerPattern::kNone),
               "Check failed: 0");
  // A value outside the enum takes the same fatal path as kInvalid and kNone.
  EXPECT_DEATH(QuadToStandardBayerPattern(static_cast<BayerPattern>(42)),
               "Check failed: 0");
  float values[4] = {};
  EXPECT_DEATH(RggbToBayer(BayerPattern::kNone, values), "Check failed: 0");
}

TEST(BayerPatternTest, RggbToBayerTable) {
  // Entries R=10, Gr=11, Gb=12, B=13 in cell raster order.
  struct Case {
    BayerPattern pattern;
    std::array<int, 4> cell;
  };
  // Example row: kGRBG puts Gr (11) at (0,0) and R (10) at (1,0), then B (13) and Gb (12) on the
  // second row.
  const Case cases[] = {
      {BayerPattern::kRGGB, {10, 11, 12, 13}},
      {BayerPattern::kBGGR, {13, 12, 11, 10}},
      {BayerPattern::kGRBG, {11, 10, 13, 12}},
      {BayerPattern::kGBRG, {12, 13, 10, 11}},
      {BayerPattern::kQuadRGGB, {10, 11, 12, 13}},
      {BayerPattern::kQuadBGGR, {13, 12, 11, 10}},
      {BayerPattern::kQuadGRBG, {11, 10, 13, 12}},
      {BayerPattern::kQuadGBRG, {12, 13, 10, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.pattern));
    float f[4] = {10, 11, 12, 13};
    RggbToBayer(c.pattern, f);
    EXPECT_THAT(f, ElementsAre(c.cell[0], c.cell[1], c.cell[2], c.cell[3]));
    // Its own inverse.
    RggbToBayer(c.pattern, f);
    EXPECT_THAT(f, ElementsAre(10, 11, 12, 13));

    // The uint8_t instantiation must give the same order; only the forward direction is checked
    // for it.
    uint8_t u[4] = {10, 11, 12, 13};
    RggbToBayer(c.pattern, u);
    EXPECT_THAT(u, ElementsAre(c.cell[0], c.cell[1], c.cell[2], c.cell[3]));
  }
}

}  // namespace
}  // namespace vexa
