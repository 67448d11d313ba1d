// The generated YUV 4:2:0 to RGB kernel against a plain reference, its
// argument checks and its work split.
#include <HalideRuntime.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Yuv420ToRgbHalide.h"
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

// The standard NV12 matrix with 6 fraction bits, row-major (R, G, B rows;
// Y, U, V columns).
constexpr int16_t kNv12Matrix[9] = {64, 0, 90, 64, -22, -46, 64, 113, 0};

// The plain arithmetic: 16-bit wrapping products and sums, then a rounding
// arithmetic shift by 6 taken without wrapping, clamped to 0..255.
uint8_t Reference(const int16_t* m, int c, int y, int c0, int c1) {
  // The sum is wrapped to 16 bits before shifting. For Y = 100 and U = V = 128, R is 6400, and
  // (6400 + 32) >> 6 = 100.
  const int16_t s = static_cast<int16_t>(m[3 * c] * y + m[3 * c + 1] * (c0 - 128) +
                                         m[3 * c + 2] * (c1 - 128));
  // The rounding add is done in int, so the shift itself never wraps.
  const int v = (static_cast<int>(s) + 32) >> 6;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// A matrix descriptor over nine row-major coefficients.
struct MatrixBuffer {
  // The descriptor's host and dim pointers point into this object, so a copy would still refer to
  // the original's storage.
  explicit MatrixBuffer(const int16_t* coefficients) {
    for (int i = 0; i < 9; ++i) values[i] = coefficients[i];
    // Each dimension is {min, extent, stride, flags}. Dimension 0 is the output channel with
    // stride 3 and dimension 1 is the column with stride 1, so coefficient (c, k) sits at 3c + k,
    // as the kernel requires.
    dims[0] = {0, 3, 3, 0};
    dims[1] = {0, 3, 1, 0};
    buffer.host = reinterpret_cast<uint8_t*>(values);
    buffer.type = halide_type_of<int16_t>();
    buffer.dimensions = 2;
    buffer.dim = dims;
  }
  halide_buffer_t* raw() { return &buffer; }

  int16_t values[9];
  halide_dimension_t dims[2];
  halide_buffer_t buffer = {};
};

// One call's buffers: an rgb region of w x h at (x0, y0) and planes that
// hold exactly what it needs.
struct Frame {
  // The chroma plane covers half the rgb region in each axis, with its origin halved too.
  Frame(int w, int h, int rgb_x_stride = 3, int x0 = 0, int y0 = 0, int luma_padding = 0,
        int chroma_padding = 0, const int16_t* m = kNv12Matrix)
      : luma(halide_type_of<uint8_t>(), BufferLayout{w, h, 1, x0, y0, 0, 0, luma_padding}),
        chroma(halide_type_of<uint8_t>(),
               BufferLayout{w / 2, h / 2, 2, x0 / 2, y0 / 2, 0, 0, chroma_padding}),
        rgb(halide_type_of<uint8_t>(), BufferLayout{w, h, 3, x0, y0, 0, rgb_x_stride}),
        matrix(m) {
    // Luma is laid out with one channel, but the kernel takes a two-dimensional luma buffer, so
    // the channel dimension is dropped.
    luma.raw()->dimensions = 2;
  }
  int Run(const void* user_context = nullptr) {
    return Yuv420ToRgbHalide(user_context, luma.raw(), chroma.raw(), matrix.raw(), rgb.raw());
  }
  // Output samples that differ from the reference.
  int CountMismatches() const {
    const BufferLayout& l = rgb.layout();
    int bad = 0;
    for (int y = l.y_min; y < l.y_min + l.height; ++y) {
      for (int x = l.x_min; x < l.x_min + l.width; ++x) {
        const int yy = luma.Get(x, y, 0);
        // The arithmetic shift floors negative coordinates, matching the kernel's x / 2: for x =
        // -5 it gives -3, whereas C++ division would give -2.
        const int c0 = chroma.Get(x >> 1, y >> 1, 0);
        const int c1 = chroma.Get(x >> 1, y >> 1, 1);
        for (int c = 0; c < 3; ++c) {
          if (rgb.Get(x, y, c) != Reference(matrix.values, c, yy, c0, c1)) ++bad;
        }
      }
    }
    return bad;
  }

  GuardedBuffer luma;
  GuardedBuffer chroma;
  GuardedBuffer rgb;
  MatrixBuffer matrix;
};

TEST(Yuv420ToRgbKernelTest, EqualsReferenceForBothBodiesAndRaggedSizes) {
  std::mt19937 rng(20240611);
  struct Size {
    int w, h, x0, y0;
  };
  // Widths of 30, 34 and 66 leave partial 32-pixel steps. Heights of 6, 10 and 18 leave partial
  // four-pair tasks. The negative and offset origins test regions that do not start at 0.
  const Size sizes[] = {{2, 2, 0, 0},   {30, 6, 0, 0},  {34, 10, 0, 0}, {64, 8, 0, 0},
                        {66, 18, 0, 0}, {96, 16, 4, 2}, {34, 10, -6, -4}, {2, 34, 0, 0}};
  // The hook is created before the loops, so every run of every case is counted.
  ScopedMallocHook malloc_hook;
  for (int stride : {3, 4}) {
    for (const Size& s : sizes) {
      SCOPED_TRACE(::testing::Message() << "stride " << stride << " " << s.w << "x" << s.h
                                        << " at (" << s.x0 << ", " << s.y0 << ")");
      // Row padding makes each row stride differ from its width, so the kernel cannot rely on
      // tight rows.
      Frame f(s.w, s.h, stride, s.x0, s.y0, /*luma_padding=*/3, /*chroma_padding=*/4);
      f.luma.FillRandom(rng);
      f.chroma.FillRandom(rng);
      ASSERT_EQ(f.Run(), 0);
      EXPECT_EQ(f.CountMismatches(), 0);
      // With stride 4 the spare byte of every pixel is a canary.
      EXPECT_TRUE(f.rgb.CanariesIntact());
    }
  }
  // The scratch of a step lives on the task's stack.
  EXPECT_EQ(malloc_hook.mallocs(), 0);
}

TEST(Yuv420ToRgbKernelTest, SixteenBitSumsWrap) {
  // Large coefficients make the products and sums wrap; the kernel must
  // wrap exactly like 16-bit integers.
  std::mt19937 rng(7);
  // Full-range coefficients make the products and sums overflow 16 bits in most samples.
  std::uniform_int_distribution<int> coefficient(-32768, 32767);
  for (int trial = 0; trial < 4; ++trial) {
    int16_t m[9];
    for (int16_t& v : m) v = static_cast<int16_t>(coefficient(rng));
    Frame f(40, 6, 3, 0, 0, 0, 0, m);
    f.luma.FillRandom(rng);
    f.chroma.FillRandom(rng);
    ASSERT_EQ(f.Run(), 0);
    EXPECT_EQ(f.CountMismatches(), 0);
  }
}

TEST(Yuv420ToRgbKernelTest, TasksOfEightRowsWithTheUserContextPassedOn) {
  struct Case {
    int h;
    int tasks;
  };
  // A task covers four row pairs, that is eight rows. So 18 rows make 9 pairs and ceil(9 / 4) = 3
  // tasks, while 2 or 8 rows make one task.
  for (const Case& c : {Case{0, 0}, Case{2, 1}, Case{8, 1}, Case{18, 3}}) {
    SCOPED_TRACE(c.h);
    std::mt19937 rng(c.h);
    Frame f(34, c.h);
    f.luma.FillRandom(rng);
    f.chroma.FillRandom(rng);
    int context = 0;
    ScopedParForHook par_for(&context);
    ASSERT_EQ(f.Run(&context), 0);
    EXPECT_TRUE(par_for.user_context_ok());
    if (c.tasks == 0) {
      // With no rows there is either no parallel loop or a loop of zero tasks.
      EXPECT_TRUE(par_for.loops().empty() || par_for.loops()[0].second == 0);
    } else {
      ASSERT_EQ(par_for.loops().size(), 1u);
      EXPECT_EQ(par_for.loops()[0], std::make_pair(0, c.tasks));
      EXPECT_EQ(f.CountMismatches(), 0);
    }
  }
}

TEST(Yuv420ToRgbKernelTest, LumaBoundsQueryAnswersWithoutConverting) {
  Frame f(20, 6, 3, 2, 4);
  // A buffer with no host pointer asks the kernel for the region it would read instead of running
  // the conversion.
  QueryBuffer<2> q(halide_type_of<uint16_t>());  // the type is rewritten by the answer
  halide_buffer_t& query = q.buffer;
  ASSERT_EQ(Yuv420ToRgbHalide(nullptr, &query, f.chroma.raw(), f.matrix.raw(), f.rgb.raw()), 0);
  EXPECT_EQ(query.host, nullptr);
  EXPECT_EQ(query.type, halide_type_of<uint8_t>());
  // The luma region it needs equals the rgb region, here at (2, 4) with a size of 20 x 6.
  EXPECT_EQ(query.dim[0].min, 2);
  EXPECT_EQ(query.dim[0].extent, 20);
  EXPECT_EQ(query.dim[0].stride, 1);
  EXPECT_EQ(query.dim[1].min, 4);
  EXPECT_EQ(query.dim[1].extent, 6);
  EXPECT_TRUE(f.rgb.Untouched());
}

// One refused call: how to spoil a valid frame, the code and the words of
// the runtime's report.
struct BadCall {
  const char* what;
  std::function<void(Frame&)> spoil;
  int code;
  const char* message;
  // Stride 4 is used where the spoil needs room for a wider rgb pixel.
  int rgb_x_stride = 3;
};

TEST(Yuv420ToRgbKernelTest, RefusedCallsReturnTheirCodeAndWriteNothing) {
  static uint8_t device_dummy;
  const std::vector<BadCall> cases = {
      {"chroma of 16-bit type",
       [](Frame& f) { f.chroma.raw()->type = halide_type_of<uint16_t>(); }, -3,
       "Input buffer chroma"},
      {"luma with 3 dimensions", [](Frame& f) { f.luma.raw()->dimensions = 3; }, -43,
       "Input buffer luma"},
      {"matrix of uint16", [](Frame& f) { f.matrix.raw()->type = halide_type_of<uint16_t>(); },
       -3, "Input buffer matrix"},
      {"chroma one column short", [](Frame& f) { f.chroma.raw()->dim[0].extent -= 1; }, -4,
       "Input buffer chroma"},
      {"odd rgb x min",
       [](Frame& f) {
         // The kernel rounds the rgb min down to even. It then needs luma from one column before
         // the shifted luma's min, so the luma check fails even though luma moved by the same
         // amount.
         f.rgb.raw()->dim[0].min += 1;
         f.rgb.raw()->dim[0].extent -= 2;
         f.luma.raw()->dim[0].min += 1;
         f.luma.raw()->dim[0].extent -= 2;
       },
       -4, "Input buffer luma"},
      {"odd rgb width", [](Frame& f) { f.rgb.raw()->dim[0].extent -= 1; }, -8, "rgb.extent.0"},
      {"odd rgb height", [](Frame& f) { f.rgb.raw()->dim[1].extent -= 1; }, -8, "rgb.extent.1"},
      {"four rgb channels", [](Frame& f) { f.rgb.raw()->dim[2].extent = 4; }, -8,
       "rgb.extent.2", 4},
      {"chroma x stride 4",
       [](Frame& f) {
         // The extents are halved so the wider stride still fits in the allocation, leaving only
         // the stride constraint to fail.
         f.chroma.raw()->dim[0].stride = 4;
         f.chroma.raw()->dim[0].extent /= 2;
         f.rgb.raw()->dim[0].extent /= 2;
         f.luma.raw()->dim[0].extent /= 2;
       },
       -8, "chroma.stride.0"},
      {"odd chroma row stride", [](Frame& f) { f.chroma.raw()->dim[1].stride += 1; }, -8,
       "chroma.stride.1"},
      {"luma x stride 2", [](Frame& f) { f.luma.raw()->dim[0].stride = 2; }, -8,
       "luma.stride.0"},
      {"matrix transposed", [](Frame& f) {
         f.matrix.raw()->dim[0].stride = 1;
         f.matrix.raw()->dim[1].stride = 3;
       },
       -8, "matrix.stride.0"},
      {"rgb x stride 5",
       [](Frame& f) {
         // Two-pixel extents keep every buffer inside its memory, so the call reaches the
         // specialization failure instead of a bounds error.
         f.rgb.raw()->dim[0].stride = 5;
         f.rgb.raw()->dim[0].extent = 2;
         f.luma.raw()->dim[0].extent = 2;
         f.chroma.raw()->dim[0].extent = 1;
       },
       -31, "YuvToRgb requires a source RGB to have x_stride of 3 or 4.", 4},
      {"luma span beyond 2^31",
       [](Frame& f) { f.luma.raw()->dim[1].stride = 1 << 30; }, -5, "luma"},
      {"rgb device dirty", [](Frame& f) { f.rgb.raw()->set_device_dirty(true); }, -44,
       "Output buffer rgb"},
      {"chroma at an odd address", [](Frame& f) { f.chroma.raw()->host += 1; }, -24, "chroma"},
      {"luma with a device but no host",
       [](Frame& f) {
         // A device handle without a host pointer is not a bounds query, so the call is refused.
         f.luma.raw()->host = nullptr;
         f.luma.raw()->device = reinterpret_cast<uint64_t>(&device_dummy);
       },
       -34, "Input buffer luma"},
  };
  for (const BadCall& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937 rng(3);
    // The small 12 x 6 frame is enough for every refusal; each case builds a fresh frame before
    // spoiling it.
    Frame f(12, 6, c.rgb_x_stride);
    f.luma.FillRandom(rng);
    f.chroma.FillRandom(rng);
    c.spoil(f);
    ScopedLogCapture log;
    EXPECT_EQ(f.Run(), c.code);
    EXPECT_THAT(log.text(), HasSubstr(c.message));
    // Each refusal must log a single report and nothing more.
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
    // A refused call must leave every rgb byte as it was.
    EXPECT_TRUE(f.rgb.Untouched());
  }
}

TEST(Yuv420ToRgbKernelTest, NullBuffersAreReportedRgbMatrixLumaChroma) {
  Frame f(4, 2);
  struct Case {
    bool luma, chroma, matrix;
    const char* first;
  };
  // These cases fix the check order as rgb, matrix, luma, chroma. With everything null, rgb is
  // named first. With rgb present, matrix is named. With only chroma missing, chroma is named.
  // With luma and chroma both missing, luma is named before chroma.
  const Case cases[] = {{false, false, false, "rgb"},
                        {false, false, false, "matrix"},
                        {true, false, true, "chroma"},
                        {false, false, true, "luma"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    // Only the first case passes a null rgb.
    const bool rgb_null = std::string(c.first) == "rgb";
    ScopedLogCapture log;
    EXPECT_EQ(Yuv420ToRgbHalide(nullptr, c.luma ? f.luma.raw() : nullptr,
                                c.chroma ? f.chroma.raw() : nullptr,
                                c.matrix ? f.matrix.raw() : nullptr,
                                rgb_null ? nullptr : f.rgb.raw()),
              -12);
    // Every null argument gives the same code; only the name in the message distinguishes them.
    EXPECT_THAT(log.text(), HasSubstr(std::string("Buffer argument ") + c.first + " is nullptr"));
  }
}

}  // namespace
}  // namespace vexa
