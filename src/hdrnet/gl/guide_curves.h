// The guide curves of an HDRnet model, tabulated for the GPU.
//
// Curve c of a `GuideCoeffs` is the piecewise-linear function
//   f_c(x) = sum over knots k of slopes(c, k) * max(x - shifts(c, k), 0).
// The renderers read the curves from a small texture instead of looping over
// the knots per pixel: `CreateGuideCurvesTexture` samples every curve 1024
// times over [-4, 4] into a GL_R16F texture of one row per curve.
//
//   vexa::gles::Texture2D curves = hdrnet::gl::CreateGuideCurvesTexture(coeffs);
//   // u = (x + 4) / 8 reads f(x) exactly at texel centres.
#ifndef VEXA_HDRNET_GL_GUIDE_CURVES_H_
#define VEXA_HDRNET_GL_GUIDE_CURVES_H_

#include "HalideBuffer.h"
#include "gpu/gles/texture_2d.h"
#include "hdrnet/guide_coeffs.h"

namespace hdrnet {

// Curves sampled at the centres of `num_samples` equal bins of
// [min, min + range].
struct GuideCurvesLookupTable {
  float min = 0.0f;
  float range = 0.0f;
  // (num_samples, curves): sample i of curve c at (i, c), dense.
  Halide::Runtime::Buffer<float> samples;
  // Copies of the coefficients' matrices. `mix_matrix` is empty when the mix
  // (one curve, a 1 x 2 scale and bias) was folded into the samples.
  Halide::Runtime::Buffer<float> ccm;
  Halide::Runtime::Buffer<float> mix_matrix;

  float max() const { return min + range; }
  int num_samples() const { return samples.dim(0).extent(); }
  float bin_size() const { return range / num_samples(); }
  float BinCenter(int i) const { return min + (i + 0.5f) * bin_size(); }
};

// f_c(x), summed in knot order in single precision; 0 without knots. `c`
// must be a curve of `coeffs` and slopes must have the extents of shifts.
float EvaluateSlopesAndShifts(const GuideCoeffs& coeffs, float x, int c);

// Samples every curve at x_i = min + (i + 0.5) * range / num_samples. With a
// single curve and a 1 x 2 mix (scale, bias), the samples are mixed
// (scale * f + bias) and the table's `mix_matrix` left empty; otherwise the
// mix is copied and the samples are the plain curve values.
GuideCurvesLookupTable ConvertToLut(const GuideCoeffs& coeffs, float min,
                                    float range, int num_samples);

// Whether `slopes` has the extents of `shifts`: the curve evaluation reads
// both at every knot.
bool HasMatchingKnots(const GuideCoeffs& coeffs);

namespace gl {

// Number of samples per curve and the interval of the guide-curve texture.
inline constexpr int kGuideCurveSamples = 1024;
inline constexpr float kGuideCurveMin = -4.0f;
inline constexpr float kGuideCurveRange = 8.0f;

// A GL_R16F texture of 1024 x (number of curves), one level: texel (i, c) is
// sample i of curve c (mix folded in as `ConvertToLut` does) over [-4, 4].
// Invalid coefficients, or slopes whose extents differ from the shifts',
// give an empty texture after one ERROR line. Leaves the GL_TEXTURE_2D
// binding of texture unit 0 at 0 and unit 0 active.
vexa::gles::Texture2D CreateGuideCurvesTexture(const GuideCoeffs& guide_coeffs);

}  // namespace gl
}  // namespace hdrnet

#endif  // VEXA_HDRNET_GL_GUIDE_CURVES_H_
