/*
 * Tests the curve evaluation against hand-computed knot sums, the lookup table's sample positions
 * and mix folding, and the uploaded texture's layout, precision and bindings. They also check how
 * the texture behaves when the host leaves unpack state set. The texture tests run in a GL fixture
 * and read textures back as RGBA floats, so sample i of curve c sits at element (c * 1024 + i) *
 * 4.
 */
#include "hdrnet/gl/guide_curves.h"

#include <GLES3/gl3.h>

#include <cmath>
#include <initializer_list>
#include <vector>

#include "base/logging.h"
#include "gmock/gmock.h"
#include "gpu/gles/gl_test_fixture.h"
#include "gpu/gles/hostile_host_for_test.h"
#include "gtest/gtest.h"
#include "hdrnet/gl/gl_test_util.h"
#include "image/halide_buffer.h"

namespace hdrnet {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::hdrnet::gl::testing::Matrix;
using ::hdrnet::gl::testing::Coeffs;

// Three curves of two knots each, a colour model.
GuideCoeffs ThreeCurves() {
  // Arguments are ccm, shifts, slopes and mix, with one row per curve; for example, curve 0 has
  // shifts -1 and 0.5 with slopes 2 and -1. The expected values in the tests below are derived
  // from these rows.
  return Coeffs(Matrix(3, 4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}),
                Matrix(3, 2, {-1.0f, 0.5f, 0.0f, 2.0f, -3.0f, 1.0f}),
                Matrix(3, 2, {2.0f, -1.0f, 1.0f, 0.5f, 0.25f, 4.0f}),
                Matrix(1, 4, {0.25f, 0.5f, 0.25f, 0.0f}));
}

TEST(EvaluateSlopesAndShiftsTest, SingleKnotAtZeroIsARamp) {
  const GuideCoeffs coeffs = Coeffs(Matrix(1, 2, {1, 0}), Matrix(1, 1, {0}),
                                    Matrix(1, 1, {1}), Matrix(1, 2, {1, 0}));
  // At x = 0 the point sits on the knot, where the ramp is exactly 0. Every value is exact in
  // float, so EXPECT_EQ holds.
  for (float x : {-3.0f, -0.25f, 0.0f, 0.25f, 1.0f, 3.5f}) {
    EXPECT_EQ(EvaluateSlopesAndShifts(coeffs, x, 0), x >= 0.0f ? x : 0.0f)
        << x;
  }
}

TEST(EvaluateSlopesAndShiftsTest, SumsEveryKnotOfItsOwnCurve) {
  const GuideCoeffs coeffs = ThreeCurves();
  struct Case {
    float x;
    int c;
    float expected;
  };
  // A knot whose shift lies right of x adds nothing. For example, curve 2 at x = 2 has shifts -3
  // and 1 with slopes 0.25 and 4, giving 0.25 * 5 + 4 * 1.
  const Case cases[] = {
      {-2.0f, 0, 0.0f},
      {0.0f, 0, 2.0f * 1.0f},
      {1.5f, 0, 2.0f * 2.5f - 1.0f * 1.0f},
      {1.0f, 1, 1.0f},
      {3.0f, 1, 3.0f + 0.5f * 1.0f},
      {-2.0f, 2, 0.25f * 1.0f},
      {2.0f, 2, 0.25f * 5.0f + 4.0f * 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(EvaluateSlopesAndShifts(coeffs, c.x, c.c), c.expected)
        << "x " << c.x << " curve " << c.c;
  }
}

TEST(ConvertToLutTest, SamplesAtBinCentresAndFoldsASingleCurveMix) {
  const GuideCoeffs coeffs =
      Coeffs(Matrix(1, 2, {0.5f, 0.25f}), Matrix(1, 2, {-1.0f, 0.5f}),
             Matrix(1, 2, {2.0f, -1.0f}), Matrix(1, 2, {3.0f, -0.5f}));
  // 64 bins over [-4, 4] give a bin size of 0.125, which is exact in float. That is why max, bin
  // size and bin centres compare with EXPECT_EQ.
  const GuideCurvesLookupTable table = ConvertToLut(coeffs, -4.0f, 8.0f, 64);
  ASSERT_EQ(table.samples.dimensions(), 2);
  EXPECT_EQ(table.num_samples(), 64);
  EXPECT_EQ(table.samples.dim(1).extent(), 1);
  EXPECT_EQ(table.max(), 4.0f);
  EXPECT_EQ(table.bin_size(), 0.125f);
  EXPECT_TRUE(vexa::IsEmpty(table.mix_matrix));
  EXPECT_EQ(table.ccm(0, 0), 0.5f);
  EXPECT_EQ(table.ccm(0, 1), 0.25f);
  for (int i = 0; i < 64; ++i) {
    const float x = -4.0f + (i + 0.5f) * 8.0f / 64;
    EXPECT_EQ(table.BinCenter(i), x);
    // With one curve and the 1 x 2 mix (3, -0.5), every sample is folded as 3 * f - 0.5, and the
    // table's mix is left empty.
    EXPECT_FLOAT_EQ(table.samples(i, 0),
                    3.0f * EvaluateSlopesAndShifts(coeffs, x, 0) - 0.5f)
        << i;
  }
}

TEST(ConvertToLutTest, KeepsTheMixOfSeveralCurves) {
  GuideCoeffs coeffs = ThreeCurves();
  // Three curves keep their 1 x 4 mix, so the samples must equal the unmixed curve values bit for
  // bit.
  const GuideCurvesLookupTable table = ConvertToLut(coeffs, -1.0f, 2.0f, 16);
  ASSERT_FALSE(vexa::IsEmpty(table.mix_matrix));
  EXPECT_EQ(table.samples.dim(1).extent(), 3);
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 16; ++i) {
      const float x = -1.0f + (i + 0.5f) * 2.0f / 16;
      EXPECT_EQ(table.samples(i, c), EvaluateSlopesAndShifts(coeffs, x, c));
    }
  }
  // Copies, not views.
  coeffs.mix_matrix(0, 1) = 7.0f;
  coeffs.ccm(1, 1) = 7.0f;
  EXPECT_EQ(table.mix_matrix(0, 1), 0.5f);
  EXPECT_EQ(table.ccm(1, 1), 1.0f);
}

