// The embedded model as a host sees it: a probe frame tone-mapped through
// the exported factory of libvexa_kavo.so (its own surfaceless EGL
// context, dlopen by SONAME), and what the model's README promises checked
// on the rendered pixels at every HDR ratio up to 12: a highlight of luma
// 0.8 or more gains at most 5 % (so a coloured one keeps its largest
// channel below white), luma 0.01 gains at least 0.9 times the ratio, and
// the curve never falls by more than 1e-3.
#include <GLES3/gl3.h>
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "hdrnet_host/hdrnet_factory.h"
#include "host_common/egl_context.h"
#include "host_common/gl_textures.h"
#include "host_common/library_loader.h"

namespace {

using kavo::HdrNetLinearRgbPipelineKavo;

constexpr int kWidth = 2048;
constexpr int kHeight = 192;
// Rows [0, kGreyRows) are a grey ramp of luma x / kWidth; the rows below
// hold two coloured highlights side by side.
constexpr int kGreyRows = 96;
constexpr float kLamp[3] = {0.95f, 0.80f, 0.50f};
constexpr float kWindow[3] = {0.95f, 0.80f, 0.55f};

float Luma(const float* p) { return 0.298828f * p[0] + 0.586914f * p[1] + 0.114258f * p[2]; }

// The nearest binary16 value (normal range), as the input texture holds it.
float ToHalf(float v) {
  if (v == 0.0f) return 0.0f;
  int e = 0;
  std::frexp(v, &e);
  return std::ldexp(std::nearbyint(std::ldexp(v, 11 - e)), e - 11);
}

// The probe frame, RGBA, rows bottom-up as GL stores them (the pipeline
// does not care: its grid is the same everywhere).
std::vector<float> ProbeFrame() {
  std::vector<float> rgba(static_cast<size_t>(kWidth) * kHeight * 4, 1.0f);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      float* p = &rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
      const float* colour = x < kWidth / 2 ? kLamp : kWindow;
      for (int c = 0; c < 3; ++c) {
        p[c] = y < kGreyRows ? static_cast<float>(x) / kWidth : ToHalf(colour[c]);
      }
    }
  }
  return rgba;
}

struct Filter {
  const char* name;
  float spatial_sigma;
  float range_sigma;
};
// No filtering, and what hdrnet_host runs with.
constexpr Filter kFilters[] = {{"unfiltered", 0.0f, 0.0f}, {"hdrnet_host's filter", 0.5f, 0.5f}};
constexpr float kRatios[] = {1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 6.0f, 8.0f, 10.0f, 12.0f};

class EmbeddedCurveTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(host_common::MakeContext(&error)) << error;
    void* handle = host_common::OpenLibrary(DEFAULT_LIBRARY);
    ASSERT_NE(handle, nullptr) << dlerror();
    factory_ = reinterpret_cast<hdrnet_host::Factory>(
        dlvsym(handle, hdrnet_host::kFactorySymbol, hdrnet_host::kFactoryVersion));
    ASSERT_NE(factory_, nullptr);
  }

  // The probe frame tone-mapped at `ratio`: RGBA floats, rows as uploaded.
  std::vector<float> Render(float ratio, const Filter& filter) {
    if (factory_ == nullptr) {
      ADD_FAILURE() << "no factory";
      return {};
    }
    HdrNetLinearRgbPipelineKavo::CreateOptions create{};
    create.input_width = create.output_width = kWidth;
    create.input_height = create.output_height = kHeight;
    create.intermediate_format = GL_RGBA16F;
    create.min_hdr_ratio = 1.0f;
    create.max_hdr_ratio = 12.0f;
    std::unique_ptr<HdrNetLinearRgbPipelineKavo> pipeline = factory_(create, "");
    EXPECT_NE(pipeline, nullptr);
    if (pipeline == nullptr) return {};
    const std::vector<float> frame = ProbeFrame();
    const GLuint textures[2] = {host_common::NewTexture(GL_RGBA16F, kWidth, kHeight, frame.data()),
                                host_common::NewTexture(GL_RGBA16F, kWidth, kHeight)};
    HdrNetLinearRgbPipelineKavo::RunOptions run{};
    run.hdr_ratio = ratio;
    run.spatial_filter_sigma = filter.spatial_sigma;
    run.range_filter_sigma = filter.range_sigma;
    EXPECT_TRUE(pipeline->Run({static_cast<GLint>(textures[0]), GL_RGBA16F, kWidth, kHeight}, {},
                              {static_cast<GLint>(textures[1]), GL_RGBA16F, kWidth, kHeight}, run));
    std::vector<float> result = host_common::ReadRgbaFloat(textures[1], kWidth, kHeight);
    pipeline.reset();
    glDeleteTextures(2, textures);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return result;
  }

  static hdrnet_host::Factory factory_;
};

