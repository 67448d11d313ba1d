// The recipes against a plain float evaluation of the coefficient network
// as the library's predictor computes it (layers found by name, padding
// (k - 1) / 2 at stride 1 and none at stride 2, depthwise layers with
// channel 0's taps and no padding, the fused local layer biased by the last
// fully-connected output, and the 1 x 2 permute's HDR-ratio gain).
#include "hdrnet_model/recipes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "hdrnet/saved_tf_model.h"

namespace hdrnet_model {
namespace {

using ::testing::ElementsAre;

// Row-major height-width-channel float image. at() writes with no bounds check, while get()
// returns 0 outside the image, which gives Conv and Depthwise their zero padding. For example,
// with w = 3 and c = 4, at(1, 2, 3) is element (1 * 3 + 2) * 4 + 3 = 23.
struct Tensor {
  int h = 0, w = 0, c = 0;
  std::vector<float> v;
  float& at(int y, int x, int ch) { return v[(static_cast<size_t>(y) * w + x) * c + ch]; }
  float get(int y, int x, int ch) const {
    if (y < 0 || x < 0 || y >= h || x >= w) return 0.0f;
    return v[(static_cast<size_t>(y) * w + x) * c + ch];
  }
};

// Float re-evaluation of a built Model's graph, used to see what grid a recipe actually produces.
// It holds a reference to the model, so the model must outlive it.
class Reference {
 public:
  // The map stores pointers into model.graph, so the graph must not gain or lose nodes while this
  // Reference is in use.
  explicit Reference(const Model& model) : model_(model) {
    for (const tensorflow::NodeDef& node : model.graph.node()) {
      nodes_.emplace(node.name(), &node);
    }
  }

  bool Has(const std::string& name) const { return nodes_.count(name) > 0; }

  // Reads a constant node's "value" tensor as raw little 4-byte floats and returns its shape
  // through dims. nodes_.at throws if the name is absent. For example, dims {3, 3, 16, 1} give n =
  // 144 floats from 576 bytes.
  std::vector<float> Values(const std::string& name, std::vector<int64_t>* dims) const {
    const tensorflow::TensorProto& t = nodes_.at(name)->attr().at("value").tensor();
    dims->clear();
    int64_t n = 1;
    for (const auto& d : t.tensor_shape().dim()) {
      dims->push_back(d.size());
      n *= d.size();
    }
    EXPECT_EQ(static_cast<int64_t>(t.tensor_content().size()), 4 * n) << name;
    std::vector<float> out(n);
    std::memcpy(out.data(), t.tensor_content().data(), 4 * n);
    return out;
  }

  // Probes kind1, kind2, … and stops at the first layer whose weights node is missing, so a gap
  // ends the count. With conv1, conv2 and conv4 present, it returns 2.
  int Count(const std::string& kind) const {
    int n = 0;
    while (Has(std::string(kLayerPrefix) + kind + std::to_string(n + 1) + "/weights")) ++n;
    return n;
  }

  // Weights are laid out kernel-row, kernel-column, input channel, output channel, with a square
  // kernel of dims[0]. The stride comes from the layer's Conv2D node. At stride 1 and k = 3 the
  // padding is 1 and the size is kept. At stride 2 there is no padding and the size halves,
  // rounding down: a 16 x 16 input gives 8 x 8, and output row 7 reads rows 14 to 16, with row 16
  // read as zeros.
  Tensor Conv(const std::string& layer, const Tensor& in, const float* fused_bias) const {
    std::vector<int64_t> dims;
    const std::vector<float> w = Values(layer + "/weights", &dims);
    const int k = dims[0], cin = dims[2], cout = dims[3];
    EXPECT_EQ(cin, in.c) << layer;
    const auto& strides = nodes_.at(layer + "/Conv2D")->attr().at("strides").list().i();
    const int s = strides[1];
    const int pad = s == 2 ? 0 : (k - 1) / 2;
    std::vector<float> bias(cout, 0.0f);
    // A fused bias replaces any biases node of the layer and must hold at least cout values.
    if (fused_bias != nullptr) {
      bias.assign(fused_bias, fused_bias + cout);
    } else if (Has(layer + "/biases")) {
      bias = Values(layer + "/biases", &dims);
    }
    // A fused layer always gets ReLU; otherwise ReLU applies only when the layer has a Relu node.
    const bool relu = fused_bias != nullptr || Has(layer + "/Relu");
    Tensor out{in.h / s, in.w / s, cout, {}};
    out.v.resize(static_cast<size_t>(out.h) * out.w * cout);
    for (int y = 0; y < out.h; ++y) {
      for (int x = 0; x < out.w; ++x) {
        for (int co = 0; co < cout; ++co) {
          float sum = 0.0f;
          for (int ky = 0; ky < k; ++ky) {
            for (int kx = 0; kx < k; ++kx) {
              for (int ci = 0; ci < cin; ++ci) {
                sum += in.get(y * s - pad + ky, x * s - pad + kx, ci) *
                       w[((ky * k + kx) * cin + ci) * cout + co];
              }
            }
          }
          sum += bias[co];
          out.at(y, x, co) = relu ? std::max(sum, 0.0f) : sum;
        }
      }
    }
    return out;
  }

