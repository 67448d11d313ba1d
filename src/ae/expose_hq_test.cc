/*
 * Tests the exposure kernel and its wrapper against ReferencePixel, a scalar model that follows
 * the generator's arithmetic step for step. The model includes select-style min and max and the
 * polynomial logarithm behind the shift, so the comparisons can demand equality to the bit.
 * Hand-worked examples pin both kernel and model. Random trials then vary every argument and the
 * buffer layout, with canaries around the output. Refusal tests check that a rejected call leaves
 * the output unwritten. Last, ExposeHq is checked against the model with the camera tables, and
 * ScratchImage for its in-place storage.
 */
#include "ae/expose_hq.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ExposeHqHalide.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "halide/kernel_test_util.h"
#include "image/halide_buffer.h"
#include "tonemap/tone_curves.h"

namespace vexa {
namespace {

using ::testing::HasSubstr;
using testing::BufferLayout;
using testing::GuardedBuffer;

// ---- A plain scalar reference of the rendering arithmetic ----

// min and max as the kernel evaluates them: select(a < b, a, b), so a NaN
// first operand yields the second.
float MinSel(float a, float b) { return a < b ? a : b; }
// Both helpers return b when a comparison with NaN is false. So ClampSel turns NaN into hi, which
// is how SetupChannel(-1, 4095) gets shift 16.
float MaxSel(float a, float b) { return a > b ? a : b; }
float ClampSel(float v, float lo, float hi) { return MaxSel(MinSel(v, hi), lo); }

// Keeps the low 16 bits as signed, for example 40000 becomes -25536.
int32_t Wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
// With n = 12, 2048 rounds to 1 and -2048 to 0: halves go up.
int32_t RoundShift(int32_t v, int n) { return (v + (1 << (n - 1))) >> n; }

// The natural logarithm the shift is taken of: range reduction to
// [0.75, 1.5) and an odd/even polynomial.
float PolyLog(float w) {
  // A negative w gives NaN and a shift of 16; zero gives -infinity, which floors and clamps to
  // shift 0.
  if (w < 0.0f) return std::nanf("");
  if (w == 0.0f) return -INFINITY;
  uint32_t v;
  std::memcpy(&v, &w, 4);
  const uint32_t h = (v >> 22) & 1;
  // The sign and mantissa are kept and the exponent is set to 127 - h, where h is the top mantissa
  // bit. That puts m in [1, 1.5) or [0.75, 1), with e adjusted so that w = m x 2^e.
  const uint32_t mbits = (v & 0x807fffffu) | ((127u - h) << 23);
  float m;
  std::memcpy(&m, &mbits, 4);
  const int e = static_cast<int>((v >> 23) & 0xff) - static_cast<int>(127 - h);
  const float c = m - 1.0f;
  const float d = c * c;
  const float odd =
      (((0.051119763f * d + 0.14971994f) * d + 0.19980668f) * d + 0.33333436f) * d + 1.0f;
  const float even =
      (((-0.117939234f * d - 0.16862005f) * d - 0.24991211f) * d - 0.5000011f) * d;
  // ln w = e ln 2 + ln m, with ln m approximated from c = m - 1.
  return (static_cast<float>(e) * 0.6931472f) + (even + c * odd);
}

struct ChannelSetup {
  int shift;
  uint32_t mult;
};

// The shift and 15-bit multiplier of a channel whose scale into the 12-bit
// domain is w.
ChannelSetup SetupFromScale12(float w) {
  // The float division and floor follow the kernel, so the shift can land one below log2 w where
  // the polynomial rounds under an integer, as for w = 32768.
  const int s = static_cast<int>(ClampSel(std::floor(PolyLog(w) / 0.6931472f), 0.0f, 16.0f));
  const float reduced = w / static_cast<float>(1 << s);
  // nearbyint rounds halves to even in the default mode, matching Halide::round. For example w =
  // 1.5 gives shift 0 and 1.5 x 32768 = 49152.
  const uint32_t m =
      static_cast<uint32_t>(ClampSel(std::nearbyint(reduced * 32768.0f), 0.0f, 65535.0f));
  return {s, m};
}

ChannelSetup SetupChannel(float rgb_scale, float white_level) {
  // The operations run in the generator's order, (scale x 4095) x (1 / white), so the float result
  // is identical.
  return SetupFromScale12((rgb_scale * 4095.0f) * (1.0f / white_level));
}

struct RenderArgs {
  // The defaults make every stage an identity: unit scales, identity matrix, tables holding t[i] =
  // i, white 4095 and saturations 1.
  std::array<float, 3> scales = {1.0f, 1.0f, 1.0f};
  std::array<float, 9> ccm = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::vector<int16_t> punch;
  std::vector<int16_t> sat;
  float white_level = 4095.0f;
  float highlight = 1.0f;
  float shadow = 1.0f;

