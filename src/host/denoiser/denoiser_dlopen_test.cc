// The denoiser as a camera service uses it: libvexa_kavo.so loaded with
// dlopen, the versioned factory, the public header; the test plays the host
// (its own EGL context, its own textures and planes). The library's ERROR
// lines are seen on standard error, as a host sees them.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gpu/gles/gl_test_fixture.h"
#include "gpu/gles/hostile_host_for_test.h"
#include "gpu/gles/texture_2d.h"
#include "host/denoiser/denoiser_host_frame_for_test.h"
#include "host/gpu_host_for_test.h"
#include "host/recycled_handle_for_test.h"
#include "host/service_instance_for_test.h"
#include "kavo/spatiotemporal_denoiser.h"
#include "spatiotemporal_denoiser/denoiser_reference_for_test.h"
#include "spatiotemporal_denoiser/gl_plane_for_test.h"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using kavo::SpatiotemporalDenoiser;
using kavo::testing::Describe;
using kavo::testing::kDestroyedWithoutItsMark;
using kavo::testing::kRefusedWithoutItsMark;
using kavo::testing::IirFrame;
using kavo::testing::kSentinel;
using kavo::testing::Lines;
using kavo::testing::BurstInputs;
using kavo::testing::Nv12;
using kavo::testing::OtherTarget;
using kavo::testing::OutsideContext;
using kavo::testing::Ramp;
using kavo::testing::ScopedOutsideContext;
using kavo::testing::kOutsideContexts;
using kavo::testing::StderrOf;
using Mode = kavo::SpatiotemporalDenoiser::Mode;
using vexa::brevo::testing::Plane;
using vexa::gles::testing::HostileHost;

using Factory = kavo::testing::DenoiserFactory;

class DenoiserDlopenTest : public vexa::gles::GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    factory_ = kavo::testing::GetDenoiserFactory();
    ASSERT_NE(factory_, nullptr) << dlerror();
  }

  std::unique_ptr<SpatiotemporalDenoiser> Create(int w, int h, Mode mode) {
    return factory_({w, h, mode});
  }

  Factory factory_ = nullptr;
};

TEST_F(DenoiserDlopenTest, FactoryRefusesWhatItCannotServe) {
  struct Case {
    const char* name;
    int w, h;
    Mode mode;
    const char* line;  // empty: no line at all
  };
  const Case cases[] = {
      {"burst width not a multiple of 4", 642, 480, Mode::kBurstMode,
       "Failed to allocate BurstResources: Luma texture width needs to be "
       "divisible by 4 to support packing/unpacking. The width 642 is not "
       "(luma_size.width % 4 == 0)."},
      {"burst zero width", 0, 480, Mode::kBurstMode,
       "Failed to allocate BurstResources: Size cannot have zero in either "
       "dimension: 0x480"},
      {"IIR zero height", 640, 0, Mode::kIirMode,
       "Failed to allocate PerFrameResources: Size cannot have zero in either "
       "dimension: 640x0"},
      {"IIR negative width", -8, 480, Mode::kIirMode,
       "Failed to allocate PerFrameResources: Size cannot have a negative "
       "dimension: -8x480 (size.width > 0 && size.height > 0)"},
      // Sizes no texture can have are refused before any arithmetic on
      // them.
      {"IIR width of INT_MAX", INT_MAX, 1, Mode::kIirMode,
       "The frame size 2147483647x1 exceeds GL_MAX_TEXTURE_SIZE"},
      {"burst height of INT_MAX", 640, INT_MAX, Mode::kBurstMode,
       "The frame size 640x2147483647 exceeds GL_MAX_TEXTURE_SIZE"},
      // Every NV12 buffer of an odd height would be refused.
      {"burst odd height", 644, 481, Mode::kBurstMode,
       "Burst frames need an even height (the chroma plane has half the "
       "rows), not 644x481"},
      {"unknown mode", 640, 480, static_cast<Mode>(2), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<SpatiotemporalDenoiser> d;
    const std::string err = StderrOf([&] { d = Create(c.w, c.h, c.mode); });
    EXPECT_EQ(d, nullptr);
    if (c.line[0] == '\0') {
      EXPECT_THAT(err, IsEmpty());
    } else {
      EXPECT_THAT(err, HasSubstr(c.line));
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
  }
}

TEST_F(DenoiserDlopenTest, FactoryServesBothModes) {
  EXPECT_NE(Create(640, 480, Mode::kBurstMode), nullptr);
  // The width rule is the burst road's packing; the IIR road has none.
  EXPECT_NE(Create(642, 480, Mode::kIirMode), nullptr);
  EXPECT_NE(Create(1, 1, Mode::kIirMode), nullptr);
  // An odd height is the burst road's buffers' problem only.
  EXPECT_NE(Create(644, 481, Mode::kIirMode), nullptr);
}

TEST_F(DenoiserDlopenTest, BurstDenoisesYuvBuffersAndRefusesAWrongOutput) {
  auto d = Create(640, 480, Mode::kBurstMode);
  ASSERT_NE(d, nullptr);
  Nv12 clean(640, 480);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      clean.luma[y * 640 + x] = static_cast<uint8_t>(
          128 + 90 * std::sin(0.03f * x) * std::cos(0.02f * y));
    }
  }
  std::fill(clean.chroma.begin(), clean.chroma.end(), 128);
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 8.0f);
  std::vector<Nv12> frames(4, clean);
  for (Nv12& f : frames) {
    for (uint8_t& v : f.luma) {
      v = static_cast<uint8_t>(std::clamp<int>(std::lround(v + noise(rng)), 0, 255));
    }
  }
  std::vector<kavo::YuvBuffer> inputs;
  for (const Nv12& f : frames) inputs.push_back(f.buffer());
  const SpatiotemporalDenoiser::RunOptions options{1.0f, 2.0f, 2, false};

  Nv12 output(640, 480, /*padding=*/16);
  ASSERT_TRUE(d->RunBurstDenoise(inputs, output.buffer(), options));
  EXPECT_GT(output.Psnr(clean), frames[0].Psnr(clean) + 4.0)
      << "noisy " << frames[0].Psnr(clean) << " dB";
  for (int y = 0; y < 480; ++y) {  // the padding is never written
    EXPECT_EQ(output.luma[y * output.luma_stride + 640], kSentinel);
  }

  Nv12 wrong(640, 640);
  const std::string err = StderrOf(
      [&] { EXPECT_FALSE(d->RunBurstDenoise(inputs, wrong.buffer(), options)); });
  EXPECT_THAT(err, HasSubstr("the output buffer: the luma plane is 640 x 640"));
  EXPECT_TRUE(std::all_of(wrong.luma.begin(), wrong.luma.end(),
                          [](uint8_t b) { return b == kSentinel; }));
}

