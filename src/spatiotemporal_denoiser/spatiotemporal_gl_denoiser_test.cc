/*
 * Exercises the GPU spatiotemporal denoiser through its two entry points: the burst path, which
 * merges a list of NV12 host frames into one output frame, and the per-frame IIR path, which
 * blends host textures with history kept in per-frame resources across calls. Frame keeps each
 * plane in sentinel-filled, optionally padded host buffers that the read and write views borrow,
 * so a test sees both the result and any stray write. RunBurst builds a fresh denoiser and burst
 * resources for every run, so no history leaks between runs. Results are checked bit for bit,
 * against the testing references within one step, or by PSNR gain, and several tests check refusal
 * messages, untouched outputs after a refusal, and the GL state a run leaves bound.
 */
#include "spatiotemporal_denoiser/spatiotemporal_gl_denoiser.h"

#include <GLES3/gl3.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gpu/gles/get.h"
#include "gpu/gles/gl_test_fixture.h"
#include "spatiotemporal_denoiser/denoiser_reference_for_test.h"
#include "spatiotemporal_denoiser/gl_plane_for_test.h"

namespace vexa {
namespace brevo {
namespace {

using ::testing::HasSubstr;
using testing::Plane;
using SpatialDenoiseV1 = SpatiotemporalDenoiseOptions::SpatialDenoiseV1;

// Fill value for blank outputs and row padding: any byte that differs from it afterwards was
// written by the denoiser.
constexpr uint8_t kSentinel = 0xA5;

// One NV12 frame in host memory, with optional padding after each row (the
// padding holds the sentinel, so stray writes show).
struct Frame {
  // The initializer list relies on the field order below: the strides are set before the byte
  // vectors are sized from them. Chroma rows hold two interleaved bytes per texel, so a 16x6 luma
  // with padding 5 gets stride 21 (126 bytes), and an 8x3 chroma with padding 3 gets stride 19 (57
  // bytes). Both buffers start as the sentinel, so padding keeps it.
  Frame(const Plane& luma_plane, const Plane& chroma_plane, int luma_padding = 0,
        int chroma_padding = 0)
      : luma(luma_plane),
        chroma(chroma_plane),
        luma_stride(luma_plane.width + luma_padding),
        chroma_stride(chroma_plane.width * 2 + chroma_padding),
        luma_bytes(static_cast<size_t>(luma_stride) * luma_plane.height, kSentinel),
        chroma_bytes(static_cast<size_t>(chroma_stride) * chroma_plane.height,
                     kSentinel) {
    // Copies each dense row to the start of its strided row, leaving the bytes past the width
    // untouched.
    for (int y = 0; y < luma.height; ++y) {
      std::copy_n(&luma.at(0, y), luma.width, &luma_bytes[y * luma_stride]);
    }
    for (int y = 0; y < chroma.height; ++y) {
      // Each chroma row copies width * 2 bytes because each texel is an interleaved pair.
      std::copy_n(&chroma.at(0, y), chroma.width * 2,
                  &chroma_bytes[y * chroma_stride]);
    }
  }
  // A frame of the given size whose bytes are all the sentinel.
  static Frame Blank(int width, int height, int luma_padding = 0,
                     int chroma_padding = 0) {
    // Chroma is half the luma size with integer division, so odd luma sizes lose the last chroma
    // row or column here.
    return Frame(Plane(width, height, 1, kSentinel),
                 Plane(width / 2, height / 2, 2, kSentinel), luma_padding,
                 chroma_padding);
  }

  // The view points into this frame's byte vectors, so the frame must outlive every view taken
  // from it.
  YuvReadView view() const {
    return YuvReadView(luma.width, luma.height, luma_stride, luma_bytes.data(),
                       chroma.width, chroma.height, chroma_stride,
                       chroma_bytes.data(), YuvFormat::kNv12);
  }
  // Non-const because the denoiser writes through it into luma_bytes and chroma_bytes, padding
  // excluded.
  YuvWriteView write_view() {
    return YuvWriteView(luma.width, luma.height, luma_stride, luma_bytes.data(),
                        chroma.width, chroma.height, chroma_stride,
                        chroma_bytes.data(), YuvFormat::kNv12);
  }
  // The planes as they are now in the host memory.
  Plane CurrentLuma() const {
    // Reads back only the first width bytes of each strided row, so comparisons with dense planes
    // ignore the padding.
    Plane p(luma.width, luma.height, 1);
    for (int y = 0; y < p.height; ++y) {
      std::copy_n(&luma_bytes[y * luma_stride], p.width, &p.at(0, y));
    }
    return p;
  }
  Plane CurrentChroma() const {
    // Reads back the same way as CurrentLuma, but with width * 2 bytes per row for the two
    // interleaved channels.
    Plane p(chroma.width, chroma.height, 2);
    for (int y = 0; y < p.height; ++y) {
      std::copy_n(&chroma_bytes[y * chroma_stride], p.width * 2, &p.at(0, y));
    }
    return p;
  }
  // Checks every byte, padding included; refused runs must leave the whole output in this state.
  bool AllSentinel() const {
    for (uint8_t b : luma_bytes) {
      if (b != kSentinel) return false;
    }
    for (uint8_t b : chroma_bytes) {
      if (b != kSentinel) return false;
    }
    return true;
  }
  // Whether every padding byte still holds the sentinel.
  bool PaddingIntact() const {
    // Only the bytes from the row width up to the stride are checked; the image bytes may hold
    // anything.
    for (int y = 0; y < luma.height; ++y) {
      for (int x = luma.width; x < luma_stride; ++x) {
        if (luma_bytes[y * luma_stride + x] != kSentinel) return false;
      }
    }
    for (int y = 0; y < chroma.height; ++y) {
      for (int x = chroma.width * 2; x < chroma_stride; ++x) {
        if (chroma_bytes[y * chroma_stride + x] != kSentinel) return false;
      }
    }
    return true;
  }