  RenderArgs() : punch(4096), sat(4096) {
    for (int i = 0; i < 4096; ++i) punch[i] = sat[i] = static_cast<int16_t>(i);
  }
};

// Every expectation compares this bit for bit with the kernel, so any change to the generator's
// arithmetic must be mirrored here.
std::array<uint8_t, 3> ReferencePixel(const RenderArgs& args, const uint16_t in[3]) {
  int32_t matrix[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // ccm is row-major by output channel: ccm[3 i + j] is the kernel's ccm(j, i), with j at
      // stride 1.
      matrix[i][j] = static_cast<int16_t>(
          ClampSel(std::nearbyint(args.ccm[3 * i + j] * 4096.0f), -32768.0f, 32767.0f));
    }
  }
  const int32_t hq =
      static_cast<int16_t>(ClampSel(args.highlight * 4096.0f, -32768.0f, 32767.0f));
  const int32_t sq = static_cast<int16_t>(ClampSel(args.shadow * 4096.0f, -32768.0f, 32767.0f));
  const int32_t d = Wrap16(sq - hq);

  int32_t a[3];
  for (int c = 0; c < 3; ++c) {
    const ChannelSetup setup = SetupChannel(args.scales[c], args.white_level);
    // The shifted value is capped at 65535, so 65535 x 65535 + 16384 is the largest sum and still
    // fits in uint32.
    const uint32_t shifted = std::min<uint32_t>(uint32_t{in[c]} << setup.shift, 65535u);
    a[c] = static_cast<int32_t>(std::min<uint32_t>((shifted * setup.mult + 16384u) >> 15, 4095u));
  }
  int32_t b[3];
  for (int i = 0; i < 3; ++i) {
    const int32_t sum = matrix[i][0] * a[0] + matrix[i][1] * a[1] + matrix[i][2] * a[2];
    b[i] = std::clamp(RoundShift(sum, 12), 0, 4095);
  }
  const int32_t hi = std::max({b[0], b[1], b[2]});
  const int32_t lo = std::min({b[0], b[1], b[2]});
  // For example hi = 1000 and lo = 250 give (250 + 1000 + 1) >> 1 = 625, then (1000 + 625 + 1) >>
  // 1 = 813.
  const int32_t y = (hi + ((lo + hi + 1) >> 1) + 1) >> 1;
  // gain = punch[y] / y held to [1, 32767]; y = 0 divides by 1. Reading punch[y] needs no clamp
  // because y lies in [0, 4095].
  const float gain = MinSel(
      MaxSel(static_cast<float>(args.punch[y]) * (1.0f / static_cast<float>(std::max(y, 1))),
             1.0f),
      32767.0f);
  int32_t s[3];
  for (int c = 0; c < 3; ++c) {
    const int32_t t = static_cast<int32_t>(
        MinSel(std::nearbyint(static_cast<float>(b[c]) * gain), 4095.0f));
    // t lies in [0, 4095] because b is at least 0, the gain at least 1, and the product is capped.
    s[c] = args.sat[t];
  }
  const int32_t lo2 = std::min({s[0], s[1], s[2]});
  const int32_t hi2 = std::max({s[0], s[1], s[2]});
  const int32_t mid = (lo2 + hi2 + 1) >> 1;
  const int32_t dark = Wrap16(4095 - mid);
  const int32_t q = Wrap16(RoundShift(dark * dark, 12));
  // factor runs from hq at mid = 4095 (q = 0) to about sq at mid = 0, where q = 4095² / 4096
  // rounds to 4094.
  const int32_t factor = Wrap16(hq + Wrap16(RoundShift(d * q, 12)));
  const int32_t r = Wrap16(RoundShift(Wrap16(4095 - lo2) * hi2, 12));
  const int32_t r2 = Wrap16(RoundShift(r * r, 12));
  // 20972 / 32768 = 0.64, so k reaches about 0.64 x 4094, around 2620 of 4096, for a full-range
  // colour.
  const int32_t k = RoundShift(r2 * 20972, 15);
  std::array<uint8_t, 3> out;
  for (int c = 0; c < 3; ++c) {
    const int32_t u =
        std::max(0, Wrap16(mid + Wrap16(RoundShift(Wrap16(s[c] - mid) * factor, 12))));
    // v moves u back towards the curve value s[c] by k / 4096 of the gap.
    const int32_t v = Wrap16(u + Wrap16(RoundShift(Wrap16(s[c] - u) * k, 12)));
    // Rounds 12 bits to 8: grey 7 gives 15 >> 4 = 0, grey 8 gives 16 >> 4 = 1, and 4087 gives 4095
    // >> 4 = 255.
    out[c] = static_cast<uint8_t>(std::clamp((v + 8) >> 4, 0, 255));
  }
  return out;
}

// ---- Running the kernel ----

int RunKernel(const RenderArgs& args, halide_buffer_t* input, halide_buffer_t* result) {
  auto scales = ArrayToHalideBuffer(args.scales);
  auto ccm = ArrayToHalideBuffer(args.ccm.data(), {3, 3});
  auto punch = ArrayToHalideBuffer(args.punch.data(), {4096});
  auto sat = ArrayToHalideBuffer(args.sat.data(), {4096});
  return ExposeHqHalide(input, scales.raw_buffer(), ccm.raw_buffer(), punch.raw_buffer(),
                        sat.raw_buffer(), args.white_level, args.highlight, args.shadow, result);
}

// Renders an 8 x 3 image of one pixel value; every pixel must agree.
std::array<int, 3> RenderUniform(const RenderArgs& args, std::array<uint16_t, 3> pixel) {
  // 8 x 3 is exactly one tile, the smallest size the kernel accepts.
  InterleavedImage<unsigned short, 3> in({8, 3, 3});
  InterleavedImage<unsigned char, 3> out({8, 3, 3});
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 8; ++x) {
      for (int c = 0; c < 3; ++c) in(x, y, c) = pixel[c];
    }
  }
  auto in_buffer = ArrayToHalideBuffer(in);
  auto out_buffer = ArrayToHalideBuffer(out);
  EXPECT_EQ(RunKernel(args, in_buffer.raw_buffer(), out_buffer.raw_buffer()), 0);
  // A uniform input must give a uniform output. Any stray pixel would show a lane or unrolled row
  // computing differently.
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 8; ++x) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(out(x, y, c), out(0, 0, c));
    }
  }
  return {out(0, 0, 0), out(0, 0, 1), out(0, 0, 2)};
}

