// What each host input does to the answer, through the service interface
// on both roads: every case changes one input and fails if the road
// ignored it. The statistics road's process-wide previous result is
// forgotten before every call, so each answer comes from its own search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ae/tet_search.h"
#include "base/logging.h"
#include "host/vexa_ae_impl.h"

namespace kavo {
namespace {

// Where the scenes below are dark: a patch in the lower left, in
// fractions of the metered picture.
constexpr NormalizedRect kDarkPatch = {0.1f, 0.3f, 0.6f, 0.9f};

bool Inside(const NormalizedRect& r, float u, float v) {
  return u >= r.x0 && u < r.x1 && v >= r.y0 && v < r.y1;
}

// Linear brightness (0..1 of full scale) of the test scene at (u, v): a
// bright sky over textured ground, with a dark patch on the ground.
float SceneLevel(float u, float v, int x, int y) {
  if (v < 0.3f) return 0.8f;
  if (Inside(kDarkPatch, u, v)) return 0.004f + 0.002f * ((x / 2 + y / 2) % 2);
  return 0.06f + 0.03f * ((x / 2 + y / 3) % 3);
}

// Everything one statistics call passes: the scene as a `grid_width` x 48
// grid.
struct StatsCall {
  explicit StatsCall(int grid_width = 64) : stats(std::make_unique<AeStatsIntelIpu6>()) {
    metadata.actual_analog_gain = 1.0f;
    metadata.applied_digital_gain = 1.0f;
    metadata.actual_exposure_time_ms = 10.0f;
    metadata.sensor_sensitivity = 100.0f;
    awb.gains[0] = 1.8f;
    awb.gains[3] = 1.5f;
    stats->white_level = 255;
    stats->grid_width = grid_width;
    stats->grid_height = 48;
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < grid_width; ++x) {
        const float level =
            SceneLevel((x + 0.5f) / static_cast<float>(grid_width), (y + 0.5f) / 48, x, y);
        const uint8_t g = static_cast<uint8_t>(std::lround(std::fmin(level, 1.0f) * 255));
        const uint8_t r = static_cast<uint8_t>(std::lround(level / 1.8f * 255));
        const uint8_t b = static_cast<uint8_t>(std::lround(level / 1.5f * 255));
        stats->grid_blocks[y * grid_width + x] = {g, r, b, g, 0};
      }
    }
  }
  AeResult Run(VexaAe& ae) const {
    vexa::ResetPreviousTetCacheForTesting();
    return ae.ComputeVexaAe(4000, 3000, metadata, awb, *stats, range, max_hdr_ratio);
  }
  AeFrameMetadata metadata;
  AwbInfo awb;
  std::unique_ptr<AeStatsIntelIpu6> stats;
  TetRange range = {0.01f, 100000.0f};
  float max_hdr_ratio = 1000.0f;
};

// The same scene as a 640 x 480 NV12 preview (grey, gamma 1/2.2 for the
// camera's rendering).
struct YuvCall {
  YuvCall() : luma(640 * 480), chroma(640 * 240, 128) {
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        const float level = SceneLevel((x + 0.5f) / 640, (y + 0.5f) / 480, x / 10, y / 10);
        luma[y * 640 + x] = static_cast<uint8_t>(std::lround(255 * std::pow(level, 1 / 2.2f)));
      }
    }
    metadata.actual_analog_gain = 1.0f;
    metadata.applied_digital_gain = 1.0f;
    metadata.actual_exposure_time_ms = 10.0f;
    metadata.sensor_sensitivity = 100.0f;
  }
  AeResult Run(VexaAe& ae) const {
    YuvBuffer buffer;
    buffer.width = 640;
    buffer.height = 480;
    buffer.planes[0] = {640, 480, 640, luma.data()};
    buffer.planes[1] = {320, 240, 640, chroma.data()};
    return ae.ComputeLinearizedVexaAe(metadata, buffer, max_hdr_ratio);
  }
  std::vector<uint8_t> luma, chroma;
  AeFrameMetadata metadata;
  float max_hdr_ratio = 1000.0f;
};

// A rectangle of the metered picture as the host gives it, in fractions of
// the frame, for a crop of the frame.
NormalizedRect InFrame(const NormalizedRect& r, const NormalizedRect& crop) {
  return {crop.x0 + r.x0 * crop.width(), crop.x0 + r.x1 * crop.width(),
          crop.y0 + r.y0 * crop.height(), crop.y0 + r.y1 * crop.height()};
}

struct Case {
  const char* what;
  // Sets the input on the metadata and the maximum HDR ratio of a call.
  std::function<void(AeFrameMetadata&, float& max_hdr_ratio)> change;
  // What the changed answer must show against the unchanged one.
  std::function<void(const AeResult& before, const AeResult& after)> expect;
};

void ExpectSameTets(const AeResult& before, const AeResult& after) {
  EXPECT_FLOAT_EQ(after.short_tet, before.short_tet);
  EXPECT_FLOAT_EQ(after.long_tet, before.long_tet);
}

