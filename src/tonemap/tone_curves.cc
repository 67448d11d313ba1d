/*
 * Builds the raw pipeline's tone curves from a gamma step and uniform cubic splines through fixed
 * control points. The inverse curves are splines through 128 points that InvertTonemapCurve finds
 * by bisecting the forward curves. Every derived object (inverse sample sets and 12-bit tables) is
 * heap-allocated in a function-local static on first use and never deleted. Building the composite
 * table evaluates the punch curve and then the saturation inverse, so its first call also builds
 * the saturation inverse samples.
 */
#include "tonemap/tone_curves.h"

#include <cmath>
#include <vector>

#include "base/logging.h"

namespace vexa {
namespace {

// Bisection steps per inverse sample; 16 halvings of [0, 1] put the midpoint
// within 2^-17 of the crossing.
constexpr int kBisectionCount = 16;
// Number of inverse samples; the outputs they stand at are spaced 1/127 apart.
constexpr int kInverseSampleCount = 128;

// Control points at k / 16.
const std::vector<double>& PunchPoints() {
  // C++ initialises a function-local static once, even when first calls race; the vector is never
  // deleted, so references stay valid during static destruction at exit.
  static const std::vector<double>* const points = new std::vector<double>{
      0.0,      0.011702, 0.050024, 0.105074, 0.172196, 0.250352,
      0.337275, 0.42822,  0.520811, 0.609123, 0.689614, 0.763617,
      0.827763, 0.884501, 0.932369, 0.971942, 1.0};
  return *points;
}

// Control points at k / 32.
const std::vector<double>& SaturationPoints() {
  static const std::vector<double>* const points = new std::vector<double>{
      0.0,      0.003959, 0.018405, 0.043836, 0.073478, 0.104864, 0.13715,
      0.170288, 0.204674, 0.240396, 0.277553, 0.31608,  0.355398, 0.394413,
      0.432555, 0.469181, 0.505111, 0.540626, 0.575595, 0.61008,  0.644066,
      0.677381, 0.710066, 0.742155, 0.773639, 0.804525, 0.834824, 0.864424,
      0.893152, 0.920521, 0.947214, 0.973732, 1.0};
  return *points;
}

// First call runs 126 bisections of 16 steps each on the punch curve; later calls return the
// cached samples.
const std::vector<double>& PunchInversePoints() {
  static const std::vector<double>* const points = new std::vector<double>(
      InvertTonemapCurve(&RawPipelinePunchCurve, kInverseSampleCount));
  return *points;
}

const std::vector<double>& SaturationInversePoints() {
  static const std::vector<double>* const points = new std::vector<double>(
      InvertTonemapCurve(&RawPipelineSaturationCurve, kInverseSampleCount));
  return *points;
}

// Maps x to the input that the saturation curve sends to the punch curve's output for x.
double PunchPlusInverseSat(double x) {
  return RawPipelineSaturationCurveInverse(RawPipelinePunchCurve(x));
}

}  // namespace

double CubicSpline(const std::vector<double>& points, double x) {
  const int n = static_cast<int>(points.size());
  if (n == 0) return 0.0;
  if (n == 1) return points[0];
  if (n == 2) return (1.0 - x) * points[0] + x * points[1];

  // s is the position in sample units; with 17 points and x = 0.5, s = 8, segment 8 and t = 0. At
  // x = 1, s = 16 is clamped to segment 15 with t = 1, which evaluates to p[16].
  const double s = x * (n - 1);
  // The segment index is clamped to the first and last segment so that any
  // x (far outside [0, 1], infinite or NaN) extrapolates an end segment
  // instead of reading outside the samples.
  double segment = std::trunc(s);
  if (!(segment >= 0.0)) segment = 0.0;
  if (segment > n - 2) segment = n - 2;
  const int i = static_cast<int>(segment);
  const double t = s - i;

  const double* p = points.data();
  // Central-difference slope per segment; it is only called for k in [1, n - 2], so both
  // neighbours exist once n >= 3.
  auto tangent = [p](int k) { return (p[k + 1] - p[k - 1]) * 0.5; };
  double a, b, c;
  // First segment: passes p[0] at t = 0 and p[1] at t = 1 with slope m1 there, and b = 0 makes the
  // second derivative zero at t = 0.
  if (i == 0) {
    const double m1 = tangent(1);
    a = (p[0] + m1 - p[1]) * 0.5;
    b = 0.0;
    c = m1 - 3.0 * a;
  } else if (i == n - 2) {
    const double mi = tangent(i);
    a = (p[i] + mi - p[i + 1]) * 0.5;
    b = -3.0 * a;
    c = mi;
  } else {
    const double mi = tangent(i);
    const double mi1 = tangent(i + 1);
    // Hermite form with tangents mi and mi1; expanding b gives 3p[i+1] - 3p[i] - 2mi - mi1.
    a = 2.0 * p[i] + mi + mi1 - 2.0 * p[i + 1];
    b = p[i + 1] - mi - p[i] - a;
    c = mi;
  }
  // Horner evaluation of a t^3 + b t^2 + c t + p[i]; t may lie outside [0, 1] on an end segment.
  return ((a * t + b) * t + c) * t + p[i];
}

double RawPipelineGamma(double x) {
  return std::pow(x, static_cast<double>(kRawPipelineOutputGammaPower));
}

double RawPipelinePunchCurve(double x) {
  const double g = RawPipelineGamma(x);
  // With kPunchStrength = 0.75, three quarters spline and one quarter the gamma value.
  return kPunchStrength * CubicSpline(PunchPoints(), g) +
         (1.0 - kPunchStrength) * g;
}

double RawPipelineSaturationCurve(double x) {
  return CubicSpline(SaturationPoints(), RawPipelineGamma(x));
}

// The ends are set exactly, since bisection only yields midpoints and would never reach 0 or 1.
std::vector<double> InvertTonemapCurve(double (*tonemap_curve)(double),
                                       int output_sample_count) {
  CHECK_GE(output_sample_count, 2);
  std::vector<double> samples(output_sample_count);
  samples.front() = 0.0;
  samples.back() = 1.0;
  const double step = 1.0 / (output_sample_count - 1);
  for (int i = 1; i < output_sample_count - 1; ++i) {
    const double y = i * step;
    double lo = 0.0;
    double hi = 1.0;
    // A curve value equal to y moves lo up. After 16 halvings the bracket is 2^-16 wide; its
    // midpoint is within 2^-17 of the crossing. For x*x and y = 0.25 it converges to 0.5.
    for (int k = 0; k < kBisectionCount; ++k) {
      const double mid = (lo + hi) * 0.5;
      if (tonemap_curve(mid) > y) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    samples[i] = (lo + hi) * 0.5;
  }
  return samples;
}

double RawPipelinePunchCurveInverse(double y) {
  return CubicSpline(PunchInversePoints(), y);
}

double RawPipelineSaturationCurveInverse(double y) {
  return CubicSpline(SaturationInversePoints(), y);
}

// 4096 entries, each the curve at i / 4095 scaled to 0..4095.
const LookupTable1D<short, 12>& RawPipelineSaturationCurve12to12() {
  static const LookupTable1D<short, 12>* const table =
      new LookupTable1D<short, 12>(&RawPipelineSaturationCurve, 12);
  return *table;
}

const LookupTable1D<short, 12>&
RawPipelinePunchCurvePlusInverseSatCurve12to12() {
  // Its construction calls PunchPlusInverseSat 4096 times, nesting the first build of the
  // saturation inverse inside this static's initialisation.
  static const LookupTable1D<short, 12>* const table =
      new LookupTable1D<short, 12>(&PunchPlusInverseSat, 12);
  return *table;
}

}  // namespace vexa