// ---- Examples ----

struct PixelCase {
  const char* name;
  std::array<uint16_t, 3> in;
  float highlight;
  float shadow;
  std::array<int, 3> expected;
};

// Each case is checked against both kernel and model, so the model is anchored to values fixed by
// hand.
TEST(ExposeHqHalideTest, SaturationExamples) {
  const PixelCase cases[] = {
      {"red, saturation kept", {4095, 0, 0}, 1, 1, {255, 0, 0}},
      {"red, no saturation: vivid colour partly kept", {4095, 0, 0}, 0, 0, {210, 46, 46}},
      {"orange, double saturation", {2000, 1000, 1000}, 2, 2, {154, 34, 34}},
      {"orange, no saturation", {2000, 1000, 1000}, 0, 0, {96, 91, 91}},
      {"adjusted blue below 0 is held at 0", {100, 50, 0}, 1, 2, {9, 3, 0}},
      {"grey 0", {0, 0, 0}, 0, 2, {0, 0, 0}},
      {"grey 7", {7, 7, 7}, 2, 0, {0, 0, 0}},
      {"grey 8", {8, 8, 8}, 1, 1, {1, 1, 1}},
      {"grey 2000", {2000, 2000, 2000}, 0, 0, {125, 125, 125}},
      {"grey 4087", {4087, 4087, 4087}, 2, 2, {255, 255, 255}},
      {"grey 4095", {4095, 4095, 4095}, -3, 5, {255, 255, 255}},
      {"above white", {65535, 65535, 65535}, 1, 1, {255, 255, 255}},
  };
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.name);
    RenderArgs args;
    args.highlight = c.highlight;
    args.shadow = c.shadow;
    EXPECT_EQ(RenderUniform(args, c.in), c.expected);
    const std::array<uint8_t, 3> ref = ReferencePixel(args, c.in.data());
    EXPECT_EQ((std::array<int, 3>{ref[0], ref[1], ref[2]}), c.expected);
  }
}