// The inputs both roads read.
std::vector<Case> CommonCases() {
  return {
      {"10 ms at analog gain 1 and 5 ms at analog gain 2 are the same exposure",
       [](AeFrameMetadata& m, float&) {
         m.actual_exposure_time_ms = 5.0f;
         m.actual_analog_gain = 2.0f;
       },
       ExpectSameTets},
      {"10 ms at digital gain 1 and 2.5 ms at digital gain 4 are the same exposure",
       [](AeFrameMetadata& m, float&) {
         m.actual_exposure_time_ms = 2.5f;
         m.applied_digital_gain = 4.0f;
       },
       ExpectSameTets},
      {"the same pixels at twice the exposure time ask for twice the TETs",
       [](AeFrameMetadata& m, float&) { m.actual_exposure_time_ms = 20.0f; },
       [](const AeResult& before, const AeResult& after) {
         EXPECT_NEAR(after.short_tet / before.short_tet, 2.0f, 0.1f);
         EXPECT_NEAR(after.long_tet / before.long_tet, 2.0f, 0.1f);
       }},
      {"max_hdr_ratio 1.5 bounds long / short on a scene that needs more",
       [](AeFrameMetadata&, float& ratio) { ratio = 1.5f; },
       [](const AeResult& before, const AeResult& after) {
         ASSERT_GT(before.long_tet / before.short_tet, 2.5f);
         EXPECT_LE(after.long_tet / after.short_tet, 1.5f * 1.001f);
         EXPECT_GE(after.long_tet / after.short_tet, 1.5f / 1.001f);
       }},
      {"max_hdr_ratio +infinity is no limit (this scene's ratio is within 1000 anyway)",
       [](AeFrameMetadata&, float& ratio) { ratio = std::numeric_limits<float>::infinity(); },
       ExpectSameTets},
      {"a face on the dark patch lengthens the exposure",
       [](AeFrameMetadata& m, float&) { m.faces = {kDarkPatch}; },
       [](const AeResult& before, const AeResult& after) {
         EXPECT_GT(after.long_tet, 1.2f * before.long_tet);
       }},
  };
}

// The inputs only the statistics road reads.
std::vector<Case> StatisticsCases() {
  return {
      {"+1 stop of compensation doubles both TETs",
       [](AeFrameMetadata& m, float&) { m.exposure_compensation = 1.0f; },
       [](const AeResult& before, const AeResult& after) {
         EXPECT_NEAR(after.short_tet / before.short_tet, 2.0f, 0.02f);
         EXPECT_NEAR(after.long_tet / before.long_tet, 2.0f, 0.02f);
       }},
      {"-2 stops of compensation quarter both TETs",
       [](AeFrameMetadata& m, float&) { m.exposure_compensation = -2.0f; },
       [](const AeResult& before, const AeResult& after) {
         EXPECT_NEAR(after.short_tet / before.short_tet, 0.25f, 0.005f);
         EXPECT_NEAR(after.long_tet / before.long_tet, 0.25f, 0.005f);
       }},
      {"a metering area on the dark patch lengthens the exposure",
       [](AeFrameMetadata& m, float&) { m.metering_areas = {kDarkPatch}; },
       [](const AeResult& before, const AeResult& after) {
         EXPECT_GT(after.short_tet, 1.2f * before.short_tet);
         EXPECT_GT(after.long_tet, 1.2f * before.long_tet);
       }},
      {"a metering area on the sky shortens the exposure",
       [](AeFrameMetadata& m, float&) { m.metering_areas = {{0.3f, 0.7f, 0.05f, 0.25f}}; },
       [](const AeResult& before, const AeResult& after) {
         EXPECT_LT(after.long_tet, before.long_tet / 1.2f);
       }},
  };
}

TEST(VexaAeInputsTest, StatisticsRoadReadsEveryInput) {
  std::unique_ptr<VexaAe> ae = std::make_unique<VexaAeImpl>();
  const StatsCall plain;
  const AeResult before = plain.Run(*ae);
  ASSERT_GT(before.short_tet, 0.0f);
  std::vector<Case> cases = CommonCases();
  for (Case& c : StatisticsCases()) cases.push_back(std::move(c));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StatsCall call;
    c.change(call.metadata, call.max_hdr_ratio);
    vexa::ScopedLogCapture log;
    const AeResult after = call.Run(*ae);
    ASSERT_GT(after.short_tet, 0.0f) << log.text();
    c.expect(before, after);
  }
}

