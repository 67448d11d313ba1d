/*
 * Tests GaussianFilterTaps and the GL grid filter against a CPU reference. Random rows, whose
 * values are multiples of 1/256 in [-2, 2], are uploaded and filtered on the GPU, then read back
 * and compared with ReferenceFilter. The reference runs the same three separable passes with
 * clamped borders, then the blend and the limits, and the comparison allows the binary16 rounding
 * tolerance. Further tests cover identity at zero sigma and strength, constant grids, in-place
 * against out-of-place output, refusals that log one line and leave GL state and the grid
 * untouched, and the bindings Apply restores.
 */
#include "hdrnet/gl/affine_bilateral_grid_filter.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gmock/gmock.h"
#include "gpu/gles/gl_test_fixture.h"
#include "gtest/gtest.h"
#include "hdrnet/gl/affine_bilateral_grid.h"
#include "hdrnet/gl/gl_test_util.h"

namespace hdrnet {
namespace gl {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ReadTexture3D;
using testing::UploadTexture3D;
using testing::Shape;

// Every stored value is binary16. The reference filters in float; the GPU
// rounds to binary16 after each of its three passes (the upload of the
// test values is exact: they are multiples of 1/256 below 4). Each pass's
// result is a convex combination of values bounded by kMaxAbs, so each
// rounding adds at most 2^-11 * kMaxAbs, and three of them at most
// 3 * 2^-11 * kMaxAbs; the blend and the limits add no rounding of their own.
constexpr float kMaxAbs = 2.0f;
// 3 * 2 / 2048 ≈ 0.00293.
constexpr float kTolerance = 3.0f * kMaxAbs / 2048.0f;

// One row texture's texels on the CPU: RGBA, x fastest, then y, then z.
struct CpuGrid {
  int width, height, depth;
  std::vector<float> rgba;

  float& at(int x, int y, int z, int c) {
    // Example with width 16 and height 12: texel (1, 2, 3), channel 0, is element ((3 * 12 + 2) *
    // 16 + 1) * 4 = 2436.
    return rgba[((static_cast<size_t>(z) * height + y) * width + x) * 4 + c];
  }
  float at(int x, int y, int z, int c) const {
    return rgba[((static_cast<size_t>(z) * height + y) * width + x) * 4 + c];
  }
};

CpuGrid RandomRow(const AffineBilateralGridShape& shape, std::mt19937* rng) {
  // Integers from -512 to 512 divided by 256 give values in [-2, 2] (kMaxAbs) on a 1/256 grid.
  // Each has at most ten significant bits, so binary16 holds it exactly.
  std::uniform_int_distribution<int> value(-512, 512);
  CpuGrid grid{shape.width, shape.height, shape.depth, {}};
  grid.rgba.resize(static_cast<size_t>(shape.width) * shape.height *
                   shape.depth * 4);
  for (float& v : grid.rgba) v = value(*rng) / 256.0f;
  return grid;
}

// One separable pass: 5 taps along `axis` (0 x, 1 y, 2 z), cells beyond the
// border repeating the border cell.
CpuGrid FilterAxis(const CpuGrid& in, int axis, const std::vector<float>& taps) {
  // Copied only for its extents; every element is overwritten below.
  CpuGrid out = in;
  const int extent[3] = {in.width, in.height, in.depth};
  for (int z = 0; z < in.depth; ++z) {
    for (int y = 0; y < in.height; ++y) {
      for (int x = 0; x < in.width; ++x) {
        for (int c = 0; c < 4; ++c) {
          float sum = 0.0f;
          // Five taps from the three-tap half kernel: taps[|i|] mirrors it, so i = -2 and i = 2
          // both use taps[2].
          for (int i = -2; i <= 2; ++i) {
            int p[3] = {x, y, z};
            // Clamping repeats the border cell, as the clamp-to-edge sampler does on the GPU.
            // Example: at x = 0 with i = -2, cell 0 is read.
            p[axis] = std::clamp(p[axis] + i, 0, extent[axis] - 1);
            sum += in.at(p[0], p[1], p[2], c) * taps[std::abs(i)];
          }
          out.at(x, y, z, c) = sum;
        }
      }
    }
  }
  return out;
}

// The filter as specified for one row: x, y, z, then blend and limit.
CpuGrid ReferenceFilter(const CpuGrid& current, const CpuGrid* previous,
                        const AffineBilateralGridFilterOptions& options) {
  const std::vector<float> spatial =
      GaussianFilterTaps(2, options.spatial_sigma);
  const std::vector<float> range = GaussianFilterTaps(2, options.range_sigma);
  CpuGrid out = FilterAxis(
      FilterAxis(FilterAxis(current, 0, spatial), 1, spatial), 2, range);
  // For strengths that are not NaN this clamp gives the same alpha as the filter's: 3 becomes 1
  // and anything at or below 0 becomes 0.
  const float alpha = std::clamp(options.iir_filter_strength, 0.0f, 1.0f);
  for (int z = 0; z < out.depth; ++z) {
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) {
        for (int c = 0; c < 4; ++c) {
          float v = out.at(x, y, z, c);
          // previous is dereferenced only when the blend is on.
          if (alpha > 0.0f) {
            v = (1.0f - alpha) * v + alpha * previous->at(x, y, z, c);
          }
          if (!options.row_coeff_max.empty()) {
            // An upper bound only, chosen by layer z and channel c and applied after the blend,
            // the same order as the filter.
            v = std::min(v, options.row_coeff_max[z][c]);
          }
          out.at(x, y, z, c) = v;
        }
      }
    }
  }
  return out;
}

