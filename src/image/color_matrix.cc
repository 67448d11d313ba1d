/*
 * Holds 3x3 float colour matrices tagged with input and output colour-space types, and quantises
 * them to 16-bit fixed point. Factories give diagonal, uniform and standard RGB/YUV matrices;
 * YUV-to-RGB is the inverse of RGB-to-YUV, with its U and V columns swapped when the requested
 * format orders chroma the other way. Inverse and Multiply carry the tags along: an inverse swaps
 * them, and a product takes its input from the right factor and its output from the left.
 * CreateFromFloat rounds each row so its integers sum to the rounded row sum, keeping the rounding
 * variant with the least relative error.
 */
#include "image/color_matrix.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/logging.h"

namespace vexa {

namespace {

using MatrixShape = nda::shape<nda::dim<0, 3, 3>, nda::dim<0, 3, 1>>;

// Keeps intermediate entries far beyond the int16 range but well inside
// int64, so that sums of three cannot overflow; NaN counts as 0.
int64_t ClampToInt64(float value) {
  // Three entries of at most 2^40 sum to at most 3 x 2^40, and the derived third entry is bounded
  // the same way, well inside int64.
  constexpr float kLimit = 1099511627776.0f;  // 2^40
  if (std::isnan(value)) return 0;
  if (value > kLimit) return int64_t{1} << 40;
  if (value < -kLimit) return -(int64_t{1} << 40);
  return static_cast<int64_t>(value);
}

// Clamps to [-32768, 32767] instead of letting the cast wrap.
int16_t SaturateToInt16(int64_t value) {
  if (value > std::numeric_limits<int16_t>::max()) {
    return std::numeric_limits<int16_t>::max();
  }
  if (value < std::numeric_limits<int16_t>::min()) {
    return std::numeric_limits<int16_t>::min();
  }
  return static_cast<int16_t>(value);
}

}  // namespace

// Only kYuv and kYvu have a YUV layout; every other type gives kInvalid.
YuvFormat ToYuvFormat(ColorSpaceType type) {
  switch (type) {
    case ColorSpaceType::kYuv:
      return YuvFormat::kNv12;
    case ColorSpaceType::kYvu:
      return YuvFormat::kNv21;
    default:
      return YuvFormat::kInvalid;
  }
}

// An all-zero matrix with invalid types; Inverse returns this form, with swapped types, for a
// singular input.
ColorMatrix::ColorMatrix()
    : m_{0, 0, 0, 0, 0, 0, 0, 0, 0},
      input_type_(ColorSpaceType::kInvalid),
      output_type_(ColorSpaceType::kInvalid) {}

ColorMatrix::ColorMatrix(const float* elements, ColorSpaceType input_type,
                         ColorSpaceType output_type)
    : input_type_(input_type), output_type_(output_type) {
  // elements must hold nine floats in row-major order: Transform uses m_[3r..3r+2] as output row
  // r.
  for (int i = 0; i < 9; ++i) m_[i] = elements[i];
}

ColorMatrix ColorMatrix::GetDiagonal(float a, float b, float c,
                                     ColorSpaceType type) {
  const float m[9] = {a, 0, 0, 0, b, 0, 0, 0, c};
  return ColorMatrix(m, type, type);
}

ColorMatrix ColorMatrix::GetUniformScale(float scale, ColorSpaceType type) {
  return GetDiagonal(scale, scale, scale, type);
}

// The Y row sums to 1 (0.299 + 0.587 + 0.114), and the U and V rows sum to 0, so grey input keeps
// zero chroma.
ColorMatrix ColorMatrix::GetStandardRgbToYuv() {
  static constexpr float kRgbToYuv[9] = {
      0.299f,   0.587f,   0.114f,    //
      -0.1687f, -0.3313f, 0.5f,      //
      0.5f,     -0.4187f, -0.0813f,  //
  };
  return ColorMatrix(kRgbToYuv, ColorSpaceType::kRgb, ColorSpaceType::kYuv);
}

ColorMatrix ColorMatrix::GetStandardYuvToRgb() {
  // Recomputed on each call by inversion; the result maps kYuv input to kRgb output.
  return GetStandardRgbToYuv().Inverse();
}

ColorMatrix ColorMatrix::GetStandardYuvToRgb(YuvFormat yuv_format) {
  ColorMatrix m = GetStandardYuvToRgb();
  // The standard inverse takes kYuv input, i.e. kNv12; columns are swapped when the helper reports
  // the requested format orders U and V the other way.
  if (YuvFormatsHaveUvSwapped(ToYuvFormat(m.input_type()), yuv_format)) {
    m = m.SwappedUVInput();
  }
  return m;
}

// Computes the determinant and the adjugate divided by it. Example: diagonal (2, 4, 8) has det 64,
// and m_[0] = (8 x 4 - 0) / 64 = 0.5, giving diagonal (0.5, 0.25, 0.125).
ColorMatrix ColorMatrix::Inverse() const {
  const float a = m_[0], b = m_[1], c = m_[2];
  const float d = m_[3], e = m_[4], f = m_[5];
  const float g = m_[6], h = m_[7], i = m_[8];
  // Every product below is rounded on its own; std::fma rounds once.
  const float det = std::fma(
      -(c * e), g,
      std::fma(h, c * d,
               std::fma(g, b * f,
                        std::fma(-(b * d), i,
                                 std::fma(i, a * e, (-(a * f)) * h)))));
  ColorMatrix result;
  result.input_type_ = output_type_;
  result.output_type_ = input_type_;
  // Only an exact zero determinant gives the zero matrix; any nonzero one is divided by.
  if (det == 0.0f) return result;
  const float inv = 1.0f / det;
  result.m_[0] = inv * std::fma(i, e, -(f * h));
  result.m_[1] = inv * std::fma(c, h, -(b * i));
  result.m_[2] = inv * std::fma(b, f, -(c * e));
  result.m_[3] = inv * std::fma(f, g, -(d * i));
  result.m_[4] = inv * std::fma(a, i, -(c * g));
  result.m_[5] = inv * std::fma(c, d, -(a * f));
  result.m_[6] = inv * std::fma(d, h, -(e * g));
  result.m_[7] = inv * std::fma(g, b, -(a * h));
  result.m_[8] = inv * std::fma(a, e, -(b * d));
  return result;
}

// Computes this x other, so applying the result equals applying other first and then this.
ColorMatrix ColorMatrix::Multiply(const ColorMatrix& other) const {
  ColorMatrix result;
  result.input_type_ = other.input_type_;
  result.output_type_ = output_type_;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      result.m_[3 * r + c] =
          std::fma(m_[3 * r + 2], other.m_[6 + c],
                   std::fma(m_[3 * r], other.m_[c],
                            m_[3 * r + 1] * other.m_[3 + c]));
    }
  }
  return result;
}

