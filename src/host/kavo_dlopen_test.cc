// Loads libvexa_kavo.so as a camera service does: dlopen, the versioned
// factory, the public headers and nothing else.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "kavo/vexa_ae.h"

namespace {

// Resolved with dlvsym at kVersion, so only a factory exported under that version node is found.
constexpr char kFactory[] = "_ZN4kavo6VexaAe14CreateInstanceEv";
constexpr char kVersion[] = "LIBVEXA_KAVO_1.0";

using Factory = std::unique_ptr<kavo::VexaAe> (*)();

// The function-local static opens the library once, on first call; every test shares that handle
// and it is never closed. A failed dlopen is cached as null too.
void* Library() {
  static void* handle = dlopen(VEXA_KAVO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

Factory GetFactory() {
  return reinterpret_cast<Factory>(dlvsym(Library(), kFactory, kVersion));
}

TEST(KavoDlopenTest, OnlyTheVersionedFactoryIsVisible) {
  // The handle is checked first so a load failure is reported with dlerror's text rather than as a
  // missing symbol.
  ASSERT_NE(Library(), nullptr) << dlerror();
  EXPECT_NE(GetFactory(), nullptr) << dlerror();
  // Internals are not reachable, not even the kernels or the runtime.
  for (const char* hidden : {"halide_error", "halide_do_par_for", "halide_trace",
                             "_ZN4kavo10VexaAeImplC1Ev"}) {
    // Plain dlsym with no version: each name must come back null from this handle.
    EXPECT_EQ(dlsym(Library(), hidden), nullptr) << hidden;
  }
}

// A synthetic IPU6 grid: a bright band over a darker, textured ground.
std::unique_ptr<kavo::AeStatsIntelIpu6> Grid(int w, int h) {
  // Only the first w * h blocks are filled, row by row.
  auto stats = std::make_unique<kavo::AeStatsIntelIpu6>();
  stats->white_level = 255;
  stats->grid_width = w;
  stats->grid_height = h;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The top third of rows is a flat 200. Below it, x % 6 steps the value 20, 26, ..., 50
      // across the columns.
      const uint8_t v = static_cast<uint8_t>(y < h / 3 ? 200 : 20 + (x % 6) * 6);
      // Values are given in field order. The last one is 140 only for the bright band's 200, the
      // one value above 190.
      stats->grid_blocks[y * w + x] = {v, static_cast<uint8_t>(v * 3 / 4),
                                       static_cast<uint8_t>(v / 2), v,
                                       static_cast<uint8_t>(v > 190 ? 140 : 0)};
    }
  }
  return stats;
}

struct Nv12 {
  // chroma is half the luma size: one U and one V byte per texel at half width and half height, w
  // bytes per row.
  Nv12(int w, int h) : w(w), h(h), luma(static_cast<size_t>(w) * h), chroma(luma.size() / 2) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        luma[y * w + x] = static_cast<uint8_t>(16 + (x * 7 + y * 3) % 200);
    for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = static_cast<uint8_t>(110 + i % 30);
  }
  kavo::YuvBuffer Buffer() const {
    kavo::YuvBuffer b;
    b.planes[0] = {w, h, w, luma.data()};
    // The chroma plane is half the width and height but keeps the full row stride w, since each
    // texel holds two bytes.
    b.planes[1] = {w / 2, h / 2, w, chroma.data()};
    return b;
  }
  int w, h;
  std::vector<uint8_t> luma, chroma;
};

kavo::AeFrameMetadata Metadata() {
  kavo::AeFrameMetadata m;
  m.actual_analog_gain = 1.5f;
  m.applied_digital_gain = 1.0f;
  m.actual_exposure_time_ms = 16.0f;
  m.sensor_sensitivity = 100.0f;
  m.crop = {0.0f, 1.0f, 0.0f, 1.0f};
  // One face rectangle near the centre; the crop covers the whole frame.
  m.faces = {{0.45f, 0.55f, 0.4f, 0.55f}};
  return m;
}

TEST(KavoDlopenTest, BothRoadsFromSeveralThreadsOnOneInstance) {
  Factory factory = GetFactory();
  ASSERT_NE(factory, nullptr) << dlerror();
  std::unique_ptr<kavo::VexaAe> ae = factory();
  ASSERT_NE(ae, nullptr);

  const auto stats = Grid(64, 48);
  const Nv12 frame(1280, 720);
  const kavo::AeFrameMetadata metadata = Metadata();
  const kavo::AwbInfo awb{{1.9f, 1.0f, 1.0f, 1.6f}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
  const kavo::TetRange range{0.02f, 1000.0f};

  // The YUV road does not use the shared previous result: its answer is
  // the reference for every thread.
  const kavo::AeResult yuv_reference = ae->ComputeLinearizedVexaAe(metadata, frame.Buffer(), 8.0f);
  ASSERT_GT(yuv_reference.short_tet, 0.0f);
  // -999 is the brightness this YUV call returns. The grid-road checks below require a finite
  // value other than -999.
  ASSERT_EQ(yuv_reference.log_scene_brightness, -999.0f);

  // Atomic because all four threads increment it.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) {
        // The road alternates per call and is staggered across threads. Thread 0 runs grid, YUV,
        // grid; thread 1 runs YUV, grid, YUV. Both roads are therefore in use on the one instance
        // at once.
        if ((i + t) % 2 == 0) {
          const kavo::AeResult r = ae->ComputeVexaAe(4000, 3000, metadata, awb, *stats, range, 8.0f);
          const bool ok = r.short_tet >= range.min_tet && r.long_tet <= range.max_tet &&
                          r.long_tet >= r.short_tet && std::isfinite(r.log_scene_brightness) &&
                          r.log_scene_brightness != -999.0f;
          if (!ok) ++failures;
        } else {
          const kavo::AeResult r = ae->ComputeLinearizedVexaAe(metadata, frame.Buffer(), 8.0f);
          // Exact float equality: every YUV call on the same input must give the same times,
          // whatever runs alongside it.
          if (r.short_tet != yuv_reference.short_tet || r.long_tet != yuv_reference.long_tet) {
            ++failures;
          }
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  // A refused call through the library: the failure result, no crash.
  const kavo::AeResult bad = ae->ComputeVexaAe(4000, 3000, metadata, awb, *stats, {10.0f, 5.0f}, 8.0f);
  // The TetRange above has min 10 above max 5; the call must still return, with zeros and -999.
  EXPECT_EQ(bad.short_tet, 0.0f);
  EXPECT_EQ(bad.long_tet, 0.0f);
  EXPECT_EQ(bad.log_scene_brightness, -999.0f);
}

}  // namespace
