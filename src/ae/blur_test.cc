/*
 * Tests the generated Blur3x3Halide kernel against a direct per-pixel reference, over many image
 * sizes, both into a separate buffer and in place. It also checks how edges repeat, that clamping
 * follows the input's own range, that each call makes exactly one heap allocation, and that
 * refused or failed calls leave the output unwritten. The GuardedBuffer checks CanariesIntact and
 * Untouched are used after runs to confirm where and whether the kernel wrote.
 */
#include <HalideRuntime.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "Blur3x3Halide.h"
#include "gtest/gtest.h"
#include "halide/kernel_test_util.h"

namespace vexa {
namespace {

using testing::BufferLayout;
using testing::GuardedBuffer;
using testing::ScopedMallocHook;

const halide_type_t kU16 = halide_type_of<uint16_t>();

// Describes a three-channel image of the given size, with its origin at (x_min, y_min).
BufferLayout Rgb(int width, int height, int x_min = 0, int y_min = 0) {
  BufferLayout layout;
  layout.width = width;
  layout.height = height;
  layout.channels = 3;
  layout.x_min = x_min;
  layout.y_min = y_min;
  return layout;
}

// The blur as written down: 1-2-1 in both directions, edges repeated,
// rounded shift by 4.
uint32_t Reference(const GuardedBuffer& in, int x, int y, int c) {
  const BufferLayout& l = in.layout();
  const int k[3] = {1, 2, 1};
  uint32_t sum = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      // Coordinates are clamped to the input layout's own range, so edge pixels repeat. In a 1 x 1
      // image all nine taps read the one pixel.
      const int sx = std::clamp(x + dx, l.x_min, l.x_min + l.width - 1);
      const int sy = std::clamp(y + dy, l.y_min, l.y_min + l.height - 1);
      sum += k[dx + 1] * k[dy + 1] * in.Get(sx, sy, c);
    }
  }
  // The weights sum to 16, so adding 8 before the shift rounds to nearest. A flat image of value v
  // gives (16v + 8) >> 4 = v.
  return (sum + 8) >> 4;
}

TEST(Blur3x3HalideTest, MatchesReferenceSeparateAndInPlace) {
  std::mt19937 rng(5);
  // Single rows and columns, plus widths below, at and past the 8-lane vector (7, 8, 9, 17, 61),
  // exercise the guarded vector tails.
  const int kSizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {7, 5},
                           {8, 3}, {17, 13}, {80, 60}, {61, 80}};
  for (const auto& size : kSizes) {
    const int w = size[0];
    const int h = size[1];
    GuardedBuffer in(kU16, Rgb(w, h));
    in.FillRandom(rng);
    if (w * h > 4) in.Set(w / 2, h / 2, 1, 65535);  // the largest sums fit
    GuardedBuffer out(kU16, Rgb(w, h));
    ASSERT_EQ(Blur3x3Halide(in.raw(), out.raw()), 0);
    EXPECT_TRUE(out.CanariesIntact());

    GuardedBuffer same(kU16, Rgb(w, h));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) same.Set(x, y, c, in.Get(x, y, c));
      }
    }
    // Input and output are the same buffer. Each input row enters the window before its output row
    // overwrites it, so the in-place result must equal the separate one.
    ASSERT_EQ(Blur3x3Halide(same.raw(), same.raw()), 0);
    EXPECT_TRUE(same.CanariesIntact());

    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) {
          ASSERT_EQ(out.Get(x, y, c), Reference(in, x, y, c))
              << w << "x" << h << " at " << x << "," << y << "," << c;
          ASSERT_EQ(same.Get(x, y, c), out.Get(x, y, c))
              << "in place " << w << "x" << h << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(Blur3x3HalideTest, LoneValues) {
  struct Case {
    int x, y;
    std::vector<std::vector<uint32_t>> expected;  // rows of channel 0
  };
  const Case kCases[] = {
      {2, 2, {{0, 0, 0, 0, 0}, {0, 1, 2, 1, 0}, {0, 2, 4, 2, 0}, {0, 1, 2, 1, 0},
              {0, 0, 0, 0, 0}}},
      // In the corner the repeated edge adds to it: 4 + 2 + 2 + 1.
      {0, 0, {{9, 3, 0, 0, 0}, {3, 1, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
              {0, 0, 0, 0, 0}}},
  };
  for (const Case& c : kCases) {
    GuardedBuffer in(kU16, Rgb(5, 5));
    in.Fill(0);
    in.Set(c.x, c.y, 0, 16);
    in.Set(c.x, c.y, 2, 32);
    GuardedBuffer out(kU16, Rgb(5, 5));
    ASSERT_EQ(Blur3x3Halide(in.raw(), out.raw()), 0);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(out.Get(x, y, 0), c.expected[y][x]) << x << "," << y;
        EXPECT_EQ(out.Get(x, y, 1), 0u) << x << "," << y;
        EXPECT_EQ(out.Get(x, y, 2), 2 * c.expected[y][x]) << x << "," << y;
      }
    }
  }
  GuardedBuffer one(kU16, Rgb(1, 1));
  for (int c = 0; c < 3; ++c) one.Set(0, 0, c, 1000 * (c + 1) + 7);
  // In place on a 1 x 1 image, all taps read the one pixel, so 1007, 2007 and 3007 come back
  // unchanged.
  ASSERT_EQ(Blur3x3Halide(one.raw(), one.raw()), 0);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(one.Get(0, 0, c), 1000u * (c + 1) + 7);
}