  // The dense planes the frame was built from; tests compare results against these directly.
  Plane luma;
  Plane chroma;
  int luma_stride;
  int chroma_stride;
  // Strided copies that the views point at; they are the only bytes the denoiser reads or writes.
  std::vector<uint8_t> luma_bytes;
  std::vector<uint8_t> chroma_bytes;
};

Plane RandomPlane(int width, int height, int channels, std::mt19937& rng,
                  int lo = 0, int hi = 255) {
  // Both bounds are inclusive. Each draw advances the shared generator, so the order of calls
  // fixes the planes a seed yields.
  std::uniform_int_distribution<int> dist(lo, hi);
  Plane plane(width, height, channels);
  for (uint8_t& v : plane.data) v = dist(rng);
  return plane;
}

// A plane sloping by 12 steps per column and 3 per row (the second channel
// the other way): every texel lies inside its 3 x 3 neighbourhood's
// mean +- stddev, with room to spare, so the temporal clamp leaves it (and
// small offsets of it) where it is.
Plane RampPlane(int width, int height, int channels) {
  Plane plane(width, height, channels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The values stay in 0..255 only for small planes. For 16x8 the largest ramp is 12*15 + 3*7
      // = 201, giving 211 in the first channel and 9 in the second. For 8x4 the largest ramp is
      // 93.
      const int ramp = 12 * x + 3 * y;
      plane.at(x, y, 0) = static_cast<uint8_t>(10 + ramp);
      if (channels == 2) plane.at(x, y, 1) = static_cast<uint8_t>(210 - ramp);
    }
  }
  return plane;
}

// A smooth 8-bit pattern.
Plane SmoothPlane(int width, int height, int channels, float phase) {
  Plane plane(width, height, channels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        // The sine and cosine product lies in [-1, 1], so values stay within 28..228 and the cast
        // needs no clamp; the cast truncates toward zero.
        plane.at(x, y, c) = static_cast<uint8_t>(
            128 + 100 * std::sin(0.35f * x + phase + c) * std::cos(0.27f * y));
      }
    }
  }
  return plane;
}

// Picks the V1 spatial alternative, which the GPU burst path requires. The two factors 0.25 and
// 0.1 are the revert factors that the references' BurstParams repeat, and strength defaults to
// 2.7.
SpatiotemporalDenoiseOptions Options(float convergence, int spatial_passes,
                                     float strength = 2.7f) {
  SpatiotemporalDenoiseOptions options;
  options.temporal_options.iir_temporal_convergence = convergence;
  options.spatial_strength = strength;
  options.spatial_options =
      SpatialDenoiseV1{spatial_passes, 0.25f, 0.1f, {1.0f, 1.0f}};
  return options;
}

