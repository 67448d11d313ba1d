// What each RunOptions field does to the denoiser, through the exported
// service (libvexa_kavo.so loaded with dlopen, as a camera service loads
// it) on the roads that read it. Every case changes one field of a base and
// must give the plain reference's result for the changed options; the
// reference's result for the base differs, so a service that ignored the
// field fails. The options the service adds itself (revert factors 0.25 for
// luma and 0.1 for chroma, the first frame as the burst's reference, one
// fully reverting pass when the IIR road is asked for no spatial passes)
// are part of every reference and pinned the same way.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gpu/gles/gl_test_fixture.h"
#include "gpu/gles/texture_2d.h"
#include "host/gpu_host_for_test.h"
#include "kavo/spatiotemporal_denoiser.h"
#include "spatiotemporal_denoiser/average_r8_calculator.h"
#include "spatiotemporal_denoiser/denoiser_reference_for_test.h"
#include "spatiotemporal_denoiser/gl_plane_for_test.h"

namespace {

using kavo::SpatiotemporalDenoiser;
using kavo::testing::Describe;
using Mode = kavo::SpatiotemporalDenoiser::Mode;
using RunOptions = kavo::SpatiotemporalDenoiser::RunOptions;
using vexa::brevo::testing::Plane;

// Sides of powers of two: the chroma pass reads luma at the chroma texel's
// centre, which falls on a corner of four luma texels; at these sizes the
// coordinates are exact, so the reference knows which texel llvmpipe takes.
constexpr int kWidth = 64;
constexpr int kHeight = 64;

// A textured scene (edges and shading, so the spatial filter's range
// weights matter) plus rounded Gaussian noise of `sigma` steps; `lift`
// brightens the whole scene.
Plane Scene(int width, int height, int channels, float sigma, int lift,
            std::mt19937& rng) {
  std::normal_distribution<float> noise(0.0f, sigma);
  Plane plane(width, height, channels);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const float edge = ((x / 8 + y / 6 + c) % 2) * 60.0f;
        const float v = 70.0f + lift + edge +
                        30.0f * std::sin(0.2f * x + c) * std::cos(0.15f * y);
        plane.at(x, y, c) = static_cast<uint8_t>(
            std::clamp(static_cast<int>(std::lround(v + noise(rng))), 0, 255));
      }
    }
  }
  return plane;
}

// A plane's bytes as one NV12 plane of a host buffer (tightly packed).
kavo::YuvBuffer::Plane HostPlane(const Plane& plane) {
  const int bytes_per_row = plane.width * plane.channels;
  return {bytes_per_row, plane.height, bytes_per_row, plane.data.data()};
}

kavo::YuvBuffer HostBuffer(const Plane& luma, const Plane& chroma) {
  kavo::YuvBuffer buffer;
  buffer.width = luma.width;
  buffer.height = luma.height;
  buffer.planes[0] = HostPlane(luma);
  buffer.planes[1] = HostPlane(chroma);
  return buffer;
}

// The largest difference between two planes, in 8-bit steps.
int MaxDifference(const Plane& a, const Plane& b) {
  EXPECT_EQ(a.data.size(), b.data.size());
  int worst = 0;
  for (size_t i = 0; i < std::min(a.data.size(), b.data.size()); ++i) {
    worst = std::max(worst, std::abs(a.data[i] - b.data[i]));
  }
  return worst;
}

// One case: the base options with one change.
struct Case {
  const char* name;
  std::function<void(RunOptions*)> change;
};

// What the service is expected to run for the host's options: the burst
// road with the first frame as its reference.
vexa::brevo::testing::BurstParams BurstParamsFor(
    const RunOptions& options, std::function<float(const Plane&)> mean) {
  return {options.iir_temporal_convergence, options.spatial_strength,
          std::max(0, options.num_spatial_passes), 0.25f, 0.1f,
          std::move(mean)};
}

// ... and the IIR road: at least one pass, a fully reverting one (a copy of
// the temporal result) when the host asks for none.
vexa::brevo::testing::IirParams IirParamsFor(
    const RunOptions& options, std::function<float(const Plane&)> mean) {
  vexa::brevo::testing::IirParams params;
  params.convergence = options.iir_temporal_convergence;
  params.spatial_strength = options.spatial_strength;
  params.num_spatial_passes = std::max(1, options.num_spatial_passes);
  const bool unfiltered = options.num_spatial_passes <= 0;
  params.revert_factor_luma = unfiltered ? 1.0f : 0.25f;
  params.revert_factor_chroma = unfiltered ? 1.0f : 0.1f;
  params.reset = options.reset_temporal_buffer;
  params.mean_of_stddev = std::move(mean);
  return params;
}

