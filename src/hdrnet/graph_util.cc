/*
 * Reads a frozen TensorFlow GraphDef by node name: a name-to-position index, attribute getters
 * that give an empty value when an attribute is missing or holds another kind, a float tensor
 * reader that bounds the declared size before allocating, and name rules that classify weight
 * nodes and count layers. The helpers share one rule: an attribute is used only when its
 * value_case is the expected kind. Sizes are narrowed to int with -1 marking a value out of range,
 * so the tensor reader's negative-dimension check also refuses them. No function keeps state
 * between calls.
 */
#include "hdrnet/graph_util.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "absl/strings/match.h"
#include "base/logging.h"

namespace hdrnet {
namespace {

// 2^26 floats is 256 MiB; a declared shape above this is refused before anything is allocated.
constexpr int64_t kMaxElements = int64_t{1} << 26;

const tensorflow::AttrValue* FindAttr(const tensorflow::NodeDef& node,
                                      const std::string& attr) {
  auto it = node.attr().find(attr);
  // The pointer points into the node's own attribute map, so it is usable only while that node is
  // alive and unchanged.
  return it == node.attr().end() ? nullptr : &it->second;
}

int NarrowToInt(int64_t v) {
  // -1 rather than a wrapped value: a size of 2^32 would truncate to 0 and pass as a legal empty
  // dimension, while -1 is refused later by the sign check.
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return -1;
  return static_cast<int>(v);
}

bool IsFloatDtype(const tensorflow::NodeDef& node) {
  const tensorflow::AttrValue* dtype = FindAttr(node, "dtype");
  // The kind is tested before type(): an AttrValue holding another kind reads type() as the enum
  // default, so only a real type attribute can match.
  return dtype != nullptr && dtype->value_case() == tensorflow::AttrValue::kType &&
         dtype->type() == tensorflow::DT_FLOAT;
}

const tensorflow::TensorProto* FindTensor(const tensorflow::NodeDef& node) {
  const tensorflow::AttrValue* value = FindAttr(node, "value");
  if (value == nullptr || value->value_case() != tensorflow::AttrValue::kTensor) return nullptr;
  return &value->tensor();
}

TensorShape ShapeOf(const tensorflow::TensorProto& tensor) {
  TensorShape shape;
  // No bounds here; a dimension of 2^31 reads as -1, and callers that allocate must check the
  // shape themselves.
  for (const auto& dim : tensor.tensor_shape().dim()) shape.push_back(NarrowToInt(dim.size()));
  return shape;
}

}  // namespace

NodeIndex BuildNodeIndex(const tensorflow::GraphDef& graph) {
  NodeIndex index;
  // emplace does not overwrite an existing key, so with duplicate names the first node keeps its
  // position.
  for (int i = 0; i < graph.node_size(); ++i) index.emplace(graph.node(i).name(), i);
  return index;
}

std::optional<int> FindNode(const NodeIndex& index, absl::string_view name) {
  auto it = index.find(name);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

TensorShape GetTensorShape(const tensorflow::NodeDef& node) {
  if (!IsFloatDtype(node)) return {};
  const tensorflow::TensorProto* tensor = FindTensor(node);
  if (tensor == nullptr) return {};
  return ShapeOf(*tensor);
}

std::vector<int> GetListAttr(const tensorflow::NodeDef& node, const std::string& attr) {
  std::vector<int> values;
  const tensorflow::AttrValue* value = FindAttr(node, attr);
  if (value == nullptr || value->value_case() != tensorflow::AttrValue::kList) return values;
  // Out-of-range entries become -1, so a stride list {1, 2^40} reads as {1, -1}.
  for (int64_t i : value->list().i()) values.push_back(NarrowToInt(i));
  return values;
}

std::string GetStringAttr(const tensorflow::NodeDef& node, const std::string& attr) {
  const tensorflow::AttrValue* value = FindAttr(node, attr);
  if (value == nullptr || value->value_case() != tensorflow::AttrValue::kS) return {};
  return value->s();
}

TensorContents GetTensorContents(const tensorflow::NodeDef& node) {
  if (!IsFloatDtype(node)) {
    LOG(ERROR) << "Expecting node dtype of DT_FLOAT";
    return {};
  }
  const tensorflow::TensorProto* tensor = FindTensor(node);
  if (tensor == nullptr) {
    LOG(ERROR) << "Expecting node value to be a tensor";
    return {};
  }
  TensorContents contents;
  contents.shape = ShapeOf(*tensor);
  int64_t count = 1;
  for (int d : contents.shape) {
    // Testing count against kMaxElements / d before multiplying keeps count within 2^26 after
    // every step, so the int64 product never overflows. Example: dims {4096, 4096, 8} reach 2^24
    // after two steps; 2^24 > 2^26 / 8 = 2^23, so the third is refused. A zero dimension skips the
    // division and makes count 0.
    if (d < 0 || (d > 0 && count > kMaxElements / d)) {
      LOG(ERROR) << "Tensor " << node.name() << " declares a negative or too large dimension ("
                 << d << ")";
      return {};
    }
    count *= d;
  }
  if (count > kMaxElements) {
    LOG(ERROR) << "Tensor " << node.name() << " has too many elements (" << count << ")";
    return {};
  }
  // Zero-filling first is what leaves zeros where the content is short.
  contents.data.assign(static_cast<size_t>(count), 0.0f);
  // Values are little-endian 32-bit floats, as on every host we build for.
  const std::string& bytes = tensor->tensor_content();
  // Example: shape {2, 3} wants 24 bytes; 16 bytes of content fill the first four values and the
  // last two stay 0. A tensor with no dimensions gets count 1, so it yields one value.
  const size_t n = std::min(bytes.size(), contents.data.size() * sizeof(float));
  // An empty tensor has no storage to copy into (memcpy wants a pointer).
  if (n > 0) std::memcpy(contents.data.data(), bytes.data(), n);
  return contents;
}

bool IsWeightsNodeName(absl::string_view name) {
  // Example: "inference/coefficients/global/fc2/weights" matches,
  // "inference/coefficients/global/fc2/BiasAdd" does not.
  return name.size() >= 10 && absl::StartsWith(name, "inference/") &&
         (absl::EndsWith(name, "/weights") || absl::EndsWith(name, "/biases"));
}

std::vector<WeightsDesc> GetWeightsDesc(const tensorflow::GraphDef& graph,
                                        int first_conv_channels) {
  std::vector<WeightsDesc> descs;
  for (const tensorflow::NodeDef& node : graph.node()) {
    const std::string& name = node.name();
    if (!IsWeightsNodeName(name)) continue;
    // Only the name decides: dtype and tensor are not looked at here.
    const bool first = name == "inference/coefficients/splat/conv1/weights";
    descs.push_back({name, first ? first_conv_channels : 4});
  }
  return descs;
}

GraphDesc GetGraphDesc(const tensorflow::GraphDef& graph) {
  GraphDesc desc;
  // A pointer-to-member table lets the one loop below bump whichever GraphDesc counter a prefix
  // names.
  const struct {
    const char* prefix;
    int GraphDesc::*count;
  } kinds[] = {
      {"inference/coefficients/splat/conv", &GraphDesc::num_low_level_conv},
      {"inference/coefficients/splat/depthwise", &GraphDesc::num_low_level_depthwise},
      {"inference/coefficients/global/conv", &GraphDesc::num_global_conv},
      {"inference/coefficients/global/fc", &GraphDesc::num_global_fc},
      {"inference/coefficients/local/conv", &GraphDesc::num_local_conv},
      {"inference/coefficients/prediction/conv", &GraphDesc::num_fuse_conv},
  };
  for (const tensorflow::NodeDef& node : graph.node()) {
    // Only "/weights" nodes count, so a layer with both weights and biases is counted once.
    if (!absl::EndsWith(node.name(), "/weights")) continue;
    for (const auto& kind : kinds) {
      // A prefix matches every numbered layer under it:
      // "inference/coefficients/splat/conv2/weights" and ".../splat/conv10/weights" both add to
      // num_low_level_conv.
      if (absl::StartsWith(node.name(), kind.prefix)) ++(desc.*kind.count);
    }
  }
  return desc;
}

}  // namespace hdrnet
