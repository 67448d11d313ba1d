// What each RunOptions field does to the HDRnet service, through the
// exported factory (libvexa_kavo.so loaded with dlopen, as a camera service
// loads it), on both roads: every case changes one field of a base and must
// give the CPU reference's result for the changed options, while the
// reference's result for the base differs, so a service that ignored the
// field fails. Two models: the embedded one (a global tone curve: its grid
// is the same in every cell of a slice) and the same tone curve whose gains
// also follow the picture's red channel, from a host model directory: its
// grid varies from cell to cell, so the spatial filter has something to
// smooth.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/half.h"
#include "gpu/gles/gl_test_fixture.h"
#include "gpu/gles/texture_2d.h"
#include "hdrnet/gl/gl_test_util.h"
#include "hdrnet/gl/linear_rgb_road_reference_for_test.h"
#include "hdrnet/saved_tf_model.h"
#include "hdrnet_model/recipes.h"
#include "host/gpu_host_for_test.h"
#include "host/hdrnet/ipu6_road_reference_for_test.h"
#include "kavo/hdrnet_linear_rgb_pipeline_kavo.h"

namespace {

using hdrnet::gl::testing::ReadTexture2D;
using hdrnet::gl::testing::UploadTexture2D;
using hdrnet::testing::HdrScene;
using hdrnet::testing::MaxStepDifference;
using hdrnet::testing::ReferenceLinearRgbRoad;
using hdrnet::testing::ReferenceRunOptions;
using hdrnet::testing::RgbaImage;
using kavo::HdrNetLinearRgbPipelineKavo;
using kavo::testing::Describe;
using kavo::testing::Ipu6Curves;
using kavo::testing::ReferenceIpu6Road;
using RunOptions = HdrNetLinearRgbPipelineKavo::RunOptions;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// The creation's HDR-ratio range.
constexpr float kMinHdrRatio = 1.0f;
constexpr float kMaxHdrRatio = 8.0f;

float Half(float v) { return static_cast<float>(half_float::half(v)); }

vexa::gles::Texture2D Upload(const RgbaImage& image, GLenum format) {
  vexa::gles::Texture2D t(format, image.width, image.height, 1);
  UploadTexture2D(t.ref(), image.rgba);
  return t;
}

// The largest difference over the first `channels` channels.
float MaxDifference(const std::vector<float>& a, const std::vector<float>& b,
                    int channels) {
  EXPECT_EQ(a.size(), b.size());
  float worst = 0.0f;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (static_cast<int>(i % 4) < channels) worst = std::max(worst, std::abs(a[i] - b[i]));
  }
  return worst;
}

// What the service passes on to the road for the host's options: the HDR
// ratio clamped into the creation's range, 0.03 and 30 for gain limits of 0
// or less.
ReferenceRunOptions EffectiveOptions(const RunOptions& o) {
  ReferenceRunOptions r;
  r.hdr_ratio = std::clamp(o.hdr_ratio, kMinHdrRatio, kMaxHdrRatio);
  r.min_gain = o.min_gain > 0 ? o.min_gain : 0.03f;
  r.max_gain = o.max_gain > 0 ? o.max_gain : 30.0f;
  r.max_gain_blend_threshold = o.max_gain_blend_threshold;
  r.spatial_sigma = o.spatial_filter_sigma;
  r.range_sigma = o.range_filter_sigma;
  r.iir_filter_strength = o.iir_filter_strength;
  return r;
}

// A model as the service loads it (a directory, or "" for the embedded
// one) and as the references read it.
struct Model {
  std::string name;
  std::string dir;
  std::unique_ptr<hdrnet::SavedTfModel> saved;
};

