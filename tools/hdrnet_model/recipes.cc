/*
 * Builds the three parts of an HDRnet model from a NetworkStructure: a TensorFlow GraphDef of the
 * coefficient-prediction network, its metadata and its guide curves. GraphBuilder lays down the
 * layer groups in a fixed order (splat, global, local, fusion, prediction) and asks a WeightSource
 * for every weight and bias tensor as it goes, so the source sees tensors in graph order. The
 * constant-grid source zeroes all weights but two tensors, so the network outputs the same grid
 * for any input. The tone-curve functions derive those grid values and the guide curve from a
 * ToneCurveRecipe, while the random source and BuildRandomModel draw every value from one seeded
 * generator. SerializeModel turns a Model into deterministic bytes, which WriteModelFiles puts on
 * disk and ToSavedTfModel loads in memory.
 */
#include "hdrnet_model/recipes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "hdrnet/join_path.h"

namespace hdrnet_model {
namespace {

using tensorflow::AttrValue;
using tensorflow::DataType;
using tensorflow::GraphDef;
using tensorflow::NodeDef;

// splitmix64: a fixed, portable sequence for a seed.
class Rng {
 public:
  // Any seed, zero included, gives a usable sequence, since the state is advanced before it is
  // mixed.
  explicit Rng(uint64_t seed) : state_(seed) {}
  // Each call adds a fixed odd constant to the state and mixes the sum. The output depends only on
  // the seed and on how many calls came before, so callers that draw in a different order get
  // different values.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi), from 24 random bits so every value is exact.
  float Uniform(float lo, float hi) {
    // The top 24 bits scaled by 2^-24 give u from 0 to 16777215 / 16777216, always below 1 and
    // exactly representable in a float.
    const float u = static_cast<float>(Next() >> 40) * (1.0f / 16777216.0f);
    return lo + (hi - lo) * u;
  }

 private:
  uint64_t state_;
};

// Values rounded to a multiple of 2^-20, so that a last-bit difference of
// the maths library cannot change the committed bytes.
float Quantize(double v) {
  // For example 0.3 becomes round(314572.8) = 314573 over 1048576, about 0.30000019.
  return static_cast<float>(std::round(v * 1048576.0) / 1048576.0);
}

// Writes each float's IEEE bits least significant byte first, whatever the host's byte order, so
// the committed bytes do not depend on the host.
std::string FloatBytes(const std::vector<float>& values) {
  std::string out;
  out.reserve(values.size() * 4);
  for (float v : values) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>(bits >> (8 * b)));
  }
  return out;
}

std::string Int32Bytes(const std::vector<int64_t>& values) {
  std::string out;
  for (int64_t v : values) {
    // Each value is narrowed to int32 and written as two's complement, least significant byte
    // first; -1 becomes four 0xFF bytes.
    const uint32_t bits = static_cast<uint32_t>(static_cast<int32_t>(v));
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>(bits >> (8 * b)));
  }
  return out;
}

// Nodes are appended, so graph order is call order; the model files test relies on weights nodes
// appearing in the order the builder visits layers.
NodeDef* AddNode(GraphDef* graph, const std::string& name,
                 const std::string& op, std::vector<std::string> inputs = {}) {
  NodeDef* node = graph->add_node();
  node->set_name(name);
  node->set_op(op);
  for (std::string& input : inputs) node->add_input(std::move(input));
  return node;
}

// Creates an empty attribute when the name is new, so callers can set it in one step.
AttrValue& Attr(NodeDef* node, const std::string& name) {
  return (*node->mutable_attr())[name];
}

void SetList(NodeDef* node, const std::string& name,
             const std::vector<int64_t>& values) {
  AttrValue::ListValue* list = Attr(node, name).mutable_list();
  // Clearing first makes a second call replace the list rather than extend it, which
  // SetLayerStrides needs when it rewrites a node that already has strides.
  list->clear_i();
  for (int64_t v : values) list->add_i(v);
}

void AddConst(GraphDef* graph, const std::string& name, DataType type,
              const std::vector<int64_t>& dims, std::string content) {
  // The dims become the tensor's shape, and content is stored as raw bytes; the caller keeps the
  // two consistent.
  NodeDef* node = AddNode(graph, name, "Const");
  Attr(node, "dtype").set_type(type);
  tensorflow::TensorProto* tensor = Attr(node, "value").mutable_tensor();
  tensor->set_dtype(type);
  for (int64_t d : dims) tensor->mutable_tensor_shape()->add_dim()->set_size(d);
  tensor->set_tensor_content(std::move(content));
}

void AddFloatConst(GraphDef* graph, const std::string& name,
                   const std::vector<int64_t>& dims,
                   const std::vector<float>& values) {
  int64_t count = 1;
  for (int64_t d : dims) count *= d;
  // A WeightSource that returns the wrong number of values stops the build here and names the
  // node; for example, dims [3, 3, 4, 8] need 288 values.
  CHECK_EQ(static_cast<int64_t>(values.size()), count) << name;
  AddConst(graph, name, tensorflow::DT_FLOAT, dims, FloatBytes(values));
}

void AddReshape(GraphDef* graph, const std::string& name,
                const std::string& input, const std::vector<int64_t>& shape) {
  // The shape constant is added before the Reshape that reads it, under the Reshape's name plus
  // /shape.
  AddConst(graph, name + "/shape", tensorflow::DT_INT32,
           {static_cast<int64_t>(shape.size())}, Int32Bytes(shape));
  NodeDef* node = AddNode(graph, name, "Reshape", {input, name + "/shape"});
  Attr(node, "T").set_type(tensorflow::DT_FLOAT);
  Attr(node, "Tshape").set_type(tensorflow::DT_INT32);
}

enum class TensorKind { kConv, kDepthwise, kFullyConnected, kBias };

