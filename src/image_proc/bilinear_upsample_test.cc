// Tests of the generated bilinear upsampling kernels against a plain scalar
// reference of their fixed-point arithmetic, plus their argument checks,
// bounds queries and row chunks.
#include <HalideBuffer.h>
#include <HalideRuntime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BilinearUpsampleU16Halide.h"
#include "BilinearUpsampleU8Halide.h"
#include "base/logging.h"
#include "base/page_end_memory_for_test.h"

namespace {

using ::vexa::PageEndMemory;

// ---------------------------------------------------------------------------
// Reference arithmetic, written independently of the generator.

int64_t FloorShift(int64_t v, int bits) {
  // Rounds toward minus infinity, as an arithmetic shift does, where C++ division truncates toward
  // zero: FloorShift(-1, 1) is -((1 + 1) / 2) = -1, not 0.
  const int64_t d = int64_t{1} << bits;
  return v >= 0 ? v / d : -((-v + d - 1) / d);
}

int32_t StepFor(float rate) { return static_cast<int32_t>(std::nearbyint(65536.0f / rate)); }

struct Taps {
  int64_t lo;  // left (upper) tap; the right (lower) one is lo + 1
  int w;       // weight of the right tap in 255ths
};

Taps TapsAt(int64_t v, int32_t step) {
  // At v = 0 the taps are -1 and 0 with weight 192 on column 0; at v = 1 they are 0 and 1 with
  // weight 64 on column 1. These match (2v + 1) * 32768 - 65536 shifted by 17 and by 9.
  if (step == 32768) {
    // Rate 2: the same numbers as below, derived from the coordinate alone so
    // they hold at every coordinate.
    return {FloorShift(v - 1, 1), (v & 1) == 0 ? 192 : 64};
  }
  // Example at rate 1.5 (step 43691) and v = 0: pos = 43691 - 65536 = -21845, so the left tap is
  // -21845 >> 17 = -1, and -21845 >> 9 = -43, whose low byte 213 is the weight of column 0.
  const int64_t pos = (2 * v + 1) * step - 65536;
  return {FloorShift(pos, 17), static_cast<int>(FloorShift(pos, 9) & 255)};
}

// The numerator is never negative, so integer division floors it. For example a = 0, b = 255, w =
// 64: (16320 + 127) / 255 = 64, the second sample of the worked rate-2 row.
uint8_t Lerp(uint8_t a, uint8_t b, int w) {
  return static_cast<uint8_t>((a * (255 - w) + b * w + 127) / 255);
}

// A plain 64-bit division by 65535, kept apart from the shift form the generator uses. For a = 0,
// b = 65535, w = 64: wide = 16448 and the result is 16448 + 32767 / 65535, which floors to 16448.
uint16_t Lerp(uint16_t a, uint16_t b, int w) {
  const uint64_t wide = 257u * static_cast<uint64_t>(w);
  return static_cast<uint16_t>((a * (65535 - wide) + b * wide + 32767) / 65535);
}

// Reads sample (x, y, c) of a described buffer.
template <typename T>
T At(const halide_buffer_t& b, int64_t x, int64_t y, int64_t c) {
  // Coordinates are absolute, so each is taken relative to its dimension's min; host points at the
  // sample at the three mins.
  const int64_t offset = (x - b.dim[0].min) * b.dim[0].stride +
                         (y - b.dim[1].min) * b.dim[1].stride +
                         (c - b.dim[2].min) * b.dim[2].stride;
  return reinterpret_cast<const T*>(b.host)[offset];
}

template <typename T>
T ReferenceSample(const halide_buffer_t& in, float rate_x, float rate_y, int64_t x, int64_t y,
                  int64_t c) {
  // Each tap is clamped to the input on its own, as repeat_edge does, so a tap below the input
  // reads its first column or row.
  const Taps tx = TapsAt(x, StepFor(rate_x));
  const Taps ty = TapsAt(y, StepFor(rate_y));
  auto cx = [&](int64_t u) {
    return std::clamp<int64_t>(u, in.dim[0].min, in.dim[0].min + in.dim[0].extent - 1);
  };
  auto cy = [&](int64_t t) {
    return std::clamp<int64_t>(t, in.dim[1].min, in.dim[1].min + in.dim[1].extent - 1);
  };
  // Rows first, rounded, then columns.
  auto vertical = [&](int64_t u) {
    // vertical(u) rounds a row blend to the sample type before the column blend, the order and
    // rounding of the generator's scratch row, so the results must match exactly and not just
    // within a tolerance.
    return Lerp(At<T>(in, cx(u), cy(ty.lo), c), At<T>(in, cx(u), cy(ty.lo + 1), c), ty.w);
  };
  return Lerp(vertical(tx.lo), vertical(tx.lo + 1), tx.w);
}

// ---------------------------------------------------------------------------
// Buffers.

struct Dim {
  int min, extent, stride;
};

// A 3-d buffer over caller-chosen dims, in page-end memory that covers every
// sample from the lowest to the highest offset plus `lead` samples before the
// host pointer.
template <typename T>
class TestImage {
 public:
  // lo and hi are the lowest and highest sample offsets from the host pointer; a negative stride
  // pushes lo below zero, and a dimension with no extent adds nothing. For dims {0, 4, 1}, {0, 2,
  // 4}, {0, 1, 1}, hi is 3 + 4 + 0 = 7, so eight samples are allocated with no lead or trail.
  TestImage(const Dim (&dims)[3], int lead = 0, int trail = 0) {
    int64_t lo = 0, hi = 0;
    for (const Dim& d : dims) {
      if (d.extent <= 0) continue;
      const int64_t a = 0, b = static_cast<int64_t>(d.extent - 1) * d.stride;
      lo += std::min(a, b);
      hi += std::max(a, b);
    }
    // Shifting the host pointer by lead_ puts the lowest offset at index `lead` of all(), with
    // `lead` spare samples before it.
    lead_ = -lo + lead;
    count_ = static_cast<size_t>(lead_ + hi + 1 + trail);
    memory_ = std::make_unique<PageEndMemory>(count_ * sizeof(T));
    halide_dimension_t shape[3];
    // The fourth field is the dimension's flags, left at 0.
    for (int i = 0; i < 3; ++i) shape[i] = {dims[i].min, dims[i].extent, dims[i].stride, 0};
    buffer_ = Halide::Runtime::Buffer<T>(all() + lead_, 3, shape);
  }

  T* all() { return reinterpret_cast<T*>(memory_->data()); }
  size_t count() const { return count_; }
  // Offset of a sample within all().
  int64_t IndexOf(int64_t x, int64_t y, int64_t c) const {
    const halide_buffer_t& b = *buffer_.raw_buffer();
    return lead_ + (x - b.dim[0].min) * b.dim[0].stride + (y - b.dim[1].min) * b.dim[1].stride +
           (c - b.dim[2].min) * b.dim[2].stride;
  }
  halide_buffer_t* raw() { return buffer_.raw_buffer(); }

