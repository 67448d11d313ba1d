#include "ae/dual_ae.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ae/ae_flags.h"
#include "ae/ae_helper_test_util.h"
#include "ae/tet_search.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vexa {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Exemplar;
using testing::FrameExemplar;
using testing::ScopedFlag;
using testing::StatsScene;
using testing::TValue;

constexpr float kSensitivity = 100.0f;
constexpr uint32_t kNoFingerprint = 0xFFFFFFFFu;

struct Results {
  AeModeResult short_result;
  AeModeResult long_result;
  AeModeResult portrait_result;
};

// One statistics scene with its metering maps, frame exemplars and the
// parameters of a run over it.
class DualAeTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(false); }
  void TearDown() override { ResetPreviousTetCacheForTesting(); }

  void Build(bool with_face) {
    ResetPreviousTetCacheForTesting();
    scene_ = std::make_unique<StatsScene>(32, 24, with_face);
    input_ = std::make_unique<AeInput>(scene_->MakeInput());
    ASSERT_TRUE(input_->IsValid());
    const SplitHdrImage& h = hdr();
    const std::vector<FaceInfo>& faces = input_->metadata().ae_faces;
    short_map_ = ComputeMeteringMap(h.width(), h.height(), kHdrShort, faces, {});
    long_map_ = ComputeMeteringMap(h.width(), h.height(), kHdrLong, faces, {});
    frame_short_ = FrameExemplar(kHdrShort, h, short_map_.cref(), kSensitivity);
    frame_long_ = FrameExemplar(kHdrLong, h, long_map_.cref(), kSensitivity);
    params_ = RunAeParams();
    params_.search_range = {0.01f, 100000.0f};
    params_.device_sensitivity = kSensitivity;
  }

  const SplitHdrImage& hdr() const { return *input_->split_hdr_image(); }

  Results Run(const std::vector<AeExemplar>& short_list,
              const std::vector<AeExemplar>& long_list) {
    db_ = AeTrainingDatabase::FromExemplars(short_list, long_list);
    params_.ae_training_db = db_.get();
    return RunWith(params_);
  }

  Results RunWith(const RunAeParams& params) {
    Results r;
    RunDualAe(hdr(), short_map_.cref(), long_map_.cref(), params,
              &r.short_result, &r.long_result, &r.portrait_result);
    return r;
  }

  std::unique_ptr<StatsScene> scene_;
  std::unique_ptr<AeInput> input_;
  MeteringMap short_map_;
  MeteringMap long_map_;
  AeExemplar frame_short_;
  AeExemplar frame_long_;
  RunAeParams params_;
  std::unique_ptr<AeTrainingDatabase> db_;
};

TEST_F(DualAeTest, SingleExemplarGivesItsTarget) {
  const Results r = Run({Exemplar(frame_short_, 100.0f)},
                        {Exemplar(frame_long_, 150.0f)});
  const AeModeResult& s = r.short_result;
  EXPECT_FLOAT_EQ(s.confidence, 40.0f);
  EXPECT_NEAR(s.target_avg_ldr, 100.0f, 1e-3f);
  EXPECT_EQ(s.top_match_fingerprint, frame_short_.GetFingerprint());
  EXPECT_EQ(s.log_scene_brightness, frame_short_.log_scene_brightness);
  EXPECT_EQ(s.high_frequency_str, -1.0f);
  EXPECT_EQ(s.final_tet, 0.0f);
  EXPECT_NEAR(TValue(hdr(), kHdrShort, short_map_.cref(), s.ideal_tet,
                     s.log_scene_brightness, -1.0f),
              100.0f, 0.5f);

  const AeModeResult& l = r.long_result;
  EXPECT_FLOAT_EQ(l.confidence, 40.0f);
  EXPECT_NEAR(l.target_avg_ldr, 150.0f, 1e-3f);
  EXPECT_EQ(l.top_match_fingerprint, frame_long_.GetFingerprint());
  EXPECT_EQ(l.high_frequency_str, frame_long_.ComputeHighFrequencyStr());
  EXPECT_NEAR(TValue(hdr(), kHdrLong, long_map_.cref(), l.ideal_tet,
                     l.log_scene_brightness, l.high_frequency_str),
              150.0f, 0.5f);

  // No portrait exemplar: the default gain.
  EXPECT_EQ(r.portrait_result.confidence, 0.0f);
  EXPECT_FLOAT_EQ(r.portrait_result.ideal_tet, 1.16f * l.ideal_tet);
  EXPECT_EQ(r.portrait_result.top_match_fingerprint, kNoFingerprint);
}

