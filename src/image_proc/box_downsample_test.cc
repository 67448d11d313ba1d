/*
 * Checks the eight compiled box downsampling kernels against a plain rounded-mean reference and
 * against the argument checks and bounds queries of their generated entry points. Each test walks
 * kKernels, whose rows_per_task and pixels_per_vector let the layouts hit whole vectors, tails,
 * whole bands and short bands. Buffers are GuardedBuffer descriptors, the input sized from the
 * output layout by InputFor, and results are compared sample by sample through Reference and
 * CountMismatches. Hooks on allocation and on the parallel loop observe scratch use, task counts
 * and the user context passed in.
 */
#include <HalideRuntime.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "BoxDownsample16xU16Halide.h"
#include "BoxDownsample16xU8Halide.h"
#include "BoxDownsample2xU16Halide.h"
#include "BoxDownsample2xU8Halide.h"
#include "BoxDownsample4xU16Halide.h"
#include "BoxDownsample4xU8Halide.h"
#include "BoxDownsample8xU16Halide.h"
#include "BoxDownsample8xU8Halide.h"
#include "base/logging.h"
#include "halide/kernel_test_util.h"

namespace vexa {
namespace {

using ::testing::HasSubstr;
using testing::BufferLayout;
using testing::GuardedBuffer;
using testing::QueryBuffer;
using testing::ScopedMallocHook;
using testing::ScopedParForHook;

using BoxFn = int (*)(const void*, halide_buffer_t*, halide_buffer_t*);

// One compiled kernel with its build parameters. rows_per_task and pixels_per_vector must equal
// the generator's 16 / F and (32 for 8-bit, 16 for 16-bit) / F, because the layout cases are sized
// from them.
struct BoxKernel {
  const char* name;
  BoxFn fn;
  int factor;
  int bits;
  int rows_per_task;
  int pixels_per_vector;
};

// Example: 4xU8 has 16 / 4 = 4 rows per task and 32 / 4 = 8 pixels per vector; 16xU16 has 1 and 16
// / 16 = 1, so every split there is a single pixel or row.
const BoxKernel kKernels[] = {
    {"BoxDownsample2xU8Halide", &BoxDownsample2xU8Halide, 2, 8, 8, 16},
    {"BoxDownsample2xU16Halide", &BoxDownsample2xU16Halide, 2, 16, 8, 8},
    {"BoxDownsample4xU8Halide", &BoxDownsample4xU8Halide, 4, 8, 4, 8},
    {"BoxDownsample4xU16Halide", &BoxDownsample4xU16Halide, 4, 16, 4, 4},
    {"BoxDownsample8xU8Halide", &BoxDownsample8xU8Halide, 8, 8, 2, 4},
    {"BoxDownsample8xU16Halide", &BoxDownsample8xU16Halide, 8, 16, 2, 2},
    {"BoxDownsample16xU8Halide", &BoxDownsample16xU8Halide, 16, 8, 1, 2},
    {"BoxDownsample16xU16Halide", &BoxDownsample16xU16Halide, 16, 16, 1, 1},
};

// One lane of unsigned samples of the kernel's width, the only element type a valid input and
// output may carry.
halide_type_t TypeOf(const BoxKernel& k) {
  return halide_type_t(halide_type_uint, static_cast<uint8_t>(k.bits));
}

// 255 or 65535. An all-maximum block gives the largest sum the kernels must hold without overflow.
uint32_t MaxSample(const BoxKernel& k) { return (1u << k.bits) - 1; }

// The input layout a box kernel needs for `out`: F times the output region,
// with the same channel range and the given pixel and row layout.
BufferLayout InputFor(const BoxKernel& k, const BufferLayout& out, int x_stride = 0,
                      int row_padding = 0, bool flip_rows = false) {
  BufferLayout in;
  // Mins and extents scale by F, but channels do not, since a block spans F columns and F rows of
  // one channel. Example: output 5 wide at x 3 with F = 4 needs input columns 12 .. 31.
  in.width = out.width * k.factor;
  in.height = out.height * k.factor;
  in.channels = out.channels;
  in.x_min = out.x_min * k.factor;
  in.y_min = out.y_min * k.factor;
  in.c_min = out.c_min;
  in.x_stride = x_stride;
  in.row_padding = row_padding;
  in.flip_rows = flip_rows;
  return in;
}

// Plain rounded box mean of the F x F block under output (x, y, c).
uint32_t Reference(const BoxKernel& k, const GuardedBuffer& in, int x, int y, int c) {
  // The 64-bit sum is divided rather than shifted; because F * F is a power of two this equals the
  // generator's shift by log2(F * F). Example F = 2, samples 1, 2, 2, 2: (7 + 2) / 4 = 2.
  const int f = k.factor;
  uint64_t sum = 0;
  for (int j = 0; j < f; ++j)
    for (int i = 0; i < f; ++i) sum += in.Get(f * x + i, f * y + j, c);
  return static_cast<uint32_t>((sum + f * f / 2) / (f * f));
}

// Counts the output samples that differ from the reference.
int CountMismatches(const BoxKernel& k, const GuardedBuffer& in, const GuardedBuffer& out) {
  // Walks the output region in absolute coordinates, mins included, so Reference reads the input
  // at F times those coordinates, where InputFor placed it.
  const BufferLayout& l = out.layout();
  int bad = 0;
  for (int c = l.c_min; c < l.c_min + l.channels; ++c)
    for (int y = l.y_min; y < l.y_min + l.height; ++y)
      for (int x = l.x_min; x < l.x_min + l.width; ++x)
        if (out.Get(x, y, c) != Reference(k, in, x, y, c)) ++bad;
  return bad;
}

// One layout case: the output layout and how the input is laid out.
struct LayoutCase {
  // in_x_stride, in_row_padding and in_flip_rows go to InputFor for the input only; the output's
  // own stride, padding and flip are fields of out.
  const char* what;
  BufferLayout out;
  int in_x_stride = 0;
  int in_row_padding = 0;
  bool in_flip_rows = false;
};

std::vector<LayoutCase> LayoutCases(const BoxKernel& k) {
  const int v = k.pixels_per_vector;
  const int r = k.rows_per_task;
  std::vector<LayoutCase> cases;
  // Dense interleaved 1 to 4 channels: whole vectors plus a tail, whole bands
  // plus a short last band, and rows shorter than one vector.
  for (int c = 1; c <= 4; ++c) {
    // 2v + 1 pixels are two whole vectors and a one-pixel tail; 2r + 1 rows are two whole bands
    // and a one-row band. For 2xU8 that is 33 x 17.
    cases.push_back({"dense", {2 * v + 1, 2 * r + 1, c}});
    // Less than one vector and one band; where v or r is 1, as for 16xU16, the extent stays 1
    // instead of 0.
    cases.push_back({"dense short", {v > 1 ? v - 1 : 1, r > 1 ? r - 1 : 1, c}});
    // Exactly one vector and one band, with no tail.
    cases.push_back({"dense exact", {v, r, c}});
  }
  // Layouts of the general body.
  cases.push_back({"x stride C + 1", {v + 3, r + 2, 3, 0, 0, 0, 4}, 4});
  // Input x stride 4 against a dense output: the input fails the interleaved test, so the general
  // body runs.
  cases.push_back({"in x stride C + 1 only", {v + 3, r + 2, 3}, 4});
  // Dense 3-channel input, output at x stride 4: the input passes the interleaved test and the
  // output does not, so the unspecialised schedule runs with the interleaved sums.
  cases.push_back({"out x stride C + 1 only", {v + 3, r + 2, 3, 0, 0, 0, 4}});
  // No interleaved body exists for five channels.
  cases.push_back({"five channels", {v + 1, r + 1, 5}});
  // Two channels starting at channel 1: the interleaved bodies require channel min 0.
  cases.push_back({"channel min 1", {v + 2, r + 1, 2, 0, 0, 1}});
  // One channel at x stride 2 fails the interleaved test, which needs the x stride to equal the
  // channel count.
  cases.push_back({"one channel x stride 2", {2 * v + 1, r + 1, 1, 0, 0, 0, 2}, 2});
  // After the three mins come x stride 0, row padding 7 and flipped rows; the input also gets
  // flipped rows, with padding 5.
  BufferLayout flipped{v + 5, 2 * r + 1, 3, 0, 0, 0, 0, 7, true};
  cases.push_back({"negative row strides, padding", flipped, 0, 5, true});
  // Nonzero x and y mins keep the one-channel interleaved body, whose test looks only at the
  // channel min.
  cases.push_back({"mins (3, 2)", {v + 1, r + 3, 1, 3, 2}});
  // The input then starts at -5F and -3F, so block indexing is checked below zero too.
  cases.push_back({"negative mins", {v + 1, r + 3, 2, -5, -3}});
  return cases;
}

TEST(BoxDownsampleTest, EqualsReferenceForEveryLayout) {
  // Fixed seeds make a failing case reproducible. The hook spans every kernel and layout, so the
  // final check compares all scratch allocations with all releases.
  std::mt19937 rng(1234);
  ScopedMallocHook malloc_hook;
  for (const BoxKernel& k : kKernels) {
    for (const LayoutCase& lc : LayoutCases(k)) {
      SCOPED_TRACE(std::string(k.name) + " " + lc.what + " " + testing::ToString(lc.out));
      GuardedBuffer in(TypeOf(k), InputFor(k, lc.out, lc.in_x_stride, lc.in_row_padding,
                                           lc.in_flip_rows));
      GuardedBuffer out(TypeOf(k), lc.out);
      in.FillRandom(rng);
      ASSERT_EQ(k.fn(nullptr, in.raw(), out.raw()), 0);
      EXPECT_EQ(CountMismatches(k, in, out), 0);
      // The tails and short bands above are where the guarded splits must stop at the region's
      // edge; the canaries around both buffers would show a stray write.
      EXPECT_TRUE(out.CanariesIntact());
      EXPECT_TRUE(in.CanariesIntact());
    }
  }
  // Scratch blocks of the general bodies are all given back.
  EXPECT_EQ(malloc_hook.mallocs(), malloc_hook.frees());
}

// Dense 1 to 4 channels select the interleaved bodies, whose scratch is on the stack; 3v + 1
// pixels add a tail vector.
TEST(BoxDownsampleTest, InterleavedBodiesUseNoHeap) {
  std::mt19937 rng(5);
  for (const BoxKernel& k : kKernels) {
    for (int c = 1; c <= 4; ++c) {
      SCOPED_TRACE(std::string(k.name) + " channels " + std::to_string(c));
      BufferLayout out_layout{3 * k.pixels_per_vector + 1, 2 * k.rows_per_task + 1, c};
      GuardedBuffer in(TypeOf(k), InputFor(k, out_layout));
      GuardedBuffer out(TypeOf(k), out_layout);
      in.FillRandom(rng);
      // Created after FillRandom, so only the kernel's own allocations are counted.
      ScopedMallocHook malloc_hook;
      ASSERT_EQ(k.fn(nullptr, in.raw(), out.raw()), 0);
      EXPECT_EQ(malloc_hook.mallocs(), 0);
    }
  }
}

TEST(BoxDownsampleTest, GeneralBodyKeepsScratchOfAFewHundredChannelsOnTheStack) {
  std::mt19937 rng(6);
  for (const BoxKernel& k : kKernels) {
    // At F = 2 the general body keeps its block sums in a heap block per vector, so no stack-only
    // expectation applies.
    if (k.factor == 2) continue;  // one heap block per vector by design
    SCOPED_TRACE(k.name);
    // 255 channels, the most for which the generator's select still picks stack scratch; more than
    // 4 channels forces the general body.
    BufferLayout out_layout{k.pixels_per_vector + 1, k.rows_per_task + 1, 255};
    GuardedBuffer in(TypeOf(k), InputFor(k, out_layout));
    GuardedBuffer out(TypeOf(k), out_layout);
    in.FillRandom(rng);
    ScopedMallocHook malloc_hook;
    ASSERT_EQ(k.fn(nullptr, in.raw(), out.raw()), 0);
    EXPECT_EQ(malloc_hook.mallocs(), 0);
    EXPECT_EQ(CountMismatches(k, in, out), 0);
  }
}

TEST(BoxDownsampleTest, LargerInputIsAccepted) {
  std::mt19937 rng(77);
  for (const BoxKernel& k : kKernels) {
    SCOPED_TRACE(k.name);
    // Output 5 x 3 x 2 at (1, 1, 1); after the widening below the input covers columns F - 1 .. 6F
    // and channels 0 .. 3.
    BufferLayout out_layout{5, 3, 2, 1, 1, 1};
    BufferLayout in_layout = InputFor(k, out_layout);
    // One extra column, row and channel on each side.
    in_layout.x_min -= 1;
    in_layout.width += 2;
    in_layout.y_min -= 1;
    in_layout.height += 2;
    in_layout.c_min -= 1;
    in_layout.channels += 2;
    GuardedBuffer in(TypeOf(k), in_layout);
    in.FillRandom(rng);
    GuardedBuffer out(TypeOf(k), out_layout);
    ASSERT_EQ(k.fn(nullptr, in.raw(), out.raw()), 0);
    EXPECT_EQ(CountMismatches(k, in, out), 0);
  }
}

// Fills the F x F block of output pixel (0, 0) so that it sums to `sum`.
void FillBlockWithSum(const BoxKernel& k, GuardedBuffer& in, uint64_t sum) {
  const int area = k.factor * k.factor;
  for (int i = 0; i < area; ++i) {
    // Each sample gets sum / area and the first sum % area get one more, so all stay in range
    // whenever sum <= max * area. Example F = 2, sum 7: 2, 2, 2, 1 in row-major order.
    const uint64_t value = sum / area + (static_cast<uint64_t>(i) < sum % area ? 1 : 0);
    in.Set(i % k.factor, i / k.factor, 0, static_cast<uint32_t>(value));
  }
}

TEST(BoxDownsampleTest, RoundsHalvesUp) {
  for (const BoxKernel& k : kKernels) {
    SCOPED_TRACE(k.name);
    const uint64_t area = k.factor * k.factor;
    // Worked for F = 4: area 16, half 8; sum 7 gives (7 + 8) >> 4 = 0, sum 8 gives 1, sum 23 gives
    // 1, sum 24 gives 2.
    const uint64_t half = area / 2;
    // The last cases use the largest sums: for 16xU16, 65535 * 256 + 128 fits the 32-bit sums, and
    // for 16xU8, 255 * 256 + 128 = 65408 fits 16 bits.
    const uint64_t max = MaxSample(k);
    // (block sum, expected sample)
    const std::vector<std::pair<uint64_t, uint32_t>> cases = {
        {0, 0},
        {half - 1, 0},
        {half, 1},
        {3 * half - 1, 1},
        {3 * half, 2},
        {max * area - half, static_cast<uint32_t>(max)},
        {max * area - half - 1, static_cast<uint32_t>(max - 1)},
        {max * area, static_cast<uint32_t>(max)},
    };
    for (const auto& [sum, expected] : cases) {
      // A single output pixel, whose block is the whole input.
      BufferLayout out_layout{1, 1, 1};
      GuardedBuffer in(TypeOf(k), InputFor(k, out_layout));
      GuardedBuffer out(TypeOf(k), out_layout);
      FillBlockWithSum(k, in, sum);
      ASSERT_EQ(k.fn(nullptr, in.raw(), out.raw()), 0);
      EXPECT_EQ(out.Get(0, 0, 0), expected) << "block sum " << sum;
    }
  }
}

TEST(BoxDownsampleTest, ExamplesOfTheFactorTwoBlocks) {
  // The 2x 8-bit kernel; one dense channel puts these blocks through the pair form. Samples are
  // set row-major: (0, 0), (1, 0), (0, 1), (1, 1).
  const BoxKernel& k = kKernels[0];
  // {0, 0, 0, 2} sums to 2 and (2 + 2) / 4 = 1; {0, 0, 0, 1} gives (1 + 2) / 4 = 0; the last block
  // sums to 1019 and (1019 + 2) / 4 = 255.
  const std::vector<std::pair<std::vector<uint32_t>, uint32_t>> cases = {
      {{0, 0, 1, 1}, 1}, {{0, 0, 0, 2}, 1}, {{0, 0, 0, 1}, 0}, {{255, 255, 255, 254}, 255}};
  for (const auto& [block, expected] : cases) {
    BufferLayout out_layout{1, 1, 1};
    GuardedBuffer in(TypeOf(k), InputFor(k, out_layout));
    GuardedBuffer out(TypeOf(k), out_layout);
    for (int i = 0; i < 4; ++i) in.Set(i % 2, i / 2, 0, block[i]);
    ASSERT_EQ(k.fn(nullptr, in.raw(), out.raw()), 0);
    EXPECT_EQ(out.Get(0, 0, 0), expected);
  }
}

TEST(BoxDownsampleTest, MaximumInputStaysAtMaximum) {
  for (const BoxKernel& k : kKernels) {
    // Counts 1 and 3 take interleaved bodies and 5 the general one; all-maximum input gives each
    // its largest sums, at most 2 * 4 * 255 = 2040 per pair sum in the 8-bit pair form.
    for (int c : {1, 3, 5}) {
      SCOPED_TRACE(std::string(k.name) + " channels " + std::to_string(c));
      BufferLayout out_layout{2 * k.pixels_per_vector + 1, k.rows_per_task + 1, c};
      GuardedBuffer in(TypeOf(k), InputFor(k, out_layout));
      GuardedBuffer out(TypeOf(k), out_layout);
      in.Fill(MaxSample(k));
      ASSERT_EQ(k.fn(nullptr, in.raw(), out.raw()), 0);
      for (int y = 0; y < out_layout.height; ++y)
        for (int x = 0; x < out_layout.width; ++x)
          for (int ch = 0; ch < c; ++ch) ASSERT_EQ(out.Get(x, y, ch), MaxSample(k));
    }
  }
}

TEST(BoxDownsampleTest, BandsOfRowsRunOnTheRuntimePoolWithTheUserContext) {
  std::mt19937 rng(99);
  // Its address is the user context; the hooks report whether each call they intercept received
  // it.
  const int context = 0;
  for (const BoxKernel& k : kKernels) {
    for (int c : {1, 3, 6}) {
      SCOPED_TRACE(std::string(k.name) + " channels " + std::to_string(c));
      // Six channels run the general body, which at F = 2 allocates, so the malloc hook sees calls
      // as well.
      BufferLayout out_layout{2 * k.pixels_per_vector + 3, 3 * k.rows_per_task + 1, c};
      GuardedBuffer in(TypeOf(k), InputFor(k, out_layout));
      in.FillRandom(rng);
      GuardedBuffer pooled(TypeOf(k), out_layout);
      // The run on the runtime's own pool gives the samples the other two runs are compared with.
      ASSERT_EQ(k.fn(&context, in.raw(), pooled.raw()), 0);

      // Tasks in reverse order on the calling thread give the same samples.
      GuardedBuffer reversed(TypeOf(k), out_layout);
      {
        ScopedParForHook par_for(&context);
        ScopedMallocHook malloc_hook(&context);
        ASSERT_EQ(k.fn(&context, in.raw(), reversed.raw()), 0);
        // Bands are ceil(H / rows_per_task); H = 3r + 1 gives four with a one-row last band, e.g.
        // r = 8: (25 + 7) / 8 = 4.
        const int bands = (out_layout.height + k.rows_per_task - 1) / k.rows_per_task;
        // A single parallel loop over all bands, starting at band 0.
        EXPECT_THAT(par_for.loops(), ::testing::ElementsAre(std::make_pair(0, bands)));
        EXPECT_TRUE(par_for.user_context_ok());
        EXPECT_TRUE(malloc_hook.user_context_ok());
      }
      // A pool of one thread too.
      GuardedBuffer single(TypeOf(k), out_layout);
      halide_set_num_threads(1);
      ASSERT_EQ(k.fn(&context, in.raw(), single.raw()), 0);
      // A count of 0 asks for the runtime's default again, so later tests run on the full pool.
      halide_set_num_threads(0);
      for (int y = 0; y < out_layout.height; ++y)
        for (int x = 0; x < out_layout.width; ++x)
          for (int ch = 0; ch < c; ++ch) {
            ASSERT_EQ(reversed.Get(x, y, ch), pooled.Get(x, y, ch));
            ASSERT_EQ(single.Get(x, y, ch), pooled.Get(x, y, ch));
          }
      EXPECT_EQ(CountMismatches(k, in, pooled), 0);
    }
  }
}

TEST(BoxDownsampleTest, EmptyOutputsSucceedWithoutWriting) {
  for (const BoxKernel& k : kKernels) {
    struct Case {
      BufferLayout out;
      int expected_tasks;
    };
    // Only y is split across tasks, so zero width still runs one task per band while zero height
    // runs none. Example r = 8: height 3 gives 0 + 1 = 1 task; r = 1 gives 3.
    const Case cases[] = {{{0, 3, 1}, 3 / k.rows_per_task + (3 % k.rows_per_task != 0)},
                          {{4, 0, 2}, 0},
                          {{4, 2, 0}, 2 / k.rows_per_task + (2 % k.rows_per_task != 0)}};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k.name) + " " + testing::ToString(c.out));
      GuardedBuffer in(TypeOf(k), InputFor(k, c.out));
      GuardedBuffer out(TypeOf(k), c.out);
      ScopedParForHook par_for;
      ASSERT_EQ(k.fn(nullptr, in.raw(), out.raw()), 0);
      int tasks = 0;
      // Summing over every recorded loop gives 0 for the zero-height case whether no loop or a
      // loop of extent 0 is recorded.
      for (const auto& loop : par_for.loops()) tasks += loop.second;
      EXPECT_EQ(tasks, c.expected_tasks);
      EXPECT_TRUE(out.Untouched());
    }
  }
}

