/*
 * Tests the graph readers and DescribeNetwork against graphs built in memory from LayerSpec lists
 * and against the graph embedded in the camera model resources. Refusal tests capture the log and
 * check both the false result and the ERROR text, because that line is the only record of why a
 * graph was refused. The Describe helper runs DescribeNetwork under one capture, so a case can
 * also require that a refusal wrote exactly one line. Each case changes a LayerSpec list from
 * HdrnetLayers, or a built graph, before describing it.
 */
#include "hdrnet/network_desc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/logging.h"
#include "kavo_camera_model_resources.h"
#include "hdrnet/graph_builder_for_test.h"
#include "hdrnet/graph_util.h"

namespace hdrnet {
namespace gl {
namespace {

using ::hdrnet::testing::AddConst;
using ::hdrnet::testing::AddConv2D;
using ::hdrnet::testing::AddNode;
using ::hdrnet::testing::HdrnetLayers;
using ::hdrnet::testing::LayerSpec;
using ::hdrnet::testing::MakeNetworkGraph;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Layer names are compared with this prefix prepended, or stripped with sizeof(kP) - 1, which
// leaves out the terminating null.
constexpr char kP[] = "inference/coefficients/";

// The embedded model's structure: 192 x 256 x 4 in, 12 x 16 x 16 out.
std::vector<LayerSpec> EmbeddedLayers() { return HdrnetLayers(4, 8, 64, 16, 768); }

// A list reader returns nothing for a string attribute, and a string reader returns "" for a list
// or a missing attribute, so an attribute of the wrong kind reads as absent.
TEST(GraphUtilTest, AttributeReaders) {
  tensorflow::GraphDef graph;
  tensorflow::NodeDef* conv = AddConv2D(&graph, "c", {1, 2, 2, 1});
  EXPECT_THAT(GetListAttr(*conv, "strides"), ElementsAre(1, 2, 2, 1));
  EXPECT_TRUE(GetListAttr(*conv, "data_format").empty());  // a string, not a list
  EXPECT_TRUE(GetListAttr(*conv, "missing").empty());
  EXPECT_EQ(GetStringAttr(*conv, "data_format"), "NHWC");
  EXPECT_EQ(GetStringAttr(*conv, "strides"), "");
  EXPECT_EQ(GetStringAttr(*conv, "missing"), "");
}

TEST(GraphUtilTest, TensorContents) {
  tensorflow::GraphDef graph;
  tensorflow::NodeDef* full = AddConst(&graph, "full", {2, 2}, {1, 2, 3, 4});
  TensorContents t = GetTensorContents(*full);
  EXPECT_THAT(t.shape, ElementsAre(2, 2));
  EXPECT_THAT(t.data, ElementsAre(1, 2, 3, 4));
  EXPECT_THAT(GetTensorShape(*full), ElementsAre(2, 2));

  // Fewer bytes than elements leave zeros; more bytes are not read.
  tensorflow::NodeDef* short_node = AddConst(&graph, "short", {3}, {7});
  EXPECT_THAT(GetTensorContents(*short_node).data, ElementsAre(7, 0, 0));
  tensorflow::NodeDef* long_node = AddConst(&graph, "long", {2}, {1, 2, 3, 4});
  EXPECT_THAT(GetTensorContents(*long_node).data, ElementsAre(1, 2));

  // A scalar has one element.
  tensorflow::NodeDef* scalar = AddConst(&graph, "scalar", {}, {5});
  EXPECT_THAT(GetTensorContents(*scalar).data, ElementsAre(5));
}

// Each case spoils one attribute of a valid four-element constant. The tensor read must then be
// empty, and the log must hold exactly one line containing the case's text.
TEST(GraphUtilTest, UnreadableTensorsAreEmptyWithTheirLine) {
  struct Case {
    const char* what;
    void (*spoil)(tensorflow::NodeDef*);
    const char* line;  // nullptr: the tensor reads
  } cases[] = {
      {"no dtype", [](tensorflow::NodeDef* n) { n->mutable_attr()->erase("dtype"); },
       "Expecting node dtype of DT_FLOAT"},
      {"int dtype",
       [](tensorflow::NodeDef* n) { (*n->mutable_attr())["dtype"].set_type(tensorflow::DT_INT32); },
       "Expecting node dtype of DT_FLOAT"},
      {"no value", [](tensorflow::NodeDef* n) { n->mutable_attr()->erase("value"); },
       "Expecting node value to be a tensor"},
      {"value is a string", [](tensorflow::NodeDef* n) { (*n->mutable_attr())["value"].set_s("x"); },
       "Expecting node value to be a tensor"},
      {"negative dimension",
       [](tensorflow::NodeDef* n) {
         (*n->mutable_attr())["value"].mutable_tensor()->mutable_tensor_shape()->mutable_dim(0)->set_size(-3);
       },
       "negative or too large dimension"},
      {"huge dimensions",
       [](tensorflow::NodeDef* n) {
         // Two dimensions of 2^20 each give 2^40 elements. The shape is refused as too large even
         // though each dimension fits on its own.
         auto* shape = (*n->mutable_attr())["value"].mutable_tensor()->mutable_tensor_shape();
         shape->mutable_dim(0)->set_size(1 << 20);
         shape->add_dim()->set_size(1 << 20);
       },
       "too large"},
      {"dimension beyond int",
       [](tensorflow::NodeDef* n) {
         (*n->mutable_attr())["value"].mutable_tensor()->mutable_tensor_shape()->mutable_dim(0)->set_size(
             int64_t{1} << 33);
       },
       "negative or too large dimension"},
  };
  // Each case gets a fresh graph, so one spoiled attribute cannot carry into the next case.
  for (const Case& c : cases) {
    tensorflow::GraphDef graph;
    tensorflow::NodeDef* node = AddConst(&graph, "t", {4}, {1, 2, 3, 4});
    c.spoil(node);
    vexa::ScopedLogCapture log;
    EXPECT_TRUE(GetTensorContents(*node).empty()) << c.what;
    EXPECT_THAT(log.text(), HasSubstr(c.line)) << c.what;
    EXPECT_EQ(log.lines().size(), 1u) << c.what;
  }
  // The shape reader is silent about a missing dtype or value.
  tensorflow::GraphDef graph;
  tensorflow::NodeDef* node = AddConst(&graph, "t", {4}, {});
  node->mutable_attr()->erase("dtype");
  vexa::ScopedLogCapture log;
  EXPECT_TRUE(GetTensorShape(*node).empty());
  EXPECT_TRUE(log.lines().empty());
}

// Duplicate names resolve to the first node in graph order, both for FindNode and for a layer read
// through GetConvParams.
TEST(GraphUtilTest, DuplicateNamesFindTheFirstNode) {
  tensorflow::GraphDef graph;
  AddConst(&graph, "w", {1}, {1});
  AddConst(&graph, "other", {1}, {2});
  AddConst(&graph, "w", {1}, {3});
  const NodeIndex index = BuildNodeIndex(graph);
  EXPECT_EQ(FindNode(index, "w"), 0);
  EXPECT_EQ(FindNode(index, "other"), 1);
  EXPECT_EQ(FindNode(index, "missing"), std::nullopt);

  // A layer read through the index sees the first node's weights only.
  tensorflow::GraphDef layer;
  const std::string l = std::string(kP) + "local/conv1";
  AddConst(&layer, l + "/weights", {3, 3, 4, 8}, {});
  // This second weights node, 5 x 5 with 12 outputs, is never seen: the read below reports 8
  // channels and a kernel of 3.
  AddConst(&layer, l + "/weights", {5, 5, 4, 12}, {});
  AddConv2D(&layer, l + "/Conv2D", {1, 1, 1, 1});
  int channels_out, stride, padding, loop_width, loop_height;
  Activation activation;
  // An empty input_shape is passed because GetConvParams does not use it.
  ASSERT_TRUE(GetConvParams(l, {}, layer, BuildNodeIndex(layer), &channels_out, &stride, &padding,
                            &loop_width, &loop_height, &activation));
  EXPECT_EQ(channels_out, 8);
  EXPECT_EQ(loop_height, 3);
}

// Only nodes under "inference/" ending in "/weights" or "/biases" are kept, in graph order. Conv2D
// nodes, "lowres_input", "other/..." and ".../weights/Read" are dropped. splat/conv1's weights
// take the channel count passed in (3), while the bias and fully-connected weights take 4.
TEST(GraphUtilTest, WeightsDescSelectsWeightAndBiasNodesInOrder) {
  tensorflow::GraphDef graph;
  for (const char* name :
       {"inference/coefficients/splat/conv1/weights", "inference/x/biases", "lowres_input",
        "inference/coefficients/splat/conv1/Conv2D", "other/fc/weights", "inference/weights",
        "inference/coefficients/global/fc1/weights", "inference/a/weights/Read"}) {
    AddNode(&graph, name, "Const");
  }
  const std::vector<WeightsDesc> descs = GetWeightsDesc(graph, 3);
  ASSERT_EQ(descs.size(), 4u);
  EXPECT_EQ(descs[0].name, "inference/coefficients/splat/conv1/weights");
  EXPECT_EQ(descs[0].image2d_num_channels, 3);
  EXPECT_EQ(descs[1].name, "inference/x/biases");
  EXPECT_EQ(descs[1].image2d_num_channels, 4);
  EXPECT_EQ(descs[2].name, "inference/weights");
  EXPECT_EQ(descs[3].name, "inference/coefficients/global/fc1/weights");
  EXPECT_EQ(descs[3].image2d_num_channels, 4);
}

TEST(GraphUtilTest, GraphDescCountsLayerKinds) {
  const GraphDesc embedded = GetGraphDesc(MakeNetworkGraph(192, 256, 4, EmbeddedLayers(), 1));
  EXPECT_EQ(embedded.num_low_level_conv, 4);
  EXPECT_EQ(embedded.num_low_level_depthwise, 0);
  EXPECT_EQ(embedded.num_global_conv, 2);
  EXPECT_EQ(embedded.num_global_fc, 3);
  EXPECT_EQ(embedded.num_local_conv, 2);
  EXPECT_EQ(embedded.num_fuse_conv, 1);

  const GraphDesc depthwise =
      GetGraphDesc(MakeNetworkGraph(48, 64, 4, HdrnetLayers(2, 8, 16, 16, 192, 4, true), 1));
  EXPECT_EQ(depthwise.num_low_level_conv, 2);
  EXPECT_EQ(depthwise.num_low_level_depthwise, 2);

  // A graph with no nodes counts zero of every kind, which DescribeNetwork then refuses.
  const GraphDesc empty = GetGraphDesc(tensorflow::GraphDef());
  EXPECT_EQ(empty.num_low_level_conv + empty.num_low_level_depthwise + empty.num_global_conv +
                empty.num_global_fc + empty.num_local_conv + empty.num_fuse_conv,
            0);
}

// Reads one convolution layer of kernel k and the given strides.
struct ConvRead {
  bool ok = false;
  int channels_out = 0, stride = 0, padding = 0, loop_width = 0, loop_height = 0;
  Activation activation = Activation::kNone;
};
// Builds one local convolution: weights of the given shape (k x k x 8 x 12 by default) with no
// data, a Conv2D with the given strides, and an optional Relu node. Only shapes and attributes are
// read, so the weight values do not matter.
ConvRead ReadConv(int k, const std::vector<int64_t>& strides, bool relu = true,
                  std::vector<int64_t> shape = {}) {
  tensorflow::GraphDef graph;
  const std::string l = std::string(kP) + "local/conv1";
  if (shape.empty()) shape = {k, k, 8, 12};
  AddConst(&graph, l + "/weights", shape, {});
  AddConv2D(&graph, l + "/Conv2D", strides);
  if (relu) AddNode(&graph, l + "/Relu", "Relu");
  ConvRead r;
  r.ok = GetConvParams(l, {}, graph, BuildNodeIndex(graph), &r.channels_out, &r.stride, &r.padding,
                       &r.loop_width, &r.loop_height, &r.activation);
  return r;
}

TEST(NetworkDescTest, ConvolutionPaddingAndLoops) {
  struct Case {
    int k, stride, padding;
  } cases[] = {{3, 1, 1}, {3, 2, 0}, {1, 1, 0}, {5, 1, 2}, {5, 2, 0}, {3, 3, 1}};
  for (const Case& c : cases) {
    const ConvRead r = ReadConv(c.k, {1, c.stride, c.stride, 1});
    ASSERT_TRUE(r.ok) << c.k << " " << c.stride;
    EXPECT_EQ(r.padding, c.padding) << c.k << " at stride " << c.stride;
    EXPECT_EQ(r.stride, c.stride);
    EXPECT_EQ(r.channels_out, 12);
    EXPECT_EQ(r.loop_width, c.k * 8 / 4);
    EXPECT_EQ(r.loop_height, c.k);
    EXPECT_EQ(r.activation, Activation::kReLU);
  }
  // Without a Relu node the activation is kNone.
  EXPECT_EQ(ReadConv(3, {1, 1, 1, 1}, false).activation, Activation::kNone);
}

TEST(NetworkDescTest, ConvolutionRefusals) {
  struct Case {
    const char* what;
    ConvRead read;
    const char* line;  // "" for a refusal without a line
  } cases[] = {
      {"strides [1, 2, 1, 1]", ReadConv(3, {1, 2, 1, 1}), ""},
      {"non-square kernel", ReadConv(3, {1, 1, 1, 1}, true, {3, 5, 8, 12}), ""},
      {"strides too short", ReadConv(3, {1, 2}), "needs strides"},
      {"zero stride", ReadConv(3, {1, 0, 0, 1}), "needs strides"},
      {"weights of rank 3", ReadConv(3, {1, 1, 1, 1}, true, {3, 3, 8}), "4 positive dimensions"},
      {"zero output channels", ReadConv(3, {1, 1, 1, 1}, true, {3, 3, 8, 0}),
       "4 positive dimensions"},
  };
  // Every case must be refused; the two with an empty line are checked below for silence.
  for (const Case& c : cases) EXPECT_FALSE(c.read.ok) << c.what;
  {
    vexa::ScopedLogCapture log;
    ReadConv(3, {1, 2, 1, 1});
    EXPECT_TRUE(log.lines().empty());
  }
  {
    vexa::ScopedLogCapture log;
    ReadConv(3, {1, 2});
    EXPECT_THAT(log.text(), HasSubstr("needs strides [1, s, s, 1]"));
  }
}

struct Described {
  bool ok = false;
  std::vector<LayerPlan> layers;
  std::string log;
};
// Runs DescribeNetwork under one log capture and returns the result, the plans and everything
// logged.
Described Describe(const tensorflow::GraphDef& graph, const Eigen::Vector3i& input) {
  Described d;
  vexa::ScopedLogCapture log;
  d.ok = DescribeNetwork(graph, input, &d.layers);
  d.log = log.text();
  return d;
}

TEST(NetworkDescTest, EmbeddedStructureHasTwelveLayersInOrder) {
  const Described d = Describe(MakeNetworkGraph(192, 256, 4, EmbeddedLayers(), 1), {192, 256, 4});
  ASSERT_TRUE(d.ok) << d.log;
  EXPECT_EQ(d.log, "");
  struct Expected {
    const char* name;
    Operation op;
    int stride, padding;
    Eigen::Vector3i in, out;
    Activation activation;
    int width, height;  // output texture
    int loop_width, loop_height;
  };
  const Operation C = Operation::kConvolution, F = Operation::kFullyConnected;
  const Activation R = Activation::kReLU, N = Activation::kNone;
  // Each stride-2 splat layer halves height and width. The width column is channels / 4 * pixel
  // width; global/conv2 gives 64 / 4 * 4 = 64. Fully-connected loop extents are the previous
  // texture: fc1 walks 64 x 3 and fc2 walks 8 x 8. prediction/conv1 has a 1 x 1 kernel over 64
  // channels, so padding is 0 and loop_width is 1 * 64 / 4 = 16.
  const Expected expected[] = {
      {"splat/conv1", C, 2, 0, {192, 256, 4}, {96, 128, 8}, R, 256, 96, 3, 3},
      {"splat/conv2", C, 2, 0, {96, 128, 8}, {48, 64, 16}, R, 256, 48, 6, 3},
      {"splat/conv3", C, 2, 0, {48, 64, 16}, {24, 32, 32}, R, 256, 24, 12, 3},
      {"splat/conv4", C, 2, 0, {24, 32, 32}, {12, 16, 64}, R, 256, 12, 24, 3},
      {"global/conv1", C, 2, 0, {12, 16, 64}, {6, 8, 64}, R, 128, 6, 48, 3},
      {"global/conv2", C, 2, 0, {6, 8, 64}, {3, 4, 64}, R, 64, 3, 48, 3},
      {"global/fc1", F, 0, 0, {3, 4, 64}, {256, 1, 1}, R, 8, 8, 64, 3},
      {"global/fc2", F, 0, 0, {256, 1, 1}, {128, 1, 1}, R, 8, 4, 8, 8},
      {"global/fc3", F, 0, 0, {128, 1, 1}, {64, 1, 1}, N, 16, 1, 8, 4},
      {"local/conv1", C, 1, 1, {12, 16, 64}, {12, 16, 64}, R, 256, 12, 48, 3},
      {"local/conv2", C, 1, 1, {12, 16, 64}, {12, 16, 64}, R, 256, 12, 48, 3},
      {"prediction/conv1", C, 1, 0, {12, 16, 64}, {12, 16, 16}, N, 64, 12, 16, 1},
  };
  ASSERT_EQ(d.layers.size(), std::size(expected));
  for (size_t i = 0; i < d.layers.size(); ++i) {
    const LayerPlan& plan = d.layers[i];
    const LayerParams& p = plan.params;
    const Expected& e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(p.name, std::string(kP) + e.name);
    EXPECT_EQ(p.operation_type, e.op);
    EXPECT_EQ(p.conv_stride, e.stride);
    EXPECT_EQ(p.padding, e.padding);
    EXPECT_EQ(p.input_shape, e.in);
    EXPECT_EQ(p.output_shape, e.out);
    EXPECT_EQ(p.activation, e.activation);
    EXPECT_EQ(plan.output_extents, Eigen::Vector2i(e.width, e.height));
    EXPECT_EQ(p.loop_width, e.loop_width);
    EXPECT_EQ(p.loop_height, e.loop_height);
    // Only depthwise layers fill weights_vec, so every layer here leaves it empty.
    EXPECT_TRUE(p.weights_vec.empty());
  }
  // Routing: the global and local paths both start at the splat output; the
  // fused layer takes the last fc output as its bias.
  auto key = [&](int i) { return d.layers[i].output_key; };
  EXPECT_EQ(d.layers[0].input_key, "");
  EXPECT_EQ(d.layers[4].input_key, key(3));
  EXPECT_EQ(d.layers[6].input_key, key(5));
  // Layers 4 (global/conv1) and 9 (local/conv1) both read layer 3, the last splat convolution.
  EXPECT_EQ(d.layers[9].input_key, key(3));
  EXPECT_EQ(d.layers[10].input_key, key(9));
  EXPECT_EQ(d.layers[10].output_key, "inference/coefficients/fusion/activations");
  EXPECT_TRUE(d.layers[10].bias_from_activations);
  EXPECT_EQ(d.layers[10].bias_key, "inference/coefficients/global/fc3/activations");
  EXPECT_EQ(d.layers[11].input_key, d.layers[10].output_key);
  EXPECT_EQ(d.layers[11].weights_key, "inference/coefficients/prediction/conv1/weights");
  EXPECT_EQ(d.layers[11].bias_key, "inference/coefficients/prediction/conv1/biases");
}

// The graph the library carries reads as the same twelve layers.
TEST(NetworkDescTest, EmbeddedGraphHasTheEmbeddedStructure) {
  // The embedded frozen graph is read from the resource bundle and must parse as a GraphDef.
  const absl::string_view bytes =
      vexa::GetContents(kavo_camera_model_resources_create(), "frozen_graph.pb");
  ASSERT_FALSE(bytes.empty());
  tensorflow::GraphDef graph;
  ASSERT_TRUE(graph.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
  const GraphDesc counts = GetGraphDesc(graph);
  EXPECT_EQ(counts.num_low_level_conv, 4);
  EXPECT_EQ(counts.num_low_level_depthwise, 0);
  EXPECT_EQ(counts.num_global_conv, 2);
  EXPECT_EQ(counts.num_global_fc, 3);
  EXPECT_EQ(counts.num_local_conv, 2);
  EXPECT_EQ(counts.num_fuse_conv, 1);
  const Described d = Describe(graph, {192, 256, 4});
  ASSERT_TRUE(d.ok) << d.log;
  std::vector<std::string> names;
  for (const LayerPlan& l : d.layers) names.push_back(l.params.name.substr(sizeof(kP) - 1));
  EXPECT_THAT(names, ElementsAre("splat/conv1", "splat/conv2", "splat/conv3", "splat/conv4",
                                 "global/conv1", "global/conv2", "global/fc1", "global/fc2",
                                 "global/fc3", "local/conv1", "local/conv2", "prediction/conv1"));
  EXPECT_EQ(d.layers.back().params.output_shape, Eigen::Vector3i(12, 16, 16));
}

std::vector<std::string> Names(const std::vector<LayerPlan>& layers) {
  std::vector<std::string> names;
  for (const LayerPlan& l : layers) names.push_back(l.params.name.substr(sizeof(kP) - 1));
  return names;
}

TEST(NetworkDescTest, DepthwiseLayersFollowTheirConvolutionOnlyWhenCountsMatch) {
  const Described with =
      Describe(MakeNetworkGraph(96, 128, 4, HdrnetLayers(3, 8, 16, 16, 48 * 4, 4, true), 1),
               {96, 128, 4});
  ASSERT_TRUE(with.ok) << with.log;
  const std::vector<std::string> names = Names(with.layers);
  EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 6),
              ElementsAre("splat/conv1", "splat/depthwise1", "splat/conv2", "splat/depthwise2",
                          "splat/conv3", "splat/depthwise3"));
  // Stride 1 and no padding keep conv1's 48 x 64 x 8 output: the 96 x 128 input is halved once by
  // splat/conv1.
  const LayerParams& dw = with.layers[1].params;
  EXPECT_EQ(dw.operation_type, Operation::kDepthwise);
  EXPECT_EQ(dw.padding, 0);
  EXPECT_EQ(dw.conv_stride, 1);
  EXPECT_EQ(dw.loop_width, 3);
  EXPECT_EQ(dw.loop_height, 3);
  EXPECT_EQ(dw.activation, Activation::kNone);
  EXPECT_EQ(dw.output_shape, Eigen::Vector3i(48, 64, 8));
  EXPECT_TRUE(with.layers[1].weights_key.empty());
  // The taps are input channel 0's: flat index (ky * 3 + kx) * C.
  tensorflow::GraphDef graph = MakeNetworkGraph(96, 128, 4, HdrnetLayers(3, 8, 16, 16, 192, 4, true), 1);
  const NodeIndex index = BuildNodeIndex(graph);
  const TensorContents w =
      GetTensorContents(graph.node(*FindNode(index, std::string(kP) + "splat/depthwise1/weights")));
  ASSERT_EQ(dw.weights_vec.size(), 9u);
  // With 8 channels, tap t of channel 0 sits at flat index 8 t.
  for (int tap = 0; tap < 9; ++tap) EXPECT_EQ(dw.weights_vec[tap], w.data[tap * 8]);