 private:
  std::unique_ptr<PageEndMemory> memory_;
  int64_t lead_ = 0;
  size_t count_ = 0;
  Halide::Runtime::Buffer<T> buffer_;
};

template <typename T>
int Upsample(halide_buffer_t* in, float rate_x, float rate_y, halide_buffer_t* out);

// Only its address is used, as the user context of every call made through Upsample.
int user_context_marker = 0;

// Upsample picks the generated entry point that matches the sample type.
template <>
int Upsample<uint8_t>(halide_buffer_t* in, float rate_x, float rate_y, halide_buffer_t* out) {
  return vexa::BilinearUpsampleU8Halide(&user_context_marker, in, rate_x, rate_y, out);
}

template <>
int Upsample<uint16_t>(halide_buffer_t* in, float rate_x, float rate_y, halide_buffer_t* out) {
  return vexa::BilinearUpsampleU16Halide(&user_context_marker, in, rate_x, rate_y, out);
}

// 8-bit images hold the value's low byte, since every fill and every comparison casts it to the
// sample type in the same way.
constexpr uint16_t kSentinel = 0xA5C3;

template <typename T>
void FillRandom(TestImage<T>& image, std::mt19937& rng) {
  // The distribution spans the whole range of T, so both extremes of the sample type can occur.
  std::uniform_int_distribution<int> dist(0, std::numeric_limits<T>::max());
  for (size_t i = 0; i < image.count(); ++i) image.all()[i] = static_cast<T>(dist(rng));
}

template <typename T>
void FillSentinel(TestImage<T>& image) {
  std::fill(image.all(), image.all() + image.count(), static_cast<T>(kSentinel));
}

// Every sample of the output region equals the reference and every other
// sample of the output's memory still holds the sentinel. Returns the number
// of mismatches (reporting the first few).
template <typename T>
int CompareWithReference(TestImage<T>& in, float rate_x, float rate_y, TestImage<T>& out,
                         bool expect_written) {
  const halide_buffer_t& o = *out.raw();
  // inside marks every index that belongs to the output region; the second pass requires all other
  // samples, including lead, trail, row padding and unused channels, to still hold the sentinel.
  std::vector<char> inside(out.count(), 0);
  int mismatches = 0;
  for (int c = o.dim[2].min; c < o.dim[2].min + o.dim[2].extent; ++c) {
    for (int y = o.dim[1].min; y < o.dim[1].min + o.dim[1].extent; ++y) {
      for (int x = o.dim[0].min; x < o.dim[0].min + o.dim[0].extent; ++x) {
        const int64_t i = out.IndexOf(x, y, c);
        inside[i] = 1;
        const T want = expect_written ? ReferenceSample<T>(*in.raw(), rate_x, rate_y, x, y, c)
                                      : static_cast<T>(kSentinel);
        const T got = out.all()[i];
        // The count goes up only on a mismatch, and every mismatch is counted, but only the first
        // five are reported.
        if (got != want && ++mismatches <= 5) {
          ADD_FAILURE() << "sample (" << x << ", " << y << ", " << c << "): got " << +got
                        << ", want " << +want;
        }
      }
    }
  }
  // Catches writes outside the output region, such as into the row padding or into the channels of
  // a pixel that the output does not hold.
  for (size_t i = 0; i < out.count(); ++i) {
    if (!inside[i] && out.all()[i] != static_cast<T>(kSentinel) && ++mismatches <= 5) {
      ADD_FAILURE() << "sample at offset " << i << " outside the output region was written";
    }
  }
  return mismatches;
}

// Upsamples random 8- and 16-bit inputs over `in_dims` into sentinel-filled
// outputs over `out_dims` and compares both with the reference.
void ExpectBothTypesMatchReference(const Dim (&in_dims)[3], const Dim (&out_dims)[3],
                                   float rate_x, float rate_y, std::mt19937& rng) {
  // Both types draw from the same generator in a fixed order, so a failing seed reproduces the
  // same inputs.
  TestImage<uint8_t> in8(in_dims), out8(out_dims);
  TestImage<uint16_t> in16(in_dims), out16(out_dims);
  FillRandom(in8, rng);
  FillRandom(in16, rng);
  FillSentinel(out8);
  FillSentinel(out16);
  // ASSERT inside a void helper only returns from it, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop the test.
  ASSERT_EQ(Upsample<uint8_t>(in8.raw(), rate_x, rate_y, out8.raw()), 0);
  ASSERT_EQ(Upsample<uint16_t>(in16.raw(), rate_x, rate_y, out16.raw()), 0);
  EXPECT_EQ(CompareWithReference(in8, rate_x, rate_y, out8, true), 0);
  EXPECT_EQ(CompareWithReference(in16, rate_x, rate_y, out16, true), 0);
}

// ---------------------------------------------------------------------------
// Seeded sweep over layouts, mins, widths and rates.

struct Layout {
  const char* name;
  int channels;     // input channels
  int x_stride;     // samples between pixels (interleaved layouts)
  bool planar;      // one plane per channel instead
  int out_cmin;     // output channel range
  int out_cextent;
  int row_pad;      // extra samples at the end of each row
  bool rate2_body;  // served by a rate-2 body at rates 2 and 2
};

// rate2_body is true exactly where the x stride equals the channel count (1 to 4) and the output
// holds channels 0 up at stride 1, the generator's interleaved test. Row padding changes only the
// row stride, so padded_rows3 qualifies; padded_pixels3, planar3, interleaved5 and
// channels1to2_of4 fall to the other bodies.
const Layout kLayouts[] = {
    {"interleaved1", 1, 1, false, 0, 1, 0, true},
    {"interleaved2", 2, 2, false, 0, 2, 0, true},
    {"interleaved3", 3, 3, false, 0, 3, 0, true},
    {"interleaved4", 4, 4, false, 0, 4, 0, true},
    {"interleaved5", 5, 5, false, 0, 5, 0, false},
    {"padded_rows3", 3, 3, false, 0, 3, 7, true},
    {"padded_pixels3", 3, 4, false, 0, 3, 0, false},
    {"planar3", 3, 1, true, 0, 3, 5, false},
    {"channels1to2_of4", 4, 4, false, 1, 2, 0, false},
};

struct Rates {
  float x, y;
};

template <typename T>
void RunSweep(uint32_t seed) {
  const int kMins[] = {-3, 0, 1};
  // Widths 1, 17 and 19 are odd, which the rate-2 bodies refuse, and 17, 19 and 38 are not whole
  // vectors of 8 or 16 columns.
  const int kWidths[] = {1, 2, 17, 19, 38, 64};
  const Rates kRates[] = {{2.0f, 2.0f}, {2.5f, 2.5f}, {1.5f, 3.0f}, {2.0f, 1.3f},
                          {3.0f, 3.0f}, {4.0f, 4.0f}, {1.25f, 1.25f}};
  std::mt19937 rng(seed);
  int case_index = 0;
  for (const Layout& layout : kLayouts) {
    for (int m : kMins) {
      for (int w_index = 0; w_index < 6; ++w_index) {
        for (const Rates& rates : kRates) {
          const int out_w = kWidths[w_index];
          // The height index is rotated by a running counter, so widths and heights pair up
          // differently from case to case.
          const int out_h = kWidths[(w_index + case_index++) % 6];
          // The input is just wide enough for the output at this rate, and at least one column.
          // For example 17 columns at rate 2.5 need ceil(6.8) = 7, and taps past the input are
          // clamped.
          const int in_w = std::max(1, static_cast<int>(std::ceil(out_w / rates.x)));
          const int in_h = std::max(1, static_cast<int>(std::ceil(out_h / rates.y)));
          SCOPED_TRACE(testing::Message()
                       << layout.name << " min " << m << " output " << out_w << "x" << out_h
                       << " rates " << rates.x << "," << rates.y);
          // Planar layouts have unit x stride and one whole plane (row stride times height)
          // between channels; interleaved layouts have their channels at stride 1 within the
          // pixel.
          const int xs = layout.planar ? 1 : layout.x_stride;
          const int in_row = in_w * xs + layout.row_pad;
          const int out_row = out_w * xs + layout.row_pad;
          const Dim in_dims[3] = {{m, in_w, xs},
                                  {m, in_h, in_row},
                                  {0, layout.channels, layout.planar ? in_row * in_h : 1}};
          const Dim out_dims[3] = {
              {m, out_w, xs},
              {m, out_h, out_row},
              {layout.out_cmin, layout.out_cextent, layout.planar ? out_row * out_h : 1}};
          // Room for the channels of the pixel that the output does not hold.
          const int lead = layout.planar ? 0 : layout.out_cmin;
          // These extra sentinel samples are inside the output's memory but outside its region, so
          // CompareWithReference checks that they stay untouched.
          const int trail = layout.planar ? 0 : xs;
          TestImage<T> in(in_dims);
          TestImage<T> out(out_dims, lead, trail);
          FillRandom(in, rng);
          FillSentinel(out);
          // Only layouts served by a rate-2 body are refused for an odd width; the others go to
          // the general bodies at rate 2 and must succeed.
          const bool refused = rates.x == 2.0f && rates.y == 2.0f && layout.rate2_body &&
                               out_w % 2 != 0;
          // The captured log text is printed when a call that should succeed fails.
          vexa::ScopedLogCapture capture;
          const int result = Upsample<T>(in.raw(), rates.x, rates.y, out.raw());
          if (refused) {
            // The rate-2 bodies write column pairs: an odd width is refused.
            ASSERT_EQ(result, halide_error_code_access_out_of_bounds);
          } else {
            ASSERT_EQ(result, 0) << capture.text();
          }
          // A refused call must leave the whole output, region included, holding the sentinel.
          ASSERT_EQ(CompareWithReference(in, rates.x, rates.y, out, !refused), 0);
        }
      }
    }
  }
}

TEST(BilinearUpsampleTest, SweepMatchesReferenceU8) { RunSweep<uint8_t>(1); }
TEST(BilinearUpsampleTest, SweepMatchesReferenceU16) { RunSweep<uint16_t>(2); }

// Wide rows need more than 16 KiB of scratch per task, which comes from the
// heap instead of the task's stack; the samples must not change.
TEST(BilinearUpsampleTest, WideRowsMatchReference) {
  std::mt19937 rng(3);
  for (const Rates& rates : {Rates{1.1f, 1.5f}, Rates{2.0f, 2.0f}}) {
    for (int channels : {1, 4}) {
      SCOPED_TRACE(testing::Message() << "rates " << rates.x << " channels " << channels);
      // Four-channel rows are narrower, so that both channel counts give wide rows of similar
      // size.
      const int out_w = channels == 1 ? 12000 : 4800, out_h = 5;
      // One column more than out_w / rate, so the last right taps fall inside the input.
      const int in_w = static_cast<int>(out_w / rates.x) + 1, in_h = 4;
      const Dim in_dims[3] = {{0, in_w, channels}, {0, in_h, in_w * channels}, {0, channels, 1}};
      const Dim out_dims[3] = {{0, out_w, channels}, {0, out_h, out_w * channels}, {0, channels, 1}};
      ASSERT_NO_FATAL_FAILURE(
          ExpectBothTypesMatchReference(in_dims, out_dims, rates.x, rates.y, rng));
    }
  }
}

// ---------------------------------------------------------------------------
// Worked examples.

template <typename T>
std::vector<std::vector<T>> RunOnRows(const std::vector<std::vector<T>>& rows, int channels,
                                      int channel, float rate_x, float rate_y, int out_w,
                                      int out_h, int out_xmin = 0, int out_ymin = 0,
                                      int* result = nullptr) {
  // The input starts at the origin with interleaved channels and dense rows; the output may start
  // elsewhere, by out_xmin and out_ymin.
  const int in_w = static_cast<int>(rows[0].size()), in_h = static_cast<int>(rows.size());
  const Dim in_dims[3] = {{0, in_w, channels}, {0, in_h, in_w * channels}, {0, channels, 1}};
  const Dim out_dims[3] = {
      {out_xmin, out_w, channels}, {out_ymin, out_h, out_w * channels}, {0, channels, 1}};
  TestImage<T> in(in_dims), out(out_dims);
  for (int y = 0; y < in_h; ++y) {
    for (int x = 0; x < in_w; ++x) {
      for (int c = 0; c < channels; ++c) {
        // Channel c > 0 holds the complement of channel 0.
        const T v = rows[y][x];
        // Casting ~v back to T gives the maximum of T minus v, the complement.
        in.all()[in.IndexOf(x, y, c)] = c == 0 ? v : static_cast<T>(~v);
      }
    }
  }
  // The result is optional so that callers can look at it without asserting; the samples are read
  // back either way.
  const int r = Upsample<T>(in.raw(), rate_x, rate_y, out.raw());
  if (result != nullptr) *result = r;
  std::vector<std::vector<T>> got(out_h, std::vector<T>(out_w));
  for (int y = 0; y < out_h; ++y) {
    for (int x = 0; x < out_w; ++x) {
      got[y][x] = out.all()[out.IndexOf(out_xmin + x, out_ymin + y, channel)];
    }
  }
  return got;
}

using Rows8 = std::vector<std::vector<uint8_t>>;
using Rows16 = std::vector<std::vector<uint16_t>>;

TEST(BilinearUpsampleTest, WorkedExamplesU8) {
  const Rows8 input = {{0, 255}, {100, 50}};
  // For example (0, 1): the row taps are rows 0 and 1 at weight 64, giving (100 * 64 + 127) / 255
  // = 25; both column taps clamp to column 0, so the value stays 25.
  const Rows8 rate2 = {{0, 64, 192, 255}, {25, 70, 160, 204}, {75, 82, 95, 101}, {100, 87, 62, 50}};
  // At rate 2.5 the step is 26214. Column 1 has pos = 3 * 26214 - 65536 = 13106, so taps 0 and 1
  // with weight 13106 >> 9 = 25, and row 0 gives (255 * 25 + 127) / 255 = 25.
  const Rows8 rate25 = {{0, 25, 127, 230, 255},
                        {10, 32, 122, 213, 235},
                        {50, 60, 101, 143, 153},
                        {90, 88, 80, 72, 70},
                        {100, 95, 75, 55, 50}};
  // Every channel count takes its own body; channel 1 holds the complement.
  for (int channels = 1; channels <= 4; ++channels) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    EXPECT_EQ(RunOnRows(input, channels, 0, 2.0f, 2.0f, 4, 4), rate2);
    EXPECT_EQ(RunOnRows(input, channels, 0, 2.5f, 2.5f, 5, 5), rate25);
    // Both blends round to nearest without a tie, since 255 is odd, so the complements of the
    // inputs blend to the complements of the outputs at each stage.
    if (channels > 1) {
      Rows8 complement = rate25;
      for (auto& row : complement) {
        for (auto& v : row) v = static_cast<uint8_t>(255 - v);
      }
      EXPECT_EQ(RunOnRows(input, channels, 1, 2.5f, 2.5f, 5, 5), complement);
    }
  }
}

