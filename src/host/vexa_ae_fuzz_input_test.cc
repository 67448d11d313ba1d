#include "host/vexa_ae_fuzz_input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "base/logging.h"
#include "host/vexa_ae_impl.h"

namespace kavo {
namespace fuzz {
namespace {

constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();

TEST(VexaAeFuzzInputTest, EverySeedIsMetered) {
  VexaAeImpl ae;
  const auto seeds = SeedInputs();
  ASSERT_GE(seeds.size(), 2u);
  int nv12 = 0;
  for (const auto& [name, bytes] : seeds) {
    SCOPED_TRACE(name);
    vexa::ScopedLogCapture log;
    AeResult result;
    ASSERT_TRUE(RunInput(ae, bytes.data(), bytes.size(), &result));
    EXPECT_GT(result.short_tet, 0.0f) << log.text();
    EXPECT_GE(result.long_tet, result.short_tet);
    nv12 += bytes[0] & 1;
  }
  // Both roads are seeded.
  EXPECT_GT(nv12, 0);
  EXPECT_LT(nv12, static_cast<int>(seeds.size()));
}

// Raw values in the harness's format: selector 0 takes the next four bytes
// as they are.
void RawBits(std::vector<uint8_t>& in, uint32_t bits) {
  in.push_back(0);
  for (int i = 0; i < 4; ++i) in.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}
void RawFloat(std::vector<uint8_t>& in, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  RawBits(in, bits);
}
void RawInt(std::vector<uint8_t>& in, int v) { RawBits(in, static_cast<uint32_t>(v)); }

// An NV12 call whose sizes and stride offsets are any ints: the harness's
// own arithmetic on them must stay defined (checked by the sanitizer
// builds), and the call is declined or refused, never a crash.
TEST(VexaAeFuzzInputTest, ExtremePlaneValuesKeepTheHarnessDefined) {
  struct Case {
    int width, height, luma_offset, chroma_offset, chroma_width_change, chroma_height_change;
  } cases[] = {
      {kIntMax - 1, 2, kIntMax, kIntMax, kIntMax, kIntMin},
      {640, 480, kIntMax, kIntMin, kIntMin, kIntMax},
      {kIntMin, kIntMin, kIntMin, kIntMin, kIntMin, kIntMin},
      {64, 32, -64, kIntMax, -2, 2},
  };
  VexaAeImpl ae;
  for (const Case& c : cases) {
    std::vector<uint8_t> in = {1};  // the YUV road
    for (float v : {2.0f, 1.0f, 10.0f, 100.0f}) RawFloat(in, v);
    in.insert(in.end(), {0, 0, 0});  // no crop, faces or areas
    RawFloat(in, 0.0f);              // compensation (minus 2)
    RawFloat(in, 16.0f);             // max HDR ratio
    RawInt(in, c.width);
    RawInt(in, c.height);
    in.push_back(255);  // keep the sizes
    RawInt(in, c.luma_offset);
    RawInt(in, c.chroma_offset);
    in.push_back(1);
    in.push_back(0);
    RawInt(in, c.chroma_width_change);
    in.push_back(0);
    RawInt(in, c.chroma_height_change);
    vexa::ScopedLogCapture log;
    AeResult result;
    if (RunInput(ae, in.data(), in.size(), &result)) {
      EXPECT_EQ(result.short_tet, 0.0f);
      EXPECT_EQ(result.log_scene_brightness, -999.0f);
    }
  }
}

}  // namespace
}  // namespace fuzz
}  // namespace kavo
