#include "ae/tet_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "ae/ae_helper_test_util.h"
#include "ae/metering_map.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vexa {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A synthetic scene: brightness rises smoothly with the TET and saturates;
// records every TET it is rendered at.
class Scene {
 public:
  float operator()(float tet) {
    tets.push_back(tet);
    return 255.0f * (1.0f - std::exp(-tet / 50.0f));
  }
  std::vector<float> tets;
};

class TetSearchTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPreviousTetCacheForTesting(); }
  void TearDown() override { ResetPreviousTetCacheForTesting(); }
};

TEST_F(TetSearchTest, ConvergesOnTheTargetAndCachesTheResult) {
  for (bool high_quality : {false, true}) {
    ResetPreviousTetCacheForTesting();
    Scene scene;
    const float tet = SearchTetForTarget(kHdrShort, 128.0f, {1.0f, 1000.0f},
                                         high_quality, true, nullptr,
                                         [&](float t) { return scene(t); });
    const float tolerance = high_quality ? 0.05f : 0.5f;
    EXPECT_NEAR(Scene()(tet), 128.0f, tolerance);
    EXPECT_EQ(GetPreviousTet(kHdrShort), tet);
    EXPECT_EQ(GetPreviousTet(kHdrLong), -1.0f);
    // Two evaluations bracket the search, the last one is the answer.
    EXPECT_EQ(scene.tets[0], 1.0f);
    EXPECT_EQ(scene.tets[1], 1000.0f);
    EXPECT_EQ(scene.tets.back(), tet);
  }
}

// T never falls as the TET grows: a frame brighter than the target even at
// the range's minimum is answered with the minimum, without further
// evaluations and without touching the cache. Beyond the maximum's reach
// the search aims two tolerances under the maximum's T value instead (see
// PlateausAreAnsweredWhereTStopsMoving), which where T still rises there
// lies within three tolerances of it; the cache is not touched either.
TEST_F(TetSearchTest, OutOfReachBelowIsTheMinimumAboveIsAimedUnderTheMaximum) {
  SetPreviousTetForTesting(kHdrLong, 5000.0f);  // outside every range below
  struct Case {
    const char* name;
    float (*t_value)(float);
    TetRange range;
    float target;
  };
  const auto rising = [](float tet) { return Scene()(tet); };  // T(1) 5.05, T(100) 220.5
  const Case below[] = {
      {"target under T(min)", rising, {1.0f, 100.0f}, 2.0f},
      {"target 0: no lower clamp", rising, {1.0f, 100.0f}, 0.0f},
      // A frame that is bright at every TET of the range, T creeping from
      // 252 to 255: aiming over T(min) would answer 3.3 stops brighter.
      {"T creeping 252 to 255", [](float tet) { return 252.0f + std::log10(tet); },
       {1.0f, 1000.0f}, 128.0f},
  };
  for (const Case& c : below) {
    SCOPED_TRACE(c.name);
    std::vector<float> tets;
    const float tet = SearchTetForTarget(kHdrLong, c.target, c.range, false, true, nullptr,
                                         [&](float t) {
                                           tets.push_back(t);
                                           return c.t_value(t);
                                         });
    EXPECT_EQ(tet, c.range.min_tet);
    EXPECT_THAT(tets, ElementsAre(c.range.min_tet));
  }

  const float t100 = Scene()(100.0f);
  const float tet = SearchTetForTarget(kHdrLong, 240.0f, {1.0f, 100.0f}, false, true, nullptr,
                                       [](float t) { return Scene()(t); });
  EXPECT_GT(tet, 95.0f);
  EXPECT_LE(tet, 100.0f);
  EXPECT_NEAR(Scene()(tet), t100 - 1.0f, 0.5f);
  EXPECT_EQ(GetPreviousTet(kHdrLong), 5000.0f);
}

// A real statistics frame too bright for the target at the range's minimum
// (T(120) about 250, T(5000) 255, against a target of 128): the answer is
// the minimum, not a TET brighter still.
TEST_F(TetSearchTest, BrightFrameIsAnsweredWithTheRangeMinimum) {
  testing::StatsScene scene;
  scene.metadata.current_tet = 40.0f;
  const AeInput input = scene.MakeInput();
  ASSERT_TRUE(input.IsValid());
  const SplitHdrImage& hdr = *input.split_hdr_image();
  const MeteringMap map = ComputeMeteringMap(hdr.width(), hdr.height(), kHdrShort, {}, {});
  ASSERT_GT(testing::TValue(hdr, kHdrShort, map.cref(), 120.0f, 0.5f, -1.0f), 200.0f);
  const float tet = AvgLdrValueToTet(kHdrShort, 128.0f, 0.5f, -1.0f, hdr, map.cref(),
                                     ColorSatParams(), {120.0f, 5000.0f}, /*verbose=*/false,
                                     /*high_quality_tet_search=*/false,
                                     /*cache_previous_result=*/true, nullptr);
  EXPECT_EQ(tet, 120.0f);
  EXPECT_EQ(GetPreviousTet(kHdrShort), -1.0f);
}