TEST(BoxDownsampleTest, ManyChannelsTakeScratchFromTheHeapAndGiveItBack) {
  std::mt19937 rng(3);
  // Factor 2 allocates per vector in its general body; factors 4 and 8 move
  // their column sums to the heap once they exceed the stack budget.
  for (const BoxKernel& k : kKernels) {
    SCOPED_TRACE(k.name);
    // 260 channels exceed the 255 of stack scratch, so F >= 4 takes the heap path and F = 2
    // allocates per vector; mallocs > 0 confirms a heap path ran.
    BufferLayout out_layout{k.pixels_per_vector + 1, k.rows_per_task + 1, 260};
    GuardedBuffer in(TypeOf(k), InputFor(k, out_layout));
    GuardedBuffer out(TypeOf(k), out_layout);
    in.FillRandom(rng);
    ScopedMallocHook malloc_hook;
    ASSERT_EQ(k.fn(nullptr, in.raw(), out.raw()), 0);
    EXPECT_EQ(CountMismatches(k, in, out), 0);
    EXPECT_EQ(malloc_hook.mallocs(), malloc_hook.frees());
    EXPECT_GT(malloc_hook.mallocs(), 0);
  }
}

TEST(BoxDownsampleTest, FailedScratchAllocationIsReturnedNotFatal) {
  for (const BoxKernel& k : kKernels) {
    SCOPED_TRACE(k.name);
    // 300 channels put every general body on the heap; 2r rows make two bands.
    BufferLayout out_layout{k.pixels_per_vector + 1, 2 * k.rows_per_task, 300};
    GuardedBuffer in(TypeOf(k), InputFor(k, out_layout));
    GuardedBuffer out(TypeOf(k), out_layout);
    ScopedLogCapture log;
    ScopedMallocHook malloc_hook;
    malloc_hook.FailFrom(0);
    const int status = k.fn(nullptr, in.raw(), out.raw());
    // A kernel that made no allocation has nothing to fail and must succeed; otherwise the failure
    // comes back as a status and one logged message.
    if (malloc_hook.mallocs() == 0) {
      EXPECT_EQ(status, 0);
      continue;
    }
    EXPECT_EQ(status, halide_error_code_out_of_memory);
    EXPECT_THAT(log.text(), HasSubstr("Out of memory"));
  }
}

