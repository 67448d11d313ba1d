// 3 x 3 colour transforms that carry two tags: the colour space of their
// input and that of their output.
//
// `ColorMatrix` keeps single-precision coefficients; generated kernels get
// them as a `FixedColorMatrix`, in 16-bit fixed point (multiply, add
// `bias()`, shift right by `shift()`). Coefficients are row-major: element
// (r, c) weighs input channel c in output channel r. Every operation is
// specified down to its roundings and fused multiply-adds, because results
// are later compared and quantised bit for bit.
//
//   vexa::ColorMatrix yuv_to_rgb =
//       vexa::ColorMatrix::GetStandardYuvToRgb(vexa::YuvFormat::kNv21);
//   vexa::FixedColorMatrix fixed = yuv_to_rgb.GetFixedMatrix(6);
#ifndef VEXA_IMAGE_COLOR_MATRIX_H_
#define VEXA_IMAGE_COLOR_MATRIX_H_

#include <cstdint>

#include "image/yuv.h"
#include "nda/array.h"

namespace vexa {

enum class ColorSpaceType : int32_t {
  kInvalid = 0,
  kRgb = 1,
  kYuv = 2,  // channels Y, U, V
  kYvu = 3,  // channels Y, V, U
};

// The chroma order of a YUV colour space: kYuv -> kNv12, kYvu -> kNv21,
// anything else -> kInvalid.
YuvFormat ToYuvFormat(ColorSpaceType type);

// A read-only 3 x 3 view: first index the row (stride 3), second the column
// (stride 1).
template <typename T>
using Matrix3View =
    nda::array_ref<const T, nda::shape<nda::dim<0, 3, 3>, nda::dim<0, 3, 1>>>;

class FixedColorMatrix;

// A float colour matrix. All results are new matrices; no operation changes
// its operands, allocates or fails.
class ColorMatrix {
 public:
  // All coefficients 0, both types kInvalid.
  ColorMatrix();
  // The nine `elements` in row-major order.
  ColorMatrix(const float* elements, ColorSpaceType input_type,
              ColorSpaceType output_type);

  // diag(a, b, c) from `type` to `type`.
  static ColorMatrix GetDiagonal(float a, float b, float c,
                                 ColorSpaceType type);
  // diag(scale, scale, scale) from `type` to `type`.
  static ColorMatrix GetUniformScale(float scale, ColorSpaceType type);
  // Full-range BT.601, kRgb -> kYuv.
  static ColorMatrix GetStandardRgbToYuv();
  // The inverse of `GetStandardRgbToYuv()`, computed on each call; kYuv ->
  // kRgb.
  static ColorMatrix GetStandardYuvToRgb();
  // As above with the U and V columns exchanged (input kYvu) for kNv21;
  // unchanged for kNv12 and kInvalid.
  static ColorMatrix GetStandardYuvToRgb(YuvFormat yuv_format);

  // The inverse by cofactors in single precision, with the input and output
  // types exchanged. A matrix whose determinant is exactly zero gives all
  // zeros; callers that need an inverse test for that themselves.
  ColorMatrix Inverse() const;
  // this x other (`other` applied first): output type of this, input type
  // of `other`; the types are not checked against each other.
  ColorMatrix Multiply(const ColorMatrix& other) const;
  // Columns 1 and 2 exchanged, for chroma stored the other way round; a
  // kYuv input type turns into kYvu, any other into kYuv.
  ColorMatrix SwappedUVInput() const;

  // Output i = m(i,1) * b, plus a * m(i,0) fused, plus c * m(i,2) fused.
  void Transform(float a, float b, float c, float* o0, float* o1,
                 float* o2) const;

  // `FixedColorMatrix::CreateFromFloat` of this matrix with `bits` fraction
  // bits and this matrix's types.
  FixedColorMatrix GetFixedMatrix(int bits) const;

  Matrix3View<float> mat() const;
  ColorSpaceType input_type() const { return input_type_; }
  ColorSpaceType output_type() const { return output_type_; }

 private:
  float m_[9];
  ColorSpaceType input_type_;
  ColorSpaceType output_type_;
};

// A fixed-point colour matrix: int16 coefficients with `shift()` fraction
// bits and the rounding bias a kernel adds before shifting.
class FixedColorMatrix {
 public:
  FixedColorMatrix(const int16_t* elements, int shift, int bias,
                   ColorSpaceType input_type, ColorSpaceType output_type);

  // Quantises the nine row-major coefficients `m` with
  // `fractional_bit_count` fraction bits (1 to 30; fatal check otherwise) so
  // that every row sums exactly to its rounded float sum: per row, the
  // first two entries are rounded down or to nearest, whichever of the four
  // choices has the smallest summed relative error (the first on ties), and
  // the third entry takes the rest. Entries beyond the int16 range saturate.
  // Shift = `fractional_bit_count`, bias = half of one unit.
  static FixedColorMatrix CreateFromFloat(const float* m,
                                          int fractional_bit_count,
                                          ColorSpaceType input_type,
                                          ColorSpaceType output_type);

  Matrix3View<int16_t> mat() const;
  int shift() const { return shift_; }
  int bias() const { return bias_; }
  ColorSpaceType input_type() const { return input_type_; }
  ColorSpaceType output_type() const { return output_type_; }

 private:
  int16_t m_[9];
  int shift_;
  int bias_;
  ColorSpaceType input_type_;
  ColorSpaceType output_type_;
};

}  // namespace vexa

#endif  // VEXA_IMAGE_COLOR_MATRIX_H_