// Where a builder's tensor values come from. Called in graph order.
class WeightSource {
 public:
  virtual ~WeightSource() = default;
  // `dims` as the tensor's shape; `fan_in` the inputs per output value.
  virtual std::vector<float> Values(const std::string& node,
                                    const std::vector<int64_t>& dims,
                                    TensorKind kind, int fan_in) = 0;
};

int64_t Product(const std::vector<int64_t>& dims) {
  // An empty dims list gives 1, the count for a scalar.
  int64_t n = 1;
  for (int64_t d : dims) n *= d;
  return n;
}

class GraphBuilder {
 public:
  // Holds a reference to the structure, which must outlive the builder, and a source it does not
  // own. Build hands graph_ over by move, so one builder yields one graph.
  GraphBuilder(const NetworkStructure& s, WeightSource* source)
      : s_(s), source_(source) {}

  GraphDef Build() {
    const std::string p = kLayerPrefix;
    NodeDef* input = AddNode(&graph_, "lowres_input", "Placeholder");
    Attr(input, "dtype").set_type(tensorflow::DT_FLOAT);
    // NHWC shape: batch 1, then rows, columns and channels.
    for (int64_t d : {1, s_.input_height, s_.input_width, s_.input_channels}) {
      Attr(input, "shape").mutable_shape()->add_dim()->set_size(d);
    }
    std::string prev = "lowres_input";
    int h = s_.input_height, w = s_.input_width, c = s_.input_channels;
    for (size_t i = 0; i < s_.splat_channels.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      prev = Conv(p + "splat/conv" + n, prev, 3, 2, c, s_.splat_channels[i],
                  /*relu=*/true, /*bias=*/true);
      // Each stride-2 layer with SAME padding halves the extents: 192 x 256 becomes 96 x 128, 48 x
      // 64, 24 x 32 and 12 x 16 after four splat layers.
      h /= 2, w /= 2, c = s_.splat_channels[i];
      // The optional depthwise layer has stride 1 and keeps the channel count, so h, w and c stay
      // as they are.
      if (s_.splat_depthwise) prev = Depthwise(p + "splat/depthwise" + n, prev, c);
    }
    // The splat output feeds both the global path below and the local path after it.
    const std::string splat = prev;
    const int splat_c = c;
    for (size_t i = 0; i < s_.global_conv_channels.size(); ++i) {
      prev = Conv(p + "global/conv" + std::to_string(i + 1), prev, 3, 2, c,
                  s_.global_conv_channels[i], true, true);
      h /= 2, w /= 2, c = s_.global_conv_channels[i];
    }
    // This is the flattened size of the last global conv. For the embedded structure it is 3 x 4
    // cells of 64 channels, so fc1 takes 768 inputs.
    int features = h * w * c;
    AddReshape(&graph_, p + "global/Reshape", prev, {1, features});
    prev = p + "global/Reshape";
    for (size_t i = 0; i < s_.global_fc_channels.size(); ++i) {
      // Every fully-connected layer but the last has a ReLU. The last one's raw output is added to
      // the fused layer and then passed through fusion/Relu.
      const bool last = i + 1 == s_.global_fc_channels.size();
      prev = FullyConnected(p + "global/fc" + std::to_string(i + 1), prev,
                            features, s_.global_fc_channels[i], !last);
      features = s_.global_fc_channels[i];
    }
    const std::string global = prev;

    prev = splat;
    c = splat_c;
    const int locals = static_cast<int>(s_.local_conv_channels.size());
    // All local layers but the last are ordinary stride-1 convs; the last is built below as the
    // fused layer.
    for (int j = 0; j + 1 < locals; ++j) {
      prev = Conv(p + "local/conv" + std::to_string(j + 1), prev, 3, 1, c,
                  s_.local_conv_channels[j], true, true);
      c = s_.local_conv_channels[j];
    }
    const std::string fused = p + "local/conv" + std::to_string(locals);
    const int fused_c = s_.local_conv_channels.back();
    // The fused layer gets weights and a Conv2D but no bias or ReLU of its own. The global vector,
    // reshaped to 1 x 1 x 1 x C, is broadcast over every cell in the bias's place, and fusion/Relu
    // follows the sum. This needs the last fc width to equal fused_c, which CheckStructure
    // enforces.
    Weights(fused + "/weights", {3, 3, c, fused_c}, TensorKind::kConv, 9 * c);
    ConvNode(fused + "/Conv2D", prev, fused + "/weights", 1);
    AddReshape(&graph_, p + "fusion/Reshape", global, {1, 1, 1, fused_c});
    NodeDef* add = AddNode(&graph_, p + "fusion/add", "Add",
                           {fused + "/Conv2D", p + "fusion/Reshape"});
    Attr(add, "T").set_type(tensorflow::DT_FLOAT);
    NodeDef* relu = AddNode(&graph_, p + "fusion/Relu", "Relu", {p + "fusion/add"});
    Attr(relu, "T").set_type(tensorflow::DT_FLOAT);
    prev = p + "fusion/Relu";
    c = fused_c;

    std::vector<int> prediction = s_.prediction_hidden_channels;
    // The final prediction layer has one output per grid value, 8 slices x 1 x 2 = 16 for the
    // embedded structure; it alone has no ReLU.
    prediction.push_back(s_.grid_depth * s_.grid_rows * s_.grid_cols);
    for (size_t j = 0; j < prediction.size(); ++j) {
      const bool last = j + 1 == prediction.size();
      prev = Conv(p + "prediction/conv" + std::to_string(j + 1), prev,
                  s_.prediction_kernel, 1, c, prediction[j], !last, true);
      c = prediction[j];
    }
    const hdrnet::AffineBilateralGridShape grid = GridShape(s_);
    // Unrolls the prediction's channels into the grid: 1 x 12 x 16 x 8 x 1 x 2 for the embedded
    // structure.
    AddReshape(&graph_, p + "prediction/unroll_grid/Reshape", prev,
               {1, grid.height, grid.width, grid.depth, grid.rows, grid.cols});
    return std::move(graph_);
  }

