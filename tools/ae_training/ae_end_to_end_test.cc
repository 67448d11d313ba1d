// End-to-end exposure quality with the embedded training database: scenes
// the training set did not contain (another seed) are captured as IPU6
// statistics and metered by the engine and by the exported service; the
// answers are compared with the labelling policy's ideal exposures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "ae/ae_helper.h"
#include "ae/ae_input.h"
#include "ae/ae_types.h"
#include "ae_training/training_set.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "host/vexa_ae_impl.h"

namespace vexa {
namespace ae_training {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr uint64_t kTestSeed = 424242;
constexpr int kTestSceneCount = 60;
// Wide enough that no ideal of the test scenes is clamped.
constexpr float kMinTet = 0.0005f;
constexpr float kMaxTet = 2.0e7f;
constexpr float kMaxHdrRatio = 1.0e6f;

// |log2(got / want)| as a relative error: 0.05 is 5 %.
float RelError(float got, float want) { return std::fabs(got / want - 1.0f); }

struct Distribution {
  std::vector<float> errors;
  void Add(float e) { errors.push_back(e); }
  float Quantile(float q) const {
    std::vector<float> s = errors;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, static_cast<size_t>(q * s.size()))];
  }
  float Within(float limit) const {
    return static_cast<float>(std::count_if(errors.begin(), errors.end(),
                                            [&](float e) { return e <= limit; })) /
           errors.size();
  }
  std::string Report(const char* name) const {
    char line[256];
    std::snprintf(line, sizeof(line),
                  "%-9s n=%3zu  within 5%%: %5.1f%%  within 15%%: %5.1f%%  median %.3f  "
                  "p90 %.3f  max %.3f",
                  name, errors.size(), 100.0f * Within(0.05f), 100.0f * Within(0.15f),
                  Quantile(0.5f), Quantile(0.9f), Quantile(1.0f));
    return line;
  }
};

AeResults RunEngine(const Scene& scene, float capture_tet) {
  const StatsCapture capture = CaptureStats(scene, capture_tet);
  const AeInput input(*capture.stats, capture.metadata);
  AeHelperConfig config;
  config.device_tet_range = {kMinTet, kMaxTet};
  config.max_hdr_ratio = kMaxHdrRatio;
  config.device_sensitivity = kSensorSensitivity;
  config.color_sat_params = {1.0f, 1.0f};
  config.label = "end_to_end";
  AeHelper helper(config);
  AeHelperParams params;
  AeResults results;
  results.Reset();
  EXPECT_TRUE(helper.Run(input, params, TetRangeSpec::DeviceRange(), &results));
  return results;
}

// What the service is told of a frame of `scene` captured at `capture_tet`.
kavo::AeFrameMetadata ServiceMetadata(const Scene& scene, float capture_tet) {
  kavo::AeFrameMetadata metadata;
  metadata.actual_analog_gain = 1.0f;
  metadata.applied_digital_gain = 1.0f;
  metadata.actual_exposure_time_ms = capture_tet;
  metadata.sensor_sensitivity = kSensorSensitivity;
  for (const NormalizedRect& f : scene.faces) metadata.faces.push_back({f.x0, f.x1, f.y0, f.y1});
  return metadata;
}

kavo::AeResult RunService(kavo::VexaAe& ae, const Scene& scene, float capture_tet) {
  const StatsCapture capture = CaptureStats(scene, capture_tet);
  auto stats = std::make_unique<kavo::AeStatsIntelIpu6>();
  stats->white_level = capture.stats->white_level;
  stats->grid_width = capture.stats->grid_width;
  stats->grid_height = capture.stats->grid_height;
  for (int i = 0; i < stats->grid_width * stats->grid_height; ++i) {
    const AeStatsGridBlockIntelIpu6& b = capture.stats->grid_blocks[i];
    stats->grid_blocks[i] = {b.avg_gr, b.avg_r, b.avg_b, b.avg_gb, b.sat};
  }
  const kavo::AeFrameMetadata metadata = ServiceMetadata(scene, capture_tet);
  kavo::AwbInfo awb;
  for (int i = 0; i < 4; ++i) awb.gains[i] = scene.wb[i];
  return ae.ComputeVexaAe(scene.width * 10, scene.height * 10, metadata, awb, *stats,
                          {kMinTet, kMaxTet}, kMaxHdrRatio);
}

class AeEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scenes_ = new std::vector<Scene>(MakeSceneSet(kTestSeed, kTestSceneCount));
  }
  static void TearDownTestSuite() { delete scenes_; }
  static std::vector<Scene>* scenes_;
};
std::vector<Scene>* AeEndToEndTest::scenes_ = nullptr;

