/*
 * Tests the R8 mean calculator on a GL context: the pyramid level sizes its resources allocate,
 * its refusal of sizes without texels, and its results on uniform, hand-built and random textures.
 * `Mean` allocates resources for one plane's size, uploads the plane, runs the calculator and
 * returns -1 on any failure, so a failed call also fails the comparison that uses its value.
 * Hand-built cases are chosen so every block mean is a whole number and the result must be exact.
 * Random planes are compared with the CPU `MeanPyramid` within one 8-bit step.
 */
#include "spatiotemporal_denoiser/average_r8_calculator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "gpu/gles/gl_test_fixture.h"
#include "spatiotemporal_denoiser/denoiser_reference_for_test.h"
#include "spatiotemporal_denoiser/gl_plane_for_test.h"

namespace vexa {
namespace brevo {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::MakeTexture;
using testing::Plane;

class AverageR8CalculatorTest : public gles::GlTest {
 protected:
  // The calculator's answer for `plane`, with resources of its size.
  float Mean(AverageR8Calculator& calculator, const Plane& plane) {
    // Resources are allocated on every call, so each plane gets levels sized from its own width
    // and height.
    absl::StatusOr<AverageR8Calculator::Resources> resources =
        calculator.AllocateResources({plane.width, plane.height});
    EXPECT_TRUE(resources.ok()) << resources.status();
    // -1 lies outside the calculator's 0 to 1 range, so any comparison against a real mean also
    // fails.
    if (!resources.ok()) return -1.0f;
    const gles::Texture2D texture = MakeTexture(plane);
    absl::StatusOr<float> mean = calculator.Run(texture.ref(), *resources);
    EXPECT_TRUE(mean.ok()) << mean.status();
    return mean.ok() ? *mean : -1.0f;
  }
};

// Collects each pyramid level's texture size in order, and checks along the way that every level
// is a single-channel GL_R8 texture.
std::vector<std::pair<int, int>> LevelSizes(
    const AverageR8Calculator::Resources& resources) {
  std::vector<std::pair<int, int>> sizes;
  for (const gles::Texture2DRenderTarget& level : resources.pyramid) {
    EXPECT_EQ(level.texture().internal_format(), static_cast<GLenum>(GL_R8));
    sizes.emplace_back(level.texture().width(), level.texture().height());
  }
  return sizes;
}

// Each level is the previous one divided by 4 on each side, rounded up, until 1 x 1. For example,
// a height of 1080 goes 270, 68 (270 / 4 = 67.5), 17, 5, 2, 1. A 1 x 1 input needs no levels at
// all.
TEST_F(AverageR8CalculatorTest, PyramidLevelsQuarterEachSideRoundingUp) {
  AverageR8Calculator calculator;
  ASSERT_TRUE(calculator.IsValid());
  const struct {
    Size size;
    std::vector<std::pair<int, int>> levels;
  } kCases[] = {
      {{1920, 1080}, {{480, 270}, {120, 68}, {30, 17}, {8, 5}, {2, 2}, {1, 1}}},
      {{4, 4}, {{1, 1}}},
      {{5, 1}, {{2, 1}, {1, 1}}},
      {{2, 1}, {{1, 1}}},
      {{1, 17}, {{1, 5}, {1, 2}, {1, 1}}},
      {{1, 1}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size.ToString());
    absl::StatusOr<AverageR8Calculator::Resources> resources =
        calculator.AllocateResources(c.size);
    ASSERT_TRUE(resources.ok()) << resources.status();
    EXPECT_THAT(LevelSizes(*resources), ElementsAreArray(c.levels));
  }
}

// Zero sides and negative sides are both kInvalidArgument but give different messages, so each
// case checks for its own substring.
TEST_F(AverageR8CalculatorTest, RefusesSizesWithoutTexels) {
  AverageR8Calculator calculator;
  const struct {
    Size size;
    const char* message;
  } kCases[] = {
      {{0, 5}, "Size cannot have zero in either dimension: 0x5"},
      {{5, 0}, "Size cannot have zero in either dimension: 5x0"},
      {{-4, 4}, "size.width > 0 && size.height > 0"},
      {{4, -1}, "size.width > 0 && size.height > 0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size.ToString());
    absl::StatusOr<AverageR8Calculator::Resources> resources =
        calculator.AllocateResources(c.size);
    ASSERT_FALSE(resources.ok());
    EXPECT_EQ(resources.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_THAT(resources.status().message(), HasSubstr(c.message));
  }
}

// A block of equal texels has that value as its mean at every level, so nothing is rounded and the
// equality is exact. This also holds for sizes that are not multiples of 4, such as 67 x 33.
TEST_F(AverageR8CalculatorTest, UniformTexturesGiveTheirValueExactly) {
  AverageR8Calculator calculator;
  const Size kSizes[] = {{1, 1}, {3, 5}, {16, 16}, {67, 33}, {1920, 1080}};
  const int kValues[] = {0, 1, 37, 128, 254, 255};
  for (const Size& size : kSizes) {
    for (int v : kValues) {
      SCOPED_TRACE(size.ToString() + " value " + std::to_string(v));
      EXPECT_EQ(Mean(calculator, Plane(size.width, size.height, 1, v)),
                v / 255.0f);
    }
  }
}

// A 1 x 1 texture has no pyramid levels, so the result comes straight from its single texel.
TEST_F(AverageR8CalculatorTest, OneTexelIsItsOwnMean) {
  AverageR8Calculator calculator;
  EXPECT_EQ(Mean(calculator, Plane(1, 1, 1, 201)), 201 / 255.0f);
}

// Patterns whose 2 x 2 sub-block means and 4 x 4 block means are whole
// numbers, so no rounding mode of the GPU can change the result.
TEST_F(AverageR8CalculatorTest, SmallPatternsGiveExactMeans) {
  AverageR8Calculator calculator;
  // 4 x 4: sub-blocks with means 10, 20, 30, 40 (total 25).
  Plane four(4, 4, 1);
  // Each inner array is one 2 x 2 sub-block in the order (0,0), (1,0), (0,1), (1,1). For example,
  // {8, 12, 10, 10} has a mean of 10.
  const int kSubBlocks[2][2][4] = {{{8, 12, 10, 10}, {18, 22, 20, 20}},
                                   {{30, 30, 26, 34}, {0, 80, 40, 40}}};
  for (int by = 0; by < 2; ++by) {
    for (int bx = 0; bx < 2; ++bx) {
      for (int i = 0; i < 4; ++i) {
        // i % 2 picks the column and i / 2 the row inside the sub-block at (2 * bx, 2 * by).
        four.at(2 * bx + i % 2, 2 * by + i / 2) = kSubBlocks[by][bx][i];
      }
    }
  }
  EXPECT_EQ(Mean(calculator, four), 25 / 255.0f);

  // 16 x 16 of 4 x 4 tiles: each tile uniform at 4 * (tile index), a mean
  // of 4 * 7.5 = 30 over the sixteen tiles.
  Plane tiles(16, 16, 1);
  for (int y = 0; y < 16; ++y) {
    // The tile index (y / 4) * 4 + x / 4 runs from 0 to 15, so tile values run from 0 to 60. The
    // first level is a 4 x 4 grid of those values, and the second level is their mean, 30.
    for (int x = 0; x < 16; ++x) tiles.at(x, y) = 4 * ((y / 4) * 4 + x / 4);
  }
  EXPECT_EQ(Mean(calculator, tiles), 30 / 255.0f);

  // A vertical edge in a 1 x 4 column pair: 2 x 4, half 0 and half 200.
  Plane edge(8, 8, 1);
  for (int y = 0; y < 8; ++y) {
    // Columns 0 to 3 hold 0 and columns 4 to 7 hold 200. The 2 x 2 level is {0, 200} in each row,
    // so the final mean is exactly 100.
    for (int x = 0; x < 8; ++x) edge.at(x, y) = x < 4 ? 0 : 200;
  }
  EXPECT_EQ(Mean(calculator, edge), 100 / 255.0f);
}

TEST_F(AverageR8CalculatorTest, RandomTexturesMatchTheReferencePyramid) {
  AverageR8Calculator calculator;
  // The fixed seed makes every run upload the same texture.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> dist(0, 255);
  // Sides of 4^k: every sample falls on a texel corner, as the reference
  // assumes. Each level rounds once, so the result may differ by one step.
  for (const Size& size : {Size{16, 16}, Size{64, 16}, Size{256, 64}}) {
    SCOPED_TRACE(size.ToString());
    Plane plane(size.width, size.height, 1);
    for (uint8_t& v : plane.data) v = dist(rng);
    const float reference = testing::MeanPyramid(plane) / 255.0f;
    // The tolerance is one 8-bit step plus a small float margin for the division by 255.
    EXPECT_NEAR(Mean(calculator, plane), reference, 1.0f / 255.0f + 1e-6f);
  }
}

}  // namespace
}  // namespace brevo
}  // namespace vexa
