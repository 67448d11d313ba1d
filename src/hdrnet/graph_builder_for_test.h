// Builds small TensorFlow graphs in tests: constant tensors, the attribute
// nodes the network reader looks at, and whole networks of the coefficient
// architecture from a list of layers.
#ifndef VEXA_HDRNET_GRAPH_BUILDER_FOR_TEST_H_
#define VEXA_HDRNET_GRAPH_BUILDER_FOR_TEST_H_

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hdrnet/protos/tensorflow/graph.pb.h"

namespace hdrnet {
namespace testing {

inline std::string FloatBytes(const std::vector<float>& values) {
  std::string bytes(values.size() * sizeof(float), '\0');
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// A Const node of type DT_FLOAT with the given shape and values.
inline tensorflow::NodeDef* AddConst(tensorflow::GraphDef* graph, const std::string& name,
                                     const std::vector<int64_t>& shape,
                                     const std::vector<float>& values) {
  tensorflow::NodeDef* node = graph->add_node();
  node->set_name(name);
  node->set_op("Const");
  (*node->mutable_attr())["dtype"].set_type(tensorflow::DT_FLOAT);
  tensorflow::TensorProto* tensor = (*node->mutable_attr())["value"].mutable_tensor();
  tensor->set_dtype(tensorflow::DT_FLOAT);
  for (int64_t d : shape) tensor->mutable_tensor_shape()->add_dim()->set_size(d);
  tensor->set_tensor_content(FloatBytes(values));
  return node;
}

// A node carrying only a name and op (Relu, BiasAdd, ...).
inline tensorflow::NodeDef* AddNode(tensorflow::GraphDef* graph, const std::string& name,
                                    const std::string& op) {
  tensorflow::NodeDef* node = graph->add_node();
  node->set_name(name);
  node->set_op(op);
  return node;
}

inline void SetListAttr(tensorflow::NodeDef* node, const std::string& attr,
                        const std::vector<int64_t>& values) {
  auto* list = (*node->mutable_attr())[attr].mutable_list();
  for (int64_t v : values) list->add_i(v);
}

inline tensorflow::NodeDef* AddConv2D(tensorflow::GraphDef* graph, const std::string& name,
                                      const std::vector<int64_t>& strides) {
  tensorflow::NodeDef* node = AddNode(graph, name, "Conv2D");
  SetListAttr(node, "strides", strides);
  (*node->mutable_attr())["data_format"].set_s("NHWC");
  (*node->mutable_attr())["padding"].set_s("SAME");
  return node;
}

inline tensorflow::NodeDef* AddInput(tensorflow::GraphDef* graph, int height, int width,
                                     int channels, const std::string& name = "lowres_input") {
  tensorflow::NodeDef* node = AddNode(graph, name, "Placeholder");
  (*node->mutable_attr())["dtype"].set_type(tensorflow::DT_FLOAT);
  auto* shape = (*node->mutable_attr())["shape"].mutable_shape();
  for (int64_t d : {1, height, width, channels}) shape->add_dim()->set_size(d);
  return node;
}

// Values uniform in [-scale, scale] from a seeded generator.
inline std::vector<float> RandomValues(std::mt19937* rng, int64_t count, float scale) {
  std::uniform_real_distribution<float> dist(-scale, scale);
  std::vector<float> v(static_cast<size_t>(count));
  for (float& x : v) x = dist(*rng);
  return v;
}

// One layer of a generated network, named after "inference/coefficients/".
struct LayerSpec {
  enum Kind { kConv, kDepthwise, kFc } kind = kConv;
  std::string name;  // e.g. "splat/conv1"
  int kernel = 3;
  int stride = 1;
  int channels_in = 4;
  int channels_out = 4;
  bool relu = true;
  bool bias = true;
};

// A graph of the given layers with seeded random weights (scaled by
// 1 / sqrt(fan-in) so that activations stay of order 1), plus the input node.
inline tensorflow::GraphDef MakeNetworkGraph(int height, int width, int channels,
                                             const std::vector<LayerSpec>& layers,
                                             uint32_t seed) {
  tensorflow::GraphDef graph;
  std::mt19937 rng(seed);
  AddInput(&graph, height, width, channels);
  for (const LayerSpec& l : layers) {
    const std::string name = "inference/coefficients/" + l.name;
    switch (l.kind) {
      case LayerSpec::kConv: {
        const int64_t fan_in = int64_t{l.kernel} * l.kernel * l.channels_in;
        AddConst(&graph, name + "/weights", {l.kernel, l.kernel, l.channels_in, l.channels_out},
                 RandomValues(&rng, fan_in * l.channels_out, 1.5f / std::sqrt(float(fan_in))));
        if (l.bias) {
          AddConst(&graph, name + "/biases", {l.channels_out},
                   RandomValues(&rng, l.channels_out, 0.1f));
        }
        AddConv2D(&graph, name + "/Conv2D", {1, l.stride, l.stride, 1});
        break;
      }
      case LayerSpec::kDepthwise: {
        AddConst(&graph, name + "/weights", {3, 3, l.channels_in, 1},
                 RandomValues(&rng, 9 * l.channels_in, 0.5f));
        tensorflow::NodeDef* node = AddNode(&graph, name, "DepthwiseConv2dNative");
        SetListAttr(node, "strides", {1, l.stride, l.stride, 1});
        (*node->mutable_attr())["data_format"].set_s("NHWC");
        break;
      }
      case LayerSpec::kFc: {
        AddConst(&graph, name + "/weights", {l.channels_in, l.channels_out},
                 RandomValues(&rng, int64_t{l.channels_in} * l.channels_out,
                              1.5f / std::sqrt(float(l.channels_in))));
        if (l.bias) {
          AddConst(&graph, name + "/biases", {l.channels_out},
                   RandomValues(&rng, l.channels_out, 0.1f));
        }
        break;
      }
    }
    if (l.relu && l.kind != LayerSpec::kDepthwise) AddNode(&graph, name + "/Relu", "Relu");
  }
  return graph;
}

// The coefficient architecture: `splat` strided splat convolutions from
// `channels` input channels (with a depthwise layer after each when
// `depthwise`), two global convolutions, three fully-connected layers, two
// local convolutions (the second fused, without a bias) and one prediction
// convolution to `prediction_channels`. `width` is the first splat layer's
// output channel count and doubles per splat layer.
inline std::vector<LayerSpec> HdrnetLayers(int splat, int width, int global_channels,
                                           int prediction_channels, int fc_input,
                                           int channels = 4, bool depthwise = false) {
  std::vector<LayerSpec> layers;
  int c = channels;
  for (int i = 1; i <= splat; ++i) {
    const int out = width << (i - 1);
    layers.push_back({LayerSpec::kConv, "splat/conv" + std::to_string(i), 3, 2, c, out});
    if (depthwise) {
      layers.push_back({LayerSpec::kDepthwise, "splat/depthwise" + std::to_string(i), 3, 1, out,
                        out, false, false});
    }
    c = out;
  }
  const int s = c;
  layers.push_back({LayerSpec::kConv, "global/conv1", 3, 2, s, global_channels});
  layers.push_back({LayerSpec::kConv, "global/conv2", 3, 2, global_channels, global_channels});
  layers.push_back({LayerSpec::kFc, "global/fc1", 0, 0, fc_input, 4 * global_channels});
  layers.push_back({LayerSpec::kFc, "global/fc2", 0, 0, 4 * global_channels, 2 * global_channels});
  layers.push_back({LayerSpec::kFc, "global/fc3", 0, 0, 2 * global_channels, global_channels,
                    false});
  layers.push_back({LayerSpec::kConv, "local/conv1", 3, 1, s, global_channels});
  layers.push_back({LayerSpec::kConv, "local/conv2", 3, 1, global_channels, global_channels,
                    false, false});
  layers.push_back({LayerSpec::kConv, "prediction/conv1", 1, 1, global_channels,
                    prediction_channels, false});
  return layers;
}

}  // namespace testing
}  // namespace hdrnet

#endif  // VEXA_HDRNET_GRAPH_BUILDER_FOR_TEST_H_