// Counts every byte outside the tolerance but reports only the first five, to keep failures
// readable on large planes.
void ExpectPlanesNear(const Plane& actual, const Plane& expected, int tolerance) {
  // ASSERT in a void helper returns at once on a size mismatch, before any indexing past the
  // smaller plane.
  ASSERT_EQ(actual.data.size(), expected.data.size());
  int mismatches = 0;
  for (size_t i = 0; i < actual.data.size(); ++i) {
    // The bytes promote to int before subtracting, so std::abs sees a signed difference such as 3
    // - 250 = -247. The short-circuit counts a mismatch only when it is out of tolerance.
    if (std::abs(actual.data[i] - expected.data[i]) > tolerance &&
        ++mismatches <= 5) {
      ADD_FAILURE() << "byte " << i << ": got " << int{actual.data[i]}
                    << ", expected " << int{expected.data[i]};
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The GPU mean calculator's result for a plane (the road's noise
// measurement, which the references take as given).
float GpuMean(AverageR8Calculator& calculator, const Plane& plane) {
  // Resources are sized to this plane on each call. The references receive exactly the level the
  // GPU computes, so their spatial strength matches the denoiser's and a one-step tolerance is
  // reachable.
  auto resources = calculator.AllocateResources({plane.width, plane.height});
  const gles::Texture2D texture = testing::MakeTexture(plane);
  return *calculator.Run(texture.ref(), *resources);
}

// `clean` plus rounded Gaussian noise of `sigma` steps.
Plane AddNoise(const Plane& clean, float sigma, std::mt19937& rng) {
  std::normal_distribution<float> noise(0.0f, sigma);
  Plane plane = clean;
  for (uint8_t& v : plane.data) {
    // Rounds to the nearest step and clamps to 0..255, so noise near the ends is cut off and no
    // longer zero-mean there.
    v = std::clamp(static_cast<int>(std::lround(v + noise(rng))), 0, 255);
  }
  return plane;
}

class SpatiotemporalGlDenoiserTest : public gles::GlTest {
 protected:
  // Runs the burst road over `frames` with resources of the first frame's
  // size and returns the status; the result is in `output`.
  absl::Status RunBurst(const std::vector<Frame>& frames,
                        const SpatiotemporalDenoiseOptions& options,
                        Frame& output, std::optional<Size> size = {}) {
    // A new denoiser per run keeps one run's temporal history out of the next.
    SpatiotemporalGlDenoiser denoiser;
    // EXPECT rather than ASSERT because this helper returns a status, and a fatal assert would
    // need a void function.
    EXPECT_TRUE(denoiser.IsValid());
    // An explicit size lets a case fix the resources at, say, 16x8 while passing frames or outputs
    // of other sizes.
    const Size resources_size =
        size.value_or(Size{frames[0].luma.width, frames[0].luma.height});
    absl::StatusOr<SpatiotemporalGlDenoiser::BurstResources> resources =
        denoiser.AllocateBurstResources(resources_size);
    EXPECT_TRUE(resources.ok()) << resources.status();
    // Hands the allocation failure back so the caller's status check fails too.
    if (!resources.ok()) return resources.status();
    std::vector<YuvReadView> views;
    // The views borrow the caller's frames, which outlive this call.
    for (const Frame& frame : frames) views.push_back(frame.view());
    return denoiser.Run(Context(), views, options, output.write_view(),
                        *resources, nullptr, nullptr);
  }
};

// Luma packs four R8 texels per RGBA texel and chroma two RG texels per RGBA texel: 640x480 gives
// 640/4 = 160, and chroma 320x240 gives 320/2 = 160. Chroma sizes round up, so 12x7 gives a 6x4
// chroma and a packed chroma width of 3.
TEST_F(SpatiotemporalGlDenoiserTest, BurstResourcesHaveThePackedSizes) {
  SpatiotemporalGlDenoiser denoiser;
  ASSERT_TRUE(denoiser.IsValid());
  const struct {
    Size size;
    Size chroma;
    int luma_rgba_width;
    int chroma_rgba_width;
  } kCases[] = {{{640, 480}, {320, 240}, 160, 160},
                {{4, 2}, {2, 1}, 1, 1},
                {{12, 7}, {6, 4}, 3, 3}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size.ToString());
    absl::StatusOr<SpatiotemporalGlDenoiser::BurstResources> resources =
        denoiser.AllocateBurstResources(c.size);
    ASSERT_TRUE(resources.ok()) << resources.status();
    EXPECT_EQ(resources->luma_size, c.size);
    EXPECT_EQ(resources->chroma_size, c.chroma);
    // Only some dimensions of the accumulator pair are spot-checked: the input's luma width and
    // the output's chroma height.
    EXPECT_EQ(resources->accumulator_pair.input.luma.width(), c.size.width);
    EXPECT_EQ(resources->accumulator_pair.output.chroma.height(), c.chroma.height);
    // The burst's input chroma texture is two-channel 8-bit, matching the NV12 interleaved pairs.
    EXPECT_EQ(resources->input_chroma.internal_format(),
              static_cast<GLenum>(GL_RG8));
    EXPECT_EQ(resources->luma_rgba_texture.texture().width(), c.luma_rgba_width);
    EXPECT_EQ(resources->luma_rgba_texture.texture().height(), c.size.height);
    EXPECT_EQ(resources->chroma_rgba_texture.texture().width(),
              c.chroma_rgba_width);
    EXPECT_EQ(resources->chroma_rgba_texture.texture().height(), c.chroma.height);
  }
}

// The 642 width appears twice so that both parts of that refusal's text are checked as separate
// substrings.
TEST_F(SpatiotemporalGlDenoiserTest, BurstResourcesRefuseBadSizes) {
  SpatiotemporalGlDenoiser denoiser;
  const struct {
    Size size;
    absl::StatusCode code;
    const char* message;
  } kCases[] = {
      {{642, 480}, absl::StatusCode::kInvalidArgument,
       "Luma texture width needs to be divisible by 4 to support "
       "packing/unpacking."},
      {{642, 480}, absl::StatusCode::kInvalidArgument,
       "luma_size.width % 4 == 0"},
      {{0, 480}, absl::StatusCode::kInvalidArgument,
       "Size cannot have zero in either dimension: 0x480"},
      {{-8, 4}, absl::StatusCode::kInvalidArgument,
       "size.width > 0 && size.height > 0"},
      // Beyond the driver's texture size limit (16384 on llvmpipe): the
      // frame textures, then already the first pyramid level.
      {{65536, 4}, absl::StatusCode::kInternal,
       "Failed to create the burst textures for 65536x4"},
      {{262144, 4}, absl::StatusCode::kInternal,
       "Failed to create the mean pyramid for 262144x4"},
  };
  // Sizes too large for the driver fail inside GL, hence kInternal rather than kInvalidArgument.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size.ToString());
    ScopedLogCapture capture;  // the refused textures log their own lines
    absl::StatusOr<SpatiotemporalGlDenoiser::BurstResources> resources =
        denoiser.AllocateBurstResources(c.size);
    ASSERT_FALSE(resources.ok());
    EXPECT_EQ(resources.status().code(), c.code);
    EXPECT_THAT(resources.status().message(), HasSubstr(c.message));
  }
}

// With convergence 0 and no spatial passes, the output must equal the chosen base frame bit for
// bit; random planes make any blending with another frame show up.
TEST_F(SpatiotemporalGlDenoiserTest, ZeroConvergenceReturnsTheReferenceFrame) {
  std::mt19937 rng(11);
  std::vector<Frame> frames;
  for (int i = 0; i < 3; ++i) {
    frames.emplace_back(RandomPlane(24, 10, 1, rng), RandomPlane(12, 5, 2, rng));
  }
  // Bases 0 and 2 check that base_frame_index, not the frame order, selects the frame returned.
  for (int base : {0, 2}) {
    SCOPED_TRACE(base);
    SpatiotemporalDenoiseOptions options = Options(0.0f, 0);
    options.temporal_options.base_frame_index = base;
    Frame output = Frame::Blank(24, 10);
    ASSERT_TRUE(RunBurst(frames, options, output).ok());
    EXPECT_EQ(output.CurrentLuma().data, frames[base].luma.data);
    EXPECT_EQ(output.CurrentChroma().data, frames[base].chroma.data);
  }
}

TEST_F(SpatiotemporalGlDenoiserTest, IdenticalFramesComeBackUnchanged) {
  const Plane luma = RampPlane(16, 8, 1);
  const Plane chroma = RampPlane(8, 4, 2);
  // The pattern's texels all lie inside their local range.
  ASSERT_EQ(testing::TemporalPass(luma, luma, 1.0f).data, luma.data);
  ASSERT_EQ(testing::TemporalPass(chroma, chroma, 1.0f).data, chroma.data);
  // Four identical frames: any weighting of them gives the same plane, so the result must equal
  // the input exactly.
  const std::vector<Frame> frames(4, Frame(luma, chroma));
  for (float convergence : {0.5f, 1.0f}) {
    Frame output = Frame::Blank(16, 8);
    ASSERT_TRUE(RunBurst(frames, Options(convergence, 0), output).ok());
    EXPECT_EQ(output.CurrentLuma().data, luma.data);
    EXPECT_EQ(output.CurrentChroma().data, chroma.data);
  }
  // Flat frames stay flat through the spatial passes too.
  const std::vector<Frame> flat(
      3, Frame(Plane(32, 16, 1, 90), Plane(16, 8, 2, 140)));
  Frame output = Frame::Blank(32, 16);
  // Four spatial passes over constant planes of 90 and 140 must not change a single byte.
  ASSERT_TRUE(RunBurst(flat, Options(1.0f, 4), output).ok());
  EXPECT_EQ(output.CurrentLuma().data, flat[0].luma.data);
  EXPECT_EQ(output.CurrentChroma().data, flat[0].chroma.data);
}

TEST_F(SpatiotemporalGlDenoiserTest, TexturedFramesConvergeToTheirMean) {
  // Frames of one smooth pattern plus small per-frame offsets that stay
  // inside every local range: with convergence 1 the result is the
  // equal-weight mean, up to the rounding of each pass's 8-bit store
  // (at most 0.5 step per pass, weighted down by later passes).
  const Plane luma = RampPlane(16, 8, 1);
  const Plane chroma = RampPlane(8, 4, 2);
  // Luma offsets average (0 + 2 - 1 + 1) / 4 = 0.5 step and chroma offsets -0.5, so each result
  // byte lies within one step of its input mean.
  const int kOffsets[] = {0, 2, -1, 1};
  std::vector<Frame> frames;
  std::vector<Plane> lumas;
  std::vector<Plane> chromas;
  for (int offset : kOffsets) {
    Plane l = luma;
    Plane c = chroma;
    // Ramp values lie in 10..211, so these clamps never act and the offsets stay exact.
    for (uint8_t& v : l.data) v = std::clamp(v + offset, 0, 255);
    for (uint8_t& v : c.data) v = std::clamp(v - offset, 0, 255);
    frames.emplace_back(l, c);
    lumas.push_back(l);
    chromas.push_back(c);
  }
  Frame output = Frame::Blank(16, 8);
  ASSERT_TRUE(RunBurst(frames, Options(1.0f, 0), output).ok());
  const Plane result_luma = output.CurrentLuma();
  const Plane result_chroma = output.CurrentChroma();
  const auto check = [](const Plane& result, const std::vector<Plane>& inputs) {
    for (size_t i = 0; i < result.data.size(); ++i) {
      float mean = 0.0f;
      for (const Plane& p : inputs) mean += p.data[i];
      // The division is done in float, so a mean such as 20.5 stays fractional and the one-step
      // bound is checked exactly.
      mean /= inputs.size();
      ASSERT_LE(std::abs(result.data[i] - mean), 1.0f)
          << "byte " << i << " mean " << mean;
    }
  };
  check(result_luma, lumas);
  check(result_chroma, chromas);

  // And the GPU agrees with the plain reference of the whole road.
  Plane expected_luma;
  Plane expected_chroma;
  // Fields in order: convergence, spatial strength and pass count. With no spatial passes the
  // reference is given no noise-level function.
  testing::Burst(lumas, chromas, {1.0f, 2.7f, 0}, &expected_luma,
                 &expected_chroma);
  ExpectPlanesNear(result_luma, expected_luma, 1);
  ExpectPlanesNear(result_chroma, expected_chroma, 1);
}

TEST_F(SpatiotemporalGlDenoiserTest, ConvergenceOutsideZeroToOneIsClamped) {
  std::mt19937 rng(12);
  std::vector<Frame> frames;
  for (int i = 0; i < 3; ++i) {
    frames.emplace_back(RandomPlane(16, 8, 1, rng), RandomPlane(8, 4, 2, rng));
  }
  Frame zero = Frame::Blank(16, 8);
  // Each run uses the same random frames, so outputs differ only by the convergence given.
  ASSERT_TRUE(RunBurst(frames, Options(0.0f, 0), zero).ok());
  Frame one = Frame::Blank(16, 8);
  ASSERT_TRUE(RunBurst(frames, Options(1.0f, 0), one).ok());
  Frame below = Frame::Blank(16, 8);
  ASSERT_TRUE(RunBurst(frames, Options(-3.0f, 0), below).ok());
  Frame above = Frame::Blank(16, 8);
  ASSERT_TRUE(RunBurst(frames, Options(7.0f, 0), above).ok());
  Frame nan = Frame::Blank(16, 8);
  ASSERT_TRUE(RunBurst(frames, Options(std::nanf(""), 0), nan).ok());
  // The whole byte vectors are compared; with no padding they are the image bytes.
  EXPECT_EQ(below.luma_bytes, zero.luma_bytes);
  EXPECT_EQ(below.chroma_bytes, zero.chroma_bytes);
  EXPECT_EQ(above.luma_bytes, one.luma_bytes);
  EXPECT_EQ(above.chroma_bytes, one.chroma_bytes);
  // NaN takes the equal-weight schedule.
  EXPECT_EQ(nan.luma_bytes, one.luma_bytes);
}

TEST_F(SpatiotemporalGlDenoiserTest, WholeRoadMatchesTheReference) {
  // Noisy frames merged and filtered by 0 to 3 spatial passes (dilations
  // ..., 4, 2, 1), against the plain reference of the whole road. The noise
  // level comes from the GPU mean calculator run on the reference's own
  // standard-deviation plane (see BurstParams::mean_of_stddev).
  std::mt19937 rng(13);
  // One generator serves every frame, luma then chroma, so the noise of each frame is fixed by the
  // seed and this order.
  std::normal_distribution<float> noise(0.0f, 6.0f);
  std::vector<Frame> frames;
  std::vector<Plane> lumas;
  std::vector<Plane> chromas;
  for (int i = 0; i < 3; ++i) {
    Plane l = SmoothPlane(32, 32, 1, 0.0f);
    Plane c = SmoothPlane(16, 16, 2, 2.0f);
    for (uint8_t& v : l.data) {
      v = std::clamp(static_cast<int>(std::lround(v + noise(rng))), 0, 255);
    }
    for (uint8_t& v : c.data) {
      v = std::clamp(static_cast<int>(std::lround(v + noise(rng))), 0, 255);
    }
    frames.emplace_back(l, c);
    lumas.push_back(l);
    chromas.push_back(c);
  }
  AverageR8Calculator calculator;
  // The lambda holds a reference to the calculator, which must live for each reference run.
  const auto gpu_mean = [&calculator](const Plane& stddev) {
    return GpuMean(calculator, stddev);
  };
  // Pass counts 0, 1 and 3 cover merge only, a single pass and several dilations.
  for (int passes : {0, 1, 3}) {
    SCOPED_TRACE(passes);
    Frame output = Frame::Blank(32, 32);
    ASSERT_TRUE(RunBurst(frames, Options(0.9f, passes, 2.0f), output).ok());
    // Must mirror Options(0.9f, passes, 2.0f), including the 0.25 and 0.1 revert factors that
    // Options sets, or the comparison tests different settings.
    testing::BurstParams params{0.9f, 2.0f, passes, 0.25f, 0.1f, gpu_mean};
    Plane expected_luma;
    Plane expected_chroma;
    testing::Burst(lumas, chromas, params, &expected_luma, &expected_chroma);
    ExpectPlanesNear(output.CurrentLuma(), expected_luma, 1);
    ExpectPlanesNear(output.CurrentChroma(), expected_chroma, 1);
  }
}

TEST_F(SpatiotemporalGlDenoiserTest, NoiseIsMeasuredOnTheReferenceFrame) {
  // Frames of one gentle pattern whose noise differs from frame to frame,
  // the reference frame the noisiest: the spatial passes' noise level comes
  // from the reference frame (the last temporal pass's input), whichever
  // frame that is. The same burst with the level of any other frame, or of
  // the merged frame, gives another result.
  std::mt19937 rng(21);
  Plane clean_luma(32, 32, 1);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      clean_luma.at(x, y) = static_cast<uint8_t>(
          128 + 40 * std::sin(0.08f * x) * std::cos(0.06f * y));
    }
  }
  const Plane clean_chroma = SmoothPlane(16, 16, 2, 1.0f);
  AverageR8Calculator calculator;
  // The local standard deviation plane of one luma plane.
  const auto stddev_of = [](const Plane& luma) {
    Plane stddev;
    testing::TemporalPass(luma, luma, 0.0f, &stddev);
    return stddev;
  };
  for (int base : {0, 2}) {
    SCOPED_TRACE(base);
    std::vector<Frame> frames;
    std::vector<Plane> lumas;
    std::vector<Plane> chromas;
    for (int i = 0; i < 3; ++i) {
      // The base frame gets sigma 16, frame 1 sigma 6 and the rest sigma 1: base 0 gives 16, 6, 1
      // and base 2 gives 1, 6, 16.
      const float sigma = i == base ? 16.0f : i == 1 ? 6.0f : 1.0f;
      lumas.push_back(AddNoise(clean_luma, sigma, rng));
      chromas.push_back(AddNoise(clean_chroma, 2.0f, rng));
      frames.emplace_back(lumas.back(), chromas.back());
    }
    // The references take the reference frame first.
    std::vector<Plane> arranged_lumas = lumas;
    std::vector<Plane> arranged_chromas = chromas;
    // For base 0 the swap does nothing; for base 2 the order becomes frames 2, 1, 0.
    std::swap(arranged_lumas[0], arranged_lumas[base]);
    std::swap(arranged_chromas[0], arranged_chromas[base]);
    // std::function lets one helper take both the GPU measurement and a fixed level.
    const auto burst = [&](std::function<float(const Plane&)> mean) {
      testing::BurstParams params{1.0f, 2.0f, 2, 0.25f, 0.1f, std::move(mean)};
      Plane luma;
      Plane chroma;
      testing::Burst(arranged_lumas, arranged_chromas, params, &luma, &chroma);
      return luma;
    };
    // The expected plane uses the GPU mean of whatever stddev plane the reference hands in.
    const Plane expected = burst(
        [&](const Plane& stddev) { return GpuMean(calculator, stddev); });

    // The levels a wrong measurement would take: another frame's, or the
    // merged frame's.
    std::vector<Plane> wrong_planes;
    for (int i = 0; i < 3; ++i) {
      if (i != base) wrong_planes.push_back(stddev_of(lumas[i]));
    }
    // No spatial passes gives the merged frame alone, whose stddev is one of the wrong levels.
    testing::BurstParams merge_only{1.0f, 2.0f, 0, 0.25f, 0.1f, {}};
    Plane merged;
    Plane merged_chroma;
    testing::Burst(arranged_lumas, arranged_chromas, merge_only, &merged,
                   &merged_chroma);
    wrong_planes.push_back(stddev_of(merged));
    for (const Plane& wrong : wrong_planes) {
      const float level = GpuMean(calculator, wrong);
      // The level is fixed and ignores the plane the reference passes in.
      const Plane other = burst([level](const Plane&) { return level; });
      int worst = 0;
      for (size_t i = 0; i < other.data.size(); ++i) {
        worst = std::max(worst, std::abs(other.data[i] - expected.data[i]));
      }
      // A gap of more than two steps guarantees that the one-step tolerance below would catch the
      // GPU using that level.
      ASSERT_GT(worst, 2) << "a wrong level would pass unnoticed";
    }

    // These settings must match the BurstParams used for the expected plane: convergence 1,
    // strength 2 and two passes.
    SpatiotemporalDenoiseOptions options = Options(1.0f, 2, 2.0f);
    options.temporal_options.base_frame_index = base;
    Frame output = Frame::Blank(32, 32);
    ASSERT_TRUE(RunBurst(frames, options, output).ok());
    ExpectPlanesNear(output.CurrentLuma(), expected, 1);
  }
}