// ---- Argument checks ----

// A valid call of the factor-2 8-bit kernel that each case then breaks.
struct CheckFixture {
  // Output 6 x 4 with 3 channels. out_layout is declared before in and out, so it is set when they
  // are built from it.
  CheckFixture(const BoxKernel& k)
      : kernel(k),
        out_layout{6, 4, 3},
        in(TypeOf(k), InputFor(k, out_layout)),
        out(TypeOf(k), out_layout) {}
  const BoxKernel& kernel;
  BufferLayout out_layout;
  GuardedBuffer in;
  GuardedBuffer out;
};

struct CheckCase {
  const char* what;
  // Takes the pointers by reference so a case can null them as well as change the descriptors they
  // point to.
  void (*breaks)(CheckFixture&, halide_buffer_t*& image, halide_buffer_t*& downsampled);
  int expected_status;
  const char* expected_text;
};

// Each case breaks one thing in an otherwise valid call, or two where the order of reports is
// tested; expected_text must appear in the single logged line.
const CheckCase kCheckCases[] = {
    {"null image",
     [](CheckFixture&, halide_buffer_t*& in, halide_buffer_t*&) { in = nullptr; },
     halide_error_code_buffer_argument_is_null, "image"},
    {"both null, image reported first",
     [](CheckFixture&, halide_buffer_t*& in, halide_buffer_t*& out) {
       in = nullptr;
       out = nullptr;
     },
     halide_error_code_buffer_argument_is_null, "Buffer argument image is"},
    {"null output",
     [](CheckFixture&, halide_buffer_t*&, halide_buffer_t*& out) { out = nullptr; },
     halide_error_code_buffer_argument_is_null, "downsampled"},
    {"output type",
     [](CheckFixture&, halide_buffer_t*&, halide_buffer_t*& out) { out->type.bits = 32; },
     halide_error_code_bad_type, "Output buffer downsampled"},
    {"input type, two lanes",
     [](CheckFixture&, halide_buffer_t*& in, halide_buffer_t*&) { in->type.lanes = 2; },
     halide_error_code_bad_type, "Input buffer image"},
    {"input dimensions",
     [](CheckFixture&, halide_buffer_t*& in, halide_buffer_t*&) { in->dimensions = 2; },
     halide_error_code_bad_dimensions, "Input buffer image"},
    {"input one column short",
     [](CheckFixture&, halide_buffer_t*& in, halide_buffer_t*&) { in->dim[0].extent -= 1; },
     halide_error_code_access_out_of_bounds, "Input buffer image"},
    {"input starting one column late",
     [](CheckFixture&, halide_buffer_t*& in, halide_buffer_t*&) { in->dim[0].min += 1; },
     halide_error_code_access_out_of_bounds, "in dimension 0"},
    {"input one row short",
     [](CheckFixture&, halide_buffer_t*& in, halide_buffer_t*&) { in->dim[1].extent -= 1; },
     halide_error_code_access_out_of_bounds, "in dimension 1"},
    {"input missing a channel",
     [](CheckFixture&, halide_buffer_t*& in, halide_buffer_t*&) { in->dim[2].extent -= 1; },
     halide_error_code_access_out_of_bounds, "in dimension 2"},
    {"negative output extent",
     [](CheckFixture&, halide_buffer_t*&, halide_buffer_t*& out) { out->dim[1].extent = -1; },
     halide_error_code_buffer_extents_negative, "Output buffer downsampled"},
    {"channel stride 2 on both",
     [](CheckFixture&, halide_buffer_t*& in, halide_buffer_t*& out) {
       // Both buffers break the required channel stride of 1; the expected text names the output,
       // so its constraint is reported first and alone.
       in->dim[2].stride = 2;
       out->dim[2].stride = 2;
     },
     halide_error_code_constraint_violated, "downsampled.stride.2"},
    {"input channel stride 2",
     [](CheckFixture&, halide_buffer_t*& in, halide_buffer_t*&) { in->dim[2].stride = 2; },
     halide_error_code_constraint_violated, "image.stride.2"},
    {"output extent times stride too large",
     [](CheckFixture&, halide_buffer_t*&, halide_buffer_t*& out) {
       // Four rows at a stride of 2^30 span 2^32 elements, beyond a signed 32-bit offset.
       out->dim[1].stride = 1 << 30;
     },
     halide_error_code_buffer_allocation_too_large, "downsampled"},
    {"input extents too large",
     [](CheckFixture&, halide_buffer_t*& in, halide_buffer_t*&) {
       for (int d = 0; d < 2; ++d) {
         in->dim[d].min = 0;
         in->dim[d].extent = 1 << 16;
         // Stride 0 keeps each dimension's span at zero, so only the product of extents, 2^16 *
         // 2^16 = 2^32, is too large.
         in->dim[d].stride = 0;
       }
     },
     halide_error_code_buffer_extents_too_large, "image"},
    {"output device dirty",
     [](CheckFixture&, halide_buffer_t*&, halide_buffer_t*& out) {
       out->flags |= halide_buffer_flag_device_dirty;
     },
     halide_error_code_device_dirty_with_no_device_support, "Output buffer downsampled"},
    {"input device dirty",
     [](CheckFixture&, halide_buffer_t*& in, halide_buffer_t*&) {
       in->flags |= halide_buffer_flag_device_dirty;
     },
     halide_error_code_device_dirty_with_no_device_support, "Input buffer image"},
    {"input host null with a device",
     [](CheckFixture&, halide_buffer_t*& in, halide_buffer_t*&) {
       in->host = nullptr;
       // A device handle makes this a real buffer rather than a bounds query, so a null host is an
       // error.
       in->device = 1;
     },
     halide_error_code_host_is_null, "Input buffer image"},
};

