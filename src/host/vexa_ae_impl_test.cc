/*
 * Tests the two public entries of VexaAeImpl through a valid call of each road: StatsCall for the
 * statistics grid, YuvCall for an NV12 frame. Table tests spoil one input per case and require the
 * failure triple together with exactly one captured log line containing a given substring. The
 * other tests check that the YUV road ignores fields it does not read, answers equal bytes
 * equally, refuses extreme aspect ratios and logs point sampling once, and that both roads accept
 * lists at the limit. Each test reuses one VexaAeImpl for all its calls.
 */
#include "host/vexa_ae_impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"

namespace kavo {
namespace {

using ::testing::HasSubstr;

// Non-finite values used to spoil float inputs; each must be refused just like an out-of-range
// finite value.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Compared exactly, so any computed value, even a tiny one, counts as success rather than refusal.
void ExpectFailure(const AeResult& r) {
  EXPECT_EQ(r.short_tet, 0.0f);
  EXPECT_EQ(r.long_tet, 0.0f);
  EXPECT_EQ(r.log_scene_brightness, -999.0f);
}

// `n` rectangles covering the whole frame (the costliest faces and areas).
std::vector<NormalizedRect> WholeFrames(int n) {
  // Rectangles are written {x0, x1, y0, y1}, so each of these spans the full width and height.
  return std::vector<NormalizedRect>(static_cast<size_t>(n), NormalizedRect{0.0f, 1.0f, 0.0f, 1.0f});
}

// A tightly packed NV12 frame: a bright upper half over a darker,
// textured lower half.
struct Frame {
  // NV12 chroma interleaves one U and one V byte per 2 x 2 block, so it takes half the luma bytes:
  // 640 x 480 gives 307200 luma and 153600 chroma bytes. chroma can size itself from luma because
  // luma is declared first.
  Frame(int w, int h) : w(w), h(h), luma(static_cast<size_t>(w) * h), chroma(luma.size() / 2) {
    // Upper rows are 200; lower rows form an 8 x 8 checkerboard of 40 and 70 (40 + 0 or 1 times
    // 30).
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        luma[y * w + x] = static_cast<uint8_t>(y < h / 2 ? 200 : 40 + ((x / 8 + y / 8) % 2) * 30);
    // Every chroma pair is U = 120, V = 135, a uniform tint.
    for (size_t i = 0; i < chroma.size(); i += 2) {
      chroma[i] = 120;
      chroma[i + 1] = 135;
    }
  }
  YuvBuffer Buffer() const {
    YuvBuffer b;
    b.width = w;
    b.height = h;
    // Planes are {width, height, stride, data}. The chroma plane is w / 2 pairs by h / 2 rows,
    // with a stride of w bytes because each pair takes two bytes.
    b.planes[0] = {w, h, w, luma.data()};
    b.planes[1] = {w / 2, h / 2, w, chroma.data()};
    return b;
  }
  int w, h;
  std::vector<uint8_t> luma, chroma;
};

// Everything one statistics call passes, valid.
struct StatsCall {
  // A valid call with current TET built from gain 2 x 1 and 10 ms; each table case then changes a
  // single field.
  StatsCall() : stats(std::make_unique<AeStatsIntelIpu6>()) {
    metadata.actual_analog_gain = 2.0f;
    metadata.applied_digital_gain = 1.0f;
    metadata.actual_exposure_time_ms = 10.0f;
    metadata.sensor_sensitivity = 100.0f;
    metadata.crop = {0.0f, 1.0f, 0.0f, 1.0f};
    // Four finite positive white-balance gains and nine finite ccm entries, so only a spoiled
    // entry fails validation.
    awb = AwbInfo{{2.0f, 1.0f, 1.0f, 1.5f}, {1.5f, -0.3f, -0.2f, -0.2f, 1.4f, -0.2f, 0.0f, -0.5f, 1.5f}};
    stats->white_level = 255;
    // A 64 x 48 grid fits the record; the table shows 15 wide, 5 high and 100 x 70 refused.
    stats->grid_width = 64;
    stats->grid_height = 48;
    for (int y = 0; y < stats->grid_height; ++y) {
      for (int x = 0; x < stats->grid_width; ++x) {
        // The top 16 rows are bright (180); lower rows range from 30 to 58 in steps of 4. Blocks
        // are filled as green, red, blue, green and a zero field, as the inputs test does, e.g.
        // {180, 90, 90, 180, 0}.
        const uint8_t v = static_cast<uint8_t>(y < 16 ? 180 : 30 + (x % 8) * 4);
        stats->grid_blocks[y * stats->grid_width + x] = {v, static_cast<uint8_t>(v / 2),
                                                          static_cast<uint8_t>(v / 2), v, 0};
      }
    }
  }
  AeResult Run(VexaAeImpl& ae) const {
    return ae.ComputeVexaAe(width, height, metadata, awb, *stats, range, max_hdr_ratio);
  }
  int width = 4000;
  int height = 3000;
  AeFrameMetadata metadata;
  AwbInfo awb;
  std::unique_ptr<AeStatsIntelIpu6> stats;
  // Fields are min_tet and max_tet; a valid range has a positive, finite minimum below a finite
  // maximum.
  TetRange range = {0.05f, 2000.0f};
  float max_hdr_ratio = 16.0f;
};

struct YuvCall {
  // buffer is built from frame in the initialiser, which works only because frame is declared
  // before buffer.
  YuvCall() : frame(640, 480), buffer(frame.Buffer()) {
    metadata.actual_analog_gain = 2.0f;
    metadata.applied_digital_gain = 1.0f;
    metadata.actual_exposure_time_ms = 10.0f;
    metadata.sensor_sensitivity = 100.0f;
  }
  AeResult Run(VexaAeImpl& ae) const {
    return ae.ComputeLinearizedVexaAe(metadata, buffer, max_hdr_ratio);
  }
  Frame frame;
  YuvBuffer buffer;
  AeFrameMetadata metadata;
  float max_hdr_ratio = 16.0f;
};

// what labels the trace, spoil breaks one field of a valid call, and message must appear in the
// single log line.
struct BadStats {
  const char* what;
  std::function<void(StatsCall&)> spoil;
  const char* message;
};

TEST(VexaAeImplTest, StatisticsRoadRefusesUnusableInputsWithOneLine) {
  // The crop cases show that bounds are clamped onto the frame before the emptiness test: {1.2,
  // 1.5} clamps to {1, 1} and {-0.5, 0} to {0, 0}, leaving zero width or height.
  const std::vector<BadStats> cases = {
      {"range from 0", [](StatsCall& c) { c.range = {0.0f, 100.0f}; }, "device_tet_range.IsValid()"},
      {"range inverted", [](StatsCall& c) { c.range = {10.0f, 5.0f}; }, "device_tet_range.IsValid()"},
      {"range NaN", [](StatsCall& c) { c.range = {kNaN, 100.0f}; }, "device_tet_range.IsValid()"},
      {"range to infinity", [](StatsCall& c) { c.range = {1.0f, kInf}; }, "device_tet_range.IsValid()"},
      {"width 0", [](StatsCall& c) { c.width = 0; }, "frame size"},
      {"height negative", [](StatsCall& c) { c.height = -5; }, "frame size"},
      {"crop NaN", [](StatsCall& c) { c.metadata.crop.x0 = kNaN; }, "crop"},
      {"crop empty", [](StatsCall& c) { c.metadata.crop = {0.5f, 0.5f, 0.0f, 1.0f}; }, "crop"},
      // Bounds past the frame are clamped onto it; nothing is left of these.
      {"crop wholly right of the frame",
       [](StatsCall& c) { c.metadata.crop = {1.2f, 1.5f, 0.0f, 1.0f}; }, "crop"},
      {"crop ending on the frame's top edge",
       [](StatsCall& c) { c.metadata.crop = {0.0f, 1.0f, -0.5f, 0.0f}; }, "crop"},
      {"grid 15 wide", [](StatsCall& c) { c.stats->grid_width = 15; }, "statistics grid"},
      {"grid 5 high", [](StatsCall& c) { c.stats->grid_height = 5; }, "statistics grid"},
      {"grid beyond the record",
       [](StatsCall& c) {
         // Both dimensions are larger than the valid 64 x 48, and 7000 blocks exceed what the
         // record holds.
         c.stats->grid_width = 100;
         c.stats->grid_height = 70;
       },
       "statistics grid"},
      {"grid product overflows",
       [](StatsCall& c) {
         // 2^20 x 2^20 is 2^40 blocks, far past the int range; the product must be reported as a
         // grid error, not wrap.
         c.stats->grid_width = 1 << 20;
         c.stats->grid_height = 1 << 20;
       },
       "statistics grid"},
      {"white level 0", [](StatsCall& c) { c.stats->white_level = 0; }, "white level"},
      {"analog gain 0", [](StatsCall& c) { c.metadata.actual_analog_gain = 0.0f; },
       "actual_analog_gain"},
      {"digital gain NaN", [](StatsCall& c) { c.metadata.applied_digital_gain = kNaN; },
       "applied_digital_gain"},
      {"exposure negative", [](StatsCall& c) { c.metadata.actual_exposure_time_ms = -1.0f; },
       "actual_exposure_time_ms"},
      {"exposure infinite", [](StatsCall& c) { c.metadata.actual_exposure_time_ms = kInf; },
       "actual_exposure_time_ms"},
      {"TET overflows",
       [](StatsCall& c) {
         // Each factor is finite, but 1e30 x 1e30 = 1e60 is past the float maximum (about 3.4e38),
         // so the product is infinite.
         c.metadata.actual_exposure_time_ms = 1e30f;
         c.metadata.actual_analog_gain = 1e30f;
       },
       "current TET"},
      {"sensitivity 0", [](StatsCall& c) { c.metadata.sensor_sensitivity = 0.0f; },
       "sensor_sensitivity"},
      {"white-balance gain 0", [](StatsCall& c) { c.awb.gains[2] = 0.0f; }, "white-balance gain"},
      {"white-balance gain NaN", [](StatsCall& c) { c.awb.gains[0] = kNaN; },
       "white-balance gain"},
      {"ccm infinite", [](StatsCall& c) { c.awb.ccm[4] = kInf; }, "ccm"},
      {"max HDR ratio 0", [](StatsCall& c) { c.max_hdr_ratio = 0.0f; }, "max_hdr_ratio"},
      {"max HDR ratio NaN", [](StatsCall& c) { c.max_hdr_ratio = kNaN; }, "max_hdr_ratio"},
      {"max HDR ratio below 1", [](StatsCall& c) { c.max_hdr_ratio = 0.5f; }, "max_hdr_ratio"},
      {"compensation NaN", [](StatsCall& c) { c.metadata.exposure_compensation = kNaN; },
       "exposure_compensation"},
      {"face NaN", [](StatsCall& c) { c.metadata.faces = {{0.1f, kNaN, 0.1f, 0.2f}}; }, "face"},
      {"area infinite",
       [](StatsCall& c) { c.metadata.metering_areas = {{0.1f, 0.2f, -kInf, 0.2f}}; },
       "metering area"},
      {"faces beyond the limit",
       [](StatsCall& c) { c.metadata.faces = WholeFrames(AeFrameMetadata::kMaxFaces + 1); },
       "257 faces (at most 256)"},
      {"metering areas beyond the limit",
       [](StatsCall& c) {
         c.metadata.metering_areas = WholeFrames(AeFrameMetadata::kMaxMeteringAreas + 1);
       },
       "257 metering areas (at most 256)"},
  };
  // One instance serves every case, so a refused call must leave it usable for the next.
  VexaAeImpl ae;
  for (const BadStats& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh call for each case keeps earlier spoils from accumulating.
    StatsCall call;
    c.spoil(call);
    // The capture opens after spoiling and before running, so it holds only the lines this call
    // logs.
    vexa::ScopedLogCapture log;
    ExpectFailure(call.Run(ae));
    // ASSERT stops this case on a wrong count and prints the captured lines before the substring
    // check.
    ASSERT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_THAT(log.text(), HasSubstr(c.message));
  }
}

struct BadYuv {
  const char* what;
  std::function<void(YuvCall&)> spoil;
  const char* message;
};

TEST(VexaAeImplTest, YuvRoadRefusesUnusableInputsWithOneLine) {
  // The chroma plane stores interleaved pairs, so its stride must cover twice its width: the
  // 320-pair plane needs at least 640 bytes, and 320 is refused. A ratio of 1e-22 is refused just
  // like a negative one.
  const std::vector<BadYuv> cases = {
      {"chroma as wide as luma", [](YuvCall& c) { c.buffer.planes[1].width = 640; },
       "do not fit together"},
      {"chroma too high", [](YuvCall& c) { c.buffer.planes[1].height = 480; },
       "do not fit together"},
      {"odd luma width",
       [](YuvCall& c) { c.buffer.planes[0].width = 639; },
       "do not fit together"},
      {"null luma", [](YuvCall& c) { c.buffer.planes[0].data = nullptr; }, "null"},
      {"null chroma", [](YuvCall& c) { c.buffer.planes[1].data = nullptr; }, "null"},
      {"both planes empty",
       [](YuvCall& c) {
         // Both pointers are null and the sizes are zero too, yet the expected message is about
         // null, not about being empty.
         c.buffer.planes[0] = {};
         c.buffer.planes[1] = {};
       },
       "null"},
      {"zero-height planes",
       [](YuvCall& c) {
         // The pointers stay valid, so only the zero heights are left to refuse.
         c.buffer.planes[0].height = 0;
         c.buffer.planes[1].height = 0;
       },
       "empty"},
      {"negative widths",
       [](YuvCall& c) {
         // The widths keep their 2:1 relation (-640 to -320), so they are refused as empty rather
         // than as not fitting.
         c.buffer.planes[0].width = -640;
         c.buffer.planes[1].width = -320;
       },
       "empty"},
      {"luma stride below width", [](YuvCall& c) { c.buffer.planes[0].stride = 600; },
       "luma stride"},
      {"negative luma stride", [](YuvCall& c) { c.buffer.planes[0].stride = -640; },
       "luma stride"},
      {"chroma stride below two bytes a pair", [](YuvCall& c) { c.buffer.planes[1].stride = 320; },
       "chroma stride"},
      {"analog gain NaN", [](YuvCall& c) { c.metadata.actual_analog_gain = kNaN; },
       "actual_analog_gain"},
      {"digital gain negative", [](YuvCall& c) { c.metadata.applied_digital_gain = -2.0f; },
       "applied_digital_gain"},
      {"exposure 0", [](YuvCall& c) { c.metadata.actual_exposure_time_ms = 0.0f; },
       "actual_exposure_time_ms"},
      {"sensitivity infinite", [](YuvCall& c) { c.metadata.sensor_sensitivity = kInf; },
       "sensor_sensitivity"},
      {"max HDR ratio negative", [](YuvCall& c) { c.max_hdr_ratio = -1.0f; }, "max_hdr_ratio"},
      {"max HDR ratio tiny", [](YuvCall& c) { c.max_hdr_ratio = 1e-22f; }, "max_hdr_ratio"},
      {"face infinite", [](YuvCall& c) { c.metadata.faces = {{0.1f, 0.2f, 0.1f, kInf}}; }, "face"},
      {"faces beyond the limit",
       [](YuvCall& c) { c.metadata.faces = WholeFrames(AeFrameMetadata::kMaxFaces + 1); },
       "257 faces (at most 256)"},
  };
  VexaAeImpl ae;
  for (const BadYuv& c : cases) {
    SCOPED_TRACE(c.what);
    YuvCall call;
    c.spoil(call);
    // As in the statistics table, the capture sees only this call's lines.
    vexa::ScopedLogCapture log;
    ExpectFailure(call.Run(ae));
    ASSERT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_THAT(log.text(), HasSubstr(c.message));
  }
}

TEST(VexaAeImplTest, YuvRoadIgnoresWhatItDoesNotRead) {
  // Crop, metering areas, compensation and the buffer's own format fields
  // are not read: even unusable values there change nothing.
  VexaAeImpl ae;
  YuvCall call;
  // This result is the baseline; the changed call below must equal it exactly.
  const AeResult reference = call.Run(ae);
  ASSERT_GT(reference.short_tet, 0.0f);
  // Even a successful YUV call reports -999 as scene brightness, so success shows only in the
  // TETs.
  EXPECT_EQ(reference.log_scene_brightness, -999.0f);
  // Unusable values the statistics road would refuse: a NaN, inverted bounds, a tiny area and +3
  // stops.
  call.metadata.crop = {kNaN, 2.0f, 0.5f, 0.1f};
  call.metadata.metering_areas = {{0.0f, 0.1f, 0.0f, 0.1f}};
  call.metadata.exposure_compensation = 3.0f;
  // The buffer's own width and height disagree with its planes; only the plane fields are read.
  call.buffer.width = -1;
  call.buffer.height = 7;
  const AeResult again = call.Run(ae);
  EXPECT_EQ(again.short_tet, reference.short_tet);
  EXPECT_EQ(again.long_tet, reference.long_tet);
}

TEST(VexaAeImplTest, YuvRoadAnswersIdenticalFramesIdentically) {
  VexaAeImpl ae;
  YuvCall a;
  // Same construction as a, so equal pixels at different addresses.
  YuvCall b;  // the same bytes in other memory
  const AeResult ra = a.Run(ae);
  ASSERT_GT(ra.short_tet, 0.0f);
  EXPECT_GE(ra.long_tet, ra.short_tet);
  EXPECT_GE(ra.short_tet, 0.1f);
  EXPECT_LE(ra.long_tet, 12000000.0f);
  // Repeated calls on the same instance must keep giving the first answer, not drift with earlier
  // calls.
  for (int i = 0; i < 3; ++i) {
    const AeResult rb = b.Run(ae);
    EXPECT_EQ(rb.short_tet, ra.short_tet);
    EXPECT_EQ(rb.long_tet, ra.long_tet);
  }
}

TEST(VexaAeImplTest, YuvRoadAspectLimits) {
  VexaAeImpl ae;
  struct Case {
    int w, h;
    bool measured;
  };
  // Aspect ratios: 4:1 and 16:9 are metered; 4.8:1 and about 5.3:1 are refused, so the limit lies
  // between 4 and 4.8.
  for (const Case& c : {Case{1920, 480, true}, Case{1920, 400, false}, Case{1920, 360, false},
                        Case{1920, 1080, true}}) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    YuvCall call;
    // Assigning a new frame replaces the vectors the old buffer pointed into, so the buffer must
    // be rebuilt from it.
    call.frame = Frame(c.w, c.h);
    call.buffer = call.frame.Buffer();
    vexa::ScopedLogCapture log;
    const AeResult r = call.Run(ae);
    if (c.measured) {
      EXPECT_GT(r.short_tet, 0.0f) << log.text();
    } else {
      ExpectFailure(r);
      EXPECT_THAT(log.text(), HasSubstr("Metering frame too small or has invalid aspect ratio."));
    }
  }
}

TEST(VexaAeImplTest, StatisticsRoadMeters) {
  VexaAeImpl ae;
  StatsCall call;
  // Unlike the YUV road, this road reports a finite scene brightness, and both TETs lie within the
  // device range.
  const AeResult r = call.Run(ae);
  EXPECT_GE(r.short_tet, call.range.min_tet);
  EXPECT_LE(r.long_tet, call.range.max_tet);
  EXPECT_GE(r.long_tet, r.short_tet);
  EXPECT_TRUE(std::isfinite(r.log_scene_brightness));
  EXPECT_NE(r.log_scene_brightness, -999.0f);

  // With faces and a metering area the call still succeeds.
  call.metadata.faces = {{0.4f, 0.6f, 0.4f, 0.6f}};
  call.metadata.metering_areas = {{0.1f, 0.3f, 0.1f, 0.3f}};
  // A centred crop; faces and areas are given in frame coordinates and land inside it.
  call.metadata.crop = {0.1f, 0.9f, 0.1f, 0.9f};
  const AeResult with_faces = call.Run(ae);
  EXPECT_GT(with_faces.short_tet, 0.0f);
}

TEST(VexaAeImplTest, ListsAtTheLimitAreMetered) {
  VexaAeImpl ae;
  StatsCall stats;
  // 256 whole-frame faces and 256 whole-frame areas, the most each list allows.
  stats.metadata.faces = WholeFrames(AeFrameMetadata::kMaxFaces);
  stats.metadata.metering_areas = WholeFrames(AeFrameMetadata::kMaxMeteringAreas);
  YuvCall yuv;
  yuv.metadata.faces = WholeFrames(AeFrameMetadata::kMaxFaces);
  // Not read by the YUV road, so not limited there either.
  yuv.metadata.metering_areas = WholeFrames(AeFrameMetadata::kMaxMeteringAreas + 1);
  vexa::ScopedLogCapture log;
  EXPECT_GT(stats.Run(ae).short_tet, 0.0f);
  EXPECT_GT(yuv.Run(ae).short_tet, 0.0f);
  // An empty log shows that lists at the limit cause no warning, not just no failure.
  EXPECT_EQ(log.text(), "");
}

TEST(VexaAeImplTest, PointSamplingOfAVeryWideFrameIsOneLine) {
  // 12800 pixels to 80 is a reduction by 160: every box weight quantises to
  // zero and each of the thumbnail's 80 + 20 luma and 40 + 10 chroma outputs
  // falls back to point sampling. The call says so once.
  VexaAeImpl ae;
  YuvCall call;
  // 12800 x 3200 is 4:1, an aspect the previous test meters, so only the sampling fallback is
  // logged.
  call.frame = Frame(12800, 3200);
  call.buffer = call.frame.Buffer();
  vexa::ScopedLogCapture log;
  const AeResult r = call.Run(ae);
  EXPECT_GT(r.short_tet, 0.0f);
  // Although 150 outputs fall back, the fallback is reported in a single summarising line.
  ASSERT_EQ(log.lines().size(), 1u) << log.text();
  EXPECT_THAT(log.text(), HasSubstr("Kernel is identically zero"));
  EXPECT_THAT(log.text(), HasSubstr("(150 outputs point-sampled)"));
}

}  // namespace
}  // namespace kavo
