// The HDRnet service as a camera service uses it: libvexa_kavo.so loaded
// with dlopen, the versioned factory, the public header; the test plays the
// host (its own EGL context and textures). The library's ERROR lines are
// seen on standard error, as a host sees them.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "gpu/gles/gl_test_fixture.h"
#include "gpu/gles/texture_2d.h"
#include "hdrnet/gl/gl_test_util.h"
#include "hdrnet/gl/linear_rgb_road_reference_for_test.h"
#include "hdrnet/saved_tf_model.h"
#include "host/gpu_host_for_test.h"
#include "kavo/hdrnet_linear_rgb_pipeline_kavo.h"
#include "kavo_camera_model_resources.h"
#include "hdrnet_model/recipes.h"

namespace {

using hdrnet::gl::testing::ReadTexture2D;
using hdrnet::gl::testing::UploadTexture2D;
using hdrnet::testing::HdrScene;
using hdrnet::testing::MaxStepDifference;
using hdrnet::testing::ReferenceBoxDownsample;
using hdrnet::testing::ReferenceLinearRgbRoad;
using hdrnet::testing::ReferenceRunOptions;
using hdrnet::testing::RgbaImage;
using kavo::HdrNetLinearRgbPipelineKavo;
using kavo::testing::Describe;
using ::testing::HasSubstr;

using Factory = kavo::testing::HdrNetFactory;

std::unique_ptr<hdrnet::SavedTfModel> EmbeddedModel() {
  hdrnet::LoadTfModelOptions options;
  options.coeff_prediction_proto_filename = "frozen_graph.pb";
  options.guide_coeff_filenames.push_back("guide_coeffs.pb");
  options.model_metadata_proto_filename = "metadata.pb";
  return hdrnet::SavedTfModelFromFileToc(
      hdrnet::kavo_camera_model_resources_create(), options);
}

vexa::gles::Texture2D Upload(const RgbaImage& image, GLenum format = GL_RGBA16F) {
  vexa::gles::Texture2D t(format, image.width, image.height, 1);
  UploadTexture2D(t.ref(), image.rgba);
  return t;
}

HdrNetLinearRgbPipelineKavo::CreateOptions Create(int in_w, int in_h, int out_w,
                                                  int out_h) {
  return {in_w, in_h, out_w, out_h, GL_RGBA16F, 1.0f, 8.0f};
}

HdrNetLinearRgbPipelineKavo::RunOptions Options(float hdr_ratio, float iir) {
  return {hdr_ratio, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, iir};
}

class HdrNetDlopenTest : public vexa::gles::GlTest {
 protected:
  void SetUp() override {
    vexa::gles::GlTest::SetUp();
    factory_ = kavo::testing::GetHdrNetFactory();
    ASSERT_NE(factory_, nullptr) << VEXA_KAVO_LIBRARY << ": " << dlerror();
    model_ = EmbeddedModel();
    ASSERT_NE(model_, nullptr);
  }

