// The guide coefficients of one HDRnet model level: the colour transform,
// piecewise-linear curves and mix that turn an input pixel into the depth
// at which the affine bilateral grid is sampled.
//
// Each matrix is a two-dimensional float buffer whose dimension 0 runs over
// the matrix rows with stride 1, so its memory is column by column; the GL
// uniforms built from it rely on that order.
//
//   hdrnet::GuideCoeffs coeffs = hdrnet::GuideCoeffsFromProtoMessage(proto);
//   if (!coeffs.IsValid()) { ... }
#ifndef VEXA_HDRNET_GUIDE_COEFFS_H_
#define VEXA_HDRNET_GUIDE_COEFFS_H_

#include "HalideBuffer.h"
#include "hdrnet/protos/guide_coeffs.pb.h"
#include "hdrnet/protos/matrix.pb.h"

namespace hdrnet {

struct GuideCoeffs {
  // Luma model: 1 x 2 (scale, bias of luma). Colour model: 3 x 4 (a colour
  // matrix and its bias column).
  Halide::Runtime::Buffer<float> ccm;
  // L x K: knot positions of curve c in row c.
  Halide::Runtime::Buffer<float> shifts;
  // L x K: curve c is sum over k of slopes(c, k) * max(x - shifts(c, k), 0).
  Halide::Runtime::Buffer<float> slopes;
  // 1 x (L + 1): weights of the curves and a bias.
  Halide::Runtime::Buffer<float> mix_matrix;

  GuideCoeffs() = default;
  // Deep copy of a valid value; copying an invalid one gives four empty
  // buffers, even when some of the source's were set.
  GuideCoeffs(const GuideCoeffs& other);
  GuideCoeffs& operator=(const GuideCoeffs& other);
  // The source is left with four empty buffers.
  GuideCoeffs(GuideCoeffs&& other) noexcept;
  GuideCoeffs& operator=(GuideCoeffs&& other) noexcept;

  // All four buffers have host memory; shapes are not looked at.
  bool IsValid() const;
  // Rows (curves) and columns (knots per curve) of `shifts`.
  int LutChannels() const;
  int LutBins() const;
};

// True when the four matrices form one of the two kinds the renderers
// draw: a luma model (1 x 2, 1 x K, 1 x K, 1 x 2) or a colour model (3 x 4,
// 3 x K, 3 x K, 1 x 4), K >= 1. Any empty matrix gives false.
bool HasSupportedShapes(const GuideCoeffs& coeffs);

// The matrix as a rows x cols buffer (element (i, j) = value i * cols + j).
// A value count other than rows * cols logs "FloatMatrix declared R rows and
// C cols, but has N data elements." and gives an empty buffer without
// dimensions; zero or negative rows or columns give an empty buffer without
// a log line.
Halide::Runtime::Buffer<float> HalideBufferFromFloatMatrix(
    const FloatMatrix& src);

// The four matrices converted; when any of them converts to an empty buffer
// (absent, empty or malformed) the result holds four empty buffers. gamma
// and guide_params are ignored. Logs nothing of its own beyond the matrix
// conversion's line: callers test IsValid().
GuideCoeffs GuideCoeffsFromProtoMessage(const GuideCoeffsProto& src);

}  // namespace hdrnet

#endif  // VEXA_HDRNET_GUIDE_COEFFS_H_
