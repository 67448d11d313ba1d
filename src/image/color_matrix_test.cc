/*
 * Pins ColorMatrix and FixedColorMatrix bit for bit. Each test builds matrices through the public
 * constructors and factories, flattens them with the two Coefficients helpers into row-major
 * arrays, and compares whole arrays with EXPECT_EQ, so any change in rounding or operation order
 * shows up. Cases cover the standard YUV-to-RGB inverse and its NV21 column swap, six-bit
 * quantisation, the row-sum rule of CreateFromFloat, the fatal fraction-bit bounds, inverse,
 * multiply and swap, the fused operation order, and ToYuvFormat.
 */
#include "image/color_matrix.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "gtest/gtest.h"

namespace vexa {
namespace {

// Reads through mat() as (row, column), so index 3 * r + c matches the row-major order the
// constructor takes; comparing std::array values then gives one exact equality over all nine
// floats.
std::array<float, 9> Coefficients(const ColorMatrix& m) {
  std::array<float, 9> result;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) result[3 * r + c] = m.mat()(r, c);
  }
  return result;
}

// Same flattening for the fixed-point matrix, widened to int so expected arrays can be plain
// integer literals.
std::array<int, 9> Coefficients(const FixedColorMatrix& m) {
  std::array<int, 9> result;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) result[3 * r + c] = m.mat()(r, c);
  }
  return result;
}

TEST(ColorMatrixTest, StandardYuvToRgbIsTheSinglePrecisionInverse) {
  const ColorMatrix m = ColorMatrix::GetStandardYuvToRgb();
  EXPECT_EQ(m.input_type(), ColorSpaceType::kYuv);
  EXPECT_EQ(m.output_type(), ColorSpaceType::kRgb);
  // Nine significant digits identify a float exactly.
  const std::array<float, 9> expected = {
      1.0f, -0.0000368264591f, 1.40198755f,      //
      1.0f, -0.344113290f,     -0.714103818f,    //
      1.0f, 1.77197826f,       -0.000134580943f,  //
  };
  // Exact float equality: the inverse is computed in single precision, so tiny nonzero entries
  // such as -0.0000368 belong to the expected result.
  EXPECT_EQ(Coefficients(m), expected);
  // kNv12 and kInvalid both leave the columns in place.
  EXPECT_EQ(Coefficients(ColorMatrix::GetStandardYuvToRgb(YuvFormat::kNv12)),
            expected);
  EXPECT_EQ(Coefficients(ColorMatrix::GetStandardYuvToRgb(YuvFormat::kInvalid)),
            expected);

  // kNv21 exchanges columns 1 and 2 in every row and tags the input kYvu.
  const ColorMatrix nv21 = ColorMatrix::GetStandardYuvToRgb(YuvFormat::kNv21);
  EXPECT_EQ(nv21.input_type(), ColorSpaceType::kYvu);
  const std::array<float, 9> swapped = {
      expected[0], expected[2], expected[1],  //
      expected[3], expected[5], expected[4],  //
      expected[6], expected[8], expected[7],  //
  };
  EXPECT_EQ(Coefficients(nv21), swapped);
}

TEST(ColorMatrixTest, FixedStandardMatricesAtSixBits) {
  struct Case {
    YuvFormat format;
    std::array<int, 9> rows;
  };
  // Trace of row 0 at six bits: the float row sum 2.40195 * 64 is about 153.7 and rounds to 154;
  // the first entry is 64 and the near-zero U weight gives 0, so the third entry takes 154 - 64 -
  // 0 = 90. The kNv21 rows hold the same values with columns 1 and 2 exchanged.
  const Case cases[] = {
      {YuvFormat::kNv12, {64, 0, 90, 64, -22, -46, 64, 113, 0}},
      {YuvFormat::kInvalid, {64, 0, 90, 64, -22, -46, 64, 113, 0}},
      {YuvFormat::kNv21, {64, 90, 0, 64, -46, -22, 64, 0, 113}},
  };
  for (const Case& c : cases) {
    const FixedColorMatrix fixed =
        ColorMatrix::GetStandardYuvToRgb(c.format).GetFixedMatrix(6);
    EXPECT_EQ(Coefficients(fixed), c.rows);
    EXPECT_EQ(fixed.shift(), 6);
    // The bias is half of one unit: 64 / 2 = 32.
    EXPECT_EQ(fixed.bias(), 32);
    EXPECT_EQ(fixed.output_type(), ColorSpaceType::kRgb);
  }
}