// A host model directory holding a model's files, removed with it.
class ModelDir {
 public:
  explicit ModelDir(const hdrnet_model::Model& model) {
    char dir_template[] = "/tmp/hdrnet_run_options_test_XXXXXX";
    if (mkdtemp(dir_template) == nullptr) return;
    path_ = dir_template;
    if (!hdrnet_model::WriteModelFiles(model, path_).ok()) path_.clear();
  }
  ~ModelDir() {
    if (path_.empty()) return;
    for (const char* name : {"frozen_graph.pb", "metadata.pb", "guide_coeffs.pb"}) {
      unlink((path_ + "/" + name).c_str());
    }
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Every value a multiple of 1/64: the red-following model's grid is then
// exact (see BuildRedFollowingToneCurveModel; the network's copy of such an
// image, a mean of two texels along each axis, holds multiples of 1/128).
RgbaImage Quantized(RgbaImage image) {
  for (float& v : image.rgba) v = std::round(v * 64.0f) / 64.0f;
  return image;
}

// One case: the base options with one change.
struct Case {
  const char* name;
  std::function<void(RunOptions*)> change;
};

// The base asks for nothing beyond the HDR ratio; each case turns one field
// to a value that acts on the embedded model's tone curve (whose gains lie
// between 1 and the ratio) or on the random model's grid.
const RunOptions kBase = {4.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
const Case kCases[] = {
    {"base", nullptr},
    {"hdr_ratio 8", [](RunOptions* o) { o->hdr_ratio = 8.0f; }},
    {"hdr_ratio 20, held at the creation's 8", [](RunOptions* o) { o->hdr_ratio = 20.0f; }},
    {"min_gain 1.5", [](RunOptions* o) { o->min_gain = 1.5f; }},
    {"max_gain 2", [](RunOptions* o) { o->max_gain = 2.0f; }},
    {"max_gain_blend_threshold 0.5", [](RunOptions* o) { o->max_gain_blend_threshold = 0.5f; }},
    {"spatial_filter_sigma 1", [](RunOptions* o) { o->spatial_filter_sigma = 1.0f; }},
    {"range_filter_sigma 2", [](RunOptions* o) { o->range_filter_sigma = 2.0f; }},
    {"iir_filter_strength 0.75", [](RunOptions* o) { o->iir_filter_strength = 0.75f; }},
};
// Every case's second frame follows a first frame with this ratio, so the
// temporal blend has another grid to blend with.
constexpr float kFirstFrameHdrRatio = 8.0f;

// How far the IPU6 road's planes may lie from the reference. llvmpipe
// stores binary16 by truncating toward zero, the reference rounds to
// nearest: the grid is stored four times on its way to the render (the
// permute pass and the filter's three passes), so the gain the render reads
// may differ by up to four binary16 steps of the gain, 2^-8 of it, which
// reach the output multiplied by the pseudo-linear colour (at most 1 through
// identity curves); the output planes' own truncation adds 2^-11 below 1.
constexpr float kIpu6Tolerance = 1.0f / 256 + 1.0f / 2048;

// The spacing of binary16 values at v: what a truncating store may take off.
float HalfStep(float v) {
  const float a = std::abs(v);
  if (a < std::ldexp(1.0f, -14)) return std::ldexp(1.0f, -24);
  return std::ldexp(1.0f, static_cast<int>(std::floor(std::log2(a))) - 10);
}

// The IPU6 road's host textures: luma GL_R16F, chroma GL_RG16F (of the
// luma's extents, so that every pixel has its own chroma), identity curves,
// the network's RGB input, and the two outputs.
struct Ipu6Frame {
  Ipu6Frame(const RgbaImage& y_plane, const RgbaImage& uv_plane,
            const Ipu6Curves& curve_samples, const RgbaImage& coeff_image)
      : y_values(y_plane),
        uv_values(uv_plane),
        curves(curve_samples),
        coeff_values(coeff_image),
        y(Upload(y_plane, GL_R16F)),
        uv(Upload(uv_plane, GL_RG16F)),
        inverse_gamma(CurveTexture(curves.inverse_gamma)),
        inverse_adtm(CurveTexture(curves.inverse_adtm)),
        gamma(CurveTexture(curves.gamma)),
        adtm(CurveTexture(curves.adtm)),
        coeff(Upload(coeff_image, GL_RGBA16F)),
        out_y(GL_R16F, y_plane.width, y_plane.height, 1),
        out_uv(GL_RG16F, y_plane.width, y_plane.height, 1) {}

  static vexa::gles::Texture2D CurveTexture(const std::vector<float>& samples) {
    RgbaImage image(static_cast<int>(samples.size()), 1);
    for (size_t i = 0; i < samples.size(); ++i) image.rgba[i * 4] = samples[i];
    return Upload(image, GL_R16F);
  }
  bool Run(HdrNetLinearRgbPipelineKavo& p, const RunOptions& options) const {
    return p.RunIntelIpu6Pipeline(Describe(y), Describe(uv), Describe(inverse_gamma),
                                  Describe(inverse_adtm), Describe(gamma),
                                  Describe(adtm), Describe(coeff), Describe(out_y),
                                  Describe(out_uv), options);
  }

  RgbaImage y_values, uv_values;
  Ipu6Curves curves;
  RgbaImage coeff_values;
  vexa::gles::Texture2D y, uv, inverse_gamma, inverse_adtm, gamma, adtm, coeff,
      out_y, out_uv;
};

// A luma plane and a chroma plane (RGBA per texel) as (Y, U, V, 0) per pixel.
std::vector<float> Yuv(const std::vector<float>& y, const std::vector<float>& uv) {
  std::vector<float> yuv;
  for (size_t i = 0; i + 3 < std::min(y.size(), uv.size()); i += 4) {
    yuv.insert(yuv.end(), {y[i], uv[i], uv[i + 1], 0.0f});
  }
  return yuv;
}

// Luma in [0.01, 0.95] and chroma within 0.1 of neutral, binary16 values.
Ipu6Frame SceneFrame(int coeff_width, int coeff_height) {
  RgbaImage y(kWidth, kHeight), uv(kWidth, kHeight);
  for (int py = 0; py < kHeight; ++py) {
    for (int px = 0; px < kWidth; ++px) {
      const float u = (px + 0.5f) / kWidth, v = (py + 0.5f) / kHeight;
      y.at(px, py, 0) = Half(0.01f + 0.94f * u * (0.6f + 0.4f * v));
      uv.at(px, py, 0) = Half(0.5f + 0.1f * std::sin(9.0f * u + 2.0f * v));
      uv.at(px, py, 1) = Half(0.5f + 0.1f * std::cos(7.0f * v - 3.0f * u));
    }
  }
  return Ipu6Frame(y, uv, kavo::testing::IdentityCurves(),
                   Quantized(HdrScene(coeff_width, coeff_height, 1.0f, 4)));
}

class HdrNetRunOptionsTest : public vexa::gles::GlTest {
 protected:
  void SetUp() override {
    vexa::gles::GlTest::SetUp();
    factory_ = kavo::testing::GetHdrNetFactory();
    ASSERT_NE(factory_, nullptr) << VEXA_KAVO_LIBRARY << ": " << dlerror();
    ASSERT_FALSE(red_following_dir_.path().empty());
    models_.push_back({"embedded model", "",
                       hdrnet_model::ToSavedTfModel(hdrnet_model::BuildEmbeddedModel())});
    models_.push_back({"red-following model", red_following_dir_.path(),
                       hdrnet_model::ToSavedTfModel(red_following_)});
    for (const Model& m : models_) ASSERT_NE(m.saved, nullptr) << m.name;
  }

  // What one case gave on one model: whether the service ran both frames,
  // how far its second frame lies from the reference's, and how far the
  // reference's second frame moves from the base's.
  struct Outcome {
    bool ran = false;
    float error = 0.0f;
    float reference_moves = 0.0f;
  };
  using RunCase = std::function<Outcome(const Model& model, const RunOptions& first,
                                        const RunOptions& second)>;

  // Runs every case on every model (a first frame at kFirstFrameHdrRatio,
  // then the case's): the service must match the reference within
  // `tolerance`, and for every changed field the reference must move by
  // more than twice that on some model, so that a service ignoring the field
  // would miss it.
  void ForEachCase(float tolerance, const RunCase& run) {
    RunOptions first = kBase;
    first.hdr_ratio = kFirstFrameHdrRatio;
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      RunOptions options = kBase;
      if (c.change) c.change(&options);
      float moves = 0.0f;
      for (const Model& model : models_) {
        SCOPED_TRACE(model.name);
        const Outcome outcome = run(model, first, options);
        ASSERT_TRUE(outcome.ran);
        std::cout << c.name << ", " << model.name << ": max |GPU - CPU| = " << outcome.error
                  << " (the reference moves " << outcome.reference_moves << ")\n";
        EXPECT_LE(outcome.error, tolerance);
        moves = std::max(moves, outcome.reference_moves);
      }
      if (c.change) {
        EXPECT_GT(moves, 2 * tolerance) << "the field would not be missed";
      }
    }
  }

  std::unique_ptr<HdrNetLinearRgbPipelineKavo> Create(const Model& model) {
    return factory_({kWidth, kHeight, kWidth, kHeight, GL_RGBA16F, kMinHdrRatio,
                     kMaxHdrRatio},
                    model.dir);
  }

  kavo::testing::HdrNetFactory factory_ = nullptr;
  const hdrnet_model::Model red_following_ = hdrnet_model::BuildRedFollowingToneCurveModel(
      hdrnet_model::EmbeddedToneCurveRecipe(), 0.5f);
  const ModelDir red_following_dir_{red_following_};
  std::vector<Model> models_;
};

TEST_F(HdrNetRunOptionsTest, RunFollowsEachField) {
  const RgbaImage scene = Quantized(HdrScene(kWidth, kHeight, 4.0f, 21));
  const vexa::gles::Texture2D input = Upload(scene, GL_RGBA16F);
  vexa::gles::Texture2D output(GL_RGBA8, kWidth, kHeight, 1);
  // The render is RGBA8: compared in 8-bit steps.
  ForEachCase(1.0f, [&](const Model& model, const RunOptions& first,
                        const RunOptions& second) {
    const auto reference = [&](const RunOptions& options) {
      ReferenceLinearRgbRoad road(*model.saved);
      road.Run(scene, nullptr, kWidth, kHeight, EffectiveOptions(first));
      return road.Run(scene, nullptr, kWidth, kHeight, EffectiveOptions(options));
    };
    const RgbaImage expected = reference(second);
    Outcome outcome;
    outcome.reference_moves = MaxStepDifference(expected.rgba, reference(kBase));
    auto pipeline = Create(model);
    if (pipeline == nullptr ||
        !pipeline->Run(Describe(input), {}, Describe(output), first) ||
        !pipeline->Run(Describe(input), {}, Describe(output), second)) {
      return outcome;
    }
    outcome.ran = true;
    outcome.error = MaxStepDifference(ReadTexture2D(output.ref()), expected);
    return outcome;
  });
}

TEST_F(HdrNetRunOptionsTest, Ipu6FollowsEachField) {
  ForEachCase(kIpu6Tolerance, [&](const Model& model, const RunOptions& first,
                                  const RunOptions& second) {
    const ReferenceLinearRgbRoad network(*model.saved);
    const Ipu6Frame frame = SceneFrame(network.network_width(), network.network_height());
    // The reference's planes for the case and for the base, as one image of
    // (Y, U, V, 0) per pixel.
    const auto reference = [&](const RunOptions& options) {
      ReferenceIpu6Road road(*model.saved);
      RgbaImage y, uv;
      road.Run(frame.y_values, frame.uv_values, frame.curves, frame.coeff_values,
               EffectiveOptions(first), &y, &uv);
      road.Run(frame.y_values, frame.uv_values, frame.curves, frame.coeff_values,
               EffectiveOptions(options), &y, &uv);
      return Yuv(y.rgba, uv.rgba);
    };
    const std::vector<float> expected = reference(second);
    Outcome outcome;
    outcome.reference_moves = MaxDifference(expected, reference(kBase), 3);
    auto pipeline = Create(model);
    if (pipeline == nullptr || !frame.Run(*pipeline, first) ||
        !frame.Run(*pipeline, second)) {
      return outcome;
    }
    outcome.ran = true;
    outcome.error = MaxDifference(
        Yuv(ReadTexture2D(frame.out_y.ref()), ReadTexture2D(frame.out_uv.ref())), expected, 3);
    return outcome;
  });
}

// The IPU6 road's YUV conversions against values computed from their
// definition: at HDR ratio 1 the embedded model's grid is the identity
// (gain 1, offset 0), and through identity curves a pixel goes to RGB and
// back. Saturated colours inside the RGB cube make every coefficient count.
// The identity curves are exact at their samples and linear between, and
// the output planes are binary16 stores, which llvmpipe truncates: each
// value is held to one binary16 step at it (plus 2^-16 for the float
// arithmetic), while a coefficient 1 % off moves some value by more than
// twice that.
TEST_F(HdrNetRunOptionsTest, Ipu6ConvertsYuvAsDefined) {
  const auto tolerance = [](float v) { return HalfStep(v) + std::ldexp(1.0f, -16); };
  // The largest difference in units of the tolerance at the expected value.
  const auto excess = [&](const std::vector<float>& got, const std::vector<float>& want) {
    float worst = 0.0f;
    for (size_t i = 0; i < want.size(); ++i) {
      if (i % 4 == 3) continue;
      worst = std::max(worst, std::abs(got[i] - want[i]) / tolerance(want[i]));
    }
    return worst;
  };
  const kavo::testing::YuvCoefficients defined;
  std::vector<std::array<float, 3>> pixels;
  for (int i = 0; i <= 16; ++i) {
    for (int j = -9; j <= 9; ++j) {
      for (int k = -9; k <= 9; ++k) {
        const float y = Half(0.1f + 0.05f * i);
        const float u = Half(0.5f + 0.05f * j) - 0.5f;
        const float v = Half(0.5f + 0.05f * k) - 0.5f;
        const float rgb[3] = {y + defined.v_to_r * v,
                              y - defined.u_to_g * u - defined.v_to_g * v,
                              y + defined.u_to_b * u};
        if (*std::min_element(rgb, rgb + 3) >= 0.01f &&
            *std::max_element(rgb, rgb + 3) <= 0.99f) {
          pixels.push_back({y, u + 0.5f, v + 0.5f});
        }
      }
    }
  }
  const int width = 64;
  const int height = static_cast<int>(pixels.size() + width - 1) / width;
  RgbaImage y_plane(width, height), uv_plane(width, height);
  for (int i = 0; i < width * height; ++i) {
    const std::array<float, 3> p =
        i < static_cast<int>(pixels.size()) ? pixels[i] : std::array<float, 3>{0.5f, 0.5f, 0.5f};
    y_plane.rgba[i * 4] = p[0];
    uv_plane.rgba[i * 4] = p[1];
    uv_plane.rgba[i * 4 + 1] = p[2];
  }
  const Ipu6Frame frame(y_plane, uv_plane, kavo::testing::IdentityCurves(),
                        HdrScene(256, 192, 1.0f, 4));
  const auto expected = [&](const kavo::testing::YuvCoefficients& c) {
    std::vector<float> yuv;
    for (int i = 0; i < width * height; ++i) {
      const std::array<float, 3> out = kavo::testing::Ipu6Pixel(
          y_plane.rgba[i * 4], uv_plane.rgba[i * 4], uv_plane.rgba[i * 4 + 1],
          frame.curves, [](float) { return std::array<float, 2>{1.0f, 0.0f}; },
          0.03f, 30.0f, 0.0f, c);
      yuv.insert(yuv.end(), {out[0], out[1], out[2], 0.0f});
    }
    return yuv;
  };
  const std::vector<float> defined_yuv = expected(defined);
  // Each of the thirteen coefficients 1 % off.
  for (int i = 0; i < 13; ++i) {
    kavo::testing::YuvCoefficients off = defined;
    float* const values[] = {&off.v_to_r,  &off.u_to_g,  &off.v_to_g,  &off.u_to_b,
                             &off.to_y[0], &off.to_y[1], &off.to_y[2], &off.to_u[0],
                             &off.to_u[1], &off.to_u[2], &off.to_v[0], &off.to_v[1],
                             &off.to_v[2]};
    *values[i] *= 1.01f;
    ASSERT_GT(excess(expected(off), defined_yuv), 2.0f) << "coefficient " << i;
  }

  auto pipeline = factory_({0, 0, 0, 0, GL_RGBA16F, kMinHdrRatio, kMaxHdrRatio}, "");
  ASSERT_NE(pipeline, nullptr);
  ASSERT_TRUE(frame.Run(*pipeline, {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}));
  const std::vector<float> out_y = ReadTexture2D(frame.out_y.ref());
  const std::vector<float> out_uv = ReadTexture2D(frame.out_uv.ref());
  std::vector<float> got;
  for (size_t i = 0; i < out_y.size(); i += 4) {
    got.insert(got.end(), {out_y[i], out_uv[i], out_uv[i + 1], 0.0f});
  }
  const float worst = excess(got, defined_yuv);
  std::cout << pixels.size() << " colours: max |GPU - defined| / tolerance = " << worst
            << "\n";
  EXPECT_LE(worst, 1.0f);
}

// The IPU6 road's first frame runs without the temporal blend whatever
// iir_filter_strength says, also when the linear road has run before it:
// it equals the same frame with strength 0. (The road's other grid holds
// nothing yet.) From its second frame on, the strength acts.
TEST_F(HdrNetRunOptionsTest, Ipu6FirstFrameHasNoTemporalBlend) {
  const Model& model = models_[0];
  const ReferenceLinearRgbRoad network(*model.saved);
  const Ipu6Frame frame = SceneFrame(network.network_width(), network.network_height());
  RunOptions blend = kBase;
  blend.iir_filter_strength = 0.75f;
  const auto planes = [&frame] {
    return std::make_pair(ReadTexture2D(frame.out_y.ref()),
                          ReadTexture2D(frame.out_uv.ref()));
  };
  auto plain = Create(model);
  ASSERT_NE(plain, nullptr);
  ASSERT_TRUE(frame.Run(*plain, kBase));
  const auto unblended = planes();

  const RgbaImage scene = HdrScene(kWidth, kHeight, 4.0f, 22);
  const vexa::gles::Texture2D input = Upload(scene, GL_RGBA16F);
  vexa::gles::Texture2D output(GL_RGBA8, kWidth, kHeight, 1);
  for (bool linear_first : {false, true}) {
    SCOPED_TRACE(linear_first ? "after a linear-road frame" : "fresh pipeline");
    auto pipeline = Create(model);
    ASSERT_NE(pipeline, nullptr);
    if (linear_first) {
      ASSERT_TRUE(pipeline->Run(Describe(input), {}, Describe(output), blend));
    }
    ASSERT_TRUE(frame.Run(*pipeline, blend));
    EXPECT_TRUE(planes() == unblended);
  }

  // A second frame (after one at another ratio) does blend.
  RunOptions first = kBase;
  first.hdr_ratio = kFirstFrameHdrRatio;
  ASSERT_TRUE(frame.Run(*plain, first));
  ASSERT_TRUE(frame.Run(*plain, blend));
  const auto blended = planes();
  ASSERT_TRUE(frame.Run(*plain, first));
  ASSERT_TRUE(frame.Run(*plain, kBase));
  EXPECT_GT(MaxDifference(blended.first, planes().first, 1), 4 * kIpu6Tolerance);
}

}  // namespace