// Swapping columns 1 and 2 makes the matrix take its second and third inputs in the other order.
// kYuv input becomes kYvu; any other input type, kYvu included, becomes kYuv.
ColorMatrix ColorMatrix::SwappedUVInput() const {
  ColorMatrix result = *this;
  for (int r = 0; r < 3; ++r) {
    std::swap(result.m_[3 * r + 1], result.m_[3 * r + 2]);
  }
  result.input_type_ = input_type_ == ColorSpaceType::kYuv
                           ? ColorSpaceType::kYvu
                           : ColorSpaceType::kYuv;
  return result;
}

// Each output is the dot product of row r with (a, b, c); all three output pointers are written.
void ColorMatrix::Transform(float a, float b, float c, float* o0, float* o1,
                            float* o2) const {
  float* out[3] = {o0, o1, o2};
  for (int r = 0; r < 3; ++r) {
    *out[r] = std::fma(c, m_[3 * r + 2], std::fma(a, m_[3 * r], m_[3 * r + 1] * b));
  }
}

FixedColorMatrix ColorMatrix::GetFixedMatrix(int bits) const {
  return FixedColorMatrix::CreateFromFloat(m_, bits, input_type_,
                                           output_type_);
}

Matrix3View<float> ColorMatrix::mat() const {
  return Matrix3View<float>(m_, MatrixShape());
}