 private:
  void Weights(const std::string& name, const std::vector<int64_t>& dims,
               TensorKind kind, int fan_in) {
    // The source is asked for values at the moment each tensor is added. That is how it sees
    // tensors in graph order, and how RandomSource's draws line up with a seed.
    std::vector<float> values = source_->Values(name, dims, kind, fan_in);
    AddFloatConst(&graph_, name, dims, values);
  }

  void ConvNode(const std::string& name, const std::string& input,
                const std::string& weights, int stride) {
    NodeDef* conv = AddNode(&graph_, name, "Conv2D", {input, weights});
    Attr(conv, "T").set_type(tensorflow::DT_FLOAT);
    Attr(conv, "data_format").set_s("NHWC");
    Attr(conv, "padding").set_s("SAME");
    Attr(conv, "use_cudnn_on_gpu").set_b(true);
    SetList(conv, "strides", {1, stride, stride, 1});
    SetList(conv, "dilations", {1, 1, 1, 1});
  }

  // Weights, biases, Conv2D, BiasAdd and (with relu) Relu; returns the name
  // of the layer's output node.
  std::string Conv(const std::string& layer, const std::string& input, int k,
                   int stride, int cin, int cout, bool relu, bool bias) {
    // fan_in is the number of inputs per output value, k x k x cin: 36 for a 3 x 3 conv from 4
    // channels.
    Weights(layer + "/weights", {k, k, cin, cout}, TensorKind::kConv, k * k * cin);
    // Biases pass a fan_in of 0. RandomSource returns before it uses fan_in for a bias, so no
    // division by zero follows.
    if (bias) Weights(layer + "/biases", {cout}, TensorKind::kBias, 0);
    ConvNode(layer + "/Conv2D", input, layer + "/weights", stride);
    std::string out = layer + "/Conv2D";
    if (bias) {
      NodeDef* add = AddNode(&graph_, layer + "/BiasAdd", "BiasAdd",
                             {out, layer + "/biases"});
      Attr(add, "T").set_type(tensorflow::DT_FLOAT);
      Attr(add, "data_format").set_s("NHWC");
      out = layer + "/BiasAdd";
    }
    if (relu) {
      NodeDef* r = AddNode(&graph_, layer + "/Relu", "Relu", {out});
      Attr(r, "T").set_type(tensorflow::DT_FLOAT);
      out = layer + "/Relu";
    }
    return out;
  }

  std::string Depthwise(const std::string& layer, const std::string& input,
                        int channels) {
    Weights(layer + "/weights", {3, 3, channels, 1}, TensorKind::kDepthwise, 9);
    // The depthwise node takes the layer's own name rather than layer/Conv2D, which is why
    // SetLayerStrides matches either name.
    NodeDef* conv = AddNode(&graph_, layer, "DepthwiseConv2dNative",
                            {input, layer + "/weights"});
    Attr(conv, "T").set_type(tensorflow::DT_FLOAT);
    Attr(conv, "data_format").set_s("NHWC");
    Attr(conv, "padding").set_s("SAME");
    SetList(conv, "strides", {1, 1, 1, 1});
    SetList(conv, "dilations", {1, 1, 1, 1});
    return layer;
  }

  std::string FullyConnected(const std::string& layer, const std::string& input,
                             int cin, int cout, bool relu) {
    // Weights are [cin, cout] for a MatMul without transposes, applied to a [1, cin] input.
    Weights(layer + "/weights", {cin, cout}, TensorKind::kFullyConnected, cin);
    Weights(layer + "/biases", {cout}, TensorKind::kBias, 0);
    NodeDef* mm = AddNode(&graph_, layer + "/MatMul", "MatMul",
                          {input, layer + "/weights"});
    Attr(mm, "T").set_type(tensorflow::DT_FLOAT);
    Attr(mm, "transpose_a").set_b(false);
    Attr(mm, "transpose_b").set_b(false);
    NodeDef* add = AddNode(&graph_, layer + "/BiasAdd", "BiasAdd",
                           {layer + "/MatMul", layer + "/biases"});
    Attr(add, "T").set_type(tensorflow::DT_FLOAT);
    Attr(add, "data_format").set_s("NHWC");
    if (!relu) return layer + "/BiasAdd";
    NodeDef* r = AddNode(&graph_, layer + "/Relu", "Relu", {layer + "/BiasAdd"});
    Attr(r, "T").set_type(tensorflow::DT_FLOAT);
    return layer + "/Relu";
  }

  const NetworkStructure& s_;
  WeightSource* source_;
  GraphDef graph_;
};

hdrnet::FloatMatrix Matrix(int rows, int cols, const std::vector<float>& values) {
  // Values are taken row by row; a count other than rows x cols stops the program.
  CHECK_EQ(static_cast<int>(values.size()), rows * cols);
  hdrnet::FloatMatrix m;
  m.set_rows(rows);
  m.set_cols(cols);
  for (float v : values) m.add_data_row_major(v);
  return m;
}

hdrnet::ModelMetadata Metadata(const NetworkStructure& s) {
  // Only these fields are set: there is never a maximum HDR ratio or pyramid metadata, and
  // estimate_fusion_ratio is always true.
  hdrnet::ModelMetadata metadata;
  metadata.set_model_type(s.model_type);
  hdrnet::InputMetadata* input = metadata.mutable_input_metadata();
  input->set_width(s.input_width);
  input->set_height(s.input_height);
  input->set_channels(s.input_channels);
  // The colour channels; a fourth input channel, when there is one, is
  // computed by the first layer (the HDR ratio) and has no type.
  input->add_channel_types(hdrnet::RED);
  input->add_channel_types(hdrnet::GREEN);
  input->add_channel_types(hdrnet::BLUE);
  const hdrnet::AffineBilateralGridShape grid = GridShape(s);
  hdrnet::AffineBilateralGridShapeProto* shape =
      metadata.mutable_affine_bilateral_grid_shape();
  shape->set_width(grid.width);
  shape->set_height(grid.height);
  shape->set_depth(grid.depth);
  shape->set_rows(grid.rows);
  shape->set_cols(grid.cols);
  metadata.set_estimate_fusion_ratio(true);
  return metadata;
}

