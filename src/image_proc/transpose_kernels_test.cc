/*
 * Checks the three generated transpose kernels directly through their raw halide_buffer_t entry
 * points. Each test builds guarded input and output buffers from a BufferLayout and runs each
 * kernel in kKernels on them; the input is often the exact transposed region derived by InputFor.
 * The tests cover results against a reference comparison, allocation and threading through malloc
 * and parallel-for hooks, and the status codes and log lines of argument and bounds checks. They
 * also cover failing scratch allocations and bounds queries.
 */
#include <HalideRuntime.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "TransposeU16Halide.h"
#include "TransposeU32Halide.h"
#include "TransposeU8Halide.h"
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

using TransposeFn = int (*)(halide_buffer_t*, halide_buffer_t*);

struct TransposeKernel {
  const char* name;
  TransposeFn fn;
  int bits;
};

// Each kernel is tried with buffers of exactly its element width; bits feeds TypeOf and the
// scratch size checks.
const TransposeKernel kKernels[] = {
    {"TransposeU8Halide", &TransposeU8Halide, 8},
    {"TransposeU16Halide", &TransposeU16Halide, 16},
    {"TransposeU32Halide", &TransposeU32Halide, 32},
};

halide_type_t TypeOf(const TransposeKernel& k) {
  return halide_type_t(halide_type_uint, static_cast<uint8_t>(k.bits));
}

// The input layout holding exactly the transposed region of `out`.
BufferLayout InputFor(const BufferLayout& out) {
  // Only extents and mins swap; every other field is copied from out, so the input has the same
  // channels and channel min.
  BufferLayout in = out;
  std::swap(in.width, in.height);
  std::swap(in.x_min, in.y_min);
  return in;
}

int CountMismatches(const GuardedBuffer& in, const GuardedBuffer& out) {
  const BufferLayout& l = out.layout();
  int bad = 0;
  // Every sample of out is compared with the input read at swapped x and y. The count is of
  // samples, so one wrong three-channel pixel counts three.
  for (int c = l.c_min; c < l.c_min + l.channels; ++c)
    for (int y = l.y_min; y < l.y_min + l.height; ++y)
      for (int x = l.x_min; x < l.x_min + l.width; ++x)
        if (out.Get(x, y, c) != in.Get(y, x, c)) ++bad;
  return bad;
}

struct LayoutCase {
  const char* what;
  BufferLayout out;
  bool general;  // takes the path with a scratch block per tile
};

// The general flag marks layouts outside the kernels' interleaved fast path: five channels,
// planar, an x stride other than the channel count, or a channel min of 1. Interleaved layouts of
// 1 to 4 channels allocate nothing, including those with negative mins or padded rows.
const LayoutCase kLayouts[] = {
    {"one tile", {8, 8, 1}, false},
    {"shifted last column tile", {9, 8, 1}, false},
    {"17 x 10", {17, 10, 1}, false},
    {"two channels", {64, 37, 2, 128, 0}, false},
    {"three channels", {33, 20, 3}, false},
    {"four channels", {16, 11, 4}, false},
    {"five channels", {12, 9, 5}, true},
    {"planar", {10, 13, 2, 0, 0, 0, 0, 0, false, true}, true},
    {"x stride C + 1", {11, 9, 3, 0, 0, 0, 4}, true},
    {"channel min 1", {9, 9, 2, 0, 0, 1}, true},
    {"mins (3, -2), padded flipped rows", {19, 12, 1, 3, -2, 0, 0, 5, true}, false},
    {"negative mins, three channels", {10, 15, 3, -7, -9}, false},
};

TEST(TransposeKernelsTest, EqualsReference) {
  std::mt19937 rng(42);
  for (const TransposeKernel& k : kKernels) {
    for (const LayoutCase& lc : kLayouts) {
      SCOPED_TRACE(std::string(k.name) + " " + lc.what);
      GuardedBuffer in(TypeOf(k), InputFor(lc.out));
      GuardedBuffer out(TypeOf(k), lc.out);
      in.FillRandom(rng);
      ScopedMallocHook malloc_hook;
      ScopedParForHook par_for;
      ASSERT_EQ(k.fn(in.raw(), out.raw()), 0);
      EXPECT_EQ(CountMismatches(in, out), 0);
      EXPECT_TRUE(out.CanariesIntact());
      // Everything runs on the calling thread.
      EXPECT_TRUE(par_for.loops().empty());
      if (lc.general) {
        // One block of 8 x 8 x C elements per tile.
        const int tiles = ((lc.out.width + 7) / 8) * ((lc.out.height + 7) / 8);
        EXPECT_EQ(malloc_hook.mallocs(), tiles);
        EXPECT_EQ(malloc_hook.frees(), tiles);
        // No user context: the runtime is handed null.
        EXPECT_TRUE(malloc_hook.user_context_ok());
        // (The generated code pads heap blocks by a few bytes.)
        for (size_t bytes : malloc_hook.sizes()) {
          // Each block holds 8 x 8 x C elements; for five 8-bit channels that is 320 to 336 bytes.
          EXPECT_GE(bytes, 64u * lc.out.channels * k.bits / 8);
          EXPECT_LE(bytes, 64u * lc.out.channels * k.bits / 8 + 16);
        }
      } else {
        EXPECT_EQ(malloc_hook.mallocs(), 0);
      }
    }
  }
}