TEST_F(DenoiserDlopenTest, WrongModeCallsLogTheirLines) {
  auto burst = Create(64, 48, Mode::kBurstMode);
  auto iir = Create(64, 48, Mode::kIirMode);
  ASSERT_NE(burst, nullptr);
  ASSERT_NE(iir, nullptr);
  const SpatiotemporalDenoiser::RunOptions options{0.5f, 1.0f, 1, true};
  std::string err = StderrOf([&] {
    EXPECT_FALSE(burst->RunIirDenoise({}, {}, {}, {}, options));
  });
  EXPECT_THAT(err, HasSubstr("The STdenoiser wasn't initialized in IIR mode"));
  Nv12 frame(64, 48);
  err = StderrOf([&] {
    EXPECT_FALSE(iir->RunBurstDenoise({frame.buffer(), frame.buffer()},
                                      frame.buffer(), options));
  });
  EXPECT_THAT(err, HasSubstr("The STdenoiser wasn't initialized in burst mode"));
}

TEST_F(DenoiserDlopenTest, IirResetWithoutPassesReturnsASmoothInput) {
  auto d = Create(64, 48, Mode::kIirMode);
  ASSERT_NE(d, nullptr);
  const Plane luma = Ramp(64, 48, 1, 2, 1);
  const Plane chroma = Ramp(32, 24, 2, 2, 1);
  const IirFrame frame(luma, chroma);
  ASSERT_TRUE(frame.Run(*d, {0.9f, 2.0f, 0, true}));
  EXPECT_EQ(frame.OutLuma().data, luma.data);
  EXPECT_EQ(frame.OutChroma().data, chroma.data);
}

TEST_F(DenoiserDlopenTest, SuccessiveIirCallsKeepTheirState) {
  auto d = Create(64, 48, Mode::kIirMode);
  ASSERT_NE(d, nullptr);
  const Plane a_luma = Ramp(64, 48, 1, 2, 1);
  const Plane a_chroma = Ramp(32, 24, 2, 2, 1);
  Plane b_luma = Ramp(64, 48, 1, 3, 2);
  Plane b_chroma = Ramp(32, 24, 2, 1, 3);
  // The first call has no history: whatever `reset_temporal_buffer` says,
  // it returns the (smooth) frame itself.
  const IirFrame a(a_luma, a_chroma);
  ASSERT_TRUE(a.Run(*d, {1.0f, 2.0f, 0, false}));
  EXPECT_EQ(a.OutLuma().data, a_luma.data);

  // Convergence 0: the current frame only.
  const IirFrame b(b_luma, b_chroma);
  ASSERT_TRUE(b.Run(*d, {0.0f, 2.0f, 0, false}));
  EXPECT_EQ(b.OutLuma().data, b_luma.data);
  EXPECT_EQ(b.OutChroma().data, b_chroma.data);

  // Convergence 1: the kept state (B now) clamped into A's local range.
  const IirFrame a_again(a_luma, a_chroma);
  ASSERT_TRUE(a_again.Run(*d, {1.0f, 2.0f, 0, false}));
  const Plane expected_luma =
      vexa::brevo::testing::TemporalPass(a_luma, b_luma, 1.0f);
  const Plane expected_chroma =
      vexa::brevo::testing::TemporalPass(a_chroma, b_chroma, 1.0f);
  ASSERT_NE(expected_luma.data, a_luma.data);
  const Plane got_luma = a_again.OutLuma();
  const Plane got_chroma = a_again.OutChroma();
  for (size_t i = 0; i < got_luma.data.size(); ++i) {
    ASSERT_LE(std::abs(got_luma.data[i] - expected_luma.data[i]), 1) << i;
  }
  for (size_t i = 0; i < got_chroma.data.size(); ++i) {
    ASSERT_LE(std::abs(got_chroma.data[i] - expected_chroma.data[i]), 1) << i;
  }
}