hdrnet_host::Factory EmbeddedCurveTest::factory_ = nullptr;

TEST_F(EmbeddedCurveTest, HighlightsKeepShadowsGainCurveRises) {
  const std::vector<float> frame = ProbeFrame();
  for (const Filter& filter : kFilters) {
    for (float r : kRatios) {
      SCOPED_TRACE(std::string(filter.name) + ", HDR ratio " + std::to_string(r));
      const std::vector<float> out = Render(r, filter);
      ASSERT_EQ(out.size(), frame.size());
      // The grey ramp, from one row (every row of the ramp is the same); it
      // holds every binary16 grey from 0.5 up, where the curve falls if
      // anywhere.
      float highest = 0.0f;
      float fall = 0.0f;
      float fall_luma = 0.0f;
      for (int x = 1; x < kWidth; ++x) {
        const float in = frame[static_cast<size_t>(x) * 4];
        const float luma = Luma(&out[static_cast<size_t>(x) * 4]);
        const float gain = luma / in;
        if (in >= 0.8f) {
          EXPECT_LE(gain, 1.05f) << "luma " << in;
        }
        if (in <= 0.0103f) {
          EXPECT_GE(gain, 0.9f * r) << "luma " << in;
        }
        if (highest - luma > fall) {
          fall = highest - luma;
          fall_luma = in;
        }
        highest = std::max(highest, luma);
      }
      // The guide table's binary16 steps are 2^-14 of the depth range near
      // the knee (guide 1/16), 2^-11 of a slice, and a slice moves the gain
      // by (r - 1) / 7: the output, by at most 0.8 * 11/7 * 2^-11 = 6.1e-4
      // at r = 12; the output's own steps (2^-11 from 0.5 up) round that to
      // two at most.
      EXPECT_LE(fall, 1e-3f) << "below a brighter grey, at luma " << fall_luma;
      // The coloured highlights: no channel reaches white, hue kept.
      for (const float* colour : {kLamp, kWindow}) {
        const int x = colour == kLamp ? kWidth / 4 : 3 * kWidth / 4;
        const float* p = &out[(static_cast<size_t>(kGreyRows) * kWidth + x) * 4];
        for (int c = 0; c < 3; ++c) {
          EXPECT_LT(p[c], 1.0f) << "channel " << c << " of (" << colour[0] << ", " << colour[1]
                                << ", " << colour[2] << ")";
          EXPECT_LE(p[c], 1.05f * ToHalf(colour[c]) + 1e-3f) << "channel " << c;
        }
        EXPECT_NEAR(p[2] / p[0], ToHalf(colour[2]) / ToHalf(colour[0]), 2e-3f);
      }
    }
  }
}

// Unfiltered, the rendered grey ramp follows the README's closed form:
//   T_r(l) = l (1 + (r - 1) a(l)),
//   a(l) = (12 (1 + (l / 0.02)^2)^(-g / 2) - 1) / 11 below 0.8, 0 from 0.8 up,
//   g = 2 ln 12 / ln(1 + 40^2),
// within the guide's 16-knot piecewise-linear approximation.
TEST_F(EmbeddedCurveTest, RenderedRampFollowsTheDocumentedCurve) {
  const double g = 2 * std::log(12.0) / std::log1p(40.0 * 40.0);
  const auto curve = [g](double l, double r) {
    const double a = l >= 0.8 ? 0.0 : (12 * std::pow(1 + (l / 0.02) * (l / 0.02), -g / 2) - 1) / 11;
    return l * (1 + (r - 1) * a);
  };
  const std::vector<float> frame = ProbeFrame();
  for (float r : {2.0f, 8.0f, 12.0f}) {
    SCOPED_TRACE(r);
    const std::vector<float> out = Render(r, kFilters[0]);
    ASSERT_EQ(out.size(), frame.size());
    double worst = 0.0;
    for (int x = 0; x < kWidth; ++x) {
      const float in = frame[static_cast<size_t>(x) * 4];
      worst = std::max(worst, std::fabs(out[static_cast<size_t>(x) * 4] - curve(in, r)));
    }
    EXPECT_LE(worst, 0.01 * (r - 1) / 11 + 1e-3);
  }
}

}  // namespace