// The engine's ideal TETs against the policy, per mode, on unseen scenes
// captured at the camera's metering exposure. Most scenes come within 5 %;
// the worst are frames whose features match training frames of a quite
// different ideal: a lit subject or sky clipped in the frame (the features
// leave clipped pixels out of the comparison, so they cannot tell how far
// the rest lies below clipping), point lights, and night scenes darker than
// the training set, where the long T value hardly moves with the TET.
// Those are the known limits asserted below; the distribution is printed.
TEST_F(AeEndToEndTest, EngineFindsThePolicysIdealExposures) {
  // Scenes off by more than 50 % in either mode with the shipped database.
  // Update the list when the database is retrained.
  const std::set<int> known_limits = {15, 22, 23, 25, 33, 42, 45, 56};
  Distribution short_err, long_err, portrait_err;
  std::vector<std::string> worst;
  ScopedLogCapture log;
  for (size_t i = 0; i < scenes_->size(); ++i) {
    const Scene& scene = (*scenes_)[i];
    const float capture_tet = CaptureTet(scene, 0.0f);
    const IdealExposure ideal = ComputeIdealExposure(scene, capture_tet);
    const AeResults r = RunEngine(scene, capture_tet);
    const float s = RelError(r.mode_result[kHdrShort].ideal_tet, ideal.short_tet);
    const float l = scene.faces.empty()
                        ? RelError(r.mode_result[kHdrLong].ideal_tet, ideal.long_tet)
                        // The long mode moves part of the portrait gain into
                        // the long TET; the portrait TET is what the policy
                        // fixes.
                        : RelError(r.portrait_result.ideal_tet,
                                   ideal.long_tet * ideal.portrait_gain);
    short_err.Add(s);
    (scene.faces.empty() ? long_err : portrait_err).Add(l);
    if (s > 0.5f || l > 0.5f) {
      EXPECT_EQ(known_limits.count(static_cast<int>(i)), 1u)
          << "scene " << i << " (" << SceneFamilyName(scene.family) << ") is off by "
          << 100.0f * std::max(s, l) << " %";
      worst.push_back(absl::StrFormat("  scene %2d %-12s short %+.0f%% long %+.0f%%", i,
                                      SceneFamilyName(scene.family),
                                      100.0f * (r.mode_result[kHdrShort].ideal_tet / ideal.short_tet - 1.0f),
                                      100.0f * (r.mode_result[kHdrLong].ideal_tet / ideal.long_tet - 1.0f)));
    }
    EXPECT_LE(r.mode_result[kHdrShort].final_tet, r.mode_result[kHdrLong].final_tet);

    // No cache on this road: the same frame gives the same answer.
    const AeResults again = RunEngine(scene, capture_tet);
    EXPECT_EQ(again.mode_result[kHdrShort].final_tet, r.mode_result[kHdrShort].final_tet);
    EXPECT_EQ(again.mode_result[kHdrLong].final_tet, r.mode_result[kHdrLong].final_tet);
  }
  std::printf("relative TET error vs the policy (engine, %d unseen scenes):\n%s\n%s\n%s\n"
              "off by more than 50 %%:\n%s\n",
              kTestSceneCount, short_err.Report("short").c_str(), long_err.Report("long").c_str(),
              portrait_err.Report("portrait").c_str(), absl::StrJoin(worst, "\n").c_str());
  EXPECT_THAT(log.text(), Not(HasSubstr("No AE training examples")));
  EXPECT_EQ(log.text(), "");
  // Most scenes within 5 %, and the shipped database's margins.
  EXPECT_GT(short_err.Within(0.05f), 0.5f);
  EXPECT_GT(long_err.Within(0.05f), 0.5f);
  EXPECT_GE(short_err.Within(0.15f), 0.75f);
  EXPECT_GE(long_err.Within(0.15f), 0.8f);
  EXPECT_LE(short_err.Quantile(0.5f), 0.05f);
  EXPECT_LE(long_err.Quantile(0.5f), 0.05f);
  EXPECT_LE(portrait_err.Quantile(0.5f), 0.12f);
}

// Twice the light at the same capture TET: both TETs roughly halve.
TEST_F(AeEndToEndTest, DoublingTheLightHalvesTheExposure) {
  std::vector<float> ratios[2];
  for (const Scene& scene : *scenes_) {
    // Captured a stop under, so that the brighter copy clips no more than a
    // normal capture would.
    const float capture_tet = CaptureTet(scene, -1.0f);
    const AeResults r = RunEngine(scene, capture_tet);
    Scene brighter = scene;
    for (float& v : brighter.radiance) v *= 2.0f;
    const AeResults b = RunEngine(brighter, capture_tet);
    for (AeType mode : {kHdrShort, kHdrLong}) {
      ratios[mode].push_back(b.mode_result[mode].final_tet / r.mode_result[mode].final_tet);
    }
  }
  for (std::vector<float>& v : ratios) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    std::printf("TET ratio after doubling the light: p10 %.3f  p25 %.3f  median %.3f  p75 %.3f  "
                "p90 %.3f\n", v[n / 10], v[n / 4], v[n / 2], v[3 * n / 4], v[9 * n / 10]);
    EXPECT_NEAR(v[n / 2], 0.5f, 0.05f);
    EXPECT_GE(v[n / 4], 0.4f);
    EXPECT_LE(v[3 * n / 4], 0.75f);
  }
}