// Zero everywhere except the last fc biases (1) and the last prediction
// layer's weights (the slice values, see the header).
class ConstantGridSource : public WeightSource {
 public:
  // These are the two tensors the source answers specially, named from the structure. With three
  // fc layers and no hidden prediction layers they are global/fc3/biases and
  // prediction/conv1/weights under kLayerPrefix.
  ConstantGridSource(const NetworkStructure& s, std::vector<float> values)
      : values_(std::move(values)),
        last_fc_biases_(absl::StrCat(kLayerPrefix, "global/fc",
                                     s.global_fc_channels.size(), "/biases")),
        prediction_weights_(absl::StrCat(kLayerPrefix, "prediction/conv",
                                         s.prediction_hidden_channels.size() + 1,
                                         "/weights")) {}

  std::vector<float> Values(const std::string& node,
                            const std::vector<int64_t>& dims, TensorKind,
                            int) override {
    std::vector<float> out(Product(dims), 0.0f);
    if (node == last_fc_biases_) {
      // Every other weight is zero, so the fused conv outputs 0, fusion/add adds these ones, and
      // fusion/Relu passes 1 in every channel of every cell.
      std::fill(out.begin(), out.end(), 1.0f);
    } else if (node == prediction_weights_) {
      // [k, k, C, channels]: the centre tap of input channel c mod C.
      const int64_t k = dims[0], cin = dims[2], cout = dims[3];
      CHECK_EQ(cout, static_cast<int64_t>(values_.size()));
      // This is the index of the kernel's centre tap in row-major [k, k]: 0 for k = 1, 4 for k =
      // 3.
      const int64_t centre = (k / 2) * k + k / 2;
      for (int64_t c = 0; c < cout; ++c) {
        // Output channel c reads input channel c mod cin with weight values_[c]. With every input
        // 1 and zero biases, the grid holds values_ at every cell, whatever the image. The
        // prediction layer must be the only one, as BuildConstantGridModel checks; otherwise its
        // input would be zeros rather than ones.
        out[(centre * cin + c % cin) * cout + c] = values_[c];
      }
    }
    return out;
  }

 private:
  std::vector<float> values_;
  std::string last_fc_biases_;
  std::string prediction_weights_;
};

// The constant grid plus the red channel's path (see
// BuildRedFollowingToneCurveModel): the last channel of each splat, local
// and fused layer carries the red value, and the prediction adds red_gain
// times it to every first coefficient.
class RedFollowingSource : public ConstantGridSource {
 public:
  // Keeps its own copies of the two special names: the last fc biases, as in the base class, and
  // prediction/conv1/weights. The latter is the prediction layer only when there are no hidden
  // prediction layers, which BuildRedFollowingToneCurveModel checks.
  RedFollowingSource(const NetworkStructure& s, std::vector<float> values,
                     float red_gain)
      : ConstantGridSource(s, std::move(values)),
        red_gain_(red_gain),
        last_fc_biases_(absl::StrCat(kLayerPrefix, "global/fc",
                                     s.global_fc_channels.size(), "/biases")),
        prediction_weights_(absl::StrCat(kLayerPrefix, "prediction/conv1/weights")) {}

  std::vector<float> Values(const std::string& node,
                            const std::vector<int64_t>& dims, TensorKind kind,
                            int fan_in) override {
    std::vector<float> out = ConstantGridSource::Values(node, dims, kind, fan_in);
    // Only the conv weights of the splat and local layers carry red, the fused local layer
    // included. Their biases are of kind kBias, and global convs match neither name.
    const bool carries_red =
        kind == TensorKind::kConv &&
        (node.find("/splat/conv") != std::string::npos ||
         node.find("/local/conv") != std::string::npos);
    if (carries_red) {
      // [k, k, cin, cout]: the centre tap from the channel holding red (the
      // input's first, then each layer's last) to the layer's last channel.
      const int64_t k = dims[0], cin = dims[2], cout = dims[3];
      const int64_t centre = (k / 2) * k + k / 2;
      // The first splat layer reads channel 0 of the input, red in Metadata's channel order. Every
      // later layer reads the channel the previous one wrote red into, which is its last.
      const int64_t from = node.find("/splat/conv1/") != std::string::npos ? 0 : cin - 1;
      // A weight of 1 at the centre tap copies red into the last output channel. With zero biases,
      // the ReLU passes red on wherever it is not negative, and the strided layers sample it at
      // each cell.
      out[(centre * cin + from) * cout + cout - 1] = 1.0f;
    } else if (node == last_fc_biases_) {
      // The fc bias for red's channel is zeroed, so the fused layer's last channel holds red alone
      // rather than red + 1.
      out.back() = 0.0f;
    } else if (node == prediction_weights_) {
      const int64_t k = dims[0], cin = dims[2], cout = dims[3];
      // The base class's constant reads channels c mod cin for c below cout. With cout < cin (16 <
      // 64 for the embedded structure), those reads stop below cin - 1, so red's channel reaches
      // the grid only through the weights set below.
      CHECK_LT(cout, cin) << "the red channel must be one the grid does not read";
      const int64_t centre = (k / 2) * k + k / 2;
      // Even outputs are the first coefficient of each slice's 1 x 2 matrix, so every slice gets
      // red_gain x red added to its constant.
      for (int64_t c = 0; c < cout; c += 2) {
        out[(centre * cin + cin - 1) * cout + c] = red_gain_;
      }
    }
    return out;
  }

 private:
  float red_gain_;
  std::string last_fc_biases_;
  std::string prediction_weights_;
};