// The statistics describe the crop, the part of the frame the output shows;
// faces and metering areas come in frame coordinates. Given for a crop,
// they must act where they fall in the cropped picture: a face or area on
// the dark patch there answers as one placed on the patch of an uncropped
// frame would, and unlike the same rectangle read without the crop, which
// lies on the lit ground.
TEST(VexaAeInputsTest, StatisticsRoadReExpressesFacesAndAreasInTheCrop) {
  std::unique_ptr<VexaAe> ae = std::make_unique<VexaAeImpl>();
  // Off-centre, so that the patch in the crop is elsewhere in the frame.
  const NormalizedRect crop = {0.4f, 1.0f, 0.4f, 1.0f};
  const NormalizedRect patch_in_frame = InFrame(kDarkPatch, crop);
  ASSERT_FALSE(Inside(kDarkPatch, (patch_in_frame.x0 + patch_in_frame.x1) / 2,
                      (patch_in_frame.y0 + patch_in_frame.y1) / 2));
  struct Case {
    const char* what;
    std::vector<NormalizedRect> AeFrameMetadata::*list;
  };
  for (const Case& c : {Case{"faces", &AeFrameMetadata::faces},
                        Case{"metering areas", &AeFrameMetadata::metering_areas}}) {
    SCOPED_TRACE(c.what);
    StatsCall on_patch;
    on_patch.metadata.*c.list = {kDarkPatch};
    StatsCall uncropped;
    uncropped.metadata.*c.list = {patch_in_frame};
    StatsCall cropped;
    cropped.metadata.crop = crop;
    cropped.metadata.*c.list = {patch_in_frame};
    const AeResult patch = on_patch.Run(*ae);
    const AeResult misplaced = uncropped.Run(*ae);
    const AeResult in_crop = cropped.Run(*ae);
    ASSERT_GT(patch.long_tet, 1.2f * misplaced.long_tet);
    EXPECT_NEAR(in_crop.short_tet / patch.short_tet, 1.0f, 0.05f);
    EXPECT_NEAR(in_crop.long_tet / patch.long_tet, 1.0f, 0.05f);
  }
}

// `call` is answered, and as `equivalent` is.
void ExpectAnsweredAlike(VexaAe& ae, const StatsCall& call, const StatsCall& equivalent) {
  vexa::ScopedLogCapture log;
  const AeResult got = call.Run(ae);
  ASSERT_GT(got.short_tet, 0.0f) << log.text();
  ExpectSameTets(equivalent.Run(ae), got);
}

// A crop bound past the frame's border (a host's rounding gives 1.0000001)
// is clamped onto it: faces and areas act as for the crop that shows the
// same part of the frame, not relative to a crop reaching past it.
TEST(VexaAeInputsTest, StatisticsRoadClampsCropBoundsOntoTheFrame) {
  std::unique_ptr<VexaAe> ae = std::make_unique<VexaAeImpl>();
  struct Case {
    const char* what;
    NormalizedRect crop;
  };
  const Case cases[] = {
      {"just past the right and bottom", {0.0f, 1.0000001f, 0.0f, 1.0000001f}},
      {"far past the left", {-0.5f, 0.5f, 0.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NormalizedRect clamped = {std::fmax(c.crop.x0, 0.0f), std::fmin(c.crop.x1, 1.0f),
                                    std::fmax(c.crop.y0, 0.0f), std::fmin(c.crop.y1, 1.0f)};
    StatsCall past;
    past.metadata.crop = c.crop;
    past.metadata.metering_areas = {InFrame(kDarkPatch, clamped)};
    StatsCall onto;
    onto.metadata.crop = clamped;
    onto.metadata.metering_areas = past.metadata.metering_areas;
    ExpectAnsweredAlike(*ae, past, onto);
  }
}

// A crop a hair wide, which a host may pass: relative to it an area reaches
// about 10^8 widths of the metered picture, and its pixel bounds must not
// wrap past the int range. An area over the first 60 % of the frame's width
// holds the whole crop, so it meters the whole picture, as the same band
// does on an uncropped frame (on a grid 80 wide, 40 x 6 * 10^7 pixels is
// past 2^31).
TEST(VexaAeInputsTest, StatisticsRoadPlacesAreasOfAHairWideCrop) {
  std::unique_ptr<VexaAe> ae = std::make_unique<VexaAeImpl>();
  StatsCall hair(80);
  hair.metadata.crop = {0.0f, 1e-8f, 0.0f, 1.0f};
  hair.metadata.metering_areas = {{0.0f, 0.6f, kDarkPatch.y0, kDarkPatch.y1}};
  StatsCall whole(80);
  whole.metadata.metering_areas = {{0.0f, 1.0f, kDarkPatch.y0, kDarkPatch.y1}};
  ExpectAnsweredAlike(*ae, hair, whole);
}

TEST(VexaAeInputsTest, YuvRoadReadsEveryInputItUses) {
  std::unique_ptr<VexaAe> ae = std::make_unique<VexaAeImpl>();
  const YuvCall plain;
  const AeResult before = plain.Run(*ae);
  ASSERT_GT(before.short_tet, 0.0f);
  for (const Case& c : CommonCases()) {
    SCOPED_TRACE(c.what);
    YuvCall call;
    c.change(call.metadata, call.max_hdr_ratio);
    vexa::ScopedLogCapture log;
    const AeResult after = call.Run(*ae);
    ASSERT_GT(after.short_tet, 0.0f) << log.text();
    c.expect(before, after);
  }
}

}  // namespace
}  // namespace kavo
