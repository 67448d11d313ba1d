/*
 * Checks GpuCoeffPredictor against a CPU reference network and checks its refusals, on the GL
 * context that the GlTest fixture makes current. Models come either from layer specs through
 * MakeNetworkGraph or from the hdrnet_model generator's recipes. RunAndCompare uploads a
 * half-exact input image and runs PredictAndPermute into an AffineBilateralGrid. It reads every
 * row texture back slice by slice and compares it with ReferenceGrid, within a bound relative to
 * the largest reference coefficient. Other tests use a constant-prediction model and the embedded
 * model for exact values, and also check input allocation, layer texture sizes, shader defines,
 * restored GL bindings and logged reasons.
 */
#include "hdrnet/gl/gpu_coeff_predictor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/half.h"
#include "base/logging.h"
#include "gpu/gles/gl_test_fixture.h"
#include "gpu/gles/texels_for_test.h"
#include "hdrnet/gl/reference_network_for_test.h"
#include "hdrnet/graph_builder_for_test.h"
#include "hdrnet/saved_tf_model.h"
#include "hdrnet_model/recipes.h"
#include "kavo_camera_model_resources.h"

namespace hdrnet {
namespace gl {
namespace {

using ::hdrnet::testing::FirstLayerInput;
using ::hdrnet::testing::HdrnetLayers;
using ::hdrnet::testing::HwcImage;
using ::hdrnet::testing::LayerSpec;
using ::hdrnet::testing::MakeNetworkGraph;
using ::vexa::gles::testing::ReadTexels2D;
using ::vexa::gles::testing::ReadTexels3DLayer;
using ::vexa::gles::testing::WriteTexels2D;
using ::testing::HasSubstr;
using vexa::gles::Texture2D;

// Rounds through binary16. Values stored this way upload to GL_RGBA16F unchanged, so the GPU and
// the CPU reference start from identical inputs, and the expected values in the exact-equality
// tests are representable.
float Half(float v) { return static_cast<float>(half_float::half(v)); }

// A model of the given layers, input extents and grid shape.
struct TestModel {
  SavedTfModel model;
  // Kept beside the model because the reference network and DescribeNetwork need the parsed
  // GraphDef, while the model holds only its serialized bytes.
  tensorflow::GraphDef graph;
  AffineBilateralGridShape shape;
};

// The shape is copied field by field into the metadata, in the aggregate order width, height,
// depth, rows, cols. For example, {16, 12, 8, 1, 2} is a 16 wide, 12 high grid of depth 8 holding
// 1 x 2 matrices.
TestModel MakeModel(ModelType type, int height, int width, int channels,
                    const std::vector<LayerSpec>& layers, AffineBilateralGridShape shape,
                    uint32_t seed) {
  TestModel m;
  m.graph = MakeNetworkGraph(height, width, channels, layers, seed);
  m.model.coeff_prediction_proto_bytes = m.graph.SerializeAsString();
  m.model.metadata.set_model_type(type);
  auto* s = m.model.metadata.mutable_affine_bilateral_grid_shape();
  s->set_width(shape.width);
  s->set_height(shape.height);
  s->set_depth(shape.depth);
  s->set_rows(shape.rows);
  s->set_cols(shape.cols);
  m.shape = shape;
  return m;
}

// The embedded model's structure: 256 x 192 x 4 in, a 16 x 12 x 8 grid of
// 1 x 2 matrices out.
TestModel EmbeddedStructure(uint32_t seed, ModelType type = LUMA_WITH_HDR_RATIO) {
  // In every use of HdrnetLayers, the fourth argument equals depth x rows x cols of the grid: here
  // 16 = 8 x 1 x 2, later 32 = 8 x 1 x 4 and 60 = 5 x 3 x 4.
  return MakeModel(type, 192, 256, 4, HdrnetLayers(4, 8, 64, 16, 768), {16, 12, 8, 1, 2}, seed);
}

// A model of the generator's recipes, as the table loader gives it.
TestModel FromRecipe(const hdrnet_model::Model& recipe) {
  std::unique_ptr<SavedTfModel> saved = hdrnet_model::ToSavedTfModel(recipe);
  // Aborts the test binary when the recipe cannot be turned into a SavedTfModel, rather than
  // letting a null model reach the predictor.
  CHECK(saved != nullptr);
  TestModel m;
  m.model = *saved;
  m.graph = recipe.graph;
  // Taken from the recipe's own metadata, so the grid the test allocates has the shape the
  // predictor was built for.
  m.shape = AffineBilateralGridShapeFromProto(recipe.metadata.affine_bilateral_grid_shape());
  return m;
}

TestModel RandomRecipe(const hdrnet_model::NetworkStructure& structure, uint64_t seed) {
  return FromRecipe(hdrnet_model::BuildRandomModel(structure, seed));
}

// A smooth, positive test image (the network input), half-exact.
HwcImage InputImage(int height, int width, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(0.0f, 0.2f);
  HwcImage image(height, width, 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 4; ++c) {
        const float base = 0.4f + 0.3f * std::sin(0.05f * x * (c + 1)) * std::cos(0.07f * y);
        image.at(y, x, c) = Half(std::max(0.0f, base + noise(rng)));
      }
    }
  }
  return image;
}

Texture2D Upload(const HwcImage& image) {
  Texture2D texture(GL_RGBA16F, image.width, image.height, 1);
  // Fills the texture with the image's height x width x 4 floats; the caller keeps ownership of
  // the returned texture.
  WriteTexels2D(texture.id(), GL_RGBA16F, image.width, image.height, image.data);
  return texture;
}

// All row textures of the grid, layout as ReferenceGrid's.
std::vector<std::vector<float>> ReadGrid(const AffineBilateralGrid& grid) {
  const AffineBilateralGridShape& s = grid.shape();
  std::vector<std::vector<float>> rows;
  for (const vexa::gles::Texture3D& row : grid.rows()) {
    std::vector<float> texels;
    for (int z = 0; z < s.depth; ++z) {
      const std::vector<float> layer = ReadTexels3DLayer(row.id(), s.width, s.height, z);
      texels.insert(texels.end(), layer.begin(), layer.end());
    }
    rows.push_back(std::move(texels));
  }
  return rows;
}

// The network's convolutions accumulate in mediump, which llvmpipe (Mesa 22)
// evaluates at binary16: every layer adds rounding errors of about 2^-11 of
// its partial sums, and they pass through the following layers. Measured
// over the models below the grid differs from the reference by at most
// 2^-8.7 of its largest coefficient; 2^-6 leaves a margin of six while a
// wrong layer, tap, routing or layout moves values by the order of the
// coefficients themselves.
constexpr double kGridTolerance = 1.0 / 64;

struct Difference {
  // The largest |GPU - reference| over the compared components only.
  double max_abs = 0.0;
  // The largest |reference| over every component, padding included; the tolerance is scaled by it.
  double max_ref = 0.0;
};

// The size checks are EXPECTs, but both loops stop at the smaller size, so a mismatch fails the
// test without reading out of range.
Difference CompareGrids(const std::vector<std::vector<float>>& gpu,
                        const std::vector<std::vector<float>>& ref, int channels_per_cell) {
  Difference d;
  EXPECT_EQ(gpu.size(), ref.size());
  for (size_t r = 0; r < std::min(gpu.size(), ref.size()); ++r) {
    EXPECT_EQ(gpu[r].size(), ref[r].size());
    for (size_t i = 0; i < std::min(gpu[r].size(), ref[r].size()); ++i) {
      d.max_ref = std::max(d.max_ref, double{std::abs(ref[r][i])});
      // With 1 x 2 matrices, channels_per_cell is 2, so index 6 (6 % 4 = 2) is a padding component
      // and must be exactly zero.
      if (static_cast<int>(i % 4) >= channels_per_cell) {
        // What the predictor writes beyond the matrix's columns: zeros.
        EXPECT_EQ(gpu[r][i], 0.0f) << "row " << r << " value " << i;
        continue;
      }
      d.max_abs = std::max(d.max_abs, double{std::abs(gpu[r][i] - ref[r][i])});
    }
  }
  return d;
}

class GpuCoeffPredictorTest : public vexa::gles::GlTest {
 protected:
  // Runs the predictor and the reference on one input; expects the grids to
  // agree and returns the GPU's grid.
  std::vector<std::vector<float>> RunAndCompare(const TestModel& m, float hdr_ratio,
                                                FirstLayerInput first_layer,
                                                const std::string& what,
                                                const HwcImage* face = nullptr) {
    // The second argument is unused by the predictor.
    GpuCoeffPredictor predictor(m.model, false);
    EXPECT_TRUE(predictor.IsValid()) << what;
    // An invalid predictor must not be used, so the comparison stops here after recording the
    // failure.
    if (!predictor.IsValid()) return {};
    const Eigen::Vector2i extents = predictor.input_texture_extents();
    // Sized by the predictor's extents (x is the width). The fixed seed 5 gives every call the
    // same image.
    const HwcImage input = InputImage(extents.y(), extents.x(), 5);
    const Texture2D input_texture = Upload(input);
    // Stays empty without a face image; its ref() is then what a face model gets, and such a model
    // fails silently.
    Texture2D face_texture;
    if (face != nullptr) face_texture = Upload(*face);
    AffineBilateralGrid grid(m.shape);
    EXPECT_TRUE(predictor.PredictAndPermute(input_texture.ref(), face_texture.ref(), hdr_ratio,
                                            grid))
        << what;

    std::vector<LayerPlan> layers;
    EXPECT_TRUE(DescribeNetwork(m.graph, predictor.layers_info()[0].input_shape, &layers));
    // Mirrors the predictor, which raises the ratio of LUMA_WITH_HDR_RATIO models to at least 1:
    // 0.5 becomes 1 and 3 stays 3. Other types never read the ratio, so they get -1.
    const float effective = m.model.metadata.model_type() == LUMA_WITH_HDR_RATIO
                                ? std::max(1.0f, hdr_ratio)
                                : -1.0f;
    const HwcImage prediction =
        hdrnet::testing::RunReferenceNetwork(m.graph, layers, input, first_layer, effective, face);
    const std::vector<std::vector<float>> gpu = ReadGrid(grid);
    const Difference d = CompareGrids(gpu, hdrnet::testing::ReferenceGrid(prediction, m.shape, effective),
                                      m.shape.cols == 2 ? 2 : 4);
    // Without a nonzero reference, the relative bound below would pass on an all-zero grid.
    EXPECT_GT(d.max_ref, 0.0) << what;
    EXPECT_LE(d.max_abs, kGridTolerance * d.max_ref) << what;
    // The figure the tolerance is judged by.
    std::cout << what << ": max |GPU - CPU| = " << d.max_abs << " (largest coefficient "
              << d.max_ref << ")\n";
    return gpu;
  }
};

TEST_F(GpuCoeffPredictorTest, EmbeddedStructureMatchesTheCpuReference) {
  const TestModel m = RandomRecipe(hdrnet_model::EmbeddedStructure(), 101);
  RunAndCompare(m, 3.0f, FirstLayerInput::kHdrRatio, "embedded structure, hdr_ratio 3");
  // 0.5 is raised to 1, which takes the no-stretch path that ratio 3 does not.
  RunAndCompare(m, 0.5f, FirstLayerInput::kHdrRatio, "embedded structure, hdr_ratio 0.5");
}

TEST_F(GpuCoeffPredictorTest, DepthwiseVariantMatchesTheCpuReference) {
  // Splat convolutions each followed by a depthwise layer; a grid of depth
  // 16: two permute draws per row on an 8-attachment context.
  hdrnet_model::NetworkStructure s = hdrnet_model::EmbeddedStructure();
  s.splat_depthwise = true;
  s.grid_depth = 16;
  // LUMA ignores hdr_ratio, so 0 is accepted here, although an HDR-ratio model would refuse it.
  s.model_type = LUMA;
  RunAndCompare(RandomRecipe(s, 202), 0.0f, FirstLayerInput::kRgb, "depthwise variant");
}

TEST_F(GpuCoeffPredictorTest, ThreeByFourGridVariantMatchesTheCpuReference) {
  // A colour model: three row textures, 12 coefficients per depth slice.
  // Depth 16 takes two permute draws per row (at most 8 slices per draw),
  // the second starting at slice 8 of the prediction.
  for (int depth : {8, 16}) {
    hdrnet_model::NetworkStructure s = hdrnet_model::EmbeddedStructure();
    s.grid_rows = 3;
    s.grid_cols = 4;
    s.grid_depth = depth;
    s.model_type = COLOR;
    RunAndCompare(RandomRecipe(s, 303), 0.0f, FirstLayerInput::kRgb,
                  "3x4 grid variant, depth " + std::to_string(depth));
  }
}

TEST_F(GpuCoeffPredictorTest, SmallStructuresMatchTheCpuReference) {
  struct Case {
    const char* what;
    // Captureless lambdas convert to this function pointer, which keeps each case a plain
    // aggregate.
    void (*change)(hdrnet_model::NetworkStructure*);
  } cases[] = {
      {"three-channel input (GL_RGB16F first weights)",
       [](hdrnet_model::NetworkStructure* s) {
         s->input_channels = 3;
         // HDR-ratio and face models need a fourth input channel, so the three-channel case must
         // switch to LUMA.
         s->model_type = LUMA;
       }},
      {"hidden 3x3 prediction layers",
       [](hdrnet_model::NetworkStructure* s) {
         s->prediction_hidden_channels = {32, 16};
         s->prediction_kernel = 3;
         s->model_type = LUMA;
       }},
  };
  for (const Case& c : cases) {
    hdrnet_model::NetworkStructure s = hdrnet_model::SmallStructure();
    c.change(&s);
    RunAndCompare(RandomRecipe(s, 606), 0.0f, FirstLayerInput::kRgb, c.what);
  }
}

TEST_F(GpuCoeffPredictorTest, FaceModelReadsItsMaskAndNeedsIt) {
  hdrnet_model::NetworkStructure s = hdrnet_model::SmallStructure();
  s.model_type = LUMA_WITH_FACE;
  const TestModel m = RandomRecipe(s, 404);
  const HwcImage face = InputImage(s.input_height, s.input_width, 6);
  // Compares the face model's run with the reference, which reads the same mask image.
  RunAndCompare(m, 0.0f, FirstLayerInput::kFace, "face model", &face);

  GpuCoeffPredictor predictor(m.model, false);
  const Texture2D input = predictor.AllocateInputTexture(GL_RGBA16F);
  AffineBilateralGrid grid(m.shape);
  vexa::ScopedLogCapture log;
  // Without a mask, the run must fail while logging nothing, unlike the refusals in
  // RefusedRunsSayWhy.
  EXPECT_FALSE(predictor.PredictAndPermute(input.ref(), {}, 0.0f, grid));
  EXPECT_EQ(log.text(), "");
}

// A model whose prediction is (scale, bias) = (0.5, 0.25) in every cell.
TestModel ConstantPredictionModel() {
  std::vector<float> values(16);
  // Even positions hold the scale 0.5 and odd positions the bias 0.25, one (scale, bias) pair per
  // depth slice.
  for (int i = 0; i < 16; ++i) values[i] = i % 2 == 0 ? 0.5f : 0.25f;
  const hdrnet_model::ToneCurveRecipe recipe = hdrnet_model::EmbeddedToneCurveRecipe();
  return FromRecipe(hdrnet_model::BuildConstantGridModel(
      recipe.structure, hdrnet_model::ToneCurveGuideCoeffs(recipe), values));
}

TEST_F(GpuCoeffPredictorTest, HdrRatioStretchesTheScales) {
  const TestModel m = ConstantPredictionModel();
  GpuCoeffPredictor predictor(m.model, false);
  ASSERT_TRUE(predictor.IsValid());
  const Texture2D input = Upload(InputImage(192, 256, 7));
  struct Case {
    float hdr_ratio;
    float scale;  // every first coefficient
  } cases[] = {
      {0.5f, 1.0f},  // raised to 1: scale * 0 + 1
      {1.0f, 1.0f},
      {4.0f, 2.5f},  // 0.5 * 3 + 1
  };
  for (const Case& c : cases) {
    AffineBilateralGrid grid(m.shape);
    ASSERT_TRUE(predictor.PredictAndPermute(input.ref(), {}, c.hdr_ratio, grid));
    // A 1 x 2 grid has a single row texture, so row 0 holds every cell.
    const std::vector<float> texels = ReadGrid(grid)[0];
    for (size_t i = 0; i < texels.size(); i += 4) {
      ASSERT_EQ(texels[i], c.scale) << "hdr_ratio " << c.hdr_ratio << " texel " << i / 4;
      // The bias is never stretched, and components 2 and 3 are the zero padding.
      ASSERT_EQ(texels[i + 1], 0.25f);
      ASSERT_EQ(texels[i + 2], 0.0f);
      ASSERT_EQ(texels[i + 3], 0.0f);
    }
  }
  // Other model types never stretch.
  TestModel luma = m;
  // Same graph and weights as the constant model; only the type changes, so a ratio of 4 must
  // leave the scale at 0.5.
  luma.model.metadata.set_model_type(LUMA);
  GpuCoeffPredictor luma_predictor(luma.model, false);
  AffineBilateralGrid grid(m.shape);
  ASSERT_TRUE(luma_predictor.PredictAndPermute(input.ref(), {}, 4.0f, grid));
  EXPECT_EQ(ReadGrid(grid)[0][0], 0.5f);
}

// The embedded model predicts its tone curve's grid: slice z holds
// (a_z, 0) everywhere, a_z stretched by the HDR ratio.
TEST_F(GpuCoeffPredictorTest, EmbeddedModelPredictsItsToneCurve) {
  hdrnet::LoadTfModelOptions options;
  options.coeff_prediction_proto_filename = "frozen_graph.pb";
  options.guide_coeff_filenames.push_back("guide_coeffs.pb");
  options.model_metadata_proto_filename = "metadata.pb";
  // Loads the packaged graph, guide coefficients and metadata through the resource table, with the
  // file names given in options.
  const std::unique_ptr<SavedTfModel> model =
      SavedTfModelFromFileToc(kavo_camera_model_resources_create(), options);
  ASSERT_NE(model, nullptr);
  GpuCoeffPredictor predictor(*model, false);
  ASSERT_TRUE(predictor.IsValid());
  ASSERT_EQ(predictor.layers_info().size(), 12u);
  const Texture2D input = Upload(InputImage(192, 256, 9));
  AffineBilateralGrid grid(predictor.output_shape());
  const float ratio = 3.0f;
  ASSERT_TRUE(predictor.PredictAndPermute(input.ref(), {}, ratio, grid));
  const std::vector<float> texels = ReadGrid(grid)[0];
  const hdrnet_model::ToneCurveRecipe recipe = hdrnet_model::EmbeddedToneCurveRecipe();
  for (int z = 0; z < 8; ++z) {
    const float a = hdrnet_model::ToneCurveSliceCoefficient(recipe, z);
    // Rounded through half because the grid textures are GL_RGBA16F. With ratio 3, the value is a
    // * 2 + 1.
    const float expected = Half(a * (ratio - 1.0f) + 1.0f);
    for (int i = 0; i < 16 * 12; ++i) {
      // 16 * 12 is the width x height of one slice, so this is component 0 of cell i in slice z,
      // and + 1 is its bias.
      ASSERT_EQ(texels[(z * 16 * 12 + i) * 4], expected) << "slice " << z << " cell " << i;
      ASSERT_EQ(texels[(z * 16 * 12 + i) * 4 + 1], 0.0f) << "slice " << z << " cell " << i;
    }
  }
}

TEST_F(GpuCoeffPredictorTest, RefusedRunsSayWhy) {
  const TestModel m = ConstantPredictionModel();
  GpuCoeffPredictor predictor(m.model, false);
  ASSERT_TRUE(predictor.IsValid());
  const Texture2D input = predictor.AllocateInputTexture(GL_RGBA16F);
  // Has the network's extents, so only its integer format is at fault.
  const Texture2D integer_input(GL_RGBA8UI, 256, 192, 1);
  AffineBilateralGrid grid(m.shape);
  // Its depth of 4 differs from the model's grid, while width, height and matrix agree.
  AffineBilateralGrid other_grid({16, 12, 4, 1, 2});
  struct Case {
    const char* what;
    vexa::gles::Texture2DRef input;
    float hdr_ratio;
    const AffineBilateralGrid* grid;
    const char* line;
  } cases[] = {
      {"hdr_ratio 0", input.ref(), 0.0f, &grid,
       "hdr_ratio should be > 0 when using the 1x2 hdr ratio model. Got: 0"},
      {"hdr_ratio -1", input.ref(), -1.0f, &grid,
       "hdr_ratio should be > 0 when using the 1x2 hdr ratio model. Got: -1"},
      {"hdr_ratio NaN", input.ref(), std::numeric_limits<float>::quiet_NaN(), &grid,
       "hdr_ratio should be > 0 when using the 1x2 hdr ratio model. Got: nan"},
      {"integer input", integer_input.ref(), 2.0f, &grid,
       "input texture has an unsupported internal format."},
      {"grid of another depth", input.ref(), 2.0f, &other_grid,
       "Affine grid shape differs from the model's"},
  };
  for (const Case& c : cases) {
    vexa::ScopedLogCapture log;
    EXPECT_FALSE(predictor.PredictAndPermute(c.input, {}, c.hdr_ratio, *c.grid)) << c.what;
    EXPECT_THAT(log.text(), HasSubstr(c.line)) << c.what;
    // Each refusal logs exactly one line.
    EXPECT_EQ(log.lines().size(), 1u) << c.what;
  }
}

TEST_F(GpuCoeffPredictorTest, InputTextures) {
  const TestModel m = EmbeddedStructure(1);
  GpuCoeffPredictor predictor(m.model, false);
  ASSERT_TRUE(predictor.IsValid());
  const Texture2D input = predictor.AllocateInputTexture(GL_RGBA16F);
  EXPECT_EQ(input.width(), 256);
  EXPECT_EQ(input.height(), 192);
  EXPECT_EQ(input.internal_format(), static_cast<GLenum>(GL_RGBA16F));
  vexa::ScopedLogCapture log;
  // An integer format yields an invalid texture and exactly one message, with no further text.
  EXPECT_FALSE(predictor.AllocateInputTexture(GL_RGBA8UI).IsValid());
  EXPECT_EQ(log.text(), "input texture has an unsupported internal format.");
  // An 8-bit normalised input of another size is accepted.
  Texture2D rgba8(GL_RGBA8, 64, 48, 1);
  AffineBilateralGrid grid(m.shape);
  // The input is sampled bilinearly at the network's extents, so a 64 x 48 RGBA8 texture is
  // enough.
  EXPECT_TRUE(predictor.PredictAndPermute(rgba8.ref(), {}, 2.0f, grid));
}

TEST_F(GpuCoeffPredictorTest, LayersOfTheEmbeddedStructure) {
  const TestModel m = EmbeddedStructure(1);
  GpuCoeffPredictor predictor(m.model, false);
  ASSERT_TRUE(predictor.IsValid());
  EXPECT_EQ(predictor.GetModelType(), LUMA_WITH_HDR_RATIO);
  EXPECT_EQ(predictor.input_texture_extents(), Eigen::Vector2i(256, 192));
  EXPECT_EQ(predictor.output_shape().depth, 8);
  const std::vector<LayerParams>& layers = predictor.layers_info();
  ASSERT_EQ(layers.size(), 12u);
  // Convolution outputs are W * C / 4 texels wide: the prediction (layer 11) is 12 x 16 x 16, so
  // it is 16 * 16 / 4 = 64 wide and 12 high. Layers 6 and 7 are fully connected, 8 texels wide.
  // Layer 8 is the last fully-connected layer, a single row of 16 texels.
  const int widths[] = {256, 256, 256, 256, 128, 64, 8, 8, 16, 256, 256, 64};
  const int heights[] = {96, 48, 24, 12, 6, 3, 8, 4, 1, 12, 12, 12};
  for (size_t i = 0; i < layers.size(); ++i) {
    SCOPED_TRACE(layers[i].name);
    ASSERT_NE(layers[i].activations, nullptr);
    EXPECT_EQ(layers[i].activations->width(), widths[i]);
    EXPECT_EQ(layers[i].activations->height(), heights[i]);
    // Only the first layer has no input texture of its own, because it reads the caller's input.
    EXPECT_EQ(layers[i].input == nullptr, i == 0);
    ASSERT_NE(layers[i].biases, nullptr);
    EXPECT_TRUE(layers[i].biases->IsValid());
    ASSERT_NE(layers[i].weights, nullptr);
    EXPECT_TRUE(layers[i].weights->IsValid());
  }
  // The fused layer's bias is the last fully-connected output.
  EXPECT_EQ(layers[10].biases, layers[8].activations);
  // Layer 9 reads layer 3's activations rather than those of the layer just before it.
  EXPECT_EQ(layers[9].input, layers[3].activations);

  const std::vector<vexa::gles::ShaderModification> mods =
      GpuCoeffPredictor::GetShaderModifications({16, 12, 8, 1, 2});
  ASSERT_EQ(mods.size(), 2u);
  EXPECT_EQ(mods[0].filename, "inference_permute_1x2_es.frag");
  EXPECT_EQ(mods[1].filename, "inference_permute_3x4_es.frag");
  for (const auto& mod : mods) {
    ASSERT_EQ(mod.defines.size(), 4u);
    EXPECT_EQ(mod.defines[0].name, "MAX_COLOR_ATTACHMENTS_");
    EXPECT_EQ(mod.defines[0].value,
              std::to_string(vexa::gles::Framebuffer::MaxColorAttachments()));
    EXPECT_EQ(mod.defines[1].name, "AFFINE_GRID_WIDTH_");
    EXPECT_EQ(mod.defines[1].value, "16");
    EXPECT_EQ(mod.defines[2].name, "AFFINE_GRID_HEIGHT_");
    EXPECT_EQ(mod.defines[2].value, "12");
    EXPECT_EQ(mod.defines[3].name, "AFFINE_GRID_DEPTH_");
    EXPECT_EQ(mod.defines[3].value, "8");
  }
}

TEST_F(GpuCoeffPredictorTest, RunRestoresFramebufferAndVertexArray) {
  const TestModel m = ConstantPredictionModel();
  GpuCoeffPredictor predictor(m.model, false);
  const Texture2D input = predictor.AllocateInputTexture(GL_RGBA16F);
  AffineBilateralGrid grid(m.shape);
  GLuint fbo, vao;
  glGenFramebuffers(1, &fbo);
  glGenVertexArrays(1, &vao);
  // Binds a framebuffer and vertex array of the test's own, so restoring them differs from falling
  // back to 0.
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glBindVertexArray(vao);
  ASSERT_TRUE(predictor.PredictAndPermute(input.ref(), {}, 2.0f, grid));
  GLint draw = 0, read = 0, array = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &array);
  // Both the draw and the read binding must come back, since GL_FRAMEBUFFER set both.
  EXPECT_EQ(draw, static_cast<GLint>(fbo));
  EXPECT_EQ(read, static_cast<GLint>(fbo));
  EXPECT_EQ(array, static_cast<GLint>(vao));
  // Unbinds before deleting so later tests start from the default bindings.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindVertexArray(0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteVertexArrays(1, &vao);
}

