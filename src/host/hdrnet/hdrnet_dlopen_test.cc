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
#include <array>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "gpu/gles/gl_test_fixture.h"
#include "gpu/gles/hostile_host_for_test.h"
#include "gpu/gles/texture_2d.h"
#include "hdrnet/gl/gl_test_util.h"
#include "hdrnet/gl/linear_rgb_road_reference_for_test.h"
#include "hdrnet/saved_tf_model.h"
#include "host/gpu_host_for_test.h"
#include "host/hdrnet/hdrnet_host_frame_for_test.h"
#include "host/recycled_handle_for_test.h"
#include "host/service_instance_for_test.h"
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
using kavo::testing::kDestroyedWithoutItsMark;
using kavo::testing::kRefusedWithoutItsMark;
using kavo::testing::HdrNetHostFrame;
using kavo::testing::HdrNetRunOptions;
using kavo::testing::Ipu6Frame;
using kavo::testing::Lines;
using kavo::testing::OtherTarget;
using kavo::testing::OutsideContext;
using kavo::testing::ScopedOutsideContext;
using kavo::testing::kOutsideContexts;
using kavo::testing::StderrOf;
using kavo::testing::UploadRgba;
using ::testing::HasSubstr;
using vexa::gles::testing::HostileHost;

using Factory = kavo::testing::HdrNetFactory;

std::unique_ptr<hdrnet::SavedTfModel> EmbeddedModel() {
  hdrnet::LoadTfModelOptions options;
  options.coeff_prediction_proto_filename = "frozen_graph.pb";
  options.guide_coeff_filenames.push_back("guide_coeffs.pb");
  options.model_metadata_proto_filename = "metadata.pb";
  return hdrnet::SavedTfModelFromFileToc(
      hdrnet::kavo_camera_model_resources_create(), options);
}

HdrNetLinearRgbPipelineKavo::CreateOptions Create(int in_w, int in_h, int out_w,
                                                  int out_h) {
  return {in_w, in_h, out_w, out_h, GL_RGBA16F, 1.0f, 8.0f};
}

// Whether any framebuffer of the context still has one of `textures`
// attached (names are scanned; the test's own framebuffer bindings are
// kept).
bool AttachedAnywhere(const std::vector<GLuint>& textures) {
  GLint draw = 0, read = 0, max_attachments = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &max_attachments);
  bool found = false;
  for (GLuint fbo = 1; fbo < 4096 && !found; ++fbo) {
    if (!glIsFramebuffer(fbo)) continue;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    for (int a = 0; a < max_attachments && !found; ++a) {
      GLint type = GL_NONE, name = 0;
      glGetFramebufferAttachmentParameteriv(
          GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + a,
          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
      if (type != GL_TEXTURE) continue;
      glGetFramebufferAttachmentParameteriv(
          GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + a,
          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
      found = std::find(textures.begin(), textures.end(),
                        static_cast<GLuint>(name)) != textures.end();
    }
  }
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
  return found;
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
  const vexa::gles::Texture2D input = UploadRgba(scene);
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
      coeff_texture = UploadRgba(coeff);
      coeff_descriptor = Describe(coeff_texture);
    }
    vexa::gles::Texture2D output(GL_RGBA8, c.out_w, c.out_h, 1);
    ASSERT_TRUE(pipeline->Run(Describe(input), coeff_descriptor,
                              Describe(output), HdrNetRunOptions(4.0f, 0.0f)));
    ReferenceRunOptions ref;
    ref.hdr_ratio = 4.0f;
    const int steps = MaxStepDifference(
        ReadTexture2D(output.ref()),
        reference.Run(scene, c.host_coeff ? &coeff : nullptr, c.out_w, c.out_h, ref));
    std::cout << c.name << ": max |GPU - CPU| = " << steps << "/255\n";
    EXPECT_LE(steps, 1);
  }
}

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
      HdrNetRunOptions(2.0f, 0.0f)));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("no texture (id 0)"));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(pipeline->RunIntelIpu6Pipeline(
      Describe(frame.y), Describe(frame.uv), Describe(frame.inverse_gamma),
      Describe(frame.inverse_adtm), Describe(frame.gamma), Describe(frame.adtm),
      {}, Describe(frame.out_y), Describe(frame.out_uv),
      HdrNetRunOptions(2.0f, 0.0f)));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("input coefficient prediction is not valid"));
}

// A model directory of the test's own, removed with it.
class TempModelDir {
 public:
  TempModelDir() {
    char dir_template[] = "/tmp/hdrnet_dlopen_test_XXXXXX";
    if (mkdtemp(dir_template) != nullptr) dir_ = dir_template;
  }
  ~TempModelDir() {
    for (const char* name : {"frozen_graph.pb", "metadata.pb", "guide_coeffs.pb"}) {
      unlink((dir_ + "/" + name).c_str());
    }
    rmdir(dir_.c_str());
  }
  const std::string& Write(const hdrnet_model::Model& model) const {
    EXPECT_TRUE(hdrnet_model::WriteModelFiles(model, dir_).ok());
    return dir_;
  }

 private:
  std::string dir_;
};

// The message of the one ERROR line a refusal may print (after the
// "E... file:line] " prefix); "" when there is not exactly one line.
std::string OnlyLine(const std::string& err) {
  if (std::count(err.begin(), err.end(), '\n') != 1) return "";
  const size_t start = err.find("] ");
  return start == std::string::npos ? "" : err.substr(start + 2, err.size() - start - 3);
}