  // Uses a fixed 3 x 3 window anchored at the top-left, with no padding, no bias and no ReLU. Each
  // tap reads w[t * dims[2]], which is channel 0's weight, for every channel. The stride comes
  // from the layer node itself rather than a Conv2D child.
  Tensor Depthwise(const std::string& layer, const Tensor& in) const {
    std::vector<int64_t> dims;
    const std::vector<float> w = Values(layer + "/weights", &dims);
    const int s = nodes_.at(layer)->attr().at("strides").list().i(1);
    Tensor out{in.h / s, in.w / s, in.c, {}};
    out.v.resize(static_cast<size_t>(out.h) * out.w * out.c);
    for (int y = 0; y < out.h; ++y) {
      for (int x = 0; x < out.w; ++x) {
        for (int ch = 0; ch < in.c; ++ch) {
          float sum = 0.0f;
          for (int t = 0; t < 9; ++t) {
            sum += w[t * dims[2]] * in.get(y * s + t / 3, x * s + t % 3, ch);
          }
          out.at(y, x, ch) = sum;
        }
      }
    }
    return out;
  }

  // Weights form a cin x cout matrix stored row by row. The output width is taken from the bias
  // length, so the weights must hold in.size() * b.size() values.
  std::vector<float> Fc(const std::string& layer, const std::vector<float>& in) const {
    std::vector<int64_t> dims;
    const std::vector<float> w = Values(layer + "/weights", &dims);
    const std::vector<float> b = Values(layer + "/biases", &dims);
    const size_t cin = in.size(), cout = b.size();
    std::vector<float> out(cout);
    for (size_t o = 0; o < cout; ++o) {
      float sum = 0.0f;
      for (size_t i = 0; i < cin; ++i) sum += in[i] * w[i * cout + o];
      sum += b[o];
      out[o] = Has(layer + "/Relu") ? std::max(sum, 0.0f) : sum;
    }
    return out;
  }

  // The grid values (x, y, channel) after the permute for a 1 x 2 model.
  Tensor Run(Tensor input, float hdr_ratio) const {
    const std::string p = kLayerPrefix;
    // A ratio below 1 is treated as 1. So at 0.5 the luma channel is plain luma and the final gain
    // a * (r - 1) + 1 is exactly 1.
    const float r = std::max(1.0f, hdr_ratio);
    // Only this model type rewrites channel 3 of the input, so the input must have at least four
    // channels. It becomes luma times the ratio, capped at 12.
    if (model_.metadata.model_type() == hdrnet::LUMA_WITH_HDR_RATIO) {
      for (int y = 0; y < input.h; ++y) {
        for (int x = 0; x < input.w; ++x) {
          const float luma = 0.298828f * input.at(y, x, 0) +
                             0.586914f * input.at(y, x, 1) + 0.114258f * input.at(y, x, 2);
          input.at(y, x, 3) = std::min(luma * r, 12.0f);
        }
      }
    }
    const int splat = Count("splat/conv");
    // Depthwise layers are interleaved only when there is one per splat conv. Otherwise they are
    // ignored.
    const bool depthwise = Count("splat/depthwise") == splat;
    Tensor t = input;
    for (int i = 1; i <= splat; ++i) {
      t = Conv(p + "splat/conv" + std::to_string(i), t, nullptr);
      if (depthwise) t = Depthwise(p + "splat/depthwise" + std::to_string(i), t);
    }
    // The splat output feeds both branches: the global convs and fully-connected layers on one
    // side, the local convs on the other.
    const Tensor splat_out = t;
    for (int i = 1; i <= Count("global/conv"); ++i) {
      t = Conv(p + "global/conv" + std::to_string(i), t, nullptr);
    }
    // The last global conv output is flattened in height-width-channel order to form the first
    // fully-connected input.
    std::vector<float> g = t.v;
    const int fcs = Count("global/fc");
    for (int i = 1; i <= fcs; ++i) g = Fc(p + "global/fc" + std::to_string(i), g);
    t = splat_out;
    const int locals = Count("local/conv");
    // Every local layer except the last runs unbiased-fused. The last takes the final
    // fully-connected output as its per-channel bias. With no local layers, "local/conv0" is
    // missing and nodes_.at throws.
    for (int j = 1; j < locals; ++j) {
      t = Conv(p + "local/conv" + std::to_string(j), t, nullptr);
    }
    t = Conv(p + "local/conv" + std::to_string(locals), t, g.data());
    for (int j = 1; j <= Count("prediction/conv"); ++j) {
      t = Conv(p + "prediction/conv" + std::to_string(j), t, nullptr);
    }
    // For 1 x 2 grids with an HDR ratio, even channels (column 0 of each slice) become gains and
    // odd channels are left as they are. For example, a = 0.5 at r = 3 gives 0.5 * 2 + 1 = 2.
    if (model_.metadata.affine_bilateral_grid_shape().cols() == 2 &&
        model_.metadata.model_type() == hdrnet::LUMA_WITH_HDR_RATIO) {
      for (size_t i = 0; i < t.v.size(); i += 2) t.v[i] = t.v[i] * (r - 1.0f) + 1.0f;
    }
    return t;
  }