// What a burst run leaves bound, which the host relies on to restore its
// own state: the chroma packing target, its viewport, no program.
TEST_F(SpatiotemporalGlDenoiserTest, LeavesTheChromaPackingTargetBound) {
  std::mt19937 rng(18);
  std::vector<Frame> frames;
  for (int i = 0; i < 2; ++i) {
    frames.emplace_back(RandomPlane(16, 6, 1, rng), RandomPlane(8, 3, 2, rng));
  }
  SpatiotemporalGlDenoiser denoiser;
  absl::StatusOr<SpatiotemporalGlDenoiser::BurstResources> resources =
      denoiser.AllocateBurstResources({16, 6});
  ASSERT_TRUE(resources.ok());
  Frame output = Frame::Blank(16, 6);
  const std::vector<YuvReadView> views = {frames[0].view(), frames[1].view()};
  ASSERT_TRUE(denoiser.Run(Context(), views, Options(0.9f, 2),
                           output.write_view(), *resources, nullptr, nullptr)
                  .ok());
  GLint framebuffer = -1;
  GLint viewport[4] = {};
  GLint program = -1;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  EXPECT_EQ(framebuffer,
            resources->chroma_rgba_texture.render_target_desc().fbo()->id());
  // The chroma is 8x3, which packs to 8 / 2 = 4 RGBA texels per row over 3 rows, hence the 4x3
  // viewport.
  EXPECT_THAT(viewport, ::testing::ElementsAre(0, 0, 4, 3));
  // Zero means no program is left in use after the run.
  EXPECT_EQ(program, 0);
}

