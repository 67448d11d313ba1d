#include "ae_training/training_set.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ae/tet_search.h"
#include "gtest/gtest.h"

namespace vexa {
namespace ae_training {
namespace {

// A scene of two flat halves: the top at `top` and the bottom `stops` below
// it (radiance, white-balanced grey).
Scene TwoHalves(float top, float stops) {
  Scene scene;
  scene.family = SceneFamily::kSkyGround;
  scene.grid_width = 32;
  scene.grid_height = 24;
  scene.width = scene.grid_width * kPixelsPerBlock;
  scene.height = scene.grid_height * kPixelsPerBlock;
  scene.wb = {1.8f, 1.0f, 1.0f, 1.6f};
  scene.radiance.resize(3 * static_cast<size_t>(scene.width) * scene.height);
  for (int y = 0; y < scene.height; ++y) {
    const float v = y < scene.height / 2 ? top : top * std::exp2(-stops);
    for (int x = 0; x < scene.width; ++x) {
      float* p = &scene.radiance[3 * (static_cast<size_t>(y) * scene.width + x)];
      p[0] = v / scene.wb[0];
      p[1] = v / scene.wb[1];
      p[2] = v / scene.wb[3];
    }
  }
  return scene;
}

// A frame whose long-mode quantile lies on halves the 8-bit statistics show
// black (a ground 16 stops under its sky) is labelled beyond its reach, and
// the engine's search answers that label at the policy's ideal, where T
// stops moving. The same sky over a ground 1 stop under it is labelled with
// its T value at the ideal.
TEST(AeTrainingSetTest, FramesShownBlackAreLabelledBeyondReach) {
  struct Case {
    float stops;
    bool beyond_reach;
  };
  for (const Case& c : {Case{16.0f, true}, Case{1.0f, false}}) {
    SCOPED_TRACE(c.stops);
    const Scene scene = TwoHalves(100.0f, c.stops);
    const float capture_tet = CaptureTet(scene, 0.0f);
    const IdealExposure ideal = ComputeIdealExposure(scene, capture_tet);
    EXPECT_EQ(ideal.long_beyond_reach, c.beyond_reach);
    const LabelledCapture labelled = LabelCapture(scene, capture_tet);
    ASSERT_TRUE(labelled.ok[kHdrLong]);
    const float label = labelled.exemplar[kHdrLong].avg_ldr_value;
    const FrameView view(scene, capture_tet);
    const auto t_value = [&](float tet) { return view.TValue(kHdrLong, tet); };
    if (c.beyond_reach) {
      EXPECT_EQ(label, 254.0f);
      EXPECT_LT(t_value(1e7f), 200.0f);  // far below the label: out of reach
    } else {
      EXPECT_NEAR(label, t_value(ideal.long_tet), 1e-3f);
    }
    ResetPreviousTetCacheForTesting();
    const float tet = SearchTetForTarget(kHdrLong, label, {0.001f, 1e7f}, false, false,
                                         nullptr, t_value);
    EXPECT_NEAR(std::log2(tet / ideal.long_tet), 0.0f, 0.25f);
  }
}

// No short exemplar of the training file is more than half clipped, and a
// set with such frames says how many it left out.
TEST(AeTrainingSetTest, HeavilyClippedShortExemplarsAreLeftOut) {
  std::vector<AeExemplar> lists[2];
  TrainingFileCounts counts;
  BuildExemplarLists(kTrainingSeed, 300, lists, &counts);
  EXPECT_GT(counts.too_clipped, 0);
  int over = 0;
  for (const AeExemplar& e : lists[kHdrShort]) {
    over += e.fraction_pixels_clipped > kMaxShortClippedFraction ? 1 : 0;
  }
  EXPECT_EQ(over, 0);
  float most_clipped_long = 0.0f;
  for (const AeExemplar& e : lists[kHdrLong]) {
    most_clipped_long = std::max(most_clipped_long, e.fraction_pixels_clipped);
  }
  // The long list keeps them: the rule is the short comparison's.
  EXPECT_GT(most_clipped_long, kMaxShortClippedFraction);
}

}  // namespace
}  // namespace ae_training
}  // namespace vexa