class RandomSource : public WeightSource {
 public:
  // Draws every weight and bias from one Rng in the order the builder asks, so a seed determines
  // the graph's values.
  explicit RandomSource(uint64_t seed) : rng_(seed) {}
  std::vector<float> Values(const std::string&, const std::vector<int64_t>& dims,
                            TensorKind kind, int fan_in) override {
    std::vector<float> out(Product(dims));
    if (kind == TensorKind::kBias) {
      // Biases are uniform in [-0.1, 0.1).
      for (float& v : out) v = rng_.Uniform(-0.1f, 0.1f);
      return out;
    }
    // Weights are uniform within plus or minus sqrt(6 / fan_in): about 0.408 for fan_in 36 and
    // 0.0884 for fc1's 768.
    const float bound = static_cast<float>(std::sqrt(6.0 / fan_in));
    if (kind == TensorKind::kDepthwise) {
      // [3, 3, C, 1]: one kernel for every channel.
      const int64_t channels = dims[2];
      // Nine draws, one per tap, each written to every channel at index tap x channels + c of the
      // [3, 3, C, 1] layout.
      for (int64_t tap = 0; tap < 9; ++tap) {
        const float v = rng_.Uniform(-bound, bound);
        for (int64_t c = 0; c < channels; ++c) out[tap * channels + c] = v;
      }
      return out;
    }
    for (float& v : out) v = rng_.Uniform(-bound, bound);
    return out;
  }
  // Exposes the generator so that BuildRandomModel continues the same sequence after the graph.
  Rng& rng() { return rng_; }

 private:
  Rng rng_;
};

// Builds the guide for the near-identity model: one curve for a 1 x 2 grid, three for 3 x 4. Each
// curve's shifts are all 0, and its only nonzero slope is 1 at the first knot. The ccm is the
// identity with a zero last column, and the three-curve mix weights the curves 0.25, 0.5 and 0.25.
hdrnet::GuideCoeffsProto IdentityGuide(const NetworkStructure& s) {
  hdrnet::GuideCoeffsProto guide;
  const int curves = s.grid_rows == 3 ? 3 : 1;
  const int knots = s.guide_knots;
  std::vector<float> ccm, slopes(curves * knots, 0.0f);
  if (curves == 1) {
    ccm = {1.0f, 0.0f};
  } else {
    ccm = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  }
  for (int c = 0; c < curves; ++c) slopes[c * knots] = 1.0f;
  *guide.mutable_ccm() = Matrix(curves, curves == 1 ? 2 : 4, ccm);
  *guide.mutable_shifts() =
      Matrix(curves, knots, std::vector<float>(curves * knots, 0.0f));
  *guide.mutable_slopes() = Matrix(curves, knots, slopes);
  *guide.mutable_mix_matrix() =
      curves == 1 ? Matrix(1, 2, {1.0f, 0.0f})
                  : Matrix(1, 4, {0.25f, 0.5f, 0.25f, 0.0f});
  return guide;
}

}  // namespace

// The embedded network is NetworkStructure's default.
NetworkStructure EmbeddedStructure() { return NetworkStructure(); }

// A structure small enough for quick builds. 48 x 64 becomes a 12 x 16 grid after two splat layers
// and 3 x 4 after the two global convs, so fc1 takes 3 x 4 x 16 = 192 inputs. The fc widths 64 and
// 32 are multiples of 32, and the last, 16, equals the fused local layer's width.
NetworkStructure SmallStructure() {
  NetworkStructure s;
  s.input_height = 48;
  s.input_width = 64;
  s.splat_channels = {8, 16};
  s.global_conv_channels = {16, 16};
  s.global_fc_channels = {64, 32, 16};
  s.local_conv_channels = {16, 16};
  return s;
}

hdrnet::AffineBilateralGridShape GridShape(const NetworkStructure& s) {
  // Only the splat layers shrink the grid, each halving with integer division: four of them turn
  // 192 x 256 into 12 x 16. The result lists width before height.
  int h = s.input_height, w = s.input_width;
  for (size_t i = 0; i < s.splat_channels.size(); ++i) h /= 2, w /= 2;
  return {w, h, s.grid_depth, s.grid_rows, s.grid_cols};
}

// Returns the first rule the structure breaks as a message, or an empty string when it keeps them
// all; the builders stop on any message.
std::string CheckStructure(const NetworkStructure& s) {
  auto all_multiples_of_4 = [](const std::vector<int>& v) {
    for (int c : v) {
      // Rejects zero and negative widths as well as widths not divisible by 4.
      if (c < 4 || c % 4 != 0) return false;
    }
    return true;
  };
  if (s.input_channels != 3 && s.input_channels != 4) {
    return "input_channels must be 3 or 4";
  }
  if (s.splat_channels.empty() || s.global_conv_channels.empty() ||
      s.global_fc_channels.empty() || s.local_conv_channels.empty()) {
    return "every layer group needs at least one layer";
  }
  if (!all_multiples_of_4(s.splat_channels) ||
      !all_multiples_of_4(s.global_conv_channels) ||
      !all_multiples_of_4(s.local_conv_channels) ||
      !all_multiples_of_4(s.prediction_hidden_channels)) {
    return "convolution channels must be positive multiples of 4";
  }
  // All fully-connected widths but the last must be positive multiples of 32; the last is tied to
  // the fused layer below instead.
  for (size_t i = 0; i + 1 < s.global_fc_channels.size(); ++i) {
    if (s.global_fc_channels[i] < 32 || s.global_fc_channels[i] % 32 != 0) {
      return "fully-connected outputs but the last must be multiples of 32 "
             "(rows of 8 texels)";
    }
  }
  // The global vector is added channel by channel to the fused layer's output, so their widths
  // must match.
  if (s.global_fc_channels.back() != s.local_conv_channels.back()) {
    return "the last fully-connected output must match the fused local layer";
  }
  if (!((s.grid_rows == 1 && s.grid_cols == 2) ||
        (s.grid_rows == 3 && s.grid_cols == 4))) {
    return "grid matrices must be 1 x 2 or 3 x 4";
  }
  if (s.grid_depth < 2 || s.grid_depth % 2 != 0) {
    return "grid depth must be even";
  }
  if (s.prediction_kernel < 1 || s.prediction_kernel % 2 == 0) {
    return "prediction kernel must be odd";
  }
  if (s.guide_knots < 2) return "guide curves need at least 2 knots";
  int h = s.input_height, w = s.input_width;
  const size_t strided = s.splat_channels.size() + s.global_conv_channels.size();
  // Every strided layer halves with integer division. 48 x 64 through 2 + 2 layers leaves 3 x 4; a
  // result of 0 is refused.
  for (size_t i = 0; i < strided; ++i) h /= 2, w /= 2;
  if (h < 1 || w < 1) return "input too small for the strided layers";
  return "";
}