TEST(BilinearUpsampleTest, WorkedExamplesU16) {
  // For example (1, 1): the rows blend at weight 64 to 16448 in column 0 and 49087 in column 1,
  // and those blend at weight 64 to 24640.
  const Rows16 input = {{0, 65535}, {65535, 0}};
  const Rows16 rate2 = {{0, 16448, 49344, 65535},
                        {16448, 24640, 41023, 49087},
                        {49344, 41023, 24382, 16191},
                        {65535, 49087, 16191, 0}};
  for (int channels = 1; channels <= 4; ++channels) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    EXPECT_EQ(RunOnRows(input, channels, 0, 2.0f, 2.0f, 4, 4), rate2);
  }
  // One input row: every output row is its horizontal interpolation, and the
  // phase follows the absolute column.
  const Rows16 row = {{0, 65535}};
  EXPECT_EQ(RunOnRows(row, 1, 0, 2.0f, 2.0f, 4, 2, 0),
            (Rows16{{0, 16448, 49344, 65535}, {0, 16448, 49344, 65535}}));
  // Starting at column 1 shifts the same values left by one; the last column's taps lie beyond the
  // input and clamp to 65535.
  EXPECT_EQ(RunOnRows(row, 1, 0, 2.0f, 2.0f, 4, 2, 1),
            (Rows16{{16448, 49344, 65535, 65535}, {16448, 49344, 65535, 65535}}));
  // Column -1 has taps -1 and 0 and column 0 has taps -1 and 0 at weight 192; all of them clamp to
  // column 0, which holds 0.
  EXPECT_EQ(RunOnRows(row, 1, 0, 2.0f, 2.0f, 4, 2, -1),
            (Rows16{{0, 0, 16448, 49344}, {0, 0, 16448, 49344}}));
  // Rate 0.5 takes taps 2x and 2x + 1 at weight 128: 32896, not 32768.
  EXPECT_EQ(RunOnRows(row, 1, 0, 0.5f, 0.5f, 1, 1), (Rows16{{32896}}));
}