TEST(ExposeHqHalideTest, ToneGainBrightensButNeverDarkens) {
  RenderArgs brighten;
  RenderArgs darken;
  for (int i = 0; i < 4096; ++i) {
    // punch[813] is 1626 for brighten (gain 2) and 406 for darken (gain about 0.5, raised to 1).
    brighten.punch[i] = static_cast<int16_t>(std::min(4095, 2 * i));
    darken.punch[i] = static_cast<int16_t>(i / 2);
  }
  // Y = 813, gain 2.
  EXPECT_EQ(RenderUniform(brighten, {1000, 500, 250}), (std::array<int, 3>{125, 63, 31}));
  // With gain 1 the identity tables leave b, for example (1000 + 8) >> 4 = 63, half the brightened
  // 125.
  EXPECT_EQ(RenderUniform(darken, {1000, 500, 250}), (std::array<int, 3>{63, 31, 16}));
}

TEST(ExposeHqHalideTest, OnlyTheMatrixMixesChannels) {
  RenderArgs args;
  // ccm[8] takes input blue into output blue; -1 sends blue to 0 while red and green pass.
  args.ccm[8] = -1.0f;
  EXPECT_EQ(RenderUniform(args, {4095, 4095, 4095}), (std::array<int, 3>{255, 255, 0}));
  // Columns are input channels, rows output channels.
  RenderArgs swap;
  swap.ccm = {0, 0, 1, 0, 1, 0, 1, 0, 0};
  EXPECT_EQ(RenderUniform(swap, {0, 0, 4095}), (std::array<int, 3>{255, 0, 0}));
}

// With saturations 1, an identity matrix and tone table, the output is
// (sat[a] + 8) >> 4; these saturation tables make it read back the low and
// the high bits of the 12-bit scaled value a.
int ScaledValue(RenderArgs args, uint16_t sample) {
  // Grey input keeps mid = s and u = v = s, so the output is ((x << 4) + 8) >> 4 = x for the table
  // value x.
  for (int i = 0; i < 4096; ++i) args.sat[i] = static_cast<int16_t>((i & 255) << 4);
  const int low = RenderUniform(args, {sample, sample, sample})[0];
  for (int i = 0; i < 4096; ++i) args.sat[i] = static_cast<int16_t>((i >> 8) << 4);
  const int high = RenderUniform(args, {sample, sample, sample})[0];
  // For example 1500 comes back as high 5 and low 220: 5 x 256 + 220.
  return high << 8 | low;
}