  Factory factory_ = nullptr;
  std::unique_ptr<hdrnet::SavedTfModel> model_;
};

// The embedded model tone-maps a 640 x 480 frame as the CPU road does,
// compared in 8-bit steps on an RGBA8 output.
TEST_F(HdrNetDlopenTest, RunMatchesTheCpuRoad) {
  const RgbaImage scene = HdrScene(640, 480, 4.0f, 11);
  const vexa::gles::Texture2D input = Upload(scene);
  struct Case {
    const char* name;
    int out_w, out_h;
    bool host_coeff;
  };
  const Case cases[] = {{"640x480, own coefficient copy", 640, 480, false},
                        {"640x480, host coefficient texture", 640, 480, true},
                        {"320x240 output", 320, 240, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pipeline = factory_(Create(640, 480, c.out_w, c.out_h), "");
    ASSERT_NE(pipeline, nullptr);
    ReferenceLinearRgbRoad reference(*model_);
    RgbaImage coeff;
    vexa::gles::Texture2D coeff_texture;
    kavo::Texture2DDescriptor coeff_descriptor;
    if (c.host_coeff) {
      coeff = ReferenceBoxDownsample(HdrScene(640, 480, 1.0f, 2),
                                     reference.network_width(),
                                     reference.network_height());
      coeff_texture = Upload(coeff);
      coeff_descriptor = Describe(coeff_texture);
    }
    vexa::gles::Texture2D output(GL_RGBA8, c.out_w, c.out_h, 1);
    ASSERT_TRUE(pipeline->Run(Describe(input), coeff_descriptor,
                              Describe(output), Options(4.0f, 0.0f)));
    ReferenceRunOptions ref;
    ref.hdr_ratio = 4.0f;
    const int steps = MaxStepDifference(
        ReadTexture2D(output.ref()),
        reference.Run(scene, c.host_coeff ? &coeff : nullptr, c.out_w, c.out_h, ref));
    std::cout << c.name << ": max |GPU - CPU| = " << steps << "/255\n";
    EXPECT_LE(steps, 1);
  }
}

// Identity curves and HDR ratio 1 (a unit grid): the IPU6 road gives back
// its planes.
struct Ipu6Frame {
  explicit Ipu6Frame(int w, int h)
      : y(GL_R16F, w, h, 1), uv(GL_RG16F, w / 2, h / 2, 1),
        inverse_gamma(GL_R16F, 256, 1, 1), inverse_adtm(GL_R16F, 16, 1, 1),
        gamma(GL_R16F, 256, 1, 1), adtm(GL_R16F, 16, 1, 1),
        coeff(GL_RGBA16F, 256, 192, 1), out_y(GL_R16F, w, h, 1),
        out_uv(GL_RG16F, w, h, 1) {
    for (int i = 0; i < w * h; ++i) {
      // Inside the RGB cube with the chroma below, so no channel clips.
      const float v = ((i * 37) % 128 + 64) / 256.0f;
      y_values.insert(y_values.end(), {v, 0, 0, 1});
    }
    for (int i = 0; i < w * h / 4; ++i) {
      uv_values.insert(uv_values.end(),
                       {((i * 13) % 16 + 120) / 256.0f, ((i * 7) % 16 + 120) / 256.0f, 0, 1});
    }
    UploadTexture2D(y.ref(), y_values);
    UploadTexture2D(uv.ref(), uv_values);
    std::vector<float> ramp, ones;
    for (int i = 0; i < 256; ++i) ramp.insert(ramp.end(), {i / 255.0f, 0, 0, 1});
    for (int i = 0; i < 16; ++i) ones.insert(ones.end(), {1, 0, 0, 1});
    UploadTexture2D(inverse_gamma.ref(), ramp);
    UploadTexture2D(gamma.ref(), ramp);
    UploadTexture2D(inverse_adtm.ref(), ones);
    UploadTexture2D(adtm.ref(), ones);
    UploadTexture2D(coeff.ref(), HdrScene(256, 192, 1.0f, 4).rgba);
  }
  bool Run(HdrNetLinearRgbPipelineKavo& p, float hdr_ratio, float iir) {
    return p.RunIntelIpu6Pipeline(Describe(y), Describe(uv), Describe(inverse_gamma),
                                  Describe(inverse_adtm), Describe(gamma),
                                  Describe(adtm), Describe(coeff), Describe(out_y),
                                  Describe(out_uv), Options(hdr_ratio, iir));
  }
  vexa::gles::Texture2D y, uv, inverse_gamma, inverse_adtm, gamma, adtm, coeff,
      out_y, out_uv;
  std::vector<float> y_values, uv_values;
};

TEST_F(HdrNetDlopenTest, Ipu6RoundTripsThroughIdentityCurves) {
  auto pipeline = factory_(Create(64, 48, 64, 48), "");
  ASSERT_NE(pipeline, nullptr);
  Ipu6Frame frame(64, 48);
  ASSERT_TRUE(frame.Run(*pipeline, 1.0f, 0.0f));
  const std::vector<float> y = ReadTexture2D(frame.out_y.ref());
  const std::vector<float> uv = ReadTexture2D(frame.out_uv.ref());
  float worst = 0;
  for (int py = 0; py < 48; ++py) {
    for (int px = 0; px < 64; ++px) {
      const size_t i = static_cast<size_t>(py) * 64 + px;
      const size_t j = static_cast<size_t>(py / 2) * 32 + px / 2;
      worst = std::max({worst, std::abs(y[i * 4] - frame.y_values[i * 4]),
                        std::abs(uv[i * 4] - frame.uv_values[j * 4]),
                        std::abs(uv[i * 4 + 1] - frame.uv_values[j * 4 + 1])});
    }
  }
  std::cout << "IPU6 identity round trip: max difference " << worst * 255 << "/255\n";
  EXPECT_LE(worst, 1.0f / 255);
}

TEST_F(HdrNetDlopenTest, Ipu6RefusesEachWrongInput) {
  auto pipeline = factory_(Create(64, 48, 64, 48), "");
  ASSERT_NE(pipeline, nullptr);
  struct Case {
    const char* name;
    std::function<void(Ipu6Frame*)> spoil;
    const char* line;
  };
  const Case cases[] = {
      {"luma format", [](Ipu6Frame* f) { f->y = vexa::gles::Texture2D(GL_R8, 64, 48, 1); },
       "input luma texture has an unsupported internal format."},
      {"chroma format", [](Ipu6Frame* f) { f->uv = vexa::gles::Texture2D(GL_RG8, 32, 24, 1); },
       "input chroma texture has an unsupported internal format."},
      {"inverse gamma format",
       [](Ipu6Frame* f) { f->inverse_gamma = vexa::gles::Texture2D(GL_R32F, 8, 1, 1); },
       "inverse gamma curve texture has an unsupported internal format."},
      {"inverse ADTM format",
       [](Ipu6Frame* f) { f->inverse_adtm = vexa::gles::Texture2D(GL_R8, 8, 1, 1); },
       "inverse ADTM curve texture has an unsupported internal format."},
      {"gamma format", [](Ipu6Frame* f) { f->gamma = vexa::gles::Texture2D(GL_RG16F, 8, 1, 1); },
       "gamma curve texture has an unsupported internal format."},
      {"ADTM format", [](Ipu6Frame* f) { f->adtm = vexa::gles::Texture2D(GL_R8, 8, 1, 1); },
       "ADTM curve texture has an unsupported internal format."},
      {"chroma output extents",
       [](Ipu6Frame* f) { f->out_uv = vexa::gles::Texture2D(GL_RG16F, 32, 24, 1); },
       "output chroma extents 32x24 differ from the output luma's 64x48"},
      {"output GL cannot render to",
       [](Ipu6Frame* f) { f->out_y = vexa::gles::Texture2D(GL_RGB9_E5, 64, 48, 1); },
       "output textures cannot be rendered to."},
      {"input of other extents",
       [](Ipu6Frame* f) { f->y = vexa::gles::Texture2D(GL_R16F, 32, 48, 1); },
       "input did not have expected extents: 32x48 vs. 64x48"},
      {"no HDR ratio", nullptr, "Failed to predict affine grid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ipu6Frame frame(64, 48);
    if (c.spoil) c.spoil(&frame);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(frame.Run(*pipeline, c.spoil ? 2.0f : 0.0f, 0.0f));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(c.line));
  }
  // Texture name 0 is no input.
  Ipu6Frame frame(64, 48);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(pipeline->RunIntelIpu6Pipeline(
      Describe(frame.y), {0, GL_RG16F, 32, 24}, Describe(frame.inverse_gamma),
      Describe(frame.inverse_adtm), Describe(frame.gamma), Describe(frame.adtm),
      Describe(frame.coeff), Describe(frame.out_y), Describe(frame.out_uv),
      Options(2.0f, 0.0f)));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("no texture (id 0)"));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(pipeline->RunIntelIpu6Pipeline(
      Describe(frame.y), Describe(frame.uv), Describe(frame.inverse_gamma),
      Describe(frame.inverse_adtm), Describe(frame.gamma), Describe(frame.adtm),
      {}, Describe(frame.out_y), Describe(frame.out_uv), Options(2.0f, 0.0f)));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("input coefficient prediction is not valid"));
}