// Through the exported service's statistics road: final TETs near the
// ideals, short <= long, no error, and a repeated frame answered alike once
// the process-wide previous result holds its answer.
TEST_F(AeEndToEndTest, ServiceStatisticsRoad) {
  std::unique_ptr<kavo::VexaAe> ae = std::make_unique<kavo::VexaAeImpl>();
  Distribution short_err, long_err;
  ScopedLogCapture log;
  for (const Scene& scene : *scenes_) {
    const float capture_tet = CaptureTet(scene, 0.0f);
    const IdealExposure ideal = ComputeIdealExposure(scene, capture_tet);
    const kavo::AeResult r = RunService(*ae, scene, capture_tet);
    ASSERT_GT(r.short_tet, 0.0f);
    EXPECT_LE(r.short_tet, r.long_tet);
    // The service's short TET is the capture's, never over the long one.
    if (scene.faces.empty()) {
      short_err.Add(RelError(r.short_tet, std::min(ideal.short_tet, ideal.long_tet)));
      long_err.Add(RelError(r.long_tet, ideal.long_tet));
    }
    const kavo::AeResult second = RunService(*ae, scene, capture_tet);
    const kavo::AeResult third = RunService(*ae, scene, capture_tet);
    EXPECT_EQ(third.short_tet, second.short_tet);
    EXPECT_EQ(third.long_tet, second.long_tet);
    EXPECT_EQ(third.log_scene_brightness, r.log_scene_brightness);
  }
  std::printf("relative TET error vs the policy (service, scenes without faces):\n%s\n%s\n",
              short_err.Report("short").c_str(), long_err.Report("long").c_str());
  EXPECT_EQ(log.text(), "");
  EXPECT_GT(short_err.Within(0.05f), 0.5f);
  EXPECT_GT(long_err.Within(0.05f), 0.5f);
  EXPECT_LE(short_err.Quantile(0.5f), 0.05f);
  EXPECT_LE(long_err.Quantile(0.5f), 0.05f);
}

kavo::AeResult RunServiceNv12(kavo::VexaAe& ae, const Scene& scene, float capture_tet) {
  const Nv12Frame frame = RenderNv12(scene, capture_tet);
  kavo::YuvBuffer buffer;
  buffer.width = frame.width;
  buffer.height = frame.height;
  buffer.planes[0] = {frame.width, frame.height, frame.width, frame.luma.data()};
  buffer.planes[1] = {frame.width / 2, frame.height / 2, frame.width, frame.chroma.data()};
  const kavo::AeFrameMetadata metadata = ServiceMetadata(scene, capture_tet);
  return ae.ComputeLinearizedVexaAe(metadata, buffer, kMaxHdrRatio);
}

// Through the exported service's YUV road: NV12 previews of the unseen
// scenes (those whose ideals lie inside the road's fixed TET range).
TEST_F(AeEndToEndTest, ServiceYuvRoad) {
  std::unique_ptr<kavo::VexaAe> ae = std::make_unique<kavo::VexaAeImpl>();
  Distribution short_err, long_err;
  std::vector<float> ratios;
  ScopedLogCapture log;
  for (const Scene& scene : *scenes_) {
    const float capture_tet = CaptureTet(scene, -1.0f);
    const IdealExposure ideal = ComputeIdealExposure(scene, capture_tet);
    const kavo::AeResult r = RunServiceNv12(*ae, scene, capture_tet);
    ASSERT_GT(r.short_tet, 0.0f);
    EXPECT_LE(r.short_tet, r.long_tet);
    // No previous-result cache on this road: the same frame, the same answer.
    const kavo::AeResult again = RunServiceNv12(*ae, scene, capture_tet);
    EXPECT_EQ(again.short_tet, r.short_tet);
    EXPECT_EQ(again.long_tet, r.long_tet);
    if (!scene.faces.empty() || ideal.short_tet < 0.2f || ideal.long_tet > 6.0e6f) continue;
    short_err.Add(RelError(r.short_tet, std::min(ideal.short_tet, ideal.long_tet)));
    long_err.Add(RelError(r.long_tet, ideal.long_tet));
    Scene brighter = scene;
    for (float& v : brighter.radiance) v *= 2.0f;
    const kavo::AeResult b = RunServiceNv12(*ae, brighter, capture_tet);
    ratios.push_back(b.short_tet / r.short_tet);
    ratios.push_back(b.long_tet / r.long_tet);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("relative TET error vs the policy (service, NV12, scenes without faces):\n%s\n%s\n"
              "TET ratio after doubling the light: p25 %.3f  median %.3f  p75 %.3f\n",
              short_err.Report("short").c_str(), long_err.Report("long").c_str(),
              ratios[ratios.size() / 4], ratios[ratios.size() / 2], ratios[3 * ratios.size() / 4]);
  EXPECT_EQ(log.text(), "");
  EXPECT_GT(short_err.Within(0.05f), 0.5f);
  EXPECT_GT(long_err.Within(0.05f), 0.5f);
  EXPECT_LE(short_err.Quantile(0.5f), 0.05f);
  EXPECT_LE(long_err.Quantile(0.5f), 0.05f);
  EXPECT_NEAR(ratios[ratios.size() / 2], 0.5f, 0.07f);
}

}  // namespace
}  // namespace ae_training
}  // namespace vexa