TEST(TransposeKernelsTest, LargerInputIsAccepted) {
  std::mt19937 rng(8);
  for (const TransposeKernel& k : kKernels) {
    SCOPED_TRACE(k.name);
    BufferLayout out_layout{13, 8, 2, 3, -2};
    BufferLayout in_layout = InputFor(out_layout);
    // Output x 3..15 and y -2..5 need input x -2..5 and y 3..15. The widened input, x -5..7 and y
    // 2..16, adds 3 columns before and 2 after, and one row on each side.
    in_layout.x_min -= 3;
    in_layout.width += 5;
    in_layout.y_min -= 1;
    in_layout.height += 2;
    GuardedBuffer in(TypeOf(k), in_layout);
    GuardedBuffer out(TypeOf(k), out_layout);
    in.FillRandom(rng);
    ASSERT_EQ(k.fn(in.raw(), out.raw()), 0);
    EXPECT_EQ(CountMismatches(in, out), 0);
  }
}

struct CheckCase {
  const char* what;
  BufferLayout out;
  BufferLayout in;  // width 0 and height 0: the exact transposed region
  int status;
  const char* text;
};

TEST(TransposeKernelsTest, SmallOutputsAreRejected) {
  // A 7-wide output still gets one 8-wide tile, shifted back to end at x 6 so that it starts at
  // -1. With an exact input, that column maps to input row -1.
  const CheckCase cases[] = {
      {"7 wide, input exact", {7, 8, 1}, {}, halide_error_code_access_out_of_bounds,
       "Input buffer input is accessed at -1, which is before the min (0) in dimension 1"},
      {"7 wide, input covers the widened region", {7, 8, 1, 1, 0}, {8, 8, 1},
       halide_error_code_access_out_of_bounds,
       "Output buffer output is accessed at 0, which is before the min (1) in dimension 0"},
      {"7 high, input exact", {8, 7, 1}, {}, halide_error_code_access_out_of_bounds,
       "Input buffer input is accessed at -1, which is before the min (0) in dimension 0"},
      {"width 0", {0, 8, 1, 0, 0}, {8, 8, 1, 0, -8}, halide_error_code_access_out_of_bounds,
       "Output buffer output is accessed at -8, which is before the min (0) in dimension 0"},
  };
  for (const TransposeKernel& k : kKernels) {
    for (const CheckCase& c : cases) {
      SCOPED_TRACE(std::string(k.name) + " " + c.what);
      GuardedBuffer in(TypeOf(k), c.in.width == 0 ? InputFor(c.out) : c.in);
      GuardedBuffer out(TypeOf(k), c.out);
      ScopedLogCapture log;
      // Each rejected call must return the status, log the message and leave every output sample
      // as it was.
      EXPECT_EQ(k.fn(in.raw(), out.raw()), c.status);
      EXPECT_THAT(log.text(), HasSubstr(c.text));
      EXPECT_TRUE(out.Untouched());
    }
  }
}