// T rises over one decade of TET and is flat on either side, as for a frame
// that renders black below TET 1 and whose brightest paxel halves have all
// clipped above TET 10 while its black ones stay black. A target on or
// beyond the upper plateau is met where T stops moving, not anywhere on the
// plateau or at the end of the range.
TEST_F(TetSearchTest, PlateausAreAnsweredWhereTStopsMoving) {
  auto t_value = [](float tet) {
    return 20.0f + 80.0f * std::clamp(std::log10(tet), 0.0f, 1.0f);
  };
  struct Case {
    float target;
    bool caches;
    float min_tet, max_tet;
  };
  const Case cases[] = {
      {150.0f, false, 9.7f, 10.0f},   // beyond the upper plateau
      {99.8f, true, 9.7f, 10.0f},     // within the tolerance of it
      {60.0f, true, 3.1f, 3.22f},     // in between: plain interpolation
      // The lower plateau has no aim: a frame too bright even at the
      // range's minimum is answered with it, and a target within the
      // tolerance of the plateau is met on it.
      {5.0f, false, 1e-4f, 1e-4f},
      {20.2f, true, 1e-4f, 1.03f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ResetPreviousTetCacheForTesting();
    LogSaver log;
    const float tet =
        SearchTetForTarget(kHdrShort, c.target, {1e-4f, 1e7f}, false, true, &log, t_value);
    EXPECT_GE(tet, c.min_tet);
    EXPECT_LE(tet, c.max_tet);
    EXPECT_EQ(GetPreviousTet(kHdrShort), c.caches ? tet : -1.0f);
    EXPECT_THAT(log.lines(), IsEmpty());
  }
}

// T that approaches its plateau slowly (the last paxel halves still short
// of clipping brighten by ever less), as real frames do: the T value at the
// range's end is within one tolerance of T over more than 7 stops. A target
// beyond reach is met within a stop and a half of where T comes within two
// tolerances of its end value, not anywhere on that stretch.
TEST_F(TetSearchTest, SlowlyApproachedPlateauIsAnsweredAtItsKnee) {
  auto t_value = [](float tet) { return std::max(0.0f, 100.0f - 50.0f / tet); };
  // T(50) = 99: two tolerances under the plateau's 100.
  for (float target : {150.0f, 99.9f}) {
    SCOPED_TRACE(target);
    const float tet =
        SearchTetForTarget(kHdrLong, target, {1e-4f, 1e7f}, false, false, nullptr, t_value);
    EXPECT_GT(tet, 33.0f);
    EXPECT_LT(tet, 100.0f);
  }
}

// A cached TET far out on a plateau (left by an earlier scene) that misses
// the target, one beyond the plateau or two tolerances under it, is not
// the answer: the target is aimed under the maximum's T value, the cached
// TET becomes the bracket's high end, and the search ends where T stops
// rising. A cached TET at that knee answers the aimed target, as it does on
// a steady scene.
TEST_F(TetSearchTest, CachedTetOnAPlateauIsNotTheAnswer) {
  auto t_value = [](float tet) {
    return 20.0f + 80.0f * std::clamp(std::log10(tet), 0.0f, 1.0f);
  };
  struct Case {
    float cached, target;
    bool beyond_reach;
  };
  for (const Case& c : {Case{1000.0f, 150.0f, true}, Case{1000.0f, 99.0f, false}}) {
    SCOPED_TRACE(c.target);
    SetPreviousTetForTesting(kHdrLong, c.cached);
    const float tet =
        SearchTetForTarget(kHdrLong, c.target, {1e-4f, 1e7f}, false, true, nullptr, t_value);
    EXPECT_GE(tet, 9.5f);
    EXPECT_LE(tet, 10.0f);
    EXPECT_EQ(GetPreviousTet(kHdrLong), c.beyond_reach ? c.cached : tet);
  }

  // T(9.772) = 99.2: 0.6 from the target, 0.2 from the aim at 100 - 1.
  const float knee = 9.772f;
  SetPreviousTetForTesting(kHdrLong, knee);
  std::vector<float> tets;
  EXPECT_EQ(SearchTetForTarget(kHdrLong, 99.8f, {1e-4f, 1e7f}, false, true, nullptr,
                               [&](float t) {
                                 tets.push_back(t);
                                 return t_value(t);
                               }),
            knee);
  EXPECT_THAT(tets, ElementsAre(knee, 1e-4f, 1e7f));
  EXPECT_EQ(GetPreviousTet(kHdrLong), knee);
}

// A T value that saturates sharply: plain false position would keep the
// dark end of the bracket for good and creep along the bright plateau,
// ending its 32 steps far above the answer.
TEST_F(TetSearchTest, SharplyBendingTConverges) {
  Scene scene;
  LogSaver log;
  const float tet = SearchTetForTarget(kHdrLong, 250.0f, {1.0f, 1e7f}, false, false, &log,
                                       [&](float t) { return scene(t); });
  EXPECT_NEAR(Scene()(tet), 250.0f, 0.5f);
  EXPECT_LT(scene.tets.size(), 33u);
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(TetSearchTest, TargetOf255IsSearchedAs25499) {
  // The brightest reachable value is 254.995: out of reach for 255 itself,
  // within reach for 254.99, so the search interpolates and caches (two
  // tolerances under the brightest value, as every target near an end).
  auto t_value = [](float tet) { return 254.995f * tet / 1000.0f; };
  const float tet = SearchTetForTarget(kHdrShort, 255.0f, {1.0f, 1000.0f},
                                       false, true, nullptr, t_value);
  EXPECT_LT(tet, 1000.0f);
  EXPECT_NEAR(t_value(tet), 254.995f - 1.0f, 0.5f);
  EXPECT_EQ(GetPreviousTet(kHdrShort), tet);
}

TEST_F(TetSearchTest, CachedTetWithinToleranceIsTheAnswer) {
  // T(34.657) = 127.5 +- 0.01; tolerance 0.5.
  const float cached = 34.657f;
  SetPreviousTetForTesting(kHdrShort, cached);
  Scene scene;
  EXPECT_EQ(SearchTetForTarget(kHdrShort, 127.8f, {1.0f, 1000.0f}, false, true,
                               nullptr, [&](float t) { return scene(t); }),
            cached);
  // A steady scene costs one evaluation.
  EXPECT_THAT(scene.tets, ElementsAre(cached));
  EXPECT_EQ(GetPreviousTet(kHdrShort), cached);

  // With high quality the tolerance is 0.05: the cached TET only narrows,
  // once the range's ends are rendered.
  scene.tets.clear();
  const float tet =
      SearchTetForTarget(kHdrShort, 127.8f, {1.0f, 1000.0f}, true, true,
                         nullptr, [&](float t) { return scene(t); });
  EXPECT_NE(tet, cached);
  ASSERT_GE(scene.tets.size(), 4u);
  // T(cached) < target: the cached TET becomes the low end, and the search
  // stays between it and the maximum.
  EXPECT_THAT(std::vector<float>(scene.tets.begin(), scene.tets.begin() + 3),
              ElementsAre(cached, 1.0f, 1000.0f));
  for (size_t i = 3; i < scene.tets.size(); ++i) {
    EXPECT_GT(scene.tets[i], cached);
    EXPECT_LT(scene.tets[i], 1000.0f);
  }
  EXPECT_EQ(GetPreviousTet(kHdrShort), tet);
}

TEST_F(TetSearchTest, CachedTetAboveTargetBecomesTheHighEnd) {
  SetPreviousTetForTesting(kHdrLong, 300.0f);
  Scene scene;
  const float tet =
      SearchTetForTarget(kHdrLong, 100.0f, {1.0f, 1000.0f}, false, true,
                         nullptr, [&](float t) { return scene(t); });
  ASSERT_GE(scene.tets.size(), 4u);
  EXPECT_EQ(scene.tets[0], 300.0f);
  for (size_t i = 3; i < scene.tets.size(); ++i) {
    EXPECT_LT(scene.tets[i], 300.0f);
  }
  EXPECT_NEAR(Scene()(tet), 100.0f, 0.5f);
  EXPECT_EQ(GetPreviousTet(kHdrLong), tet);
}

TEST_F(TetSearchTest, CachedTetOnTheBoundaryOrWithoutCachingIsIgnored) {
  for (float cached : {1.0f, 1000.0f}) {
    SetPreviousTetForTesting(kHdrShort, cached);
    Scene scene;
    SearchTetForTarget(kHdrShort, 128.0f, {1.0f, 1000.0f}, false, true, nullptr,
                       [&](float t) { return scene(t); });
    EXPECT_EQ(scene.tets[0], 1.0f);
    EXPECT_EQ(scene.tets[1], 1000.0f);
  }

  // Without caching the cache is neither read nor written.
  SetPreviousTetForTesting(kHdrShort, 34.657f);
  Scene scene;
  SearchTetForTarget(kHdrShort, 127.8f, {1.0f, 1000.0f}, false, false, nullptr,
                     [&](float t) { return scene(t); });
  EXPECT_EQ(scene.tets[0], 1.0f);
  EXPECT_EQ(GetPreviousTet(kHdrShort), 34.657f);
}

TEST_F(TetSearchTest, DegenerateBracketsNeverGiveNaN) {
  struct Case {
    const char* name;
    TetRange range;
    float target;
    float (*t_value)(float);
  };
  const Case cases[] = {
      // Equal T values at both ends, equal to the target: 0 / 0.
      {"flat", {1.0f, 1000.0f}, 100.0f, [](float) { return 100.0f; }},
      {"single tet", {5.0f, 5.0f}, 100.0f, [](float) { return 100.0f; }},
      // Nothing measurable at all.
      {"nan", {1.0f, 1000.0f}, 100.0f, [](float) { return kNaN; }},
      // Not a number in the middle of an otherwise good bracket.
      {"nan inside", {1.0f, 1000.0f}, 100.0f,
       [](float t) { return t < 2.0f ? 0.0f : t > 999.0f ? 255.0f : kNaN; }},
      {"nan target", {1.0f, 1000.0f}, kNaN, [](float t) { return t / 4.0f; }},
  };
  for (const Case& c : cases) {
    ResetPreviousTetCacheForTesting();
    const float tet = SearchTetForTarget(kHdrShort, c.target, c.range, false,
                                         true, nullptr, c.t_value);
    EXPECT_FALSE(std::isnan(tet)) << c.name;
    EXPECT_GE(tet, c.range.min_tet * 0.9999f) << c.name;
    EXPECT_LE(tet, c.range.max_tet * 1.0001f) << c.name;
    EXPECT_FALSE(std::isnan(GetPreviousTet(kHdrShort))) << c.name;
  }
}

// A search that cannot converge answers with its last interpolation, warns,
// and leaves the cache alone, so the same frame is answered alike however
// often it is searched.
TEST_F(TetSearchTest, NonConvergenceWarnsAndLeavesTheCache) {
  // A step from 0 to 255 at TET 10: no TET renders at 128.
  auto step = [](float tet) { return tet < 10.0f ? 0.0f : 255.0f; };
  SetPreviousTetForTesting(kHdrLong, 3.0f);
  LogSaver log;
  const float tet = SearchTetForTarget(kHdrLong, 128.0f, {1.0f, 100.0f}, false,
                                       true, &log, step);
  EXPECT_NEAR(tet, 10.0f, 0.01f);
  EXPECT_EQ(GetPreviousTet(kHdrLong), 3.0f);
  for (int again = 0; again < 2; ++again) {
    EXPECT_EQ(SearchTetForTarget(kHdrLong, 128.0f, {1.0f, 100.0f}, false, true, nullptr, step),
              tet);
  }
  ASSERT_THAT(log.lines(), SizeIs(1));
  EXPECT_THAT(log.lines()[0],
              HasSubstr("WARNING: AvgLdrValueToTet[long] failed to converge. "
                        "Final TET range ["));
  EXPECT_THAT(log.lines()[0],
              HasSubstr("with LDR range [0.000000,255.000000], vs. desired LDR "
                        "value 128.000000."));

  // A converged search says nothing.
  LogSaver quiet;
  Scene scene;
  SearchTetForTarget(kHdrLong, 128.0f, {1.0f, 100.0f}, false, false, &quiet,
                     [&](float t) { return scene(t); });
  EXPECT_THAT(quiet.lines(), IsEmpty());
}

TEST_F(TetSearchTest, ConvergesOnARenderedScene) {
  const testing::StatsScene scene;
  const AeInput input = scene.MakeInput();
  ASSERT_TRUE(input.IsValid());
  const SplitHdrImage& hdr = *input.split_hdr_image();
  for (AeType mode : {kHdrShort, kHdrLong}) {
    const MeteringMap map =
        ComputeMeteringMap(hdr.width(), hdr.height(), mode, {}, {});
    const float hf = mode == kHdrLong ? 0.005f : -1.0f;
    LogSaver log;
    const float tet =
        AvgLdrValueToTet(mode, 120.0f, 0.5f, hf, hdr, map.cref(),
                         ColorSatParams(), {0.01f, 100000.0f},
                         /*verbose=*/false, /*high_quality_tet_search=*/true,
                         /*cache_previous_result=*/true, &log);
    EXPECT_NEAR(testing::TValue(hdr, mode, map.cref(), tet, 0.5f, hf), 120.0f,
                0.05f)
        << ToText(mode);
    EXPECT_EQ(GetPreviousTet(mode), tet);
    EXPECT_THAT(log.lines(), IsEmpty());
  }
}

}  // namespace
}  // namespace vexa