TEST_F(HdrNetDlopenTest, FactoryRefusalsLogTheirLines) {
  struct Case {
    const char* name;
    HdrNetLinearRgbPipelineKavo::CreateOptions options;
    std::string model_dir;
    const char* line;
  };
  const Case cases[] = {
      {"output wider than input", Create(320, 240, 400, 240), "",
       "SetInputOutputExtents(creation_options.input_extents, "
       "creation_options.output_extents)"},
      {"negative extent", Create(-1, 240, 0, 0), "", "outside 0.."},
      {"extent beyond the GL limit", Create(1 << 20, 240, 0, 0), "", "outside 0.."},
      {"integer intermediate for a smaller output",
       {320, 240, 160, 120, GL_RGBA8UI, 1.0f, 8.0f}, "",
       "unsupported intermediate format: 0x8d7c"},
      {"missing model directory", Create(320, 240, 320, 240),
       "/nonexistent/hdrnet-model", "saved_model != nullptr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(factory_(c.options, c.model_dir), nullptr);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(c.line));
  }
}

// A host model directory: the embedded model's files load from it; the same
// files declaring a face model are refused.
TEST_F(HdrNetDlopenTest, HostModelDirectory) {
  char dir_template[] = "/tmp/hdrnet_dlopen_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  hdrnet_model::Model model = hdrnet_model::BuildEmbeddedModel();
  ASSERT_TRUE(hdrnet_model::WriteModelFiles(model, dir).ok());
  EXPECT_NE(factory_(Create(320, 240, 320, 240), dir), nullptr);
  model.metadata.set_model_type(hdrnet::LUMA_WITH_FACE);
  ASSERT_TRUE(hdrnet_model::WriteModelFiles(model, dir).ok());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(factory_(Create(320, 240, 320, 240), dir), nullptr);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("model_type_ != hdrnet::LUMA_WITH_FACE"));
  for (const char* name : {"frozen_graph.pb", "metadata.pb", "guide_coeffs.pb"}) {
    unlink((dir + "/" + name).c_str());
  }
  rmdir(dir.c_str());
}

