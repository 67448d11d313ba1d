// End-to-end exposure quality with the embedded training database: scenes
// the training set did not contain (another seed) are captured as IPU6
// statistics and NV12 previews and metered by the engine and by both roads
// of the exported service; the answers are compared with the labelling
// policy's ideal exposures.
//
// The scene set is 300 scenes of seed 777; VEXA_AE_E2E_SEED and
// VEXA_AE_E2E_SCENES choose another (README.md gives the figures and the
// command). The goal every road and mode is held to: most scenes within 5 %
// of the ideal, and no scene more than 2 stops off unless it belongs to a
// known limit: a class of frame, detected from the frame the road meters and
// the engine's matching of it, that the training file cannot meet
// (KnownLimit below says which and why). On any scene set.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/functional/function_ref.h"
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

constexpr uint64_t kDefaultSeed = 777;
constexpr int kDefaultSceneCount = 300;
// Wide enough that no ideal of the test scenes is clamped.
constexpr float kMinTet = 0.0005f;
constexpr float kMaxTet = 2.0e7f;
constexpr float kMaxHdrRatio = 1.0e6f;
// The YUV road's fixed TET range; scenes whose ideals lie outside it are
// left out of that road's figures.
constexpr float kYuvMinTet = 0.1f;
constexpr float kYuvMaxTet = 12000000.0f;
// The range the engine and the statistics road search.
constexpr TetRange kEngineRange = {kMinTet, kMaxTet};

// The goal: most scenes within 5 % (either way), none off by more than
// 2 stops (a factor of 4).
const float kStops5Percent = std::log2(1.05f);
const float kStops15Percent = std::log2(1.15f);
constexpr float kMostScenes = 0.5f;
constexpr float kMaxStopsOff = 2.0f;

// How far `got` is from `want`, in stops: |log2(got / want)|, the same for
// over- and under-exposure. Infinite when either is not positive.
float StopsOff(float got, float want) {
  if (!(got > 0.0f) || !(want > 0.0f)) return INFINITY;
  return std::fabs(std::log2(got / want));
}

uint64_t SeedFromEnvironment() {
  const char* v = std::getenv("VEXA_AE_E2E_SEED");
  return v != nullptr ? std::strtoull(v, nullptr, 10) : kDefaultSeed;
}
int SceneCountFromEnvironment() {
  const char* v = std::getenv("VEXA_AE_E2E_SCENES");
  return v != nullptr ? std::atoi(v) : kDefaultSceneCount;
}

// A known limit excuses at most one scene in ten of a road: known limits
// are the exception, and a fault that made the matching miss broadly (a
// dropped input, say) shows as many more.
constexpr float kMaxKnownLimitShare = 0.1f;

// The frame a road meters, and what the engine's matching made of it.
struct MeteredFrame {
  const FrameView* view;  // the statistics or the prepared NV12 frame
  const AeResults* engine;  // the engine run on `view`
};

// Below this best match score (of 40) no training frame resembles the
// frame: the weighted mean difference of the features to the nearest one is
// over 0.0375 natural log units (about 4 %).
constexpr float kPoorMatchScore = 16.0f;

// Why a frame's answer in `mode` may be more than 2 stops from the ideal
// `want` (got: the answer), or empty when nothing excuses it. One class, a
// reason the training file cannot meet the frame: it is unlike every
// training frame. Its own label (the T value of the frame at its ideal)
// lies more than kMaxLabelDisagreement levels from the target its matches
// give, and its best match scores below kPoorMatchScore. The generator
// leaves exactly such labels out of the training file, so the engine is not
// built to meet them (night frames, and sky-over-ground frames and
// previews that no training frame resembles).
//
// It never excuses an answer at an end of the road's TET range (`road`): a
// search run to its range's end is the fault it must not hide.
std::string KnownLimit(const MeteredFrame& frame, AeType mode, float want, float got,
                       const TetRange& road) {
  const FrameView& view = *frame.view;
  if (!view.valid()) return "";
  if (!(got > road.min_tet * 1.01f && got < road.max_tet / 1.01f)) return "";
  const float label = view.TValue(mode, want);
  const AeModeResult& matched = frame.engine->mode_result[mode];
  if (std::fabs(matched.target_avg_ldr - label) > kMaxLabelDisagreement &&
      matched.confidence < kPoorMatchScore) {
    return absl::StrFormat(
        "unlike every training frame: %s label %.1f, its matches' target %.1f, best match "
        "%.1f of 40 (%.0f %% clipped)", mode == kHdrShort ? "short" : "long", label,
        matched.target_avg_ldr, matched.confidence, 100.0f * view.clipped_fraction());
  }
  return "";
}