class GuideCurvesTextureTest : public vexa::gles::GlTest {};

TEST_F(GuideCurvesTextureTest, HoldsTheCurvesOverMinusFourToFour) {
  const GuideCoeffs coeffs = ThreeCurves();
  const vexa::gles::Texture2D texture = gl::CreateGuideCurvesTexture(coeffs);
  ASSERT_TRUE(texture.IsValid());
  EXPECT_EQ(texture.internal_format(), static_cast<GLenum>(GL_R16F));
  EXPECT_EQ(texture.width(), 1024);
  EXPECT_EQ(texture.height(), 3);
  // This reads the 2D binding of the active unit, which CreateGuideCurvesTexture leaves as unit 0
  // with nothing bound.
  GLint binding = -1;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding);
  EXPECT_EQ(binding, 0);

  const std::vector<float> rgba = gl::testing::ReadTexture2D(texture.ref());
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 1024; ++i) {
      const float x = -4.0f + (i + 0.5f) * 8.0f / 1024;
      const float expected = EvaluateSlopesAndShifts(coeffs, x, c);
      // Stored as binary16: relative 2^-11, and the smallest normal step.
      EXPECT_NEAR(rgba[(c * 1024 + i) * 4], expected,
                  std::abs(expected) / 2048.0f + 1e-4f)
          << "curve " << c << " sample " << i;
    }
  }
}

// The curves come from host memory whatever unpack state the host left (a
// skip of 64 pixels once put sample 64's value at texel 0), which stays set.
TEST_F(GuideCurvesTextureTest, HostUnpackStateNeitherMovesTheCurvesNorIsLost) {
  const GuideCoeffs coeffs = ThreeCurves();
  // This reference texture is built under default unpack state. Each texture created under a
  // hostile setting must read back bit for bit equal to it.
  const std::vector<float> clean =
      gl::testing::ReadTexture2D(gl::CreateGuideCurvesTexture(coeffs).ref());
  vexa::gles::testing::HostileHost host(
      vexa::gles::testing::HostileHost::Scope::kUnpackOnly);
  for (int i = 0; i < host.size(); ++i) {
    SCOPED_TRACE(host.name(i));
    // Each iteration applies one unpack setting, creates the texture under it, checks that the
    // setting survived, and then resets it before the next one.
    host.Set(i);
    const vexa::gles::Texture2D texture = gl::CreateGuideCurvesTexture(coeffs);
    host.ExpectKept(i);
    host.Reset(i);
    ASSERT_TRUE(texture.IsValid());
    EXPECT_EQ(gl::testing::ReadTexture2D(texture.ref()), clean);
  }
}

TEST_F(GuideCurvesTextureTest, RefusesInvalidCoefficients) {
  GuideCoeffs missing_mix = ThreeCurves();
  // An empty mix fails IsValid() and hits the first refusal. One slope per curve against two
  // shifts passes IsValid() but fails the extent check.
  missing_mix.mix_matrix = Halide::Runtime::Buffer<float>();
  GuideCoeffs short_slopes = ThreeCurves();
  short_slopes.slopes = Matrix(3, 1, {1, 1, 1});
  struct Case {
    const char* name;
    const GuideCoeffs* coeffs;
    const char* line;
  };
  const Case cases[] = {
      {"missing mix", &missing_mix, "Check failed: guide_coeffs.IsValid()"},
      {"fewer slopes than shifts", &short_slopes,
       "Guide curve slopes and shifts differ in extents."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vexa::ScopedLogCapture log;
    EXPECT_FALSE(gl::CreateGuideCurvesTexture(*c.coeffs).IsValid());
    // Each refusal must log exactly one line, and that line must contain the case's message.
    EXPECT_THAT(log.lines(), ElementsAre(HasSubstr(c.line)));
  }
}

}  // namespace
}  // namespace hdrnet
