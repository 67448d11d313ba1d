/*
 * Converts the four matrices of a GuideCoeffsProto into Halide float buffers and gives GuideCoeffs
 * value semantics: a copy duplicates the float memory, a move hands it over and leaves the source
 * with four empty buffers. IsValid asks only that every buffer has memory; HasSupportedShapes adds
 * the shape rules the renderers need. Conversion is all or nothing: one matrix that converts to an
 * empty buffer empties the whole result.
 */
#include "hdrnet/guide_coeffs.h"

#include <cstdint>
#include <utility>

#include "base/logging.h"
#include "image/halide_buffer.h"

namespace hdrnet {
namespace {

Halide::Runtime::Buffer<float> DeepCopy(
    const Halide::Runtime::Buffer<float>& buffer) {
  // copy() allocates new memory and copies the values, so writing into a copy never reaches the
  // source.
  return buffer.copy();
}

}  // namespace

GuideCoeffs::GuideCoeffs(const GuideCoeffs& other) {
  // An invalid source leaves all four members default-constructed, which is why a partly set
  // source copies as four empty buffers.
  if (other.IsValid()) {
    ccm = DeepCopy(other.ccm);
    shifts = DeepCopy(other.shifts);
    slopes = DeepCopy(other.slopes);
    mix_matrix = DeepCopy(other.mix_matrix);
  }
}

GuideCoeffs& GuideCoeffs::operator=(const GuideCoeffs& other) {
  // The temporary is built by the copy constructor and then moved in, so copy assignment inherits
  // its deep-copy and all-empty rules.
  if (this != &other) *this = GuideCoeffs(other);
  return *this;
}

GuideCoeffs::GuideCoeffs(GuideCoeffs&& other) noexcept
    : ccm(std::move(other.ccm)),
      shifts(std::move(other.shifts)),
      slopes(std::move(other.slopes)),
      mix_matrix(std::move(other.mix_matrix)) {
  // Resetting each member explicitly makes the emptied source a stated result, so IsValid() on it
  // is false.
  other.ccm = Halide::Runtime::Buffer<float>();
  other.shifts = Halide::Runtime::Buffer<float>();
  other.slopes = Halide::Runtime::Buffer<float>();
  other.mix_matrix = Halide::Runtime::Buffer<float>();
}

GuideCoeffs& GuideCoeffs::operator=(GuideCoeffs&& other) noexcept {
  if (this != &other) {
    ccm = std::move(other.ccm);
    shifts = std::move(other.shifts);
    slopes = std::move(other.slopes);
    mix_matrix = std::move(other.mix_matrix);
    other.ccm = Halide::Runtime::Buffer<float>();
    other.shifts = Halide::Runtime::Buffer<float>();
    other.slopes = Halide::Runtime::Buffer<float>();
    other.mix_matrix = Halide::Runtime::Buffer<float>();
  }
  return *this;
}

bool GuideCoeffs::IsValid() const {
  return !vexa::IsEmpty(ccm) && !vexa::IsEmpty(shifts) &&
         !vexa::IsEmpty(slopes) && !vexa::IsEmpty(mix_matrix);
}

int GuideCoeffs::LutChannels() const {
  // The dimension test guards dim() on a buffer without dimensions: a default GuideCoeffs gives 0
  // channels and 0 bins.
  return shifts.dimensions() > 0 ? shifts.dim(0).extent() : 0;
}

int GuideCoeffs::LutBins() const {
  return shifts.dimensions() > 1 ? shifts.dim(1).extent() : 0;
}

bool HasSupportedShapes(const GuideCoeffs& coeffs) {
  if (!coeffs.IsValid()) return false;
  const int curves = coeffs.LutChannels();
  const int knots = coeffs.LutBins();
  // Example: shifts of 3 x 8 require ccm 3 x 4, slopes 3 x 8 and mix_matrix 1 x 4; shifts of 1 x
  // 16 require ccm 1 x 2 and mix_matrix 1 x 2.
  if ((curves != 1 && curves != 3) || knots < 1) return false;
  return vexa::HasExtents(coeffs.ccm, {curves, curves == 1 ? 2 : 4}) &&
         vexa::HasExtents(coeffs.shifts, {curves, knots}) &&
         vexa::HasExtents(coeffs.slopes, {curves, knots}) &&
         vexa::HasExtents(coeffs.mix_matrix, {1, curves + 1});
}

Halide::Runtime::Buffer<float> HalideBufferFromFloatMatrix(
    const FloatMatrix& src) {
  const int rows = src.rows();
  const int cols = src.cols();
  const int count = src.data_row_major_size();
  // 64-bit product: a file may declare any two int32 values.
  if (static_cast<int64_t>(rows) * cols != count) {
    LOG(ERROR) << "FloatMatrix declared " << rows << " rows and " << cols
               << " cols, but has " << count << " data elements.";
    return Halide::Runtime::Buffer<float>();
  }
  // Halide allocates no host memory for a zero extent.
  if (rows < 0 || cols < 0) return Halide::Runtime::Buffer<float>();
  Halide::Runtime::Buffer<float> buffer(rows, cols);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      // Values are read row-major, but element (i, j) is stored with dimension 0 at stride 1, so a
      // 3 x 4 matrix lands in memory column by column.
      buffer(i, j) = src.data_row_major(i * cols + j);
    }
  }
  return buffer;
}

GuideCoeffs GuideCoeffsFromProtoMessage(const GuideCoeffsProto& src) {
  GuideCoeffs coeffs;
  coeffs.ccm = HalideBufferFromFloatMatrix(src.ccm());
  coeffs.shifts = HalideBufferFromFloatMatrix(src.shifts());
  coeffs.slopes = HalideBufferFromFloatMatrix(src.slopes());
  coeffs.mix_matrix = HalideBufferFromFloatMatrix(src.mix_matrix());
  // Any one empty buffer makes the result fully empty, so callers never see a partly converted
  // level.
  if (!coeffs.IsValid()) return GuideCoeffs();
  return coeffs;
}

}  // namespace hdrnet
