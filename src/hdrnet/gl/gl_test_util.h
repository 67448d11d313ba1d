// Test helpers of the HDRnet GL tests: texture upload and read-back in
// floats (plain GL, kept with the GLES test support in
// gpu/gles/texels_for_test.h and brought in here), and builders of guide
// coefficients and grid shapes.
#ifndef VEXA_HDRNET_GL_GL_TEST_UTIL_H_
#define VEXA_HDRNET_GL_GL_TEST_UTIL_H_

#include <initializer_list>
#include <utility>

#include "gpu/gles/texels_for_test.h"
#include "hdrnet/affine_bilateral_grid_shape.h"
#include "hdrnet/guide_coeffs.h"
#include "image/halide_buffer.h"

namespace hdrnet {
namespace gl {
namespace testing {

using ::vexa::gles::testing::IsNormalizedByteFormat;
using ::vexa::gles::testing::ReadTexture2D;
using ::vexa::gles::testing::ReadTexture3D;
using ::vexa::gles::testing::UploadTexture2D;
using ::vexa::gles::testing::UploadTexture3D;

// A rows x cols matrix from its values row after row.
inline Halide::Runtime::Buffer<float> Matrix(int rows, int cols,
                                             std::initializer_list<float> values) {
  Halide::Runtime::Buffer<float> m(rows, cols);
  auto it = values.begin();
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) m(i, j) = *it++;
  }
  return m;
}

inline GuideCoeffs Coeffs(Halide::Runtime::Buffer<float> ccm,
                          Halide::Runtime::Buffer<float> shifts,
                          Halide::Runtime::Buffer<float> slopes,
                          Halide::Runtime::Buffer<float> mix) {
  GuideCoeffs coeffs;
  coeffs.ccm = std::move(ccm);
  coeffs.shifts = std::move(shifts);
  coeffs.slopes = std::move(slopes);
  coeffs.mix_matrix = std::move(mix);
  return coeffs;
}

inline AffineBilateralGridShape Shape(int width, int height, int depth, int rows,
                                      int cols) {
  AffineBilateralGridShape shape;
  shape.width = width;
  shape.height = height;
  shape.depth = depth;
  shape.rows = rows;
  shape.cols = cols;
  return shape;
}

}  // namespace testing
}  // namespace gl
}  // namespace hdrnet

#endif  // VEXA_HDRNET_GL_GL_TEST_UTIL_H_
