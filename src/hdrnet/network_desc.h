// The coefficient network's layers as read from the graph: each layer's
// parameters, in the order they are built and drawn, with the names of the
// textures it reads and writes.
//
// Only one architecture is known, and its layers are found by name under
// "inference/coefficients/": splat convolutions, each optionally followed
// by a depthwise layer; then two paths, a global one (strided convolutions,
// then fully-connected layers) and a local one (convolutions, the last
// fused with the global vector); then the prediction convolutions.
//
//   std::vector<hdrnet::gl::LayerPlan> layers;
//   if (!hdrnet::gl::DescribeNetwork(graph, {192, 256, 4}, &layers)) {
//     return false;  // the reason is logged
//   }
//
// The graph is outside input: every shape, count and attribute that decides a
// texture size or a loop bound is checked here, and a graph that fails any
// check is refused as a whole with an ERROR line.
#ifndef VEXA_HDRNET_NETWORK_DESC_H_
#define VEXA_HDRNET_NETWORK_DESC_H_

#include <string>
#include <vector>

#include "Eigen/Core"
#include "hdrnet/graph_util.h"
#include "hdrnet/protos/tensorflow/graph.pb.h"

namespace vexa {
namespace gles {
class Texture2D;
}  // namespace gles
}  // namespace vexa

namespace hdrnet {
namespace gl {

enum class Operation { kConvolution = 0, kFullyConnected = 1, kDepthwise = 2 };
enum class Activation { kNone = 0, kReLU = 1 };

// One layer. Shapes are (height, width, channels), TensorFlow's NHWC without
// the batch; a fully-connected output of N values has the shape (N, 1, 1).
struct LayerParams {
  std::string name;
  Operation operation_type = Operation::kConvolution;
  Eigen::Vector3i input_shape = Eigen::Vector3i::Zero();
  Eigen::Vector3i output_shape = Eigen::Vector3i::Zero();
  int conv_stride = 0;
  int padding = 0;
  int loop_width = 0;
  int loop_height = 0;
  Activation activation = Activation::kNone;
  // Set by the GPU predictor; not owned. The first layer has no `input`
  // texture (null), and a depthwise layer no `weights` texture (null).
  const vexa::gles::Texture2D* input = nullptr;
  const vexa::gles::Texture2D* activations = nullptr;
  const vexa::gles::Texture2D* weights = nullptr;
  const vexa::gles::Texture2D* biases = nullptr;
  // The nine taps of a depthwise layer (input channel 0's, shared by all).
  std::vector<float> weights_vec;

  int channels_in() const { return input_shape[2]; }
  int channels_out() const { return output_shape[2]; }
};

// A layer and the names under which its textures are kept.
struct LayerPlan {
  LayerParams params;
  // Activations key of the input; empty for the first layer, which reads the
  // network input.
  std::string input_key;
  // Activations key of the output: name + "/activations", or
  // "inference/coefficients/fusion/activations" for the fused local layer.
  std::string output_key;
  // Weight-map keys; weights_key is empty for a depthwise layer (its taps are
  // in weights_vec), bias_key may name a depthwise layer's absent biases.
  std::string weights_key;
  std::string bias_key;
  // True for the fused local layer: its bias is the last fully-connected
  // layer's output, bias_key names that activations texture.
  bool bias_from_activations = false;
  // Width and height in RGBA texels of the output texture: a pixel of C
  // channels is C / 4 consecutive texels; a fully-connected output has the
  // size asked for by the build order.
  Eigen::Vector2i output_extents = Eigen::Vector2i::Zero();
};

// Reads one convolution layer (weights [k, k, cin, cout], "strides" on the
// L + "/Conv2D" node): padding (k - 1) / 2, or 0 at stride 2; loop_width
// k * cin / 4; loop_height k; ReLU when L + "/Relu" exists. False when a node
// is missing, the kernel is not square or the strides differ along x and y
// (without a line), or, with an ERROR line, when the weights are not four
// positive dimensions or "strides" is shorter than 3 entries or not positive.
// input_shape is not used.
bool GetConvParams(const std::string& layer_name, const Eigen::Vector3i& input_shape,
                   const tensorflow::GraphDef& graph, const NodeIndex& node_indices_by_name,
                   int* channels_out, int* stride, int* padding, int* loop_width,
                   int* loop_height, Activation* activation);

// Every layer of the network, in build order, for a network input of
// input_shape (height, width, channels). False after an ERROR line when the
// graph's structure is not the architecture's, or any layer cannot be read.
bool DescribeNetwork(const tensorflow::GraphDef& graph, const Eigen::Vector3i& input_shape,
                     std::vector<LayerPlan>* layers);

}  // namespace gl
}  // namespace hdrnet

#endif  // VEXA_HDRNET_NETWORK_DESC_H_
