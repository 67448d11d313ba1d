/*
 * Turns a TensorFlow graph of the coefficient network into an ordered list of LayerPlans.
 * DescribeNetwork first checks the counts of each layer kind and the input shape. It then drives a
 * Builder through a fixed order: splat, global, local, prediction. Each Add call finds one layer's
 * nodes by name through a NodeIndex, checks every shape and attribute that sizes a texture or a
 * loop, and appends one plan to the caller's vector. A layer takes its input shape and texture key
 * from an earlier plan chosen by index, so that plan must already be in the vector. GetConvParams
 * reads a convolution's attributes, which AddConv then checks against the neighbouring layers.
 */
#include "hdrnet/network_desc.h"

#include <optional>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"

namespace hdrnet {
namespace gl {
namespace {

// Every layer name is this prefix plus a path such as "splat/conv1", so nodes under any other
// prefix are never found.
constexpr char kPrefix[] = "inference/coefficients/";
// Any extent above this cannot become a texture on any GL ES device; the
// predictor checks the context's own limit as well.
constexpr int kMaxExtent = 1 << 16;

// Logs "Check failed: <condition> <text>" when ok is false.
bool Require(bool ok, const char* condition, const std::string& text = "") {
  if (!ok) LOG(ERROR) << "Check failed: " << condition << (text.empty() ? "" : " ") << text;
  // Returning ok lets callers chain checks with ||. Only the first failing check logs, and later
  // checks, which may index what earlier ones guard, are not evaluated.
  return ok;
}

// Accepts 1 to 65536. A zero extent, such as an output shrunk below one pixel by a stride, fails
// here.
bool InRange(int v) { return v >= 1 && v <= kMaxExtent; }

// Appends one LayerPlan per Add call to the vector it was given, and refers to earlier layers by
// their index in that vector, as returned by last() right after they are appended. It holds
// references to the graph and the vector, so both must outlive it.
class Builder {
 public:
  // The index is built once, and every lookup by name goes through it.
  Builder(const tensorflow::GraphDef& graph, const Eigen::Vector3i& network_input,
          std::vector<LayerPlan>* layers)
      : graph_(graph), network_input_(network_input), index_(BuildNodeIndex(graph)),
        layers_(*layers) {}

  // A convolution reading layer `input` (-1: the network input). A fused
  // layer takes its bias from `fused_bias` (a fully-connected layer's index)
  // and writes the fusion activations.
  bool AddConv(const std::string& name, int input, int fused_bias = -1) {
    LayerPlan plan;
    LayerParams& p = plan.params;
    p.name = name;
    p.operation_type = Operation::kConvolution;
    // The shape comes from the referenced earlier plan; -1 selects the network input.
    p.input_shape = input < 0 ? network_input_ : layers_[input].params.output_shape;
    int channels_out = 0;
    // GetConvParams sets loop_height to the square kernel size, which the checks below use as the
    // kernel.
    if (!GetConvParams(name, p.input_shape, graph_, index_, &channels_out, &p.conv_stride,
                       &p.padding, &p.loop_width, &p.loop_height, &p.activation)) {
      return false;
    }
    // The weights' input channels must be the input's: the loops walk the
    // input texture with the weights' channel count.
    const int kernel = p.loop_height;
    // Index 2 of the [k, k, in, out] weights is the input channel count.
    const int channels_in = WeightShape(name)[2];
    if (channels_in != p.channels_in()) {
      LOG(ERROR) << "Layer " << name << " has weights for " << channels_in
                 << " input channels but its input has " << p.channels_in();
      return false;
    }
    if (input < 0) {
      // The first layer's shaders read one input pixel per texel through a
      // fixed 3x3 window.
      if (kernel != 3 || (channels_in != 3 && channels_in != 4)) {
        LOG(ERROR) << "The first layer " << name << " must be a 3x3 convolution over 3 or 4 "
                   << "channels, got kernel " << kernel << " over " << channels_in;
        return false;
      }
    } else if (channels_in % 4 != 0) {
      LOG(ERROR) << "Layer " << name << " has " << channels_in
                 << " input channels, not a multiple of 4";
      return false;
    }
    // Outputs are stored four channels per texel. A count such as 18 would leave a partial texel,
    // so it is refused.
    if (channels_out % 4 != 0) {
      LOG(ERROR) << "Layer " << name << " has " << channels_out
                 << " output channels, not a multiple of 4";
      return false;
    }
    // Integer division truncates. A 3 x 4 input at stride 2 gives 1 x 2, and a 1 x 1 input gives 0
    // x 0, which CheckOutputShape then refuses.
    p.output_shape = {p.input_shape[0] / p.conv_stride, p.input_shape[1] / p.conv_stride,
                      channels_out};
    if (!CheckOutputShape(p)) return false;
    // An empty key marks the first layer, which reads the network input rather than another
    // layer's activations.
    plan.input_key = input < 0 ? "" : layers_[input].output_key;
    plan.weights_key = name + "/weights";
    if (fused_bias >= 0) {
      // The ReLU after the fusion of local features and the global vector.
      p.activation = Activation::kReLU;
      const LayerPlan& fc = layers_[fused_bias];
      // The global vector must be one row of texels holding exactly one value per output channel.
      // For example, fc3's 16 x 1 texels give 64 values, which matches a 64-channel fused layer.
      if (fc.output_extents.y() != 1 || 4 * fc.output_extents.x() != channels_out) {
        LOG(ERROR) << "The fused layer " << name << " has " << channels_out
                   << " output channels but the global path gives "
                   << fc.params.output_shape[0] << " values";
        return false;
      }
      // The fused layer writes a fixed key, and the first prediction convolution reads it through
      // this output_key.
      plan.output_key = std::string(kPrefix) + "fusion/activations";
      // The bias comes from the global path's activations texture, so no bias node is checked for
      // a fused layer.
      plan.bias_key = fc.output_key;
      plan.bias_from_activations = true;
    } else {
      plan.output_key = name + "/activations";
      plan.bias_key = name + "/biases";
      if (!CheckBias(name, channels_out)) return false;
    }
    // Width is channels / 4 texels per pixel times the pixel width. A 96 x 128 x 8 output gives 2
    // * 128 = 256 by 96.
    plan.output_extents = {channels_out / 4 * p.output_shape[1], p.output_shape[0]};
    return Append(std::move(plan));
  }