TEST_F(DualAeTest, EqualBestScoresTakeTheLaterFingerprint) {
  // The short comparison aligns the histograms, so a uniformly shifted copy
  // of the frame scores 40 as well, with another fingerprint.
  AeExemplar shifted = Exemplar(frame_short_, 90.0f);
  for (int16_t& f : shifted.features.vector) f = static_cast<int16_t>(f + 5);
  const AeExemplar same = Exemplar(frame_short_, 110.0f);
  ASSERT_NE(shifted.GetFingerprint(), same.GetFingerprint());

  Results r = Run({same, shifted}, {});
  EXPECT_FLOAT_EQ(r.short_result.confidence, 40.0f);
  EXPECT_EQ(r.short_result.top_match_fingerprint, shifted.GetFingerprint());
  EXPECT_NEAR(r.short_result.target_avg_ldr, 100.0f, 1e-3f);

  r = Run({shifted, same}, {});
  EXPECT_EQ(r.short_result.top_match_fingerprint, same.GetFingerprint());
}

TEST_F(DualAeTest, MatchesBelowTheRelativeThresholdDoNotCount) {
  // A long-mode score of 40 x (2 - 1.8) x 2.5 = 50 % of the best is below
  // the 56 % threshold; 40 x (2 - 1.64) x 2.5 = 90 % counts.
  const Results r = Run({}, {Exemplar(frame_long_, 100.0f),
                             Exemplar(frame_long_, 100.0f, 0.0f, 1.64f),
                             Exemplar(frame_long_, 200.0f, 0.0f, 1.8f)});
  EXPECT_FLOAT_EQ(r.long_result.confidence, 40.0f);
  EXPECT_NEAR(r.long_result.target_avg_ldr, 100.0f, 1e-3f);
}

// The target is the mean of the matches' brightness weighted by the square
// of each score's share above the relative threshold, ((score / (best +
// 0.001) - rel) / (1 - rel))^2, and a match is pruned only when it falls
// below rel x the best score seen so far (not merely below the best).
TEST_F(DualAeTest, TargetWeighsMatchesBySquaredShareAboveTheThreshold) {
  struct Case {
    AeType mode;
    // Log scene brightness offset that puts a score at 30 (75 % of 40).
    float three_quarters_offset;
  };
  for (const Case& c : {Case{kHdrShort, 2.125f}, Case{kHdrLong, 1.7f}}) {
    SCOPED_TRACE(ToText(c.mode));
    const AeExemplar& frame = c.mode == kHdrShort ? frame_short_ : frame_long_;
    // In window order: a 30 before the best, the best 40, a 30 after it.
    const std::vector<AeExemplar> list = {
        Exemplar(frame, 150.0f, 0.0f, -c.three_quarters_offset),
        Exemplar(frame, 100.0f),
        Exemplar(frame, 200.0f, 0.0f, c.three_quarters_offset)};
    ASSERT_NEAR(CompareAeHistograms(frame, list[0], c.mode), 30.0f, 1e-3f);
    ASSERT_NEAR(CompareAeHistograms(frame, list[2], c.mode), 30.0f, 1e-3f);
    const Results r = c.mode == kHdrShort ? Run(list, {}) : Run({}, list);
    const AeModeResult& m = c.mode == kHdrShort ? r.short_result : r.long_result;

    const float rel = kMaxScoreRelativeThresh[c.mode];
    auto share = [&](float score) { return (score / (40.0f + 0.001f) - rel) / (1.0f - rel); };
    auto squared = [&](float score) { return share(score) * share(score); };
    auto target = [](float w40, float w30_before, float w30_after) {
      return (w40 * 100.0f + w30_before * 150.0f + w30_after * 200.0f) /
             (w40 + w30_before + w30_after);
    };
    const float expected = target(squared(40.0f), squared(30.0f), squared(30.0f));
    EXPECT_FLOAT_EQ(m.confidence, 40.0f);
    EXPECT_NEAR(m.target_avg_ldr, expected, 0.01f);
    // For scale: unsquared weights, or the later 30 pruned against the
    // best, would give targets well away from it.
    ASSERT_GT(std::fabs(expected - target(share(40.0f), share(30.0f), share(30.0f))), 3.0f);
    ASSERT_GT(std::fabs(expected - target(squared(40.0f), squared(30.0f), 0.0f)), 3.0f);
  }
}