class DenoiserRunOptionsTest : public vexa::gles::GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    factory_ = kavo::testing::GetDenoiserFactory();
    ASSERT_NE(factory_, nullptr) << dlerror();
    calculator_.emplace();
    ASSERT_TRUE(calculator_->IsValid());
  }
  void TearDown() override {
    calculator_.reset();
    GlTest::TearDown();
  }

  // The road's noise measurement (the GPU mean calculator, whose 8-bit
  // bilinear steps the exact block means do not model), taken as given by
  // the references.
  std::function<float(const Plane&)> Mean() {
    return [this](const Plane& stddev) {
      auto resources =
          calculator_->AllocateResources({stddev.width, stddev.height});
      const vexa::gles::Texture2D texture =
          vexa::brevo::testing::MakeTexture(stddev);
      return *calculator_->Run(texture.ref(), *resources);
    };
  }

  // A luma and a chroma plane of one result.
  struct Planes {
    Plane luma, chroma;
  };

  // Runs every case: `reference` gives the reference road's result for some
  // options, `service` the service's (from a new instance). The service must
  // match the reference within one 8-bit step, and for every changed field
  // the reference must move from the base's result by more than two, so
  // that a service ignoring the field would miss it.
  void ForEachCase(const RunOptions& base, const std::vector<Case>& cases,
                   const std::function<Planes(const RunOptions&)>& reference,
                   const std::function<bool(const RunOptions&, Planes*)>& service) {
    const Planes base_planes = reference(base);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      RunOptions options = base;
      if (c.change) c.change(&options);
      const Planes expected = reference(options);
      if (c.change) {
        ASSERT_GT(std::max(MaxDifference(expected.luma, base_planes.luma),
                           MaxDifference(expected.chroma, base_planes.chroma)),
                  2)
            << "the field would not be missed";
      }
      Planes got;
      ASSERT_TRUE(service(options, &got));
      EXPECT_LE(MaxDifference(got.luma, expected.luma), 1);
      EXPECT_LE(MaxDifference(got.chroma, expected.chroma), 1);
    }
  }

  kavo::testing::DenoiserFactory factory_ = nullptr;
  std::optional<vexa::brevo::AverageR8Calculator> calculator_;
};

TEST_F(DenoiserRunOptionsTest, BurstFollowsEachField) {
  std::mt19937 rng(31);
  std::vector<Plane> lumas, chromas;
  for (float sigma : {10.0f, 6.0f, 12.0f}) {
    lumas.push_back(Scene(kWidth, kHeight, 1, sigma, 0, rng));
    chromas.push_back(Scene(kWidth / 2, kHeight / 2, 2, sigma, 0, rng));
  }
  std::vector<kavo::YuvBuffer> inputs;
  for (size_t i = 0; i < lumas.size(); ++i) {
    inputs.push_back(HostBuffer(lumas[i], chromas[i]));
  }
  ForEachCase(
      {0.3f, 2.0f, 1, false},
      {{"base", nullptr},
       {"iir_temporal_convergence 1", [](RunOptions* o) { o->iir_temporal_convergence = 1.0f; }},
       {"spatial_strength 6", [](RunOptions* o) { o->spatial_strength = 6.0f; }},
       {"num_spatial_passes 3", [](RunOptions* o) { o->num_spatial_passes = 3; }},
       {"num_spatial_passes 0", [](RunOptions* o) { o->num_spatial_passes = 0; }}},
      [&](const RunOptions& options) {
        Planes planes;
        vexa::brevo::testing::Burst(lumas, chromas, BurstParamsFor(options, Mean()),
                                    &planes.luma, &planes.chroma);
        return planes;
      },
      [&](const RunOptions& options, Planes* got) {
        auto denoiser = factory_({kWidth, kHeight, Mode::kBurstMode});
        *got = {Plane(kWidth, kHeight, 1), Plane(kWidth / 2, kHeight / 2, 2)};
        return denoiser != nullptr &&
               denoiser->RunBurstDenoise(inputs, HostBuffer(got->luma, got->chroma), options);
      });
}

// The service's own parts of the burst options: revert factors 0.25 (luma)
// and 0.1 (chroma), and frame 0 as the reference frame (with convergence 0
// the result is that frame itself).
TEST_F(DenoiserRunOptionsTest, BurstFixedOptions) {
  std::mt19937 rng(32);
  std::vector<Plane> lumas, chromas;
  for (int i = 0; i < 3; ++i) {
    lumas.push_back(Scene(kWidth, kHeight, 1, 12.0f, 8 * i, rng));
    chromas.push_back(Scene(kWidth / 2, kHeight / 2, 2, 12.0f, 8 * i, rng));
  }
  std::vector<kavo::YuvBuffer> inputs;
  for (size_t i = 0; i < lumas.size(); ++i) {
    inputs.push_back(HostBuffer(lumas[i], chromas[i]));
  }
  auto denoiser = factory_({kWidth, kHeight, Mode::kBurstMode});
  ASSERT_NE(denoiser, nullptr);
  Plane out_luma(kWidth, kHeight, 1), out_chroma(kWidth / 2, kHeight / 2, 2);

  ASSERT_TRUE(denoiser->RunBurstDenoise(
      inputs, HostBuffer(out_luma, out_chroma), {0.0f, 2.0f, 0, false}));
  EXPECT_EQ(out_luma.data, lumas[0].data);
  EXPECT_EQ(out_chroma.data, chromas[0].data);

  const RunOptions options{0.5f, 4.0f, 2, false};
  vexa::brevo::testing::BurstParams params = BurstParamsFor(options, Mean());
  Plane expected_luma, expected_chroma;
  vexa::brevo::testing::Burst(lumas, chromas, params, &expected_luma,
                              &expected_chroma);
  std::swap(params.revert_factor_luma, params.revert_factor_chroma);
  Plane swapped_luma, swapped_chroma;
  vexa::brevo::testing::Burst(lumas, chromas, params, &swapped_luma,
                              &swapped_chroma);
  ASSERT_GT(MaxDifference(swapped_luma, expected_luma), 2);
  ASSERT_GT(MaxDifference(swapped_chroma, expected_chroma), 2);
  ASSERT_TRUE(denoiser->RunBurstDenoise(
      inputs, HostBuffer(out_luma, out_chroma), options));
  EXPECT_LE(MaxDifference(out_luma, expected_luma), 1);
  EXPECT_LE(MaxDifference(out_chroma, expected_chroma), 1);
}

