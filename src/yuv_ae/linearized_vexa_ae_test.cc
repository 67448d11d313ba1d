/*
 * Runs the NV12 auto-exposure preparation end to end on synthetic frames and checks it against
 * hand-computed values. Nv12 builds tightly packed frames and PlainMetadata supplies gains and an
 * exposure time. Each test calls the internal steps directly, mostly PrepareInputs. The checks
 * cover thumbnail sizing, the doubling by RGGB packing, the inverse punch table with its 229/230
 * saturation edge, and the quad layout against a direct YuvToRgb conversion. They also cover face
 * and metering-area translation under a crop, and the refusal of a pixel-less frame.
 */
#include "yuv_ae/linearized_vexa_ae.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/logging.h"
#include "tonemap/tone_curves.h"
#include "yuv_ae/yuv_to_rgb.h"

namespace vexa {
namespace brevo {
namespace {

using ::testing::HasSubstr;

// A tightly packed NV12 frame.
struct Nv12 {
  // The chroma plane is w/2 x h/2 interleaved pairs, which is exactly half the luma bytes; View
  // gives it a row stride of w bytes.
  Nv12(int w, int h) : w(w), h(h), luma(static_cast<size_t>(w) * h), chroma(luma.size() / 2) {}
  YuvReadView View() const {
    return YuvReadView(w, h, w, luma.data(), w / 2, h / 2, w, chroma.data(), YuvFormat::kNv12);
  }
  // U goes to the even bytes and V to the odd bytes; with U = V = 128 both chroma terms are zero,
  // so the converted pixels are grey.
  void Fill(uint8_t y, uint8_t u, uint8_t v) {
    std::fill(luma.begin(), luma.end(), y);
    for (size_t i = 0; i < chroma.size(); i += 2) {
      chroma[i] = u;
      chroma[i + 1] = v;
    }
  }
  int w, h;
  std::vector<uint8_t> luma, chroma;
};

// An analog and digital gain of 1 give an applied gain of exactly 1, and the exposure time is
// positive, so none of the engine's refusals apply.
AeFrameMetadata PlainMetadata() {
  AeFrameMetadata m;
  m.actual_analog_gain = 1.0f;
  m.applied_digital_gain = 1.0f;
  m.actual_exposure_time_ms = 10.0f;
  m.sensor_sensitivity = 100.0f;
  return m;
}

TEST(LinearizedVexaAeTest, ThumbnailSizes) {
  struct Case {
    int w, h, tw, th;
  };
  // Each entry is traced as 1920 x 1080: 1080 * 80 / 1920 = 45, which rounds down to even as 44.
  // For 1920 x 400, 16.67 rounds to 17 and then to 16. A 40 x 30 frame is scaled up to 80 x 60,
  // and for 2 x 100000 the short side rounds to 0.
  const Case cases[] = {
      {1920, 1080, 80, 44}, {1080, 1920, 44, 80}, {640, 480, 80, 60}, {40, 30, 80, 60},
      {1000, 1000, 80, 80}, {1920, 480, 80, 20},  {1920, 400, 80, 16}, {1920, 360, 80, 14},
      {4000, 3000, 80, 60}, {0, 0, 0, 0},         {2, 100000, 0, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    const Size s = internal::ThumbnailSize(c.w, c.h, 80);
    EXPECT_EQ(s.width, c.tw);
    EXPECT_EQ(s.height, c.th);
  }
}

TEST(LinearizedVexaAeTest, PackedFrameIsTwiceTheThumbnail) {
  const Context context;
  struct Case {
    int w, h, pw, ph;
  };
  // Each thumbnail pixel becomes a 2 x 2 quad, so 1920 x 1080 gives an 80 x 44 thumbnail and a 160
  // x 88 packed frame.
  for (const Case& c : {Case{1920, 1080, 160, 88}, Case{1000, 1000, 160, 160},
                        Case{40, 30, 160, 120}}) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    Nv12 frame(c.w, c.h);
    frame.Fill(100, 128, 128);
    internal::PreparedInputs inputs;
    ASSERT_TRUE(internal::PrepareInputs(context, true, 80, frame.View(), PlainMetadata(), &inputs));
    EXPECT_EQ(inputs.linear_image.width(), c.pw);
    EXPECT_EQ(inputs.linear_image.height(), c.ph);
    EXPECT_EQ(inputs.linear_image.channels(), 1);
  }
}

TEST(LinearizedVexaAeTest, InversePunchTableAndSaturationCutoff) {
  const LookupTable1D<short, 8>& table = internal::RawPipelinePunchCurveInverse8ToWhiteLevel();
  for (int i : {0, 1, 64, 128, 229, 255}) {
    // The expected value repeats the table's construction: round half up, then clamp to 0..32767.
    const double expected = RawPipelinePunchCurveInverse(i / 255.0) * 32767 + 0.5;
    EXPECT_EQ(table.at(i), static_cast<short>(std::min(32767.0, std::max(0.0, expected)))) << i;
  }
  EXPECT_EQ(table.at(0), 0);
  // 229 must stay below white, or the saturation edge between 229 and 230 could not be seen.
  EXPECT_LT(table.at(229), 32767);
  // Grey frames: Y converts to R = G = B = Y exactly.
  const Context context;
  struct Case {
    uint8_t y;
    int linear;
  };
  // 229 is the last unsaturated value and maps through the table; 230 and above are forced to the
  // white level.
  for (const Case& c : {Case{229, table.at(229)}, Case{230, 32767}, Case{255, 32767},
                        Case{0, table.at(0)}}) {
    SCOPED_TRACE(static_cast<int>(c.y));
    Nv12 frame(640, 480);
    frame.Fill(c.y, 128, 128);
    internal::PreparedInputs inputs;
    ASSERT_TRUE(internal::PrepareInputs(context, true, 80, frame.View(), PlainMetadata(), &inputs));
    for (int y = 0; y < inputs.linear_image.height(); ++y)
      for (int x = 0; x < inputs.linear_image.width(); ++x)
        ASSERT_EQ(inputs.linear_image(x, y, 0), c.linear) << x << " " << y;
  }
}

TEST(LinearizedVexaAeTest, QuadPacking) {
  // An 80 x 60 frame is its own thumbnail; compare with its conversion.
  std::mt19937 rng(8);
  std::uniform_int_distribution<int> byte(0, 255);
  Nv12 frame(80, 60);
  for (uint8_t& v : frame.luma) v = byte(rng);
  for (uint8_t& v : frame.chroma) v = byte(rng);
  const Context context;
  const InterleavedImageU8 rgb = YuvToRgb(frame.View(), context);
  ASSERT_EQ(rgb.width(), 80);
  const short* table = internal::RawPipelinePunchCurveInverse8ToWhiteLevel().values();
  // The lambda mirrors the cutoff: 8-bit values of 230 or more count as saturated and become
  // 32767.
  auto lin = [&](int v) { return v >= 230 ? 32767 : table[v]; };

  internal::PreparedInputs packed;
  ASSERT_TRUE(internal::PrepareInputs(context, true, 80, frame.View(), PlainMetadata(), &packed));
  ASSERT_EQ(packed.linear_image.width(), 160);
  internal::PreparedInputs plain;
  ASSERT_TRUE(internal::PrepareInputs(context, false, 80, frame.View(), PlainMetadata(), &plain));
  ASSERT_EQ(plain.linear_image.width(), 80);
  ASSERT_EQ(plain.linear_image.channels(), 3);
  int saturated = 0;
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 80; ++x) {
      const auto& q = packed.linear_image;
      // The quad layout is R at (2x, 2y), G at both (2x+1, 2y) and (2x, 2y+1), and B at (2x+1,
      // 2y+1).
      ASSERT_EQ(q(2 * x, 2 * y, 0), lin(rgb(x, y, 0)));
      ASSERT_EQ(q(2 * x + 1, 2 * y, 0), lin(rgb(x, y, 1)));
      ASSERT_EQ(q(2 * x, 2 * y + 1, 0), lin(rgb(x, y, 1)));
      ASSERT_EQ(q(2 * x + 1, 2 * y + 1, 0), lin(rgb(x, y, 2)));
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(plain.linear_image(x, y, c), lin(rgb(x, y, c)));
        saturated += rgb(x, y, c) >= 230;
      }
    }
  }
  // This confirms that the random frame actually reached the saturated branch.
  EXPECT_GT(saturated, 0);
}

