/*
 * Evaluates the coefficient network on the CPU one layer at a time and turns its prediction into
 * grid row textures. RunReferenceNetwork walks the layer plans in order. For each layer it picks
 * the input by the group its name maps to, hands the work to Network's convolution, depthwise or
 * fully-connected arithmetic, and rounds the output to binary16 before storing it as that group's
 * latest. Each layer call reads its weights from the graph by node name. ReferenceGrid then reads
 * the final output as per-cell coefficients.
 */
#include "hdrnet/gl/reference_network_for_test.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "absl/strings/match.h"
#include "base/half.h"
#include "base/logging.h"
#include "hdrnet/graph_util.h"

namespace hdrnet {
namespace testing {
namespace {

using hdrnet::gl::LayerPlan;
using hdrnet::gl::LayerParams;
using hdrnet::gl::Operation;

// Converts to binary16 and back, so the result is a value a half texel can hold.
float RoundToHalf(float v) { return static_cast<float>(half_float::half(v)); }

// Looks a constant up by node name and returns its contents; a missing node stops the test through
// CHECK. `round` puts every weight on the binary16 grid.
std::vector<float> Tensor(const tensorflow::GraphDef& graph, const NodeIndex& index,
                          const std::string& name, bool round) {
  const std::optional<int> node = FindNode(index, name);
  CHECK(node.has_value()) << name;
  std::vector<float> data = GetTensorContents(graph.node(*node)).data;
  if (round) {
    for (float& v : data) v = RoundToHalf(v);
  }
  return data;
}

// One input value of the first layer at (y, x), possibly outside the image.
float FirstLayerValue(const HwcImage& in, int y, int x, int c, FirstLayerInput kind,
                      float hdr_ratio, const HwcImage* face) {
  // Channels 0 to 2 are the RGB input, zero-padded outside the image; only the fourth channel
  // depends on `kind`.
  const bool inside = y >= 0 && x >= 0 && y < in.height && x < in.width;
  if (c < 3) return inside ? in.at(y, x, c) : 0.0f;
  switch (kind) {
    case FirstLayerInput::kRgb:
      return 0.0f;
    case FirstLayerInput::kFace:
      // The face mask is read clamped to its edge, so a padded tap at y = -1 reads row 0; `face`
      // must be non-null for this kind.
      return face->at(std::clamp(y, 0, face->height - 1), std::clamp(x, 0, face->width - 1), 0);
    case FirstLayerInput::kHdrRatio: {
      if (!inside) return 0.0f;
      // A weighted luma of the input, scaled by hdr_ratio and capped: for luma 0.5 and hdr_ratio 4
      // the value is 2, and for hdr_ratio 40 it is 12.
      const float luma = in.at(y, x, 0) * 0.298828f + in.at(y, x, 1) * 0.586914f +
                         in.at(y, x, 2) * 0.114258f;
      return std::min(luma * hdr_ratio, 12.0f);
    }
  }
  return 0.0f;
}

// Binds the graph and its node index to the first-layer settings, so each layer method can fetch
// its own weights.
struct Network {
  const tensorflow::GraphDef& graph;
  NodeIndex index;
  FirstLayerInput first_layer;
  float hdr_ratio;
  const HwcImage* face;

