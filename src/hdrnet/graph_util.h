// Readers over the frozen TensorFlow graph that carries the coefficient
// network: node attributes, constant tensors, which constants are weights,
// and how many layers of each kind the graph names.
//
// The graph is never interpreted generically: a node's role follows from its
// name ("inference/coefficients/global/fc2/weights"), and edges and op names
// are not read.
//
//   NodeIndex index = BuildNodeIndex(graph);
//   if (std::optional<int> i = FindNode(index, "lowres_input")) { ... }
//   TensorContents t = GetTensorContents(graph.node(*i));
//   if (t.empty()) return false;  // logged
#ifndef VEXA_HDRNET_GRAPH_UTIL_H_
#define VEXA_HDRNET_GRAPH_UTIL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/inlined_vector.h"
#include "absl/strings/string_view.h"
#include "hdrnet/protos/tensorflow/graph.pb.h"

namespace hdrnet {

using TensorShape = absl::InlinedVector<int, 4>;

// A constant tensor's dimensions and values (row-major, last dimension
// fastest). No dimensions and no data means the node could not be read.
struct TensorContents {
  TensorShape shape;
  std::vector<float> data;

  bool empty() const { return shape.empty() && data.empty(); }
};

// A constant node that becomes a weight texture: how many consecutive values
// of a weight row share a texel (4, or the network input's channel count for
// the first convolution's weights).
struct WeightsDesc {
  std::string name;
  int image2d_num_channels = 4;
};

// How many layers of each kind the graph names (by its "/weights" nodes).
struct GraphDesc {
  int num_low_level_conv = 0;
  int num_low_level_depthwise = 0;
  int num_global_conv = 0;
  int num_global_fc = 0;
  int num_local_conv = 0;
  int num_fuse_conv = 0;
};

// Node name -> position in graph.node(); the first node of a name wins.
using NodeIndex = absl::flat_hash_map<std::string, int>;

NodeIndex BuildNodeIndex(const tensorflow::GraphDef& graph);
std::optional<int> FindNode(const NodeIndex& index, absl::string_view name);

// The dimensions of the node's "value" tensor, each narrowed to int (a size
// outside the int range reads as -1). Empty, without a log line, when "dtype"
// is missing or not DT_FLOAT, or "value" is missing or not a tensor.
TensorShape GetTensorShape(const tensorflow::NodeDef& node);

// The attribute's list of integers (each narrowed to int); empty when the
// attribute is missing or not a list.
std::vector<int> GetListAttr(const tensorflow::NodeDef& node,
                             const std::string& attr);

// The attribute's string; empty when it is missing or not a string.
std::string GetStringAttr(const tensorflow::NodeDef& node,
                          const std::string& attr);

// The node's float tensor. Logs and returns an empty result when "dtype" is
// not DT_FLOAT ("Expecting node dtype of DT_FLOAT"), "value" is not a tensor
// ("Expecting node value to be a tensor"), or a dimension is negative or the
// element count exceeds 2^26 (the graph is outside input: nothing is
// allocated from a size before it is checked). tensor_content is copied over the
// start of the values: missing bytes leave zeros, extra bytes are not read.
TensorContents GetTensorContents(const tensorflow::NodeDef& node);

// Whether the network reads the constant named `name` as weights or biases:
// at least 10 characters, beginning with "inference/" and ending in
// "/weights" or "/biases".
bool IsWeightsNodeName(absl::string_view name);

// Every node whose name begins with "inference/" and ends in "/weights" or
// "/biases", in node order; "inference/coefficients/splat/conv1/weights"
// gets first_conv_channels values per texel, every other one 4.
std::vector<WeightsDesc> GetWeightsDesc(const tensorflow::GraphDef& graph,
                                        int first_conv_channels);

// Counts the "/weights" nodes under each of the six layer-kind prefixes.
GraphDesc GetGraphDesc(const tensorflow::GraphDef& graph);

}  // namespace hdrnet

#endif  // VEXA_HDRNET_GRAPH_UTIL_H_
