/*
 * Evaluates each guide curve as a sum of ramps, tabulates every curve at bin centres into a host
 * table, and uploads that table as a one-level half-float texture with one row per curve.
 * CreateGuideCurvesTexture first validates the coefficients and their knot extents. It then builds
 * the table with ConvertToLut, which calls EvaluateSlopesAndShifts once per sample and curve, and
 * copies the table's samples to the GPU.
 */
#include "hdrnet/gl/guide_curves.h"

#include <GLES3/gl3.h>

#include <algorithm>

#include "base/logging.h"
#include "gpu/gles/state_guard.h"
#include "image/halide_buffer.h"

namespace hdrnet {

float EvaluateSlopesAndShifts(const GuideCoeffs& coeffs, float x, int c) {
  const int knots = coeffs.LutBins();
  float sum = 0.0f;
  for (int k = 0; k < knots; ++k) {
    // Each knot adds a ramp that is zero left of its shift. For example, slope 2 at shift -1 and
    // slope -1 at shift 0.5 give 2 * 2.5 - 1 * 1 = 4 at x = 1.5.
    sum += coeffs.slopes(c, k) * std::max(x - coeffs.shifts(c, k), 0.0f);
  }
  return sum;
}

GuideCurvesLookupTable ConvertToLut(const GuideCoeffs& coeffs, float min,
                                    float range, int num_samples) {
  const int curves = coeffs.LutChannels();
  GuideCurvesLookupTable table;
  table.min = min;
  table.range = range;
  table.samples = Halide::Runtime::Buffer<float>(num_samples, curves);
  table.ccm = coeffs.ccm.copy();
  for (int c = 0; c < curves; ++c) {
    for (int i = 0; i < num_samples; ++i) {
      // Samples sit at bin centres, not edges. With min -4, range 8 and 1024 samples, sample 0 is
      // at -3.99609375 and sample 1023 is at 3.99609375.
      const float x = min + (i + 0.5f) * range / num_samples;
      table.samples(i, c) = EvaluateSlopesAndShifts(coeffs, x, c);
    }
  }
  const int mix_extents[] = {1, 2};
  // Only a single curve with a 1 x 2 mix is folded as scale * f + bias. Every other shape,
  // including a mix on several curves, is copied unapplied.
  if (curves == 1 && vexa::HasExtents(coeffs.mix_matrix, mix_extents)) {
    const float scale = coeffs.mix_matrix(0, 0);
    const float bias = coeffs.mix_matrix(0, 1);
    for (int i = 0; i < num_samples; ++i) {
      table.samples(i, 0) = scale * table.samples(i, 0) + bias;
    }
  } else {
    table.mix_matrix = coeffs.mix_matrix.copy();
  }
  return table;
}

bool HasMatchingKnots(const GuideCoeffs& coeffs) {
  const Halide::Runtime::Buffer<float>& shifts = coeffs.shifts;
  const Halide::Runtime::Buffer<float>& slopes = coeffs.slopes;
  // The dimension count is checked first, so dim(0) and dim(1) are never asked of a buffer with
  // fewer dimensions.
  if (shifts.dimensions() != 2 || slopes.dimensions() != 2) return false;
  return shifts.dim(0).extent() == slopes.dim(0).extent() &&
         shifts.dim(1).extent() == slopes.dim(1).extent();
}

namespace gl {

vexa::gles::Texture2D CreateGuideCurvesTexture(
    const GuideCoeffs& guide_coeffs) {
  if (!guide_coeffs.IsValid()) {
    LOG(ERROR) << "Check failed: guide_coeffs.IsValid()";
    return vexa::gles::Texture2D();
  }
  if (!HasMatchingKnots(guide_coeffs)) {
    LOG(ERROR) << "Guide curve slopes and shifts differ in extents.";
    return vexa::gles::Texture2D();
  }
  const int curves = guide_coeffs.LutChannels();
  vexa::gles::Texture2D texture(GL_R16F, kGuideCurveSamples, curves,
                                /*mipmap_levels=*/1);
  // A failed allocation is returned as it is, before any table is computed.
  if (!texture.IsValid()) return texture;
  const GuideCurvesLookupTable table = ConvertToLut(
      guide_coeffs, kGuideCurveMin, kGuideCurveRange, kGuideCurveSamples);

  glActiveTexture(GL_TEXTURE0);
  texture.Bind();
  // Dense rows of floats from host memory, whatever the caller's unpack
  // state and pixel-unpack buffer.
  vexa::gles::PixelTransferGuard unpack_guard(
      vexa::gles::PixelTransferGuard::Direction::kUnpack);
  // The table's dense (sample, curve) layout matches a width-by-height upload directly, so curve c
  // lands in row c. GL converts the floats to binary16.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kGuideCurveSamples, curves, GL_RED,
                  GL_FLOAT, table.samples.data());
  // This leaves unit 0 with no 2D texture bound. The unpack guard restores the caller's state when
  // it goes out of scope at return.
  texture.UnbindAll();
  return texture;
}

}  // namespace gl
}  // namespace hdrnet