TEST_F(DualAeTest, WeakMatchFallsBackToTheDefaultTarget) {
  // Lone matches scoring about 0.0005 (short) and 0.001 (long): below
  // 0.001 x rel / (1 - rel) their weight is 0, and a target taken from them
  // would be 0.
  const Results r =
      Run({Exemplar(frame_short_, 200.0f, 0.0f, 2.5f - 6.25e-6f)},
          {Exemplar(frame_long_, 200.0f, 0.0f, 2.0f - 1e-5f)});
  for (const AeModeResult* m : {&r.short_result, &r.long_result}) {
    EXPECT_GT(m->confidence, 0.0f);
    EXPECT_LT(m->confidence, 0.0013f);
    EXPECT_EQ(m->target_avg_ldr, kDefaultTValue);
    EXPECT_GT(m->ideal_tet, params_.search_range.min_tet);
  }
}

TEST_F(DualAeTest, PortraitGainCompensation) {
  struct Case {
    const char* name;
    std::vector<AeExemplar> long_list;
    float expected_target;
    float expected_gain;
  };
  const AeExemplar& f = frame_long_;
  const Case cases[] = {
      // Portrait exemplars as bright as the target: no compensation, at
      // least 1.
      {"ratio 1", {Exemplar(f, 120.0f, 1.5f)}, 120.0f, 1.5f},
      {"ratio 1, small gain", {Exemplar(f, 120.0f, 0.8f)}, 120.0f, 1.0f},
      // Portrait brightness 200 vs. target 125: 1.6^2.2 is clamped to 1.3.
      {"brighter", {Exemplar(f, 50.0f), Exemplar(f, 200.0f, 1.2f)}, 125.0f,
       1.2f * 1.3f},
      // 50 vs. 150: clamped to 1 / 1.3, then the floor of 1.
      {"darker", {Exemplar(f, 250.0f), Exemplar(f, 50.0f, 1.2f)}, 150.0f, 1.0f},
      // Portrait-only exemplars carry no brightness: neither compensation
      // nor floor.
      {"portrait only", {Exemplar(f, 100.0f), Exemplar(f, 0.0f, 0.8f)}, 100.0f,
       0.8f},
      {"no portrait exemplar", {Exemplar(f, 100.0f)}, 100.0f, 1.16f},
  };
  for (const Case& c : cases) {
    const Results r = Run({}, c.long_list);
    EXPECT_NEAR(r.long_result.target_avg_ldr, c.expected_target, 1e-3f) << c.name;
    EXPECT_NEAR(r.portrait_result.ideal_tet / r.long_result.ideal_tet,
                c.expected_gain, 1e-5f)
        << c.name;
  }
}

TEST_F(DualAeTest, BrightnessBias) {
  struct Case {
    float target;
    float bias;
    float expected;
  };
  for (const Case& c : {Case{127.5f, 50.0f, 177.5f}, Case{0.0f, 50.0f, 0.0f},
                        Case{255.0f, 50.0f, 255.0f}, Case{127.5f, -150.0f, 27.5f},
                        Case{300.0f, 50.0f, 255.0f}, Case{-5.0f, 50.0f, 0.0f},
                        Case{80.0f, 0.0f, 80.0f}}) {
    EXPECT_NEAR(dual_ae_internal::ApplyBrightnessBias(c.target, c.bias),
                c.expected, 1e-3f)
        << c.target << " " << c.bias;
  }

  // The long mode's target moves; the short mode's does not.
  ScopedFlag<float> bias(&FLAGS_brightness_bias, 50.0f);
  const Results r = Run({Exemplar(frame_short_, 127.5f)},
                        {Exemplar(frame_long_, 127.5f)});
  EXPECT_NEAR(r.short_result.target_avg_ldr, 127.5f, 1e-3f);
  EXPECT_NEAR(r.long_result.target_avg_ldr, 177.5f, 1e-2f);
}

