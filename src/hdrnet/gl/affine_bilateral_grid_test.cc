/*
 * Tests AffineBilateralGrid construction under the GL test fixture. A valid shape yields one
 * single-level GL_RGBA16F 3D texture per matrix row, sized width x height x depth. Each bad shape
 * yields an invalid grid with no rows and exactly one log line that names the failed condition.
 */
#include "hdrnet/gl/affine_bilateral_grid.h"

#include <GLES3/gl3.h>

#include <string>

#include "base/logging.h"
#include "gmock/gmock.h"
#include "gpu/gles/gl_test_fixture.h"
#include "gtest/gtest.h"
#include "hdrnet/gl/gl_test_util.h"

namespace hdrnet {
namespace gl {
namespace {

using ::testing::HasSubstr;
using testing::Shape;

class AffineBilateralGridTest : public vexa::gles::GlTest {};

TEST_F(AffineBilateralGridTest, OneHalfFloatTexturePerRow) {
  // Arguments are width, height, depth, rows, cols: 3 rows of 4 columns, so three 16 x 12 x 8
  // textures are expected whatever the column count.
  const AffineBilateralGrid grid(Shape(16, 12, 8, 3, 4));
  ASSERT_TRUE(grid.IsValid());
  ASSERT_EQ(grid.num_rows(), 3);
  for (const vexa::gles::Texture3D& row : grid.rows()) {
    EXPECT_EQ(row.internal_format(), static_cast<GLenum>(GL_RGBA16F));
    EXPECT_EQ(row.width(), 16);
    EXPECT_EQ(row.height(), 12);
    EXPECT_EQ(row.depth(), 8);
    EXPECT_EQ(row.mipmap_levels(), 1);
  }
}

TEST_F(AffineBilateralGridTest, RefusesBadShapes) {
  GLint max_size = 0;
  // The limit is read from the live context, so the "too wide" and "too deep" cases exceed
  // whatever it reports by exactly one.
  glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &max_size);
  struct Case {
    const char* name;
    AffineBilateralGridShape shape;
    std::string line;
  };
  const Case cases[] = {
      {"no columns", Shape(4, 4, 4, 1, 0), "shape.cols > 0"},
      {"five columns", Shape(4, 4, 4, 1, 5), "shape.cols < 5"},
      {"no rows", Shape(4, 4, 4, 0, 2), "shape.rows > 0"},
      {"too wide", Shape(max_size + 1, 4, 4, 1, 2),
       "shape.width <= GL_MAX_3D_TEXTURE_SIZE"},
      {"too deep", Shape(4, 4, max_size + 1, 1, 2),
       "shape.depth <= GL_MAX_3D_TEXTURE_SIZE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture is fresh for each case, so the count of one counts only that construction's
    // message, and the ASSERT keeps lines()[0] from being read on an empty list.
    vexa::ScopedLogCapture log;
    const AffineBilateralGrid grid(c.shape);
    EXPECT_FALSE(grid.IsValid());
    EXPECT_EQ(grid.num_rows(), 0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_THAT(log.lines()[0], HasSubstr(c.line));
  }
}

}  // namespace
}  // namespace gl
}  // namespace hdrnet