TEST_F(SpatiotemporalGlDenoiserTest, PaddedRowsAreHonoured) {
  std::mt19937 rng(14);
  std::vector<Frame> dense;
  std::vector<Frame> padded;
  for (int i = 0; i < 3; ++i) {
    const Plane l = RandomPlane(16, 6, 1, rng);
    const Plane c = RandomPlane(8, 3, 2, rng);
    dense.emplace_back(l, c);
    // The padded frames hold the same planes as the dense ones, so only the strides differ.
    padded.emplace_back(l, c, /*luma_padding=*/5, /*chroma_padding=*/3);
  }
  const SpatiotemporalDenoiseOptions options = Options(0.9f, 2);
  Frame dense_output = Frame::Blank(16, 6);
  ASSERT_TRUE(RunBurst(dense, options, dense_output).ok());
  // Output padding of 7 and 1 differs from the input padding, so input and output strides are
  // handled separately.
  Frame padded_output = Frame::Blank(16, 6, 7, 1);
  ASSERT_TRUE(RunBurst(padded, options, padded_output).ok());
  // The padded run must give exactly the dense run's bytes, not merely similar ones.
  EXPECT_EQ(padded_output.CurrentLuma().data, dense_output.CurrentLuma().data);
  EXPECT_EQ(padded_output.CurrentChroma().data,
            dense_output.CurrentChroma().data);
  // No write may spill past a row's width into the padding.
  EXPECT_TRUE(padded_output.PaddingIntact());
}

TEST_F(SpatiotemporalGlDenoiserTest, AlignmentOptionsAreLoggedAndIgnored) {
  std::mt19937 rng(15);
  std::vector<Frame> frames;
  for (int i = 0; i < 2; ++i) {
    frames.emplace_back(RandomPlane(8, 4, 1, rng), RandomPlane(4, 2, 2, rng));
  }
  SpatiotemporalDenoiseOptions options = Options(0.0f, 0);
  // Any value of align_options is enough to trigger the log line.
  options.temporal_options.align_options = AlignOptions();
  Frame output = Frame::Blank(8, 4);
  ScopedLogCapture capture;
  ASSERT_TRUE(RunBurst(frames, options, output).ok());
  EXPECT_THAT(capture.text(),
              HasSubstr("Alignment is not currently supported by the GPU "
                        "denoiser, and will be ignored."));
  // Convergence 0 with the default base returns frame 0, showing that the run went ahead with
  // alignment ignored.
  EXPECT_EQ(output.CurrentLuma().data, frames[0].luma.data);
}