ModelFiles SerializeModel(const Model& model) {
  auto serialize = [](const google::protobuf::MessageLite& message) {
    std::string out;
    {
      // The stream and coded writer are destroyed at the end of this block, before out is
      // returned, so every byte the coded writer buffered has reached out.
      google::protobuf::io::StringOutputStream stream(&out);
      google::protobuf::io::CodedOutputStream coded(&stream);
      // Deterministic serialization pins the order of map entries such as node attributes, so
      // equal models give equal bytes and the committed files can be compared.
      coded.SetSerializationDeterministic(true);
      CHECK(message.SerializeToCodedStream(&coded));
    }
    return out;
  };
  return {serialize(model.graph), serialize(model.metadata),
          serialize(model.guide_coeffs)};
}

// Writes the three files into dir, which must already exist, since fopen does not create
// directories. The first file that cannot be created or fully written ends the call with an error,
// and files written before it stay.
absl::Status WriteModelFiles(const Model& model, const std::string& dir) {
  const ModelFiles files = SerializeModel(model);
  const std::pair<const char*, const std::string*> entries[] = {
      {"frozen_graph.pb", &files.frozen_graph},
      {"metadata.pb", &files.metadata},
      {"guide_coeffs.pb", &files.guide_coeffs}};
  for (const auto& [name, bytes] : entries) {
    const std::string path = file::JoinPath(dir, name);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
      return absl::NotFoundError(absl::StrCat("Cannot create ", path));
    }
    const bool written =
        std::fwrite(bytes->data(), 1, bytes->size(), out) == bytes->size();
    // fclose runs whatever fwrite reported, so the handle is released on a short write too. A
    // failed close also counts, since buffered bytes may only be written then.
    if (std::fclose(out) != 0 || !written) {
      return absl::ResourceExhaustedError(absl::StrCat("Cannot write ", path));
    }
  }
  return absl::OkStatus();
}

std::unique_ptr<hdrnet::SavedTfModel> ToSavedTfModel(const Model& model) {
  const ModelFiles files = SerializeModel(model);
  // The table points into files' strings, and the loader reads it before files goes out of scope
  // at the return. Its order and null-named last entry match the table compiled into the library,
  // as the model files test checks.
  const FileToc toc[] = {
      {"frozen_graph.pb", files.frozen_graph.data(), files.frozen_graph.size(), {}},
      {"guide_coeffs.pb", files.guide_coeffs.data(), files.guide_coeffs.size(), {}},
      {"metadata.pb", files.metadata.data(), files.metadata.size(), {}},
      {nullptr, nullptr, 0, {}}};
  hdrnet::LoadTfModelOptions options;
  options.coeff_prediction_proto_filename = "frozen_graph.pb";
  options.guide_coeff_filenames.push_back("guide_coeffs.pb");
  options.model_metadata_proto_filename = "metadata.pb";
  return hdrnet::SavedTfModelFromFileToc(toc, options);
}

Model BuildConstantGridModel(const NetworkStructure& structure,
                             const hdrnet::GuideCoeffsProto& guide,
                             const std::vector<float>& slice_values) {
  const std::string problem = CheckStructure(structure);
  CHECK(problem.empty()) << problem;
  // ConstantGridSource writes the grid through the weights of a layer whose input is all ones, and
  // only the first prediction layer gets such input.
  CHECK(structure.prediction_hidden_channels.empty())
      << "a constant grid is written by the only prediction layer";
  ConstantGridSource source(structure, slice_values);
  Model model;
  model.graph = GraphBuilder(structure, &source).Build();
  model.metadata = Metadata(structure);
  model.guide_coeffs = guide;
  return model;
}

Model BuildNearIdentityModel(const NetworkStructure& structure) {
  std::vector<float> values;
  // Values go slice by slice, then row by row, then column by column, the order ConstantGridSource
  // assigns to output channels. For a 1 x 2 grid, slice z's values sit at 2z and 2z + 1.
  for (int z = 0; z < structure.grid_depth; ++z) {
    for (int i = 0; i < structure.grid_rows; ++i) {
      for (int j = 0; j < structure.grid_cols; ++j) {
        float v = i == j ? 1.0f : 0.0f;
        if (structure.grid_rows == 1 && j == 0 &&
            structure.model_type == hdrnet::LUMA_WITH_HDR_RATIO) {
          v = 0.0f;  // the permute pass makes this the gain 1
        }
        values.push_back(v);
      }
    }
  }
  return BuildConstantGridModel(structure, IdentityGuide(structure), values);
}

ToneCurveRecipe EmbeddedToneCurveRecipe() { return ToneCurveRecipe(); }