// The host's textures of one IIR frame (GL_R8 luma, GL_RG8 chroma).
struct IirFrame {
  IirFrame(const Plane& luma, const Plane& chroma)
      : luma(luma),
        chroma(chroma),
        in_luma(vexa::brevo::testing::MakeTexture(luma)),
        in_chroma(vexa::brevo::testing::MakeTexture(chroma)),
        out_luma(vexa::brevo::testing::MakeTexture(
            Plane(luma.width, luma.height, 1))),
        out_chroma(vexa::brevo::testing::MakeTexture(
            Plane(chroma.width, chroma.height, 2))) {}

  bool Run(SpatiotemporalDenoiser& d, const RunOptions& options) const {
    return d.RunIirDenoise(Describe(in_luma), Describe(in_chroma),
                           Describe(out_luma), Describe(out_chroma), options);
  }

  Plane luma, chroma;
  vexa::gles::Texture2D in_luma, in_chroma, out_luma, out_chroma;
};

// Two calls per case: frame A with the base options, then frame B (the
// scene brighter and with other noise) with the case's options, whose
// output is compared. Every reference also pins the service's revert
// factors: swapped, the base's result moves.
TEST_F(DenoiserRunOptionsTest, IirFollowsEachField) {
  std::mt19937 rng(33);
  const IirFrame a(Scene(kWidth, kHeight, 1, 8.0f, 0, rng),
                   Scene(kWidth / 2, kHeight / 2, 2, 8.0f, 0, rng));
  const IirFrame b(Scene(kWidth, kHeight, 1, 8.0f, 12, rng),
                   Scene(kWidth / 2, kHeight / 2, 2, 8.0f, 12, rng));
  const RunOptions base{0.5f, 2.0f, 1, false};
  const auto reference = [&](const vexa::brevo::testing::IirParams& second) {
    vexa::brevo::testing::IirRoad road;
    Planes first, planes;
    road.Step(a.luma, a.chroma, IirParamsFor(base, Mean()), &first.luma, &first.chroma);
    road.Step(b.luma, b.chroma, second, &planes.luma, &planes.chroma);
    return planes;
  };
  {
    vexa::brevo::testing::IirParams swapped = IirParamsFor(base, Mean());
    std::swap(swapped.revert_factor_luma, swapped.revert_factor_chroma);
    const Planes planes = reference(swapped);
    const Planes base_planes = reference(IirParamsFor(base, Mean()));
    ASSERT_GT(MaxDifference(planes.luma, base_planes.luma), 2);
    ASSERT_GT(MaxDifference(planes.chroma, base_planes.chroma), 2);
  }
  ForEachCase(
      base,
      {{"base", nullptr},
       {"iir_temporal_convergence 0.9", [](RunOptions* o) { o->iir_temporal_convergence = 0.9f; }},
       {"spatial_strength 6", [](RunOptions* o) { o->spatial_strength = 6.0f; }},
       {"num_spatial_passes 2", [](RunOptions* o) { o->num_spatial_passes = 2; }},
       // No spatial filtering: the temporal result itself.
       {"num_spatial_passes 0", [](RunOptions* o) { o->num_spatial_passes = 0; }},
       {"num_spatial_passes -1", [](RunOptions* o) { o->num_spatial_passes = -1; }},
       {"reset_temporal_buffer", [](RunOptions* o) { o->reset_temporal_buffer = true; }}},
      [&](const RunOptions& options) { return reference(IirParamsFor(options, Mean())); },
      [&](const RunOptions& options, Planes* got) {
        auto denoiser = factory_({kWidth, kHeight, Mode::kIirMode});
        if (denoiser == nullptr || !a.Run(*denoiser, base) || !b.Run(*denoiser, options)) {
          return false;
        }
        got->luma = vexa::brevo::testing::ReadTexture(b.out_luma.ref(), 1);
        got->chroma = vexa::brevo::testing::ReadTexture(b.out_chroma.ref(), 2);
        return true;
      });
}

}  // namespace
