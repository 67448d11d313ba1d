// HDRnet model files built from recipes instead of training: the embedded
// model (a global tone curve driven by the HDR ratio), a near-identity
// model, a closed-form tone-curve model and seeded random weights, each for
// a network structure of the architecture the library reads (node names,
// shapes and layer kinds as the coefficient predictor expects them), plus
// variants that a loader must refuse.
//
//   hdrnet_model::Model model = hdrnet_model::BuildRandomModel(
//       hdrnet_model::SmallStructure(), /*seed=*/7);
//   std::unique_ptr<hdrnet::SavedTfModel> saved = hdrnet_model::ToSavedTfModel(model);
//
// See README.md for what the embedded model does to an image.
#ifndef VEXA_TOOLS_HDRNET_MODEL_RECIPES_H_
#define VEXA_TOOLS_HDRNET_MODEL_RECIPES_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "hdrnet/affine_bilateral_grid_shape.h"
#include "hdrnet/protos/guide_coeffs.pb.h"
#include "hdrnet/protos/model_metadata.pb.h"
#include "hdrnet/protos/tensorflow/graph.pb.h"
#include "hdrnet/saved_tf_model.h"

namespace hdrnet_model {

// The sizes of one coefficient network. Layers, in graph order (names after
// "inference/coefficients/"):
//   splat/conv<i>        3x3, stride 2, ReLU, output splat_channels[i-1]
//   splat/depthwise<i>   (when splat_depthwise) 3x3, stride 1, after conv<i>
//   global/conv<i>       3x3, stride 2, ReLU, output global_conv_channels[i-1]
//   global/fc<i>         ReLU except the last, output global_fc_channels[i-1]
//   local/conv<j>        3x3, stride 1, ReLU; the last has no bias node and
//                        is fused with the last fc output (plus ReLU)
//   prediction/conv<j>   prediction_kernel square, stride 1, ReLU except the
//                        last, whose output is depth * rows * cols channels
// Builders CHECK the sizes the architecture needs (see CheckStructure).
struct NetworkStructure {
  int input_height = 192;
  int input_width = 256;
  int input_channels = 4;
  std::vector<int> splat_channels = {8, 16, 32, 64};
  bool splat_depthwise = false;
  std::vector<int> global_conv_channels = {64, 64};
  std::vector<int> global_fc_channels = {256, 128, 64};
  std::vector<int> local_conv_channels = {64, 64};
  // Channels of the prediction layers before the last one.
  std::vector<int> prediction_hidden_channels = {};
  int prediction_kernel = 1;
  // width and height follow from the input and the splat layers; depth,
  // rows and cols are free (rows x cols = 1 x 2 or 3 x 4).
  int grid_depth = 8;
  int grid_rows = 1;
  int grid_cols = 2;
  hdrnet::ModelType model_type = hdrnet::LUMA_WITH_HDR_RATIO;
  // Knots per guide curve.
  int guide_knots = 16;
};

// The embedded model's structure (the default values above).
NetworkStructure EmbeddedStructure();
// A structure of the same kinds of layer for fast tests: input 48 x 64 x 4,
// splat 8, 16 (grid 16 x 12 x 8, 1 x 2), global conv 16, 16, fc 64, 32, 16,
// local 16, 16, prediction 16.
NetworkStructure SmallStructure();

// The grid shape the structure predicts.
hdrnet::AffineBilateralGridShape GridShape(const NetworkStructure& structure);
// An empty string for a structure the builders accept, else why not.
std::string CheckStructure(const NetworkStructure& structure);

// The three model files' messages.
struct Model {
  tensorflow::GraphDef graph;
  hdrnet::ModelMetadata metadata;
  hdrnet::GuideCoeffsProto guide_coeffs;
};

// The files' bytes: deterministic serialisation (map entries in key order),
// fields in number order.
struct ModelFiles {
  std::string frozen_graph;
  std::string metadata;
  std::string guide_coeffs;
};
ModelFiles SerializeModel(const Model& model);
// Writes "frozen_graph.pb", "metadata.pb" and "guide_coeffs.pb" into `dir`.
absl::Status WriteModelFiles(const Model& model, const std::string& dir);
// The model as the library's table loader gives it (null after its ERROR
// line when the loader refuses the files).
std::unique_ptr<hdrnet::SavedTfModel> ToSavedTfModel(const Model& model);

// --- Constant-grid recipes -------------------------------------------------
//
// Every weight is zero except those of the last prediction layer, and every
// bias is zero except the last fully-connected layer's, which is 1: the
// fused layer then outputs ReLU(0 + 1) = 1 at every position, and output
// channel c of the prediction is the weight W[c mod C][c] (C fused
// channels). The predicted grid is therefore the same in every cell (x, y)
// whatever the input, and carries exactly the chosen values (they are
// binary16 numbers, so the network's half-float storage keeps them).
//
// `slice_values` holds depth * rows * cols values in the prediction's
// channel order: value (z * rows + i) * cols + j is coefficient (i, j) of
// slice z. The structure must have no hidden prediction layers.
Model BuildConstantGridModel(const NetworkStructure& structure,
                             const hdrnet::GuideCoeffsProto& guide,
                             const std::vector<float>& slice_values);

// Output equal to input up to the renderer's epsilon: the identity guide
// (1 x 2: guide = luma; 3 x 4: guide = mean of R, G, B) and a grid of the
// identity transform. For LUMA_WITH_HDR_RATIO the first coefficient is 0,
// which the permute pass turns into the gain 0 * (r - 1) + 1 = 1 for every
// HDR ratio r; for other model types it is 1.
Model BuildNearIdentityModel(const NetworkStructure& structure);

// A global tone curve on luma, for the HDR-ratio model (1 x 2 grid):
//   T_r(l) = l * (1 + (r - 1) * a(l))
// r is the HDR ratio (at least 1 after the permute pass) and a(l), the lift,
//   a(l) = (R * (1 + (l / toe)^2)^(-gamma / 2) - 1) / (R - 1)  below the knee,
//   a(l) = 0                                                  from the knee up,
// with R = max_ratio and gamma = 2 ln R / ln(1 + (knee / toe)^2), so that a
// falls from 1 at black to 0 at the knee. At r = R the curve is
// R l (1 + (l / toe)^2)^(-gamma / 2): the full ratio in the deep shadows, a
// power law l^(1 - gamma) above the toe, the identity from the knee up;
// smaller ratios blend linearly towards the identity. Since every channel
// gets the same gain, a highlight at or above the knee keeps its colour
// instead of clipping its largest channel.
//
// The guide is the lift itself in depth-slice units: slice z (of D) sits
// where a = z / (D - 1), and every cell of it holds (z / (D - 1), 0) rounded
// to a multiple of 1/1024, so the gain the renderer interpolates linearly
// between two slices is 1 + (r - 1) a(l) at every luma, not only at the
// slices (within the guide's piecewise-linear approximation of a). Black
// reads the top slice and the knee the bottom one: the renderer's guide
// table is binary16, whose steps are finer near 0 (for 8 slices, 2^-14 at
// the knee's depth 1/16 against 2^-11 at 15/16), and a step of the guide
// moves the output by l times the gain's step, the most near the knee.
struct ToneCurveRecipe {
  NetworkStructure structure;
  double max_ratio = 12.0;
  double toe = 0.02;
  double knee = 0.8;
  // The guide's knots lie at knee * ((1 + s)^(i / (K - 1)) - 1) / s: denser
  // in the shadows, where a bends most.
  double knot_spread = 20.0;
};
ToneCurveRecipe EmbeddedToneCurveRecipe();
// a(l) and T_r(l).
double ToneCurveLift(const ToneCurveRecipe& recipe, double luma);
double ToneCurveLuma(const ToneCurveRecipe& recipe, double luma,
                     double hdr_ratio);
// The luma of slice z: a(l_z) = z / (D - 1) (the knee for z = 0).
double ToneCurveSliceLuma(const ToneCurveRecipe& recipe, int z);
// The first coefficient of every cell of slice z (the second is 0).
float ToneCurveSliceCoefficient(const ToneCurveRecipe& recipe, int z);
// The guide: ccm (-4 / knee, 4 - 1/256) (the curve's argument falls from
// 4 - 1/256, the centre of the last of the renderer's 1024 table samples
// over [-4, 4], at black to -1/256 at the knee: 512 samples), K knots of a
// piecewise-linear curve through (4 - 1/256 - 4 l_i / knee,
// (0.5 + (D - 1) a(l_i)) / D), below the centre of slice 0 from the knee
// up, and mix (1, 0). The guide of luma l is thus the depth coordinate of
// slice (D - 1) a(l), within the curve's piecewise-linear approximation.
hdrnet::GuideCoeffsProto ToneCurveGuideCoeffs(const ToneCurveRecipe& recipe);
Model BuildToneCurveModel(const ToneCurveRecipe& recipe);

// The embedded model: BuildToneCurveModel(EmbeddedToneCurveRecipe()).
Model BuildEmbeddedModel();

// The tone-curve model with a grid that also follows the picture, so that
// the grid filter's spatial passes have something to smooth: the first
// coefficient of every slice of cell (x, y) gains red_gain times the red
// value R of the network input at the cell's splat centre tap, input pixel
// (2^n (x + 1) - 1, 2^n (y + 1) - 1) for n splat layers. R reaches the
// prediction through the last channel of every splat and local layer (a
// centre tap of weight 1; the last fully-connected layer adds 0 to it), a
// channel the constant recipe leaves unread. For R a multiple of 1/128 in
// [0, 1] and red_gain 0.5 every step is exact in binary16, so a GPU network
// and a plain reference agree on the grid.
Model BuildRedFollowingToneCurveModel(const ToneCurveRecipe& recipe,
                                      float red_gain);

// --- Random weights --------------------------------------------------------
//
// Every weight uniform in +-sqrt(6 / fan_in), every bias in +-0.1, from a
// generator of our own seeded with `seed` (same seed, same bytes on any
// platform). Depthwise layers get one random 3 x 3 kernel shared by all
// channels (the library convolves every channel with channel 0's taps, so
// the graph says what the library computes). The guide is a random
// increasing curve per channel with a near-identity colour matrix.
Model BuildRandomModel(const NetworkStructure& structure, uint64_t seed);

// --- Variants that break the structure -------------------------------------

// Sets the "strides" attribute of the layer's convolution node (L +
// "/Conv2D", or L itself for a depthwise layer). CHECKs that it exists.
void SetLayerStrides(Model* model, absl::string_view layer,
                     const std::vector<int64_t>& strides);
// Removes every node of that exact name; returns how many.
int RemoveNodes(Model* model, absl::string_view name);

// Layer names as the graph holds them.
inline constexpr char kLayerPrefix[] = "inference/coefficients/";

}  // namespace hdrnet_model

#endif  // VEXA_TOOLS_HDRNET_MODEL_RECIPES_H_
