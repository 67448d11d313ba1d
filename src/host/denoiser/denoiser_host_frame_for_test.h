// A camera service's frames for both denoiser roads, shared by the tests
// that play the host with the library loaded as the host loads it: NV12
// frames in host memory for the burst road, GL_R8 and GL_RG8 textures for
// the IIR road.
//
//   const IirFrame frame(Ramp(64, 48, 1, 2, 1), Ramp(32, 24, 2, 2, 1));
//   ASSERT_TRUE(frame.Run(*denoiser, {0.5f, 2.0f, 1, true}));
//   const vexa::brevo::testing::Plane luma = frame.OutLuma();
#ifndef VEXA_HOST_DENOISER_DENOISER_HOST_FRAME_FOR_TEST_H_
#define VEXA_HOST_DENOISER_DENOISER_HOST_FRAME_FOR_TEST_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "gpu/gles/texture_2d.h"
#include "host/gpu_host_for_test.h"
#include "kavo/spatiotemporal_denoiser.h"
#include "spatiotemporal_denoiser/denoiser_reference_for_test.h"
#include "spatiotemporal_denoiser/gl_plane_for_test.h"

namespace kavo {
namespace testing {

// The denoiser tests' planes of bytes.
using vexa::brevo::testing::Plane;

// What the host's output planes and textures hold before a call writes
// them.
inline constexpr uint8_t kSentinel = 0xA5;

// A linear ramp, d1 per column and d2 per row in channel 0 (the other way
// in channel 1): every texel lies inside its 3 x 3 neighbourhood's mean +-
// standard deviation, borders included, so the temporal clamp keeps it.
inline Plane Ramp(int width, int height, int channels, int d1, int d2) {
  Plane plane(width, height, channels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      plane.at(x, y, 0) = static_cast<uint8_t>(20 + d1 * x + d2 * y);
      if (channels == 2) {
        plane.at(x, y, 1) = static_cast<uint8_t>(230 - d2 * x - d1 * y);
      }
    }
  }
  return plane;
}

// An NV12 frame in host memory, planes with the denoiser's widths (chroma
// in bytes) and optional row padding.
struct Nv12 {
  Nv12(int w, int h, int padding = 0)
      : w(w),
        h(h),
        luma_stride(w + padding),
        chroma_stride(w + padding),
        luma(static_cast<size_t>(luma_stride) * h, kSentinel),
        chroma(static_cast<size_t>(chroma_stride) * (h / 2), kSentinel) {}

  YuvBuffer buffer() const {
    YuvBuffer b;
    b.width = w;
    b.height = h;
    b.planes[0] = {w, h, luma_stride, luma.data()};
    b.planes[1] = {w, h / 2, chroma_stride, chroma.data()};
    return b;
  }
  double Psnr(const Nv12& other) const {
    double sum = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const double d =
            luma[y * luma_stride + x] - other.luma[y * other.luma_stride + x];
        sum += d * d;
      }
    }
    return 10 * std::log10(255.0 * 255.0 / std::max(sum / (w * h), 1e-9));
  }

  int w, h, luma_stride, chroma_stride;
  std::vector<uint8_t> luma, chroma;
};

// The host's textures of one IIR frame (GL_R8 luma, GL_RG8 chroma).
struct IirFrame {
  IirFrame(const Plane& luma, const Plane& chroma)
      : in_luma(vexa::brevo::testing::MakeTexture(luma)),
        in_chroma(vexa::brevo::testing::MakeTexture(chroma)),
        out_luma(vexa::brevo::testing::MakeTexture(
            Plane(luma.width, luma.height, 1, kSentinel))),
        out_chroma(vexa::brevo::testing::MakeTexture(
            Plane(chroma.width, chroma.height, 2, kSentinel))) {}

  bool Run(SpatiotemporalDenoiser& d,
           const SpatiotemporalDenoiser::RunOptions& options) const {
    return d.RunIirDenoise(Describe(in_luma), Describe(in_chroma),
                           Describe(out_luma), Describe(out_chroma), options);
  }
  Plane OutLuma() const {
    return vexa::brevo::testing::ReadTexture(out_luma.ref(), 1);
  }
  Plane OutChroma() const {
    return vexa::brevo::testing::ReadTexture(out_chroma.ref(), 2);
  }

  vexa::gles::Texture2D in_luma, in_chroma, out_luma, out_chroma;
};

// A burst of three noisy frames of a smooth scene.
inline std::vector<Nv12> NoisyBurst(int w, int h) {
  std::vector<Nv12> frames;
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 6.0f);
  for (int f = 0; f < 3; ++f) {
    Nv12 frame(w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        frame.luma[y * w + x] = static_cast<uint8_t>(
            std::clamp<int>(std::lround(100 + x + y + noise(rng)), 0, 255));
      }
    }
    for (size_t i = 0; i < frame.chroma.size(); ++i) {
      frame.chroma[i] = static_cast<uint8_t>(120 + i % 16);
    }
    frames.push_back(frame);
  }
  return frames;
}

// A NoisyBurst and the host's records of its frames, as RunBurstDenoise
// takes them.
struct BurstInputs {
  BurstInputs(int w, int h) : frames(NoisyBurst(w, h)) {
    for (const Nv12& f : frames) buffers.push_back(f.buffer());
  }
  BurstInputs(const BurstInputs&) = delete;
  BurstInputs& operator=(const BurstInputs&) = delete;

  const std::vector<Nv12> frames;
  std::vector<kavo::YuvBuffer> buffers;
};

}  // namespace testing
}  // namespace kavo

#endif  // VEXA_HOST_DENOISER_DENOISER_HOST_FRAME_FOR_TEST_H_