TEST(TransposeKernelsTest, ArgumentChecks) {
  // Only the 8-bit kernel is exercised; each case damages a valid 9 x 8 x 2 pair in one way.
  const TransposeKernel& k = kKernels[0];
  struct Case {
    const char* what;
    void (*breaks)(halide_buffer_t*& in, halide_buffer_t*& out);
    int status;
    const char* text;
  };
  // With both buffers null, the expected message names the output, so its null check is reported
  // first.
  const Case cases[] = {
      {"both null", [](halide_buffer_t*& in, halide_buffer_t*& out) { in = out = nullptr; },
       halide_error_code_buffer_argument_is_null, "Buffer argument output is"},
      {"null input", [](halide_buffer_t*& in, halide_buffer_t*&) { in = nullptr; },
       halide_error_code_buffer_argument_is_null, "Buffer argument input is"},
      {"input type", [](halide_buffer_t*& in, halide_buffer_t*&) { in->type.bits = 16; },
       halide_error_code_bad_type, "Input buffer input"},
      {"output type", [](halide_buffer_t*&, halide_buffer_t*& out) { out->type.code = halide_type_int; },
       halide_error_code_bad_type, "Output buffer output"},
      {"output dimensions", [](halide_buffer_t*&, halide_buffer_t*& out) { out->dimensions = 4; },
       halide_error_code_bad_dimensions, "Output buffer output"},
      {"input channel missing", [](halide_buffer_t*& in, halide_buffer_t*&) { in->dim[2].extent = 1; },
       halide_error_code_access_out_of_bounds, "in dimension 2"},
      {"negative output channels",
       [](halide_buffer_t*&, halide_buffer_t*& out) { out->dim[2].extent = -1; },
       halide_error_code_buffer_extents_negative, "Output buffer output"},
      {"input extent times stride",
       [](halide_buffer_t*& in, halide_buffer_t*&) { in->dim[1].stride = 1 << 29; },
       halide_error_code_buffer_allocation_too_large, "input"},
      {"input extents",
       [](halide_buffer_t*& in, halide_buffer_t*&) {
         // A channel stride of 0 keeps this dimension's extent times stride at zero. The failing
         // check is then the product of all extents, 8 x 9 x 2^26, not the per-dimension size.
         in->dim[2].extent = 1 << 26;
         in->dim[2].stride = 0;
       },
       halide_error_code_buffer_extents_too_large, "input"},
      {"output extent times stride",
       [](halide_buffer_t*&, halide_buffer_t*& out) { out->dim[1].stride = 1 << 29; },
       halide_error_code_buffer_allocation_too_large, "output"},
      {"input device dirty",
       [](halide_buffer_t*& in, halide_buffer_t*&) { in->flags |= halide_buffer_flag_device_dirty; },
       halide_error_code_device_dirty_with_no_device_support, "Input buffer input"},
      {"output host null with a device",
       [](halide_buffer_t*&, halide_buffer_t*& out) {
         out->host = nullptr;
         out->device = 1;
       },
       halide_error_code_host_is_null, "Output buffer output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BufferLayout out_layout{9, 8, 2};
    GuardedBuffer in(TypeOf(k), InputFor(out_layout));
    GuardedBuffer out(TypeOf(k), out_layout);
    halide_buffer_t* in_raw = in.raw();
    halide_buffer_t* out_raw = out.raw();
    c.breaks(in_raw, out_raw);
    ScopedLogCapture log;
    EXPECT_EQ(k.fn(in_raw, out_raw), c.status);
    // Exactly one log line is expected, so the first failing check ends the call.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_THAT(log.lines()[0], HasSubstr(c.text));
    EXPECT_TRUE(out.Untouched());
  }
}

TEST(TransposeKernelsTest, FailedScratchBlockIsReturnedNotFatal) {
  const TransposeKernel& k = kKernels[1];
  // 24 x 16 gives 3 x 2 = 6 tiles, each needing a scratch block for its five channels.
  BufferLayout out_layout{24, 16, 5};  // general path, 6 tiles
  GuardedBuffer in(TypeOf(k), InputFor(out_layout));
  GuardedBuffer out(TypeOf(k), out_layout);
  ScopedLogCapture log;
  ScopedMallocHook malloc_hook;
  // Allocations fail from index 2 on. Two blocks succeed and are freed, the third request fails,
  // and the call returns out_of_memory without asking for more, hence 3 mallocs and 2 frees.
  malloc_hook.FailFrom(2);
  EXPECT_EQ(k.fn(in.raw(), out.raw()), halide_error_code_out_of_memory);
  EXPECT_EQ(malloc_hook.mallocs(), 3);
  EXPECT_EQ(malloc_hook.frees(), 2);
}

TEST(TransposeKernelsTest, BoundsQueries) {
  for (const TransposeKernel& k : kKernels) {
    SCOPED_TRACE(k.name);
    // (output region) -> expected input answer
    struct Case {
      BufferLayout out;
      halide_dimension_t x, y, c;
    };
    // The first output, x 5..24 and y -3..7, needs input x -3..7 and y 5..24 with all three
    // channels, dense with strides 1, 11 and 11 x 20 = 220. The second, 6 x 5 at (5, -3), is
    // widened to 8 x 8 tiles ending at its far edges. Its input is x -6..1 and y 3..10, with
    // strides 1, 8 and 64.
    const Case cases[] = {
        {{20, 11, 3, 5, -3}, {-3, 11, 1}, {5, 20, 11}, {0, 3, 220}},
        {{6, 5, 3, 5, -3}, {-6, 8, 1}, {3, 8, 8}, {0, 3, 64}},
    };
    for (const Case& c : cases) {
      GuardedBuffer out(TypeOf(k), c.out);
      QueryBuffer<3> in;
      ASSERT_EQ(k.fn(&in.buffer, out.raw()), 0);
      EXPECT_EQ(in.buffer.type, TypeOf(k));
      EXPECT_EQ(in.dims[0], c.x);
      EXPECT_EQ(in.dims[1], c.y);
      EXPECT_EQ(in.dims[2], c.c);
      EXPECT_TRUE(out.Untouched());
    }
    // An output asked for with all-zero dimensions.
    QueryBuffer<3> in, out;
    ASSERT_EQ(k.fn(&in.buffer, &out.buffer), 0);
    EXPECT_EQ(out.dims[0], halide_dimension_t(-8, 8, 1));
    EXPECT_EQ(out.dims[1], halide_dimension_t(-8, 8, 8));
    EXPECT_EQ(out.dims[2], halide_dimension_t(0, 0, 64));
    EXPECT_EQ(out.buffer.type, TypeOf(k));
  }
}

}  // namespace
}  // namespace vexa