FixedColorMatrix::FixedColorMatrix(const int16_t* elements, int shift,
                                   int bias, ColorSpaceType input_type,
                                   ColorSpaceType output_type)
    : shift_(shift),
      bias_(bias),
      input_type_(input_type),
      output_type_(output_type) {
  for (int i = 0; i < 9; ++i) m_[i] = elements[i];
}

FixedColorMatrix FixedColorMatrix::CreateFromFloat(
    const float* m, int fractional_bit_count, ColorSpaceType input_type,
    ColorSpaceType output_type) {
  // Keeping the count at 30 or less means 1 << count fits in an int.
  CHECK_GE(fractional_bit_count, 1);
  CHECK_LE(fractional_bit_count, 30);
  const float scale = static_cast<float>(1 << fractional_bit_count);
  int16_t entries[9];
  for (int row = 0; row < 3; ++row) {
    const float* x = m + 3 * row;
    const float row_sum = (x[0] + x[1]) + x[2];
    // Entries are forced to sum to this, so a row summing to 1 becomes exactly 2^bits and a
    // zero-sum chroma row becomes 0.
    const int64_t quantized_row_sum = ClampToInt64(std::round(row_sum * scale));

    // Bit 0 of round_choice rounds entry 0 to nearest instead of down, bit 1 does the same for
    // entry 1, and entry 2 takes what remains of the row sum.
    const auto candidate = [&](int round_choice, int64_t r[3]) {
      const float round_0 = (round_choice & 1) ? 0.5f : 0.0f;
      const float round_1 = (round_choice & 2) ? 0.5f : 0.0f;
      r[0] = ClampToInt64(std::floor(std::fma(x[0], scale, round_0)));
      r[1] = ClampToInt64(std::floor(std::fma(x[1], scale, round_1)));
      r[2] = quantized_row_sum - r[0] - r[1];
    };
    int best_round_choice = 3;
    float min_error = std::numeric_limits<float>::infinity();
    // The error sums relative errors over nonzero entries; zero entries are skipped to avoid
    // dividing by zero. With 8 bits the Y row scales to 76.544, 150.272 and 29.184. Choice 0 gives
    // 76, 150, 30 (error 0.037); choice 1 gives 77, 150, 29 (0.014); choice 3 ties with 1, and
    // strict < keeps 1.
    for (int round_choice = 0; round_choice < 4; ++round_choice) {
      int64_t r[3];
      candidate(round_choice, r);
      float error = 0.0f;
      for (int k = 0; k < 3; ++k) {
        if (x[k] == 0.0f) continue;
        error += std::fabs(static_cast<float>(r[k]) / (x[k] * scale) - 1.0f);
      }
      if (error < min_error) {
        min_error = error;
        best_round_choice = round_choice;
      }
    }
    int64_t r[3];
    candidate(best_round_choice, r);
    // An entry that saturates no longer keeps the row sum.
    for (int k = 0; k < 3; ++k) entries[3 * row + k] = SaturateToInt16(r[k]);
  }
  // The bias is half of 2^shift, e.g. 8 bits give shift 8 and bias 128.
  return FixedColorMatrix(entries, fractional_bit_count,
                          1 << (fractional_bit_count - 1), input_type,
                          output_type);
}

// The view refers to m_ without copying, so it is valid only while this matrix lives.
Matrix3View<int16_t> FixedColorMatrix::mat() const {
  return Matrix3View<int16_t>(m_, MatrixShape());
}

}  // namespace vexa