  // Three convolutions and two depthwise layers: no depthwise layer at all.
  std::vector<LayerSpec> layers = HdrnetLayers(3, 8, 16, 16, 192, 4, true);
  // Removing one depthwise layer leaves three convolutions but two depthwise layers, so the counts
  // differ.
  layers.erase(layers.begin() + 5);  // splat/depthwise3
  const Described without = Describe(MakeNetworkGraph(96, 128, 4, layers, 1), {96, 128, 4});
  ASSERT_TRUE(without.ok) << without.log;
  // The graph is still accepted; the two remaining depthwise layers are simply not read.
  for (const std::string& name : Names(without.layers)) {
    EXPECT_EQ(name.find("depthwise"), std::string::npos) << name;
  }
}

TEST(NetworkDescTest, OddInputIsTruncatedAtStrideTwo) {
  // A 3 x 4 input of a stride-2 convolution gives a 1 x 2 output.
  // Splat 12 x 16 -> 6 x 8; global 6 x 8 -> 3 x 4 -> 1 x 2.
  const Described d =
      Describe(MakeNetworkGraph(12, 16, 4, HdrnetLayers(1, 8, 16, 16, 32), 1), {12, 16, 4});
  ASSERT_TRUE(d.ok) << d.log;
  // Layer 1 is global/conv1, whose 6 x 8 input is halved to 3 x 4; global/conv2 then truncates 3 x
  // 4 to 1 x 2.
  EXPECT_EQ(d.layers[1].params.output_shape, Eigen::Vector3i(3, 4, 16));
  EXPECT_EQ(d.layers[2].params.input_shape, Eigen::Vector3i(3, 4, 16));
  EXPECT_EQ(d.layers[2].params.output_shape, Eigen::Vector3i(1, 2, 16));
  EXPECT_EQ(d.layers[3].params.loop_width, 8);  // the fc reads a 8 x 1 texture
  EXPECT_EQ(d.layers[3].params.loop_height, 1);
}

TEST(NetworkDescTest, FullyConnectedSizeDerivation) {
  // Embedded: fc1 256 values asked for width 8 gets height 8; fc3 64 values
  // asked for height 1 gets width 16 (checked above). 100 values cannot fill
  // rows 8 texels wide.
  std::vector<LayerSpec> layers = EmbeddedLayers();
  layers[6].channels_out = 100;  // global/fc1
  layers[7].channels_in = 100;
  const Described d = Describe(MakeNetworkGraph(192, 256, 4, layers, 1), {192, 256, 4});
  EXPECT_FALSE(d.ok);
  // 100 % (4 * 8) is 4, so no height can be derived, and that line is the whole log.
  EXPECT_EQ(d.log, "Output dimension is incorrect in inference/coefficients/global/fc1, chan_out = 100");

  layers = EmbeddedLayers();
  layers[6].channels_in = 512;  // fc1 expects 512 inputs, the conv gives 768
  const Described in = Describe(MakeNetworkGraph(192, 256, 4, layers, 1), {192, 256, 4});
  EXPECT_FALSE(in.ok);
  // global/conv2's 64 x 3 texels hold 768 values, not the 512 that fc1's weights expect.
  EXPECT_EQ(in.log, "Input dimension is incorrect in inference/coefficients/global/fc1, chan_in = 512");
}

TEST(NetworkDescTest, StructureMessageListsFiveCounts) {
  // Layer names under another prefix count as nothing.
  tensorflow::GraphDef graph = MakeNetworkGraph(192, 256, 4, EmbeddedLayers(), 1);
  for (tensorflow::NodeDef& node : *graph.mutable_node()) {
    if (node.name().rfind("inference/coefficients/", 0) == 0) {
      // substr(23) drops the 23-character prefix, so GetGraphDesc finds none of the layers and all
      // five counts are 0.
      node.set_name("inference/coeffs/" + node.name().substr(23));
    }
  }
  const Described d = Describe(graph, {192, 256, 4});
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.log,
            "The graph structure is not supported. num_low_level_conv = 0, num_global_conv = 0, "
            "num_global_fc = 0, num_local_conv = 0, num_fuse_conv = 0");