TEST(LinearizedVexaAeTest, FacesUseTheThumbnailSizeAndAreasGetTheWholeFrame) {
  const Context context;
  Nv12 frame(640, 480);
  frame.Fill(90, 128, 128);
  AeFrameMetadata m = PlainMetadata();
  m.faces = {{0.4f, 0.6f, 0.4f, 0.6f}, {1.2f, 1.4f, 0.1f, 0.3f}};
  m.metering_areas = {{0.1f, 0.2f, 0.3f, 0.4f}};
  internal::PreparedInputs inputs;
  ASSERT_TRUE(internal::PrepareInputs(context, true, 80, frame.View(), m, &inputs));
  // The second face lies outside the frame and is dropped.
  ASSERT_EQ(inputs.faces.size(), 1u);
  // Rects are ordered {x0, x1, y0, y1}; the face's centre (0.5, 0.5) is kept as is. Its size is
  // the mean of its thumbnail width and height over the width, so (16 + 12) / 2 / 80 = 0.175.
  EXPECT_FLOAT_EQ(inputs.faces[0].pos_x, 0.5f);
  EXPECT_FLOAT_EQ(inputs.faces[0].pos_y, 0.5f);
  EXPECT_FLOAT_EQ(inputs.faces[0].size, (0.2f * 80 + 0.2f * 60) / 2 / 80);
  EXPECT_EQ(inputs.faces[0].confidence, 1.0f);
  EXPECT_EQ(inputs.faces[0].id, -1);
  EXPECT_EQ(inputs.faces[0].roll_angle, -360.0f);
  // The whole frame comes first with weight 1, then each given area with weight 25.
  ASSERT_EQ(inputs.weighted_metering_areas.size(), 2u);
  EXPECT_EQ(inputs.weighted_metering_areas[0].weight, 1.0f);
  EXPECT_EQ(inputs.weighted_metering_areas[0].rect.x1, 1.0f);
  EXPECT_EQ(inputs.weighted_metering_areas[1].weight, 25.0f);
  EXPECT_FLOAT_EQ(inputs.weighted_metering_areas[1].rect.x0, 0.1f);

  // Without areas the list stays empty; a crop re-expresses the faces: a
  // centred face stays centred, an off-centre one moves away from the
  // centre and grows with the crop's magnification.
  m.metering_areas.clear();
  m.faces = {{0.4f, 0.6f, 0.4f, 0.6f}, {0.3f, 0.4f, 0.5f, 0.6f}};
  m.scaler_crop_region = {0.25f, 0.75f, 0.25f, 0.75f};
  ASSERT_TRUE(internal::PrepareInputs(context, true, 80, frame.View(), m, &inputs));
  EXPECT_TRUE(inputs.weighted_metering_areas.empty());
  ASSERT_EQ(inputs.faces.size(), 2u);
  EXPECT_FLOAT_EQ(inputs.faces[0].pos_x, 0.5f);
  EXPECT_FLOAT_EQ(inputs.faces[0].pos_y, 0.5f);
  // The crop spans 0.25..0.75, so a centre of 0.35 maps to (0.35 - 0.25) / 0.5 = 0.2 and a centre
  // of 0.55 maps to 0.6.
  EXPECT_NEAR(inputs.faces[1].pos_x, (0.35f - 0.25f) / 0.5f, 1e-5f);
  EXPECT_NEAR(inputs.faces[1].pos_y, (0.55f - 0.25f) / 0.5f, 1e-5f);
  // The crop magnifies by 2: (8 + 6) / 2 / 80 = 0.0875, doubled to 0.175.
  EXPECT_NEAR(inputs.faces[1].size, 2.0f * (0.1f * 80 + 0.1f * 60) / 2 / 80, 0.01f);
}

TEST(LinearizedVexaAeTest, FrameWithoutPixelsIsRefused) {
  const Context context;
  YuvReadView empty(0, 0, 0, nullptr, 0, 0, 0, nullptr, YuvFormat::kNv12);
  internal::PreparedInputs inputs;
  ScopedLogCapture log;
  // A 0 x 0 view yields a 0 x 0 thumbnail, which is refused before any conversion.
  EXPECT_FALSE(internal::PrepareInputs(context, true, 80, empty, PlainMetadata(), &inputs));
  EXPECT_THAT(log.text(), HasSubstr("Unable to downsample the input image"));
}

}  // namespace
}  // namespace brevo
}  // namespace vexa
