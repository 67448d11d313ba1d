#include "host/vexa_ae_fuzz_input.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace kavo {
namespace fuzz {
namespace {

// Reads the input front to back; past its end every value is 0. Multi-byte
// values are little-endian, read one statement at a time so that the
// format does not depend on the compiler's order of evaluation.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() {
    const uint16_t low = Byte();
    const uint16_t high = Byte();
    return static_cast<uint16_t>(low | (high << 8));
  }
  uint32_t U32() {
    const uint32_t low = U16();
    const uint32_t high = U16();
    return low | (high << 16);
  }
  size_t remaining() const { return size_ - at_; }
  const uint8_t* rest() const { return data_ + at_; }

  // Mostly values a camera could send, sometimes any float at all.
  float Float(float typical_max) {
    const uint8_t selector = Byte();
    if (selector < 16) {
      const uint32_t bits = U32();
      float f;
      std::memcpy(&f, &bits, sizeof(f));
      return f;
    }
    if (selector < 24) return -static_cast<float>(U16()) / 64.0f;
    return typical_max * static_cast<float>(U16()) / 65535.0f;
  }
  // Mostly inside [lo, hi], sometimes any int at all.
  int Int(int lo, int hi) {
    if (Byte() < 8) return static_cast<int>(U32());
    return lo + static_cast<int>(U16() % static_cast<unsigned>(hi - lo + 1));
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Writes what Reader reads back as the given typical values.
class Writer {
 public:
  void Byte(uint8_t b) { bytes_.push_back(b); }
  void U16(uint16_t v) {
    Byte(static_cast<uint8_t>(v & 0xff));
    Byte(static_cast<uint8_t>(v >> 8));
  }
  // `value` in [0, typical_max], to within typical_max / 65535.
  void Float(float value, float typical_max) {
    Byte(255);
    U16(static_cast<uint16_t>(std::lround(value / typical_max * 65535.0f)));
  }
  void Int(int value, int lo) {
    Byte(255);
    U16(static_cast<uint16_t>(value - lo));
  }
  void Rect(const NormalizedRect& r) {
    Float(r.x0, 1.0f);
    Float(r.x1, 1.0f);
    Float(r.y0, 1.0f);
    Float(r.y1, 1.0f);
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Host arithmetic on values that may be any int: done in 64 bits, then
// clamped to what the record's int can hold.
int ClampedSum(int64_t a, int64_t b) {
  return static_cast<int>(std::clamp<int64_t>(a + b, std::numeric_limits<int>::min(),
                                              std::numeric_limits<int>::max()));
}

NormalizedRect Rect(Reader& r) {
  return {r.Float(1.0f), r.Float(1.0f), r.Float(1.0f), r.Float(1.0f)};
}

AeFrameMetadata Metadata(Reader& r) {
  AeFrameMetadata m;
  m.actual_analog_gain = r.Float(16.0f);
  m.applied_digital_gain = r.Float(4.0f);
  m.actual_exposure_time_ms = r.Float(66.0f);
  m.sensor_sensitivity = r.Float(400.0f);
  m.crop = (r.Byte() & 1) ? Rect(r) : NormalizedRect{0.0f, 1.0f, 0.0f, 1.0f};
  const int faces = r.Byte() % 4;
  for (int i = 0; i < faces; ++i) m.faces.push_back(Rect(r));
  const int areas = r.Byte() % 4;
  for (int i = 0; i < areas; ++i) m.metering_areas.push_back(Rect(r));
  m.exposure_compensation = r.Float(4.0f) - 2.0f;
  return m;
}

struct SeedMetadata {
  float analog_gain = 2.0f;
  float digital_gain = 1.0f;
  float exposure_ms = 10.0f;
  float sensitivity = 100.0f;
  bool has_crop = false;
  NormalizedRect crop = {0.0f, 1.0f, 0.0f, 1.0f};
  std::vector<NormalizedRect> faces;
  std::vector<NormalizedRect> areas;
  float compensation = 0.0f;
};

void WriteMetadata(Writer& w, const SeedMetadata& m) {
  w.Float(m.analog_gain, 16.0f);
  w.Float(m.digital_gain, 4.0f);
  w.Float(m.exposure_ms, 66.0f);
  w.Float(m.sensitivity, 400.0f);
  w.Byte(m.has_crop ? 1 : 0);
  if (m.has_crop) w.Rect(m.crop);
  w.Byte(static_cast<uint8_t>(m.faces.size()));
  for (const NormalizedRect& f : m.faces) w.Rect(f);
  w.Byte(static_cast<uint8_t>(m.areas.size()));
  for (const NormalizedRect& a : m.areas) w.Rect(a);
  w.Float(m.compensation + 2.0f, 4.0f);
}

// A call ends in the failure result or in a finished pair inside the TET
// range the road searched.
void CheckResult(const AeResult& result, float min_tet, float max_tet) {
  const bool failure =
      result.short_tet == 0.0f && result.long_tet == 0.0f && result.log_scene_brightness == -999.0f;
  const bool finished = std::isfinite(result.log_scene_brightness) && result.short_tet >= min_tet &&
                        result.long_tet >= result.short_tet && result.long_tet <= max_tet;
  if (!failure && !finished) {
    std::fprintf(stderr, "unexpected result {%g, %g, %g} for the range [%g, %g]\n",
                 result.short_tet, result.long_tet, result.log_scene_brightness, min_tet, max_tet);
    std::abort();
  }
}

AeResult StatisticsRoad(VexaAe& ae, Reader& r) {
  const int width = r.Int(1, 8000);
  const int height = r.Int(1, 6000);
  const AeFrameMetadata metadata = Metadata(r);
  AwbInfo awb;
  for (float& g : awb.gains) g = r.Float(4.0f);
  if (r.Byte() & 1) {
    for (float& c : awb.ccm) c = r.Float(2.0f) - 0.5f;
  }
  const TetRange range{r.Float(10.0f), r.Float(5000.0f)};
  const float max_hdr_ratio = r.Float(32.0f);
  auto stats = std::make_unique<AeStatsIntelIpu6>();
  stats->white_level = r.Int(1, 1023);
  stats->grid_width = r.Int(0, 130);
  stats->grid_height = r.Int(0, 100);
  // Blocks cycle through the rest of the input (or a ramp without it).
  uint8_t* blocks = reinterpret_cast<uint8_t*>(stats->grid_blocks);
  const size_t bytes = sizeof(stats->grid_blocks);
  for (size_t i = 0; i < bytes; ++i) {
    blocks[i] = r.remaining() > 0 ? r.rest()[i % r.remaining()] : static_cast<uint8_t>(i * 7);
  }
  const AeResult result =
      ae.ComputeVexaAe(width, height, metadata, awb, *stats, range, max_hdr_ratio);
  CheckResult(result, range.min_tet, range.max_tet);
  return result;
}

bool YuvRoad(VexaAe& ae, Reader& r, AeResult* result) {
  const AeFrameMetadata metadata = Metadata(r);
  const float max_hdr_ratio = r.Float(32.0f);
  // Mostly consistent NV12 planes, sometimes anything.
  int w = r.Int(0, 700) & ~1;
  int h = r.Int(0, 700) & ~1;
  if (r.Byte() < 4) {
    w = r.Int(-4, 40);
    h = r.Int(-4, 40);
  }
  YuvBuffer buffer;
  const int luma_stride = ClampedSum(w, r.Int(-2, 64));
  const int chroma_stride_offset = r.Int(-2, 64);
  const int chroma_stride = ClampedSum(ClampedSum(w, chroma_stride_offset), r.Byte() & 1);
  buffer.planes[0] = {w, h, luma_stride, nullptr};
  buffer.planes[1] = {w / 2, h / 2, chroma_stride, nullptr};
  if (r.Byte() < 8) buffer.planes[1].width = ClampedSum(buffer.planes[1].width, r.Int(-2, 2));
  if (r.Byte() < 8) buffer.planes[1].height = ClampedSum(buffer.planes[1].height, r.Int(-2, 2));

  // Back the planes with exactly the bytes they describe; keep sizes sane
  // so the harness stays fast (the library refuses the rest first).
  auto bytes_for = [](const YuvBuffer::Plane& p, int64_t bytes_per_sample) -> int64_t {
    const int64_t row_bytes = int64_t{p.width} * bytes_per_sample;
    if (p.width <= 0 || p.height <= 0 || p.stride < row_bytes) return 0;
    const int64_t n = int64_t{p.stride} * (int64_t{p.height} - 1) + row_bytes;
    return n <= (int64_t{1} << 24) ? n : -1;
  };
  const int64_t luma_bytes = bytes_for(buffer.planes[0], 1);
  const int64_t chroma_bytes = bytes_for(buffer.planes[1], 2);
  if (luma_bytes < 0 || chroma_bytes < 0) return false;
  std::vector<uint8_t> luma(static_cast<size_t>(luma_bytes));
  std::vector<uint8_t> chroma(static_cast<size_t>(chroma_bytes));
  for (size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
  for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = static_cast<uint8_t>(100 + (i * 5) % 60);
  for (size_t i = 0; i < luma.size() && r.remaining() > 0; i += 97) luma[i] = r.Byte();
  const uint8_t nulls = r.Byte();
  buffer.planes[0].data = (nulls & 1) || luma.empty() ? nullptr : luma.data();
  buffer.planes[1].data = (nulls & 2) || chroma.empty() ? nullptr : chroma.data();
  if ((nulls & 12) == 12 && !luma.empty() && !chroma.empty()) {
    // Planes that fit; only the sizes above decide.
    buffer.planes[0].data = luma.data();
    buffer.planes[1].data = chroma.data();
  }
  // The YUV road searches its own fixed range.
  *result = ae.ComputeLinearizedVexaAe(metadata, buffer, max_hdr_ratio);
  CheckResult(*result, 0.1f, 12000000.0f);
  return true;
}

std::vector<uint8_t> StatisticsSeed(int width, int height, const SeedMetadata& m, int grid_width,
                                    int grid_height) {
  Writer w;
  w.Byte(0);  // the statistics road
  w.Int(width, 1);
  w.Int(height, 1);
  WriteMetadata(w, m);
  for (float g : {2.0f, 1.0f, 1.0f, 1.5f}) w.Float(g, 4.0f);
  w.Byte(0);  // identity colour matrix
  w.Float(0.05f, 10.0f);
  w.Float(2000.0f, 5000.0f);
  w.Float(16.0f, 32.0f);
  w.Int(255, 1);
  w.Int(grid_width, 0);
  w.Int(grid_height, 0);
  // Three grid rows of blocks, repeated down the grid: a bright row with
  // some saturation over two darker, textured ones.
  for (int row = 0; row < 3; ++row) {
    for (int x = 0; x < grid_width; ++x) {
      const uint8_t v = static_cast<uint8_t>(row == 0 ? 190 : 30 + (x % 8) * 6);
      for (uint8_t b : {v, static_cast<uint8_t>(v * 3 / 4), static_cast<uint8_t>(v / 2), v,
                        static_cast<uint8_t>(row == 0 ? 60 : 0)}) {
        w.Byte(b);
      }
    }
  }
  return std::move(w.bytes());
}

std::vector<uint8_t> Nv12Seed(int width, int height, const SeedMetadata& m) {
  Writer w;
  w.Byte(1);  // the YUV road
  WriteMetadata(w, m);
  w.Float(16.0f, 32.0f);
  w.Int(width, 0);
  w.Int(height, 0);
  w.Byte(255);  // the sizes above, not small odd ones
  w.Int(0, -2);  // tightly packed luma
  w.Int(0, -2);  // and chroma
  w.Byte(0);
  w.Byte(255);  // chroma width and height as NV12 has them
  w.Byte(255);
  // A bright upper half over a darker lower half, one byte every 97.
  const int64_t luma_bytes = int64_t{width} * height;
  for (int64_t i = 0; i < luma_bytes; i += 97) {
    w.Byte(static_cast<uint8_t>(i < luma_bytes / 2 ? 210 : 40 + (i / 97) % 50));
  }
  w.Byte(0);  // both planes present
  return std::move(w.bytes());
}

}  // namespace

bool RunInput(VexaAe& ae, const uint8_t* data, size_t size, AeResult* result) {
  Reader r(data, size);
  AeResult unused;
  AeResult* out = result != nullptr ? result : &unused;
  if (r.Byte() & 1) return YuvRoad(ae, r, out);
  *out = StatisticsRoad(ae, r);
  return true;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> SeedInputs() {
  SeedMetadata plain;
  SeedMetadata portrait;
  portrait.analog_gain = 4.0f;
  portrait.exposure_ms = 33.0f;
  portrait.faces = {{0.4f, 0.6f, 0.3f, 0.55f}, {0.1f, 0.2f, 0.2f, 0.35f}};
  portrait.areas = {{0.45f, 0.55f, 0.4f, 0.5f}};
  portrait.has_crop = true;
  portrait.crop = {0.05f, 0.95f, 0.1f, 0.9f};
  portrait.compensation = 0.5f;
  return {
      {"stats_plain", StatisticsSeed(4000, 3000, plain, 64, 48)},
      {"stats_faces_crop", StatisticsSeed(1920, 1080, portrait, 96, 54)},
      {"stats_smallest_grid", StatisticsSeed(640, 480, plain, 16, 6)},
      {"nv12_plain", Nv12Seed(640, 480, plain)},
      {"nv12_faces", Nv12Seed(320, 240, portrait)},
      {"nv12_wide", Nv12Seed(700, 200, plain)},
  };
}

}  // namespace fuzz
}  // namespace kavo