// What the frame shows around a miss: the answer and the ideal, the frame's
// own label (its T value at the ideal) against the target its matches gave,
// the best match, the clipped share, and the T value from 2 stops under to
// 2 stops over the ideal, and at the answer.
std::string Detail(const MeteredFrame& frame, AeType mode, float want, float got) {
  const FrameView& view = *frame.view;
  if (!view.valid()) return "no input";
  const AeModeResult& m = frame.engine->mode_result[mode];
  std::string out = absl::StrFormat(
      "%s got %.4g want %.4g (%s stops); label %.1f target %.1f, best match %.1f, "
      "%.0f %% clipped; T at ideal x 1/4 1/2 1 2 4: %.1f %.1f %.1f %.1f %.1f, at answer %.1f",
      mode == kHdrShort ? "short" : "long", got, want,
      absl::StrFormat("%+.2f", std::log2(got / want)), view.TValue(mode, want), m.target_avg_ldr,
      m.confidence, 100.0f * view.clipped_fraction(), view.TValue(mode, 0.25f * want),
      view.TValue(mode, 0.5f * want), view.TValue(mode, want), view.TValue(mode, 2.0f * want),
      view.TValue(mode, 4.0f * want), view.TValue(mode, got));
  return out;
}

// The errors of one road and mode, in stops, with the scenes left out of
// them and why.
class Distribution {
 public:
  explicit Distribution(std::string name) : name_(std::move(name)) {}

  // `why` is asked only for a scene beyond the goal: the known limit that
  // excuses it, or empty.
  // `detail` describes the frame of a scene beyond the goal.
  void Add(int scene, float stops, absl::FunctionRef<std::string()> why,
           absl::FunctionRef<std::string()> detail) {
    stops_.push_back(stops);
    if (stops > kMaxStopsOff) beyond_goal_.push_back({scene, stops, why(), detail()});
  }
  void LeaveOut(const std::string& why) { ++left_out_[why]; }

