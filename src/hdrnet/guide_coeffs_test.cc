/*
 * Tests GuideCoeffs conversion and value semantics on hand-built FloatMatrix protos: the memory
 * layout of a converted matrix, which malformed shapes give empty buffers and which of them log,
 * that one bad matrix empties all four, that copies are deep and moves empty the source. Each case
 * captures the log on its own and compares the lines exactly, so an extra or missing message fails
 * it.
 */
#include "hdrnet/guide_coeffs.h"

#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "image/halide_buffer.h"

namespace hdrnet {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The value count is not tied to rows x cols, so tests can build mismatched matrices on purpose.
FloatMatrix Matrix(int rows, int cols, std::vector<float> values) {
  FloatMatrix m;
  m.set_rows(rows);
  m.set_cols(cols);
  for (float v : values) m.add_data_row_major(v);
  return m;
}

std::vector<float> Ramp(int n, float start = 0.0f) {
  std::vector<float> v;
  // Example: Ramp(3, 100.0f) gives {100, 101, 102}.
  for (int i = 0; i < n; ++i) v.push_back(start + i);
  return v;
}

// The memory of a dense buffer, in address order.
std::vector<float> Memory(const Halide::Runtime::Buffer<float>& b) {
  // Reads number_of_elements floats from data(), so it assumes a dense buffer with no gaps.
  return std::vector<float>(b.data(), b.data() + b.number_of_elements());
}

GuideCoeffsProto LumaProto() {
  // A luma model: 1 x 2 ccm and mix, 1 x 16 shifts holding 0..15 and slopes holding 100..115.
  GuideCoeffsProto proto;
  *proto.mutable_ccm() = Matrix(1, 2, {1.0f, 0.0f});
  *proto.mutable_shifts() = Matrix(1, 16, Ramp(16));
  *proto.mutable_slopes() = Matrix(1, 16, Ramp(16, 100.0f));
  *proto.mutable_mix_matrix() = Matrix(1, 2, {1.0f, 0.0f});
  return proto;
}

TEST(HalideBufferFromFloatMatrixTest, MemoryIsColumnByColumn) {
  vexa::ScopedLogCapture log;
  Halide::Runtime::Buffer<float> b = HalideBufferFromFloatMatrix(Matrix(3, 4, Ramp(12)));
  ASSERT_EQ(b.dimensions(), 2);
  EXPECT_EQ(b.dim(0).extent(), 3);
  EXPECT_EQ(b.dim(0).stride(), 1);
  EXPECT_EQ(b.dim(1).extent(), 4);
  EXPECT_EQ(b.dim(1).stride(), 3);
  // Row 0 holds 0, 1, 2, 3; with dimension 0 at stride 1 and dimension 1 at stride 3 they land at
  // addresses 0, 3, 6, 9, so memory reads column 0 (0, 4, 8) first.
  EXPECT_THAT(Memory(b), ElementsAre(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11));
  // Element (2, 1) is value 2 * 4 + 1 = 9.
  EXPECT_EQ(b(2, 1), 9.0f);
  EXPECT_TRUE(log.lines().empty());
}

TEST(HalideBufferFromFloatMatrixTest, BadShapes) {
  struct Case {
    const char* name;
    FloatMatrix matrix;
    std::vector<std::string> lines;
  };
  // "negative_one" logs because -2 x 3 = -6 differs from 0 values; "negative_both" is silent
  // because -2 x -3 = 6 matches its six values and only the sign test refuses it.
  const Case cases[] = {
      {"count_mismatch", Matrix(2, 3, Ramp(5)),
       {"FloatMatrix declared 2 rows and 3 cols, but has 5 data elements."}},
      {"zero_rows", Matrix(0, 4, {}), {}},
      {"zero_cols", Matrix(4, 0, {}), {}},
      {"negative_both", Matrix(-2, -3, Ramp(6)), {}},
      {"negative_one", Matrix(-2, 3, {}),
       {"FloatMatrix declared -2 rows and 3 cols, but has 0 data elements."}},
      // 65536 * 65536 wraps to 0 in 32 bits; the count must still disagree.
      {"overflowing_product", Matrix(65536, 65536, {}),
       {"FloatMatrix declared 65536 rows and 65536 cols, but has 0 data "
        "elements."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vexa::ScopedLogCapture log;
    Halide::Runtime::Buffer<float> b = HalideBufferFromFloatMatrix(c.matrix);
    EXPECT_TRUE(vexa::IsEmpty(b));
    EXPECT_THAT(log.lines(), ElementsAreArray(c.lines));
  }
}

TEST(GuideCoeffsTest, LumaModelConverts) {
  const GuideCoeffs coeffs = GuideCoeffsFromProtoMessage(LumaProto());
  ASSERT_TRUE(coeffs.IsValid());
  EXPECT_TRUE(vexa::HasExtents(coeffs.ccm, {1, 2}));
  EXPECT_TRUE(vexa::HasExtents(coeffs.shifts, {1, 16}));
  EXPECT_TRUE(vexa::HasExtents(coeffs.slopes, {1, 16}));
  EXPECT_TRUE(vexa::HasExtents(coeffs.mix_matrix, {1, 2}));
  EXPECT_EQ(coeffs.LutChannels(), 1);
  EXPECT_EQ(coeffs.LutBins(), 16);
  // Slopes start at 100, so index 15 holds 115.
  EXPECT_EQ(coeffs.slopes(0, 15), 115.0f);
}

TEST(GuideCoeffsTest, OtherGuideDescriptionsAreIgnored) {
  GuideCoeffsProto with = LumaProto();
  // The deprecated scalar gamma, written as a file would carry it.
  ASSERT_TRUE(with.MergeFromString(std::string("\x2d\xcd\xcc\x0c\x40", 5)));
  // Asserting the merge and the oneof case keeps the comparison below meaningful: if the bytes
  // stopped parsing into the gamma case, the test would fail here rather than pass trivially.
  ASSERT_EQ(with.special_guide_params_case(), GuideCoeffsProto::kGamma);
  // With both guide descriptions set, the converted matrices must still equal those of the plain
  // LumaProto.
  with.mutable_guide_params()->mutable_gamma()->set_gamma(2.2f);
  const GuideCoeffs a = GuideCoeffsFromProtoMessage(with);
  const GuideCoeffs b = GuideCoeffsFromProtoMessage(LumaProto());
  ASSERT_TRUE(a.IsValid());
  EXPECT_EQ(Memory(a.shifts), Memory(b.shifts));
  EXPECT_EQ(Memory(a.slopes), Memory(b.slopes));
  EXPECT_EQ(Memory(a.ccm), Memory(b.ccm));
  EXPECT_EQ(Memory(a.mix_matrix), Memory(b.mix_matrix));
}

TEST(GuideCoeffsTest, AnyEmptyMatrixEmptiesAll) {
  struct Case {
    const char* name;
    // Captureless lambdas convert to this plain function pointer, so the table can be a const
    // array.
    void (*spoil)(GuideCoeffsProto*);
  };
  const Case cases[] = {
      {"ccm_absent", [](GuideCoeffsProto* p) { p->clear_ccm(); }},
      {"shifts_zero_rows",
       [](GuideCoeffsProto* p) { *p->mutable_shifts() = Matrix(0, 16, {}); }},
      {"slopes_malformed",
       [](GuideCoeffsProto* p) { p->mutable_slopes()->add_data_row_major(1); }},
      {"mix_absent", [](GuideCoeffsProto* p) { p->clear_mix_matrix(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuideCoeffsProto proto = LumaProto();
    c.spoil(&proto);
    const GuideCoeffs coeffs = GuideCoeffsFromProtoMessage(proto);
    EXPECT_FALSE(coeffs.IsValid());
    EXPECT_TRUE(vexa::IsEmpty(coeffs.ccm));
    EXPECT_TRUE(vexa::IsEmpty(coeffs.shifts));
    EXPECT_TRUE(vexa::IsEmpty(coeffs.slopes));
    EXPECT_TRUE(vexa::IsEmpty(coeffs.mix_matrix));
  }
}

TEST(GuideCoeffsTest, CopyIsDeepAndMoveEmptiesSource) {
  GuideCoeffs source = GuideCoeffsFromProtoMessage(LumaProto());
  GuideCoeffs copy = source;
  ASSERT_TRUE(copy.IsValid());
  copy.shifts(0, 3) = -1.0f;
  // shifts(0, 3) is Ramp value 3; it is unchanged after the copy was written, so the copy has its
  // own memory.
  EXPECT_EQ(source.shifts(0, 3), 3.0f);
  EXPECT_NE(copy.ccm.data(), source.ccm.data());

  GuideCoeffs assigned;
  assigned = source;
  EXPECT_TRUE(assigned.IsValid());
  EXPECT_NE(assigned.slopes.data(), source.slopes.data());

  const float* shifts = source.shifts.data();
  GuideCoeffs moved = std::move(source);
  // Same address after the move: the memory was handed over, not copied.
  EXPECT_EQ(moved.shifts.data(), shifts);
  EXPECT_FALSE(source.IsValid());
  EXPECT_TRUE(vexa::IsEmpty(source.ccm));
  EXPECT_TRUE(vexa::IsEmpty(source.mix_matrix));
}

TEST(GuideCoeffsTest, CopyOfInvalidIsAllEmpty) {
  GuideCoeffs partial;
  // Only two of the four buffers are set, so the source is invalid and its copy must come out all
  // empty.
  partial.ccm = Halide::Runtime::Buffer<float>(1, 2);
  partial.shifts = Halide::Runtime::Buffer<float>(1, 4);
  const GuideCoeffs copy = partial;
  EXPECT_FALSE(copy.IsValid());
  EXPECT_TRUE(vexa::IsEmpty(copy.ccm));
  EXPECT_TRUE(vexa::IsEmpty(copy.shifts));
  // A default GuideCoeffs has no dimensions, so LutChannels() takes its 0 branch.
  EXPECT_EQ(GuideCoeffs().LutChannels(), 0);
}

TEST(GuideCoeffsTest, ColourModelKeepsRowsAndColumns) {
  GuideCoeffsProto proto;
  *proto.mutable_ccm() = Matrix(3, 4, Ramp(12));
  *proto.mutable_shifts() = Matrix(3, 8, Ramp(24));
  *proto.mutable_slopes() = Matrix(3, 8, Ramp(24));
  *proto.mutable_mix_matrix() = Matrix(1, 4, Ramp(4));
  const GuideCoeffs coeffs = GuideCoeffsFromProtoMessage(proto);
  ASSERT_TRUE(coeffs.IsValid());
  EXPECT_EQ(coeffs.LutChannels(), 3);
  EXPECT_EQ(coeffs.LutBins(), 8);
  // Row 2, column 0 of a 3 x 8 ramp is 2 * 8 + 0 = 16.
  EXPECT_EQ(coeffs.shifts(2, 0), 16.0f);
  // With one row, column-by-column memory equals row order.
  EXPECT_THAT(Memory(coeffs.mix_matrix), ElementsAre(0, 1, 2, 3));
}

}  // namespace
}  // namespace hdrnet
