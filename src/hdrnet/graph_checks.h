// Checks that make a TensorFlow graph from outside the library safe to read:
// every count and size that later becomes an allocation is bounded here,
// before anything is allocated from it.
#ifndef VEXA_HDRNET_GRAPH_CHECKS_H_
#define VEXA_HDRNET_GRAPH_CHECKS_H_

#include <cstdint>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "hdrnet/protos/tensorflow/graph.pb.h"

namespace hdrnet {

inline constexpr int kMaxTensorRank = 8;
inline constexpr int64_t kMaxTensorDimension = int64_t{1} << 16;
inline constexpr int64_t kMaxTensorElements = int64_t{1} << 26;
// Largest network input height or width.
inline constexpr int64_t kMaxNetworkInputExtent = 16384;

// The element count of a float tensor whose values are held in
// `tensor_content`: rank at most kMaxTensorRank, every dimension in
// 1..kMaxTensorDimension, at most kMaxTensorElements elements, and exactly
// 4 bytes of content per element. InvalidArgument naming `node_name`
// otherwise.
absl::StatusOr<int64_t> CheckedFloatTensorElementCount(
    const tensorflow::TensorProto& tensor, absl::string_view node_name);

// Every constant the network reads (a node whose "dtype" attribute is
// DT_FLOAT and whose "value" is a tensor) passes
// CheckedFloatTensorElementCount, and the "shape" of the first node named
// "lowres_input", when it is a shape, has four dimensions with height, width
// and channels in 1..kMaxNetworkInputExtent. The first violation is
// returned (InvalidArgument).
absl::Status CheckGraphForLoading(const tensorflow::GraphDef& graph);

}  // namespace hdrnet

#endif  // VEXA_HDRNET_GRAPH_CHECKS_H_