// Each refused call reports its reason and writes nothing into either
// output plane.
TEST_F(SpatiotemporalGlDenoiserTest, RefusedRunsWriteNothing) {
  std::mt19937 rng(16);
  const Frame good(RandomPlane(16, 8, 1, rng), RandomPlane(8, 4, 2, rng));
  const Frame good2(RandomPlane(16, 8, 1, rng), RandomPlane(8, 4, 2, rng));
  const Frame small(RandomPlane(12, 8, 1, rng), RandomPlane(6, 4, 2, rng));

  // Each case owns its frames and output by value, so a write in one case cannot affect another.
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    SpatiotemporalDenoiseOptions options;
    Frame output;
    absl::StatusCode code;
    const char* message;
  };
  std::vector<Case> cases;
  const SpatiotemporalDenoiseOptions ok_options = Options(0.9f, 2);
  cases.push_back({"one frame", {good}, ok_options, Frame::Blank(16, 8),
                   absl::StatusCode::kInvalidArgument,
                   "Need at least 2 YUV input images, but only got 1"});
  SpatiotemporalDenoiseOptions fir = ok_options;
  fir.temporal_options.fir_std_multiplier = 1.5f;
  cases.push_back({"fir", {good, good2}, fir, Frame::Blank(16, 8),
                   absl::StatusCode::kInvalidArgument,
                   "The FIR filter is not currently supported by the GPU "
                   "denoiser"});
  SpatiotemporalDenoiseOptions fir_nan = ok_options;
  // A NaN multiplier is refused like a set one.
  fir_nan.temporal_options.fir_std_multiplier = std::nanf("");
  cases.push_back({"fir nan", {good, good2}, fir_nan, Frame::Blank(16, 8),
                   absl::StatusCode::kInvalidArgument,
                   "The FIR filter is not currently supported"});
  cases.push_back({"v2 options", {good, good2}, SpatiotemporalDenoiseOptions(),
                   Frame::Blank(16, 8), absl::StatusCode::kInvalidArgument,
                   "v1 spatial denoising options are required"});
  // Sixteen passes is the largest count accepted; 17 is the first refused.
  cases.push_back({"17 passes", {good, good2}, Options(0.9f, 17),
                   Frame::Blank(16, 8), absl::StatusCode::kInvalidArgument,
                   "num_spatial_passes is 17, more than the maximum of 16"});
  SpatiotemporalDenoiseOptions base = ok_options;
  base.temporal_options.base_frame_index = 2;
  cases.push_back({"base index", {good, good2}, base, Frame::Blank(16, 8),
                   absl::StatusCode::kInvalidArgument,
                   "base_frame_index 2 is not the index of one of the 2 frames"});
  // Negative indices are refused with the same message as indices that are too large.
  base.temporal_options.base_frame_index = -1;
  cases.push_back({"negative base index", {good, good2}, base,
                   Frame::Blank(16, 8), absl::StatusCode::kInvalidArgument,
                   "base_frame_index -1"});
  cases.push_back({"small second frame", {good, small}, ok_options,
                   Frame::Blank(16, 8), absl::StatusCode::kInvalidArgument,
                   "The luma plane of frame 1 is 12x8 with 1 channels, but "
                   "the denoiser was set up for 16x8"});
  // The packed output sizes are in bytes: the 16x8 luma is 128, the 12x8 write view 96.
  cases.push_back({"small output luma", {good, good2}, ok_options,
                   Frame(Plane(12, 8, 1, kSentinel), Plane(8, 4, 2, kSentinel)),
                   absl::StatusCode::kInvalidArgument,
                   "Packed texture has size 128, but the write view has a "
                   "different size: 96"});
  // For chroma, 8x4 interleaved pairs are 64 bytes against 8x3 pairs at 48.
  cases.push_back({"small output chroma", {good, good2}, ok_options,
                   Frame(Plane(16, 8, 1, kSentinel), Plane(8, 3, 2, kSentinel)),
                   absl::StatusCode::kInvalidArgument,
                   "Packed texture has size 64, but the write view has a "
                   "different size: 48"});

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resources stay 16x8 for every case, so the mismatched frames and outputs are judged against
    // that size.
    const absl::Status status =
        RunBurst(c.frames, c.options, c.output, Size{16, 8});
    EXPECT_EQ(status.code(), c.code);
    EXPECT_THAT(status.message(), HasSubstr(c.message));
    // Nothing may be written even when the refusal concerns only one plane.
    EXPECT_TRUE(c.output.AllSentinel());
  }
}

TEST_F(SpatiotemporalGlDenoiserTest, RowStridesSmallerThanARowAreRefused) {
  std::mt19937 rng(17);
  const Frame good(RandomPlane(16, 8, 1, rng), RandomPlane(8, 4, 2, rng));
  const Plane luma = RandomPlane(16, 8, 1, rng);
  // Luma rows of 16 bytes said to lie 12 bytes apart.
  const GrayReadViewU8 short_luma(luma.data.data(),
                                  GrayShape({0, 16, 1}, {0, 8, 12}));
  // The second frame keeps a valid chroma and only its luma has the short stride.
  const YuvReadView bad(short_luma, good.view().chroma(), YuvFormat::kNv12);
  SpatiotemporalGlDenoiser denoiser;
  absl::StatusOr<SpatiotemporalGlDenoiser::BurstResources> resources =
      denoiser.AllocateBurstResources({16, 8});
  ASSERT_TRUE(resources.ok());
  Frame output = Frame::Blank(16, 8);
  const std::vector<YuvReadView> views = {good.view(), bad};
  absl::Status status = denoiser.Run(Context(), views, Options(0.9f, 1),
                                     output.write_view(), *resources, nullptr,
                                     nullptr);
  EXPECT_THAT(status.message(),
              HasSubstr("The luma plane of frame 1 has a row stride of 12 "
                        "bytes, smaller than its rows of 16 bytes."));
  // The refusal comes before any write to the output.
  EXPECT_TRUE(output.AllSentinel());

  // The same for an output plane.
  Frame out2 = Frame::Blank(16, 8);
  const InterleavedWriteViewU8 short_chroma(
      out2.chroma_bytes.data(),
      InterleavedImageShape<>({0, 8, 2}, {0, 4, 10}, {0, 2, 1}));
  // The output luma view is valid; only the chroma plane's stride is short.
  const YuvWriteView bad_output(out2.write_view().luma(), short_chroma,
                                YuvFormat::kNv12);
  const std::vector<YuvReadView> good_views = {good.view(), good.view()};
  status = denoiser.Run(Context(), good_views, Options(0.9f, 1), bad_output,
                        *resources, nullptr, nullptr);
  EXPECT_THAT(status.message(), HasSubstr("The output chroma plane has a row "
                                          "stride of 10 bytes, smaller than "
                                          "its rows of 16 bytes."));
  // The luma plane stays untouched too, though only the chroma view was refused.
  EXPECT_TRUE(out2.AllSentinel());
}