TEST(ExposeHqHalideTest, ScaleToTwelveBits) {
  RenderArgs args;
  args.white_level = 32767.0f;
  // w = 4095 / 32767, about 0.125, so log2 is negative and the shift clamps to 0. Then round(0.125
  // x 32768) = 4095, and 12000 x 4095 + 16384 >> 15 gives 1500.
  EXPECT_EQ(SetupChannel(1.0f, 32767.0f).shift, 0);
  EXPECT_EQ(SetupChannel(1.0f, 32767.0f).mult, 4095u);
  EXPECT_EQ(ScaledValue(args, 32767), 4095);
  EXPECT_EQ(ScaledValue(args, 8), 1);
  EXPECT_EQ(ScaledValue(args, 12000), 1500);

  // A scale of 0 or below empties the channel before the matrix.
  for (float scale : {0.0f, -1.0f}) {
    RenderArgs dark;
    dark.scales = {scale, scale, scale};
    EXPECT_EQ(ScaledValue(dark, 4095), 0);
  }
  EXPECT_EQ(SetupChannel(0.0f, 4095.0f).shift, 0);
  EXPECT_EQ(SetupChannel(0.0f, 4095.0f).mult, 0u);
  // w = -1 has a NaN logarithm, giving shift 16, but reduced = -1 / 65536 is merely negative and
  // clamps the multiplier to 0.
  EXPECT_EQ(SetupChannel(-1.0f, 4095.0f).shift, 16);
  EXPECT_EQ(SetupChannel(-1.0f, 4095.0f).mult, 0u);

  // Gain 3: 1000 x 3.
  RenderArgs triple;
  triple.scales = {3.0f, 3.0f, 3.0f};
  // w = 3 gives shift 1 and mult 49152. 2000 x 49152 = 98304000, and adding 16384 then shifting by
  // 15 gives 3000.
  EXPECT_EQ(ScaledValue(triple, 1000), 3000);
  // 65535 << 1 is capped at 65535; 65535 x 1.5 exceeds 4095 and is capped there.
  EXPECT_EQ(ScaledValue(triple, 65535), 4095);
}

