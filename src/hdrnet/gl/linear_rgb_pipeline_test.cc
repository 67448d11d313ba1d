/*
 * Checks a GPU linear-RGB pipeline, built from an embedded model, against the CPU reference road
 * on synthetic HDR scenes. Each test builds a LinearRgbPipeline from creation options and uploads
 * a scene as an RGBA16F texture. It calls Run into an RGBA8 output, reads the output back and
 * compares it with ReferenceLinearRgbRoad::Run in 8-bit steps. Refused runs and constructions are
 * checked through the captured log text. Refused runs must also leave the output and the grid
 * untouched. The reference keeps its own previous grid, so temporal cases feed it only the frames
 * the pipeline completed.
 */
#include "hdrnet/gl/linear_rgb_pipeline.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gmock/gmock.h"
#include "gpu/gles/gl_test_fixture.h"
#include "gtest/gtest.h"
#include "hdrnet/gl/gl_test_util.h"
#include "hdrnet/auto_enhance/hsv_transfer_processor.h"
#include "hdrnet/gl/linear_rgb_road_reference_for_test.h"
#include "kavo_camera_model_resources.h"

namespace hdrnet {
namespace gl {
namespace {

using ::hdrnet::testing::HdrScene;
using ::hdrnet::testing::MaxStepDifference;
using ::hdrnet::testing::ReferenceBoxDownsample;
using ::hdrnet::testing::ReferenceHueTransfer;
using ::hdrnet::testing::ReferenceLinearRgbRoad;
using ::hdrnet::testing::ReferenceRunOptions;
using ::hdrnet::testing::RgbaImage;
using ::hdrnet::testing::RoundToHalf;
using ::testing::HasSubstr;
using testing::ReadTexture2D;
using testing::UploadTexture2D;

// Loads the three named entries from the embedded resource table; SetUp treats a null result as a
// fixture failure.
std::unique_ptr<SavedTfModel> EmbeddedModel() {
  LoadTfModelOptions options;
  options.coeff_prediction_proto_filename = "frozen_graph.pb";
  options.guide_coeff_filenames.push_back("guide_coeffs.pb");
  options.model_metadata_proto_filename = "metadata.pb";
  return SavedTfModelFromFileToc(kavo_camera_model_resources_create(), options);
}

// Shared creation options: a binary16 intermediate and an HDR ratio range of [1, 8], which the
// `used_ratio` column of the reference cases mirrors.
LinearRgbPipeline::CreationOptions Creation(vexa::Size in, vexa::Size out) {
  LinearRgbPipeline::CreationOptions options;
  options.input_extents = in;
  options.output_extents = out;
  options.intermediate_format = GL_RGBA16F;
  options.min_hdr_ratio = 1.0f;
  options.max_hdr_ratio = 8.0f;
  return options;
}

// The texture is always RGBA16F with one level, so scene values above 1, such as the window at
// `peak`, survive the upload.
vexa::gles::Texture2D Upload(const RgbaImage& image) {
  vexa::gles::Texture2D texture(GL_RGBA16F, image.width, image.height, 1);
  UploadTexture2D(texture.ref(), image.rgba);
  return texture;
}

// The base SetUp runs first so a GL context exists before the model is loaded; each test gets its
// own model.
class LinearRgbPipelineTest : public vexa::gles::GlTest {
 protected:
  void SetUp() override {
    vexa::gles::GlTest::SetUp();
    model_ = EmbeddedModel();
    ASSERT_NE(model_, nullptr);
  }