  size_t count() const { return stops_.size(); }
  float Within(float stops) const {
    return static_cast<float>(std::count_if(stops_.begin(), stops_.end(),
                                            [&](float e) { return e <= stops; })) /
           static_cast<float>(stops_.size());
  }
  float Quantile(float q) const {
    std::vector<float> s = stops_;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, static_cast<size_t>(q * s.size()))];
  }
  int Beyond(float stops) const {
    return static_cast<int>(
        std::count_if(stops_.begin(), stops_.end(), [&](float e) { return e > stops; }));
  }

  // One line of figures, then the scenes left out.
  std::string Report() const {
    std::string out = absl::StrFormat(
        "%-17s n=%3d  within 5%%: %5.1f%%  within 15%%: %5.1f%%  median %5.1f%%  "
        "p90 %.2f  p99 %.2f  max %.2f stops  beyond 1 stop: %d  beyond 2 stops: %d",
        name_, count(), 100.0f * Within(kStops5Percent), 100.0f * Within(kStops15Percent),
        100.0f * (std::exp2(Quantile(0.5f)) - 1.0f), Quantile(0.9f), Quantile(0.99f),
        Quantile(1.0f), Beyond(1.0f), Beyond(2.0f));
    const int excused = static_cast<int>(std::count_if(
        beyond_goal_.begin(), beyond_goal_.end(), [](const Miss& m) { return !m.why.empty(); }));
    out += absl::StrFormat(" (known limits: %d)", excused);
    for (const auto& [why, n] : left_out_) {
      out += absl::StrFormat("\n%-17s left out: %d (%s)", "", n, why);
    }
    for (const Miss& m : beyond_goal_) {
      out += absl::StrFormat("\n%-17s scene %3d %.2f stops off: %s\n%-21s %s", "", m.scene,
                             m.stops, m.why.empty() ? "NO KNOWN LIMIT" : m.why, "", m.detail);
    }
    return out;
  }

  // Most scenes within 5 %, and every scene within 2 stops unless a known
  // limit excuses it; known limits excuse few scenes.
  void ExpectGoal(bool most_within_5_percent = true) const {
    SCOPED_TRACE(name_);
    ASSERT_GT(count(), 0u);
    if (most_within_5_percent) {
      EXPECT_GT(Within(kStops5Percent), kMostScenes) << Report();
    }
    int excused = 0;
    for (const Miss& m : beyond_goal_) {
      EXPECT_FALSE(m.why.empty()) << "scene " << m.scene << " is " << m.stops << " stops off";
      if (!m.why.empty()) ++excused;
    }
    EXPECT_LE(excused, kMaxKnownLimitShare * static_cast<float>(count())) << Report();
  }

 private:
  std::string name_;
  std::vector<float> stops_;
  struct Miss {
    int scene;
    float stops;
    std::string why;
    std::string detail;
  };
  std::vector<Miss> beyond_goal_;
  std::map<std::string, int> left_out_;
};

AeResults RunEngineOn(const AeInput& input) {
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

AeResults RunEngine(const Scene& scene, float capture_tet) {
  const StatsCapture capture = CaptureStats(scene, capture_tet);
  return RunEngineOn(AeInput(*capture.stats, capture.metadata));
}

// The service's short TET is never over its long one: a short TET equal to
// the long one takes along a long TET a known limit puts far off.
std::string CappedByLong(const std::string& long_why) {
  return long_why.empty() ? long_why : "capped by the long TET, " + long_why;
}

// KnownLimit for the statistics of `scene` captured at `capture_tet`, as
// the engine meters them.
std::string KnownLimitOfStats(const Scene& scene, float capture_tet, AeType mode, float want,
                              float got) {
  const FrameView view(scene, capture_tet);
  const AeResults engine = RunEngine(scene, capture_tet);
  return KnownLimit({&view, &engine}, mode, want, got, kEngineRange);
}

// KnownLimit for the NV12 preview of `scene` at `capture_tet`, as the YUV
// road prepares it for the engine.
std::string KnownLimitOfNv12(const Scene& scene, float capture_tet, AeType mode, float want,
                             float got) {
  const FrameView view = FrameView::OfNv12(scene, capture_tet);
  if (!view.valid()) return "";
  const AeResults engine = RunEngineOn(view.input());
  return KnownLimit({&view, &engine}, mode, want, got, {kYuvMinTet, kYuvMaxTet});
}

std::string DetailOfStats(const Scene& scene, float capture_tet, AeType mode, float want,
                          float got) {
  const FrameView view(scene, capture_tet);
  const AeResults engine = RunEngine(scene, capture_tet);
  return Detail({&view, &engine}, mode, want, got);
}

std::string DetailOfNv12(const Scene& scene, float capture_tet, AeType mode, float want,
                         float got) {
  const FrameView view = FrameView::OfNv12(scene, capture_tet);
  if (!view.valid()) return "no input";
  const AeResults engine = RunEngineOn(view.input());
  return Detail({&view, &engine}, mode, want, got);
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
    seed_ = SeedFromEnvironment();
    scenes_ = new std::vector<Scene>(MakeSceneSet(seed_, SceneCountFromEnvironment()));
    std::printf("%zu unseen scenes of seed %llu\n", scenes_->size(),
                static_cast<unsigned long long>(seed_));
  }
  static void TearDownTestSuite() { delete scenes_; }
  static uint64_t seed_;
  static std::vector<Scene>* scenes_;
};
uint64_t AeEndToEndTest::seed_ = 0;
std::vector<Scene>* AeEndToEndTest::scenes_ = nullptr;