namespace {

// The exponent makes the lift exactly 0 at the knee. There (1 + q^2)^(-gamma/2) = 1 / max_ratio,
// so ToneCurveLift gives (1 - 1) / (max_ratio - 1) = 0; at luma 0 it gives 1.
double ToneCurveGamma(const ToneCurveRecipe& recipe) {
  const double q = recipe.knee / recipe.toe;
  return 2.0 * std::log(recipe.max_ratio) / std::log1p(q * q);
}

// The luma below the knee at which the lift is `lift` (in [0, 1]).
double ToneCurveLumaOfLift(const ToneCurveRecipe& recipe, double lift) {
  // Inverts ToneCurveLift: the lift determines s = (1 + q^2)^(-gamma/2), so q^2 = s^(-2/gamma) -
  // 1. Lift 1 gives s = 1 and luma 0, and lift 0 gives the knee. The max keeps rounding from
  // taking the square root of a slightly negative number.
  const double s = (1.0 + (recipe.max_ratio - 1.0) * lift) / recipe.max_ratio;
  const double u = std::pow(s, -2.0 / ToneCurveGamma(recipe)) - 1.0;
  return recipe.toe * std::sqrt(std::max(u, 0.0));
}

}  // namespace

double ToneCurveLift(const ToneCurveRecipe& recipe, double luma) {
  // Luma at or above the knee gets no lift; below it, the lift rises smoothly to 1 at black.
  if (luma >= recipe.knee) return 0.0;
  const double q = luma / recipe.toe;
  const double s = std::pow(1.0 + q * q, -0.5 * ToneCurveGamma(recipe));
  return (recipe.max_ratio * s - 1.0) / (recipe.max_ratio - 1.0);
}

double ToneCurveLuma(const ToneCurveRecipe& recipe, double luma,
                     double hdr_ratio) {
  // The gain runs from hdr_ratio at black to 1 at the knee; with ratio 8 and lift 0.5, a luma is
  // multiplied by 4.5.
  return luma * (1.0 + (hdr_ratio - 1.0) * ToneCurveLift(recipe, luma));
}

double ToneCurveSliceLuma(const ToneCurveRecipe& recipe, int z) {
  // Slice 0 stands for the knee and the last slice for black, at lift 1; a z beyond the last is
  // clamped to it. With 8 slices, slice 3 is the luma whose lift is 3/7.
  if (z <= 0) return recipe.knee;
  const int last = recipe.structure.grid_depth - 1;
  return ToneCurveLumaOfLift(recipe, std::min(z, last) / static_cast<double>(last));
}

float ToneCurveSliceCoefficient(const ToneCurveRecipe& recipe, int z) {
  // The coefficient rises linearly with the slice and is rounded to 1/1024. With 8 slices, z = 3
  // gives 3/7 = 0.428571; round(438.86) = 439, so the result is 0.4287109375.
  const double a = static_cast<double>(z) / (recipe.structure.grid_depth - 1);
  return static_cast<float>(std::round(a * 1024.0) / 1024.0);
}

hdrnet::GuideCoeffsProto ToneCurveGuideCoeffs(const ToneCurveRecipe& recipe) {
  const int knots = recipe.structure.guide_knots;
  const int depth = recipe.structure.grid_depth;
  // The knee maps to 4 units of the guide's input, so luma from the knee down to 0 spans t from
  // black - 4 to black.
  const double scale = 4.0 / recipe.knee;
  // The renderer's table has 1024 samples over [-4, 4]; black goes to the
  // centre of the last one, so that it reads the top slice's centre.
  const double black = 4.0 - 4.0 / 1024.0;
  // Points (t_i, g_i) of the curve, t = black - scale * luma, in increasing
  // t: from the knee (point 0) to black (point K - 1). The knee takes the
  // bottom slice because the table is binary16, finest near 0, and a step
  // of the guide costs the most output there (see the header).
  std::vector<double> t(knots), g(knots);
  for (int i = 0; i < knots; ++i) {
    // s runs from 1 at knot 0 to 0 at the last knot. The expm1 spacing puts the knee at s = 1 and
    // luma 0 at s = 0, and the knots sit closer together near black the larger knot_spread is.
    const double s = static_cast<double>(knots - 1 - i) / (knots - 1);
    const double luma =
        recipe.knee * std::expm1(s * std::log1p(recipe.knot_spread)) / recipe.knot_spread;
    t[i] = black - scale * luma;
    // The guide value is the centre of the slice the lift points to, on a depth-wide scale: lift 0
    // gives 0.5 / depth, slice 0's centre, and lift 1 gives (depth - 0.5) / depth, the last
    // slice's centre.
    g[i] = (0.5 + (depth - 1) * ToneCurveLift(recipe, luma)) / depth;
  }
  // The endpoints are set exactly rather than through exp and log. The knee goes at t = black - 4,
  // since scale times knee is 4, and black goes at t = black.
  t[0] = black - 4.0;
  g[0] = 0.5 / depth;
  t[knots - 1] = black;
  g[knots - 1] = (depth - 0.5) / depth;
  std::vector<double> m(knots - 1);
  // m[i] is the slope of the segment from knot i to knot i + 1.
  for (int i = 0; i + 1 < knots; ++i) m[i] = (g[i + 1] - g[i]) / (t[i + 1] - t[i]);
  // The first segment extended down to 0 replaces the knot at the knee:
  // above the knee the guide falls below the centre of slice 0, where the
  // grid's clamp to edge reads slice 0 alone.
  std::vector<float> shifts(knots), slopes(knots);
  // shifts[0] is where the first segment, extended, reaches a guide value of 0, so the curve
  // starts from 0 there with slope m[0].
  shifts[0] = Quantize(t[0] - g[0] / m[0]);
  slopes[0] = Quantize(m[0]);
  double slope = slopes[0];
  for (int i = 1; i < knots; ++i) {
    // Each later knot adds the change of slope at t[i], which gives a piecewise-linear curve
    // through the points.
    shifts[i] = Quantize(t[i]);
    // The last increment cancels the rounded ones exactly: flat beyond
    // black, so a negative luma reads black's slice.
    slopes[i] = i + 1 < knots ? Quantize(m[i] - m[i - 1]) : static_cast<float>(-slope);
    // The running total uses the quantized slopes actually stored, so the final increment cancels
    // what is written rather than the unrounded slopes.
    slope += slopes[i];
  }
  hdrnet::GuideCoeffsProto guide;
  *guide.mutable_ccm() = Matrix(1, 2, {Quantize(-scale), Quantize(black)});
  *guide.mutable_shifts() = Matrix(1, knots, shifts);
  *guide.mutable_slopes() = Matrix(1, knots, slopes);
  *guide.mutable_mix_matrix() = Matrix(1, 2, {1.0f, 0.0f});
  return guide;
}