TEST(ExposeHqHalideTest, ShiftAtTheEdgesOfTheLogarithm) {
  // The shift is floor(log2 w) except where single precision rounds across
  // an integer: 32768 sits just below 15, the largest float below 4 at 2.
  const struct {
    float w;
    int shift;
    uint32_t mult;
  } cases[] = {
      {1.0f, 0, 32768u},
      {1.5f, 0, 49152u},
      {2.0f, 1, 32768u},
      {4095.0f / 32767.0f, 0, 4095u},
      {32768.0f, 14, 65535u},
      {std::nextafter(4.0f, 0.0f), 2, 32768u},
      {1e9f, 16, 65535u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    EXPECT_EQ(SetupFromScale12(c.w).shift, c.shift);
    EXPECT_EQ(SetupFromScale12(c.w).mult, c.mult);
  }
  // A channel scale of 32768 at white level 4095 gives w = 32768 exactly.
  ASSERT_EQ((32768.0f * 4095.0f) * (1.0f / 4095.0f), 32768.0f);
  EXPECT_EQ(SetupChannel(32768.0f, 4095.0f).shift, 14);
}

// ---- The kernel against the reference ----

TEST(ExposeHqHalideTest, MatchesReferenceOnRandomInputs) {
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int trial = 0; trial < 200; ++trial) {
    RenderArgs args;
    for (float& scale : args.scales) {
      // Of the scales, 5 % are zero, 5 % negative, and the rest 2^-12 to 2^18, covering both
      // clamps of the shift.
      const float pick = unit(rng);
      scale = pick < 0.05f ? 0.0f
              : pick < 0.1f ? -unit(rng)
                            : std::exp2(unit(rng) * 30.0f - 12.0f);
    }
    for (float& coefficient : args.ccm) coefficient = unit(rng) * 20.0f - 10.0f;
    if (trial % 2 == 0) {
      // Half the trials add 1 to the diagonal (indices 0, 4, 8), giving matrices nearer the
      // identity.
      for (int i = 0; i < 3; ++i) args.ccm[4 * i] += 1.0f;
    }
    std::uniform_int_distribution<int> any16(-32768, 32767);
    std::uniform_int_distribution<int> any12(0, 4095);
    for (int i = 0; i < 4096; ++i) {
      // Half the trials use tables in the 12-bit range, half any 16-bit
      // values, so the wrapping steps are exercised.
      args.punch[i] = static_cast<int16_t>(trial % 4 < 2 ? any12(rng) : any16(rng));
      args.sat[i] = static_cast<int16_t>(trial % 2 == 0 ? any12(rng) : any16(rng));
    }
    args.white_level = static_cast<float>(std::uniform_int_distribution<int>(1, 65535)(rng));
    args.highlight = unit(rng) * 20.0f - 10.0f;
    args.shadow = unit(rng) * 20.0f - 10.0f;

    BufferLayout layout;
    layout.width = std::uniform_int_distribution<int>(8, 29)(rng);
    layout.height = std::uniform_int_distribution<int>(3, 11)(rng);
    layout.channels = 3;
    // Row padding and nonzero minimum coordinates exercise strides and offsets; sizes not
    // divisible by 8 x 3 exercise the inward-shifted tiles.
    layout.row_padding = trial % 3;
    layout.x_min = trial % 5 - 2;
    layout.y_min = trial % 7 - 3;
    GuardedBuffer in(halide_type_of<uint16_t>(), layout);
    GuardedBuffer out(halide_type_of<uint8_t>(), layout);
    in.FillRandom(rng);
    if (trial % 3 == 0) {
      // Mostly values around the white level.
      for (int y = 0; y < layout.height; ++y) {
        for (int x = 0; x < layout.width; ++x) {
          for (int c = 0; c < 3; ++c) {
            in.Set(layout.x_min + x, layout.y_min + y, c,
                   in.Get(layout.x_min + x, layout.y_min + y, c) % 5000);
          }
        }
      }
    }
    ASSERT_EQ(RunKernel(args, in.raw(), out.raw()), 0);
    // Canaries around the output catch any write outside the described region.
    ASSERT_TRUE(out.CanariesIntact());
    for (int y = 0; y < layout.height; ++y) {
      for (int x = 0; x < layout.width; ++x) {
        const int ax = layout.x_min + x;
        const int ay = layout.y_min + y;
        const uint16_t pixel[3] = {static_cast<uint16_t>(in.Get(ax, ay, 0)),
                                   static_cast<uint16_t>(in.Get(ax, ay, 1)),
                                   static_cast<uint16_t>(in.Get(ax, ay, 2))};
        const std::array<uint8_t, 3> expected = ReferencePixel(args, pixel);
        for (int c = 0; c < 3; ++c) {
          ASSERT_EQ(out.Get(ax, ay, c), expected[c])
              << "trial " << trial << " " << ToString(layout) << " at (" << x << ", " << y
              << ", " << c << ")";
        }
      }
    }
  }
}