  // One missing kind is enough.
  std::vector<LayerSpec> layers = EmbeddedLayers();
  layers.pop_back();  // prediction/conv1
  const Described no_fuse = Describe(MakeNetworkGraph(192, 256, 4, layers, 1), {192, 256, 4});
  EXPECT_FALSE(no_fuse.ok);
  // Removing the prediction convolution leaves the other counts intact and only num_fuse_conv at
  // 0.
  EXPECT_THAT(no_fuse.log, HasSubstr("num_local_conv = 2, num_fuse_conv = 0"));
}

// Graphs from outside: every refusal is one line, and nothing is accepted
// partly.
TEST(NetworkDescTest, UntrustedGraphsAreRefusedWithALine) {
  // For the input of 16 x 16, four stride-2 splat layers shrink it to 1 x 1, and global/conv1
  // would give 0 x 0. For the fused-layer case, local/conv2's 128 outputs exceed the 64 values in
  // fc3's 16 x 1 texels. The first layer over 8 channels passes the weight check but fails the
  // 3-or-4 rule.
  struct Case {
    const char* what;
    void (*change)(std::vector<LayerSpec>*);
    Eigen::Vector3i input;
    const char* line;
  } cases[] = {
      {"zero stride in splat/conv2",
       [](std::vector<LayerSpec>* l) { (*l)[1].stride = 0; }, {192, 256, 4}, "needs strides"},
      {"a convolution without a bias node",
       [](std::vector<LayerSpec>* l) { (*l)[4].bias = false; }, {192, 256, 4},
       "Layer inference/coefficients/global/conv1 has no bias node"},
      {"a fully-connected layer without a bias node",
       [](std::vector<LayerSpec>* l) { (*l)[7].bias = false; }, {192, 256, 4},
       "global/fc2 has no bias node"},
      {"output channels not a multiple of 4",
       [](std::vector<LayerSpec>* l) {
         (*l)[11].channels_out = 18;
       },
       {192, 256, 4}, "18 output channels, not a multiple of 4"},
      {"weights for other input channels",
       [](std::vector<LayerSpec>* l) { (*l)[1].channels_in = 12; }, {192, 256, 4},
       "has weights for 12 input channels but its input has 8"},
      {"first layer 5x5",
       [](std::vector<LayerSpec>* l) { (*l)[0].kernel = 5; }, {192, 256, 4},
       "must be a 3x3 convolution over 3 or 4 channels"},
      {"first layer over 8 channels",
       [](std::vector<LayerSpec>* l) { (*l)[0].channels_in = 8; }, {192, 256, 8},
       "must be a 3x3 convolution over 3 or 4 channels"},
      {"fused layer wider than the global vector",
       [](std::vector<LayerSpec>* l) {
         (*l)[10].channels_out = 128;
         (*l)[11].channels_in = 128;
       },
       {192, 256, 4}, "The fused layer inference/coefficients/local/conv2 has 128 output channels"},
      {"input too small for the strides",
       [](std::vector<LayerSpec>*) {}, {16, 16, 4}, "unsupported output shape"},
      {"input with a zero extent", [](std::vector<LayerSpec>*) {}, {0, 256, 4},
       "Unsupported network input shape"},
  };
  // Each case starts from the embedded layers. The graph is always built 192 x 256 with the case's
  // channel count, while the input shape passed to DescribeNetwork may differ.
  for (const Case& c : cases) {
    std::vector<LayerSpec> layers = EmbeddedLayers();
    c.change(&layers);
    const Described d = Describe(MakeNetworkGraph(192, 256, c.input[2], layers, 1), c.input);
    EXPECT_FALSE(d.ok) << c.what;
    EXPECT_THAT(d.log, HasSubstr(c.line)) << c.what;
    // No newline in the log means the refusal wrote exactly one line.
    EXPECT_EQ(d.log.find('\n'), std::string::npos) << c.what << ": " << d.log;
  }
}

TEST(NetworkDescTest, DepthwiseRefusals) {
  // Each case spoils one node of a graph with three splat convolutions and three depthwise layers,
  // and the whole log must equal the case's text. For the NCHW case, that log is two lines.
  struct Case {
    const char* what;
    void (*spoil)(tensorflow::GraphDef*);
    const char* log;
  } cases[] = {
      {"missing node",
       [](tensorflow::GraphDef* g) {
         for (auto& n : *g->mutable_node()) {
           // Renaming the layer node leaves its weights node present, so only the layer lookup
           // fails.
           if (n.name() == "inference/coefficients/splat/depthwise1") n.set_name("gone");
         }
       },
       "Missing layer index for inference/coefficients/splat/depthwise1"},
      {"NCHW",
       [](tensorflow::GraphDef* g) {
         for (auto& n : *g->mutable_node()) {
           if (n.name() == "inference/coefficients/splat/depthwise1") {
             (*n.mutable_attr())["data_format"].set_s("NCHW");
           }
         }
       },
       "Unhandled Depthwise data format NCHW\nCheck failed: params.channel_weights_constant Only "
       "constant channel depthwise convolutions currently supported"},
      {"non-uniform stride",
       [](tensorflow::GraphDef* g) {
         // set_i(2, 2) makes the third stride 2 while the second keeps the value it was built
         // with.
         for (auto& n : *g->mutable_node()) {
           if (n.name() == "inference/coefficients/splat/depthwise1") {
             (*n.mutable_attr())["strides"].mutable_list()->set_i(2, 2);
           }
         }
       },
       "Check failed: strides[1] == strides[2] Unhandled depthwise non-uniform stride"},
      {"5x5 taps",
       [](tensorflow::GraphDef* g) {
         for (auto& n : *g->mutable_node()) {
           if (n.name() == "inference/coefficients/splat/depthwise1/weights") {
             auto* t = (*n.mutable_attr())["value"].mutable_tensor()->mutable_tensor_shape();
             // A 5 x 5 kernel passes the square check and fails the 3 x 3 check.
             t->mutable_dim(0)->set_size(5);
             t->mutable_dim(1)->set_size(5);
           }
         }
       },
       "Check failed: weights.shape[0] == 3 Only 3x3 Depthwise weights supported"},
      {"3x5 taps",
       [](tensorflow::GraphDef* g) {
         for (auto& n : *g->mutable_node()) {
           // Only the second extent changes, so the square check fails first and logs both
           // extents.
           if (n.name() == "inference/coefficients/splat/depthwise1/weights") {
             (*n.mutable_attr())["value"].mutable_tensor()->mutable_tensor_shape()->mutable_dim(1)->set_size(5);
           }
         }
       },
       "Check failed: weights.shape[0] == weights.shape[1] Unhandled Depthwise kernel shape 3 5"},
      {"other channel count",
       [](tensorflow::GraphDef* g) {
         for (auto& n : *g->mutable_node()) {
           // The weights now cover 4 channels, but the depthwise input is splat/conv1's 8.
           if (n.name() == "inference/coefficients/splat/depthwise1/weights") {
             (*n.mutable_attr())["value"].mutable_tensor()->mutable_tensor_shape()->mutable_dim(2)->set_size(4);
           }
         }
       },
       "Mismatched channel count"},
  };
  for (const Case& c : cases) {
    // A fresh graph for every case, so each spoiled node affects one case only.
    tensorflow::GraphDef graph =
        MakeNetworkGraph(96, 128, 4, HdrnetLayers(3, 8, 16, 16, 192, 4, true), 1);
    c.spoil(&graph);
    const Described d = Describe(graph, {96, 128, 4});
    EXPECT_FALSE(d.ok) << c.what;
    EXPECT_EQ(d.log, c.log) << c.what;
  }
}

}  // namespace
}  // namespace gl
}  // namespace hdrnet