TEST(BoxDownsampleTest, ArgumentChecksReportTheFirstFailureAndWriteNothing) {
  for (const BoxKernel& k : kKernels) {
    for (const CheckCase& c : kCheckCases) {
      SCOPED_TRACE(std::string(k.name) + ": " + c.what);
      CheckFixture f(k);
      halide_buffer_t* image = f.in.raw();
      halide_buffer_t* downsampled = f.out.raw();
      c.breaks(f, image, downsampled);
      ScopedLogCapture log;
      // One logged line and an untouched output: the checks end the call before any sample is
      // written.
      EXPECT_EQ(k.fn(nullptr, image, downsampled), c.expected_status);
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_THAT(log.lines()[0], HasSubstr(c.expected_text));
      EXPECT_TRUE(f.out.Untouched());
    }
  }
}

TEST(BoxDownsampleTest, HostDirtyFlagIsIgnoredAndKept) {
  const BoxKernel& k = kKernels[0];
  CheckFixture f(k);
  f.in.raw()->flags |= halide_buffer_flag_host_dirty;
  f.out.raw()->flags |= halide_buffer_flag_host_dirty;
  EXPECT_EQ(k.fn(nullptr, f.in.raw(), f.out.raw()), 0);
  // Flags are exactly host_dirty afterwards, so the kernel neither clears that bit nor sets any
  // other.
  EXPECT_EQ(f.in.raw()->flags, halide_buffer_flag_host_dirty);
  EXPECT_EQ(f.out.raw()->flags, halide_buffer_flag_host_dirty);
}

