// Fuzz harness over both entry points of the auto-exposure service.
//
// The input bytes choose a road and everything a host passes: capture
// values (sane ones or raw float bits: NaN, infinities, denormals,
// negatives), faces, metering areas, crops, TET ranges, statistics grids of
// any declared size, and NV12 planes of any declared sizes and strides. The
// harness keeps the one promise a host makes: the memory behind a plane
// holds what the plane describes (stride x (height - 1) + row bytes), so an
// over-read is the library's fault and AddressSanitizer reports it. Every
// call must return either a finished result (finite, short <= long) or the
// failure result {0, 0, -999}.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "host/vexa_ae_impl.h"
#include "kavo/vexa_ae.h"

namespace {

// Reads the input front to back; past its end every value is 0.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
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
  // Mostly inside [lo, hi], sometimes anything.
  int Int(int lo, int hi) {
    if (Byte() < 8) return static_cast<int>(U32());
    return lo + static_cast<int>(U16() % static_cast<unsigned>(hi - lo + 1));
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

kavo::NormalizedRect Rect(Reader& r) {
  return {r.Float(1.0f), r.Float(1.0f), r.Float(1.0f), r.Float(1.0f)};
}

kavo::AeFrameMetadata Metadata(Reader& r) {
  kavo::AeFrameMetadata m;
  m.actual_analog_gain = r.Float(16.0f);
  m.applied_digital_gain = r.Float(4.0f);
  m.actual_exposure_time_ms = r.Float(66.0f);
  m.sensor_sensitivity = r.Float(400.0f);
  m.crop = (r.Byte() & 1) ? Rect(r) : kavo::NormalizedRect{0.0f, 1.0f, 0.0f, 1.0f};
  const int faces = r.Byte() % 4;
  for (int i = 0; i < faces; ++i) m.faces.push_back(Rect(r));
  const int areas = r.Byte() % 4;
  for (int i = 0; i < areas; ++i) m.metering_areas.push_back(Rect(r));
  m.exposure_compensation = r.Float(4.0f) - 2.0f;
  return m;
}

// A call ends in the failure result or in a finished pair inside the TET
// range the road searched.
void CheckResult(const kavo::AeResult& result, float min_tet, float max_tet) {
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

void StatisticsRoad(kavo::VexaAe& ae, Reader& r) {
  const int width = r.Int(1, 8000);
  const int height = r.Int(1, 6000);
  const kavo::AeFrameMetadata metadata = Metadata(r);
  kavo::AwbInfo awb;
  for (float& g : awb.gains) g = r.Float(4.0f);
  if (r.Byte() & 1) {
    for (float& c : awb.ccm) c = r.Float(2.0f) - 0.5f;
  }
  const kavo::TetRange range{r.Float(10.0f), r.Float(5000.0f)};
  const float max_hdr_ratio = r.Float(32.0f);
  auto stats = std::make_unique<kavo::AeStatsIntelIpu6>();
  stats->white_level = r.Int(1, 1023);
  stats->grid_width = r.Int(0, 130);
  stats->grid_height = r.Int(0, 100);
  // Blocks cycle through the rest of the input (or a ramp without it).
  uint8_t* blocks = reinterpret_cast<uint8_t*>(stats->grid_blocks);
  const size_t bytes = sizeof(stats->grid_blocks);
  for (size_t i = 0; i < bytes; ++i) {
    blocks[i] = r.remaining() > 0 ? r.rest()[i % r.remaining()] : static_cast<uint8_t>(i * 7);
  }
  CheckResult(ae.ComputeVexaAe(width, height, metadata, awb, *stats, range, max_hdr_ratio),
              range.min_tet, range.max_tet);
}

void YuvRoad(kavo::VexaAe& ae, Reader& r) {
  const kavo::AeFrameMetadata metadata = Metadata(r);
  const float max_hdr_ratio = r.Float(32.0f);
  // Mostly consistent NV12 planes, sometimes anything.
  int w = r.Int(0, 700) & ~1;
  int h = r.Int(0, 700) & ~1;
  if (r.Byte() < 4) {
    w = r.Int(-4, 40);
    h = r.Int(-4, 40);
  }
  kavo::YuvBuffer buffer;
  buffer.planes[0] = {w, h, w + r.Int(-2, 64), nullptr};
  buffer.planes[1] = {w / 2, h / 2, w + r.Int(-2, 64) + (r.Byte() & 1), nullptr};
  if (r.Byte() < 8) buffer.planes[1].width += r.Int(-2, 2);
  if (r.Byte() < 8) buffer.planes[1].height += r.Int(-2, 2);

  // Back the planes with exactly the bytes they describe; keep sizes sane
  // so the harness stays fast (the library refuses the rest first).
  auto bytes_for = [](const kavo::YuvBuffer::Plane& p, int bytes_per_sample) -> int64_t {
    if (p.width <= 0 || p.height <= 0 || p.stride < p.width * bytes_per_sample) return 0;
    const int64_t n = static_cast<int64_t>(p.stride) * (p.height - 1) +
                      static_cast<int64_t>(p.width) * bytes_per_sample;
    return n <= (int64_t{1} << 24) ? n : -1;
  };
  const int64_t luma_bytes = bytes_for(buffer.planes[0], 1);
  const int64_t chroma_bytes = bytes_for(buffer.planes[1], 2);
  if (luma_bytes < 0 || chroma_bytes < 0) return;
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
  CheckResult(ae.ComputeLinearizedVexaAe(metadata, buffer, max_hdr_ratio), 0.1f, 12000000.0f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kavo::VexaAeImpl* const ae = new kavo::VexaAeImpl();
  Reader r(data, size);
  if (r.Byte() & 1) {
    YuvRoad(*ae, r);
  } else {
    StatisticsRoad(*ae, r);
  }
  return 0;
}
