// A plain CPU evaluation of the coefficient network, for tests to compare
// the GPU predictor with. It works on TensorFlow's own layouts (HWC
// activations, [k, k, in, out] weights, row-major flattening before the
// fully-connected layers) rather than on the GPU's texture layouts, and takes
// the layer routing from the layer names. It mirrors the GPU's arithmetic
// where that is part of the design: weights rounded to binary16 (depthwise
// taps, which the GPU gets as float uniforms, are not), every layer's output
// rounded to binary16, zero padding with the GPU's padding rule, the first
// layer always followed by a ReLU.
#ifndef VEXA_HDRNET_GL_REFERENCE_NETWORK_FOR_TEST_H_
#define VEXA_HDRNET_GL_REFERENCE_NETWORK_FOR_TEST_H_

#include <vector>

#include "hdrnet/affine_bilateral_grid_shape.h"
#include "hdrnet/network_desc.h"
#include "hdrnet/protos/tensorflow/graph.pb.h"

namespace hdrnet {
namespace testing {

// Height x width x channels floats, channels fastest.
struct HwcImage {
  HwcImage() = default;
  HwcImage(int h, int w, int c)
      : height(h), width(w), channels(c), data(static_cast<size_t>(h) * w * c, 0.0f) {}
  float& at(int y, int x, int c) { return data[(static_cast<size_t>(y) * width + x) * channels + c]; }
  float at(int y, int x, int c) const {
    return data[(static_cast<size_t>(y) * width + x) * channels + c];
  }
  int height = 0;
  int width = 0;
  int channels = 0;
  std::vector<float> data;
};

// What the first layer's fourth input channel is.
enum class FirstLayerInput {
  kRgb,        // ignored: R, G, B only
  kFace,       // the face mask's first channel, clamped to the edge, not zero-padded
  kHdrRatio,   // min(luma * hdr_ratio, 12), zero outside the image
};

// Runs `layers` (in DescribeNetwork's order) with the weights of `graph` on
// `input` (the network input at its training size: one pixel per input
// texel). Returns the last layer's output.
HwcImage RunReferenceNetwork(const tensorflow::GraphDef& graph,
                             const std::vector<hdrnet::gl::LayerPlan>& layers,
                             const HwcImage& input, FirstLayerInput first_layer,
                             float hdr_ratio = 0.0f, const HwcImage* face = nullptr);

// The grid a prediction becomes: one vector per row texture, texel
// (x, y, z) at ((z * height + y) * width + x) * 4, rounded to binary16.
// A 1 x 2 grid stores (scale, bias, 0, 0), the scale replaced by
// scale * (hdr_ratio - 1) + 1 when hdr_ratio >= 1; a 3 x 4 grid stores row
// i's four coefficients.
std::vector<std::vector<float>> ReferenceGrid(const HwcImage& prediction,
                                              const AffineBilateralGridShape& shape,
                                              float hdr_ratio);

}  // namespace testing
}  // namespace hdrnet

#endif  // VEXA_HDRNET_GL_REFERENCE_NETWORK_FOR_TEST_H_