TEST(Blur3x3HalideTest, OutputRegionInsideTheInput) {
  // Clamping follows the input's own range, not the output's.
  std::mt19937 rng(9);
  // The input covers x 4..13 and y 6..13. The output covers rows 11..13, which end at the input's
  // last row, so row 13's lower tap repeats input row 13.
  GuardedBuffer in(kU16, Rgb(10, 8, 4, 6));
  in.FillRandom(rng);
  GuardedBuffer out(kU16, Rgb(10, 3, 4, 11));
  ASSERT_EQ(Blur3x3Halide(in.raw(), out.raw()), 0);
  for (int y = 11; y < 14; ++y) {
    for (int x = 4; x < 14; ++x) {
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(out.Get(x, y, c), Reference(in, x, y, c)) << x << "," << y;
      }
    }
  }
}

TEST(Blur3x3HalideTest, OneWindowAllocationPerCall) {
  GuardedBuffer in(kU16, Rgb(20, 10));
  in.Fill(100);
  GuardedBuffer out(kU16, Rgb(20, 10));
  {
    ScopedMallocHook hook;
    ASSERT_EQ(Blur3x3Halide(in.raw(), out.raw()), 0);
    // The four-row window is the only allocation, and it is freed before the call returns.
    EXPECT_EQ(hook.mallocs(), 1);
    EXPECT_EQ(hook.frees(), 1);
  }
  GuardedBuffer untouched(kU16, Rgb(20, 10));
  ScopedMallocHook hook;
  // With the first allocation failing, the kernel returns the out-of-memory code before any output
  // is written.
  hook.FailFrom(0);
  EXPECT_EQ(Blur3x3Halide(in.raw(), untouched.raw()), halide_error_code_out_of_memory);
  EXPECT_TRUE(untouched.Untouched());
}

TEST(Blur3x3HalideTest, RefusedArgumentsWriteNothing) {
  struct Case {
    const char* what;
    BufferLayout in_layout;
    BufferLayout out_layout;
    halide_type_t out_type;
  };
  BufferLayout padded = Rgb(6, 4);
  padded.x_stride = 4;
  BufferLayout four_channels = Rgb(6, 4);
  four_channels.channels = 4;
  BufferLayout planar = Rgb(6, 4);
  planar.planar = true;
  BufferLayout channel_min = Rgb(6, 4);
  channel_min.c_min = 1;
  // Each case breaks one rule of the kernel's buffer checks: an x stride other than 3, a channel
  // count other than 3, a planar layout, a channel minimum other than 0, or an empty input.
  const Case kCases[] = {
      {"input x stride 4", padded, Rgb(6, 4), kU16},
      {"output x stride 4", Rgb(6, 4), padded, kU16},
      {"four channels", four_channels, four_channels, kU16},
      {"planar output", Rgb(6, 4), planar, kU16},
      {"channel min 1", Rgb(6, 4), channel_min, kU16},
      {"output larger than nothing to read", Rgb(0, 4), Rgb(6, 4), kU16},
  };
  for (const Case& c : kCases) {
    GuardedBuffer in(kU16, c.in_layout);
    in.Fill(7);
    GuardedBuffer out(c.out_type, c.out_layout);
    EXPECT_LT(Blur3x3Halide(in.raw(), out.raw()), 0) << c.what;
    EXPECT_TRUE(out.Untouched()) << c.what;
  }
  GuardedBuffer in(kU16, Rgb(6, 4));
  GuardedBuffer out(kU16, Rgb(6, 4));
  // A null buffer pointer gets the dedicated null-argument code, not a generic failure.
  EXPECT_EQ(Blur3x3Halide(nullptr, out.raw()), halide_error_code_buffer_argument_is_null);
  EXPECT_EQ(Blur3x3Halide(in.raw(), nullptr), halide_error_code_buffer_argument_is_null);
  // A wrong element type, a device-dirty output and a null host are each refused. Each field is
  // restored before the next check, so only one thing is wrong at a time.
  out.raw()->type = halide_type_of<uint8_t>();
  EXPECT_LT(Blur3x3Halide(in.raw(), out.raw()), 0);
  out.raw()->type = kU16;
  out.raw()->set_device_dirty(true);
  EXPECT_LT(Blur3x3Halide(in.raw(), out.raw()), 0);
  out.raw()->set_device_dirty(false);
  out.raw()->host = nullptr;  // no bounds-query mode: a null host is refused
  EXPECT_LT(Blur3x3Halide(in.raw(), out.raw()), 0);
}

}  // namespace
}  // namespace vexa
