/*
 * Tests the AwbInfo helpers: green averaging, the positivity check, and that ApplyAwb scales each
 * colour matrix column by its channel gain.
 */
#include "image_metadata/awb_info.h"

#include <array>
#include <limits>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "image/color_matrix.h"

namespace vexa {
namespace {

using ::testing::ElementsAre;

// Flattens a ColorMatrix row-major, the same layout as rgb2rgb, so results compare directly with
// ElementsAre.
std::array<float, 9> Coefficients(const ColorMatrix& m) {
  std::array<float, 9> out;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[3 * r + c] = m.mat()(r, c);
  }
  return out;
}

TEST(AwbInfoTest, RgbGainsAverageTheGreens) {
  AwbInfo awb;
  awb.rggb_gains = {2.0f, 1.0f, 3.0f, 4.0f};
  EXPECT_THAT(awb.rgb_gains(), ElementsAre(2.0f, 2.0f, 4.0f));
}

TEST(AwbInfoTest, IsValidRejectsNonPositiveGains) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::array<float, 4> gains;
    bool valid;
  };
  // The NaN row is valid because NaN <= 0 is false; the 0.001 row shows that only zero and below
  // are rejected.
  const Case cases[] = {
      {{1, 1, 1, 0}, false},     {{1, 1, 1, 0.001f}, true},
      {{-1, 1, 1, 1}, false},    {{1, 0, 1, 1}, false},
      {{1, 1, nan, 1}, true},    {{2, 1, 1, 4}, true},
  };
  for (const Case& c : cases) {
    AwbInfo awb;
    awb.rggb_gains = c.gains;
    EXPECT_EQ(awb.IsValid(), c.valid)
        << c.gains[0] << " " << c.gains[1] << " " << c.gains[2] << " "
        << c.gains[3];
  }
  // A default AwbInfo has all-zero gains, so it is invalid.
  EXPECT_FALSE(AwbInfo().IsValid());
}

TEST(AwbInfoTest, ApplyAwbScalesColumnsByTheGains) {
  AwbInfo awb;
  awb.rggb_gains = {2.0f, 1.0f, 1.0f, 4.0f};
  awb.SetIdentityRgbToRgb();
  ColorMatrix m = ApplyAwb(awb);
  EXPECT_THAT(Coefficients(m), ElementsAre(2, 0, 0, 0, 1, 0, 0, 0, 4));
  EXPECT_EQ(m.input_type(), ColorSpaceType::kRgb);
  EXPECT_EQ(m.output_type(), ColorSpaceType::kRgb);

  awb.rggb_gains = {2.0f, 1.0f, 1.0f, 1.0f};
  awb.rgb2rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  m = ApplyAwb(awb);
  // Right-multiplying by diag(2, 1, 1) doubles column 0: rows {1, 2, 3}, {4, 5, 6}, {7, 8, 9}
  // become {2, 2, 3}, {8, 5, 6}, {14, 8, 9}.
  EXPECT_THAT(Coefficients(m), ElementsAre(2, 2, 3, 8, 5, 6, 14, 8, 9));
}

}  // namespace
}  // namespace vexa