TEST(ColorMatrixTest, CreateFromFloatKeepsEveryRowSum) {
  struct Case {
    const char* name;
    std::array<float, 3> row;
    int bits;
    std::array<int, 3> expected;
  };
  // For "tie" at two bits, the row scales to 1.6, 1.6, 0.8, whose sum is 4. The choices (2, 1, 1)
  // and (1, 2, 1) both have summed relative error 0.25 + 0.375 + 0.25 = 0.875, and the expected
  // result fixes which one comes first. For "negative", -0.5 * 4 = -2 and 0.25 * 4 = 1 are exact,
  // so the row sum is 0.
  const Case cases[] = {
      // Round choices 1 and 2 tie at the lowest error; the first wins.
      {"tie", {0.4f, 0.4f, 0.2f}, 2, {2, 1, 1}},
      {"negative", {-0.5f, 0.25f, 0.25f}, 2, {-2, 1, 1}},
      {"third_takes_rest", {0.3f, 0.3f, 0.4f}, 2, {1, 1, 2}},
      {"identity_row", {1.0f, 0.0f, 0.0f}, 8, {256, 0, 0}},
      // Beyond int16 the entries saturate instead of wrapping.
      {"saturates", {1000.0f, -1000.0f, 0.0f}, 8, {32767, -32768, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only row 0 is under test; rows 1 and 2 are fixed filler so each case quantises a full
    // nine-element matrix.
    const float m[9] = {c.row[0], c.row[1], c.row[2], 0, 1, 0, 0, 0, 1};
    const FixedColorMatrix fixed = FixedColorMatrix::CreateFromFloat(
        m, c.bits, ColorSpaceType::kRgb, ColorSpaceType::kYuv);
    const std::array<int, 9> all = Coefficients(fixed);
    EXPECT_EQ((std::array<int, 3>{all[0], all[1], all[2]}), c.expected);
    EXPECT_EQ(fixed.input_type(), ColorSpaceType::kRgb);
    EXPECT_EQ(fixed.output_type(), ColorSpaceType::kYuv);
  }
  // A uniform scale of 1 is the identity, so at eight bits each diagonal entry is 1 << 8 = 256 and
  // the bias is 128.
  const FixedColorMatrix identity =
      ColorMatrix::GetUniformScale(1.0f, ColorSpaceType::kRgb).GetFixedMatrix(8);
  EXPECT_EQ(Coefficients(identity),
            (std::array<int, 9>{256, 0, 0, 0, 256, 0, 0, 0, 256}));
  EXPECT_EQ(identity.shift(), 8);
  EXPECT_EQ(identity.bias(), 128);
}

TEST(ColorMatrixDeathTest, FractionBitsOutsideTheSaneRangeAreFatal) {
  const ColorMatrix m = ColorMatrix::GetStandardYuvToRgb();
  // The death output must contain the text of the failed bound; 1 and 30 are the inclusive limits.
  EXPECT_DEATH(m.GetFixedMatrix(0), "fractional_bit_count >= 1");
  EXPECT_DEATH(m.GetFixedMatrix(31), "fractional_bit_count <= 30");
}

TEST(ColorMatrixTest, InverseMultiplyAndSwap) {
  // A diagonal of powers of two inverts exactly, so float equality with diag(0.5, 0.25, 2) holds.
  const ColorMatrix inverse =
      ColorMatrix::GetDiagonal(2, 4, 0.5f, ColorSpaceType::kRgb).Inverse();
  EXPECT_EQ(Coefficients(inverse),
            Coefficients(ColorMatrix::GetDiagonal(0.5f, 0.25f, 2,
                                                  ColorSpaceType::kRgb)));

  // The zero middle row makes the determinant exactly 0, so Inverse yields all zeros but still
  // exchanges the input and output types.
  const float zero_row[9] = {1, 2, 3, 0, 0, 0, 4, 5, 6};
  const ColorMatrix singular =
      ColorMatrix(zero_row, ColorSpaceType::kRgb, ColorSpaceType::kYuv).Inverse();
  EXPECT_EQ(Coefficients(singular), (std::array<float, 9>{}));
  EXPECT_EQ(singular.input_type(), ColorSpaceType::kYuv);
  EXPECT_EQ(singular.output_type(), ColorSpaceType::kRgb);

  const float values[9] = {1, -2, 3, 0.5f, 0.25f, -8, 7, 6, 5};
  const ColorMatrix m(values, ColorSpaceType::kYvu, ColorSpaceType::kYuv);
  // Doubling is exact in float, so each entry equals 2 * values[i]. The output type comes from the
  // outer matrix and the input type from the inner one. The kYuv output of m is not matched
  // against the kRgb input of the scale.
  const ColorMatrix doubled =
      ColorMatrix::GetUniformScale(2, ColorSpaceType::kRgb).Multiply(m);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Coefficients(doubled)[i], 2 * values[i]);
  EXPECT_EQ(doubled.output_type(), ColorSpaceType::kRgb);
  EXPECT_EQ(doubled.input_type(), ColorSpaceType::kYvu);

  const ColorMatrix yuv_input(values, ColorSpaceType::kYuv, ColorSpaceType::kRgb);
  const ColorMatrix once = yuv_input.SwappedUVInput();
  EXPECT_EQ(once.input_type(), ColorSpaceType::kYvu);
  // After the swap, row 1 column 1 holds the old row 1 column 2, values[5] = -8.
  EXPECT_EQ(once.mat()(1, 1), values[5]);
  // A second swap restores both the coefficients and the kYuv tag.
  const ColorMatrix twice = once.SwappedUVInput();
  EXPECT_EQ(Coefficients(twice), Coefficients(yuv_input));
  EXPECT_EQ(twice.input_type(), ColorSpaceType::kYuv);
  // Any other input becomes kYuv, and the columns are exchanged anyway.
  EXPECT_EQ(ColorMatrix(values, ColorSpaceType::kRgb, ColorSpaceType::kRgb)
                .SwappedUVInput()
                .input_type(),
            ColorSpaceType::kYuv);
}

// The fused forms differ from the plain ones in the last bit for some
// inputs; these checks pin the exact operation order.
TEST(ColorMatrixTest, MultiplyAndTransformUseTheirFusedOrder) {
  const float a_values[9] = {0.1f, 0.7f, 1.3f, -2.9f, 3.3f, 0.01f,
                             5.5f, -0.6f, 0.77f};
  const float b_values[9] = {1.1f, -0.3f, 0.45f, 2.2f, 0.9f, -1.7f,
                             0.33f, 4.4f, 0.12f};
  const ColorMatrix a(a_values, ColorSpaceType::kRgb, ColorSpaceType::kRgb);
  const ColorMatrix b(b_values, ColorSpaceType::kRgb, ColorSpaceType::kRgb);
  // Entry (r, c) is a(r,2)*b(2,c) fused onto a(r,0)*b(0,c), which is itself fused onto the rounded
  // product a(r,1)*b(1,c). The expected value rebuilds that nesting with std::fma.
  const ColorMatrix product = a.Multiply(b);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const float expected = std::fma(
          a_values[3 * r + 2], b_values[6 + c],
          std::fma(a_values[3 * r], b_values[c],
                   a_values[3 * r + 1] * b_values[3 + c]));
      EXPECT_EQ(product.mat()(r, c), expected);
    }
  }

  float out[3];
  // The middle input is multiplied first, then the first and third inputs are fused in turn;
  // out[r] must match that exact sequence.
  a.Transform(0.3f, -1.25f, 7.0f, &out[0], &out[1], &out[2]);
  for (int r = 0; r < 3; ++r) {
    const float expected =
        std::fma(7.0f, a_values[3 * r + 2],
                 std::fma(0.3f, a_values[3 * r], a_values[3 * r + 1] * -1.25f));
    EXPECT_EQ(out[r], expected);
  }
}

TEST(ColorMatrixTest, ToYuvFormat) {
  EXPECT_EQ(ToYuvFormat(ColorSpaceType::kYuv), YuvFormat::kNv12);
  EXPECT_EQ(ToYuvFormat(ColorSpaceType::kYvu), YuvFormat::kNv21);
  EXPECT_EQ(ToYuvFormat(ColorSpaceType::kRgb), YuvFormat::kInvalid);
  EXPECT_EQ(ToYuvFormat(ColorSpaceType::kInvalid), YuvFormat::kInvalid);
}

}  // namespace
}  // namespace vexa
