// The global tone curves of the camera's raw pipeline.
//
// Auto exposure judges brightness on images rendered the way the camera
// renders them: a gamma step followed by a "punch" contrast curve, or a gamma
// step followed by a saturation curve. Both curves map [0, 1] onto [0, 1] and
// increase there. Their inverses and two 12-bit tables are built lazily, once
// per process, and never freed; every function here is thread-safe.
//
// Usage:
//   double display = RawPipelinePunchCurve(0.18);           // ~0.459366
//   double linear = RawPipelinePunchCurveInverse(display);  // ~0.18
//   const LookupTable1D<short, 12>& sat = RawPipelineSaturationCurve12to12();
#ifndef VEXA_TONEMAP_TONE_CURVES_H_
#define VEXA_TONEMAP_TONE_CURVES_H_

#include <vector>

#include "tonemap/lookup_table_1d.h"

namespace vexa {

// The raw pipeline's gamma exponent, 1 / 2.2 as a single-precision
// division: the quotient is one ulp below the float closest to 1/2.2, and
// the curves widen exactly this value to double.
inline constexpr float kRawPipelineOutputGammaPower = 1.0f / 2.2f;

// How much of the punch curve comes from the spline; the remaining 0.25 is
// the gamma-encoded value itself.
inline constexpr double kPunchStrength = 0.75;

// Uniform cubic spline through `points`, which stand at k / (n - 1) for
// k = 0..n-1, evaluated at x. Catmull-Rom tangents at inner samples and
// natural (zero second derivative) ends. n = 0 gives 0, n = 1 the constant,
// n = 2 linear interpolation. Outside [0, 1] the nearest end segment's cubic
// is extrapolated; a NaN x gives NaN.
double CubicSpline(const std::vector<double>& points, double x);

// x raised to kRawPipelineOutputGammaPower.
double RawPipelineGamma(double x);

// The punch curve: with g = RawPipelineGamma(x),
// kPunchStrength * spline(g) + (1 - kPunchStrength) * g.
double RawPipelinePunchCurve(double x);

// The saturation curve: spline(RawPipelineGamma(x)).
double RawPipelineSaturationCurve(double x);

// Samples the inverse of `tonemap_curve`, an increasing curve on [0, 1], at
// `output_sample_count` equally spaced outputs (at least 2; a fatal check
// otherwise). Sample 0 is 0, the last is 1, and every inner sample is found
// to within 2^-17 by bisection.
std::vector<double> InvertTonemapCurve(double (*tonemap_curve)(double),
                                       int output_sample_count);

// Inverse of the punch curve: a spline over 128 samples of
// InvertTonemapCurve(RawPipelinePunchCurve, 128), built on first call.
double RawPipelinePunchCurveInverse(double y);

// Inverse of the saturation curve, built likewise.
double RawPipelineSaturationCurveInverse(double y);

// 12-bit in, 12-bit out table of RawPipelineSaturationCurve. Built on the
// first call; every call returns the same object.
const LookupTable1D<short, 12>& RawPipelineSaturationCurve12to12();

// 12-bit table of x -> RawPipelineSaturationCurveInverse(
// RawPipelinePunchCurve(x)): the value the saturation curve maps onto the
// punch curve's output. Built on the first call; every call returns the same
// object.
const LookupTable1D<short, 12>& RawPipelinePunchCurvePlusInverseSatCurve12to12();

}  // namespace vexa

#endif  // VEXA_TONEMAP_TONE_CURVES_H_
