/*
 * These checks bound a graph before it is loaded. CheckedFloatTensorElementCount limits a float
 * tensor's rank, each dimension, the running element count and the byte length of its content.
 * CheckGraphForLoading applies that to each weights node with a float dtype and a tensor value,
 * adds up their counts against a graph-wide limit, and checks the shape of the first
 * "lowres_input" node. Both return the first failure they meet as InvalidArgument.
 */
#include "hdrnet/graph_checks.h"

#include "absl/strings/str_cat.h"
#include "hdrnet/graph_util.h"

namespace hdrnet {

absl::StatusOr<int64_t> CheckedFloatTensorElementCount(
    const tensorflow::TensorProto& tensor, absl::string_view node_name) {
  const tensorflow::TensorShapeProto& shape = tensor.tensor_shape();
  // The rank is checked first, so the loop below runs at most kMaxTensorRank times.
  if (shape.dim_size() > kMaxTensorRank) {
    return absl::InvalidArgumentError(
        absl::StrCat("Tensor of node \"", node_name, "\" has rank ",
                     shape.dim_size(), ", more than ", kMaxTensorRank));
  }
  // An empty shape leaves count at 1, so a scalar counts as one element.
  int64_t count = 1;
  for (int d = 0; d < shape.dim_size(); ++d) {
    const int64_t size = shape.dim(d).size();
    if (size < 1 || size > kMaxTensorDimension) {
      return absl::InvalidArgumentError(absl::StrCat(
          "Tensor of node \"", node_name, "\" has dimension ", d, " of size ",
          size, ", outside 1..", kMaxTensorDimension));
    }
    // Both factors are at most 2^26 and 2^16 here: no overflow.
    count *= size;
    // The limit is checked after each multiply, so the next multiply starts from a bounded count.
    if (count > kMaxTensorElements) {
      return absl::InvalidArgumentError(
          absl::StrCat("Tensor of node \"", node_name, "\" has more than ",
                       kMaxTensorElements, " elements"));
    }
  }
  // At 4 bytes per float, only content longer than count elements is refused. Shorter or empty
  // content passes.
  if (tensor.tensor_content().size() > static_cast<uint64_t>(count) * 4) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Tensor of node \"", node_name, "\" holds ",
        tensor.tensor_content().size(), " content bytes for ", count,
        " float elements"));
  }
  return count;
}

absl::Status CheckGraphForLoading(const tensorflow::GraphDef& graph) {
  bool input_seen = false;
  int64_t weight_elements = 0;
  for (const tensorflow::NodeDef& node : graph.node()) {
    const auto dtype = node.attr().find("dtype");
    const auto value = node.attr().find("value");
    // A node that fails any part of this test is neither counted nor checked, and no error is
    // raised for it.
    if (IsWeightsNodeName(node.name()) && dtype != node.attr().end() &&
        dtype->second.value_case() == tensorflow::AttrValue::kType &&
        dtype->second.type() == tensorflow::DT_FLOAT &&
        value != node.attr().end() &&
        value->second.value_case() == tensorflow::AttrValue::kTensor) {
      absl::StatusOr<int64_t> count =
          CheckedFloatTensorElementCount(value->second.tensor(), node.name());
      if (!count.ok()) return count.status();
      // Each count is at most 2^26 and the sum stops at 2^23: no overflow.
      weight_elements += *count;
      // The sum is checked after each addition, so the error names the node that crossed the
      // limit.
      if (weight_elements > kMaxGraphWeightElements) {
        return absl::InvalidArgumentError(absl::StrCat(
            "The weights and biases of the graph hold more than ",
            kMaxGraphWeightElements, " elements (at node \"", node.name(),
            "\")"));
      }
    }
    // Any later node of the same name is skipped.
    if (node.name() != "lowres_input" || input_seen) continue;
    // Only the first node of a name is ever found.
    input_seen = true;
    // A missing or non-shape attribute passes here.
    const auto shape_attr = node.attr().find("shape");
    if (shape_attr == node.attr().end() ||
        shape_attr->second.value_case() != tensorflow::AttrValue::kShape) {
      continue;
    }
    const tensorflow::TensorShapeProto& shape = shape_attr->second.shape();
    if (shape.dim_size() != 4) {
      return absl::InvalidArgumentError(
          absl::StrCat("Input node \"lowres_input\" has rank ",
                       shape.dim_size(), ", expected 4"));
    }
    // Dimension 0, the batch, is not bounded.
    for (int d = 1; d < 4; ++d) {
      const int64_t size = shape.dim(d).size();
      if (size < 1 || size > kMaxNetworkInputExtent) {
        return absl::InvalidArgumentError(absl::StrCat(
            "Input node \"lowres_input\" has dimension ", d, " of size ", size,
            ", outside 1..", kMaxNetworkInputExtent));
      }
    }
  }
  return absl::OkStatus();
}

}  // namespace hdrnet
