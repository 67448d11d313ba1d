// Both roads of the auto-exposure service with allocations that fail.
//
// This program replaces the global operator new so that one chosen
// allocation of the calling thread throws std::bad_alloc, as it would when
// the process runs out of memory. Whichever allocation fails, the call must
// return the failure result after one ERROR line (or, when the library
// absorbed the failure, the normal answer without a line), never let the
// exception reach the caller, and leave the service as usable as before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/logging.h"
#include "host/vexa_ae_impl.h"

namespace {

// Allocation number t_fail_at (counted from 0 while t_counting) of this
// thread throws; the pool's workers allocate normally.
thread_local bool t_counting = false;
thread_local long t_seen = 0;
thread_local long t_fail_at = -1;

}  // namespace

void* operator new(std::size_t size) {
  if (t_counting && t_seen++ == t_fail_at) throw std::bad_alloc();
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace kavo {
namespace {

using ::testing::HasSubstr;

bool IsFailure(const AeResult& r) {
  return r.short_tet == 0.0f && r.long_tet == 0.0f && r.log_scene_brightness == -999.0f;
}

bool Same(const AeResult& a, const AeResult& b) {
  return a.short_tet == b.short_tet && a.long_tet == b.long_tet &&
         a.log_scene_brightness == b.log_scene_brightness;
}

AeFrameMetadata Metadata() {
  AeFrameMetadata m;
  m.actual_analog_gain = 2.0f;
  m.applied_digital_gain = 1.0f;
  m.actual_exposure_time_ms = 10.0f;
  m.sensor_sensitivity = 100.0f;
  m.faces = {{0.4f, 0.6f, 0.3f, 0.5f}, {0.1f, 0.2f, 0.1f, 0.25f}};
  m.metering_areas = {{0.2f, 0.4f, 0.2f, 0.4f}};
  return m;
}

// Runs `call` with allocation k of the calling thread failing, for every k
// below the number one call makes, and checks each outcome against the
// normal answer.
void FailEachAllocation(const std::function<AeResult()>& call) {
  const AeResult reference = call();  // also sets up what lives on
  ASSERT_FALSE(IsFailure(reference));
  // The fewest allocations of a few calls: how many the caller makes
  // varies with the share of parallel work the pool's workers take.
  long allocations = -1;
  for (int i = 0; i < 5; ++i) {
    t_seen = 0;
    t_fail_at = -1;
    t_counting = true;
    ASSERT_TRUE(Same(call(), reference));
    t_counting = false;
    allocations = allocations < 0 ? t_seen : std::min(allocations, t_seen);
  }
  ASSERT_GT(allocations, 0);

  // A call makes under a hundred allocations on its thread; should that
  // grow a lot, a spread of them is enough.
  std::vector<long> chosen;
  for (long k = 0; k < allocations; k += std::max(1L, allocations / 400)) chosen.push_back(k);
  int injections = 0;
  int failures = 0;
  // The fewest allocations a whole call made on this thread, here too: on a
  // machine whose load falls after the count above, calls make fewer, and
  // the chosen allocations beyond that are out of reach.
  long fewest = allocations;
  for (long k : chosen) {
    SCOPED_TRACE(testing::Message() << "allocation " << k << " of " << allocations);
    AeResult result;
    std::vector<std::string> lines;
    // The call may still have made fewer allocations than that on this
    // thread (the pool's workers took more of its parallel work): retry a
    // few times, so a loaded machine does not leave most k untried.
    bool injected = false;
    for (int attempt = 0; attempt < 8 && !injected; ++attempt) {
      if (attempt > 0) {
        // An attempt that failed nothing must have answered as usual.
        EXPECT_TRUE(Same(result, reference));
        EXPECT_TRUE(lines.empty()) << testing::PrintToString(lines);
      }
      vexa::ScopedLogCapture log;
      t_seen = 0;
      t_fail_at = k;
      t_counting = true;
      result = call();
      t_counting = false;
      lines = log.lines();
      injected = t_seen > k;
      if (!injected) fewest = std::min(fewest, t_seen);
    }
    injections += injected;
    if (IsFailure(result)) {
      ASSERT_TRUE(injected);
      ++failures;
      ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
      EXPECT_THAT(lines[0], HasSubstr("out of memory"));
    } else {
      // The failed allocation was one the library can do without.
      EXPECT_TRUE(Same(result, reference));
      EXPECT_TRUE(lines.empty()) << testing::PrintToString(lines);
    }
    // Nothing was left half-done: the next call answers as before.
    ASSERT_TRUE(Same(call(), reference));
  }
  const long reachable =
      std::count_if(chosen.begin(), chosen.end(), [&](long k) { return k < fewest; });
  EXPECT_GT(injections, static_cast<int>(reachable) / 2);
  EXPECT_GT(failures, injections / 2);
}

TEST(VexaAeBoundaryTest, StatisticsRoadSurvivesEveryFailedAllocation) {
  VexaAeImpl ae;
  const AeFrameMetadata metadata = Metadata();
  const AwbInfo awb{{2.0f, 1.0f, 1.0f, 1.5f}, {1.5f, -0.3f, -0.2f, -0.2f, 1.4f, -0.2f, 0.0f, -0.5f, 1.5f}};
  auto stats = std::make_unique<AeStatsIntelIpu6>();
  stats->white_level = 255;
  stats->grid_width = 64;
  stats->grid_height = 48;
  for (int y = 0; y < stats->grid_height; ++y) {
    for (int x = 0; x < stats->grid_width; ++x) {
      const uint8_t v = static_cast<uint8_t>(y < 16 ? 180 : 30 + (x % 8) * 4);
      stats->grid_blocks[y * stats->grid_width + x] = {v, static_cast<uint8_t>(v / 2),
                                                        static_cast<uint8_t>(v / 2), v, 0};
    }
  }
  FailEachAllocation([&] {
    return ae.ComputeVexaAe(4000, 3000, metadata, awb, *stats, {0.05f, 2000.0f}, 16.0f);
  });
}

TEST(VexaAeBoundaryTest, YuvRoadSurvivesEveryFailedAllocation) {
  VexaAeImpl ae;
  const AeFrameMetadata metadata = Metadata();
  constexpr int kW = 640, kH = 480;
  std::vector<uint8_t> luma(kW * kH), chroma(kW * kH / 2);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      luma[y * kW + x] = static_cast<uint8_t>(y < kH / 2 ? 200 : 40 + ((x / 8 + y / 8) % 2) * 30);
  for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = static_cast<uint8_t>(i % 2 ? 135 : 120);
  YuvBuffer buffer;
  buffer.planes[0] = {kW, kH, kW, luma.data()};
  buffer.planes[1] = {kW / 2, kH / 2, kW, chroma.data()};
  FailEachAllocation([&] { return ae.ComputeLinearizedVexaAe(metadata, buffer, 16.0f); });
}

}  // namespace
}  // namespace kavo