 private:
  const Model& model_;
  std::map<std::string, const tensorflow::NodeDef*> nodes_;
};

// Fills the input with a linear congruential sequence. The top 24 bits of each state are scaled
// into [0, 1), so the same seed always gives the same tensor.
Tensor Input(const NetworkStructure& s, uint32_t seed) {
  Tensor t{s.input_height, s.input_width, s.input_channels, {}};
  uint32_t state = seed;
  for (int i = 0; i < t.h * t.w * t.c; ++i) {
    state = state * 1664525u + 1013904223u;
    t.v.push_back((state >> 8) * (1.0f / 16777216.0f));
  }
  return t;
}

// Every cell of every slice must hold the slice's gain in column 0 and zero in column 1, with
// exact float equality, for ratios both below and above 1.
TEST(ToneCurveRecipeTest, GridIsTheCurveInEveryCell) {
  ToneCurveRecipe recipe;
  recipe.structure = SmallStructure();
  const Model model = BuildToneCurveModel(recipe);
  ASSERT_NE(ToSavedTfModel(model), nullptr);
  const Reference reference(model);
  const int depth = recipe.structure.grid_depth;
  for (float ratio : {0.5f, 1.0f, 2.5f, 8.0f, 12.0f}) {
    SCOPED_TRACE(ratio);
    const Tensor grid = reference.Run(Input(recipe.structure, 3), ratio);
    // 12 x 16 is the grid SmallStructure gives this recipe.
    ASSERT_EQ(grid.h, 12);
    ASSERT_EQ(grid.w, 16);
    ASSERT_EQ(grid.c, 2 * depth);
    // The clamp matches Run's, so ratio 0.5 expects gain 1 just as ratio 1 does.
    const double r = std::max(1.0f, ratio);
    for (int z = 0; z < depth; ++z) {
      const float a = ToneCurveSliceCoefficient(recipe, z);
      const float gain = a * (static_cast<float>(r) - 1.0f) + 1.0f;
      for (int y = 0; y < grid.h; ++y) {
        for (int x = 0; x < grid.w; ++x) {
          ASSERT_EQ(grid.get(y, x, 2 * z), gain) << z << " " << x << " " << y;
          ASSERT_EQ(grid.get(y, x, 2 * z + 1), 0.0f);
        }
      }
      // The cell renders slice z's luma onto the curve (to the 1/1024
      // rounding of its coefficient).
      const double l = ToneCurveSliceLuma(recipe, z);
      // A coefficient off by at most 1/2048 moves gain * l by at most (r - 1) * l / 2048. The 1e-7
      // covers float error when r = 1.
      EXPECT_NEAR(gain * l, ToneCurveLuma(recipe, l, r), (r - 1) * l / 2048 + 1e-7);
    }
  }
  // Half-float storage keeps the coefficients exactly.
  for (int z = 0; z < depth; ++z) {
    const float a = ToneCurveSliceCoefficient(recipe, z);
    EXPECT_EQ(a * 1024.0f, std::round(a * 1024.0f));
    EXPECT_GE(a, 0.0f);
    EXPECT_LE(a, 1.0f);
  }
  // The first slice carries no gain and the last carries the full ratio, so the coefficients span
  // [0, 1] end to end.
  EXPECT_EQ(ToneCurveSliceCoefficient(recipe, 0), 0.0f);
  EXPECT_EQ(ToneCurveSliceCoefficient(recipe, depth - 1), 1.0f);
}

// The guide puts slice z's luma at the centre of slice z (within its
// 16-knot chord of a: a twentieth of a slice), black at the last centre
// and everything from the knee up at or below the first (the grid's clamp
// reads slice 0 there).
TEST(ToneCurveRecipeTest, GuideReachesSliceCentres) {
  const ToneCurveRecipe recipe = EmbeddedToneCurveRecipe();
  const hdrnet::GuideCoeffsProto guide = ToneCurveGuideCoeffs(recipe);
  const int depth = recipe.structure.grid_depth;
  // Evaluates the guide as the affine map t = ccm[0] * luma + ccm[1], followed by a sum of
  // slope-weighted ramps max(t - shift, 0), which makes it a piecewise-linear function of luma.
  auto curve = [&](double luma) {
    const double t = guide.ccm().data_row_major(0) * luma + guide.ccm().data_row_major(1);
    double f = 0.0;
    for (int k = 0; k < guide.shifts().cols(); ++k) {
      f += guide.slopes().data_row_major(k) *
           std::max(t - guide.shifts().data_row_major(k), 0.0);
    }
    return f;
  };
  for (int z = 0; z < depth; ++z) {
    EXPECT_NEAR(curve(ToneCurveSliceLuma(recipe, z)), (z + 0.5) / depth, 1.0 / (20 * depth)) << z;
  }
  // Black lands at the centre of the last slice, (depth - 0.5) / depth.
  EXPECT_NEAR(curve(0.0), (depth - 0.5) / depth, 1e-5);
  EXPECT_NEAR(curve(recipe.knee), 0.5 / depth, 1e-5);
  for (double luma : {recipe.knee + 0.01, 1.0, 3.0}) {
    EXPECT_LE(curve(luma), 0.5 / depth) << luma;
    EXPECT_GE(curve(luma), 0.0) << luma;
  }
  // Starts above any guide value, so the first step always passes. The guide must then strictly
  // fall over 1001 samples from black to the knee.
  double previous = 2.0;
  for (int i = 0; i <= 1000; ++i) {
    const double g = curve(recipe.knee * i / 1000.0);
    EXPECT_LT(g, previous) << i;
    previous = g;
  }
}

// What the curve promises at every HDR ratio up to the largest: a
// highlight from luma 0.8 up gains at most 5 % (none at all from the knee
// up), luma 0.01 gains at least 0.9 r, and the curve never falls.
TEST(ToneCurveRecipeTest, CurveShape) {
  const ToneCurveRecipe recipe = EmbeddedToneCurveRecipe();
  // The knee must be at or below 0.8 for the highlight promise to follow from the
  // identity-above-knee check.
  ASSERT_LE(recipe.knee, 0.8);
  for (double r : {1.0, 1.5, 2.0, 4.0, 8.0, 12.0}) {
    SCOPED_TRACE(r);
    EXPECT_DOUBLE_EQ(ToneCurveLuma(recipe, 0.0, r), 0.0);
    EXPECT_DOUBLE_EQ(ToneCurveLuma(recipe, 1.0, r), 1.0);
    EXPECT_GE(ToneCurveLuma(recipe, 0.01, r), 0.9 * r * 0.01);
    double previous = 0.0;
    for (int i = 1; i <= 1000; ++i) {
      const double l = i / 1000.0;
      const double out = ToneCurveLuma(recipe, l, r);
      EXPECT_GE(out, previous) << l;
      // The output never exceeds the plain gain r * l, nor 1.
      EXPECT_LE(out, std::min(r * l, 1.0) + 1e-12) << l;
      if (l >= recipe.knee) {
        // From the knee up, the curve is exactly the identity, with no gain at all.
        EXPECT_EQ(out, l);
      }
      previous = out;
    }
  }
  // Identity at ratio 1; at the largest ratio the full ratio near black and
  // a power law above the toe.
  EXPECT_DOUBLE_EQ(ToneCurveLuma(recipe, 0.3, 1.0), 0.3);
  // This gamma makes the gain 12 * (1 + (knee / toe)^2)^(-gamma / 2) equal 12 * 12^-1 = 1 at the
  // knee, which is why the curve meets the identity there.
  const double gamma = 2 * std::log(12.0) / std::log1p(std::pow(recipe.knee / recipe.toe, 2));
  EXPECT_NEAR(ToneCurveLuma(recipe, 0.3, 12.0),
              12 * 0.3 * std::pow(1 + std::pow(0.3 / recipe.toe, 2), -gamma / 2), 1e-12);
  EXPECT_NEAR(ToneCurveLuma(recipe, 1e-6, 12.0) / 1e-6, 12.0, 1e-6);
  // The curve meets the identity at the knee.
  EXPECT_NEAR(ToneCurveLuma(recipe, recipe.knee - 1e-9, 12.0), recipe.knee, 1e-8);
}

// Builds a near-identity model for a 1 x 2 grid with an HDR ratio, a 1 x 2 luma grid and a 3 x 4
// colour grid, then checks the coefficients at one grid cell, (5, 7), of every slice.
TEST(NearIdentityRecipeTest, GridIsIdentity) {
  struct Case {
    const char* name;
    hdrnet::ModelType type;
    int rows, cols;
  };
  const Case cases[] = {{"hdr_ratio", hdrnet::LUMA_WITH_HDR_RATIO, 1, 2},
                        {"luma", hdrnet::LUMA, 1, 2},
                        {"colour", hdrnet::COLOR, 3, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkStructure s = SmallStructure();
    s.model_type = c.type;
    s.grid_rows = c.rows;
    s.grid_cols = c.cols;
    const Model model = BuildNearIdentityModel(s);
    std::unique_ptr<hdrnet::SavedTfModel> saved = ToSavedTfModel(model);
    ASSERT_NE(saved, nullptr);
    // The guide's lookup tables number as many as the grid has rows.
    EXPECT_EQ(saved->guide_coeffs[0].LutChannels(), c.rows);
    const Tensor grid = Reference(model).Run(Input(s, 5), 6.0f);
    ASSERT_EQ(grid.c, s.grid_depth * c.rows * c.cols);
    for (int z = 0; z < s.grid_depth; ++z) {
      for (int i = 0; i < c.rows; ++i) {
        for (int j = 0; j < c.cols; ++j) {
          // One-row grids expect 1 only in column 0. For 3 x 4, the expected values are the 3 x 3
          // identity, with column 3 at zero. Channel (z * rows + i) * cols + j holds slice z's row
          // i, column j.
          const float expected = (c.rows == 1 ? j == 0 : i == j) ? 1.0f : 0.0f;
          EXPECT_EQ(grid.get(5, 7, (z * c.rows + i) * c.cols + j), expected);
        }
      }
    }
  }
}

// Each case changes one aspect of SmallStructure. The structure must pass CheckStructure, and the
// random model must convert, have shapes the loader supports, and evaluate to a grid of
// GridShape's size.
TEST(RandomRecipeTest, VariantsEvaluateAndLoad) {
  struct Case {
    const char* name;
    void (*change)(NetworkStructure*);
  };
  const Case cases[] = {
      {"small", [](NetworkStructure*) {}},
      {"depthwise", [](NetworkStructure* s) { s->splat_depthwise = true; }},
      {"grid_3x4",
       [](NetworkStructure* s) {
         s->grid_rows = 3;
         s->grid_cols = 4;
         s->model_type = hdrnet::COLOR;
       }},
      {"rgb_input_hidden_prediction",
       [](NetworkStructure* s) {
         s->input_channels = 3;
         s->model_type = hdrnet::LUMA;
         s->prediction_hidden_channels = {8};
         s->prediction_kernel = 3;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkStructure s = SmallStructure();
    c.change(&s);
    ASSERT_EQ(CheckStructure(s), "");
    const Model model = BuildRandomModel(s, 11);
    std::unique_ptr<hdrnet::SavedTfModel> saved = ToSavedTfModel(model);
    ASSERT_NE(saved, nullptr);
    EXPECT_TRUE(hdrnet::HasSupportedShapes(saved->guide_coeffs[0]));
    const Tensor grid = Reference(model).Run(Input(s, 9), 3.0f);
    const hdrnet::AffineBilateralGridShape shape = GridShape(s);
    EXPECT_EQ(grid.w, shape.width);
    EXPECT_EQ(grid.h, shape.height);
    EXPECT_EQ(grid.c, shape.depth * shape.rows * shape.cols);
    float lo = grid.v[0], hi = grid.v[0];
    for (float v : grid.v) {
      ASSERT_TRUE(std::isfinite(v));
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    // The spread across the grid must be neither flat nor over 100, and every value must be
    // finite.
    EXPECT_GT(hi - lo, 0.01f) << "random weights should not give a flat grid";
    EXPECT_LT(hi - lo, 100.0f);
  }
}

TEST(RandomRecipeTest, DepthwiseKernelIsSharedByChannels) {
  NetworkStructure s = SmallStructure();
  s.splat_depthwise = true;
  const Model model = BuildRandomModel(s, 4);
  std::vector<int64_t> dims;
  const std::vector<float> w = Reference(model).Values(
      std::string(kLayerPrefix) + "splat/depthwise2/weights", &dims);
  // Depthwise weights are 3 x 3 taps over 16 channels with multiplier 1. Channel c of tap t sits
  // at t * 16 + c.
  EXPECT_THAT(dims, ElementsAre(3, 3, 16, 1));
  for (int tap = 0; tap < 9; ++tap) {
    for (int c = 1; c < 16; ++c) EXPECT_EQ(w[tap * 16 + c], w[tap * 16]);
  }
}

// The same seed must reproduce the graph and guide bytes, while a different seed changes both.
// Metadata depends only on the structure.
TEST(RandomRecipeTest, SeedDecidesTheBytes) {
  const NetworkStructure s = SmallStructure();
  const ModelFiles a = SerializeModel(BuildRandomModel(s, 1));
  const ModelFiles b = SerializeModel(BuildRandomModel(s, 1));
  const ModelFiles c = SerializeModel(BuildRandomModel(s, 2));
  EXPECT_EQ(a.frozen_graph, b.frozen_graph);
  EXPECT_EQ(a.guide_coeffs, b.guide_coeffs);
  EXPECT_NE(a.frozen_graph, c.frozen_graph);
  EXPECT_NE(a.guide_coeffs, c.guide_coeffs);
  EXPECT_EQ(a.metadata, c.metadata);
}

TEST(VariantTest, StridesAndMissingNodes) {
  Model model = BuildRandomModel(SmallStructure(), 3);
  const std::string conv2 = std::string(kLayerPrefix) + "splat/conv2";
  // SetLayerStrides writes the layer's Conv2D node. The loop below finds it by that name.
  SetLayerStrides(&model, conv2, {1, 2, 1, 1});
  for (const tensorflow::NodeDef& node : model.graph.node()) {
    if (node.name() == conv2 + "/Conv2D") {
      EXPECT_THAT(node.attr().at("strides").list().i(), ElementsAre(1, 2, 1, 1));
    }
  }
  const int before = model.graph.node_size();
  // RemoveNodes returns how many nodes it dropped, so a second removal of the same name returns 0
  // and the node count falls by exactly two.
  EXPECT_EQ(RemoveNodes(&model, conv2 + "/weights"), 1);
  EXPECT_EQ(RemoveNodes(&model, "lowres_input"), 1);
  EXPECT_EQ(RemoveNodes(&model, "lowres_input"), 0);
  EXPECT_EQ(model.graph.node_size(), before - 2);
}

// Each case makes one change to SmallStructure that CheckStructure must refuse with a non-empty
// message, while the embedded structure must be accepted.
TEST(StructureTest, RefusedStructures) {
  struct Case {
    const char* name;
    void (*change)(NetworkStructure*);
  };
  const Case cases[] = {
      {"no_global_fc", [](NetworkStructure* s) { s->global_fc_channels.clear(); }},
      {"fc_not_rows_of_8_texels", [](NetworkStructure* s) { s->global_fc_channels[0] = 48; }},
      {"fc_and_fusion_disagree", [](NetworkStructure* s) { s->global_fc_channels.back() = 8; }},
      {"grid_2x3", [](NetworkStructure* s) { s->grid_rows = 2, s->grid_cols = 3; }},
      {"odd_depth", [](NetworkStructure* s) { s->grid_depth = 7; }},
      {"channels_not_multiple_of_4", [](NetworkStructure* s) { s->splat_channels[0] = 6; }},
      {"input_too_small", [](NetworkStructure* s) { s->input_height = 8; }},
  };
  for (const Case& c : cases) {
    NetworkStructure s = SmallStructure();
    c.change(&s);
    EXPECT_NE(CheckStructure(s), "") << c.name;
  }
  EXPECT_EQ(CheckStructure(EmbeddedStructure()), "");
}

}  // namespace
}  // namespace hdrnet_model