TEST_F(DualAeTest, FaceTransfer) {
  Build(/*with_face=*/true);
  ASSERT_TRUE(hdr().has_faces());
  LogSaver log;
  params_.log_saver = &log;
  const std::vector<AeExemplar> long_list = {Exemplar(frame_long_, 120.0f, 1.5f)};

  struct Case {
    float face_mean;
    float transfer;
  };
  for (const Case& c : {Case{0.0064f, 0.8f}, Case{0.01f, 0.8f},
                        Case{0.0004f, 0.0f}, Case{0.0025f, 0.4f}}) {
    // The face channel is read for the transfer (and, slightly, by the long
    // T value); the same map serves both runs.
    for (int y = 0; y < long_map_.height(); ++y) {
      for (int x = 0; x < long_map_.width(); ++x) {
        long_map_(x, y, kMeteringMapFaceChannel) = c.face_mean;
      }
    }
    EXPECT_NEAR(dual_ae_internal::ComputeFacePixelFraction(long_map_.cref()),
                c.face_mean, 1e-6f);
    params_.relighting_expected = true;
    const Results relit = Run({}, long_list);
    params_.relighting_expected = false;
    const Results moved = Run({}, long_list);
    EXPECT_NEAR(moved.long_result.ideal_tet / relit.long_result.ideal_tet,
                std::pow(1.5f, c.transfer), 1e-4f)
        << c.face_mean;
    EXPECT_NEAR(moved.portrait_result.ideal_tet / relit.portrait_result.ideal_tet,
                1.0f, 1e-5f)
        << c.face_mean;
  }
  // 1.5^0.8 = 1.383 into the long TET, 1.5^0.2 = 1.084 left as gain.
  EXPECT_THAT(log.lines(),
              ::testing::Contains("WARNING: relighting_expected was false, so "
                                  "vexa AE migrated 80% of portrait_tet_gain "
                                  "(which was 1.50) into the long_tet."));
}

TEST_F(DualAeTest, EmptyTrainingListsUseTheDefaultTarget) {
  // With faces, the empty long list's portrait gain of 0 must not scale
  // the long TET to 0.
  Build(/*with_face=*/true);
  for (int y = 0; y < long_map_.height(); ++y) {
    for (int x = 0; x < long_map_.width(); ++x) {
      long_map_(x, y, kMeteringMapFaceChannel) = 0.05f;
    }
  }
  ScopedLogCapture capture;
  const Results r = Run({}, {});
  EXPECT_THAT(capture.lines(),
              ElementsAre(HasSubstr("No AE training examples; using default T "
                                    "value of 128.000000."),
                          HasSubstr("No AE training examples; using default T "
                                    "value of 128.000000.")));
  for (const AeModeResult* m : {&r.short_result, &r.long_result}) {
    EXPECT_EQ(m->target_avg_ldr, kDefaultTValue);
    EXPECT_EQ(m->confidence, -1.0f);
    EXPECT_EQ(m->top_match_fingerprint, kNoFingerprint);
    EXPECT_GT(m->ideal_tet, params_.search_range.min_tet);
    EXPECT_TRUE(std::isfinite(m->ideal_tet));
  }
  EXPECT_EQ(r.portrait_result.ideal_tet, 0.0f);
  EXPECT_EQ(r.portrait_result.confidence, -1.0f);
}