// Models that cannot be built: each refusal names its reason, then the
// predictor's line with the grid shape.
TEST_F(GpuCoeffPredictorTest, ModelsThatCannotBeBuilt) {
  struct Case {
    const char* what;
    TestModel model;
    const char* line;
  };
  std::vector<Case> cases;
  {
    TestModel m = EmbeddedStructure(1);
    m.model.metadata.set_model_type(UNKNOWN_MODEL_TYPE);
    cases.push_back({"unknown model type", m, "Unsupported model type."});
  }
  {
    TestModel m = EmbeddedStructure(1);
    // Bytes that do not parse as a GraphDef. The expected text includes the shape dump and
    // total_num_elements 16 * 12 * 8 * 1 * 2 = 3072.
    m.model.coeff_prediction_proto_bytes = "\xff\xff\xff";
    cases.push_back({"graph bytes that do not parse", m,
                     "Failed to load TF model from a string_view.\nFailed to load model with "
                     "shape: AffineBilateralGridShape { .width = 16, .height = 12, .depth = 8, "
                     ".rows = 1, .cols = 2 }\ntotal_num_elements: 3072"});
  }
  {
    TestModel m = EmbeddedStructure(1);
    // An empty GraphDef parses, but it has no input node, so loading the weights fails.
    m.model.coeff_prediction_proto_bytes = tensorflow::GraphDef().SerializeAsString();
    cases.push_back({"a graph without the input node", m, "Failed to load weights.\n"});
  }
  {
    std::vector<LayerSpec> layers = HdrnetLayers(4, 8, 64, 16, 768);
    // Drops the last spec, the prediction layer.
    layers.pop_back();
    cases.push_back({"no prediction layer",
                     MakeModel(LUMA, 192, 256, 4, layers, {16, 12, 8, 1, 2}, 1),
                     "The graph structure is not supported."});
  }
  {
    std::vector<LayerSpec> layers = HdrnetLayers(4, 8, 64, 16, 768);
    // layers[11] is the prediction layer, the last of the twelve.
    layers[11].bias = false;
    cases.push_back({"a prediction layer without a bias",
                     MakeModel(LUMA, 192, 256, 4, layers, {16, 12, 8, 1, 2}, 1),
                     "has no bias node"});
  }
  // A depth of 4 needs 4 * 1 * 2 = 8 channels, but the network predicts 16.
  cases.push_back({"prediction of another depth",
                   MakeModel(LUMA, 192, 256, 4, HdrnetLayers(4, 8, 64, 16, 768),
                             {16, 12, 4, 1, 2}, 1),
                   "does not match the affine grid 12 x 16 x 8"});
  cases.push_back({"prediction of another width",
                   MakeModel(LUMA, 192, 256, 4, HdrnetLayers(4, 8, 64, 16, 768),
                             {8, 12, 8, 1, 2}, 1),
                   "The network's output 12 x 16 x 16 does not match"});
  {
    TestModel m = EmbeddedStructure(1);
    // With no grid shape, rows and cols read as 0.
    m.model.metadata.clear_affine_bilateral_grid_shape();
    cases.push_back({"metadata without a grid shape", m, "Unsupported affine grid matrix of 0 x 0"});
  }
  // The 32 channels equal 8 * 1 * 4, so only the matrix layout is refused.
  cases.push_back({"a 1 x 4 matrix",
                   MakeModel(LUMA, 192, 256, 4, HdrnetLayers(4, 8, 64, 32, 768),
                             {16, 12, 8, 1, 4}, 1),
                   "Unsupported affine grid matrix of 1 x 4"});
  // (A 1 x 2 grid of odd depth needs a channel count that is no multiple of 4.)
  cases.push_back({"an odd depth",
                   MakeModel(COLOR, 192, 256, 4, HdrnetLayers(4, 8, 64, 60, 768),
                             {16, 12, 5, 3, 4}, 1),
                   "An affine grid depth of 5 cannot be written in even batches"});
  cases.push_back({"an HDR-ratio model over three channels",
                   MakeModel(LUMA_WITH_HDR_RATIO, 192, 256, 3,
                             [] {
                               auto l = HdrnetLayers(4, 8, 64, 16, 768);
                               l[0].channels_in = 3;
                               return l;
                             }(),
                             {16, 12, 8, 1, 2}, 1),
                   "needs 4 network input channels, got 3"});
  for (const Case& c : cases) {
    vexa::ScopedLogCapture log;
    GpuCoeffPredictor predictor(c.model.model, false);
    EXPECT_FALSE(predictor.IsValid()) << c.what;
    EXPECT_THAT(log.text(), HasSubstr(c.line)) << c.what;
    // An unknown type logs only "Unsupported model type.", without the line naming the shape.
    if (std::string(c.what) != "unknown model type") {
      EXPECT_THAT(log.text(), HasSubstr("Failed to load model with shape: ")) << c.what;
    }
  }
}

}  // namespace
}  // namespace gl
}  // namespace hdrnet
