// A plain C++ evaluation of the IPU6 road for tests: the full-range YUV
// conversions, the host's four curves, the 1 x 2 grid applied to luma as a
// limited gain, per pixel as the road's render computes it, and the whole
// road (the grid from the network and the grid filter of the linear-RGB
// road's reference, with its own temporal history). The conversion
// coefficients are written here from their definition, not taken from the
// shader, and can be changed to show what an error in one of them does.
#ifndef VEXA_HOST_HDRNET_IPU6_ROAD_REFERENCE_FOR_TEST_H_
#define VEXA_HOST_HDRNET_IPU6_ROAD_REFERENCE_FOR_TEST_H_

#include <array>
#include <functional>
#include <vector>

#include "hdrnet/gl/linear_rgb_road_reference_for_test.h"
#include "hdrnet/saved_tf_model.h"

namespace kavo {
namespace testing {

// Full-range YUV (U and V centred on 0.5) and RGB.
struct YuvCoefficients {
  // R = Y + v_to_r V', G = Y - u_to_g U' - v_to_g V', B = Y + u_to_b U',
  // with U' = U - 0.5 and V' = V - 0.5.
  float v_to_r = 1.4017f;
  float u_to_g = 0.3437f;
  float v_to_g = 0.7142f;
  float u_to_b = 1.7722f;
  // The rows of RGB to Y, U - 0.5 and V - 0.5.
  std::array<float, 3> to_y = {0.298828f, 0.586914f, 0.114258f};
  std::array<float, 3> to_u = {-0.167969f, -0.330078f, 0.498047f};
  std::array<float, 3> to_v = {0.498047f, -0.416992f, -0.081055f};
};

// The host's curves, their samples as the GL_R16F textures hold them.
struct Ipu6Curves {
  std::vector<float> inverse_gamma, inverse_adtm, gamma, adtm;
};

// A curve of n samples of f over [0, 1] (sample i at i / (n - 1)), rounded
// to binary16.
std::vector<float> CurveSamples(int n, const std::function<float(float)>& f);

// A curve texture read at v: input 0 at the first sample's centre, 1 at the
// last one's, linear between, clamped at the ends.
float ReadCurve(const std::vector<float>& samples, float v);

// Identity gamma curves of 257 samples (multiples of 1/256, exact in
// binary16, so the identity holds exactly at every sample) and ADTM gains of
// 1.
Ipu6Curves IdentityCurves();

// The grid's (gain, offset) at a pixel for the pixel's pseudo-linear luma.
using GridAt = std::function<std::array<float, 2>(float luma)>;

// One pixel of the render: (Y, U, V) in, (Y, U, V) out.
std::array<float, 3> Ipu6Pixel(float y, float u, float v,
                               const Ipu6Curves& curves, const GridAt& grid,
                               float min_gain, float max_gain,
                               float blend_threshold,
                               const YuvCoefficients& coefficients = {});

// Planes as RGBA floats, row 0 first: luma in R; chroma U in R, V in G.
using Plane = hdrnet::testing::RgbaImage;

// The IPU6 road with its own temporal history, for a LUMA_WITH_HDR_RATIO
// model with a 1 x 2 grid.
class ReferenceIpu6Road {
 public:
  explicit ReferenceIpu6Road(const hdrnet::SavedTfModel& model)
      : grid_road_(model) {}

  // One frame: the network reads `coeff_input`; options as the reference
  // road takes them (HDR ratio already clamped, gain limits effective). The
  // outputs have the luma plane's extents; the chroma plane is sampled at
  // the nearest texel.
  void Run(const Plane& y, const Plane& uv, const Ipu6Curves& curves,
           const hdrnet::testing::RgbaImage& coeff_input,
           const hdrnet::testing::ReferenceRunOptions& options, Plane* out_y,
           Plane* out_uv);

 private:
  hdrnet::testing::ReferenceLinearRgbRoad grid_road_;
};

}  // namespace testing
}  // namespace kavo

#endif  // VEXA_HOST_HDRNET_IPU6_ROAD_REFERENCE_FOR_TEST_H_