TEST_F(DenoiserDlopenTest, IirRefusesBadTexturesWithALine) {
  auto d = Create(64, 48, Mode::kIirMode);
  ASSERT_NE(d, nullptr);
  const IirFrame good(Ramp(64, 48, 1, 2, 1), Ramp(32, 24, 2, 2, 1));
  const vexa::gles::Texture2D small(GL_R8, 32, 48, 1);
  // Shared-exponent RGB: sampleable, never colour-renderable in ES 3.0.
  GLuint rgb9_e5 = 0;
  glGenTextures(1, &rgb9_e5);
  glBindTexture(GL_TEXTURE_2D, rgb9_e5);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGB9_E5, 32, 24);
  glBindTexture(GL_TEXTURE_2D, 0);
  kavo::Texture2DDescriptor not_renderable;
  not_renderable.id = static_cast<GLint>(rgb9_e5);
  not_renderable.internal_format = GL_RGB9_E5;
  not_renderable.width = 32;
  not_renderable.height = 24;
  kavo::Texture2DDescriptor none;  // id -1
  kavo::Texture2DDescriptor zero = Describe(good.in_luma);
  zero.id = 0;
  kavo::Texture2DDescriptor unknown = Describe(good.out_luma);
  unknown.id = 4242;
  struct Case {
    const char* name;
    kavo::Texture2DDescriptor in_luma, in_chroma, out_luma, out_chroma;
    const char* line;
  };
  const Case cases[] = {
      {"input luma -1", none, Describe(good.in_chroma), Describe(good.out_luma),
       Describe(good.out_chroma), "The input luma texture is not given"},
      {"input luma 0", zero, Describe(good.in_chroma), Describe(good.out_luma),
       Describe(good.out_chroma), "The input luma texture is not given"},
      {"output luma not a texture", Describe(good.in_luma),
       Describe(good.in_chroma), unknown, Describe(good.out_chroma),
       "The output luma texture name 4242 is not a texture."},
      {"input luma of another size", Describe(small), Describe(good.in_chroma),
       Describe(good.out_luma), Describe(good.out_chroma),
       "The input luma texture is 32x48, but the denoiser was set up for 64x48."},
      {"output chroma not renderable", Describe(good.in_luma),
       Describe(good.in_chroma), Describe(good.out_luma), not_renderable,
       "cannot be rendered to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string err = StderrOf([&] {
      EXPECT_FALSE(d->RunIirDenoise(c.in_luma, c.in_chroma, c.out_luma,
                                    c.out_chroma, {0.5f, 2.0f, 1, true}));
    });
    EXPECT_THAT(err, HasSubstr(c.line));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(good.OutLuma().data, Plane(64, 48, 1, kSentinel).data);
    EXPECT_EQ(good.OutChroma().data, Plane(32, 24, 2, kSentinel).data);
  }
  glDeleteTextures(1, &rgb9_e5);
}