  bool AddDepthwise(const std::string& name, int input) {
    LayerPlan plan;
    LayerParams& p = plan.params;
    p.name = name;
    p.operation_type = Operation::kDepthwise;
    // Depthwise layers are only added after a convolution, so input is a valid index here and
    // never -1.
    p.input_shape = layers_[input].params.output_shape;
    const std::optional<int> node = FindNode(index_, name);
    const std::optional<int> weights_node = FindNode(index_, name + "/weights");
    if (!node || !weights_node) {
      LOG(ERROR) << "Missing layer index for " << name;
      return false;
    }
    const std::vector<int> strides = GetListAttr(graph_.node(*node), "strides");
    const std::string data_format = GetStringAttr(graph_.node(*node), "data_format");
    const TensorContents weights = GetTensorContents(graph_.node(*weights_node));
    // Any layout other than NHWC is refused with two ERROR lines, the second written through
    // Require.
    if (data_format != "NHWC") {
      LOG(ERROR) << "Unhandled Depthwise data format " << data_format;
      return Require(false, "params.channel_weights_constant",
                     "Only constant channel depthwise convolutions currently supported");
    }
    // Chaining with || means strides[1] and strides[2] are indexed only after the size check has
    // passed, and only the first failing check logs.
    if (!Require(strides.size() >= 3, "strides.size() >= 3", "Depthwise strides too short") ||
        !Require(strides[1] == strides[2], "strides[1] == strides[2]",
                 "Unhandled depthwise non-uniform stride") ||
        !Require(strides[1] >= 1, "strides[1] >= 1", "Depthwise stride must be positive") ||
        !Require(weights.shape.size() == 4, "weights.shape.size() == 4",
                 "Depthwise weights must have 4 dimensions")) {
      return false;
    }
    const TensorShape& shape = weights.shape;
    if (!Require(shape[0] == shape[1], "weights.shape[0] == weights.shape[1]",
                 absl::StrCat("Unhandled Depthwise kernel shape ", shape[0], " ", shape[1])) ||
        !Require(shape[0] == 3, "weights.shape[0] == 3", "Only 3x3 Depthwise weights supported")) {
      return false;
    }
    // A depthwise layer keeps its channel count, so the weights must cover exactly the input's
    // channels.
    const int channels = shape[2];
    if (channels != p.channels_in()) {
      LOG(ERROR) << "Mismatched channel count";
      return false;
    }
    if (shape[3] != 1) {
      // Another multiplier would give channels * multiplier outputs.
      LOG(ERROR) << "Depthwise layer " << name << " must have a channel multiplier of 1, got "
                 << shape[3];
      return false;
    }
    // Weights of shape [3, 3, C, 1] have the channel index varying fastest, so tap t of channel 0
    // is at t * C. Only these nine values are kept, and every channel uses them.
    for (int tap = 0; tap < 9; ++tap) {
      p.weights_vec.push_back(weights.data[static_cast<size_t>(tap) * channels]);
    }
    p.conv_stride = strides[1];
    p.padding = 0;  // the window starts at the output position, at any stride
    p.loop_width = shape[0];
    p.loop_height = shape[1];
    p.activation = Activation::kNone;
    // The same truncating division as a convolution applies; at stride 1 the output keeps the
    // input's height and width.
    p.output_shape = {p.input_shape[0] / p.conv_stride, p.input_shape[1] / p.conv_stride,
                      channels};
    if (!CheckOutputShape(p)) return false;
    plan.input_key = layers_[input].output_key;
    plan.output_key = name + "/activations";
    plan.bias_key = name + "/biases";  // bound by the renderer, never read
    // The extents use the same texel packing as a convolution; for example, 8 channels over 64
    // pixels give 128 by height.
    plan.output_extents = {channels / 4 * p.output_shape[1], p.output_shape[0]};
    return Append(std::move(plan));
  }

