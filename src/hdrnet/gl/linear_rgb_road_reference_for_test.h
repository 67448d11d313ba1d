// A plain C++ evaluation of the whole linear-RGB road (downsample to the
// output size, downsample to the network's input size, the coefficient
// network, the grid filter with its temporal blend, the 1 x 2 render) for
// tests to compare the GPU pipeline with. It mirrors the storage the GPU
// road uses: the downsampled images, the network's layers, the grid and the
// filter's intermediates are binary16, the guide-curve samples too.
#ifndef VEXA_HDRNET_GL_LINEAR_RGB_ROAD_REFERENCE_FOR_TEST_H_
#define VEXA_HDRNET_GL_LINEAR_RGB_ROAD_REFERENCE_FOR_TEST_H_

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "hdrnet/affine_bilateral_grid_shape.h"
#include "hdrnet/gl/guide_curves.h"
#include "hdrnet/network_desc.h"
#include "hdrnet/protos/tensorflow/graph.pb.h"
#include "hdrnet/saved_tf_model.h"

namespace hdrnet {
namespace testing {

// RGBA floats, row 0 first (the order GL stores texture rows in).
struct RgbaImage {
  RgbaImage() = default;
  RgbaImage(int w, int h)
      : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0.0f) {}
  float& at(int x, int y, int c) {
    return rgba[(static_cast<size_t>(y) * width + x) * 4 + c];
  }
  float at(int x, int y, int c) const {
    return rgba[(static_cast<size_t>(y) * width + x) * 4 + c];
  }
  int width = 0;
  int height = 0;
  std::vector<float> rgba;
};

// One box pass along x (axis 0) or y (axis 1): n texels one input texel
// apart centred on the output pixel's centre, nearest texel, clamped to the
// border, summed in order and divided by n; RGB clamped to [0, 1] when
// `clamp`, alpha 1. Nothing is rounded.
RgbaImage BoxPass(const RgbaImage& in, int axis, int out_extent, int n,
                  bool clamp);

// Trilinear sample at normalised (u, v, w), clamp to edge, of a grid's
// texels (RGBA per cell, x fastest, then y, then z).
std::array<float, 4> SampleGrid(const float* rgba, int width, int height,
                                int depth, float u, float v, float w);

// Every value rounded to binary16.
RgbaImage RoundToHalf(RgbaImage image);

// The separable box downsample: ceil(in / out) texels per axis centred on
// each output pixel, x then y, each pass stored at binary16, RGB clamped to
// [0, 1], alpha 1.
RgbaImage ReferenceBoxDownsample(const RgbaImage& in, int out_width,
                                 int out_height);

// A linear HDR test scene, half-exact: a smooth gradient with a bright
// window (values up to `peak`) over deterministic noise.
RgbaImage HdrScene(int width, int height, float peak, uint32_t seed);

struct ReferenceRunOptions {
  // Already clamped into the pipeline's [min, max] range; must be > 0.
  float hdr_ratio = 1.0f;
  float min_gain = 0.03f;
  float max_gain = 30.0f;
  float max_gain_blend_threshold = 0.0f;
  float spatial_sigma = 0.0f;
  float range_sigma = 0.0f;
  float iir_filter_strength = 0.0f;
  // The gray offset of a 1 x 2 render: on when gray_offset_max > 0.
  float gray_offset_eval_point = 0.0f;
  float gray_offset_max = 0.0f;
};

// One road with its own temporal history, for a LUMA_WITH_HDR_RATIO model
// with a 1 x 2 grid.
class ReferenceLinearRgbRoad {
 public:
  explicit ReferenceLinearRgbRoad(const SavedTfModel& model);

  // One frame: `input` rendered at out_width x out_height (downsampled when
  // smaller); the network reads `coeff_input` when given, else the input
  // downsampled to the network's input extents. Returns RGB(A) in [0, 1].
  RgbaImage Run(const RgbaImage& input, const RgbaImage* coeff_input,
                int out_width, int out_height,
                const ReferenceRunOptions& options);

  // One frame's grid, as the renderer reads it: the network on
  // `network_input`, the filter's three passes and the temporal blend with
  // the road's previous grid, which this grid then replaces. Row 0, RGBA per
  // cell, x fastest, then y, then z.
  std::vector<float> NextGrid(const RgbaImage& network_input,
                              const ReferenceRunOptions& options);
  // The guide coordinate of a luma: the guide-curve texture at the ccm's
  // scale and bias of it, then the mix's scale and bias (applied again on
  // top of the samples', as the render shaders do).
  float Guide(float luma) const;
  // The gray offset a grid gives (the value the pipeline stores in its
  // GL_R8 texture, so a multiple of 1/255).
  float GrayOffset(const std::vector<float>& grid, float eval_point,
                   float max_offset) const;

  const AffineBilateralGridShape& grid_shape() const { return shape_; }
  int network_width() const { return input_width_; }
  int network_height() const { return input_height_; }

 private:
  tensorflow::GraphDef graph_;
  std::vector<hdrnet::gl::LayerPlan> layers_;
  GuideCoeffs guide_coeffs_;
  GuideCurvesLookupTable curves_;
  AffineBilateralGridShape shape_;
  int input_width_ = 0;
  int input_height_ = 0;
  // The last frame's filtered grid (row 0, RGBA per cell), empty before.
  std::vector<float> previous_grid_;
};

// The hue transfer of one pixel, in float: the target's brightness (held
// within `brightness` times the source's) and saturation (within
// `saturation` times the source's, brightness-adjusted) with the source's
// hue. A range whose upper end is negative is off. Negative channels count
// as 0.
std::array<float, 3> ReferenceHueTransfer(std::array<float, 3> source,
                                          std::array<float, 3> target,
                                          std::pair<float, float> brightness,
                                          std::pair<float, float> saturation);

// Round(v * 255) of each RGB value clamped to [0, 1].
int Quantize8(float v);

// The largest difference over R, G and B, in 8-bit steps, between two RGBA
// images of the same size (an RGBA8 read-back holds byte / 255); 256 when
// the sizes differ.
int MaxStepDifference(const std::vector<float>& a, const RgbaImage& b);

}  // namespace testing
}  // namespace hdrnet

#endif  // VEXA_HDRNET_GL_LINEAR_RGB_ROAD_REFERENCE_FOR_TEST_H_