// Each case corrupts one argument. The call must return the listed runtime error and leave every
// output byte at 9.
TEST(ExposeHqHalideTest, RefusesBadArgumentsBeforeWriting) {
  // (what is wrong, expected runtime error code)
  enum Fault { kNullInput, kNullHost, kDeviceDirty, kInputType, kCcmDimensions, kXStride,
               kShortTable };
  const struct {
    Fault fault;
    int code;
  } cases[] = {
      {kNullInput, -12},     // buffer argument is null
      {kNullHost, -34},      // no bounds-query mode: a null host is an error
      {kDeviceDirty, -44},   // dirty on a device
      {kInputType, -3},      // bad type
      {kCcmDimensions, -43}, // bad dimension count
      {kXStride, -8},        // constraint "input.stride.0" 3
      {kShortTable, -4},     // the tone table must hold 4096 entries
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    RenderArgs args;
    InterleavedImage<unsigned short, 3> in({8, 3, 3});
    in.for_each_value([](unsigned short& v) { v = 1000; });
    InterleavedImage<unsigned char, 3> out({8, 3, 3});
    out.for_each_value([](unsigned char& v) { v = 9; });
    auto in_buffer = ArrayToHalideBuffer(in);
    auto out_buffer = ArrayToHalideBuffer(out);
    auto scales = ArrayToHalideBuffer(args.scales);
    auto ccm = ArrayToHalideBuffer(args.ccm.data(), {3, 3});
    // 4095 entries break the generator's fixed extent of 4096 for the tone table.
    auto punch = ArrayToHalideBuffer(args.punch.data(), {c.fault == kShortTable ? 4095 : 4096});
    auto sat = ArrayToHalideBuffer(args.sat.data(), {4096});
    halide_buffer_t* input = in_buffer.raw_buffer();
    switch (c.fault) {
      case kNullInput: input = nullptr; break;
      case kNullHost: input->host = nullptr; break;
      // Bit 2 of the flags is Halide's device-dirty flag.
      case kDeviceDirty: out_buffer.raw_buffer()->flags |= 2; break;
      case kInputType: input->type = halide_type_of<uint8_t>(); break;
      case kCcmDimensions: ccm.raw_buffer()->dimensions = 1; break;
      case kXStride: input->dim[0].stride = 4; break;  // refused before any read
      case kShortTable: break;
    }
    ScopedLogCapture capture;
    EXPECT_EQ(ExposeHqHalide(input, scales.raw_buffer(), ccm.raw_buffer(), punch.raw_buffer(),
                             sat.raw_buffer(), args.white_level, args.highlight, args.shadow,
                             out_buffer.raw_buffer()),
              c.code);
    out.for_each_value([](unsigned char v) { EXPECT_EQ(v, 9); });
  }
}

// ---- ExposeHq ----

TEST(ExposeHqTest, RendersThroughTheCameraTables) {
  // 21 x 10 is not a multiple of the 8 x 3 tile, so inward-shifted tiles on both axes are compared
  // too.
  std::mt19937 rng(7);
  InterleavedImage<unsigned short, 3> linear({21, 10, 3});
  std::uniform_int_distribution<int> sample(0, 40000);
  linear.for_each_value([&](unsigned short& v) { v = static_cast<unsigned short>(sample(rng)); });
  AwbInfo wb;
  wb.rggb_gains = {1.9f, 1.0f, 1.1f, 1.6f};
  wb.rgb2rgb = {1.6f, -0.4f, -0.2f, -0.25f, 1.5f, -0.25f, 0.05f, -0.55f, 1.5f};
  const ColorSatParams sat_params{0.8f, 1.3f};
  const float gain = 0.37f;

  InterleavedImage<unsigned char, 3> rendered({21, 10, 3});
  ASSERT_TRUE(ExposeHq(linear, 32767, gain, wb, sat_params, rendered));

  RenderArgs args;
  const std::array<float, 3> gains = wb.rgb_gains();
  // Builds the same per-channel scale ExposeHq computes, so any difference points at the wrapper's
  // packing.
  for (int c = 0; c < 3; ++c) args.scales[c] = gains[c] * gain;
  args.ccm = wb.rgb2rgb;
  const LookupTable1D<short, 12>& punch = RawPipelinePunchCurvePlusInverseSatCurve12to12();
  const LookupTable1D<short, 12>& sat = RawPipelineSaturationCurve12to12();
  args.punch.assign(punch.values(), punch.values() + 4096);
  args.sat.assign(sat.values(), sat.values() + 4096);
  args.white_level = 32767.0f;
  args.highlight = sat_params.highlight_saturation;
  args.shadow = sat_params.shadow_saturation;
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 21; ++x) {
      const uint16_t pixel[3] = {linear(x, y, 0), linear(x, y, 1), linear(x, y, 2)};
      const std::array<uint8_t, 3> expected = ReferencePixel(args, pixel);
      for (int c = 0; c < 3; ++c) ASSERT_EQ(rendered(x, y, c), expected[c]) << x << ", " << y;
    }
  }
}