// Each road's second frame blends with that road's own first frame,
// whatever the other road did in between; a failed frame leaves the
// history as it was.
TEST_F(HdrNetDlopenTest, RoadsKeepSeparateHistoriesAndFailedFramesLeaveThem) {
  const RgbaImage scene = HdrScene(320, 240, 4.0f, 12);
  const vexa::gles::Texture2D input = Upload(scene);
  vexa::gles::Texture2D output(GL_RGBA8, 320, 240, 1);
  auto pipeline = factory_(Create(320, 240, 320, 240), "");
  ASSERT_NE(pipeline, nullptr);
  ReferenceLinearRgbRoad reference(*model_);
  Ipu6Frame ipu6(320, 240);

  auto run_and_compare = [&](float hdr_ratio) {
    ASSERT_TRUE(pipeline->Run(Describe(input), {}, Describe(output),
                              Options(hdr_ratio, 0.5f)));
    ReferenceRunOptions ref;
    ref.hdr_ratio = hdr_ratio;
    ref.iir_filter_strength = 0.5f;
    EXPECT_LE(MaxStepDifference(ReadTexture2D(output.ref()),
                                reference.Run(scene, nullptr, 320, 240, ref)),
              1);
  };
  run_and_compare(8.0f);
  // The IPU6 road's frames (and a failed Run) between the linear road's.
  ASSERT_TRUE(ipu6.Run(*pipeline, 1.0f, 0.5f));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(pipeline->Run(Describe(input), {}, Describe(output), Options(-1.0f, 0.5f)));
  ::testing::internal::GetCapturedStderr();
  run_and_compare(2.0f);

  // The IPU6 road: frame 2 after linear frames and a failed IPU6 frame
  // equals frame 2 of a fresh pipeline that ran nothing else.
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(ipu6.Run(*pipeline, 0.0f, 0.5f));
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ipu6.Run(*pipeline, 8.0f, 0.5f));
  const std::vector<float> mixed = ReadTexture2D(ipu6.out_y.ref());
  auto fresh = factory_(Create(320, 240, 320, 240), "");
  ASSERT_NE(fresh, nullptr);
  ASSERT_TRUE(ipu6.Run(*fresh, 1.0f, 0.5f));
  ASSERT_TRUE(ipu6.Run(*fresh, 8.0f, 0.5f));
  EXPECT_EQ(mixed, ReadTexture2D(ipu6.out_y.ref()));
  // And the history matters: without it frame 2 differs.
  auto single = factory_(Create(320, 240, 320, 240), "");
  ASSERT_TRUE(ipu6.Run(*single, 8.0f, 0.5f));
  EXPECT_NE(mixed, ReadTexture2D(ipu6.out_y.ref()));
}

}  // namespace