TEST_F(DualAeTest, InactiveExemplarsAreSkipped) {
  // A training file in memory whose only short exemplar, a perfect match, is
  // marked inactive.
  std::vector<uint32_t> words;
  auto put = [&](const void* data, size_t bytes) {
    const size_t at = words.size();
    words.resize(at + bytes / 4);
    std::memcpy(&words[at], data, bytes);
  };
  const uint32_t header[5] = {0x41584556u /* "VEXA" */, 0, 2, 1, 1};
  put(header, sizeof(header));
  const AeExemplar exemplar = Exemplar(frame_short_, 200.0f);
  put(&exemplar, sizeof(exemplar));
  AeExemplarDebugInfo debug{};
  debug.active = 0;
  put(&debug, sizeof(debug));
  const uint32_t footer[3] = {0, 0, 0x454E4F44u /* "DONE" */};
  put(footer, sizeof(footer));
  AeTrainingDatabase db(reinterpret_cast<const char*>(words.data()),
                        words.size() * 4);
  ASSERT_EQ(db.list(kHdrShort).count(), 1);
  ASSERT_TRUE(db.list(kHdrShort).HasDebug());

  params_.ae_training_db = &db;
  const Results r = RunWith(params_);
  EXPECT_EQ(r.short_result.confidence, 0.0f);
  EXPECT_EQ(r.short_result.target_avg_ldr, kDefaultTValue);
  EXPECT_EQ(r.short_result.top_match_fingerprint, kNoFingerprint);
}

TEST_F(DualAeTest, VerboseEqualsParallel) {
  const std::vector<AeExemplar> short_list = {
      Exemplar(frame_short_, 90.0f, 0.0f, -0.5f), Exemplar(frame_short_, 110.0f),
      Exemplar(frame_short_, 130.0f, 0.0f, 0.7f)};
  const std::vector<AeExemplar> long_list = {
      Exemplar(frame_long_, 140.0f, 1.3f, -0.3f), Exemplar(frame_long_, 160.0f),
      Exemplar(frame_long_, 0.0f, 1.6f, 0.2f)};
  const Context context;  // the process-wide pool
  params_.context = &context;
  params_.verbose = false;
  const Results parallel = Run(short_list, long_list);
  params_.verbose = true;
  const Results verbose = Run(short_list, long_list);
  auto same = [](const AeModeResult& a, const AeModeResult& b) {
    EXPECT_EQ(a.ideal_tet, b.ideal_tet);
    EXPECT_EQ(a.target_avg_ldr, b.target_avg_ldr);
    EXPECT_EQ(a.confidence, b.confidence);
    EXPECT_EQ(a.top_match_fingerprint, b.top_match_fingerprint);
    EXPECT_EQ(a.log_scene_brightness, b.log_scene_brightness);
    EXPECT_EQ(a.high_frequency_str, b.high_frequency_str);
  };
  same(parallel.short_result, verbose.short_result);
  same(parallel.long_result, verbose.long_result);
  same(parallel.portrait_result, verbose.portrait_result);
}

TEST_F(DualAeTest, IdealTetSettings) {
  const std::vector<AeExemplar> long_list = {Exemplar(frame_long_, 120.0f, 1.5f)};
  const Results base = Run({}, long_list);
  const float gain = base.portrait_result.ideal_tet / base.long_result.ideal_tet;
  {
    ScopedFlag<float> s(&FLAGS_ideal_short_tet_override, 5.0f);
    ScopedFlag<float> l(&FLAGS_ideal_long_tet_override, 50.0f);
    const Results r = Run({}, long_list);
    EXPECT_EQ(r.short_result.ideal_tet, 5.0f);
    EXPECT_EQ(r.long_result.ideal_tet, 50.0f);
    // The portrait TET is not re-derived from the overridden long TET.
    EXPECT_EQ(r.portrait_result.ideal_tet, base.portrait_result.ideal_tet);
  }
  {
    ScopedFlag<float> l(&FLAGS_ideal_long_tet_override, 50.0f);
    ScopedFlag<float> g(&FLAGS_ideal_portrait_tet_gain_override, 2.0f);
    ScopedFlag<float> sc(&FLAGS_ideal_portrait_tet_gain_scale, 3.0f);
    EXPECT_EQ(Run({}, long_list).portrait_result.ideal_tet, 100.0f);
  }
  {
    ScopedFlag<float> sc(&FLAGS_ideal_portrait_tet_gain_scale, 3.0f);
    const Results r = Run({}, long_list);
    EXPECT_NEAR(r.portrait_result.ideal_tet / r.long_result.ideal_tet,
                3.0f * gain, 1e-4f);
  }
}

}  // namespace
}  // namespace vexa