TEST(BoxDownsampleTest, MessageOfAShortInputNamesTheRegions) {
  const BoxKernel& k = kKernels[0];
  CheckFixture f(k);  // output 6 x 4, input 12 x 8
  // Eleven columns end at max 10, while output x 5 reads columns 10 and 11, so 11 is the first
  // access out of bounds.
  f.in.raw()->dim[0].extent = 11;
  ScopedLogCapture log;
  EXPECT_EQ(k.fn(nullptr, f.in.raw(), f.out.raw()), halide_error_code_access_out_of_bounds);
  EXPECT_THAT(log.text(), HasSubstr("Input buffer image is accessed at 11, which is beyond the "
                                    "max (10) in dimension 0"));
}

// ---- Bounds queries ----

// A descriptor with no memory: a bounds query.
TEST(BoxDownsampleTest, BoundsQueryAnswersTheRegions) {
  for (const BoxKernel& k : kKernels) {
    SCOPED_TRACE(k.name);
    const int f = k.factor;
    // Output W = 5, H = 4, C = 3 at (3, 2, 1); the input is asked for.
    BufferLayout out_layout{5, 4, 3, 3, 2, 1};
    GuardedBuffer out(TypeOf(k), out_layout);
    // A null host and no device make this a query; its int32 type and host_dirty flag are
    // overwritten and host stays null.
    QueryBuffer<3> in(halide_type_t(halide_type_int, 32));  // type is rewritten
    in.buffer.flags = halide_buffer_flag_host_dirty;
    ASSERT_EQ(k.fn(nullptr, &in.buffer, out.raw()), 0);
    EXPECT_EQ(in.buffer.type, TypeOf(k));
    EXPECT_EQ(in.buffer.host, nullptr);
    EXPECT_EQ(in.buffer.flags, 0u);
    const halide_dimension_t* d = in.dims;
    // Worked for F = 2: x (6, 10, 1), y (4, 8, 10), channels (1, 3, 1); the row stride equals the
    // x extent.
    EXPECT_EQ(d[0], halide_dimension_t(3 * f, 5 * f, 1));
    EXPECT_EQ(d[1], halide_dimension_t(2 * f, 4 * f, 5 * f));
    EXPECT_EQ(d[2], halide_dimension_t(1, 3, 1));
    EXPECT_TRUE(out.Untouched());

    // Both asked for at once: the output describes its own region.
    QueryBuffer<3> out_query(TypeOf(k));
    // Strides of 0 are filled in too: the output gets x stride 1, row stride 7 and channel stride
    // 1, and the input is sized from that region.
    out_query.dims[0] = {-2, 7, 0};
    out_query.dims[1] = {1, 2, 0};
    out_query.dims[2] = {0, 4, 0};
    QueryBuffer<3> in_query(TypeOf(k));
    ASSERT_EQ(k.fn(nullptr, &in_query.buffer, &out_query.buffer), 0);
    EXPECT_EQ(out_query.dims[0], halide_dimension_t(-2, 7, 1));
    EXPECT_EQ(out_query.dims[1], halide_dimension_t(1, 2, 7));
    EXPECT_EQ(out_query.dims[2], halide_dimension_t(0, 4, 1));
    EXPECT_EQ(in_query.dims[0], halide_dimension_t(-2 * f, 7 * f, 1));
    EXPECT_EQ(in_query.dims[1], halide_dimension_t(f, 2 * f, 7 * f));
    EXPECT_EQ(in_query.dims[2], halide_dimension_t(0, 4, 1));
  }
}

TEST(BoxDownsampleTest, BoundsQueryIgnoresTheOtherBuffersFaults) {
  // The 2x 16-bit kernel with an 8-bit output, which a real call would refuse; while the input is
  // queried it answers without that check and logs nothing, 4 columns giving extent 8.
  const BoxKernel& k = kKernels[1];
  BufferLayout out_layout{4, 4, 1};
  GuardedBuffer out(halide_type_t(halide_type_uint, 8), out_layout);  // wrong type
  QueryBuffer<3> in(TypeOf(k));
  ScopedLogCapture log;
  EXPECT_EQ(k.fn(nullptr, &in.buffer, out.raw()), 0);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(in.dims[0], halide_dimension_t(0, 8, 1));
}

}  // namespace
}  // namespace vexa