  // A convolution with k x k weights [ky][kx][ci][co] and zero padding;
  // `bias` of channels out values (the fc output for the fused layer).
  HwcImage Conv(const LayerParams& p, const HwcImage& in, bool first, bool fused,
                const std::vector<float>& bias) {
    // Flat weights indexed ((ky * k + kx) * cin + ci) * cout + co; k from loop_height is used as
    // the kernel size along both axes.
    const std::vector<float> w = Tensor(graph, index, p.name + "/weights", true);
    const int k = p.loop_height;
    const int cin = p.channels_in();
    const int cout = p.channels_out();
    HwcImage out(p.output_shape[0], p.output_shape[1], cout);
    for (int oy = 0; oy < out.height; ++oy) {
      for (int ox = 0; ox < out.width; ++ox) {
        for (int co = 0; co < cout; ++co) {
          // Accumulates in double starting from the given bias, so `bias` must hold at least cout
          // values.
          double acc = bias[co];
          for (int ky = 0; ky < k; ++ky) {
            for (int kx = 0; kx < k; ++kx) {
              // Input coordinate of tap (ky, kx): with stride 2 and padding 1, output row 0's
              // first tap reads row -1, which counts as zero.
              const int y = oy * p.conv_stride - p.padding + ky;
              const int x = ox * p.conv_stride - p.padding + kx;
              for (int ci = 0; ci < cin; ++ci) {
                float v;
                // The first layer always goes through FirstLayerValue, which also supplies the
                // values outside the image; later layers skip outside taps, which is the same as
                // adding zero.
                if (first) {
                  v = FirstLayerValue(in, y, x, ci, first_layer, hdr_ratio, face);
                } else if (y < 0 || x < 0 || y >= in.height || x >= in.width) {
                  continue;
                } else {
                  v = in.at(y, x, ci);
                }
                acc += double{v} * w[((static_cast<size_t>(ky) * k + kx) * cin + ci) * cout + co];
              }
            }
          }
          // The first layer and the fused layer are rectified whatever their planned activation.
          const bool relu = first || fused || p.activation == hdrnet::gl::Activation::kReLU;
          out.at(oy, ox, co) = static_cast<float>(relu ? std::max(acc, 0.0) : acc);
        }
      }
    }
    return out;
  }

  // Output channel c is filtered from input channel c with a 3 x 3 tap set. Taps start at the
  // output position times the stride, with no padding, and taps past the bottom or right edge are
  // skipped.
  HwcImage Depthwise(const LayerParams& p, const HwcImage& in) {
    // The GPU gets input channel 0's taps as float uniforms: not rounded.
    const std::vector<float> w = Tensor(graph, index, p.name + "/weights", false);
    HwcImage out(p.output_shape[0], p.output_shape[1], p.channels_out());
    for (int oy = 0; oy < out.height; ++oy) {
      for (int ox = 0; ox < out.width; ++ox) {
        for (int c = 0; c < out.channels; ++c) {
          double acc = 0.0;
          for (int ky = 0; ky < 3; ++ky) {
            for (int kx = 0; kx < 3; ++kx) {
              const int y = oy * p.conv_stride + ky;
              const int x = ox * p.conv_stride + kx;
              if (y >= in.height || x >= in.width) continue;
              // Index (ky * 3 + kx) * in.channels picks input channel 0's tap, so every channel
              // shares those nine weights.
              acc += double{w[(ky * 3 + kx) * in.channels]} * in.at(y, x, c);
            }
          }
          out.at(oy, ox, c) = static_cast<float>(acc);
        }
      }
    }
    return out;
  }

  // The input flattened row-major (h, w, c), as the graph's reshape does.
  HwcImage FullyConnected(const LayerParams& p, const HwcImage& in) {
    // Weights are [ci][co], and the input's whole data vector in HWC order is the input vector, so
    // its size must match the weights' rows.
    const std::vector<float> w = Tensor(graph, index, p.name + "/weights", true);
    const std::vector<float> b = Tensor(graph, index, p.name + "/biases", true);
    const int cin = static_cast<int>(in.data.size());
    const int cout = p.output_shape[0];
    // A cout x 1 x 1 image: one value per output channel.
    HwcImage out(cout, 1, 1);
    for (int co = 0; co < cout; ++co) {
      double acc = b[co];
      for (int ci = 0; ci < cin; ++ci) acc += double{in.data[ci]} * w[static_cast<size_t>(ci) * cout + co];
      const bool relu = p.activation == hdrnet::gl::Activation::kReLU;
      out.data[co] = static_cast<float>(relu ? std::max(acc, 0.0) : acc);
    }
    return out;
  }
};

// "inference/coefficients/global/conv2" -> "global/conv".
std::string Group(const std::string& name) {
  // Drops everything up to and including "coefficients/" (13 characters), then any trailing
  // digits; every layer under splat/ maps to the single group "splat".
  std::string rest = name.substr(name.find("coefficients/") + 13);
  while (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.back()))) rest.pop_back();
  if (absl::StartsWith(rest, "splat/")) return "splat";
  return rest;
}

}  // namespace