  std::unique_ptr<SavedTfModel> model_;
};

// Zero gains, threshold and sigmas mean "not set": the reference side only takes gains above 0.
struct ReferenceCase {
  const char* name;
  vexa::Size output;
  bool host_coeff_input;
  float hdr_ratio;      // as given to Run
  float used_ratio;     // after the pipeline's clamp into [1, 8]
  float min_gain, max_gain, blend_threshold;
  float spatial_sigma, range_sigma;
};

// The embedded model on a 640 x 480 HDR scene against the CPU road: the
// render is RGBA8, so both sides are compared in 8-bit steps.
TEST_F(LinearRgbPipelineTest, MatchesTheCpuRoad) {
  const vexa::Size in{640, 480};
  const RgbaImage scene = HdrScene(in.width, in.height, 4.0f, 3);
  const ReferenceCase cases[] = {
      {"same size, own coefficient copy", in, false, 4.0f, 4.0f, 0, 0, 0, 0, 0},
      {"host coefficient texture", in, true, 4.0f, 4.0f, 0, 0, 0, 0, 0},
      {"half-size output", {320, 240}, false, 6.0f, 6.0f, 0, 0, 0, 0, 0},
      {"output at 2.5x smaller", {256, 192}, false, 2.0f, 2.0f, 0, 0, 0, 0, 0},
      {"ratio above the range", in, false, 20.0f, 8.0f, 0, 0, 0, 0, 0},
      {"ratio below the range", in, false, 0.5f, 1.0f, 0, 0, 0, 0, 0},
      {"gain limits and blend", in, false, 8.0f, 8.0f, 1.2f, 3.0f, 0.2f, 0, 0},
      {"spatial and range blur", in, false, 5.0f, 5.0f, 0, 0, 0, 1.0f, 1.5f},
  };
  // Uploaded once and shared; each case still builds a new pipeline and reference so no grid
  // history carries between cases.
  const vexa::gles::Texture2D input = Upload(scene);
  // For "output at 2.5x smaller", 640 / 256 = 2.5, so the reference box is ceil(2.5) = 3 texels
  // wide.
  for (const ReferenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    LinearRgbPipeline pipeline(Creation(in, c.output), *model_);
    ASSERT_TRUE(pipeline.IsValid());
    ReferenceLinearRgbRoad reference(*model_);
    RgbaImage coeff;
    vexa::gles::Texture2D coeff_texture;
    // Without a host copy the texture stays empty and the pipeline downsamples the input itself.
    if (c.host_coeff_input) {
      // A different scene: the result must follow the host's copy.
      coeff = ReferenceBoxDownsample(HdrScene(640, 480, 2.0f, 9),
                                     reference.network_width(),
                                     reference.network_height());
      coeff_texture = Upload(coeff);
    }
    // RGBA8 output, so both sides are quantized to the same 8-bit steps.
    vexa::gles::Texture2D output(GL_RGBA8, c.output.width, c.output.height, 1);
    LinearRgbPipeline::RunOptions options;
    options.hdr_ratio = c.hdr_ratio;
    options.min_gain = c.min_gain;
    options.max_gain = c.max_gain;
    options.max_gain_blend_threshold = c.blend_threshold;
    // Spatial sigma, range sigma, IIR strength 0 (no temporal blend), and the last member left at
    // its default.
    options.filter_options = {c.spatial_sigma, c.range_sigma, 0.0f, {}};
    ASSERT_TRUE(pipeline.Run(input.ref(), coeff_texture.ref(), output.ref(),
                             options));
    ReferenceRunOptions ref_options;
    // The reference gets the already clamped ratio, so a pipeline that skipped its clamp would
    // differ, e.g. 20 against 8.
    ref_options.hdr_ratio = c.used_ratio;
    if (c.min_gain > 0) ref_options.min_gain = c.min_gain;
    if (c.max_gain > 0) ref_options.max_gain = c.max_gain;
    ref_options.max_gain_blend_threshold = c.blend_threshold;
    ref_options.spatial_sigma = c.spatial_sigma;
    ref_options.range_sigma = c.range_sigma;
    // The host copy is passed only when the pipeline was given it too, so both networks read the
    // same image.
    const RgbaImage expected =
        reference.Run(scene, c.host_coeff_input ? &coeff : nullptr,
                      c.output.width, c.output.height, ref_options);
    // MaxStepDifference skips alpha and returns 256 on a size mismatch, which the tolerance below
    // rejects.
    const int steps = MaxStepDifference(ReadTexture2D(output.ref()), expected);
    std::cout << c.name << ": max |GPU - CPU| = " << steps << "/255\n";
    EXPECT_LE(steps, 1);
  }
}

// Unfixed input extents: the pipeline cannot make its own coefficient copy,
// so the host's texture is what the network reads.
TEST_F(LinearRgbPipelineTest, UnfixedInputNeedsTheHostCoefficientTexture) {
  // Zero extents leave input and output sizes unfixed.
  LinearRgbPipeline pipeline(Creation({0, 0}, {0, 0}), *model_);
  ASSERT_TRUE(pipeline.IsValid());
  const RgbaImage scene = HdrScene(64, 48, 2.0f, 4);
  const vexa::gles::Texture2D input = Upload(scene);
  vexa::gles::Texture2D output(GL_RGBA8, 64, 48, 1);
  LinearRgbPipeline::RunOptions options;
  options.hdr_ratio = 3.0f;
  {
    vexa::ScopedLogCapture log;
    // An empty coefficient texture with unfixed extents refuses the frame.
    EXPECT_FALSE(pipeline.Run(input.ref(), {}, output.ref(), options));
    EXPECT_THAT(log.text(), HasSubstr("Downsampling to coeff prediction is disabled"));
  }
  ReferenceLinearRgbRoad reference(*model_);
  // The host copy is the reference's own box downsample to the network's extents, so the GPU and
  // CPU networks see identical input.
  const RgbaImage coeff = ReferenceBoxDownsample(
      scene, reference.network_width(), reference.network_height());
  const vexa::gles::Texture2D coeff_texture = Upload(coeff);
  // The same pipeline succeeds after the refused frame, so a refusal does not leave it unusable.
  ASSERT_TRUE(pipeline.Run(input.ref(), coeff_texture.ref(), output.ref(), options));
  ReferenceRunOptions ref_options;
  ref_options.hdr_ratio = 3.0f;
  EXPECT_LE(MaxStepDifference(ReadTexture2D(output.ref()),
                              reference.Run(scene, &coeff, 64, 48, ref_options)),
            1);
}

// Frame 2 blends with frame 1's grid; a failed frame 3 leaves the history,
// so frame 4 blends with frame 2's grid, not with a grid frame 3 never
// finished.
TEST_F(LinearRgbPipelineTest, TemporalHistoryAdvancesOnlyOnSuccess) {
  const vexa::Size size{320, 240};
  LinearRgbPipeline pipeline(Creation(size, size), *model_);
  ASSERT_TRUE(pipeline.IsValid());
  // One reference object for all frames, called only after successful runs, so its history
  // advances exactly as the pipeline's should.
  ReferenceLinearRgbRoad reference(*model_);
  const RgbaImage scene = HdrScene(size.width, size.height, 4.0f, 5);
  const vexa::gles::Texture2D input = Upload(scene);
  vexa::gles::Texture2D output(GL_RGBA8, size.width, size.height, 1);
  struct Frame {
    float hdr_ratio;
    bool succeeds;
  };
  // A negative ratio refuses frame 3. The ratios 8, 2 and 4 lie inside [1, 8], so the reference
  // needs no clamped copy.
  const Frame frames[] = {{8.0f, true}, {2.0f, true}, {-1.0f, false}, {4.0f, true}};
  int index = 0;
  for (const Frame& f : frames) {
    SCOPED_TRACE(++index);
    LinearRgbPipeline::RunOptions options;
    options.hdr_ratio = f.hdr_ratio;
    // The IIR strength 0.5 here matches `iir_filter_strength` on the reference side.
    options.filter_options = {0.0f, 0.0f, 0.5f, {}};
    // Captured per frame, so the refusal text is looked for only in frame 3's log.
    vexa::ScopedLogCapture log;
    ASSERT_EQ(pipeline.Run(input.ref(), {}, output.ref(), options), f.succeeds);
    if (!f.succeeds) {
      EXPECT_THAT(log.text(), HasSubstr("hdr_ratio should be > 0"));
      continue;
    }
    ReferenceRunOptions ref_options;
    ref_options.hdr_ratio = f.hdr_ratio;
    ref_options.iir_filter_strength = 0.5f;
    EXPECT_LE(MaxStepDifference(ReadTexture2D(output.ref()),
                                reference.Run(scene, nullptr, size.width,
                                              size.height, ref_options)),
              1);
  }
}

// `creation_output` is the output extent at construction; the creation input is always 320 x 240,
// and `line` is a substring the log must contain.
struct RefusedRun {
  const char* name;
  vexa::Size creation_output;
  vexa::Size input, output;
  GLenum output_format;
  float hdr_ratio;
  const char* line;
};

TEST_F(LinearRgbPipelineTest, RefusedRunsLogTheirLineAndLeaveTheOutput) {
  const RefusedRun cases[] = {
      {"input of other extents", {320, 240}, {160, 240}, {160, 240}, GL_RGBA8, 2.0f,
       "input did not have expected extents: 160x240 vs. 320x240"},
      {"output of other extents", {320, 240}, {320, 240}, {160, 120}, GL_RGBA8, 2.0f,
       "output did not have expected extents."},
      {"smaller output without a fixed output size", {0, 0}, {320, 240}, {160, 120},
       GL_RGBA8, 2.0f, "Downsampling to output resolution is disabled!"},
      {"no HDR ratio", {320, 240}, {320, 240}, {320, 240}, GL_RGBA8, 0.0f,
       "hdr_ratio should be > 0 when using the 1x2 hdr ratio model. Got: 0"},
      {"NaN HDR ratio", {320, 240}, {320, 240}, {320, 240}, GL_RGBA8, std::nanf(""),
       "hdr_ratio should be > 0 when using the 1x2 hdr ratio model. Got: nan"},
      {"output that cannot be drawn into", {320, 240}, {320, 240}, {320, 240},
       GL_RGB9_E5, 2.0f, "output texture cannot be rendered to."},
  };
  for (const RefusedRun& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses a new pipeline, so `current_grid()` staying null shows that the refusal made
    // no grid.
    LinearRgbPipeline pipeline(Creation({320, 240}, c.creation_output), *model_);
    ASSERT_TRUE(pipeline.IsValid());
    const vexa::gles::Texture2D input =
        Upload(HdrScene(c.input.width, c.input.height, 2.0f, 1));
    vexa::gles::Texture2D output(c.output_format, c.output.width,
                                 c.output.height, 1);
    // Only RGBA8 outputs are prefilled and checked. 0.5 is stored as 128/255 ≈ 0.502, within the
    // 1/255 tolerance below.
    if (c.output_format == GL_RGBA8) {
      UploadTexture2D(output.ref(),
                      std::vector<float>(c.output.width * c.output.height * 4,
                                         0.5f));
    }
    LinearRgbPipeline::RunOptions options;
    options.hdr_ratio = c.hdr_ratio;
    vexa::ScopedLogCapture log;
    EXPECT_FALSE(pipeline.Run(input.ref(), {}, output.ref(), options));
    EXPECT_THAT(log.text(), HasSubstr(c.line));
    // A fresh pipeline that refused its only frame has no grid.
    EXPECT_EQ(pipeline.current_grid(), nullptr);
    if (c.output_format == GL_RGBA8) {
      for (float v : ReadTexture2D(output.ref())) {
        ASSERT_NEAR(v, 0.5f, 1.0f / 255);
      }
    }
  }
}

TEST_F(LinearRgbPipelineTest, RefusedConstructions) {
  struct Case {
    const char* name;
    vexa::Size in, out;
    GLenum format;
    const char* line;
  };
  // Outputs larger than the input on either axis are refused, as is an integer intermediate when
  // the output is smaller.
  const Case cases[] = {
      {"output wider", {320, 240}, {400, 240}, GL_RGBA16F,
       "SetInputOutputExtents(creation_options.input_extents"},
      {"output taller", {320, 240}, {320, 250}, GL_RGBA16F,
       "SetInputOutputExtents(creation_options.input_extents"},
      {"integer intermediate for a smaller output", {320, 240}, {160, 120},
       GL_RGBA8UI, "unsupported intermediate format: 0x8d7c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinearRgbPipeline::CreationOptions options = Creation(c.in, c.out);
    options.intermediate_format = c.format;
    vexa::ScopedLogCapture log;
    LinearRgbPipeline pipeline(options, *model_);
    EXPECT_FALSE(pipeline.IsValid());
    EXPECT_THAT(log.text(), HasSubstr(c.line));
  }
  // The format is only needed when the output is smaller.
  LinearRgbPipeline::CreationOptions same = Creation({320, 240}, {320, 240});
  same.intermediate_format = GL_RGBA8UI;
  // A temporary pipeline is enough; only IsValid is asked of it.
  EXPECT_TRUE(LinearRgbPipeline(same, *model_).IsValid());
}

TEST_F(LinearRgbPipelineTest, StateAfterASuccessfulRun) {
  LinearRgbPipeline pipeline(Creation({320, 240}, {160, 120}), *model_);
  ASSERT_TRUE(pipeline.IsValid());
  const vexa::gles::Texture2D input = Upload(HdrScene(320, 240, 2.0f, 1));
  vexa::gles::Texture2D output(GL_RGBA8, 160, 120, 1);
  // The viewport is set to an unrelated value first, so the later check shows that Run left it at
  // the output's 160 x 120.
  glViewport(1, 2, 3, 4);
  LinearRgbPipeline::RunOptions options;
  options.hdr_ratio = 2.0f;
  ASSERT_TRUE(pipeline.Run(input.ref(), {}, output.ref(), options));
  GLint value[4] = {};
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, value);
  EXPECT_EQ(value[0], 0);
  glGetIntegerv(GL_CURRENT_PROGRAM, value);
  EXPECT_EQ(value[0], 0);
  glGetIntegerv(GL_VIEWPORT, value);
  EXPECT_EQ(value[2], 160);
  EXPECT_EQ(value[3], 120);
  ASSERT_NE(pipeline.current_grid(), nullptr);
}

// The hue-transfer post-process: asked of a pipeline built without it, the
// output is rendered and the frame fails; built with it but not asked, the
// render is the plain road's; asked, the output is the transfer of the
// input's hue onto the render (kept at the intermediate format, RGBA16F).
TEST_F(LinearRgbPipelineTest, PostProcess) {
  const vexa::Size size{320, 240};
  const RgbaImage scene = HdrScene(size.width, size.height, 4.0f, 8);
  const vexa::gles::Texture2D input = Upload(scene);
  LinearRgbPipeline::RunOptions options;
  options.hdr_ratio = 4.0f;
  ReferenceRunOptions ref_options;
  ref_options.hdr_ratio = 4.0f;
  // The plain road at ratio 4, without post-process, serves as the expected render in the first
  // two checks.
  const RgbaImage plain = ReferenceLinearRgbRoad(*model_).Run(
      scene, nullptr, size.width, size.height, ref_options);

  LinearRgbPipeline without(Creation(size, size), *model_);
  ASSERT_TRUE(without.IsValid());
  vexa::gles::Texture2D output(GL_RGBA8, size.width, size.height, 1);
  // Post-processing is requested of a pipeline built without support for it.
  options.run_post_process = true;
  {
    vexa::ScopedLogCapture log;
    EXPECT_FALSE(without.Run(input.ref(), {}, output.ref(), options));
    EXPECT_THAT(log.text(), HasSubstr("Instance created with support_post_process "
                                      "== false, but post-processing was requested"));
  }
  // The frame failed, yet the output already holds the plain render.
  EXPECT_LE(MaxStepDifference(ReadTexture2D(output.ref()), plain), 1);

  LinearRgbPipeline::CreationOptions creation = Creation(size, size);
  creation.support_post_process = true;
  LinearRgbPipeline with(creation, *model_);
  ASSERT_TRUE(with.IsValid());
  // This pipeline supports post-processing, but it is not requested for this frame.
  options.run_post_process = false;
  ASSERT_TRUE(with.Run(input.ref(), {}, output.ref(), options));
  EXPECT_LE(MaxStepDifference(ReadTexture2D(output.ref()), plain), 1);

  options.run_post_process = true;
  ASSERT_TRUE(with.Run(input.ref(), {}, output.ref(), options));
  // The second frame's grid is the first's (no temporal blend asked), so
  // the render under the transfer is `plain` again.
  const HsvTransferProcessorOptions caps{1.7f, 8.0f};
  // The render under the transfer is taken at binary16, the intermediate format it is kept at.
  const RgbaImage target = RoundToHalf(plain);
  RgbaImage expected(size.width, size.height);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      // The scene is the source and the rounded render is the target, with the brightness and
      // saturation ranges from `caps`.
      const std::array<float, 3> rgb = ReferenceHueTransfer(
          {scene.at(x, y, 0), scene.at(x, y, 1), scene.at(x, y, 2)},
          {target.at(x, y, 0), target.at(x, y, 1), target.at(x, y, 2)},
          caps.BrightnessRange(), caps.SaturationRange());
      for (int c = 0; c < 3; ++c) expected.at(x, y, c) = rgb[c];
      // Alpha is fixed at 1, though MaxStepDifference ignores it.
      expected.at(x, y, 3) = 1.0f;
    }
  }
  // The transfer moves the picture well away from the plain render, so a
  // pipeline that skipped it, or transferred from another image, fails.
  ASSERT_GT(MaxStepDifference(ReadTexture2D(output.ref()), plain), 8);
  // One 8-bit step separates the transferred output from the CPU transfer.
  EXPECT_LE(MaxStepDifference(ReadTexture2D(output.ref()), expected), 1);
}

// The gray offset: the grid's mean lift of a pixel at the evaluation luma,
// clamped to the largest offset, added to every channel of the render.
TEST_F(LinearRgbPipelineTest, GrayOffsetMatchesTheCpuRoad) {
  const vexa::Size size{320, 240};
  const RgbaImage scene = HdrScene(size.width, size.height, 4.0f, 10);
  const vexa::gles::Texture2D input = Upload(scene);
  vexa::gles::Texture2D output(GL_RGBA8, size.width, size.height, 1);
  struct Case {
    const char* name;
    float eval_point, max_offset;
  };
  // At HDR ratio 4 the embedded curve lifts luma 0.1 by about 0.082 and
  // luma 0.6 by about 0.035.
  const Case cases[] = {
      {"luma 0.1, below the largest offset", 0.1f, 0.5f},
      {"luma 0.6, below the largest offset", 0.6f, 0.5f},
      {"luma 0.1, held at the largest offset", 0.1f, 0.02f},
  };
  ReferenceRunOptions plain_options;
  plain_options.hdr_ratio = 4.0f;
  const RgbaImage plain = ReferenceLinearRgbRoad(*model_).Run(
      scene, nullptr, size.width, size.height, plain_options);
  std::vector<RgbaImage> results;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pipeline and a new reference for each case keep the grids free of earlier frames.
    LinearRgbPipeline pipeline(Creation(size, size), *model_);
    ASSERT_TRUE(pipeline.IsValid());
    LinearRgbPipeline::RunOptions options;
    options.hdr_ratio = 4.0f;
    options.gray_offset_eval_point = c.eval_point;
    options.gray_offset_max = c.max_offset;
    ASSERT_TRUE(pipeline.Run(input.ref(), {}, output.ref(), options));
    ReferenceRunOptions ref_options = plain_options;
    ref_options.gray_offset_eval_point = c.eval_point;
    ref_options.gray_offset_max = c.max_offset;
    const RgbaImage expected = ReferenceLinearRgbRoad(*model_).Run(
        scene, nullptr, size.width, size.height, ref_options);
    const int steps = MaxStepDifference(ReadTexture2D(output.ref()), expected);
    std::cout << c.name << ": max |GPU - CPU| = " << steps << "/255\n";
    EXPECT_LE(steps, 1);
    // Each case's expected image is kept for the cross-case checks below.
    results.push_back(expected);
  }
  // Each input moves the result by more than the tolerance: the offset
  // itself, the evaluation point and the largest offset.
  EXPECT_GT(MaxStepDifference(ReadTexture2D(output.ref()), plain), 1);
  EXPECT_GT(MaxStepDifference(results[0].rgba, plain), 1);
  // The two evaluation points give different offsets: about 0.082 against about 0.035 lift.
  EXPECT_GT(MaxStepDifference(results[0].rgba, results[1]), 1);
  // The uncapped offset of about 21 steps against the capped 5 steps.
  EXPECT_GT(MaxStepDifference(results[0].rgba, results[2]), 1);
}

}  // namespace
}  // namespace gl
}  // namespace hdrnet