  // A fully-connected layer whose output texture is activations_width wide
  // or activations_height high (the other extent, below 1, is derived).
  bool AddFc(const std::string& name, int input, int activations_width, int activations_height) {
    LayerPlan plan;
    LayerParams& p = plan.params;
    p.name = name;
    p.operation_type = Operation::kFullyConnected;
    p.input_shape = layers_[input].params.output_shape;
    // With neither extent given, the call is refused without a line. A missing weights node and an
    // unreadable shape, just below, are refused the same way.
    if (activations_width < 1 && activations_height < 1) return false;
    const std::optional<int> weights_node = FindNode(index_, name + "/weights");
    if (!weights_node) return false;
    // ReLU is chosen by whether a node named L + "/Relu" exists, not by reading the graph's edges.
    p.activation = FindNode(index_, name + "/Relu") ? Activation::kReLU : Activation::kNone;
    const TensorShape shape = GetTensorShape(graph_.node(*weights_node));
    if (shape.empty()) return false;
    if (shape.size() != 2) {
      LOG(ERROR) << "Fully-connected weights of " << name << " must have 2 dimensions, got "
                 << shape.size();
      return false;
    }
    const int chan_in = shape[0];
    const int chan_out = shape[1];
    const std::string output_error =
        absl::StrCat("Output dimension is incorrect in ", name, ", chan_out = ", chan_out);
    // The extent below 1 is derived from chan_out, which must fill whole rows of 4-value texels.
    // For example, 256 values at width 8 give height 256 / 32 = 8, and 64 values at height 1 give
    // width 16.
    if (activations_width < 1) {
      if (chan_out < 1 || chan_out % (4 * activations_height) != 0) {
        LOG(ERROR) << output_error;
        return false;
      }
      activations_width = chan_out / (4 * activations_height);
    } else if (activations_height < 1) {
      if (chan_out < 1 || chan_out % (4 * activations_width) != 0) {
        LOG(ERROR) << output_error;
        return false;
      }
      activations_height = chan_out / (4 * activations_width);
    } else if (chan_out != 4 * activations_width * activations_height) {
      LOG(ERROR) << output_error;
      return false;
    }
    const Eigen::Vector2i& in = layers_[input].output_extents;
    // The layer reads its input's whole texture as a flat vector of 4 values per texel.
    // global/conv2's 64 x 3 texels give 768 inputs. The product is taken in 64 bits so that large
    // extents cannot overflow int.
    if (static_cast<int64_t>(in.x()) * in.y() * 4 != chan_in) {
      LOG(ERROR) << "Input dimension is incorrect in " << name << ", chan_in = " << chan_in;
      return false;
    }
    if (!CheckBias(name, chan_out)) return false;
    // The bias texture holds 4 * floor(count / 4) values.
    const int num_output_elements = 4 * (BiasCount(name) / 4);
    if (!Require(num_output_elements == 4 * activations_width * activations_height,
                 "num_output_elements == NumChannels(activations_format) * activations_width * "
                 "activations_height")) {
      return false;
    }
    // Storing the shape as (N, 1, 1) makes the next fully-connected layer's input_shape describe N
    // values.
    p.output_shape = {num_output_elements, 1, 1};
    p.conv_stride = 0;
    p.padding = 0;
    // The loops walk the input texture's texel extents, not its pixel shape; for fc1 that is
    // global/conv2's 64 x 3.
    p.loop_width = in.x();
    p.loop_height = in.y();
    plan.input_key = layers_[input].output_key;
    plan.output_key = name + "/activations";
    plan.weights_key = name + "/weights";
    plan.bias_key = name + "/biases";
    plan.output_extents = {activations_width, activations_height};
    return Append(std::move(plan));
  }