// At rate 2 the taps and weights follow the coordinates at any distance
// from the origin, where 32-bit source positions would have wrapped.
TEST(BilinearUpsampleTest, Rate2FarFromOriginFollowsCoordinates) {
  std::mt19937 rng(4);
  // At x min 40000, (2 * 40000 + 1) * 32768 is already past 2^31, so the general position
  // arithmetic would wrap there.
  for (int xmin : {40000, -1000001}) {
    for (int channels : {1, 3}) {
      SCOPED_TRACE(testing::Message() << "x min " << xmin << ", " << channels << " channels");
      // Integer division truncates, so -1000001 / 4 gives a row min of -250000.
      const int out_w = 38, out_h = 6, ymin = xmin / 4;
      // The input starts two columns before the first output's left tap, floor((xmin - 1) / 2),
      // and its 24 columns cover all 20 column taps of the 38 outputs.
      const int in_xmin = static_cast<int>(FloorShift(xmin - 1, 1)) - 2;
      // The five input rows start one row before the first top tap and end one row short of the
      // last bottom tap, so the bottom clamp takes part too.
      const int in_ymin = static_cast<int>(FloorShift(ymin - 1, 1)) - 1;
      const Dim in_dims[3] = {{in_xmin, 24, channels}, {in_ymin, 5, 24 * channels}, {0, channels, 1}};
      const Dim out_dims[3] = {
          {xmin, out_w, channels}, {ymin, out_h, out_w * channels}, {0, channels, 1}};
      ASSERT_NO_FATAL_FAILURE(
          ExpectBothTypesMatchReference(in_dims, out_dims, 2.0f, 2.0f, rng));
    }
  }
}

// A negative rate gives a negative step, which mirrors the sampling: at
// rate -1 output column x copies input column -x - 1.
TEST(BilinearUpsampleTest, NegativeRateMirrorsTheInput) {
  const Rows16 rows = {{10, 20, 30, 40, 50}, {60, 70, 80, 90, 100}};
  const int in_w = 5, in_h = 2;
  // The input columns are -5 to -1, where the mirrored taps -(x + 1) land.
  const Dim in_dims[3] = {{-in_w, in_w, 1}, {0, in_h, in_w}, {0, 1, 1}};
  const Dim out_dims[3] = {{0, 7, 1}, {0, in_h, 7}, {0, 1, 1}};
  TestImage<uint16_t> in(in_dims), out(out_dims);
  for (int y = 0; y < in_h; ++y) {
    for (int x = 0; x < in_w; ++x) in.all()[in.IndexOf(x - in_w, y, 0)] = rows[y][x];
  }
  // Rate -1 has step -65536, so pos(x) = -131072 (x + 1): the left tap is -(x + 1) with weight 0.
  // Rate 1 on rows gives tap y with weight 0, copying each row.
  ASSERT_EQ(Upsample<uint16_t>(in.raw(), -1.0f, 1.0f, out.raw()), 0);
  // Columns 0 .. 4 read -1 .. -5; beyond, the left edge repeats.
  const Rows16 want = {{50, 40, 30, 20, 10, 10, 10}, {100, 90, 80, 70, 60, 60, 60}};
  Rows16 got(in_h);
  for (int y = 0; y < in_h; ++y) {
    for (int x = 0; x < 7; ++x) got[y].push_back(out.all()[out.IndexOf(x, y, 0)]);
  }
  EXPECT_EQ(got, want);
}