// Host memory that cannot be read or written: touching it ends the test
// with SIGSEGV.
struct Inaccessible {
  Inaccessible() {
    bytes = static_cast<uint8_t*>(mmap(nullptr, kSize, PROT_NONE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  }
  ~Inaccessible() { munmap(bytes, kSize); }
  static constexpr size_t kSize = 1 << 20;
  uint8_t* bytes;
};

TEST_F(DenoiserDlopenTest, BurstRefusesBadPlanesWithoutTouchingThem) {
  auto d = Create(64, 48, Mode::kBurstMode);
  ASSERT_NE(d, nullptr);
  const Inaccessible memory;
  ASSERT_NE(memory.bytes, MAP_FAILED);
  kavo::YuvBuffer good;
  good.planes[0] = {64, 48, 64, memory.bytes};
  good.planes[1] = {64, 24, 64, memory.bytes + 64 * 48};
  struct Case {
    const char* name;
    bool output;  // the bad buffer is the output, not the second input
    int plane;
    kavo::YuvBuffer::Plane value;
    const char* line;
  };
  const Case cases[] = {
      {"null luma", false, 0, {64, 48, 64, nullptr},
       "input frame 1: the luma plane has no data."},
      {"null output chroma", true, 1, {64, 24, 64, nullptr},
       "the output buffer: the chroma plane has no data."},
      {"chroma width as U,V pairs", false, 1, {32, 24, 64, memory.bytes},
       "input frame 1: the chroma plane is 32 x 24 but the denoiser was "
       "created for 64 x 24."},
      {"luma too wide", false, 0, {128, 48, 128, memory.bytes},
       "the luma plane is 128 x 48"},
      {"output luma too short", true, 0, {64, 40, 64, memory.bytes},
       "the output buffer: the luma plane is 64 x 40"},
      {"luma stride below its width", false, 0, {64, 48, 63, memory.bytes},
       "has a stride of 63 bytes, less than its width of 64."},
      {"negative chroma stride", true, 1, {64, 24, -64, memory.bytes},
       "has a stride of -64 bytes"},
      {"negative luma width", false, 0, {-64, 48, 64, memory.bytes},
       "the luma plane is -64 x 48"},
      {"chroma one byte too wide", false, 1, {65, 24, 65, memory.bytes},
       "input frame 1: the chroma plane is 65 x 24 but the denoiser was "
       "created for 64 x 24."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<kavo::YuvBuffer> inputs = {good, good};
    kavo::YuvBuffer output = good;
    (c.output ? output : inputs[1]).planes[c.plane] = c.value;
    const std::string err = StderrOf([&] {
      EXPECT_FALSE(d->RunBurstDenoise(inputs, output, {1.0f, 2.0f, 1, false}));
    });
    EXPECT_THAT(err, HasSubstr(c.line));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// Options no frame can use, and bursts longer than the stated limit, are
// refused with one line before anything is drawn: outputs keep their
// bytes and the IIR state stays the last good frame's.
TEST_F(DenoiserDlopenTest, RunOptionsNoFrameCanUseAreRefused) {
  auto burst = Create(64, 48, Mode::kBurstMode);
  auto iir = Create(64, 48, Mode::kIirMode);
  auto fresh = Create(64, 48, Mode::kIirMode);
  ASSERT_NE(burst, nullptr);
  ASSERT_NE(iir, nullptr);
  ASSERT_NE(fresh, nullptr);
  const Plane a_luma = Ramp(64, 48, 1, 2, 1), a_chroma = Ramp(32, 24, 2, 2, 1);
  const Plane b_luma = Ramp(64, 48, 1, 3, 2), b_chroma = Ramp(32, 24, 2, 1, 3);
  const IirFrame a(a_luma, a_chroma), b(b_luma, b_chroma);
  ASSERT_TRUE(a.Run(*iir, {0.5f, 2.0f, 0, true}));
  const Plane a_out = a.OutLuma();
  Nv12 frame(64, 48), output(64, 48);
  for (size_t i = 0; i < frame.luma.size(); ++i) frame.luma[i] = static_cast<uint8_t>(i);

  const float kNaN = std::nanf("");
  for (float strength : {kNaN, INFINITY, -1.0f}) {
    SCOPED_TRACE(strength);
    const SpatiotemporalDenoiser::RunOptions options{0.5f, strength, 1, false};
    std::string err = StderrOf([&] { EXPECT_FALSE(a.Run(*iir, options)); });
    EXPECT_THAT(err, HasSubstr("RunIirDenoise: spatial_strength is "));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    err = StderrOf([&] {
      EXPECT_FALSE(burst->RunBurstDenoise({frame.buffer(), frame.buffer()},
                                          output.buffer(), options));
    });
    EXPECT_THAT(err, HasSubstr("RunBurstDenoise: spatial_strength is "));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(a.OutLuma().data, a_out.data);
    EXPECT_TRUE(std::all_of(output.luma.begin(), output.luma.end(),
                            [](uint8_t v) { return v == kSentinel; }));
  }

  const std::vector<kavo::YuvBuffer> too_long(SpatiotemporalDenoiser::kMaxBurstFrames + 1,
                                              frame.buffer());
  const std::string err = StderrOf([&] {
    EXPECT_FALSE(burst->RunBurstDenoise(too_long, output.buffer(), {0.5f, 2.0f, 1, false}));
  });
  EXPECT_THAT(err, HasSubstr("RunBurstDenoise: a burst of 65 frames is longer than the "
                             "64 it may have"));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  const std::vector<kavo::YuvBuffer> longest(SpatiotemporalDenoiser::kMaxBurstFrames,
                                             frame.buffer());
  EXPECT_TRUE(burst->RunBurstDenoise(longest, output.buffer(), {0.5f, 2.0f, 1, false}));

  // The next frame blends with frame a's state, as on a fresh instance.
  ASSERT_TRUE(a.Run(*fresh, {0.5f, 2.0f, 0, true}));
  ASSERT_TRUE(b.Run(*fresh, {1.0f, 2.0f, 0, false}));
  const Plane expected = b.OutLuma();
  ASSERT_TRUE(b.Run(*iir, {1.0f, 2.0f, 0, false}));
  EXPECT_EQ(b.OutLuma().data, expected.data);
}

// A host in the middle of its own rendering: whatever GL state it left set,
// creation, both roads and destruction give the clean context's bytes, and
// leave that state as it was (a pending error included).
TEST_F(DenoiserDlopenTest, HostStateChangesNoResultAndSurvivesEveryCall) {
  const BurstInputs burst_inputs(64, 48);
  const std::vector<kavo::YuvBuffer>& inputs = burst_inputs.buffers;
  const Plane luma = Ramp(64, 48, 1, 2, 1);
  const Plane chroma = Ramp(32, 24, 2, 2, 1);
  struct Results {
    std::vector<uint8_t> luma, chroma;
    Plane iir_luma, iir_chroma;
  };
  const auto create_run_destroy = [&](HostileHost* host, int state) {
    Nv12 output(64, 48);
    const IirFrame frame(luma, chroma);
    if (host != nullptr) host->Set(state);
    auto burst = Create(64, 48, Mode::kBurstMode);
    auto iir = Create(64, 48, Mode::kIirMode);
    EXPECT_NE(burst, nullptr);
    EXPECT_NE(iir, nullptr);
    if (burst != nullptr && iir != nullptr) {
      EXPECT_TRUE(burst->RunBurstDenoise(inputs, output.buffer(),
                                         {1.0f, 2.0f, 2, false}));
      EXPECT_TRUE(frame.Run(*iir, {0.5f, 2.0f, 2, true}));
    }
    burst.reset();
    iir.reset();
    if (host != nullptr) {
      host->ExpectKept(state);
      host->Reset(state);
    }
    return Results{output.luma, output.chroma, frame.OutLuma(),
                   frame.OutChroma()};
  };
  const Results clean = create_run_destroy(nullptr, 0);
  HostileHost host;
  for (int i = 0; i < host.size(); ++i) {
    SCOPED_TRACE(host.name(i));
    const Results hostile = create_run_destroy(&host, i);
    EXPECT_EQ(hostile.luma, clean.luma);
    EXPECT_EQ(hostile.chroma, clean.chroma);
    EXPECT_EQ(hostile.iir_luma.data, clean.iir_luma.data);
    EXPECT_EQ(hostile.iir_chroma.data, clean.iir_chroma.data);
  }
}

// The service's GL names exist only in the context it was created with.
// Without a context no GL call may be made, and in another (a second
// context of the host, sharing nothing) the same names may be the host's
// own objects. In either case every call refuses in one line (the output
// planes and textures untouched), creation refuses too where no context is
// current, and destruction says in one line that it leaves the GL objects
// and deletes none of the current context's objects; the other instances
// work again in their own context.
TEST_F(DenoiserDlopenTest, OutsideItsContextEveryEntryRefusesInOneLine) {
  const BurstInputs burst_inputs(64, 48);
  const std::vector<kavo::YuvBuffer>& inputs = burst_inputs.buffers;
  for (const OutsideContext& c : kOutsideContexts) {
    SCOPED_TRACE(c.name);
    auto burst = Create(64, 48, Mode::kBurstMode);
    auto iir = Create(64, 48, Mode::kIirMode);
    auto doomed = Create(64, 48, Mode::kBurstMode);
    ASSERT_NE(burst, nullptr);
    ASSERT_NE(iir, nullptr);
    ASSERT_NE(doomed, nullptr);
    Nv12 output(64, 48);
    const IirFrame frame(Ramp(64, 48, 1, 2, 1), Ramp(32, 24, 2, 2, 1));
    {
      const ScopedOutsideContext outside(c);
      if (!c.other_context) {
        std::unique_ptr<SpatiotemporalDenoiser> created;
        const std::string err =
            StderrOf([&] { created = Create(64, 48, Mode::kIirMode); });
        EXPECT_EQ(created, nullptr);
        EXPECT_THAT(err, HasSubstr(std::string("CreateInstance: ") + c.refusal));
        EXPECT_EQ(Lines(err), 1) << err;
      }
      std::string err = StderrOf([&] {
        EXPECT_FALSE(burst->RunBurstDenoise(inputs, output.buffer(),
                                            {1.0f, 2.0f, 2, false}));
      });
      EXPECT_THAT(err, HasSubstr(std::string("RunBurstDenoise: ") + c.refusal));
      EXPECT_EQ(Lines(err), 1) << err;
      err = StderrOf(
          [&] { EXPECT_FALSE(frame.Run(*iir, {0.5f, 2.0f, 1, true})); });
      EXPECT_THAT(err, HasSubstr(std::string("RunIirDenoise: ") + c.refusal));
      EXPECT_EQ(Lines(err), 1) << err;
      err = StderrOf([&] { doomed.reset(); });
      EXPECT_THAT(err, HasSubstr(c.destruction));
      EXPECT_EQ(Lines(err), 1) << err;
      EXPECT_EQ(outside.FirstMissing(), "");
    }
    EXPECT_TRUE(std::all_of(output.luma.begin(), output.luma.end(),
                            [](uint8_t b) { return b == kSentinel; }));
    EXPECT_TRUE(std::all_of(output.chroma.begin(), output.chroma.end(),
                            [](uint8_t b) { return b == kSentinel; }));
    EXPECT_EQ(frame.OutLuma().data, Plane(64, 48, 1, kSentinel).data);
    EXPECT_EQ(frame.OutChroma().data, Plane(32, 24, 2, kSentinel).data);
    EXPECT_TRUE(burst->RunBurstDenoise(inputs, output.buffer(),
                                       {1.0f, 2.0f, 2, false}));
    EXPECT_FALSE(std::all_of(output.luma.begin(), output.luma.end(),
                             [](uint8_t b) { return b == kSentinel; }));
    EXPECT_TRUE(frame.Run(*iir, {0.5f, 2.0f, 1, true}));
    EXPECT_NE(frame.OutLuma().data, Plane(64, 48, 1, kSentinel).data);
  }
}

// A capture the host runs with a program it has deleted (legal while the
// program stays current) could never resume once a call switched programs,
// so creation and both roads refuse in one line before pausing it or
// switching: it keeps recording the host's draws, its program current and
// no error raised. Destruction switches no programs and goes ahead.
TEST_F(DenoiserDlopenTest, ACaptureWithADeletedProgramIsRefusedNotStranded) {
  const BurstInputs burst_inputs(64, 48);
  const std::vector<kavo::YuvBuffer>& inputs = burst_inputs.buffers;
  auto burst = Create(64, 48, Mode::kBurstMode);
  auto iir = Create(64, 48, Mode::kIirMode);
  auto doomed = Create(64, 48, Mode::kIirMode);
  ASSERT_NE(burst, nullptr);
  ASSERT_NE(iir, nullptr);
  ASSERT_NE(doomed, nullptr);
  Nv12 output(64, 48);
  const IirFrame frame(Ramp(64, 48, 1, 2, 1), Ramp(32, 24, 2, 2, 1));
  const std::string refusal = kavo::testing::kCaptureWithDeletedProgram;
  HostileHost host;
  host.BeginCaptureWithDeletedProgram();
  std::unique_ptr<SpatiotemporalDenoiser> created;
  std::string err =
      StderrOf([&] { created = Create(64, 48, Mode::kIirMode); });
  EXPECT_EQ(created, nullptr);
  EXPECT_THAT(err, HasSubstr("CreateInstance" + refusal));
  EXPECT_EQ(Lines(err), 1) << err;
  host.ExpectCaptureWithDeletedProgramRunning();
  err = StderrOf([&] {
    EXPECT_FALSE(burst->RunBurstDenoise(inputs, output.buffer(),
                                        {1.0f, 2.0f, 2, false}));
  });
  EXPECT_THAT(err, HasSubstr("RunBurstDenoise" + refusal));
  EXPECT_EQ(Lines(err), 1) << err;
  host.ExpectCaptureWithDeletedProgramRunning();
  err = StderrOf([&] { EXPECT_FALSE(frame.Run(*iir, {0.5f, 2.0f, 1, true})); });
  EXPECT_THAT(err, HasSubstr("RunIirDenoise" + refusal));
  EXPECT_EQ(Lines(err), 1) << err;
  host.ExpectCaptureWithDeletedProgramRunning();
  err = StderrOf([&] { doomed.reset(); });
  EXPECT_EQ(err, "");
  host.ExpectCaptureWithDeletedProgramRunning();
  host.EndCaptureWithDeletedProgram();
  EXPECT_TRUE(std::all_of(output.luma.begin(), output.luma.end(),
                          [](uint8_t b) { return b == kSentinel; }));
  EXPECT_EQ(frame.OutLuma().data, Plane(64, 48, 1, kSentinel).data);
  // Refused, not broken: both roads serve once the capture has ended.
  EXPECT_TRUE(burst->RunBurstDenoise(inputs, output.buffer(),
                                     {1.0f, 2.0f, 2, false}));
  EXPECT_TRUE(frame.Run(*iir, {0.5f, 2.0f, 1, true}));
  EXPECT_NE(frame.OutLuma().data, Plane(64, 48, 1, kSentinel).data);
}

// Both roads refuse in one line, the output plane and textures untouched.
void ExpectRefusedWithoutTheirMarks(SpatiotemporalDenoiser& burst,
                                    SpatiotemporalDenoiser& iir,
                                    const std::vector<kavo::YuvBuffer>& inputs,
                                    const IirFrame& frame) {
  Nv12 output(64, 48);
  const Plane luma_before = frame.OutLuma();
  std::string err = StderrOf([&] {
    EXPECT_FALSE(burst.RunBurstDenoise(inputs, output.buffer(),
                                       {1.0f, 2.0f, 2, false}));
  });
  EXPECT_THAT(err, HasSubstr(std::string("RunBurstDenoise: ") +
                             kRefusedWithoutItsMark));
  EXPECT_EQ(Lines(err), 1) << err;
  err = StderrOf([&] { EXPECT_FALSE(frame.Run(iir, {0.5f, 2.0f, 1, true})); });
  EXPECT_THAT(err,
              HasSubstr(std::string("RunIirDenoise: ") + kRefusedWithoutItsMark));
  EXPECT_EQ(Lines(err), 1) << err;
  EXPECT_TRUE(std::all_of(output.luma.begin(), output.luma.end(),
                          [](uint8_t b) { return b == kSentinel; }));
  EXPECT_EQ(frame.OutLuma().data, luma_before.data);
}

// EGL may give a later context the handle of a destroyed one. Instances
// outliving their context (the header asks hosts not to let them) tell that
// later context from their own: both roads refuse in one line, the output
// planes and textures untouched, and destruction deletes none of the later
// context's objects, though they carry every name the instances hold.
TEST_F(DenoiserDlopenTest, InALaterContextWithItsContextsHandleEveryEntryRefuses) {
  const BurstInputs burst_inputs(64, 48);
  const std::vector<kavo::YuvBuffer>& inputs = burst_inputs.buffers;
  std::unique_ptr<SpatiotemporalDenoiser> burst, iir;
  EGLContext first_handle = EGL_NO_CONTEXT;
  kavo::testing::ObjectNames::Bounds bounds{};
  {
    const vexa::gles::testing::ScopedOtherContext first;
    first_handle = eglGetCurrentContext();
    burst = Create(64, 48, Mode::kBurstMode);
    iir = Create(64, 48, Mode::kIirMode);
    ASSERT_NE(burst, nullptr);
    ASSERT_NE(iir, nullptr);
    bounds = kavo::testing::ObjectNames::HighestInUse();
  }  // The host destroys the instances' context first.
  const vexa::gles::testing::ScopedOtherContext later;
  const kavo::testing::ScopedRecycledHandle recycled(eglGetCurrentContext(),
                                                     first_handle);
  const kavo::testing::ObjectNames host_objects(bounds);
  Nv12 output(64, 48);
  const IirFrame frame(Ramp(64, 48, 1, 2, 1), Ramp(32, 24, 2, 2, 1));
  ExpectRefusedWithoutTheirMarks(*burst, *iir, inputs, frame);
  for (auto* service : {&burst, &iir}) {
    const std::string err = StderrOf([&] { service->reset(); });
    EXPECT_THAT(err, HasSubstr(kDestroyedWithoutItsMark));
    EXPECT_EQ(Lines(err), 1) << err;
  }
  EXPECT_EQ(host_objects.FirstMissing(), "");
  EXPECT_TRUE(std::all_of(output.luma.begin(), output.luma.end(),
                          [](uint8_t b) { return b == kSentinel; }));
  EXPECT_EQ(frame.OutLuma().data, Plane(64, 48, 1, kSentinel).data);
  // Telling the contexts apart raised no error in the later one.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Instances made in the later context before anything else there get the
// very names of the first ones' marks (a vertex array and its buffer):
// only where each mark points in its buffer tells them apart. The first
// instances still refuse there while the second ones serve.
TEST_F(DenoiserDlopenTest, LaterInstancesWithTheSameMarkNamesDoNotLetTheFirstIn) {
  const BurstInputs burst_inputs(64, 48);
  const std::vector<kavo::YuvBuffer>& inputs = burst_inputs.buffers;
  std::unique_ptr<SpatiotemporalDenoiser> burst, iir;
  EGLContext first_handle = EGL_NO_CONTEXT;
  {
    const vexa::gles::testing::ScopedOtherContext first;
    first_handle = eglGetCurrentContext();
    burst = Create(64, 48, Mode::kBurstMode);
    iir = Create(64, 48, Mode::kIirMode);
    ASSERT_NE(burst, nullptr);
    ASSERT_NE(iir, nullptr);
  }
  const vexa::gles::testing::ScopedOtherContext later;
  const kavo::testing::ScopedRecycledHandle recycled(eglGetCurrentContext(),
                                                     first_handle);
  auto later_burst = Create(64, 48, Mode::kBurstMode);
  auto later_iir = Create(64, 48, Mode::kIirMode);
  ASSERT_NE(later_burst, nullptr);
  ASSERT_NE(later_iir, nullptr);
  const IirFrame frame(Ramp(64, 48, 1, 2, 1), Ramp(32, 24, 2, 2, 1));
  ExpectRefusedWithoutTheirMarks(*burst, *iir, inputs, frame);
  Nv12 output(64, 48);
  EXPECT_TRUE(later_burst->RunBurstDenoise(inputs, output.buffer(),
                                           {1.0f, 2.0f, 2, false}));
  EXPECT_TRUE(frame.Run(*later_iir, {0.5f, 2.0f, 1, true}));
  for (auto* service : {&burst, &iir}) {
    const std::string err = StderrOf([&] { service->reset(); });
    EXPECT_THAT(err, HasSubstr(kDestroyedWithoutItsMark));
    EXPECT_EQ(Lines(err), 1) << err;
  }
  EXPECT_TRUE(frame.Run(*later_iir, {0.5f, 2.0f, 1, false}));
}

// A host that deletes vertex arrays it did not make takes the instances'
// marks out of the creating context: they can no longer tell that context
// from a later one with its handle, so both roads refuse in one line that
// says what they found, and destruction leaves every texture they made
// there (with one line) rather than guess.
TEST_F(DenoiserDlopenTest, AMarkTheHostDeletedIsNamedInTheRefusal) {
  const BurstInputs burst_inputs(64, 48);
  const std::vector<kavo::YuvBuffer>& inputs = burst_inputs.buffers;
  std::unique_ptr<SpatiotemporalDenoiser> burst, iir;
  const std::vector<GLuint> own = kavo::testing::TexturesMadeBy([&] {
    burst = Create(64, 48, Mode::kBurstMode);
    iir = Create(64, 48, Mode::kIirMode);
  });
  ASSERT_NE(burst, nullptr);
  ASSERT_NE(iir, nullptr);
  const IirFrame frame(Ramp(64, 48, 1, 2, 1), Ramp(32, 24, 2, 2, 1));
  // Every name up to 8192, as a host that cleans up by number would.
  std::vector<GLuint> names(8192);
  for (size_t i = 0; i < names.size(); ++i) names[i] = static_cast<GLuint>(i + 1);
  glDeleteVertexArrays(static_cast<GLsizei>(names.size()), names.data());
  ExpectRefusedWithoutTheirMarks(*burst, *iir, inputs, frame);
  for (auto* service : {&burst, &iir}) {
    const std::string err = StderrOf([&] { service->reset(); });
    EXPECT_THAT(err, HasSubstr(kDestroyedWithoutItsMark));
    EXPECT_EQ(Lines(err), 1) << err;
  }
  for (GLuint name : own) EXPECT_TRUE(glIsTexture(name)) << name;
  glDeleteTextures(static_cast<GLsizei>(own.size()), own.data());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// 3D, cube-map and array names are refused in every role before anything
// is drawn (GL_INVALID_OPERATION of the 2D-binding probe the only trace):
// the outputs keep their pixels and the kept history is untouched.
TEST_F(DenoiserDlopenTest, IirRefusesTexturesOfOtherTargetsInEveryRole) {
  const Plane a_luma = Ramp(64, 48, 1, 2, 1);
  const Plane a_chroma = Ramp(32, 24, 2, 2, 1);
  const Plane b_luma = Ramp(64, 48, 1, 3, 2);
  const Plane b_chroma = Ramp(32, 24, 2, 1, 3);
  const IirFrame a(a_luma, a_chroma);
  const IirFrame b(b_luma, b_chroma);
  const SpatiotemporalDenoiser::RunOptions blend{1.0f, 2.0f, 0, false};
  // The second frame with the first as history, on a fresh instance.
  auto fresh = Create(64, 48, Mode::kIirMode);
  ASSERT_TRUE(a.Run(*fresh, {0.5f, 2.0f, 0, true}));
  ASSERT_TRUE(b.Run(*fresh, blend));
  const Plane expected = b.OutLuma();

  auto d = Create(64, 48, Mode::kIirMode);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(a.Run(*d, {0.5f, 2.0f, 0, true}));
  const Plane a_out = a.OutLuma();
  for (GLenum target :
       {GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_2D_ARRAY}) {
    const OtherTarget bad(target, GL_R8);
    SCOPED_TRACE(target);
    for (int role = 0; role < 4; ++role) {
      SCOPED_TRACE(role);
      // Frame B's inputs into frame A's outputs: a call that drew anyway
      // would change them.
      std::array<kavo::Texture2DDescriptor, 4> r = {
          Describe(b.in_luma), Describe(b.in_chroma), Describe(a.out_luma),
          Describe(a.out_chroma)};
      r[role].id = static_cast<GLint>(bad.id);
      const std::string err = StderrOf([&] {
        EXPECT_FALSE(d->RunIirDenoise(r[0], r[1], r[2], r[3], blend));
      });
      EXPECT_THAT(err, HasSubstr("is not a 2D texture"));
      EXPECT_EQ(Lines(err), 1) << err;
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_OPERATION));
      EXPECT_EQ(a.OutLuma().data, a_out.data);
    }
  }
  ASSERT_TRUE(b.Run(*d, blend));
  EXPECT_EQ(b.OutLuma().data, expected.data);
}

// GL samples a texture at its base level, which a host may set on its own
// textures (with a max level below it too): both inputs are read at level
// 0 all the same, both outputs are written at level 0, and the host's base
// and max level are as it left them.
TEST_F(DenoiserDlopenTest, IirRolesAreLevelZeroWhateverBaseLevelTheHostSet) {
  using kavo::testing::TwoLevelCopy;
  auto d = Create(64, 48, Mode::kIirMode);
  ASSERT_NE(d, nullptr);
  const IirFrame frame(Ramp(64, 48, 1, 3, 2), Ramp(32, 24, 2, 1, 3));
  // A reset frame stands alone: every call below must give these.
  const SpatiotemporalDenoiser::RunOptions reset{0.5f, 2.0f, 2, true};
  ASSERT_TRUE(frame.Run(*d, reset));
  const Plane clean_luma = frame.OutLuma();
  const Plane clean_chroma = frame.OutChroma();
  for (const kavo::testing::BaseLevelCase& c : kavo::testing::kBaseLevelCases) {
    SCOPED_TRACE(c.name);
    for (int role = 0; role < 4; ++role) {
      SCOPED_TRACE(role);
      std::array<kavo::Texture2DDescriptor, 4> r = {
          Describe(frame.in_luma), Describe(frame.in_chroma),
          Describe(frame.out_luma), Describe(frame.out_chroma)};
      const TwoLevelCopy copy(r[role], c,
                              role >= 2 ? TwoLevelCopy::Level0::kOtherColour
                                        : TwoLevelCopy::Level0::kCopy);
      r[role] = copy.descriptor();
      ASSERT_TRUE(d->RunIirDenoise(r[0], r[1], r[2], r[3], reset));
      EXPECT_EQ(vexa::brevo::testing::ReadTexture(
                    role == 2 ? copy.LevelZero() : frame.out_luma.ref(), 1)
                    .data,
                clean_luma.data);
      EXPECT_EQ(vexa::brevo::testing::ReadTexture(
                    role == 3 ? copy.LevelZero() : frame.out_chroma.ref(), 2)
                    .data,
                clean_chroma.data);
      copy.ExpectLevelsKept();
    }
  }
}

// An input whose level 0 GL cannot attach as its declared format (no
// storage, or GL_LUMINANCE storage declared GL_R8 or GL_RG8) is refused in
// one line that says so, before anything is drawn (GL_R8 and GL_RG8 are
// formats every context renders to, so a scratch attachment tells),
// leaving the outputs and the kept history as they were.
TEST_F(DenoiserDlopenTest, IirRefusesInputsWithoutStorage) {
  auto d = Create(64, 48, Mode::kIirMode);
  ASSERT_NE(d, nullptr);
  const IirFrame frame(Ramp(64, 48, 1, 3, 2), Ramp(32, 24, 2, 1, 3));
  for (const auto kind : kavo::testing::kUnattachableKinds) {
    const kavo::testing::UnattachableTexture unattachable(kind);
    for (int role = 0; role < 2; ++role) {
      SCOPED_TRACE(role);
      std::array<kavo::Texture2DDescriptor, 4> r = {
          Describe(frame.in_luma), Describe(frame.in_chroma),
          Describe(frame.out_luma), Describe(frame.out_chroma)};
      r[role] = unattachable.As(r[role]);
      const std::string err = StderrOf([&] {
        EXPECT_FALSE(d->RunIirDenoise(r[0], r[1], r[2], r[3],
                                      {0.5f, 2.0f, 1, true}));
      });
      EXPECT_THAT(err, HasSubstr("cannot be attached for rendering at level 0 "
                                 "as its declared format"));
      EXPECT_EQ(Lines(err), 1) << err;
      EXPECT_EQ(frame.OutLuma().data, Plane(64, 48, 1, kSentinel).data);
    }
  }
}

// The library knows the textures of its services: a host record naming one
// of the denoiser's own, or one of another instance's made in the same
// context (another denoiser's of either mode, an HDRnet pipeline's), in any
// role, is refused in one line saying whose it is, before anything is drawn
// (drawn into, or read while drawing, it would spoil the owner's later
// frames); the next frames of the denoiser and of the owner equal those of
// fresh instances.
TEST_F(DenoiserDlopenTest, IirRefusesTexturesOfTheLibrarysServicesInEveryRole) {
  kavo::testing::ExpectTexturesOfTheLibraryRefused(
      kavo::testing::ServiceKind::kIirDenoiser);
}

// An output that is also another texture of the call (a feedback loop,
// undefined in GL) and integer textures (undefined through the float
// samplers and outputs) are refused in one line before anything is drawn.
TEST_F(DenoiserDlopenTest, IirRefusesFeedbackLoopsAndIntegerTextures) {
  auto d = Create(64, 48, Mode::kIirMode);
  ASSERT_NE(d, nullptr);
  const IirFrame good(Ramp(64, 48, 1, 2, 1), Ramp(32, 24, 2, 2, 1));
  const vexa::gles::Texture2D integer_luma(GL_R8UI, 64, 48, 1);
  struct Case {
    const char* name;
    int role;
    kavo::Texture2DDescriptor texture;
    const char* line;
  };
  const Case cases[] = {
      {"output luma is the input luma", 2, Describe(good.in_luma),
       "The output luma texture"},
      {"output chroma is the input chroma", 3, Describe(good.in_chroma),
       "is also the call's input chroma texture"},
      {"integer output luma", 2, Describe(integer_luma),
       "integer format 0x8232"},
      {"integer input luma", 0, Describe(integer_luma),
       "integer format 0x8232"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<kavo::Texture2DDescriptor, 4> r = {
        Describe(good.in_luma), Describe(good.in_chroma),
        Describe(good.out_luma), Describe(good.out_chroma)};
    r[c.role] = c.texture;
    const Plane in_luma = vexa::brevo::testing::ReadTexture(good.in_luma.ref(), 1);
    const std::string err = StderrOf([&] {
      EXPECT_FALSE(
          d->RunIirDenoise(r[0], r[1], r[2], r[3], {0.5f, 2.0f, 1, true}));
    });
    EXPECT_THAT(err, HasSubstr(c.line));
    EXPECT_EQ(Lines(err), 1) << err;
    EXPECT_EQ(vexa::brevo::testing::ReadTexture(good.in_luma.ref(), 1).data,
              in_luma.data);
    EXPECT_EQ(good.OutLuma().data, Plane(64, 48, 1, kSentinel).data);
  }
  // A 1 x 1 frame has a 1 x 1 chroma plane: both outputs may name one
  // texture.
  auto tiny = Create(1, 1, Mode::kIirMode);
  ASSERT_NE(tiny, nullptr);
  const IirFrame one(Plane(1, 1, 1, 100), Plane(1, 1, 2, 120));
  kavo::Texture2DDescriptor shared = Describe(one.out_chroma);
  const std::string err = StderrOf([&] {
    EXPECT_FALSE(tiny->RunIirDenoise(Describe(one.in_luma),
                                     Describe(one.in_chroma), shared, shared,
                                     {0.5f, 2.0f, 1, true}));
  });
  EXPECT_THAT(err, HasSubstr("is also the call's output chroma texture"));
  EXPECT_EQ(Lines(err), 1) << err;
}

}  // namespace