Model BuildToneCurveModel(const ToneCurveRecipe& recipe) {
  const NetworkStructure& s = recipe.structure;
  CHECK(s.grid_rows == 1 && s.grid_cols == 2) << "a luma tone curve";
  CHECK_EQ(s.model_type, hdrnet::LUMA_WITH_HDR_RATIO);
  std::vector<float> values;
  // Each slice's matrix is {coefficient, 0}: the first entry rises with the slice index, and the
  // second is zero.
  for (int z = 0; z < s.grid_depth; ++z) {
    values.push_back(ToneCurveSliceCoefficient(recipe, z));
    values.push_back(0.0f);
  }
  return BuildConstantGridModel(s, ToneCurveGuideCoeffs(recipe), values);
}

Model BuildEmbeddedModel() {
  return BuildToneCurveModel(EmbeddedToneCurveRecipe());
}

// Keeps the metadata and guide from the tone-curve model and rebuilds only the graph, with
// RedFollowingSource. The slice values are computed the same way, so the constant part of the grid
// matches the tone-curve model's.
Model BuildRedFollowingToneCurveModel(const ToneCurveRecipe& recipe,
                                      float red_gain) {
  const NetworkStructure& s = recipe.structure;
  CHECK(!s.splat_depthwise && s.prediction_hidden_channels.empty())
      << "the red channel's path needs plain splat and prediction layers";
  Model model = BuildToneCurveModel(recipe);
  std::vector<float> values;
  for (int z = 0; z < s.grid_depth; ++z) {
    values.push_back(ToneCurveSliceCoefficient(recipe, z));
    values.push_back(0.0f);
  }
  RedFollowingSource source(s, values, red_gain);
  model.graph = GraphBuilder(s, &source).Build();
  return model;
}

// The graph's values are drawn first and the guide's next, from the same generator. The seed
// therefore determines every value, and reordering either step changes them all.
Model BuildRandomModel(const NetworkStructure& structure, uint64_t seed) {
  const std::string problem = CheckStructure(structure);
  CHECK(problem.empty()) << problem;
  RandomSource source(seed);
  Model model;
  model.graph = GraphBuilder(structure, &source).Build();
  model.metadata = Metadata(structure);

  Rng& rng = source.rng();
  const int curves = structure.grid_rows == 3 ? 3 : 1;
  const int knots = structure.guide_knots;
  std::vector<float> ccm, shifts, slopes;
  for (int c = 0; c < curves; ++c) {
    for (int j = 0; j < (curves == 1 ? 2 : 4); ++j) {
      // Diagonal ccm entries are near 1 (0.8 to 1.2); other colour entries lie within 0.1, and the
      // last column lies within 0.05.
      const bool diagonal = curves == 1 ? j == 0 : j == c;
      const bool bias = j == (curves == 1 ? 1 : 3);
      ccm.push_back(diagonal ? rng.Uniform(0.8f, 1.2f)
                             : rng.Uniform(bias ? -0.05f : -0.1f,
                                           bias ? 0.05f : 0.1f));
    }
    // Increasing knots from 0 and positive slope increments: an
    // increasing, convex curve.
    float at = 0.0f;
    // Shifts start at 0 and rise by less than 2 / knots each, so the last shift stays below 2.
    for (int k = 0; k < knots; ++k) {
      shifts.push_back(at);
      at += rng.Uniform(0.0f, 2.0f / knots);
      slopes.push_back(rng.Uniform(0.0f, 2.0f / knots));
    }
  }
  *model.guide_coeffs.mutable_ccm() = Matrix(curves, curves == 1 ? 2 : 4, ccm);
  *model.guide_coeffs.mutable_shifts() = Matrix(curves, knots, shifts);
  *model.guide_coeffs.mutable_slopes() = Matrix(curves, knots, slopes);
  // The mix weights a single curve near 1, or three curves at about 0.3 each, with a small last
  // entry.
  if (curves == 1) {
    *model.guide_coeffs.mutable_mix_matrix() =
        Matrix(1, 2, {rng.Uniform(0.8f, 1.2f), rng.Uniform(-0.05f, 0.05f)});
  } else {
    *model.guide_coeffs.mutable_mix_matrix() =
        Matrix(1, 4, {rng.Uniform(0.2f, 0.4f), rng.Uniform(0.2f, 0.4f),
                      rng.Uniform(0.2f, 0.4f), rng.Uniform(-0.05f, 0.05f)});
  }
  return model;
}

// Replaces the strides of the first node named layer/Conv2D, or named layer itself for a depthwise
// layer, and stops there; a layer with neither ends the program.
void SetLayerStrides(Model* model, absl::string_view layer,
                     const std::vector<int64_t>& strides) {
  const std::string conv = absl::StrCat(layer, "/Conv2D");
  for (NodeDef& node : *model->graph.mutable_node()) {
    if (node.name() == conv || node.name() == layer) {
      SetList(&node, "strides", strides);
      return;
    }
  }
  LOG(FATAL) << "No convolution node for layer " << layer;
}

// Walks backwards so that deleting a node does not shift the ones still to be visited. Returns how
// many nodes had the name, 0 when none did.
int RemoveNodes(Model* model, absl::string_view name) {
  auto* nodes = model->graph.mutable_node();
  int removed = 0;
  for (int i = nodes->size() - 1; i >= 0; --i) {
    if ((*nodes)[i].name() == name) {
      nodes->DeleteSubrange(i, 1);
      ++removed;
    }
  }
  return removed;
}

}  // namespace hdrnet_model