TEST(ExposeHqTest, ReadsOnlyTheDestinationsPartOfALargerInput) {
  // The source is 12 x 5 and the destination 9 x 3; only the top-left 9 x 3 is rendered.
  InterleavedImage<unsigned short, 3> linear({12, 5, 3});
  linear.for_each_value([](unsigned short& v) { v = 1000; });
  AwbInfo wb;
  wb.rggb_gains = {1, 1, 1, 1};
  wb.SetIdentityRgbToRgb();
  InterleavedImage<unsigned char, 3> rendered({9, 3, 3});
  ASSERT_TRUE(ExposeHq(linear, 4095, 1.0f, wb, ColorSatParams(), rendered));
  rendered.for_each_value([&](unsigned char v) { EXPECT_EQ(v, rendered(0, 0, 0)); });
  // A nonzero uniform value shows the rendering really ran.
  EXPECT_GT(rendered(0, 0, 0), 0);
}

TEST(ExposeHqTest, RefusesImagesBelowTheTileSize) {
  struct SizeCase {
    int dst_width, dst_height, src_width, src_height;
  };
  // The cases cover too narrow, too short, empty, a source narrower than the destination, and a
  // source shorter than the destination.
  const SizeCase cases[] = {
      {7, 3, 7, 3}, {8, 2, 8, 2}, {0, 0, 0, 0}, {8, 3, 7, 3}, {10, 4, 10, 3},
  };
  AwbInfo wb;
  wb.rggb_gains = {1, 1, 1, 1};
  wb.SetIdentityRgbToRgb();
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dst_width << " x " << c.dst_height << " from "
                                      << c.src_width << " x " << c.src_height);
    InterleavedImage<unsigned short, 3> linear({c.src_width, c.src_height, 3});
    linear.for_each_value([](unsigned short& v) { v = 2000; });
    InterleavedImage<unsigned char, 3> rendered({c.dst_width, c.dst_height, 3});
    rendered.for_each_value([](unsigned char& v) { v = 77; });
    ScopedLogCapture capture;
    EXPECT_FALSE(ExposeHq(linear, 4095, 1.0f, wb, ColorSatParams(), rendered));
    EXPECT_THAT(capture.text(), HasSubstr("ExposeHqHalide failed.\n"));
    // The output must keep its 77s: the kernel refuses before writing.
    rendered.for_each_value([](unsigned char v) { EXPECT_EQ(v, 77); });
  }
}

TEST(ScratchImageTest, KeepsPreviewSizesInPlace) {
  // 80 x 60 x 3 = 14400 bytes fits in place exactly; 81 x 60 needs 14580 and must live outside the
  // object.
  ScratchImage small(80, 60);
  ScratchImage large(81, 60);
  const auto* small_object = reinterpret_cast<const unsigned char*>(&small);
  const unsigned char* small_data = &small.ref()(0, 0, 0);
  EXPECT_TRUE(small_data >= small_object && small_data < small_object + sizeof(small));
  const auto* large_object = reinterpret_cast<const unsigned char*>(&large);
  const unsigned char* large_data = &large.ref()(0, 0, 0);
  EXPECT_FALSE(large_data >= large_object && large_data < large_object + sizeof(large));
  EXPECT_EQ(large.ref().width(), 81);
  EXPECT_EQ(large.ref().height(), 60);
  // The next row begins 81 x 3 = 243 bytes later: rows carry no padding.
  EXPECT_EQ(&large.ref()(0, 1, 0) - large_data, 81 * 3);
}

}  // namespace
}  // namespace vexa