// Negative rates on either axis or both, through every kind of body,
// against the reference; the input lies under the taps with a border.
TEST(BilinearUpsampleTest, NegativeRatesMatchReference) {
  std::mt19937 rng(5);
  const Rates kNegative[] = {{-1.5f, 2.5f}, {2.0f, -2.0f}, {-2.0f, -2.0f},
                             {-3.0f, 1.25f}, {-0.75f, -1.3f}};
  struct Shape {
    const char* name;
    int channels, x_stride, out_cextent;
  };
  // Five channels and a three-of-four layout with x stride 4 fail the interleaved test and reach
  // the general body; one to four channels reach the rate-2 bodies at rates 2 and 2.
  const Shape kShapes[] = {{"one channel", 1, 1, 1},   {"two channels", 2, 2, 2},
                           {"three channels", 3, 3, 3}, {"four channels", 4, 4, 4},
                           {"five channels", 5, 5, 5},  {"three of four, padded", 3, 4, 3}};
  for (const Rates& rates : kNegative) {
    for (const Shape& shape : kShapes) {
      for (int out_min : {0, 3, -7}) {
        SCOPED_TRACE(testing::Message() << shape.name << " rates " << rates.x << ","
                                        << rates.y << " output min " << out_min);
        const int out_w = 37, out_h = 19;
        // Taps are monotonic in the coordinate, rising or falling with the sign of the step, so
        // the taps of the first and last outputs bound all the others; hi adds one for the right
        // tap.
        auto tap_range = [](float rate, int first, int last, int* lo, int* hi) {
          const Taps a = TapsAt(first, StepFor(rate)), b = TapsAt(last, StepFor(rate));
          *lo = static_cast<int>(std::min(a.lo, b.lo));
          *hi = static_cast<int>(std::max(a.lo, b.lo)) + 1;
        };
        int x_lo, x_hi, y_lo, y_hi;
        tap_range(rates.x, out_min, out_min + out_w - 1, &x_lo, &x_hi);
        tap_range(rates.y, out_min, out_min + out_h - 1, &y_lo, &y_hi);
        // One column and row short of the taps on the low side, so the
        // clamps take part too.
        const int in_w = x_hi - x_lo, in_h = y_hi - y_lo;
        const int xs = shape.x_stride;
        const Dim in_dims[3] = {
            {x_lo + 1, in_w, xs}, {y_lo + 1, in_h, in_w * xs}, {0, shape.channels, 1}};
        const Dim out_dims[3] = {
            {out_min, out_w, xs}, {out_min, out_h, out_w * xs}, {0, shape.out_cextent, 1}};
        ASSERT_NO_FATAL_FAILURE(
            ExpectBothTypesMatchReference(in_dims, out_dims, rates.x, rates.y, rng));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Bounds queries against the closed forms of the required regions.

struct Region {
  int min, extent;
};

struct Query {
  Region in[3];
  Region out[3];
};

// Gives the low 32 bits as a signed value, as the generated code's 32-bit arithmetic does.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
// A floor shift on 32-bit values, the arithmetic shift of the generated code.
int32_t Shr(int32_t v, int bits) { return static_cast<int32_t>(FloorShift(v, bits)); }
// Floors through a double, so the quotient of a negative numerator rounds down, like Halide's
// division.
int32_t FloorDiv(int32_t a, int32_t b) {
  return static_cast<int32_t>(std::floor(static_cast<double>(a) / b));
}

// `group` is 16 for 8-bit samples and 8 for 16-bit ones.
Query ExpectedQuery(const halide_dimension_t (&in)[3], const halide_dimension_t (&out)[3],
                    float rate_x, float rate_y, int group) {
  // Computes in closed form the regions a bounds query should report; group is the number of
  // columns per vector step.
  const int32_t W = out[0].extent, H = out[1].extent, oxmin = out[0].min, oymin = out[1].min;
  bool interleaved = false;
  // Only the output's x stride is tested here, because every call in these tests gives both
  // buffers the same x stride.
  for (int c = 1; c <= 4; ++c) {
    interleaved |= out[0].stride == c && in[2].min == 0 && in[2].extent == c &&
                   in[2].stride == 1 && out[2].min == 0 && out[2].extent == c &&
                   out[2].stride == 1;
  }
  const bool rate2 = rate_x == 2.0f && rate_y == 2.0f && interleaved;
  // R follows the generator's row chunks: at least 8 rows, or a 24th of the height, rounded down
  // to even. For example H = 264 gives 11, so R = 10 and 27 tasks.
  const int32_t chunk = std::max(8, FloorDiv(H, 24));
  const int32_t R = chunk & ~1;
  // ceil(H / R) tasks for positive H; zero rows give FloorDiv(-1, R) + 1 = 0 tasks.
  const int32_t tasks = FloorDiv(H - 1, R) + 1;
  // F is the index of the last column pair: W = 20 gives 9, W = 21 gives 10.
  const int32_t F = Shr(W - 1, 1);
  // mask rounds a column count down to a whole number of vectors.
  const int32_t mask = ~(group - 1);

  auto clamp_to = [](const halide_dimension_t& d, int32_t v) {
    return std::max(d.min, std::min(d.min + d.extent - 1, v));
  };
  auto span = [](int32_t step, int32_t first, int32_t last, int32_t* lo, int32_t* hi) {
    // With a negative step the last output has the lowest taps, so the ends are swapped to keep lo
    // at or below hi.
    const int32_t f = step >= 0 ? first : last, l = step >= 0 ? last : first;
    *lo = Shr(Wrap(Wrap(int64_t{2} * f + 1) * int64_t{step} - 65536), 17);
    *hi = Shr(Wrap(Wrap(int64_t{2} * l + 1) * int64_t{step} - 65536), 17);
  };
  Query q;
  int32_t x0, x1, y0, y1;
  // At rate 2 the taps come from the coordinates: the first left tap is floor((oxmin - 1) / 2),
  // and the rows run from the first row's top tap to the last row's bottom tap, floor((oymin + H)
  // / 2).
  if (rate2) {
    const int32_t S = Shr(oxmin - 1, 1);
    const int32_t e = (oxmin & 1) == 0 ? 1 : 0;
    x0 = clamp_to(in[0], S);
    // The scratch row is computed in whole vectors from its first column, so the columns read run
    // past the last tap to the end of a vector before clamping. For rate 2, W = 20 and group 8: S
    // = -1, e = 1, F = 9, so x1 = -1 + 7 + 8 = 14.
    x1 = clamp_to(in[0], S + group - 1 + ((e + F + 1) & mask));
    y0 = clamp_to(in[1], Shr(oymin - 1, 1));
    y1 = clamp_to(in[1], Shr(oymin + H, 1));
  } else {
    int32_t lo, hi;
    span(StepFor(rate_x), oxmin, oxmin + W - 1, &lo, &hi);
    x0 = clamp_to(in[0], lo);
    x1 = clamp_to(in[0], lo + group - 1 + ((hi + 1 - lo) & mask));
    // Rows follow the chunked loop: tasks * R rows, capped at H, and the bottom tap of the last
    // one.
    span(StepFor(rate_y), oymin, oymin + std::min(H, tasks * R) - 1, &lo, &hi);
    y0 = clamp_to(in[1], lo);
    y1 = clamp_to(in[1], hi + 1);
  }
  const int32_t c0 = out[2].min, c1 = out[2].min + out[2].extent - 1;
  q.in[0] = {x0, x1 - x0 + 1};
  q.in[1] = {y0, y1 - y0 + 1};
  q.in[2] = {c0, c1 - c0 + 1};
  // The reported output extent follows the vectorised loops: column pairs at rate 2, at most W
  // rounded up to even, and otherwise whole vectors of group columns, at most W.
  const int32_t out_x = rate2 ? 2 * std::min(F, std::min(F, group - 1) + (F & mask)) + 2
                              : std::min(W, std::min(W, group) + ((W - 1) & mask));
  // U is the row count of the first chunk: R when the height reaches a chunk or the row-pair
  // bodies serve the call, otherwise the whole height.
  const int32_t U = (H >= R || rate2) ? R : H;
  q.out[0] = {oxmin, out_x};
  q.out[1] = {oymin, std::min(H, U + (tasks - 1) * R)};
  q.out[2] = {out[2].min, out[2].extent};
  return q;
}

void ExpectRewritten(const halide_buffer_t& b, const Region (&r)[3], uint32_t type_word,
                     const char* what, bool check_rows = true) {
  SCOPED_TRACE(what);
  // A bounds query rewrites the descriptor to the required region, with no host, device or flags
  // and dense strides of 1, extent 0, and extent 0 times extent 1.
  EXPECT_EQ(b.host, nullptr);
  EXPECT_EQ(b.device, 0u);
  EXPECT_EQ(b.flags, 0u);
  uint32_t word;
  // The type is compared as one 32-bit word, so its code, bits and lanes are all checked.
  std::memcpy(&word, &b.type, sizeof(word));
  EXPECT_EQ(word, type_word);
  EXPECT_EQ(b.dimensions, 3);
  int32_t stride = 1;
  for (int d = 0; d < 3; ++d) {
    // When rows are not checked, the row stride that follows still has to be the product of the
    // reported extents.
    if (d == 1 && !check_rows) {
      stride *= b.dim[1].extent;
      continue;
    }
    EXPECT_EQ(b.dim[d].min, r[d].min) << "dimension " << d;
    EXPECT_EQ(b.dim[d].extent, r[d].extent) << "dimension " << d;
    EXPECT_EQ(b.dim[d].stride, stride) << "dimension " << d;
    stride *= r[d].extent;
  }
}

template <typename T>
void RunBoundsQueries(uint32_t seed, int group, uint32_t type_word) {
  std::mt19937 rng(seed);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Negative rates mirror the sampling: the first column a call reads is
  // then the left tap of the output's last column.
  const float kRates[] = {2.0f, 2.0f,  2.0f, 2.5f, 1.5f, 3.0f,  1.3f,
                          4.0f, 1.25f, 1.0f, 0.5f, 7.7f, -1.5f, -3.0f};
  const int kLastRate = static_cast<int>(std::size(kRates)) - 1;
  // Four samples are enough: the calls here only answer bounds queries, so this storage behind the
  // descriptors is not read.
  T storage[4] = {};
  int checked = 0;
  for (int i = 0; i < 12000; ++i) {
    const int channels = uniform(1, 5);
    const bool interleaved = uniform(0, 3) != 0;
    const int xs = interleaved ? channels : uniform(1, 6);
    halide_dimension_t in_dims[3], out_dims[3];
    in_dims[0] = {uniform(-40, 40), uniform(0, 200), xs, 0};
    in_dims[1] = {uniform(-40, 40), uniform(0, 200), uniform(1, 2000), 0};
    // Non-interleaved cases draw channel mins and strides at random, so most of them fail the
    // interleaved test.
    in_dims[2] = {interleaved ? 0 : uniform(-1, 1), channels, interleaved ? 1 : uniform(1, 3), 0};
    out_dims[0] = {uniform(-300, 300), uniform(0, 500), xs, 0};
    out_dims[1] = {uniform(-300, 300), uniform(0, 800), uniform(1, 5000), 0};
    out_dims[2] = {in_dims[2].min, channels, in_dims[2].stride, 0};
    // Sometimes only some of the channels are asked for, down to none.
    if (!interleaved && uniform(0, 1) == 0) out_dims[2].extent = uniform(0, channels);
    float rate_x = kRates[uniform(0, kLastRate)], rate_y = kRates[uniform(0, kLastRate)];
    // Pairs rate 2 on both axes more often than chance would.
    if (rate_x == 2.0f && uniform(0, 1) == 0) rate_y = 2.0f;
    // One case in six replaces rate_x with an arbitrary rate from 0.7 to 9.
    if (uniform(0, 5) == 0) rate_x = std::uniform_real_distribution<float>(0.7f, 9.0f)(rng);
    const int which = uniform(0, 2);  // 0: input, 1: output, 2: both
    SCOPED_TRACE(testing::Message()
                 << "case " << i << " rates " << rate_x << "," << rate_y << " output x "
                 << out_dims[0].min << "+" << out_dims[0].extent << " y " << out_dims[1].min
                 << "+" << out_dims[1].extent << " c " << out_dims[2].min << "+"
                 << out_dims[2].extent << " x stride " << xs << " channels " << channels);

    const Query want = ExpectedQuery(in_dims, out_dims, rate_x, rate_y, group);
    Halide::Runtime::Buffer<T> in(storage, 3, in_dims);
    Halide::Runtime::Buffer<T> out(storage, 3, out_dims);
    // A null host makes a descriptor a bounds query; `which` picks the input, the output or both.
    if (which != 1) in.raw_buffer()->host = nullptr;
    if (which != 0) out.raw_buffer()->host = nullptr;
    ASSERT_EQ(Upsample<T>(in.raw_buffer(), rate_x, rate_y, out.raw_buffer()), 0);
    // An output without rows reads no input rows; outside the row-pair
    // bodies the rows reported for it end a row chunk earlier and are not
    // pinned here.
    const bool pair_bodies = rate_x == 2.0f && rate_y == 2.0f && interleaved;
    const bool check_rows = out_dims[1].extent > 0 || pair_bodies;
    if (which != 1) ExpectRewritten(*in.raw_buffer(), want.in, type_word, "input", check_rows);
    if (which != 0) ExpectRewritten(*out.raw_buffer(), want.out, type_word, "output");
    // The other descriptor is left alone.
    if (which == 0) {
      EXPECT_EQ(out.raw_buffer()->dim[0].extent, out_dims[0].extent);
    }
    if (which == 1) {
      EXPECT_EQ(in.raw_buffer()->dim[0].extent, in_dims[0].extent);
    }
    // Stops at the first failing case instead of repeating failures over thousands of cases.
    if (testing::Test::HasFailure()) return;
    ++checked;
  }
  EXPECT_GE(checked, 10000);
}

TEST(BilinearUpsampleTest, BoundsQueriesMatchRequiredRegionsU8) {
  RunBoundsQueries<uint8_t>(5, 16, 67585);
}
TEST(BilinearUpsampleTest, BoundsQueriesMatchRequiredRegionsU16) {
  RunBoundsQueries<uint16_t>(6, 8, 69633);
}

TEST(BilinearUpsampleTest, BoundsQueryExamples) {
  uint8_t storage[4] = {};
  // Both descriptors queried: 8 x 4 input, 12 x 6 output at rate 1.5.
  {
    // Every input sample lies under some tap at rate 1.5, so the region is the whole 8 x 4 input;
    // the 12 columns fit within one vector of 16, so the output keeps its own extent.
    const halide_dimension_t in_dims[3] = {{0, 8, 1, 0}, {0, 4, 8, 0}, {0, 1, 1, 0}};
    const halide_dimension_t out_dims[3] = {{0, 12, 1, 0}, {0, 6, 12, 0}, {0, 1, 1, 0}};
    Halide::Runtime::Buffer<uint8_t> in(storage, 3, in_dims), out(storage, 3, out_dims);
    in.raw_buffer()->host = nullptr;
    out.raw_buffer()->host = nullptr;
    ASSERT_EQ(vexa::BilinearUpsampleU8Halide(nullptr, in.raw_buffer(), 1.5f, 1.5f,
                                             out.raw_buffer()),
              0);
    ExpectRewritten(*in.raw_buffer(), {{0, 8}, {0, 4}, {0, 1}}, 67585, "input");
    ExpectRewritten(*out.raw_buffer(), {{0, 12}, {0, 6}, {0, 1}}, 67585, "output");
  }
  // 16-bit, one channel, output 20 x 16 over a 1000 x 1000 input.
  struct Case {
    float rate;
    int out_w;
    Region x, y;
  };
  // For rate 3 and 20 columns the step is 21845: the last output's left tap is 786419 >> 17 = 5,
  // so the scratch reads columns 0 to 6. With 21 columns that tap is 6, which passes a vector
  // boundary, so the read runs to -1 + 7 + 8 = 14.
  for (const Case& k : {Case{2.0f, 20, {0, 15}, {0, 9}}, Case{3.0f, 20, {0, 7}, {0, 6}},
                        Case{3.0f, 21, {0, 15}, {0, 6}}}) {
    uint16_t storage16[4] = {};
    const halide_dimension_t in_dims[3] = {{0, 1000, 1, 0}, {0, 1000, 1000, 0}, {0, 1, 1, 0}};
    const halide_dimension_t out_dims[3] = {{0, k.out_w, 1, 0}, {0, 16, k.out_w, 0}, {0, 1, 1, 0}};
    Halide::Runtime::Buffer<uint16_t> in(storage16, 3, in_dims), out(storage16, 3, out_dims);
    in.raw_buffer()->host = nullptr;
    ASSERT_EQ(vexa::BilinearUpsampleU16Halide(nullptr, in.raw_buffer(), k.rate, k.rate,
                                              out.raw_buffer()),
              0);
    ExpectRewritten(*in.raw_buffer(), {k.x, k.y, {0, 1}}, 69633, "input");
  }
}

// ---------------------------------------------------------------------------
// Argument checks, in their order.

struct CheckCase {
  // A case names its error code and text that its log line must contain.
  const char* name;
  int expected;
  const char* reported;  // text the error message names
  // Mutates a valid call: 8 x 4 one-channel input, 16 x 8 output, rates 1.5.
  void (*mutate)(halide_buffer_t* in, halide_buffer_t* out, float* rate_x, float* rate_y);
};

void SetType(halide_buffer_t* b, halide_type_code_t code, int bits) {
  b->type = halide_type_t(code, static_cast<uint8_t>(bits));
}

// The cases follow the order of the checks: several mutations also break a later check, and the
// expected report shows which one comes first.
const CheckCase kCheckCases[] = {
    {"input type", halide_error_code_bad_type, "Input buffer input",
     [](halide_buffer_t* in, halide_buffer_t* out, float*, float*) {
       SetType(in, halide_type_int, 8);
       SetType(out, halide_type_int, 8);  // the input is reported first
     }},
    {"input dimensions", halide_error_code_bad_dimensions, "Input buffer input",
     [](halide_buffer_t* in, halide_buffer_t* out, float*, float*) {
       // Both buffers have the wrong dimension count, and the input is reported first.
       in->dimensions = 2;
       out->dimensions = 2;
     }},
    {"output type", halide_error_code_bad_type, "Output buffer output",
     [](halide_buffer_t*, halide_buffer_t* out, float*, float*) { SetType(out, halide_type_uint, 32); }},
    {"output dimensions", halide_error_code_bad_dimensions, "Output buffer output",
     [](halide_buffer_t*, halide_buffer_t* out, float*, float*) { out->dimensions = 4; }},
    {"input x extent 0", halide_error_code_access_out_of_bounds, "Input buffer input",
     [](halide_buffer_t* in, halide_buffer_t*, float*, float*) { in->dim[0].extent = 0; }},
    {"input y extent negative", halide_error_code_access_out_of_bounds, "Input buffer input",
     [](halide_buffer_t* in, halide_buffer_t*, float*, float*) { in->dim[1].extent = -2; }},
    {"input lacks a channel", halide_error_code_access_out_of_bounds, "Input buffer input",
     [](halide_buffer_t* in, halide_buffer_t*, float*, float*) { in->dim[2].min = 1; }},
    {"input channel extent negative", halide_error_code_buffer_extents_negative, "Input buffer input",
     [](halide_buffer_t* in, halide_buffer_t* out, float*, float*) {
       // Both channel extents are negative, and the input is reported first.
       in->dim[2].extent = -1;
       out->dim[2].extent = -5;
     }},
    {"odd width at rate 2", halide_error_code_access_out_of_bounds, "Output buffer output",
     [](halide_buffer_t*, halide_buffer_t* out, float* rx, float* ry) {
       *rx = *ry = 2.0f;
       // An odd width at rates 2 and 2 on a one-channel interleaved layout is refused, since those
       // bodies write column pairs.
       out->dim[0].extent = 15;
     }},
    {"output width negative", halide_error_code_buffer_extents_negative, "Output buffer output",
     [](halide_buffer_t*, halide_buffer_t* out, float*, float*) { out->dim[0].extent = -3; }},
    {"output height negative", halide_error_code_buffer_extents_negative, "Output buffer output",
     [](halide_buffer_t*, halide_buffer_t* out, float*, float*) { out->dim[1].extent = -1; }},
    {"output channels negative", halide_error_code_buffer_extents_negative, "Output buffer output",
     [](halide_buffer_t*, halide_buffer_t* out, float*, float*) { out->dim[2].extent = -1; }},
    {"x strides differ", halide_error_code_constraint_violated, "input.stride.0",
     [](halide_buffer_t*, halide_buffer_t* out, float*, float*) { out->dim[0].stride = 2; }},
    {"input x size", halide_error_code_buffer_allocation_too_large, "input",
     [](halide_buffer_t* in, halide_buffer_t* out, float*, float*) {
       // Both x strides are raised together, so the equal-stride constraint still holds and the
       // size check is the one that fails.
       in->dim[0].stride = out->dim[0].stride = 300000000;
     }},
    {"input y size", halide_error_code_buffer_allocation_too_large, "input",
     [](halide_buffer_t* in, halide_buffer_t*, float*, float*) { in->dim[1].stride = 1000000000; }},
    {"input extents product", halide_error_code_buffer_extents_too_large, "input",
     [](halide_buffer_t* in, halide_buffer_t*, float*, float*) {
       // Rows at stride 1 keep each dimension's own span small, so only the product of the
       // extents, 50000 x 50000 = 2.5e9, is too large.
       in->dim[0].extent = in->dim[1].extent = 50000;
       in->dim[1].stride = 1;
     }},
    {"input channel size", halide_error_code_buffer_allocation_too_large, "input",
     [](halide_buffer_t* in, halide_buffer_t*, float*, float*) {
       in->dim[2].extent = 3;
       in->dim[2].stride = 1000000000;
     }},
    {"input extents product with channels", halide_error_code_buffer_extents_too_large, "input",
     [](halide_buffer_t* in, halide_buffer_t*, float*, float*) {
       // 40000 x 40000 x 2 exceeds 32 bits, while a channel stride of 0 keeps every dimension's
       // span small.
       in->dim[0].extent = in->dim[1].extent = 40000;
       in->dim[1].stride = 1;
       in->dim[2].extent = 2;
       in->dim[2].stride = 0;
     }},
    {"output y size", halide_error_code_buffer_allocation_too_large, "output",
     [](halide_buffer_t*, halide_buffer_t* out, float*, float*) { out->dim[1].stride = 1000000000; }},
    {"output extents product", halide_error_code_buffer_extents_too_large, "output",
     [](halide_buffer_t*, halide_buffer_t* out, float*, float*) {
       out->dim[0].extent = out->dim[1].extent = 50000;
       out->dim[1].stride = 1;
     }},
    {"input device dirty", halide_error_code_device_dirty_with_no_device_support, "Input buffer input",
     [](halide_buffer_t* in, halide_buffer_t* out, float*, float*) {
       // Both buffers are marked dirty on a device, and the input is reported first.
       in->flags = out->flags = halide_buffer_flag_device_dirty;
     }},
    {"output device dirty", halide_error_code_device_dirty_with_no_device_support, "Output buffer output",
     [](halide_buffer_t*, halide_buffer_t* out, float*, float*) {
       out->flags = halide_buffer_flag_device_dirty;
     }},
    {"input host null with a device", halide_error_code_host_is_null, "Input buffer input",
     [](halide_buffer_t* in, halide_buffer_t* out, float*, float*) {
       // Both buffers have no host but a device handle, and the input is reported first.
       in->host = nullptr;
       in->device = 1;
       out->host = nullptr;
       out->device = 1;
     }},
    {"output host null with a device", halide_error_code_host_is_null, "Output buffer output",
     [](halide_buffer_t*, halide_buffer_t* out, float*, float*) {
       out->host = nullptr;
       out->device = 1;
     }},
    // Calls outside the arithmetic's domain are refused after every
    // argument check.
    {"NaN rate", halide_error_code_requirement_failed, "rates",
     [](halide_buffer_t*, halide_buffer_t*, float* rx, float*) {
       *rx = std::numeric_limits<float>::quiet_NaN();
     }},
    {"zero rate", halide_error_code_requirement_failed, "rates",
     [](halide_buffer_t*, halide_buffer_t*, float*, float* ry) { *ry = 0.0f; }},
    {"negative zero rate", halide_error_code_requirement_failed, "rates",
     [](halide_buffer_t*, halide_buffer_t*, float* rx, float*) { *rx = -0.0f; }},
    {"tiny negative rate", halide_error_code_requirement_failed, "rates",
     [](halide_buffer_t*, halide_buffer_t*, float*, float* ry) { *ry = -1e-6f; }},
    {"infinite rate", halide_error_code_requirement_failed, "rates",
     [](halide_buffer_t*, halide_buffer_t*, float*, float* ry) {
       *ry = std::numeric_limits<float>::infinity();
     }},
    {"tiny rate", halide_error_code_requirement_failed, "rates",
     [](halide_buffer_t*, halide_buffer_t*, float* rx, float*) { *rx = 1e-6f; }},
    {"positions beyond 32 bits", halide_error_code_requirement_failed, "rates",
     [](halide_buffer_t*, halide_buffer_t* out, float*, float*) { out->dim[0].min = 40000; }},
    {"offsets beyond 32 bits", halide_error_code_requirement_failed, "offsets",
     [](halide_buffer_t*, halide_buffer_t* out, float* rx, float* ry) {
       *rx = *ry = 2.0f;
       // Rates 2 and 2 skip the position check, so only the offset check applies: row min
       // 200000000 times row stride 16 is 3.2e9, past INT32_MAX.
       out->dim[1].min = 200000000;
     }},
};

template <typename T>
void RunCheckCases() {
  for (const CheckCase& k : kCheckCases) {
    SCOPED_TRACE(k.name);
    const Dim in_dims[3] = {{0, 8, 1}, {0, 4, 8}, {0, 1, 1}};
    const Dim out_dims[3] = {{0, 16, 1}, {0, 8, 16}, {0, 1, 1}};
    TestImage<T> in(in_dims), out(out_dims);
    FillSentinel(in);
    FillSentinel(out);
    float rate_x = 1.5f, rate_y = 1.5f;
    // The descriptors are copied so that mutations leave the images' own buffers alone; dims go
    // into four-entry zeroed arrays so that the four-dimension case reads a zeroed fourth
    // dimension instead of memory past the array.
    halide_buffer_t in_raw = *in.raw(), out_raw = *out.raw();
    halide_dimension_t in_shape[4] = {}, out_shape[4] = {};
    std::copy(in_raw.dim, in_raw.dim + 3, in_shape);
    std::copy(out_raw.dim, out_raw.dim + 3, out_shape);
    in_raw.dim = in_shape;
    out_raw.dim = out_shape;
    k.mutate(&in_raw, &out_raw, &rate_x, &rate_y);
    vexa::ScopedLogCapture capture;
    EXPECT_EQ(Upsample<T>(&in_raw, rate_x, rate_y, &out_raw), k.expected);
    // Each refused call must log exactly one line.
    ASSERT_EQ(capture.lines().size(), 1u) << capture.text();
    EXPECT_NE(capture.lines()[0].find(k.reported), std::string::npos) << capture.lines()[0];
    // No failed call may write any part of the output's memory.
    for (size_t i = 0; i < out.count(); ++i) {
      ASSERT_EQ(out.all()[i], static_cast<T>(kSentinel)) << "output written at " << i;
    }
  }
}

TEST(BilinearUpsampleTest, ArgumentChecksReturnTheirCodesU8) { RunCheckCases<uint8_t>(); }
TEST(BilinearUpsampleTest, ArgumentChecksReturnTheirCodesU16) { RunCheckCases<uint16_t>(); }

TEST(BilinearUpsampleTest, NullBuffersAreReportedOutputFirst) {
  uint8_t storage[4] = {};
  // A valid 2 x 2 one-channel descriptor, used on one side while the other side is null.
  const halide_dimension_t dims[3] = {{0, 2, 1, 0}, {0, 2, 2, 0}, {0, 1, 1, 0}};
  Halide::Runtime::Buffer<uint8_t> buffer(storage, 3, dims);
  vexa::ScopedLogCapture capture;
  EXPECT_EQ(vexa::BilinearUpsampleU8Halide(nullptr, nullptr, 2.0f, 2.0f, nullptr),
            halide_error_code_buffer_argument_is_null);
  EXPECT_EQ(vexa::BilinearUpsampleU16Halide(nullptr, buffer.raw_buffer(), 2.0f, 2.0f, nullptr),
            halide_error_code_buffer_argument_is_null);
  EXPECT_EQ(vexa::BilinearUpsampleU8Halide(nullptr, nullptr, 2.0f, 2.0f, buffer.raw_buffer()),
            halide_error_code_buffer_argument_is_null);
  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  // With both sides null, and with only the output null, the output is reported; only when the
  // input alone is null is the input reported.
  EXPECT_NE(lines[0].find("output"), std::string::npos);
  EXPECT_NE(lines[1].find("output"), std::string::npos);
  EXPECT_NE(lines[2].find("input"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Row chunks seen through the parallel loop.

struct ParForLog {
  std::vector<int> counts;
  bool reverse = false;
};
// The parallel-for handler is a plain function pointer with no state of its own, so it reaches its
// log through this global.
ParForLog* par_for_log = nullptr;

// Runs the tasks one after another, forward or in reverse, records how many the loop had, and
// returns the first nonzero task result.
int RecordingParFor(void* user_context, halide_task_t task, int min, int size, uint8_t* closure) {
  par_for_log->counts.push_back(size);
  for (int i = 0; i < size; ++i) {
    const int index = par_for_log->reverse ? min + size - 1 - i : min + i;
    if (int result = task(user_context, index, closure)) return result;
  }
  return 0;
}

class ScopedParFor {
 public:
  explicit ScopedParFor(ParForLog* log) {
    par_for_log = log;
    // The previous handler is saved so the destructor can restore it after the calls.
    previous_ = halide_set_custom_do_par_for(RecordingParFor);
  }
  ~ScopedParFor() {
    halide_set_custom_do_par_for(previous_);
    par_for_log = nullptr;
  }

 private:
  halide_do_par_for_t previous_;
};

TEST(BilinearUpsampleTest, RowChunksAndTaskOrder) {
  struct Case {
    int height, tasks;
  };
  // Task counts follow the row chunks: height 100 has chunks of 8 rows, so 13 tasks; 500 has
  // chunks of 20, so 25; 7 fits one chunk of 8.
  const Case kCases[] = {{100, 13}, {216, 27}, {264, 27}, {500, 25}, {7, 1}, {17, 3}};
  std::mt19937 rng(7);
  for (const Case& k : kCases) {
    for (int layout : {1, 3, 5}) {  // a rate-2 body, an interleaved and the generic body
      for (float rate : {2.0f, 1.7f}) {
        SCOPED_TRACE(testing::Message() << "height " << k.height << " channels " << layout
                                        << " rate " << rate);
        // Half the height plus one input rows, so the output covers the input at about rate 2.
        const int out_w = 22, in_w = 12, in_h = k.height / 2 + 1;
        const Dim in_dims[3] = {{0, in_w, layout}, {0, in_h, in_w * layout}, {0, layout, 1}};
        const Dim out_dims[3] = {{0, out_w, layout}, {0, k.height, out_w * layout}, {0, layout, 1}};
        TestImage<uint16_t> in(in_dims), forward(out_dims), backward(out_dims);
        FillRandom(in, rng);
        FillSentinel(forward);
        FillSentinel(backward);
        ParForLog log;
        {
          ScopedParFor scoped(&log);
          ASSERT_EQ(Upsample<uint16_t>(in.raw(), rate, rate, forward.raw()), 0);
          // The second call runs the same tasks in reverse order.
          log.reverse = true;
          ASSERT_EQ(Upsample<uint16_t>(in.raw(), rate, rate, backward.raw()), 0);
        }
        // Each of the two calls must run one parallel loop with the expected number of tasks.
        EXPECT_EQ(log.counts, (std::vector<int>{k.tasks, k.tasks}));
        // Reversing the task order must not change a single sample, since no row pair straddles
        // two chunks and each task writes only its own rows.
        EXPECT_TRUE(std::equal(forward.all(), forward.all() + forward.count(), backward.all()));
        EXPECT_EQ(CompareWithReference(in, rate, rate, forward, true), 0);
      }
    }
  }
}

TEST(BilinearUpsampleTest, EmptyOutputsSucceed) {
  // Zero rows, and zero columns over eight rows: nothing is written.
  const Dim in_dims[3] = {{0, 4, 1}, {0, 4, 4}, {0, 1, 1}};
  const Dim no_rows[3] = {{0, 6, 1}, {0, 0, 8}, {0, 1, 1}};
  const Dim no_columns[3] = {{0, 0, 1}, {0, 8, 8}, {0, 1, 1}};
  for (const auto* out_dims : {&no_rows, &no_columns}) {
    // An output with a zero extent spans almost no memory, so 64 trailing samples give stray
    // writes somewhere to land and be caught.
    TestImage<uint8_t> in(in_dims), out(*out_dims, 0, 64);
    FillSentinel(out);
    // The same empty output goes through a rate-2 body and then through the general body.
    EXPECT_EQ(Upsample<uint8_t>(in.raw(), 2.0f, 2.0f, out.raw()), 0);
    EXPECT_EQ(Upsample<uint8_t>(in.raw(), 1.5f, 1.5f, out.raw()), 0);
    for (size_t i = 0; i < out.count(); ++i) {
      ASSERT_EQ(out.all()[i], static_cast<uint8_t>(kSentinel));
    }
  }
}

}  // namespace