  // Returns the index of the most recently appended plan, or -1 before the first.
  int last() const { return static_cast<int>(layers_.size()) - 1; }

 private:
  // Called only after GetConvParams has found the weights node.
  TensorShape WeightShape(const std::string& name) const {
    return GetTensorShape(graph_.node(*FindNode(index_, name + "/weights")));
  }

  // Called after CheckBias has required one dimension of chan_out, so for a fully-connected layer
  // the product equals chan_out.
  int BiasCount(const std::string& name) const {
    const TensorShape shape = GetTensorShape(graph_.node(*FindNode(index_, name + "/biases")));
    int64_t count = 1;
    for (int d : shape) count *= d;
    return static_cast<int>(count);
  }

  // Without a bias node the pass would sample a unit without a texture, which
  // reads (0, 0, 0, 1): every fourth channel would silently gain 1.
  bool CheckBias(const std::string& name, int channels_out) const {
    const std::optional<int> node = FindNode(index_, name + "/biases");
    if (!node) {
      LOG(ERROR) << "Layer " << name << " has no bias node " << name << "/biases";
      return false;
    }
    const TensorShape shape = GetTensorShape(graph_.node(*node));
    // The bias must have exactly one dimension that equals the output channel count, for example
    // [64] for 64 outputs.
    if (shape.size() != 1 || shape[0] != channels_out) {
      LOG(ERROR) << "Layer " << name << " needs " << channels_out << " biases";
      return false;
    }
    return true;
  }

  // Refuses any extent outside 1..65536, and any output whose texture width, width * channels / 4,
  // exceeds the limit. For example, 12 x 16 x 64 needs 16 * 64 / 4 = 256 texels and passes.
  static bool CheckOutputShape(const LayerParams& p) {
    const Eigen::Vector3i& s = p.output_shape;
    if (!InRange(s[0]) || !InRange(s[1]) || !InRange(s[2]) ||
        static_cast<int64_t>(s[1]) * s[2] / 4 > kMaxExtent) {
      LOG(ERROR) << "Layer " << p.name << " has an unsupported output shape " << s[0] << " x "
                 << s[1] << " x " << s[2];
      return false;
    }
    return true;
  }

  // Always returns true, so each Add method can end with its result.
  bool Append(LayerPlan plan) {
    layers_.push_back(std::move(plan));
    return true;
  }

