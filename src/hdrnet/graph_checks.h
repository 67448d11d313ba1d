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
// All the weights and biases of one graph together: as many floats as the
// largest graph file a host may give (32 MB) can hold. Content shorter
// than a tensor's shape zero-fills, so this, not the file size, bounds
// what the weights allocate.
inline constexpr int64_t kMaxGraphWeightElements = int64_t{1} << 23;
// Largest network input height or width: eight times the embedded model's
// 256 x 192. The network sees a small copy of the frame; no real model
// comes near, while 16384 x 12288 would cost seconds and gigabytes at
// creation.
inline constexpr int64_t kMaxNetworkInputExtent = 2048;

// The element count of a float tensor whose values are held in
// `tensor_content`: rank at most kMaxTensorRank, every dimension in
// 1..kMaxTensorDimension, at most kMaxTensorElements elements, and at most
// 4 bytes of content per element (fewer leave zeros, as the network reads
// them). InvalidArgument naming `node_name` otherwise.
absl::StatusOr<int64_t> CheckedFloatTensorElementCount(
    const tensorflow::TensorProto& tensor, absl::string_view node_name);

// Every constant the network reads as weights or biases (IsWeightsNodeName,
// with a "dtype" attribute of DT_FLOAT and a tensor "value") passes
// CheckedFloatTensorElementCount, all of them together hold at most
// kMaxGraphWeightElements elements, and the "shape" of the first node named
// "lowres_input", when it is a shape, has four dimensions with height, width
// and channels in 1..kMaxNetworkInputExtent. Constants the network never
// reads are not looked at (their values may sit in `float_val`, which
// nothing reads). The first violation is returned (InvalidArgument). Both
// model loaders apply it, so they accept the same graphs.
absl::Status CheckGraphForLoading(const tensorflow::GraphDef& graph);

}  // namespace hdrnet

#endif  // VEXA_HDRNET_GRAPH_CHECKS_H_