// 10 log10(255² / MSE) in dB: an MSE of 64, about the level of sigma-8 noise before clamping,
// gives about 30.07 dB. Identical planes give an MSE of 0 and an infinite result.
double Psnr(const Plane& a, const Plane& b) {
  double sum = 0.0;
  for (size_t i = 0; i < a.data.size(); ++i) {
    const double d = static_cast<double>(a.data[i]) - b.data[i];
    sum += d * d;
  }
  // The planes are assumed to be the same size; only a's size is used.
  const double mse = sum / a.data.size();
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The measured noise reduction on a synthetic burst: a known clean frame
// plus independent Gaussian noise of sigma 8 steps per frame, 4 frames,
// the host's default parameters (revert factors 0.25 and 0.1), strength 2.7.
TEST_F(SpatiotemporalGlDenoiserTest, ReducesGaussianNoise) {
  constexpr int kWidth = 256;
  constexpr int kHeight = 192;
  constexpr float kSigma = 8.0f;
  constexpr int kFrames = 4;
  // Clean frame: smooth shading with a few hard edges.
  Plane clean_luma(kWidth, kHeight, 1);
  Plane clean_chroma(kWidth / 2, kHeight / 2, 2);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // A horizontal slope plus a vertical wave, peaking near 60 + 102 + 30 + 50 = 242, so the
      // clamp never acts here.
      float v = 60.0f + 0.4f * x + 30.0f * std::sin(0.05f * y);
      // Blocks of 64x48 add 50, giving hard edges where the spatial passes must not blur much.
      if ((x / 64 + y / 48) % 2 == 0) v += 50.0f;
      clean_luma.at(x, y) = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
  }
  for (int y = 0; y < kHeight / 2; ++y) {
    for (int x = 0; x < kWidth / 2; ++x) {
      // The chroma channels vary slowly: 110..141 across x and 150 down to 119 across y.
      clean_chroma.at(x, y, 0) = static_cast<uint8_t>(110 + x / 4);
      clean_chroma.at(x, y, 1) = static_cast<uint8_t>(150 - y / 3);
    }
  }
  // A fixed seed keeps the PSNR figures and the thresholds reproducible.
  std::mt19937 rng(2024);
  std::normal_distribution<float> noise(0.0f, kSigma);
  const auto noisy = [&](const Plane& clean) {
    Plane p = clean;
    for (uint8_t& v : p.data) {
      v = static_cast<uint8_t>(
          std::clamp(static_cast<int>(std::lround(v + noise(rng))), 0, 255));
    }
    return p;
  };
  std::vector<Frame> frames;
  for (int i = 0; i < kFrames; ++i) {
    frames.emplace_back(noisy(clean_luma), noisy(clean_chroma));
  }
  const struct {
    const char* name;
    float convergence;
    int passes;
    double min_gain_db;
  } kCases[] = {
      {"temporal only", 1.0f, 0, 2.0},
      {"temporal + 2 spatial passes", 1.0f, 2, 3.0},
  };
  for (const auto& c : kCases) {
    Frame output = Frame::Blank(kWidth, kHeight);
    ASSERT_TRUE(RunBurst(frames, Options(c.convergence, c.passes), output).ok());
    // Frame 0 is the default base frame, so the gain is measured against the frame the output
    // replaces.
    const double before_luma = Psnr(frames[0].luma, clean_luma);
    const double after_luma = Psnr(output.CurrentLuma(), clean_luma);
    const double before_chroma = Psnr(frames[0].chroma, clean_chroma);
    const double after_chroma = Psnr(output.CurrentChroma(), clean_chroma);
    std::printf(
        "%s, %d frames, sigma %.0f: luma PSNR %.2f -> %.2f dB (%+.2f), "
        "chroma %.2f -> %.2f dB (%+.2f)\n",
        c.name, kFrames, kSigma, before_luma, after_luma,
        after_luma - before_luma, before_chroma, after_chroma,
        after_chroma - before_chroma);
    EXPECT_GE(after_luma - before_luma, c.min_gain_db) << c.name;
    EXPECT_GE(after_chroma - before_chroma, c.min_gain_db) << c.name;
  }
}

// Host textures of one IIR frame.
struct IirTextures {
  IirTextures(const Plane& luma, const Plane& chroma)
      : input_luma(testing::MakeTexture(luma)),
        input_chroma(testing::MakeTexture(chroma)),
        output_luma(testing::MakeTexture(Plane(luma.width, luma.height, 1, kSentinel))),
        output_chroma(testing::MakeTexture(
            Plane(chroma.width, chroma.height, 2, kSentinel))) {}

  gles::Texture2D input_luma;
  gles::Texture2D input_chroma;
  gles::Texture2D output_luma;
  gles::Texture2D output_chroma;
};

// The denoiser and its resources are held in optionals so they are built after the base SetUp and
// destroyed, resources first, before the base TearDown.
class SpatiotemporalGlDenoiserIirTest : public SpatiotemporalGlDenoiserTest {
 protected:
  absl::Status Run(const IirTextures& t, const SpatiotemporalDenoiseOptions& options,
                   bool reset) {
    // The reset flag drops the kept history, so the frame is blended with itself as on a first
    // call.
    return denoiser_->Run(t.input_luma.ref(), t.input_chroma.ref(), options,
                          t.output_luma.ref(), t.output_chroma.ref(),
                          *resources_, reset);
  }
  void SetUp() override {
    SpatiotemporalGlDenoiserTest::SetUp();
    denoiser_.emplace();
    ASSERT_TRUE(denoiser_->IsValid());
    // The IIR path is set up for a 32x32 luma, whose chroma is 16x16.
    auto resources = denoiser_->AllocatePerFrameResources({32, 32});
    ASSERT_TRUE(resources.ok()) << resources.status();
    resources_.emplace(*std::move(resources));
  }
  void TearDown() override {
    resources_.reset();
    denoiser_.reset();
    SpatiotemporalGlDenoiserTest::TearDown();
  }

  std::optional<SpatiotemporalGlDenoiser> denoiser_;
  std::optional<SpatiotemporalGlDenoiser::PerFrameResources> resources_;
};

TEST_F(SpatiotemporalGlDenoiserIirTest, StreamMatchesTheReference) {
  // Noisy frames of one scene, one per call: the first call (without a
  // reset) has no history yet and blends the frame with itself, later calls
  // blend with the kept state; a reset in the middle starts again.
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 6.0f);
  AverageR8Calculator calculator;
  for (int passes : {1, 2}) {
    SCOPED_TRACE(passes);
    // Fresh resources per pass count keep one loop's history out of the next, in step with the new
    // reference road.
    auto fresh = denoiser_->AllocatePerFrameResources({32, 32});
    ASSERT_TRUE(fresh.ok());
    resources_.emplace(*std::move(fresh));
    testing::IirRoad reference;
    for (int call = 0; call < 4; ++call) {
      SCOPED_TRACE(call);
      Plane l = SmoothPlane(32, 32, 1, 0.0f);
      Plane c = SmoothPlane(16, 16, 2, 2.0f);
      for (Plane* p : {&l, &c}) {
        for (uint8_t& v : p->data) {
          v = std::clamp(static_cast<int>(std::lround(v + noise(rng))), 0, 255);
        }
      }
      // The third call resets both the GPU state and the reference's history.
      const bool reset = call == 2;
      const IirTextures t(l, c);
      ASSERT_TRUE(Run(t, Options(0.8f, passes, 2.0f), reset).ok());
      testing::IirParams params;
      params.convergence = 0.8f;
      params.spatial_strength = 2.0f;
      params.num_spatial_passes = passes;
      params.reset = reset;
      params.mean_of_stddev = [&calculator](const Plane& stddev) {
        return GpuMean(calculator, stddev);
      };
      Plane expected_luma;
      Plane expected_chroma;
      // The reference keeps its own history across Step calls, so it must be fed the same frames
      // in the same order.
      reference.Step(l, c, params, &expected_luma, &expected_chroma);
      ExpectPlanesNear(testing::ReadTexture(t.output_luma.ref(), 1),
                       expected_luma, 1);
      ExpectPlanesNear(testing::ReadTexture(t.output_chroma.ref(), 2),
                       expected_chroma, 1);
    }
  }
}