  const tensorflow::GraphDef& graph_;
  const Eigen::Vector3i network_input_;
  const NodeIndex index_;
  // This is the caller's vector. Plans are appended in build order and read back by index for
  // inputs and the fused bias.
  std::vector<LayerPlan>& layers_;
};

}  // namespace

bool GetConvParams(const std::string& layer_name, const Eigen::Vector3i& input_shape,
                   const tensorflow::GraphDef& graph, const NodeIndex& node_indices_by_name,
                   int* channels_out, int* stride, int* padding, int* loop_width,
                   int* loop_height, Activation* activation) {
  const std::optional<int> weights = FindNode(node_indices_by_name, layer_name + "/weights");
  const std::optional<int> conv = FindNode(node_indices_by_name, layer_name + "/Conv2D");
  if (!weights || !conv) return false;
  *activation = FindNode(node_indices_by_name, layer_name + "/Relu") ? Activation::kReLU
                                                                      : Activation::kNone;
  const TensorShape shape = GetTensorShape(graph.node(*weights));
  // A kernel whose first two extents differ is refused without a line. So is a rank-1 shape, whose
  // only extent is compared with -1.
  if (shape.empty() || shape[0] != (shape.size() > 1 ? shape[1] : -1)) return false;
  if (shape.size() != 4 || !InRange(shape[0]) || !InRange(shape[2]) || !InRange(shape[3])) {
    LOG(ERROR) << "Convolution weights of " << layer_name
               << " must have 4 positive dimensions [k, k, in, out]";
    return false;
  }
  const std::vector<int> strides = GetListAttr(graph.node(*conv), "strides");
  if (strides.size() < 3 || strides[1] < 1) {
    LOG(ERROR) << "Convolution " << layer_name << " needs strides [1, s, s, 1] with s >= 1";
    return false;
  }
  // For a kernel of size 3 over 8 input channels, stride 1 gives padding (3 - 1) / 2 = 1 and
  // loop_width 3 * 8 / 4 = 6. Stride 2 gives padding 0.
  const int k = shape[0];
  *channels_out = shape[3];
  *stride = strides[1];
  *padding = *stride == 2 ? 0 : (k - 1) / 2;
  *loop_width = k * shape[2] / 4;
  *loop_height = k;
  // All outputs are already written when this returns false for unequal x and y strides.
  return strides[1] == strides[2];
}

bool DescribeNetwork(const tensorflow::GraphDef& graph, const Eigen::Vector3i& input_shape,
                     std::vector<LayerPlan>* layers) {
  // On failure, the plans appended before the failing layer stay in the vector, so callers must go
  // by the return value.
  layers->clear();
  // Each of the five counted kinds must appear at least once, because the build order below needs
  // every path.
  const GraphDesc desc = GetGraphDesc(graph);
  if (desc.num_low_level_conv < 1 || desc.num_global_conv < 1 || desc.num_global_fc < 1 ||
      desc.num_local_conv < 1 || desc.num_fuse_conv < 1) {
    LOG(ERROR) << "The graph structure is not supported. "
               << "num_low_level_conv = " << desc.num_low_level_conv
               << ", num_global_conv = " << desc.num_global_conv
               << ", num_global_fc = " << desc.num_global_fc
               << ", num_local_conv = " << desc.num_local_conv
               << ", num_fuse_conv = " << desc.num_fuse_conv;
    return false;
  }
  // Each extent of the network input must be in range before it sizes the first layer.
  if (!InRange(input_shape[0]) || !InRange(input_shape[1]) || !InRange(input_shape[2])) {
    LOG(ERROR) << "Unsupported network input shape " << input_shape[0] << " x "
               << input_shape[1] << " x " << input_shape[2];
    return false;
  }
  const std::string p = kPrefix;
  Builder b(graph, input_shape, layers);
  // Depthwise layers are inserted only when every splat convolution has one. Three convolutions
  // with two depthwise layers give none, and those depthwise nodes are then never read.
  const bool with_depthwise = desc.num_low_level_conv == desc.num_low_level_depthwise;

  // -1 makes the first convolution read the network input.
  if (!b.AddConv(p + "splat/conv1", -1)) return false;
  if (with_depthwise && !b.AddDepthwise(p + "splat/depthwise1", b.last())) return false;
  for (int i = 2; i <= desc.num_low_level_conv; ++i) {
    if (!b.AddConv(absl::StrCat(p, "splat/conv", i), b.last())) return false;
    if (with_depthwise && !b.AddDepthwise(absl::StrCat(p, "splat/depthwise", i), b.last())) {
      return false;
    }
  }
  // The last splat layer feeds both the global and the local path.
  const int splat = b.last();

  for (int i = 1; i <= desc.num_global_conv; ++i) {
    // Only the first global convolution reads the splat output; later ones chain from the previous
    // layer.
    if (!b.AddConv(absl::StrCat(p, "global/conv", i), i == 1 ? splat : b.last())) {
      return false;
    }
  }
  for (int i = 1; i <= desc.num_global_fc; ++i) {
    // All but the last: 8 texels wide; the last: one row, usable as a bias.
    const bool last = i == desc.num_global_fc;
    if (!b.AddFc(absl::StrCat(p, "global/fc", i), b.last(), last ? -1 : 8, last ? 1 : -1)) {
      return false;
    }
  }
  // This is the index of the last fully-connected layer, whose one-row output becomes the fused
  // layer's bias.
  const int global = b.last();

  // The local path also starts at the splat output. With one local convolution the loop is
  // skipped, and the fused layer reads the splat output directly.
  int local = splat;
  for (int j = 1; j < desc.num_local_conv; ++j) {
    if (!b.AddConv(absl::StrCat(p, "local/conv", j), local)) return false;
    local = b.last();
  }
  // The last local convolution is fused with the global vector and writes the fusion activations.
  if (!b.AddConv(absl::StrCat(p, "local/conv", desc.num_local_conv), local, global)) {
    return false;
  }
  // The prediction convolutions chain from the fused layer's output.
  for (int j = 1; j <= desc.num_fuse_conv; ++j) {
    if (!b.AddConv(absl::StrCat(p, "prediction/conv", j), b.last())) return false;
  }
  return true;
}

}  // namespace gl
}  // namespace hdrnet
