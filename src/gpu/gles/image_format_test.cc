/*
 * Checks sample rows of the format table against expected values. Also checks that IsIntegerFormat
 * answers false outside the table, and that the three value queries end the process there with the
 * hex message.
 */
#include "gpu/gles/image_format.h"

#include <GLES2/gl2ext.h>
#include <gtest/gtest.h>

namespace vexa {
namespace gles {
namespace {

// Mirrors the table's row layout, so expected rows read exactly like the table they check.
struct FormatRow {
  GLenum internal_format;
  GLenum format;
  GLenum type;
  int channels;
  bool is_integer;
};

// One or more rows from each block of the table, including the packed and
// extension formats whose columns are easy to get wrong.
TEST(ImageFormatTest, SpotChecks) {
  const FormatRow rows[] = {
      {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, false},
      {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false},
      {GL_RG16_EXT, GL_RG, GL_UNSIGNED_SHORT, 2, false},
      {GL_RGB16_SNORM_EXT, GL_RGB, GL_SHORT, 3, false},
      {GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, 4, false},
      {GL_R16F, GL_RED, GL_HALF_FLOAT, 1, false},
      {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 4, false},
      {GL_RG32F, GL_RG, GL_FLOAT, 2, false},
      {GL_RGB5_A1, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, 4, false},
      {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4, false},
      {GL_RGB10_A2UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV, 4, true},
      {GL_R8I, GL_RED_INTEGER, GL_BYTE, 1, true},
      {GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT, 2, true},
      {GL_RGB32I, GL_RGB_INTEGER, GL_INT, 3, true},
      {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 4, true},
  };
  for (const FormatRow& row : rows) {
    // Tags any failure with the format in hex, since without it the loop gives no hint which row
    // failed.
    SCOPED_TRACE(testing::Message() << "internal format 0x" << std::hex
                                    << row.internal_format);
    EXPECT_EQ(FormatForInternalFormat(row.internal_format), row.format);
    EXPECT_EQ(TypeForInternalFormat(row.internal_format), row.type);
    EXPECT_EQ(NumChannels(row.internal_format), row.channels);
    EXPECT_EQ(IsIntegerFormat(row.internal_format), row.is_integer);
  }
}

// Formats GL knows but the table leaves out: sRGB, depth, luminance,
// compressed, and unsized base formats.
constexpr GLenum kOutsideTable[] = {GL_SRGB8_ALPHA8, GL_DEPTH_COMPONENT24,
                                    GL_LUMINANCE, GL_ETC1_RGB8_OES, GL_RGBA,
                                    0};

// The list includes 0 and unsized GL_RGBA, showing that a miss here returns false and never
// reaches FindOrDie.
TEST(ImageFormatTest, IsIntegerFormatIsFalseOutsideTheTable) {
  for (GLenum format : kOutsideTable) EXPECT_FALSE(IsIntegerFormat(format));
}

// The expected text is the format value in hex with no prefix, as FindOrDie prints it; gtest
// matches it as a regular expression against the dying process's stderr.
TEST(ImageFormatDeathTest, QueriesOutsideTheTableEndTheProcess) {
  EXPECT_DEATH(FormatForInternalFormat(GL_ETC1_RGB8_OES),
               "Unsupported internal format: 8d64");
  EXPECT_DEATH(TypeForInternalFormat(GL_SRGB8_ALPHA8),
               "Unsupported internal format: 8c43");
  EXPECT_DEATH(NumChannels(0), "Unsupported internal format: 0");
}

}  // namespace
}  // namespace gles
}  // namespace vexa