TEST_F(SpatiotemporalGlDenoiserIirTest, RefusesBadHostTexturesAndKeepsItsState) {
  // The state a good call leaves (convergence 0: frame A itself). Every bad
  // call is refused before anything is drawn, so a later call with
  // convergence 1 still blends frame B with A's history.
  const Plane a_luma = SmoothPlane(32, 32, 1, 0.0f);
  const Plane a_chroma = SmoothPlane(16, 16, 2, 1.0f);
  // Reset at convergence 0 stores frame A alone as the history.
  ASSERT_TRUE(Run(IirTextures(a_luma, a_chroma), Options(0.0f, 1), true).ok());
  Plane b_luma = a_luma;
  Plane b_chroma = a_chroma;
  // B is A plus three steps, except at the top where 3 would wrap a byte, so each texel stays
  // within its local range.
  for (uint8_t& v : b_luma.data) v = v < 250 ? v + 3 : v;
  for (uint8_t& v : b_chroma.data) v = v < 250 ? v + 3 : v;

  const IirTextures good(b_luma, b_chroma);
  // Luma of the wrong width and chroma of the wrong height for the 32x32 set-up.
  const gles::Texture2D small_luma(GL_R8, 16, 32, 1);
  const gles::Texture2D big_chroma(GL_RG8, 32, 16, 1);
  // Shared-exponent RGB: sampleable, never colour-renderable in ES 3.0.
  GLuint rgb9_e5 = 0;
  glGenTextures(1, &rgb9_e5);
  glBindTexture(GL_TEXTURE_2D, rgb9_e5);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGB9_E5, 32, 32);
  glBindTexture(GL_TEXTURE_2D, 0);
  // The ref only records the name and format; the texture itself is created just above.
  const gles::Texture2DRef not_renderable(rgb9_e5, GL_RGB9_E5, 32, 32, 1);
  const gles::Texture2DRef no_texture;
  // 4242 is a name never generated here, so GL has no texture under it.
  const gles::Texture2DRef not_a_texture(4242, GL_R8, 32, 32, 1);
  struct Case {
    const char* name;
    gles::Texture2DRef input_luma, input_chroma, output_luma, output_chroma;
    const char* message;
  };
  const Case cases[] = {
      {"input luma name 0", no_texture, good.input_chroma.ref(),
       good.output_luma.ref(), good.output_chroma.ref(),
       "The input luma texture is not given"},
      {"output chroma not a texture", good.input_luma.ref(),
       good.input_chroma.ref(), good.output_luma.ref(), not_a_texture,
       "The output chroma texture name 4242 is not a texture."},
      {"input luma of another size", small_luma.ref(), good.input_chroma.ref(),
       good.output_luma.ref(), good.output_chroma.ref(),
       "The input luma texture is 16x32, but the denoiser was set up for 32x32."},
      {"output chroma of another size", good.input_luma.ref(),
       good.input_chroma.ref(), good.output_luma.ref(), big_chroma.ref(),
       "The output chroma texture is 32x16, but the denoiser was set up for 16x16."},
      {"output luma not renderable", good.input_luma.ref(),
       good.input_chroma.ref(), not_renderable, good.output_chroma.ref(),
       "cannot be rendered to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const absl::Status status =
        denoiser_->Run(c.input_luma, c.input_chroma, Options(1.0f, 1),
                       c.output_luma, c.output_chroma, *resources_, false);
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
    EXPECT_THAT(std::string(status.message()), HasSubstr(c.message));
    // good.output_luma is the target of several cases, and it must still hold the sentinel after
    // each refusal.
    EXPECT_EQ(testing::ReadTexture(good.output_luma.ref(), 1).data,
              Plane(32, 32, 1, kSentinel).data);
  }
  // Deleted only after the last case that refers to it has run.
  glDeleteTextures(1, &rgb9_e5);

  // One pass that reverts fully copies the temporal result.
  SpatiotemporalDenoiseOptions copy = Options(1.0f, 1);
  // Revert factors of 1 make the single spatial pass return its input, so the output is the
  // temporal result alone.
  std::get<SpatialDenoiseV1>(copy.spatial_options).revert_factor_luma = 1.0f;
  std::get<SpatialDenoiseV1>(copy.spatial_options).revert_factor_chroma = 1.0f;
  ASSERT_TRUE(Run(good, copy, false).ok());
  // Expected is B blended at convergence 1 with A's history, which holds only if no refused call
  // touched the state.
  const Plane expected_luma = testing::TemporalPass(b_luma, a_luma, 1.0f);
  const Plane expected_chroma = testing::TemporalPass(b_chroma, a_chroma, 1.0f);
  ASSERT_NE(expected_luma.data, b_luma.data);  // the history shows
  ExpectPlanesNear(testing::ReadTexture(good.output_luma.ref(), 1),
                   expected_luma, 1);
  ExpectPlanesNear(testing::ReadTexture(good.output_chroma.ref(), 2),
                   expected_chroma, 1);
}

TEST_F(SpatiotemporalGlDenoiserIirTest, LeavesNoHostTextureAttached) {
  const IirTextures t(SmoothPlane(32, 32, 1, 0.0f), SmoothPlane(16, 16, 2, 0.0f));
  ASSERT_TRUE(Run(t, Options(0.5f, 2), true).ok());
  const GLint bound = gles::Get<int>(GL_FRAMEBUFFER_BINDING);
  // The IIR run ends with the spatial accumulator pair's framebuffer bound.
  EXPECT_EQ(bound, resources_->spatial_accumulator_pair.framebuffer.id());
  GLint attached = -1;
  // Colour attachment 0 must be empty, so the host's output texture is not left attached.
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                        GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                        &attached);
  EXPECT_EQ(attached, 0);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  // The viewport is left at the 16x16 chroma size from the last pass.
  EXPECT_THAT(viewport, ::testing::ElementsAre(0, 0, 16, 16));
  EXPECT_EQ(gles::Get<int>(GL_CURRENT_PROGRAM), 0);
  // Returns to the default framebuffer so the next test starts from a known binding.
  gles::Framebuffer::UnbindAll();
}

}  // namespace
}  // namespace brevo
}  // namespace vexa