HwcImage RunReferenceNetwork(const tensorflow::GraphDef& graph, const std::vector<LayerPlan>& layers,
                             const HwcImage& input, FirstLayerInput first_layer, float hdr_ratio,
                             const HwcImage* face) {
  // The node index is built once per run and shared by all layer calls.
  Network net{graph, BuildNodeIndex(graph), first_layer, hdr_ratio, face};
  // The latest output of each group of layers; a group's first layer reads
  // the group it follows in the architecture.
  std::map<std::string, HwcImage> latest;
  const std::map<std::string, std::string> feeds = {
      {"global/conv", "splat"}, {"global/fc", "global/conv"}, {"local/conv", "splat"},
      {"prediction/conv", "local/conv"}};
  // The last local convolution is the fused layer: it takes the global path's fc output as its
  // bias.
  int last_local = -1;
  for (int i = 0; i < static_cast<int>(layers.size()); ++i) {
    if (Group(layers[i].params.name) == "local/conv") last_local = i;
  }
  HwcImage out;
  for (int i = 0; i < static_cast<int>(layers.size()); ++i) {
    const LayerParams& p = layers[i].params;
    const std::string group = Group(p.name);
    const bool first = i == 0;
    // A group that has already run feeds its own next layer, and a group's first layer reads the
    // group named in `feeds`, so global/fc's first layer reads global/conv's last output. A group
    // found in neither throws from map::at.
    const HwcImage& in = first ? input
                         : latest.count(group) ? latest.at(group)
                                               : latest.at(feeds.at(group));
    switch (p.operation_type) {
      case Operation::kConvolution: {
        std::vector<float> bias;
        // `latest` must already hold global/fc here, so the global path has to come before the
        // fused layer in `layers`.
        if (i == last_local) {
          bias = latest.at("global/fc").data;  // already rounded
        } else {
          bias = Tensor(graph, net.index, p.name + "/biases", true);
        }
        out = net.Conv(p, in, first, i == last_local, bias);
        break;
      }
      case Operation::kDepthwise:
        out = net.Depthwise(p, in);
        break;
      case Operation::kFullyConnected:
        out = net.FullyConnected(p, in);
        break;
    }
    // Every output is rounded to binary16 before any later layer reads it, mirroring the GPU's
    // rounding of each layer.
    for (float& v : out.data) v = RoundToHalf(v);
    latest[group] = out;
  }
  // Empty when `layers` is empty; otherwise the last layer's rounded output.
  return out;
}

std::vector<std::vector<float>> ReferenceGrid(const HwcImage& prediction,
                                              const AffineBilateralGridShape& shape,
                                              float hdr_ratio) {
  const int w = shape.width, h = shape.height, d = shape.depth;
  // One zeroed vector per grid row with four floats per cell, so the two unused texels of a 1 x 2
  // cell stay 0.
  std::vector<std::vector<float>> rows(shape.rows, std::vector<float>(size_t{4} * w * h * d, 0.0f));
  for (int z = 0; z < d; ++z) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int i = 0; i < shape.rows; ++i) {
          float* texel = &rows[i][((static_cast<size_t>(z) * h + y) * w + x) * 4];
          if (shape.rows == 1 && shape.cols == 2) {
            // Cell (x, y, z) of a 1 x 2 grid takes prediction channel 2z as its scale and 2z + 1
            // as its bias; the prediction's height and width must cover the grid's.
            float scale = prediction.at(y, x, 2 * z);
            // For scale 0.5 and hdr_ratio 3 the stored scale is 0.5 * 2 + 1 = 2; a ratio below 1
            // leaves the scale as predicted.
            if (hdr_ratio >= 1.0f) scale = scale * (hdr_ratio - 1.0f) + 1.0f;
            texel[0] = RoundToHalf(scale);
            texel[1] = prediction.at(y, x, 2 * z + 1);
          } else {
            // A 3 x 4 grid uses 12 channels per depth slice: coefficient j of row i in slice z is
            // channel 12z + 4i + j.
            for (int j = 0; j < 4; ++j) texel[j] = prediction.at(y, x, 12 * z + 4 * i + j);
          }
        }
      }
    }
  }
  return rows;
}

}  // namespace testing
}  // namespace hdrnet