// Each refusal is one line that begins by saying, in words, what is wrong.
TEST_F(HdrNetDlopenTest, FactoryRefusalsLogOneLineSayingWhy) {
  const float kNaN = std::nanf("");
  const float kInf = INFINITY;
  hdrnet_model::Model face = hdrnet_model::BuildEmbeddedModel();
  face.metadata.set_model_type(hdrnet::LUMA_WITH_FACE);
  // Node names under another prefix: no layer is found.
  hdrnet_model::Model no_layers = hdrnet_model::BuildEmbeddedModel();
  for (tensorflow::NodeDef& node : *no_layers.graph.mutable_node()) {
    if (node.name().rfind("inference/", 0) == 0) node.set_name("other/" + node.name());
  }
  // A network input beyond what any real model uses.
  hdrnet_model::Model huge_input = hdrnet_model::BuildEmbeddedModel();
  for (tensorflow::NodeDef& node : *huge_input.graph.mutable_node()) {
    if (node.name() != "lowres_input") continue;
    auto* shape = (*node.mutable_attr())["shape"].mutable_shape();
    shape->mutable_dim(1)->set_size(3072);
    shape->mutable_dim(2)->set_size(4096);
  }
  const TempModelDir face_dir, no_layers_dir, huge_input_dir;
  struct Case {
    const char* name;
    HdrNetLinearRgbPipelineKavo::CreateOptions options;
    std::string model_dir;
    const char* begins;  // the line's first words
    const char* line;    // and what it must hold besides
  };
  const Case cases[] = {
      {"output wider than input", Create(320, 240, 400, 240), "",
       "CreatePipeline: the output extents 400x240 exceed the input extents "
       "320x240",
       "SetInputOutputExtents(creation_options.input_extents, "
       "creation_options.output_extents)"},
      {"negative extent", Create(-1, 240, 0, 0), "",
       "CreatePipeline: the input extents -1x240 have a side outside 0..", ""},
      {"extent beyond the GL limit", Create(1 << 20, 240, 0, 0), "",
       "CreatePipeline: the input extents 1048576x240 have a side outside 0..",
       "GL_MAX_TEXTURE_SIZE"},
      {"input with one zero side", Create(0, 480, 0, 0), "",
       "CreatePipeline: the input extents 0x480 have one zero side", ""},
      {"output with one zero side", Create(640, 480, 320, 0), "",
       "CreatePipeline: the output extents 320x0 have one zero side", ""},
      {"HDR ratio NaN", {64, 48, 64, 48, GL_RGBA16F, kNaN, 8.0f}, "",
       "CreatePipeline: the HDR ratio range nan..8 is not a range", ""},
      {"HDR ratio infinite", {64, 48, 64, 48, GL_RGBA16F, 1.0f, kInf}, "",
       "CreatePipeline: the HDR ratio range 1..inf is not a range", ""},
      {"HDR ratio beyond the bound", {64, 48, 64, 48, GL_RGBA16F, 1.0f, 1e30f}, "",
       "CreatePipeline: the HDR ratio range 1..1e+30 is not a range", "<= 1024"},
      {"HDR ratio range inverted", {64, 48, 64, 48, GL_RGBA16F, 8.0f, 2.0f}, "",
       "CreatePipeline: the HDR ratio range 8..2 is not a range", ""},
      {"HDR ratio range empty", {64, 48, 64, 48, GL_RGBA16F, 0.0f, 0.0f}, "",
       "CreatePipeline: the HDR ratio range 0..0 is not a range", ""},
      {"HDR ratio just beyond the bound",
       {64, 48, 64, 48, GL_RGBA16F, 1.0f,
        std::nextafter(HdrNetLinearRgbPipelineKavo::kMaxHdrRatio, kInf)},
       "", "CreatePipeline: the HDR ratio range 1..1024.0001 is not a range",
       "<= 1024"},
      {"integer intermediate for a smaller output",
       {320, 240, 160, 120, GL_RGBA8UI, 1.0f, 8.0f}, "",
       "The HDRnet pipeline cannot be created: unsupported intermediate "
       "format: 0x8d7c",
       ""},
      {"missing model directory", Create(320, 240, 320, 240),
       "/nonexistent/hdrnet-model",
       "The HDRnet model in \"/nonexistent/hdrnet-model\" cannot be loaded: "
       "Failed to load TF model from /nonexistent/hdrnet-model",
       "; saved_model != nullptr"},
      {"face model", Create(320, 240, 320, 240), face_dir.Write(face),
       "CreatePipeline: the HDRnet model is a face model",
       "model_type_ != hdrnet::LUMA_WITH_FACE"},
      {"no layers", Create(320, 240, 320, 240), no_layers_dir.Write(no_layers),
       "The HDRnet pipeline cannot be created: The graph structure is not "
       "supported. num_low_level_conv = 0",
       "Failed to load model with shape"},
      {"network input beyond the bound", Create(320, 240, 320, 240),
       huge_input_dir.Write(huge_input),
       "The HDRnet model in \"",
       "Input node \"lowres_input\" has dimension 1 of size 3072, outside "
       "1..2048"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(factory_(c.options, c.model_dir), nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string line = OnlyLine(err);
    EXPECT_EQ(line.rfind(c.begins, 0), 0u) << err;
    EXPECT_THAT(line, HasSubstr(c.line));
  }
}

// Run options no frame can use are refused by both roads with one line,
// before anything is drawn: the output keeps its texels and the road's
// history stays the last good frame's.
TEST_F(HdrNetDlopenTest, RunOptionsNoFrameCanUseAreRefusedBeforeTheHistory) {
  const float kNaN = std::nanf("");
  const RgbaImage scene = HdrScene(320, 240, 4.0f, 5);
  const vexa::gles::Texture2D input = UploadRgba(scene);
  vexa::gles::Texture2D output(GL_RGBA8, 320, 240, 1);
  auto pipeline = factory_(Create(320, 240, 320, 240), "");
  ASSERT_NE(pipeline, nullptr);
  Ipu6Frame ipu6(320, 240);
  ASSERT_TRUE(pipeline->Run(Describe(input), {}, Describe(output),
                            HdrNetRunOptions(4.0f, 0.5f)));
  ASSERT_TRUE(ipu6.Run(*pipeline, 4.0f, 0.5f));
  const std::vector<float> rgb_before = ReadTexture2D(output.ref());
  const std::vector<float> y_before = ReadTexture2D(ipu6.out_y.ref());

  using RunOptions = HdrNetLinearRgbPipelineKavo::RunOptions;
  struct Case {
    const char* name;
    RunOptions options;
    const char* line;
  };
  const Case cases[] = {
      {"spatial sigma NaN", {4, 0, 0, 0, kNaN, 0.5f, 0.5f},
       "spatial_filter_sigma is nan; the grid filter's sigmas must be finite"},
      {"spatial sigma infinite", {4, 0, 0, 0, INFINITY, 0.5f, 0.5f},
       "spatial_filter_sigma is inf"},
      {"spatial sigma negative", {4, 0, 0, 0, -1.0f, 0.5f, 0.5f},
       "spatial_filter_sigma is -1"},
      {"range sigma NaN", {4, 0, 0, 0, 0.5f, kNaN, 0.5f}, "range_filter_sigma is nan"},
      {"IIR strength NaN", {4, 0, 0, 0, 0.5f, 0.5f, kNaN}, "iir_filter_strength is nan"},
      {"IIR strength above 1", {4, 0, 0, 0, 0.5f, 0.5f, 1.5f},
       "iir_filter_strength is 1.5; the previous grid's weight must be 1 or less"},
      {"lowest gain NaN", {4, kNaN, 0, 0, 0.5f, 0.5f, 0.5f}, "min_gain is not a number"},
      {"highest gain NaN", {4, 0, kNaN, 0, 0.5f, 0.5f, 0.5f}, "max_gain is not a number"},
      {"blend threshold NaN", {4, 0, 0, kNaN, 0.5f, 0.5f, 0.5f},
       "max_gain_blend_threshold is not a number"},
      {"lowest gain above the highest", {4, 5.0f, 2.0f, 0, 0.5f, 0.5f, 0.5f},
       "the lowest gain 5 is above the highest gain 2"},
      {"lowest gain above the default highest", {4, 40.0f, 0, 0, 0.5f, 0.5f, 0.5f},
       "the lowest gain 40 is above the highest gain 30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(pipeline->Run(Describe(input), {}, Describe(output), c.options));
    std::string line = OnlyLine(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(line.rfind("Run: ", 0), 0u) << line;
    EXPECT_THAT(line, HasSubstr(c.line));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(pipeline->RunIntelIpu6Pipeline(
        Describe(ipu6.y), Describe(ipu6.uv), Describe(ipu6.inverse_gamma),
        Describe(ipu6.inverse_adtm), Describe(ipu6.gamma), Describe(ipu6.adtm),
        Describe(ipu6.coeff), Describe(ipu6.out_y), Describe(ipu6.out_uv), c.options));
    line = OnlyLine(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(line.rfind("RunIntelIpu6Pipeline: ", 0), 0u) << line;
    EXPECT_THAT(line, HasSubstr(c.line));
    EXPECT_EQ(ReadTexture2D(output.ref()), rgb_before);
    EXPECT_EQ(ReadTexture2D(ipu6.out_y.ref()), y_before);
  }

  // The next good frames blend with the first ones, as on a pipeline that
  // never saw the refused calls.
  auto fresh = factory_(Create(320, 240, 320, 240), "");
  ASSERT_NE(fresh, nullptr);
  vexa::gles::Texture2D fresh_output(GL_RGBA8, 320, 240, 1);
  Ipu6Frame fresh_ipu6(320, 240);
  const RgbaImage next = HdrScene(320, 240, 4.0f, 6);
  const vexa::gles::Texture2D next_input = UploadRgba(next);
  for (HdrNetLinearRgbPipelineKavo* p : {pipeline.get(), fresh.get()}) {
    vexa::gles::Texture2D& out = p == fresh.get() ? fresh_output : output;
    Ipu6Frame& frame = p == fresh.get() ? fresh_ipu6 : ipu6;
    if (p == fresh.get()) {
      ASSERT_TRUE(p->Run(Describe(input), {}, Describe(out),
                         HdrNetRunOptions(4.0f, 0.5f)));
      ASSERT_TRUE(frame.Run(*p, 4.0f, 0.5f));
    }
    ASSERT_TRUE(p->Run(Describe(next_input), {}, Describe(out),
                       HdrNetRunOptions(8.0f, 0.5f)));
    ASSERT_TRUE(frame.Run(*p, 8.0f, 0.5f));
  }
  EXPECT_EQ(ReadTexture2D(output.ref()), ReadTexture2D(fresh_output.ref()));
  EXPECT_EQ(ReadTexture2D(ipu6.out_y.ref()), ReadTexture2D(fresh_ipu6.out_y.ref()));
}

// The largest HDR ratio range the header allows is taken, and a frame at its
// top ratio comes out finite on both roads.
TEST_F(HdrNetDlopenTest, TheLargestHdrRatioIsAcceptedAndServed) {
  const float kMax = HdrNetLinearRgbPipelineKavo::kMaxHdrRatio;
  auto pipeline = factory_({64, 48, 64, 48, GL_RGBA16F, 1.0f, kMax}, "");
  ASSERT_NE(pipeline, nullptr);
  HdrNetHostFrame frame(64, 48);
  // A float output shows a result beyond white too.
  frame.output = vexa::gles::Texture2D(GL_RGBA16F, 64, 48, 1);
  ASSERT_TRUE(frame.Run(*pipeline, kMax, 0.0f));
  ASSERT_TRUE(frame.ipu6.Run(*pipeline, kMax, 0.0f));
  for (const vexa::gles::Texture2D* t :
       {&frame.output, &frame.ipu6.out_y, &frame.ipu6.out_uv}) {
    const std::vector<float> texels = ReadTexture2D(t->ref());
    EXPECT_TRUE(std::all_of(texels.begin(), texels.end(),
                            [](float v) { return std::isfinite(v); }));
  }
}

// Whether `f` drew any fragment: an occlusion query the host keeps active
// around it counts every draw of the service's.
template <typename F>
bool DrewAnything(F&& f) {
  GLuint query = 0;
  glGenQueries(1, &query);
  glBeginQuery(GL_ANY_SAMPLES_PASSED, query);
  f();
  glEndQuery(GL_ANY_SAMPLES_PASSED);
  GLuint passed = GL_FALSE;
  glGetQueryObjectuiv(query, GL_QUERY_RESULT, &passed);
  glDeleteQueries(1, &query);
  return passed == GL_TRUE;
}

// A frame without an HDR ratio the network can take (0 or less, or NaN) is
// refused by both roads in one line that names the value the host passed,
// before anything is drawn: not even the downsamples that come before the
// network on Run (to a smaller output, and to the network's input when the
// host gives no copy).
TEST_F(HdrNetDlopenTest, AnHdrRatioTheNetworkCannotTakeIsNamedInTheRefusal) {
  auto pipeline = factory_(Create(64, 48, 64, 48), "");
  auto downsampling = factory_(Create(320, 240, 160, 120), "");
  ASSERT_NE(pipeline, nullptr);
  ASSERT_NE(downsampling, nullptr);
  const HdrNetHostFrame frame(64, 48);
  const vexa::gles::Texture2D large_input = UploadRgba(HdrScene(320, 240, 4.0f, 5));
  vexa::gles::Texture2D small_output(GL_RGBA8, 160, 120, 1);
  const auto run_downsampling = [&](float hdr_ratio) {
    return downsampling->Run(Describe(large_input), {}, Describe(small_output),
                             HdrNetRunOptions(hdr_ratio, 0.0f));
  };
  const struct {
    float hdr_ratio;
    const char* named;
  } cases[] = {{0.0f, "Got: 0"},
               {-2.5f, "Got: -2.5"},
               {-INFINITY, "Got: -inf"},
               {std::nanf(""), "Got: nan"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    std::string err;
    EXPECT_FALSE(DrewAnything([&] {
      err = StderrOf([&] { EXPECT_FALSE(run_downsampling(c.hdr_ratio)); });
    }));
    EXPECT_THAT(err, HasSubstr(c.named));
    EXPECT_EQ(Lines(err), 1) << err;
    EXPECT_FALSE(DrewAnything([&] {
      err = StderrOf(
          [&] { EXPECT_FALSE(frame.Run(*pipeline, c.hdr_ratio, 0.0f)); });
    }));
    EXPECT_THAT(err, HasSubstr(c.named));
    EXPECT_EQ(Lines(err), 1) << err;
    EXPECT_FALSE(DrewAnything([&] {
      err = StderrOf(
          [&] { EXPECT_FALSE(frame.ipu6.Run(*pipeline, c.hdr_ratio, 0.0f)); });
    }));
    EXPECT_THAT(err, HasSubstr(c.named));
    EXPECT_EQ(Lines(err), 1) << err;
  }
  // The query sees a frame that is served.
  EXPECT_TRUE(DrewAnything([&] { EXPECT_TRUE(run_downsampling(4.0f)); }));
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
  const vexa::gles::Texture2D input = UploadRgba(scene);
  vexa::gles::Texture2D output(GL_RGBA8, 320, 240, 1);
  auto pipeline = factory_(Create(320, 240, 320, 240), "");
  ASSERT_NE(pipeline, nullptr);
  ReferenceLinearRgbRoad reference(*model_);
  Ipu6Frame ipu6(320, 240);

  auto run_and_compare = [&](float hdr_ratio) {
    ASSERT_TRUE(pipeline->Run(Describe(input), {}, Describe(output),
                              HdrNetRunOptions(hdr_ratio, 0.5f)));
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
  EXPECT_FALSE(pipeline->Run(Describe(input), {}, Describe(output),
                             HdrNetRunOptions(-1.0f, 0.5f)));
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

// A host in the middle of its own rendering: whatever GL state it left set,
// creation, both roads and destruction give the clean context's results to
// the bit, and leave that state as it was (a pending error included).
TEST_F(HdrNetDlopenTest, HostStateChangesNoResultAndSurvivesEveryCall) {
  const RgbaImage scene = HdrScene(320, 240, 4.0f, 5);
  const vexa::gles::Texture2D input = UploadRgba(scene);
  Ipu6Frame ipu6(320, 240, 160, 120);
  struct Results {
    std::vector<float> rgb, y, uv;
  };
  // Creation downsamples to the output and to the network itself.
  const auto create_run_destroy = [&](HostileHost* host, int state) {
    vexa::gles::Texture2D output(GL_RGBA8, 160, 120, 1);
    if (host != nullptr) host->Set(state);
    auto pipeline = factory_(Create(320, 240, 160, 120), "");
    EXPECT_NE(pipeline, nullptr);
    if (pipeline != nullptr) {
      EXPECT_TRUE(pipeline->Run(Describe(input), {}, Describe(output),
                                HdrNetRunOptions(4.0f, 0.0f)));
      EXPECT_TRUE(ipu6.Run(*pipeline, 4.0f, 0.0f));
    }
    pipeline.reset();
    if (host != nullptr) {
      host->ExpectKept(state);
      host->Reset(state);
    }
    return Results{ReadTexture2D(output.ref()), ReadTexture2D(ipu6.out_y.ref()),
                   ReadTexture2D(ipu6.out_uv.ref())};
  };
  const Results clean = create_run_destroy(nullptr, 0);
  HostileHost host;
  for (int i = 0; i < host.size(); ++i) {
    SCOPED_TRACE(host.name(i));
    const Results hostile = create_run_destroy(&host, i);
    EXPECT_EQ(hostile.rgb, clean.rgb);
    EXPECT_EQ(hostile.y, clean.y);
    EXPECT_EQ(hostile.uv, clean.uv);
  }
}

// A host may delete the program of a capture it is running: GL keeps the
// program while it stays current. A call would pause the capture and
// switch programs, after which GL frees the program and the capture could
// never resume, so creation and both roads refuse in one line before doing
// either: the capture keeps recording the host's draws, with its program
// current and no error. Destruction switches no programs and goes ahead.
TEST_F(HdrNetDlopenTest, ACaptureWithADeletedProgramIsRefusedNotStranded) {
  auto pipeline = factory_(Create(64, 48, 64, 48), "");
  auto doomed = factory_(Create(64, 48, 64, 48), "");
  ASSERT_NE(pipeline, nullptr);
  ASSERT_NE(doomed, nullptr);
  const HdrNetHostFrame frame(64, 48);
  const std::vector<float> untouched = ReadTexture2D(frame.output.ref());
  const std::vector<float> untouched_y = ReadTexture2D(frame.ipu6.out_y.ref());
  const std::string refusal = kavo::testing::kCaptureWithDeletedProgram;
  HostileHost host;
  host.BeginCaptureWithDeletedProgram();
  std::unique_ptr<HdrNetLinearRgbPipelineKavo> created;
  std::string err =
      StderrOf([&] { created = factory_(Create(64, 48, 64, 48), ""); });
  EXPECT_EQ(created, nullptr);
  EXPECT_THAT(err, HasSubstr("CreatePipeline" + refusal));
  EXPECT_EQ(Lines(err), 1) << err;
  host.ExpectCaptureWithDeletedProgramRunning();
  err = StderrOf([&] { EXPECT_FALSE(frame.Run(*pipeline, 4.0f, 0.0f)); });
  EXPECT_THAT(err, HasSubstr("::Run" + refusal));
  EXPECT_EQ(Lines(err), 1) << err;
  host.ExpectCaptureWithDeletedProgramRunning();
  err = StderrOf([&] { EXPECT_FALSE(frame.ipu6.Run(*pipeline, 4.0f, 0.0f)); });
  EXPECT_THAT(err, HasSubstr("RunIntelIpu6Pipeline" + refusal));
  EXPECT_EQ(Lines(err), 1) << err;
  host.ExpectCaptureWithDeletedProgramRunning();
  err = StderrOf([&] { doomed.reset(); });
  EXPECT_EQ(err, "");
  host.ExpectCaptureWithDeletedProgramRunning();
  host.EndCaptureWithDeletedProgram();
  EXPECT_EQ(ReadTexture2D(frame.output.ref()), untouched);
  EXPECT_EQ(ReadTexture2D(frame.ipu6.out_y.ref()), untouched_y);
  // Refused, not broken: the same calls serve once the capture has ended.
  EXPECT_TRUE(frame.Run(*pipeline, 4.0f, 0.0f));
  EXPECT_TRUE(frame.ipu6.Run(*pipeline, 4.0f, 0.0f));
  EXPECT_NE(ReadTexture2D(frame.output.ref()), untouched);
}

// The service's GL names exist only in the context it was created with.
// Without a context no GL call may be made, and in another (a second
// context of the host, sharing nothing) the same names may be the host's
// own objects. In either case every call refuses in one line without
// drawing, creation refuses too where no context is current, and
// destruction says in one line that it leaves the GL objects and deletes
// none of the current context's objects; the other instance works again in
// its own context.
TEST_F(HdrNetDlopenTest, OutsideItsContextEveryEntryRefusesInOneLine) {
  for (const OutsideContext& c : kOutsideContexts) {
    SCOPED_TRACE(c.name);
    auto pipeline = factory_(Create(64, 48, 64, 48), "");
    auto doomed = factory_(Create(64, 48, 64, 48), "");
    ASSERT_NE(pipeline, nullptr);
    ASSERT_NE(doomed, nullptr);
    const vexa::gles::Texture2D input = UploadRgba(HdrScene(64, 48, 4.0f, 3));
    const vexa::gles::Texture2D coeff = UploadRgba(HdrScene(256, 192, 1.0f, 4));
    vexa::gles::Texture2D output(GL_RGBA8, 64, 48, 1);
    Ipu6Frame ipu6(64, 48);
    const std::vector<float> untouched = ReadTexture2D(output.ref());
    const std::vector<float> untouched_y = ReadTexture2D(ipu6.out_y.ref());
    const std::vector<float> untouched_uv = ReadTexture2D(ipu6.out_uv.ref());
    {
      const ScopedOutsideContext outside(c);
      if (!c.other_context) {
        std::unique_ptr<HdrNetLinearRgbPipelineKavo> created;
        const std::string err =
            StderrOf([&] { created = factory_(Create(64, 48, 64, 48), ""); });
        EXPECT_EQ(created, nullptr);
        EXPECT_THAT(err, HasSubstr(std::string("CreatePipeline: ") + c.refusal));
        EXPECT_EQ(Lines(err), 1) << err;
      }
      std::string err = StderrOf([&] {
        EXPECT_FALSE(pipeline->Run(Describe(input), Describe(coeff),
                                   Describe(output),
                                   HdrNetRunOptions(4.0f, 0.0f)));
      });
      EXPECT_THAT(err, HasSubstr(std::string("Run: ") + c.refusal));
      EXPECT_EQ(Lines(err), 1) << err;
      err = StderrOf([&] { EXPECT_FALSE(ipu6.Run(*pipeline, 4.0f, 0.0f)); });
      EXPECT_THAT(err,
                  HasSubstr(std::string("RunIntelIpu6Pipeline: ") + c.refusal));
      EXPECT_EQ(Lines(err), 1) << err;
      err = StderrOf([&] { doomed.reset(); });
      EXPECT_THAT(err, HasSubstr(c.destruction));
      EXPECT_EQ(Lines(err), 1) << err;
      EXPECT_EQ(outside.FirstMissing(), "");
    }
    EXPECT_EQ(ReadTexture2D(output.ref()), untouched);
    EXPECT_EQ(ReadTexture2D(ipu6.out_y.ref()), untouched_y);
    EXPECT_EQ(ReadTexture2D(ipu6.out_uv.ref()), untouched_uv);
    EXPECT_TRUE(pipeline->Run(Describe(input), Describe(coeff),
                              Describe(output), HdrNetRunOptions(4.0f, 0.0f)));
    EXPECT_NE(ReadTexture2D(output.ref()), untouched);
    EXPECT_TRUE(ipu6.Run(*pipeline, 4.0f, 0.0f));
    EXPECT_NE(ReadTexture2D(ipu6.out_y.ref()), untouched_y);
  }
}

// Both roads refuse in one line, without drawing.
void ExpectRefusedWithoutItsMark(HdrNetLinearRgbPipelineKavo& pipeline,
                                 const HdrNetHostFrame& frame) {
  const std::vector<float> untouched = ReadTexture2D(frame.output.ref());
  const std::vector<float> untouched_y = ReadTexture2D(frame.ipu6.out_y.ref());
  std::string err =
      StderrOf([&] { EXPECT_FALSE(frame.Run(pipeline, 4.0f, 0.0f)); });
  EXPECT_THAT(err, HasSubstr(std::string("::Run: ") + kRefusedWithoutItsMark));
  EXPECT_EQ(Lines(err), 1) << err;
  err = StderrOf([&] { EXPECT_FALSE(frame.ipu6.Run(pipeline, 4.0f, 0.0f)); });
  EXPECT_THAT(err, HasSubstr(std::string("RunIntelIpu6Pipeline: ") +
                             kRefusedWithoutItsMark));
  EXPECT_EQ(Lines(err), 1) << err;
  EXPECT_EQ(ReadTexture2D(frame.output.ref()), untouched);
  EXPECT_EQ(ReadTexture2D(frame.ipu6.out_y.ref()), untouched_y);
}

// EGL may give a later context the handle of a destroyed one. A pipeline
// outliving its context (the header asks hosts not to let it) tells that
// later context from its own: both roads refuse in one line without
// drawing, and destruction deletes none of the later context's objects,
// though they carry every name the pipeline holds. Nor do the names it
// holds make a pipeline of the later context refuse the host's textures
// that GL gave the same names there.
TEST_F(HdrNetDlopenTest, InALaterContextWithItsContextsHandleEveryEntryRefuses) {
  std::unique_ptr<HdrNetLinearRgbPipelineKavo> pipeline;
  std::vector<GLuint> held;
  EGLContext first_handle = EGL_NO_CONTEXT;
  kavo::testing::ObjectNames::Bounds bounds{};
  {
    const vexa::gles::testing::ScopedOtherContext first;
    first_handle = eglGetCurrentContext();
    held = kavo::testing::TexturesMadeBy(
        [&] { pipeline = factory_(Create(64, 48, 64, 48), ""); });
    ASSERT_NE(pipeline, nullptr);
    bounds = kavo::testing::ObjectNames::HighestInUse();
  }  // The host destroys the pipeline's context first.
  const vexa::gles::testing::ScopedOtherContext later;
  const kavo::testing::ScopedRecycledHandle recycled(eglGetCurrentContext(),
                                                     first_handle);
  // GL gives the lowest free names. The pipeline's building took a few
  // scratch textures before its own: past as many names, the host's
  // textures get names the pipeline holds.
  ASSERT_FALSE(held.empty());
  std::vector<GLuint> scratch_names(held.front() - 1);
  glGenTextures(static_cast<GLsizei>(scratch_names.size()),
                scratch_names.data());
  const HdrNetHostFrame frame(64, 48);
  const Ipu6Frame& ipu6 = frame.ipu6;
  const kavo::testing::ObjectNames host_objects(bounds);
  ExpectRefusedWithoutItsMark(*pipeline, frame);

  const auto held_by_pipeline = [&](const kavo::Texture2DDescriptor& d) {
    return std::count(held.begin(), held.end(), static_cast<GLuint>(d.id)) > 0;
  };
  const std::array<kavo::Texture2DDescriptor, 3> run_roles = frame.RunRoles();
  const std::array<kavo::Texture2DDescriptor, 9> ipu6_roles = ipu6.Roles();
  ASSERT_TRUE(std::any_of(run_roles.begin(), run_roles.end(), held_by_pipeline));
  ASSERT_TRUE(
      std::any_of(ipu6_roles.begin(), ipu6_roles.end(), held_by_pipeline));
  auto current = factory_(Create(64, 48, 64, 48), "");
  ASSERT_NE(current, nullptr);
  EXPECT_TRUE(frame.Run(*current, 4.0f, 0.0f));
  EXPECT_TRUE(ipu6.Run(*current, 4.0f, 0.0f));

  const std::string err = StderrOf([&] { pipeline.reset(); });
  EXPECT_THAT(err, HasSubstr(kDestroyedWithoutItsMark));
  EXPECT_EQ(Lines(err), 1) << err;
  EXPECT_EQ(host_objects.FirstMissing(), "");
  // Telling the contexts apart raised no error in the later one.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  glDeleteTextures(static_cast<GLsizei>(scratch_names.size()),
                   scratch_names.data());
}

// A pipeline made in the later context before anything else there gets
// the very names of the first one's mark (a vertex array and its buffer):
// only where each mark points in its buffer tells them apart. The first
// pipeline still refuses there while the second serves.
TEST_F(HdrNetDlopenTest, ALaterInstanceWithTheSameMarkNamesDoesNotLetTheFirstIn) {
  std::unique_ptr<HdrNetLinearRgbPipelineKavo> first;
  EGLContext first_handle = EGL_NO_CONTEXT;
  {
    const vexa::gles::testing::ScopedOtherContext first_context;
    first_handle = eglGetCurrentContext();
    first = factory_(Create(64, 48, 64, 48), "");
    ASSERT_NE(first, nullptr);
  }
  const vexa::gles::testing::ScopedOtherContext later;
  const kavo::testing::ScopedRecycledHandle recycled(eglGetCurrentContext(),
                                                     first_handle);
  auto second = factory_(Create(64, 48, 64, 48), "");
  ASSERT_NE(second, nullptr);
  const HdrNetHostFrame frame(64, 48);
  ExpectRefusedWithoutItsMark(*first, frame);
  EXPECT_TRUE(frame.Run(*second, 4.0f, 0.0f));
  EXPECT_TRUE(frame.ipu6.Run(*second, 4.0f, 0.0f));
  const std::string err = StderrOf([&] { first.reset(); });
  EXPECT_THAT(err, HasSubstr(kDestroyedWithoutItsMark));
  EXPECT_EQ(Lines(err), 1) << err;
  EXPECT_TRUE(frame.Run(*second, 4.0f, 0.0f));
}

// A host that deletes vertex arrays it did not make takes the pipeline's
// mark out of the creating context: the pipeline can no longer tell that
// context from a later one with its handle, so both roads refuse in one
// line that says what it found, and destruction leaves every texture it
// made there (with one line) rather than guess.
TEST_F(HdrNetDlopenTest, AMarkTheHostDeletedIsNamedInTheRefusal) {
  std::unique_ptr<HdrNetLinearRgbPipelineKavo> pipeline;
  const std::vector<GLuint> own = kavo::testing::TexturesMadeBy(
      [&] { pipeline = factory_(Create(64, 48, 64, 48), ""); });
  ASSERT_NE(pipeline, nullptr);
  const HdrNetHostFrame frame(64, 48);
  ASSERT_TRUE(frame.Run(*pipeline, 4.0f, 0.0f));
  // Every name up to 8192, as a host that cleans up by number would.
  std::vector<GLuint> names(8192);
  for (size_t i = 0; i < names.size(); ++i) names[i] = static_cast<GLuint>(i + 1);
  glDeleteVertexArrays(static_cast<GLsizei>(names.size()), names.data());
  ExpectRefusedWithoutItsMark(*pipeline, frame);
  const std::string err = StderrOf([&] { pipeline.reset(); });
  EXPECT_THAT(err, HasSubstr(kDestroyedWithoutItsMark));
  EXPECT_EQ(Lines(err), 1) << err;
  for (GLuint name : own) EXPECT_TRUE(glIsTexture(name)) << name;
  glDeleteTextures(static_cast<GLsizei>(own.size()), own.data());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// glIsTexture accepts 3D, cube-map and array names: each is refused in every
// role of both roads, before anything is drawn (the previous call's output
// keeps its pixels), with GL's GL_INVALID_OPERATION of the 2D-binding probe
// the only trace. A name that was only generated is refused without being
// turned into a texture.
TEST_F(HdrNetDlopenTest, TexturesOfOtherTargetsAreRefusedInEveryRole) {
  auto pipeline = factory_(Create(64, 48, 64, 48), "");
  ASSERT_NE(pipeline, nullptr);
  const vexa::gles::Texture2D input = UploadRgba(HdrScene(64, 48, 4.0f, 3));
  const vexa::gles::Texture2D other_input =
      UploadRgba(HdrScene(64, 48, 1.0f, 9));
  const vexa::gles::Texture2D coeff = UploadRgba(HdrScene(256, 192, 1.0f, 4));
  vexa::gles::Texture2D output(GL_RGBA8, 64, 48, 1);
  ASSERT_TRUE(pipeline->Run(Describe(input), Describe(coeff), Describe(output),
                            HdrNetRunOptions(4.0f, 0.0f)));
  const std::vector<float> first = ReadTexture2D(output.ref());
  Ipu6Frame ipu6(64, 48);
  ASSERT_TRUE(ipu6.Run(*pipeline, 4.0f, 0.0f));
  const std::vector<float> first_y = ReadTexture2D(ipu6.out_y.ref());

  for (GLenum target :
       {GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_2D_ARRAY}) {
    const OtherTarget bad(target, GL_RGBA16F);
    SCOPED_TRACE(target);
    // Run: input, coefficient input, output; the others as in a good call
    // with another input, so that a call drawing anyway would show.
    for (int role = 0; role < 3; ++role) {
      SCOPED_TRACE(role);
      std::array<kavo::Texture2DDescriptor, 3> d = {
          Describe(other_input), Describe(coeff), Describe(output)};
      d[role] = bad.As(d[role].internal_format, d[role].width, d[role].height);
      const std::string err = StderrOf([&] {
        EXPECT_FALSE(
            pipeline->Run(d[0], d[1], d[2], HdrNetRunOptions(4.0f, 0.0f)));
      });
      EXPECT_THAT(err, HasSubstr("is not a 2D texture"));
      EXPECT_EQ(Lines(err), 1) << err;
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_OPERATION));
      EXPECT_EQ(ReadTexture2D(output.ref()), first);
    }
    for (int role = 0; role < 9; ++role) {
      SCOPED_TRACE(role);
      std::array<kavo::Texture2DDescriptor, 9> r = ipu6.Roles();
      r[role] = bad.As(r[role].internal_format, r[role].width, r[role].height);
      const std::string err = StderrOf(
          [&] { EXPECT_FALSE(Ipu6Frame::RunWith(*pipeline, r, 8.0f, 0.0f)); });
      EXPECT_THAT(err, HasSubstr("is not a 2D texture"));
      EXPECT_EQ(Lines(err), 1) << err;
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_OPERATION));
      EXPECT_EQ(ReadTexture2D(ipu6.out_y.ref()), first_y);
    }
  }

  GLuint generated_only = 0;
  glGenTextures(1, &generated_only);
  kavo::Texture2DDescriptor never_bound = Describe(output);
  never_bound.id = static_cast<GLint>(generated_only);
  const std::string err = StderrOf([&] {
    EXPECT_FALSE(pipeline->Run(Describe(input), Describe(coeff), never_bound,
                               HdrNetRunOptions(4.0f, 0.0f)));
  });
  EXPECT_THAT(err, HasSubstr("is not a texture"));
  EXPECT_FALSE(glIsTexture(generated_only));
  glDeleteTextures(1, &generated_only);
}

// GL samples a texture at its base level, which a host may set on its own
// textures (with a max level below it too): each input of both roads is
// read at level 0 all the same, each output is written at level 0, and the
// host's base and max level are as it left them.
TEST_F(HdrNetDlopenTest, EveryRoleIsLevelZeroWhateverBaseLevelTheHostSet) {
  using kavo::testing::TwoLevelCopy;
  auto pipeline = factory_(Create(320, 240, 320, 240), "");
  ASSERT_NE(pipeline, nullptr);
  const HdrNetHostFrame frame(320, 240);
  const Ipu6Frame& ipu6 = frame.ipu6;
  // No temporal blend: every frame below must equal these.
  ASSERT_TRUE(frame.Run(*pipeline, 4.0f, 0.0f));
  const std::vector<float> clean = ReadTexture2D(frame.output.ref());
  ASSERT_TRUE(pipeline->Run(Describe(frame.input), {}, Describe(frame.output),
                            HdrNetRunOptions(4.0f, 0.0f)));
  const std::vector<float> clean_own_copy = ReadTexture2D(frame.output.ref());
  ASSERT_TRUE(ipu6.Run(*pipeline, 4.0f, 0.0f));
  const std::vector<float> clean_y = ReadTexture2D(ipu6.out_y.ref());
  const std::vector<float> clean_uv = ReadTexture2D(ipu6.out_uv.ref());
  for (const kavo::testing::BaseLevelCase& c : kavo::testing::kBaseLevelCases) {
    SCOPED_TRACE(c.name);
    // Run: the input (with the host's coefficient copy, then without, which
    // the library downsamples itself), the coefficient copy, the output.
    for (int role = 0; role < 4; ++role) {
      SCOPED_TRACE(role);
      const bool own_copy = role == 3;
      const int replaced = own_copy ? 0 : role;
      std::array<kavo::Texture2DDescriptor, 3> d = frame.RunRoles();
      if (own_copy) d[1] = {};
      const TwoLevelCopy copy(d[replaced], c,
                              replaced == 2 ? TwoLevelCopy::Level0::kOtherColour
                                            : TwoLevelCopy::Level0::kCopy);
      d[replaced] = copy.descriptor();
      ASSERT_TRUE(
          pipeline->Run(d[0], d[1], d[2], HdrNetRunOptions(4.0f, 0.0f)));
      EXPECT_EQ(
          ReadTexture2D(replaced == 2 ? copy.LevelZero() : frame.output.ref()),
          own_copy ? clean_own_copy : clean);
      copy.ExpectLevelsKept();
    }
    for (int role = 0; role < 9; ++role) {
      SCOPED_TRACE(role);
      std::array<kavo::Texture2DDescriptor, 9> r = ipu6.Roles();
      const TwoLevelCopy copy(r[role], c,
                              role >= 7 ? TwoLevelCopy::Level0::kOtherColour
                                        : TwoLevelCopy::Level0::kCopy);
      r[role] = copy.descriptor();
      ASSERT_TRUE(Ipu6Frame::RunWith(*pipeline, r, 4.0f, 0.0f));
      EXPECT_EQ(ReadTexture2D(role == 7 ? copy.LevelZero() : ipu6.out_y.ref()),
                clean_y);
      EXPECT_EQ(ReadTexture2D(role == 8 ? copy.LevelZero() : ipu6.out_uv.ref()),
                clean_uv);
      copy.ExpectLevelsKept();
    }
  }
}

// An input whose level 0 GL cannot attach as its declared format (no
// storage at all, or storage of another format) would be read as other
// texels than the host meant: each input of both roads is refused in one
// line that says so, before anything is drawn, where the declared format
// is one this context renders to (OpenGL ES 3.0's only test of storage, a
// scratch attachment's completeness).
TEST_F(HdrNetDlopenTest, InputsWithoutStorageAreRefusedInEveryRole) {
  auto pipeline = factory_(Create(64, 48, 64, 48), "");
  ASSERT_NE(pipeline, nullptr);
  const HdrNetHostFrame frame(64, 48);
  const Ipu6Frame& ipu6 = frame.ipu6;
  ASSERT_TRUE(frame.Run(*pipeline, 4.0f, 0.0f));
  ASSERT_TRUE(ipu6.Run(*pipeline, 4.0f, 0.0f));
  const std::vector<float> first = ReadTexture2D(frame.output.ref());
  const std::vector<float> first_y = ReadTexture2D(ipu6.out_y.ref());
  const char* refusal = "cannot be attached for rendering at level 0 as its "
                        "declared format";
  for (const auto kind : kavo::testing::kUnattachableKinds) {
    const kavo::testing::UnattachableTexture unattachable(kind);
    for (int role = 0; role < 2; ++role) {
      SCOPED_TRACE(role);
      std::array<kavo::Texture2DDescriptor, 3> d = frame.RunRoles();
      d[role] = unattachable.As(d[role]);
      const std::string err = StderrOf([&] {
        EXPECT_FALSE(pipeline->Run(d[0], d[1], d[2], HdrNetRunOptions(8.0f, 0.0f)));
      });
      EXPECT_THAT(err, HasSubstr(refusal));
      EXPECT_EQ(Lines(err), 1) << err;
      EXPECT_EQ(ReadTexture2D(frame.output.ref()), first);
    }
    for (int role = 0; role < 7; ++role) {
      SCOPED_TRACE(role);
      std::array<kavo::Texture2DDescriptor, 9> r = ipu6.Roles();
      r[role] = unattachable.As(r[role]);
      const std::string err = StderrOf(
          [&] { EXPECT_FALSE(Ipu6Frame::RunWith(*pipeline, r, 8.0f, 0.0f)); });
      EXPECT_THAT(err, HasSubstr(refusal));
      EXPECT_EQ(Lines(err), 1) << err;
      EXPECT_EQ(ReadTexture2D(ipu6.out_y.ref()), first_y);
    }
  }
}

// The library knows the textures of its services: a host record naming one
// of the pipeline's own, or one of another instance's made in the same
// context (another pipeline's, a denoiser's of either mode), in any role of
// either road, is refused in one line saying whose it is, before anything
// is drawn (drawn into, or read while drawing, it would spoil the owner's
// later frames); the next frames of the pipeline and of the owner equal
// those of fresh instances.
TEST_F(HdrNetDlopenTest, TexturesOfTheLibrarysServicesAreRefusedInEveryRole) {
  kavo::testing::ExpectTexturesOfTheLibraryRefused(
      kavo::testing::ServiceKind::kHdrNet);
}

// No framebuffer of the service keeps a host texture attached after a call,
// successful or failed, so no later call can draw into it.
TEST_F(HdrNetDlopenTest, NoHostTextureStaysAttachedAfterACall) {
  auto pipeline = factory_(Create(64, 48, 64, 48), "");
  ASSERT_NE(pipeline, nullptr);
  const vexa::gles::Texture2D input = UploadRgba(HdrScene(64, 48, 4.0f, 3));
  const vexa::gles::Texture2D coeff = UploadRgba(HdrScene(256, 192, 1.0f, 4));
  vexa::gles::Texture2D output(GL_RGBA8, 64, 48, 1);
  vexa::gles::Texture2D unrenderable(GL_RGB9_E5, 64, 48, 1);
  Ipu6Frame ipu6(64, 48);
  const std::vector<GLuint> host = {output.id(), unrenderable.id(),
                                    ipu6.out_y.id(), ipu6.out_uv.id()};
  ASSERT_TRUE(pipeline->Run(Describe(input), Describe(coeff), Describe(output),
                            HdrNetRunOptions(4.0f, 0.0f)));
  EXPECT_FALSE(AttachedAnywhere(host));
  ASSERT_TRUE(ipu6.Run(*pipeline, 4.0f, 0.0f));
  EXPECT_FALSE(AttachedAnywhere(host));
  // Refused once attached: GL cannot render to the output.
  StderrOf([&] {
    EXPECT_FALSE(pipeline->Run(Describe(input), Describe(coeff), Describe(unrenderable),
                               HdrNetRunOptions(4.0f, 0.0f)));
  });
  EXPECT_FALSE(AttachedAnywhere(host));
  std::array<kavo::Texture2DDescriptor, 9> r = ipu6.Roles();
  r[7] = Describe(unrenderable);
  StderrOf([&] { EXPECT_FALSE(Ipu6Frame::RunWith(*pipeline, r, 4.0f, 0.0f)); });
  EXPECT_FALSE(AttachedAnywhere(host));
}

// An output that is also an input of the call (a feedback loop, undefined
// in GL) and an output declared in an integer format (undefined values) are
// refused in one line before anything is drawn.
TEST_F(HdrNetDlopenTest, FeedbackLoopsAndIntegerOutputsAreRefused) {
  auto pipeline = factory_(Create(64, 48, 64, 48), "");
  ASSERT_NE(pipeline, nullptr);
  const vexa::gles::Texture2D input = UploadRgba(HdrScene(64, 48, 4.0f, 3));
  const vexa::gles::Texture2D half_output =
      UploadRgba(HdrScene(64, 48, 1.0f, 6));
  vexa::gles::Texture2D integer_output(GL_RGBA8UI, 64, 48, 1);
  struct RunCase {
    const char* name;
    kavo::Texture2DDescriptor input, coeff, output;
    const char* line;
  };
  const RunCase run_cases[] = {
      {"output is the input", Describe(input), {}, Describe(input),
       "is also the call's input texture"},
      {"output is the coefficient input", Describe(input),
       Describe(half_output), Describe(half_output),
       "is also the call's input coefficient prediction texture"},
      {"integer output", Describe(input), {}, Describe(integer_output),
       "integer format 0x8d7c"},
  };
  for (const RunCase& c : run_cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> before = ReadTexture2D(input.ref());
    const std::string err = StderrOf([&] {
      EXPECT_FALSE(pipeline->Run(c.input, c.coeff, c.output,
                                 HdrNetRunOptions(4.0f, 0.0f)));
    });
    EXPECT_THAT(err, HasSubstr(c.line));
    EXPECT_EQ(Lines(err), 1) << err;
    EXPECT_EQ(ReadTexture2D(input.ref()), before);
  }

  Ipu6Frame ipu6(64, 48);
  vexa::gles::Texture2D integer_y(GL_R16UI, 64, 48, 1);
  struct Ipu6Case {
    const char* name;
    int role;
    kavo::Texture2DDescriptor texture;
    const char* line;
  };
  const Ipu6Case ipu6_cases[] = {
      {"output luma is the input luma", 7, Describe(ipu6.y),
       "output luma texture"},
      {"output chroma is the output luma", 8, Describe(ipu6.out_y),
       "is also the call's output chroma texture"},
      {"output chroma is a curve", 8,
       {static_cast<GLint>(ipu6.gamma.id()), GL_RG16F, 64, 48},
       "is also the call's gamma curve texture"},
      {"integer output luma", 7, Describe(integer_y), "integer format 0x8234"},
  };
  for (const Ipu6Case& c : ipu6_cases) {
    SCOPED_TRACE(c.name);
    std::array<kavo::Texture2DDescriptor, 9> r = ipu6.Roles();
    r[c.role] = c.texture;
    const std::vector<float> before = ReadTexture2D(ipu6.y.ref());
    const std::string err = StderrOf(
        [&] { EXPECT_FALSE(Ipu6Frame::RunWith(*pipeline, r, 4.0f, 0.0f)); });
    EXPECT_THAT(err, HasSubstr(c.line));
    EXPECT_EQ(Lines(err), 1) << err;
    EXPECT_EQ(ReadTexture2D(ipu6.y.ref()), before);
  }
}

// A texture the host specified with glTexImage2D (mutable storage) from
// float texels, four per texel in `rgba`.
class MutableTexture {
 public:
  MutableTexture(GLenum internal_format, GLenum format, int width, int height,
                 const std::vector<float>& rgba)
      : descriptor_{0, internal_format, width, height} {
    const int channels = format == GL_RGB ? 3 : 4;
    std::vector<float> texels;
    for (size_t i = 0; i < rgba.size(); i += 4) {
      texels.insert(texels.end(), rgba.begin() + i,
                    rgba.begin() + i + channels);
    }
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, internal_format, width, height, 0, format,
                 GL_FLOAT, texels.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    descriptor_.id = static_cast<GLint>(id);
  }
  MutableTexture(const MutableTexture&) = delete;
  MutableTexture& operator=(const MutableTexture&) = delete;
  ~MutableTexture() {
    const GLuint id = static_cast<GLuint>(descriptor_.id);
    glDeleteTextures(1, &id);
  }
  const kavo::Texture2DDescriptor& descriptor() const { return descriptor_; }

 private:
  kavo::Texture2DDescriptor descriptor_;
};

// The host's low-resolution copy for the network may have any non-integer
// format (the network samples it as floats): a GL_RGB16F copy gives what the
// same copy in GL_RGBA16F gives, on both roads, and so do the same values
// in storage the host specified with glTexImage2D, in GL_RGBA16F and in
// GL_RGB32F (a format GL does not render to, so the storage check cannot
// attach it and must let it through); an integer one is refused.
TEST_F(HdrNetDlopenTest, CoefficientCopiesOfAnyFloatFormatAreRead) {
  const RgbaImage low = HdrScene(256, 192, 1.0f, 4);
  const vexa::gles::Texture2D rgba = UploadRgba(low, GL_RGBA16F);
  const vexa::gles::Texture2D rgb = UploadRgba(low, GL_RGB16F);
  const vexa::gles::Texture2D integer(GL_RGBA8UI, 256, 192, 1);
  // The half-float values the immutable copies hold, exactly.
  const std::vector<float> halves = ReadTexture2D(rgba.ref());
  const MutableTexture mutable_rgba(GL_RGBA16F, GL_RGBA, 256, 192, halves);
  const MutableTexture mutable_rgb32(GL_RGB32F, GL_RGB, 256, 192, halves);
  const vexa::gles::Texture2D input = UploadRgba(HdrScene(64, 48, 4.0f, 3));
  Ipu6Frame ipu6(64, 48);
  struct Results {
    std::vector<float> rgb, y;
  };
  const auto run = [&](const kavo::Texture2DDescriptor& coeff, bool expected) {
    auto pipeline = factory_(Create(64, 48, 64, 48), "");
    EXPECT_NE(pipeline, nullptr);
    vexa::gles::Texture2D output(GL_RGBA8, 64, 48, 1);
    std::array<kavo::Texture2DDescriptor, 9> r = ipu6.Roles();
    r[6] = coeff;
    std::string err = StderrOf([&] {
      EXPECT_EQ(pipeline->Run(Describe(input), coeff, Describe(output),
                              HdrNetRunOptions(4.0f, 0.0f)),
                expected);
      EXPECT_EQ(Ipu6Frame::RunWith(*pipeline, r, 4.0f, 0.0f), expected);
    });
    EXPECT_EQ(Lines(err), expected ? 0 : 2) << err;
    return Results{ReadTexture2D(output.ref()), ReadTexture2D(ipu6.out_y.ref())};
  };
  const Results from_rgba = run(Describe(rgba), true);
  const struct {
    const char* name;
    kavo::Texture2DDescriptor copy;
  } same_values[] = {{"GL_RGB16F", Describe(rgb)},
                     {"GL_RGBA16F by glTexImage2D", mutable_rgba.descriptor()},
                     {"GL_RGB32F by glTexImage2D", mutable_rgb32.descriptor()}};
  for (const auto& c : same_values) {
    SCOPED_TRACE(c.name);
    const Results from_copy = run(c.copy, true);
    EXPECT_EQ(from_copy.rgb, from_rgba.rgb);
    EXPECT_EQ(from_copy.y, from_rgba.y);
  }
  run(Describe(integer), false);
}

// A GL_RGB10_A2 input is read by the renderer but not by the library's box
// downsample: it works when the host gives the network's copy and the
// output has the input's extents, and is refused in one line otherwise.
TEST_F(HdrNetDlopenTest, Rgb10A2InputWorksWhereNothingDownsamplesIt) {
  const vexa::gles::Texture2D input(GL_RGB10_A2, 64, 48, 1);
  const vexa::gles::Texture2D coeff = UploadRgba(HdrScene(256, 192, 1.0f, 4));
  vexa::gles::Texture2D output(GL_RGBA8, 64, 48, 1);
  vexa::gles::Texture2D small_output(GL_RGBA8, 32, 24, 1);
  auto same = factory_(Create(64, 48, 64, 48), "");
  auto smaller = factory_(Create(64, 48, 32, 24), "");
  ASSERT_NE(same, nullptr);
  ASSERT_NE(smaller, nullptr);
  EXPECT_TRUE(same->Run(Describe(input), Describe(coeff), Describe(output),
                        HdrNetRunOptions(4.0f, 0.0f)));
  struct Case {
    const char* name;
    HdrNetLinearRgbPipelineKavo* pipeline;
    kavo::Texture2DDescriptor coeff, output;
  };
  const Case refused[] = {
      {"no host copy for the network", same.get(), {}, Describe(output)},
      {"a smaller output", smaller.get(), Describe(coeff),
       Describe(small_output)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    const std::string err = StderrOf([&] {
      EXPECT_FALSE(c.pipeline->Run(Describe(input), c.coeff, c.output,
                                   HdrNetRunOptions(4.0f, 0.0f)));
    });
    EXPECT_THAT(err, HasSubstr("is read only when the host gives the "
                               "coefficient prediction texture"));
    EXPECT_EQ(Lines(err), 1) << err;
  }
}

// An intermediate format GL cannot give storage (GL_BGRA8_EXT on llvmpipe)
// is refused at creation, in one line naming it, instead of making a
// pipeline that refuses every frame.
TEST_F(HdrNetDlopenTest, IntermediateFormatGlCannotStoreIsRefusedAtCreation) {
  std::unique_ptr<HdrNetLinearRgbPipelineKavo> pipeline;
  const std::string err = StderrOf([&] {
    pipeline = factory_({640, 480, 320, 240, GL_BGRA8_EXT, 1.0f, 8.0f}, "");
  });
  EXPECT_EQ(pipeline, nullptr);
  EXPECT_THAT(err, HasSubstr("intermediate format 0x93a1"));
  EXPECT_EQ(Lines(err), 1) << err;
  // GL's own record of the refused storage request.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
}

}  // namespace