// Compares the channels that carry meaning (`cols` of them).
void ExpectNear(const std::vector<float>& gpu, const CpuGrid& expected,
                int cols, float tolerance) {
  ASSERT_EQ(gpu.size(), expected.rgba.size());
  int mismatches = 0;
  for (size_t i = 0; i < gpu.size(); ++i) {
    // Texels are interleaved RGBA, so i % 4 is the channel; channels at or beyond cols are
    // skipped.
    if (static_cast<int>(i % 4) >= cols) continue;
    // Every mismatch is counted, but only the first four are reported, keeping the output short
    // when a whole grid differs.
    if (std::abs(gpu[i] - expected.rgba[i]) > tolerance && ++mismatches < 5) {
      ADD_FAILURE() << "texel " << i / 4 << " channel " << i % 4 << ": gpu "
                    << gpu[i] << " expected " << expected.rgba[i];
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(GaussianFilterTapsTest, HalfKernelOfANormalisedGaussian) {
  // Sigma 0 must be exact: one tap of weight 1 and two zeros.
  EXPECT_THAT(GaussianFilterTaps(2, 0.0f), ElementsAre(1.0f, 0.0f, 0.0f));
  for (float sigma : {0.5f, 1.0f, 2.0f, 8.0f}) {
    SCOPED_TRACE(sigma);
    const std::vector<float> taps = GaussianFilterTaps(2, sigma);
    ASSERT_EQ(taps.size(), 3u);
    // The symmetric five-tap kernel must sum to 1.
    EXPECT_NEAR(taps[0] + 2.0f * (taps[1] + taps[2]), 1.0f, 1e-6f);
    // exp(-(i / sigma)^2): no factor 1/2 in the exponent.
    EXPECT_NEAR(taps[1] / taps[0], std::exp(-1.0f / (sigma * sigma)), 1e-6f);
    EXPECT_NEAR(taps[2] / taps[0], std::exp(-4.0f / (sigma * sigma)), 1e-6f);
  }
  // radius + 1 taps for any radius.
  EXPECT_EQ(GaussianFilterTaps(4, 1.0f).size(), 5u);
}

class AffineBilateralGridFilterTest : public vexa::gles::GlTest {
 protected:
  // Fills every row of `grid` with random values and returns them.
  std::vector<CpuGrid> Fill(const AffineBilateralGrid& grid) {
    std::vector<CpuGrid> rows;
    for (const vexa::gles::Texture3D& row : grid.rows()) {
      rows.push_back(RandomRow(grid.shape(), &rng_));
      UploadTexture3D(row.ref(), rows.back().rgba);
    }
    return rows;
  }

  // A fixed seed gives the same data on every run.
  std::mt19937 rng_{1234};
};

TEST_F(AffineBilateralGridFilterTest, IntermediatesMatchTheColumns) {
  for (int cols : {1, 2, 3, 4}) {
    const auto intermediates =
        AffineBilateralGridFilter::Intermediates::Allocate(
            Shape(5, 4, 3, 1, cols));
    const GLenum expected = cols < 3 ? GL_RG16F : GL_RGBA16F;
    EXPECT_EQ(intermediates.intermediate1.internal_format(), expected);
    EXPECT_EQ(intermediates.intermediate2.internal_format(), expected);
    EXPECT_EQ(intermediates.intermediate1.depth(), 3);
  }
}

// The filter against its reference, across shapes, sigmas, strengths and
// limits.
TEST_F(AffineBilateralGridFilterTest, MatchesReference) {
  struct Case {
    const char* name;
    AffineBilateralGridShape shape;
    float spatial_sigma, range_sigma, strength;
    bool limits;
  };
  // Fields in order: shape as width, height, depth, rows, cols; spatial sigma; range sigma;
  // strength; limits on or off.
  const Case cases[] = {
      {"1x2 smoothing", Shape(16, 12, 8, 1, 2), 1.0f, 0.7f, 0.0f, false},
      {"1x2 blend 0.25", Shape(16, 12, 8, 1, 2), 0.0f, 0.0f, 0.25f, false},
      {"1x2 smoothing and blend", Shape(7, 5, 8, 1, 2), 2.0f, 1.0f, 0.25f,
       false},
      {"3x4 smoothing and limits", Shape(6, 5, 4, 3, 4), 1.0f, 1.0f, 0.0f,
       true},
      {"limits after the blend", Shape(6, 5, 8, 1, 2), 1.5f, 1.0f, 0.5f,
       true},
      // Ten layers take two draws per pass on an eight-attachment context.
      {"deeper than the attachments", Shape(4, 3, 10, 1, 3), 1.0f, 1.0f,
       0.25f, true},
      {"strength above 1 acts as 1", Shape(4, 3, 4, 1, 2), 1.0f, 1.0f, 3.0f,
       false},
  };
  AffineBilateralGridFilter filter;
  ASSERT_TRUE(filter.IsValid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AffineBilateralGrid current(c.shape);
    const AffineBilateralGrid previous(c.shape);
    const AffineBilateralGrid output(c.shape);
    const auto intermediates =
        AffineBilateralGridFilter::Intermediates::Allocate(c.shape);
    const std::vector<CpuGrid> current_rows = Fill(current);
    const std::vector<CpuGrid> previous_rows = Fill(previous);

    // Aggregate order: spatial_sigma, range_sigma, iir_filter_strength, row_coeff_max.
    AffineBilateralGridFilterOptions options{c.spatial_sigma, c.range_sigma,
                                             c.strength, {}};
    if (c.limits) {
      // Limits near the data's middle clip a good part of every layer, and
      // differently per layer and channel.
      for (int z = 0; z < c.shape.depth; ++z) {
        // Example at depth 4: channel 0 limits run -0.3, -0.2, -0.1, 0.0 over the layers, channel
        // 2 is clipped at -0.25 on every layer, and channel 3 at 0.05 * z.
        options.row_coeff_max.push_back(
            {0.1f * z - 0.3f, 0.5f, -0.25f, 0.05f * z});
      }
    }
    ASSERT_TRUE(filter.Apply(current, &previous, intermediates, options,
                             output));
    for (int r = 0; r < c.shape.rows; ++r) {
      SCOPED_TRACE(r);
      const CpuGrid expected =
          ReferenceFilter(current_rows[r], &previous_rows[r], options);
      ExpectNear(ReadTexture3D(output.rows()[r].ref()), expected,
                 c.shape.cols < 3 ? 2 : 4, kTolerance);
    }
  }
}

TEST_F(AffineBilateralGridFilterTest, IdentityAtZeroSigmaAndStrength) {
  const AffineBilateralGridShape shape = Shape(16, 12, 8, 1, 2);
  const AffineBilateralGrid grid(shape);
  const AffineBilateralGrid output(shape);
  const auto intermediates =
      AffineBilateralGridFilter::Intermediates::Allocate(shape);
  const std::vector<CpuGrid> rows = Fill(grid);
  AffineBilateralGridFilter filter;
  // No previous grid: a strength of 0 needs none.
  ASSERT_TRUE(filter.Apply(grid, nullptr, intermediates, {0.0f, 0.0f, 0.0f, {}},
                           output));
  // One tap of weight 1: every stored value passes unchanged.
  ExpectNear(ReadTexture3D(output.rows()[0].ref()), rows[0], 2, 0.0f);
}

TEST_F(AffineBilateralGridFilterTest, ConstantGridUnchanged) {
  const AffineBilateralGridShape shape = Shape(5, 4, 6, 2, 4);
  const AffineBilateralGrid grid(shape);
  const auto intermediates =
      AffineBilateralGridFilter::Intermediates::Allocate(shape);
  // 5 * 4 * 6 texels of the same four values, each exact in binary16.
  CpuGrid constant{5, 4, 6, {}};
  for (int i = 0; i < 5 * 4 * 6; ++i) {
    constant.rgba.insert(constant.rgba.end(), {0.75f, -1.5f, 0.125f, 1.0f});
  }
  for (const vexa::gles::Texture3D& row : grid.rows()) {
    UploadTexture3D(row.ref(), constant.rgba);
  }
  AffineBilateralGridFilter filter;
  // A wide sigma spreads weight over all five taps. The grid is both input and output, and with no
  // limits and strength 0 nothing but the taps touches the values.
  ASSERT_TRUE(filter.Apply(grid, nullptr, intermediates, {3.0f, 3.0f, 0.0f, {}},
                           grid));
  // Taps summing to 1 in float, then three binary16 roundings of values of
  // at most 1.5.
  for (const vexa::gles::Texture3D& row : grid.rows()) {
    // 3 * 1.5 / 2048 ≈ 0.0022: three roundings of values no larger than 1.5.
    ExpectNear(ReadTexture3D(row.ref()), constant, 4, 3.0f * 1.5f / 2048.0f);
  }
}

// The first call writes only output and leaves grid unchanged, so the in-place call sees the same
// inputs and must give identical bits.
TEST_F(AffineBilateralGridFilterTest, InPlaceEqualsOutOfPlace) {
  const AffineBilateralGridShape shape = Shape(8, 6, 8, 3, 4);
  const AffineBilateralGrid grid(shape);
  const AffineBilateralGrid previous(shape);
  const AffineBilateralGrid output(shape);
  const auto intermediates =
      AffineBilateralGridFilter::Intermediates::Allocate(shape);
  Fill(previous);
  const std::vector<CpuGrid> rows = Fill(grid);
  const AffineBilateralGridFilterOptions options{1.0f, 0.8f, 0.25f, {}};
  AffineBilateralGridFilter filter;
  ASSERT_TRUE(filter.Apply(grid, &previous, intermediates, options, output));
  ASSERT_TRUE(filter.Apply(grid, &previous, intermediates, options, grid));
  for (int r = 0; r < shape.rows; ++r) {
    EXPECT_EQ(ReadTexture3D(grid.rows()[r].ref()),
              ReadTexture3D(output.rows()[r].ref()));
  }
}

TEST_F(AffineBilateralGridFilterTest, RefusalsLogOneLineAndDrawNothing) {
  const AffineBilateralGridShape shape = Shape(4, 3, 4, 1, 2);
  const AffineBilateralGrid grid(shape);
  const AffineBilateralGrid deeper(Shape(4, 3, 6, 1, 2));
  const AffineBilateralGrid more_rows(Shape(4, 3, 4, 3, 2));
  const auto intermediates =
      AffineBilateralGridFilter::Intermediates::Allocate(shape);
  const auto other_intermediates =
      AffineBilateralGridFilter::Intermediates::Allocate(Shape(4, 3, 6, 1, 2));
  const std::vector<CpuGrid> rows = Fill(grid);
  AffineBilateralGridFilter filter;

  struct Case {
    const char* name;
    const AffineBilateralGrid* previous;
    const AffineBilateralGrid* output;
    const AffineBilateralGridFilter::Intermediates* intermediates;
    float strength;
    int limit_entries;
    std::string line;
  };
  // Each case passes every earlier check and fails exactly one. The limits case uses strength 0 so
  // that a null previous grid is allowed; the previous-grid case uses 0.5 so that a grid is
  // required.
  const Case cases[] = {
      {"blend without a previous grid", nullptr, &grid, &intermediates, 0.5f,
       0, "The IIR filter requires a previous grid to blend with"},
      {"limits for another depth", nullptr, &grid, &intermediates, 0.0f, 2,
       "row_coeff_max size mismatched with grid depth"},
      {"previous grid of another depth", &deeper, &grid, &intermediates, 0.5f,
       0, "The previous grid's shape differs from the current grid's"},
      {"output with another row count", nullptr, &more_rows, &intermediates,
       0.0f, 0, "The output grid's shape differs from the current grid's"},
      {"intermediates of another depth", nullptr, &grid, &other_intermediates,
       0.0f, 0, "The filter intermediates' extents differ from the grid's"},
  };
  // Captured once before every case; each refusal must leave both values as they were.
  GLint framebuffer_before = -1, viewport_before[4] = {};
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer_before);
  glGetIntegerv(GL_VIEWPORT, viewport_before);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vexa::ScopedLogCapture log;
    AffineBilateralGridFilterOptions options{1.0f, 1.0f, c.strength, {}};
    // Two entries of {1, 1, 1, 1}, or none; two differs from the grid's depth of 4.
    options.row_coeff_max.resize(c.limit_entries, {1, 1, 1, 1});
    EXPECT_FALSE(
        filter.Apply(grid, c.previous, *c.intermediates, options, *c.output));
    // Exactly one captured line, containing the case's message.
    EXPECT_THAT(log.lines(), ElementsAre(HasSubstr(c.line)));
    GLint framebuffer = -1, viewport[4] = {};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(framebuffer, framebuffer_before);
    EXPECT_THAT(viewport, ::testing::ElementsAreArray(viewport_before));
  }
  // Nothing was written.
  ExpectNear(ReadTexture3D(grid.rows()[0].ref()), rows[0], 2, 0.0f);
}

TEST_F(AffineBilateralGridFilterTest, RestoresBindingsAndLeavesGridViewport) {
  const AffineBilateralGridShape shape = Shape(6, 5, 4, 1, 2);
  const AffineBilateralGrid grid(shape);
  const auto intermediates =
      AffineBilateralGridFilter::Intermediates::Allocate(shape);
  Fill(grid);
  AffineBilateralGridFilter filter;
  // Bindings other than 0, so that a reset to 0 could be told apart from a restore.
  GLuint fbo = 0, vertex_array = 0;
  glGenFramebuffers(1, &fbo);
  glGenVertexArrays(1, &vertex_array);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glBindVertexArray(vertex_array);
  ASSERT_TRUE(filter.Apply(grid, nullptr, intermediates, {1.0f, 1.0f, 0.0f, {}},
                           grid));
  GLint value = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &value);
  EXPECT_EQ(value, static_cast<GLint>(fbo));
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &value);
  EXPECT_EQ(value, static_cast<GLint>(fbo));
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &value);
  EXPECT_EQ(value, static_cast<GLint>(vertex_array));
  glGetIntegerv(GL_CURRENT_PROGRAM, &value);
  // No program was current before the call, so none may be current after it.
  EXPECT_EQ(value, 0);
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  // The viewport is not restored: it stays at the grid's 6 x 5.
  EXPECT_THAT(viewport, ElementsAre(0, 0, 6, 5));
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindVertexArray(0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteVertexArrays(1, &vertex_array);
}

}  // namespace
}  // namespace gl
}  // namespace hdrnet