std::string Signed(float got, float want) {
  return absl::StrFormat("%+.2f", std::log2(got / want));
}

// The engine's ideal TETs against the policy, per mode, on unseen scenes
// captured at the camera's metering exposure. Long TETs of scenes with faces
// are left out of the long figure: the long mode moves part of the portrait
// gain into them, and the portrait TET, which the policy fixes, is compared
// instead.
TEST_F(AeEndToEndTest, EngineFindsThePolicysIdealExposures) {
  Distribution short_err("engine short"), long_err("engine long"),
      portrait_err("engine portrait");
  std::vector<std::string> worst;
  ScopedLogCapture log;
  for (size_t i = 0; i < scenes_->size(); ++i) {
    const Scene& scene = (*scenes_)[i];
    const int index = static_cast<int>(i);
    const float capture_tet = CaptureTet(scene, 0.0f);
    const IdealExposure ideal = ComputeIdealExposure(scene, capture_tet);
    const AeResults r = RunEngine(scene, capture_tet);
    const float got_short = r.mode_result[kHdrShort].ideal_tet;
    const float got_long = r.mode_result[kHdrLong].ideal_tet;
    const FrameView view(scene, capture_tet);
    const MeteredFrame frame = {&view, &r};
    short_err.Add(
        index, StopsOff(got_short, ideal.short_tet),
        [&] { return KnownLimit(frame, kHdrShort, ideal.short_tet, got_short, kEngineRange); },
        [&] { return Detail(frame, kHdrShort, ideal.short_tet, got_short); });
    float l = StopsOff(got_long, ideal.long_tet);
    if (scene.faces.empty()) {
      long_err.Add(
          index, l,
          [&] { return KnownLimit(frame, kHdrLong, ideal.long_tet, got_long, kEngineRange); },
          [&] { return Detail(frame, kHdrLong, ideal.long_tet, got_long); });
    } else {
      long_err.LeaveOut("faces: the portrait TET is compared");
      l = StopsOff(r.portrait_result.ideal_tet, ideal.long_tet * ideal.portrait_gain);
      // The portrait TET is the long TET times a gain of 1 to 3: a long TET
      // a known limit puts far off takes it along.
      portrait_err.Add(index, l, [&] {
        const std::string why = KnownLimit(frame, kHdrLong, ideal.long_tet, got_long, kEngineRange);
        return why.empty() ? why : "long TET " + why;
      }, [&] { return Detail(frame, kHdrLong, ideal.long_tet, got_long); });
    }
    if (StopsOff(got_short, ideal.short_tet) > 1.0f || l > 1.0f) {
      worst.push_back(absl::StrFormat("  scene %3d %-12s short %s long %s%s", index,
                                      SceneFamilyName(scene.family),
                                      Signed(got_short, ideal.short_tet),
                                      Signed(got_long, ideal.long_tet),
                                      scene.faces.empty() ? "" : " (portrait " +
                                          Signed(r.portrait_result.ideal_tet,
                                                 ideal.long_tet * ideal.portrait_gain) + ")"));
    }
    EXPECT_LE(r.mode_result[kHdrShort].final_tet, r.mode_result[kHdrLong].final_tet);

    // No cache on this road: the same frame gives the same answer.
    const AeResults again = RunEngine(scene, capture_tet);
    EXPECT_EQ(again.mode_result[kHdrShort].final_tet, r.mode_result[kHdrShort].final_tet);
    EXPECT_EQ(again.mode_result[kHdrLong].final_tet, r.mode_result[kHdrLong].final_tet);
  }
  std::printf("TET error vs the policy in stops, |log2(got / want)|:\n%s\n%s\n%s\n"
              "more than 1 stop off (signed, stops):\n%s\n",
              short_err.Report().c_str(), long_err.Report().c_str(),
              portrait_err.Report().c_str(), absl::StrJoin(worst, "\n").c_str());
  EXPECT_THAT(log.text(), Not(HasSubstr("No AE training examples")));
  EXPECT_EQ(log.text(), "");
  short_err.ExpectGoal();
  long_err.ExpectGoal();
  // Too few scenes with faces for a share; each is held to 2 stops.
  portrait_err.ExpectGoal(/*most_within_5_percent=*/false);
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
// the process-wide previous result holds its answer. The service's short
// TET is the capture's, never over the long one, so it is compared with
// min(ideal short, ideal long). Scenes with faces are left out: the service
// moves part of the portrait gain into the long TET.
TEST_F(AeEndToEndTest, ServiceStatisticsRoad) {
  std::unique_ptr<kavo::VexaAe> ae = std::make_unique<kavo::VexaAeImpl>();
  Distribution short_err("service short"), long_err("service long");
  ScopedLogCapture log;
  for (size_t i = 0; i < scenes_->size(); ++i) {
    const Scene& scene = (*scenes_)[i];
    const float capture_tet = CaptureTet(scene, 0.0f);
    const IdealExposure ideal = ComputeIdealExposure(scene, capture_tet);
    const kavo::AeResult r = RunService(*ae, scene, capture_tet);
    ASSERT_GT(r.short_tet, 0.0f);
    EXPECT_LE(r.short_tet, r.long_tet);
    if (scene.faces.empty()) {
      const float want_short = std::min(ideal.short_tet, ideal.long_tet);
      const AeType short_mode = want_short == ideal.short_tet ? kHdrShort : kHdrLong;
      short_err.Add(static_cast<int>(i), StopsOff(r.short_tet, want_short), [&] {
        const std::string why =
            KnownLimitOfStats(scene, capture_tet, short_mode, want_short, r.short_tet);
        if (!why.empty() || r.short_tet != r.long_tet) return why;
        return CappedByLong(
            KnownLimitOfStats(scene, capture_tet, kHdrLong, ideal.long_tet, r.long_tet));
      }, [&] { return DetailOfStats(scene, capture_tet, short_mode, want_short, r.short_tet); });
      long_err.Add(static_cast<int>(i), StopsOff(r.long_tet, ideal.long_tet), [&] {
        return KnownLimitOfStats(scene, capture_tet, kHdrLong, ideal.long_tet, r.long_tet);
      }, [&] { return DetailOfStats(scene, capture_tet, kHdrLong, ideal.long_tet, r.long_tet); });
    } else {
      for (Distribution* d : {&short_err, &long_err}) {
        d->LeaveOut("faces: part of the portrait gain is in the long TET");
      }
    }
    const kavo::AeResult second = RunService(*ae, scene, capture_tet);
    const kavo::AeResult third = RunService(*ae, scene, capture_tet);
    EXPECT_EQ(third.short_tet, second.short_tet) << "scene " << i;
    EXPECT_EQ(third.long_tet, second.long_tet) << "scene " << i;
    EXPECT_EQ(third.log_scene_brightness, r.log_scene_brightness);
  }
  std::printf("TET error vs the policy in stops (service, statistics road):\n%s\n%s\n",
              short_err.Report().c_str(), long_err.Report().c_str());
  EXPECT_EQ(log.text(), "");
  short_err.ExpectGoal();
  long_err.ExpectGoal();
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
// scenes, captured a stop under the metering exposure. Scenes with faces
// are left out of the figures (as on the statistics road); ideals outside
// the road's fixed TET range are compared as limited to it.
TEST_F(AeEndToEndTest, ServiceYuvRoad) {
  std::unique_ptr<kavo::VexaAe> ae = std::make_unique<kavo::VexaAeImpl>();
  Distribution short_err("NV12 short"), long_err("NV12 long");
  int clamped[2] = {0, 0};
  std::vector<float> ratios;
  ScopedLogCapture log;
  for (size_t i = 0; i < scenes_->size(); ++i) {
    const Scene& scene = (*scenes_)[i];
    const float capture_tet = CaptureTet(scene, -1.0f);
    const IdealExposure ideal = ComputeNv12IdealExposure(scene, capture_tet);
    const kavo::AeResult r = RunServiceNv12(*ae, scene, capture_tet);
    ASSERT_GT(r.short_tet, 0.0f);
    EXPECT_LE(r.short_tet, r.long_tet);
    // No previous-result cache on this road: the same frame, the same answer.
    const kavo::AeResult again = RunServiceNv12(*ae, scene, capture_tet);
    EXPECT_EQ(again.short_tet, r.short_tet);
    EXPECT_EQ(again.long_tet, r.long_tet);
    if (!scene.faces.empty()) {
      for (Distribution* d : {&short_err, &long_err}) {
        d->LeaveOut("faces: part of the portrait gain is in the long TET");
      }
      continue;
    }
    // The best the road can do for an ideal outside its range is the end.
    const TetRange road = {kYuvMinTet, kYuvMaxTet};
    const float want_short = road.Clamp(std::min(ideal.short_tet, ideal.long_tet));
    const float want_long = road.Clamp(ideal.long_tet);
    if (want_short != std::min(ideal.short_tet, ideal.long_tet)) ++clamped[0];
    if (want_long != ideal.long_tet) ++clamped[1];
    const AeType short_mode =
        std::min(ideal.short_tet, ideal.long_tet) == ideal.short_tet ? kHdrShort : kHdrLong;
    short_err.Add(static_cast<int>(i), StopsOff(r.short_tet, want_short), [&] {
      const std::string why =
          KnownLimitOfNv12(scene, capture_tet, short_mode, want_short, r.short_tet);
      if (!why.empty() || r.short_tet != r.long_tet) return why;
      return CappedByLong(KnownLimitOfNv12(scene, capture_tet, kHdrLong, want_long, r.long_tet));
    }, [&] { return DetailOfNv12(scene, capture_tet, short_mode, want_short, r.short_tet); });
    long_err.Add(static_cast<int>(i), StopsOff(r.long_tet, want_long), [&] {
      return KnownLimitOfNv12(scene, capture_tet, kHdrLong, want_long, r.long_tet);
    }, [&] { return DetailOfNv12(scene, capture_tet, kHdrLong, want_long, r.long_tet); });
    Scene brighter = scene;
    for (float& v : brighter.radiance) v *= 2.0f;
    const kavo::AeResult b = RunServiceNv12(*ae, brighter, capture_tet);
    ratios.push_back(b.short_tet / r.short_tet);
    ratios.push_back(b.long_tet / r.long_tet);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("TET error vs the policy in stops (service, NV12 road):\n%s\n%s\n"
              "ideals limited to the road's range 0.1 .. 12,000,000: %d short, %d long\n"
              "TET ratio after doubling the light: p25 %.3f  median %.3f  p75 %.3f\n",
              short_err.Report().c_str(), long_err.Report().c_str(), clamped[0], clamped[1],
              ratios[ratios.size() / 4], ratios[ratios.size() / 2], ratios[3 * ratios.size() / 4]);
  EXPECT_EQ(log.text(), "");
  short_err.ExpectGoal();
  long_err.ExpectGoal();
  EXPECT_NEAR(ratios[ratios.size() / 2], 0.5f, 0.07f);
}

}  // namespace
}  // namespace ae_training
}  // namespace vexa
