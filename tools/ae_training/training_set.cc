#include "ae_training/training_set.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <thread>
#include <utility>

#include "absl/strings/str_format.h"
#include "absl/types/span.h"
#include "ae/ae_input.h"
#include "ae/dual_ae.h"
#include "ae/exemplar.h"
#include "ae/features.h"
#include "ae/ldr_brightness.h"
#include "ae/metering_map.h"
#include "ae/split_hdr_image.h"
#include "ae/training_database.h"
#include "ae/weighted_histogram.h"
#include "base/logging.h"
#include "image/yuv.h"
#include "tonemap/tone_curves.h"
#include "yuv_ae/linearized_vexa_ae.h"

namespace vexa {
namespace ae_training {
namespace {

// Policy constants (README.md explains them). Levels are 8-bit values of
// the rendered brightness the T value measures.
constexpr float kShortHighlightQuantile = 0.9f;
constexpr float kShortHighlightLevel = 215.0f;
constexpr float kLongShadowQuantile = 0.3f;
constexpr float kLongShadowLevel = 118.0f;
constexpr float kMinTargetLevel = 16.0f;
// The capture a camera meters at: the metered mean luma at mid-grey.
constexpr float kMidGrey = 0.18f;
constexpr float kFaceTarget = 0.25f;
constexpr float kMaxPortraitGain = 3.0f;
// How far below its value at the top of the span the T value stays at the
// exposure a frame is given when its quantile cannot reach its level: where
// the engine's search aims for a target beyond the T value's reach, twice
// its tolerance of 0.5 below the plateau.
constexpr float kPlateauTolerance = 1.0f;
// The label of a frame whose metered quantile cannot reach its level: more
// than any such frame's T value reaches, so the engine's search answers it
// where T stops moving, the policy's ideal for it.
constexpr float kBeyondReachLabel = 254.0f;
// Scene brightness: natural log of the mean radiance.
constexpr float kMinLogBrightness = -6.5f;
constexpr float kMaxLogBrightness = 9.0f;
// TETs a camera can capture with.
constexpr float kMinCaptureTet = 0.02f;
constexpr float kMaxCaptureTet = 40000.0f;

constexpr std::array<std::pair<int, int>, 6> kGrids = {
    {{32, 24}, {16, 12}, {24, 18}, {40, 30}, {48, 36}, {64, 48}}};

struct Rgb {
  float r, g, b;
};
Rgb operator*(Rgb a, float s) { return {a.r * s, a.g * s, a.b * s}; }
Rgb operator*(Rgb a, Rgb b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }

// A white-balanced canvas that MakeScene fills and finally converts to raw.
class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), px_(static_cast<size_t>(w) * h, {0, 0, 0}) {}
  int w() const { return w_; }
  int h() const { return h_; }
  Rgb& at(int x, int y) { return px_[static_cast<size_t>(y) * w_ + x]; }
  // Normalised centre coordinates of a pixel.
  float u(int x) const { return (x + 0.5f) / w_; }
  float v(int y) const { return (y + 0.5f) / h_; }
  std::vector<Rgb>& pixels() { return px_; }

 private:
  int w_, h_;
  std::vector<Rgb> px_;
};

Rgb RandomAlbedo(Rng& rng, float lo, float hi) {
  const float a = std::exp(rng.Uniform(std::log(lo), std::log(hi)));
  // Mostly neutral, some saturated colours.
  const float sat = rng.Chance(0.3f) ? rng.Uniform(0.2f, 0.7f) : rng.Uniform(0.0f, 0.15f);
  Rgb c = {1.0f + sat * rng.Uniform(-1.0f, 1.0f), 1.0f + sat * rng.Uniform(-1.0f, 1.0f),
           1.0f + sat * rng.Uniform(-1.0f, 1.0f)};
  return c * a;
}

// Smooth value noise of cell size `cell` pixels, values in [0, 1).
class ValueNoise {
 public:
  ValueNoise(Rng& rng, int w, int h, float cell)
      : cell_(cell), gw_(static_cast<int>(w / cell) + 2), gh_(static_cast<int>(h / cell) + 2) {
    values_.resize(static_cast<size_t>(gw_) * gh_);
    for (float& v : values_) v = rng.Uniform();
  }
  float At(int x, int y) const {
    const float fx = x / cell_, fy = y / cell_;
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    const float tx = fx - ix, ty = fy - iy;
    auto g = [&](int a, int b) { return values_[static_cast<size_t>(b) * gw_ + a]; };
    const float top = g(ix, iy) * (1 - tx) + g(ix + 1, iy) * tx;
    const float bot = g(ix, iy + 1) * (1 - tx) + g(ix + 1, iy + 1) * tx;
    return top * (1 - ty) + bot * ty;
  }

 private:
  float cell_;
  int gw_, gh_;
  std::vector<float> values_;
};

void AddTexture(Canvas& c, Rng& rng, float contrast_stops) {
  static constexpr float kCells[] = {1.0f, 2.0f, 4.0f, 8.0f, 16.0f};
  const float cell = kCells[rng.Int(5)];
  ValueNoise noise(rng, c.w(), c.h(), cell);
  for (int y = 0; y < c.h(); ++y) {
    for (int x = 0; x < c.w(); ++x) {
      c.at(x, y) = c.at(x, y) * std::exp2((noise.At(x, y) - 0.5f) * contrast_stops);
    }
  }
}

void FillGraded(Canvas& c, Rng& rng, float stops) {
  const Rgb a = RandomAlbedo(rng, 0.1f, 0.8f);
  const float angle = rng.Uniform(0.0f, 6.2831853f);
  const float dx = std::cos(angle), dy = std::sin(angle);
  for (int y = 0; y < c.h(); ++y) {
    for (int x = 0; x < c.w(); ++x) {
      const float t = (c.u(x) - 0.5f) * dx + (c.v(y) - 0.5f) * dy;
      c.at(x, y) = a * std::exp2(t * stops);
    }
  }
}

void AddDisc(Canvas& c, float cx, float cy, float radius_px, Rgb value, bool replace) {
  const int x0 = std::max(0, static_cast<int>(cx - radius_px - 1));
  const int x1 = std::min(c.w() - 1, static_cast<int>(cx + radius_px + 1));
  const int y0 = std::max(0, static_cast<int>(cy - radius_px - 1));
  const int y1 = std::min(c.h() - 1, static_cast<int>(cy + radius_px + 1));
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const float ddx = x + 0.5f - cx, ddy = y + 0.5f - cy;
      if (ddx * ddx + ddy * ddy <= radius_px * radius_px) {
        c.at(x, y) = replace ? value : c.at(x, y) + value;
      }
    }
  }
}

void AddPointLights(Canvas& c, Rng& rng, int count, float min_stops, float max_stops) {
  for (int i = 0; i < count; ++i) {
    const float gain = std::exp2(rng.Uniform(min_stops, max_stops));
    const Rgb tint = RandomAlbedo(rng, 1.0f, 1.0f);
    // One draw per statement: the order of a call's arguments is the
    // compiler's. This is the order the shipped database was made with.
    const float radius = rng.Uniform(0.5f, 3.0f);
    const float y = rng.Uniform(0.0f, c.h());
    const float x = rng.Uniform(0.0f, c.w());
    AddDisc(c, x, y, radius, tint * gain, /*replace=*/false);
  }
}

void AddFaces(Canvas& c, Rng& rng, Scene* scene) {
  const int count = 1 + (rng.Chance(0.3f) ? rng.Int(3) : 0);
  const float longer = static_cast<float>(std::max(c.w(), c.h()));
  for (int i = 0; i < count; ++i) {
    // Face size as a fraction of the longer side, from small to large.
    const float size = std::exp(rng.Uniform(std::log(0.06f), std::log(0.5f)));
    const float half_w = 0.5f * size * longer / c.w();
    const float half_h = 0.5f * size * longer / c.h();
    const float cx = rng.Uniform(half_w, 1.0f - half_w);
    const float cy = rng.Uniform(half_h, 1.0f - half_h);
    // Skin under the scene's light, from backlit to well lit.
    // One draw per statement (see AddPointLights).
    const float light = std::exp2(rng.Uniform(-3.0f, 1.0f));
    const float reflectance = rng.Uniform(0.5f, 1.4f);
    const Rgb skin = Rgb{0.62f, 0.42f, 0.33f} * reflectance * light;
    for (int y = 0; y < c.h(); ++y) {
      for (int x = 0; x < c.w(); ++x) {
        const float ex = (c.u(x) - cx) / half_w, ey = (c.v(y) - cy) / (half_h * 1.15f);
        if (ex * ex + ey * ey <= 1.0f) c.at(x, y) = skin * (1.0f - 0.25f * ey);
      }
    }
    scene->faces.push_back({cx - half_w, cx + half_w, cy - half_h, cy + half_h});
  }
}

// The weighted `q` quantile of `values`.
float WeightedQuantile(std::vector<std::pair<float, float>> values, float q) {
  std::sort(values.begin(), values.end());
  double total = 0.0;
  for (const auto& v : values) total += v.second;
  if (total <= 0.0) return 0.0f;
  double acc = 0.0;
  for (const auto& v : values) {
    acc += v.second;
    if (acc >= q * total) return v.first;
  }
  return values.back().first;
}

// The mean white-balanced radiance of every block of the scene.
std::vector<Rgb> BlockMeans(const Scene& scene) {
  std::vector<Rgb> blocks(static_cast<size_t>(scene.grid_width) * scene.grid_height, {0, 0, 0});
  constexpr float kInvN = 1.0f / (kPixelsPerBlock * kPixelsPerBlock);
  for (int y = 0; y < scene.height; ++y) {
    for (int x = 0; x < scene.width; ++x) {
      const float* p = &scene.radiance[3 * (static_cast<size_t>(y) * scene.width + x)];
      Rgb& b = blocks[static_cast<size_t>(y / kPixelsPerBlock) * scene.grid_width +
                      x / kPixelsPerBlock];
      b = b + Rgb{p[0] * scene.wb[0], p[1] * scene.wb[1], p[2] * scene.wb[3]} * kInvN;
    }
  }
  return blocks;
}

// The metering weight of every block, from the engine's map of `mode`.
std::vector<float> BlockWeights(const Scene& scene, AeType mode) {
  const int pw = scene.grid_width / kAeStatsDownsampleFactor;
  const int ph = scene.grid_height / kAeStatsDownsampleFactor;
  const MeteringMap map = ComputeMeteringMap(pw, ph, mode, SceneFaces(scene), {});
  std::vector<float> w(static_cast<size_t>(scene.grid_width) * scene.grid_height);
  for (int y = 0; y < scene.grid_height; ++y) {
    for (int x = 0; x < scene.grid_width; ++x) {
      w[static_cast<size_t>(y) * scene.grid_width + x] =
          map(std::min(x / kAeStatsDownsampleFactor, pw - 1),
              std::min(y / kAeStatsDownsampleFactor, ph - 1), kMeteringMapWeightChannel);
    }
  }
  return w;
}

Rgb Balanced(const Scene& s, size_t i) {
  return {s.radiance[3 * i] * s.wb[0], s.radiance[3 * i + 1] * s.wb[1],
          s.radiance[3 * i + 2] * s.wb[3]};
}
float Luma(Rgb c) { return 0.25f * c.r + 0.5f * c.g + 0.25f * c.b; }

float MeteredMeanLuma(const std::vector<Rgb>& blocks, const std::vector<float>& weights) {
  double sum = 0.0, wsum = 0.0;
  for (size_t i = 0; i < weights.size(); ++i) {
    sum += static_cast<double>(weights[i]) * Luma(blocks[i]);
    wsum += weights[i];
  }
  return wsum > 0.0 ? static_cast<float>(sum / wsum) : 0.0f;
}

void AppendWord(std::vector<uint8_t>* out, uint32_t w) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(w >> (8 * i)));
}
uint32_t ReadWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void AppendExemplar(std::vector<uint8_t>* out, const AeExemplar& e) {
  auto f = [&](float v) {
    uint32_t w;
    std::memcpy(&w, &v, 4);
    AppendWord(out, w);
  };
  f(e.avg_ldr_value);
  f(e.log_scene_brightness);
  f(e.histogram_shift);
  f(e.fraction_pixels_clipped);
  AppendWord(out, e.has_faces);
  f(e.portrait_tet_gain);
  for (int16_t v : e.features.vector) {
    out->push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xff));
    out->push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
  }
}

// Each feature group holds quantile means, which never decrease; the float
// sums behind them can still put a slot one unit below the one before it
// (for example when a slot and its neighbour hold the same values). Such
// rounding steps are levelled; a larger step means a broken feature vector
// and the capture is not used.
bool MakeFeaturesMonotone(AeFeatures* features) {
  constexpr int kMaxRoundingStep = 2;
  for (int h = 0; h < kAeHistogramCount; ++h) {
    const int s = kAeHistogramStartIndices[h];
    for (int k = 1; k < kAeHistogramValueCounts[h]; ++k) {
      int16_t& v = features->vector[s + k];
      const int16_t before = features->vector[s + k - 1];
      if (v >= before) continue;
      if (before - v > kMaxRoundingStep) return false;
      v = before;
    }
  }
  return true;
}

}  // namespace

uint64_t Rng::Next() {
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}
float Rng::Uniform() { return static_cast<float>(Next() >> 40) * (1.0f / 16777216.0f); }
int Rng::Int(int n) { return static_cast<int>((Next() >> 33) % static_cast<uint64_t>(n)); }

const char* SceneFamilyName(SceneFamily family) {
  static constexpr const char* kNames[kSceneFamilyCount] = {
      "flat",  "graded", "sky-ground", "point-lights", "specular",
      "low-key", "night", "texture", "colour-cast", "portrait"};
  return kNames[static_cast<int>(family)];
}

Scene MakeScene(SceneFamily family, Rng& rng) {
  Scene scene;
  scene.family = family;
  const auto grid = kGrids[rng.Chance(0.5f) ? 0 : rng.Int(static_cast<int>(kGrids.size()))];
  scene.grid_width = grid.first;
  scene.grid_height = grid.second;
  scene.width = grid.first * kPixelsPerBlock;
  scene.height = grid.second * kPixelsPerBlock;
  scene.wb = {rng.Uniform(1.3f, 2.4f), 1.0f, 1.0f, rng.Uniform(1.2f, 2.2f)};
  Canvas c(scene.width, scene.height);

  // Overall brightness: night scenes sit at the dark end.
  float log_level = rng.Uniform(kMinLogBrightness, kMaxLogBrightness);
  switch (family) {
    case SceneFamily::kFlat:
      {
        const Rgb a = RandomAlbedo(rng, 0.05f, 0.9f);
        for (Rgb& p : c.pixels()) p = a;
      }
      break;
    case SceneFamily::kGraded:
      FillGraded(c, rng, rng.Uniform(0.5f, 5.0f));
      break;
    case SceneFamily::kSkyGround: {
      const float contrast = rng.Uniform(2.0f, 12.0f);
      const float horizon = rng.Uniform(0.2f, 0.8f);
      const float tilt = rng.Uniform(-0.2f, 0.2f);
      const Rgb sky = Rgb{0.8f, 0.9f, 1.15f} * rng.Uniform(0.6f, 1.0f);
      const Rgb ground = RandomAlbedo(rng, 0.05f, 0.5f);
      const float sky_gain = std::exp2(contrast) * Luma(ground) / Luma(sky);
      for (int y = 0; y < c.h(); ++y) {
        for (int x = 0; x < c.w(); ++x) {
          const bool is_sky = c.v(y) < horizon + tilt * (c.u(x) - 0.5f);
          c.at(x, y) = is_sky ? sky * (sky_gain * (1.0f + 0.3f * c.v(y))) : ground;
        }
      }
      AddTexture(c, rng, rng.Uniform(0.2f, 1.5f));
      if (rng.Chance(0.3f)) AddPointLights(c, rng, 1, contrast + 1.0f, contrast + 4.0f);  // sun
      break;
    }
    case SceneFamily::kPointLights:
      FillGraded(c, rng, rng.Uniform(0.0f, 2.0f));
      AddTexture(c, rng, rng.Uniform(0.0f, 1.0f));
      AddPointLights(c, rng, 1 + rng.Int(20), 4.0f, 14.0f);
      break;
    case SceneFamily::kSpecular: {
      FillGraded(c, rng, rng.Uniform(0.0f, 3.0f));
      AddTexture(c, rng, rng.Uniform(0.2f, 1.5f));
      const int count = 1 + rng.Int(6);
      for (int i = 0; i < count; ++i) {
        const float cx = rng.Uniform(0.0f, c.w()), cy = rng.Uniform(0.0f, c.h());
        const float r = rng.Uniform(1.0f, 6.0f);
        AddDisc(c, cx, cy, r, Rgb{1, 1, 1} * std::exp2(rng.Uniform(2.0f, 7.0f)), false);
      }
      break;
    }
    case SceneFamily::kLowKey: {
      const Rgb dark = RandomAlbedo(rng, 0.01f, 0.06f);
      for (Rgb& p : c.pixels()) p = dark;
      AddTexture(c, rng, rng.Uniform(0.2f, 1.5f));
      const float subject = rng.Uniform(0.05f, 0.2f);
      // One draw per statement (see AddPointLights).
      const Rgb albedo = RandomAlbedo(rng, 0.3f, 0.8f);
      const float y = rng.Uniform(0.3f, 0.7f) * c.h();
      const float x = rng.Uniform(0.3f, 0.7f) * c.w();
      AddDisc(c, x, y, std::sqrt(subject * c.w() * c.h() / 3.14159f), albedo, true);
      break;
    }
    case SceneFamily::kNight:
      log_level = rng.Uniform(kMinLogBrightness, -0.5f);
      FillGraded(c, rng, rng.Uniform(0.0f, 3.0f));
      AddTexture(c, rng, rng.Uniform(0.3f, 2.0f));
      if (rng.Chance(0.5f)) {
        // A lit patch: a shop window or a street lamp's pool of light.
        // One draw per statement (see AddPointLights).
        const Rgb albedo = RandomAlbedo(rng, 2.0f, 30.0f);
        const float radius = rng.Uniform(0.1f, 0.3f) * c.h();
        const float y = rng.Uniform(0.0f, c.h());
        const float x = rng.Uniform(0.0f, c.w());
        AddDisc(c, x, y, radius, albedo, true);
      }
      AddPointLights(c, rng, rng.Int(15), 5.0f, 12.0f);
      break;
    case SceneFamily::kTexture:
      {
        const Rgb a = RandomAlbedo(rng, 0.1f, 0.6f);
        for (Rgb& p : c.pixels()) p = a;
      }
      AddTexture(c, rng, rng.Uniform(0.5f, 5.0f));
      if (rng.Chance(0.5f)) AddTexture(c, rng, rng.Uniform(0.5f, 3.0f));
      break;
    case SceneFamily::kColourCast: {
      FillGraded(c, rng, rng.Uniform(0.0f, 4.0f));
      AddTexture(c, rng, rng.Uniform(0.2f, 2.0f));
      static constexpr Rgb kCasts[] = {
          {1.6f, 1.0f, 0.45f}, {0.8f, 1.25f, 0.8f}, {0.7f, 0.9f, 1.5f}, {1.3f, 0.7f, 1.2f}};
      const Rgb cast = kCasts[rng.Int(4)];
      for (Rgb& p : c.pixels()) p = p * cast;
      break;
    }
    case SceneFamily::kPortrait:
      FillGraded(c, rng, rng.Uniform(0.0f, 4.0f));
      AddTexture(c, rng, rng.Uniform(0.2f, 2.0f));
      if (rng.Chance(0.3f)) {
        // A bright window or sky behind the subject.
        const float horizon = rng.Uniform(0.2f, 0.5f);
        const float gain = std::exp2(rng.Uniform(2.0f, 7.0f));
        for (int y = 0; y < c.h() * horizon; ++y) {
          for (int x = 0; x < c.w(); ++x) c.at(x, y) = Rgb{0.9f, 0.95f, 1.1f} * gain;
        }
      }
      AddFaces(c, rng, &scene);
      break;
  }

  // Scale to the scene's brightness (the geometric mean of the luma sets
  // the log level), then undo the white balance: the sensor sees raw.
  double log_sum = 0.0;
  for (const Rgb& p : c.pixels()) log_sum += std::log(std::max(Luma(p), 1e-6f));
  const float scale =
      std::exp(log_level - static_cast<float>(log_sum / static_cast<double>(c.pixels().size())));
  scene.radiance.resize(3 * c.pixels().size());
  for (size_t i = 0; i < c.pixels().size(); ++i) {
    const Rgb p = c.pixels()[i] * scale;
    scene.radiance[3 * i] = std::max(p.r, 0.0f) / scene.wb[0];
    scene.radiance[3 * i + 1] = std::max(p.g, 0.0f) / scene.wb[1];
    scene.radiance[3 * i + 2] = std::max(p.b, 0.0f) / scene.wb[3];
  }
  return scene;
}

std::vector<Scene> MakeSceneSet(uint64_t seed, int count) {
  Rng rng(seed);
  std::vector<Scene> scenes;
  scenes.reserve(count);
  for (int i = 0; i < count; ++i) {
    scenes.push_back(MakeScene(static_cast<SceneFamily>(i % kSceneFamilyCount), rng));
  }
  return scenes;
}

std::vector<FaceInfo> SceneFaces(const Scene& scene) {
  std::vector<FaceInfo> faces;
  const float w = static_cast<float>(scene.width), h = static_cast<float>(scene.height);
  for (const NormalizedRect& r : scene.faces) {
    // As the statistics road builds faces from the host's rectangles.
    FaceInfo face;
    face.pos_x = (r.x0 + r.x1) * 0.5f;
    face.pos_y = (r.y0 + r.y1) * 0.5f;
    face.size = std::fma(r.x1 - r.x0, w, (r.y1 - r.y0) * h) * 0.5f / std::max(w, h);
    face.confidence = 1.0f;
    faces.push_back(face);
  }
  return faces;
}

StatsCapture CaptureStats(const Scene& scene, float tet) {
  StatsCapture capture;
  capture.stats = std::make_unique<AeStatsIntelIpu6>();
  AeStatsIntelIpu6& stats = *capture.stats;
  stats.white_level = 255;
  stats.grid_width = scene.grid_width;
  stats.grid_height = scene.grid_height;
  const float k = RawScale(tet);
  constexpr int kN = kPixelsPerBlock * kPixelsPerBlock;
  for (int by = 0; by < scene.grid_height; ++by) {
    for (int bx = 0; bx < scene.grid_width; ++bx) {
      float sum[3] = {0, 0, 0};
      int clipped = 0;
      for (int y = by * kPixelsPerBlock; y < (by + 1) * kPixelsPerBlock; ++y) {
        for (int x = bx * kPixelsPerBlock; x < (bx + 1) * kPixelsPerBlock; ++x) {
          const float* p = &scene.radiance[3 * (static_cast<size_t>(y) * scene.width + x)];
          bool any = false;
          for (int ch = 0; ch < 3; ++ch) {
            const float v = p[ch] * k;
            any = any || v >= 1.0f;
            sum[ch] += std::min(v, 1.0f);
          }
          clipped += any ? 1 : 0;
        }
      }
      auto level = [](float mean) {
        return static_cast<uint8_t>(std::lround(std::clamp(mean, 0.0f, 1.0f) * 255.0f));
      };
      AeStatsGridBlockIntelIpu6& b = stats.grid_blocks[by * scene.grid_width + bx];
      b.avg_r = level(sum[0] / kN);
      b.avg_gr = level(sum[1] / kN);
      b.avg_gb = b.avg_gr;
      b.avg_b = level(sum[2] / kN);
      b.sat = static_cast<uint8_t>((clipped * 255) / kN);
    }
  }
  capture.metadata.current_tet = tet;
  for (int i = 0; i < 4; ++i) capture.metadata.wb.rggb_gains[i] = scene.wb[i];
  capture.metadata.wb.SetIdentityRgbToRgb();
  capture.metadata.wb.method = WhiteBalanceMethod::kDefault;
  capture.metadata.input_metadata.ae_faces = SceneFaces(scene);
  return capture;
}

namespace {

// The rendered brightness of every metered paxel half of `hdr` at `tet`, as
// the engine's T value judges a pixel (`ReduceToLdrValueForAeHalide`): the
// brightest channel of the camera's rendering, plus 120 / 256 of the green
// excess, minus 100 / 256 of the blue excess (over red doubled in 8 bits),
// less the face bias of `mode`; each with the metering weight times the
// half's share of its paxel. Halves of no weight are left out.
std::vector<std::pair<float, float>> MeteredRenderedBrightness(const SplitHdrHalves& hdr,
                                                               MeteringMapReadView map,
                                                               AeType mode, float tet) {
  const int width = static_cast<int>(hdr.frac_above.width());
  const int height = static_cast<int>(hdr.frac_above.height());
  std::vector<std::pair<float, float>> out;
  out.reserve(2 * static_cast<size_t>(width) * height);
  const float face_bias = kFacePixelsBrightnessBiasDn[mode];
  const bool rendered = MeasureRenderedHalves(
      hdr, map, ColorSatParams(), tet,
      [&](int pass, InterleavedReadView<unsigned char, 3> rgb) {
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            const float v = TValuePixelBrightness(rgb(x, y, 0), rgb(x, y, 1), rgb(x, y, 2),
                                                  map(x, y, kMeteringMapFaceChannel), face_bias);
            const int frac = hdr.frac_above(x, y);
            const float share = static_cast<float>(pass == 0 ? frac : 255 - frac);
            const float weight = map(x, y, kMeteringMapWeightChannel) * (share / 255.0f);
            if (weight > 0.0f) out.push_back({v, weight});
          }
        }
      });
  if (!rendered) out.clear();
  return out;
}

// The TET at which the metered `quantile` of the rendered brightness
// reaches `level`: a bisection on log TET over 24 stops either side of the
// capture (the quantile never falls as the TET grows). When the quantile
// cannot reach the level there (it lies on halves the frame shows as black,
// which no gain brightens), the frame cannot show what that exposure would:
// the answer is then the least exposure past which the frame's rendering no
// longer brightens, where the engine's T value (`t_value`) comes within
// kPlateauTolerance of its value at the top of the span, where the engine's
// search aims for a target beyond the T value's reach.
float TetForRenderedQuantile(const SplitHdrHalves& hdr, MeteringMapReadView map, AeType mode,
                             float quantile, float level,
                             const std::function<float(float)>& t_value, bool* beyond_reach) {
  const double bottom = std::log2(hdr.virtual_tet) - 24.0;
  const double top = std::log2(hdr.virtual_tet) + 24.0;
  auto quantile_at = [&](double log2_tet) {
    return WeightedQuantile(
        MeteredRenderedBrightness(hdr, map, mode, static_cast<float>(std::exp2(log2_tet))),
        quantile);
  };
  std::function<bool(double)> reached = [&](double log2_tet) {
    return quantile_at(log2_tet) >= level;
  };
  *beyond_reach = !reached(top);
  if (*beyond_reach) {
    const float plateau = t_value(static_cast<float>(std::exp2(top))) - kPlateauTolerance;
    reached = [&, plateau](double log2_tet) {
      return t_value(static_cast<float>(std::exp2(log2_tet))) >= plateau;
    };
  }
  double lo = bottom;
  double hi = top;
  // 26 halvings leave a bracket of 48 / 2^26 stops, far below a float's
  // resolution of the TET.
  for (int i = 0; i < 26; ++i) {
    const double mid = 0.5 * (lo + hi);
    (reached(mid) ? hi : lo) = mid;
  }
  return static_cast<float>(std::exp2(0.5 * (lo + hi)));
}

// The level a mode's quantile is brought to: lowered for scenes darker than
// log scene brightness 0 by the slope the engine's T value is raised there,
// so a dark scene's label equals a bright one's and night stays night.
float TargetLevel(AeType mode, float level, float log_scene_brightness) {
  const float dark = std::max(0.0f, -log_scene_brightness);
  return std::max(kMinTargetLevel,
                  level - static_cast<float>(kDarkSceneTValueVsLogSbSlope[mode]) * dark);
}

// The policy's answer for the statistics road's input of a capture of
// `scene` (the scene gives the faces' luma).
IdealExposure IdealForInput(const Scene& scene, const AeInput& input) {
  IdealExposure ideal;
  if (!input.IsValid()) return ideal;
  const SplitHdrImage& hdr = *input.split_hdr_image();
  const SplitHdrHalves halves = HalvesOf(hdr);
  const std::vector<FaceInfo>& faces = input.metadata().ae_faces;
  float tets[2];
  bool beyond_reach[2] = {false, false};
  for (AeType mode : {kHdrShort, kHdrLong}) {
    const MeteringMap map = ComputeMeteringMap(hdr.width(), hdr.height(), mode, faces, {});
    WeightedHistogram histograms[kAeHistogramCount];
    float shift = 0.0f;
    float log_scene_brightness = 0.0f;
    HdrImageToWeightedAeSamples(hdr, map.cref(), kSensorSensitivity, Context(nullptr), &shift,
                                &log_scene_brightness, absl::MakeSpan(histograms));
    const bool is_short = mode == kHdrShort;
    AeFeatures features;
    WeightedValuesToAeFeatureVector(mode, absl::MakeConstSpan(histograms), &features);
    AeExemplar frame{};
    frame.features = features;
    const float hf = is_short ? -1.0f : frame.ComputeHighFrequencyStr();
    tets[mode] = TetForRenderedQuantile(
        halves, map.cref(), mode, is_short ? kShortHighlightQuantile : kLongShadowQuantile,
        TargetLevel(mode, is_short ? kShortHighlightLevel : kLongShadowLevel,
                    log_scene_brightness),
        [&](float tet) {
          return TetToAvgLdrValue(halves, kForAe, mode, map.cref(), ColorSatParams(), tet,
                                  log_scene_brightness, hf);
        },
        &beyond_reach[mode]);
  }
  ideal.short_tet = tets[kHdrShort];
  ideal.long_tet = tets[kHdrLong];
  ideal.short_beyond_reach = beyond_reach[kHdrShort];
  ideal.long_beyond_reach = beyond_reach[kHdrLong];

  // Portrait: the faces' mean luma at the face target.
  if (!scene.faces.empty()) {
    const float unit = RawScale(1.0f);
    double sum = 0.0;
    int count = 0;
    for (const NormalizedRect& r : scene.faces) {
      for (int y = static_cast<int>(r.y0 * scene.height); y < r.y1 * scene.height; ++y) {
        for (int x = static_cast<int>(r.x0 * scene.width); x < r.x1 * scene.width; ++x) {
          if (x < 0 || y < 0 || x >= scene.width || y >= scene.height) continue;
          sum += Luma(Balanced(scene, static_cast<size_t>(y) * scene.width + x));
          ++count;
        }
      }
    }
    const float face = count > 0 ? static_cast<float>(sum / count) * ideal.long_tet * unit : 0.0f;
    ideal.portrait_gain =
        face > 0.0f ? std::clamp(kFaceTarget / face, 1.0f, kMaxPortraitGain) : 1.0f;
  }
  return ideal;
}

}  // namespace

IdealExposure ComputeIdealExposure(const Scene& scene, float seen_at_tet) {
  const StatsCapture capture = CaptureStats(scene, seen_at_tet);
  return IdealForInput(scene, AeInput(*capture.stats, capture.metadata));
}

struct FrameView::Impl {
  StatsCapture capture;
  Context context{nullptr};
  std::unique_ptr<RawImage> raw_image;
  std::unique_ptr<AeRawFrame> raw_frame;
  std::unique_ptr<AeInput> input;
  MeteringMap maps[2];
  float log_scene_brightness[2] = {0.0f, 0.0f};
  float high_frequency_str[2] = {-1.0f, -1.0f};
};

FrameView::FrameView(const Scene& scene, float seen_at_tet) : impl_(new Impl) {
  impl_->capture = CaptureStats(scene, seen_at_tet);
  impl_->input = std::make_unique<AeInput>(*impl_->capture.stats, impl_->capture.metadata);
  Measure();
}

FrameView FrameView::OfNv12(const Scene& scene, float seen_at_tet) {
  FrameView view;
  view.impl_ = std::make_unique<Impl>();
  Impl& impl = *view.impl_;
  const Nv12Frame frame = RenderNv12(scene, seen_at_tet);
  const YuvReadView yuv(frame.width, frame.height, frame.width, frame.luma.data(),
                        frame.width / 2, frame.height / 2, frame.width, frame.chroma.data(),
                        YuvFormat::kNv12);
  brevo::AeFrameMetadata metadata;
  metadata.actual_analog_gain = 1.0f;
  metadata.applied_digital_gain = 1.0f;
  metadata.actual_exposure_time_ms = seen_at_tet;
  metadata.sensor_sensitivity = kSensorSensitivity;
  metadata.faces = scene.faces;
  brevo::internal::PreparedInputs inputs;
  if (brevo::internal::PrepareInputs(impl.context, /*pack_rggb=*/true, 80, yuv, metadata,
                                     &inputs)) {
    impl.raw_image = std::make_unique<RawImage>(std::move(inputs.linear_image));
    impl.raw_frame = std::make_unique<AeRawFrame>(brevo::internal::MakeRawFrame(
        metadata, *impl.raw_image, std::move(inputs.weighted_metering_areas),
        std::move(inputs.faces)));
    impl.input = std::make_unique<AeInput>(impl.raw_frame.get(), impl.context);
  }
  view.Measure();
  return view;
}

FrameView::FrameView(FrameView&&) = default;

const AeInput& FrameView::input() const { return *impl_->input; }

void FrameView::Measure() {
  if (!valid()) return;
  const SplitHdrImage& hdr = *impl_->input->split_hdr_image();
  for (AeType mode : {kHdrShort, kHdrLong}) {
    impl_->maps[mode] = ComputeMeteringMap(hdr.width(), hdr.height(), mode,
                                           impl_->input->metadata().ae_faces, {});
    WeightedHistogram histograms[kAeHistogramCount];
    AeExemplar frame{};
    HdrImageToWeightedAeSamples(hdr, impl_->maps[mode].cref(), kSensorSensitivity,
                                Context(nullptr), &frame.histogram_shift,
                                &impl_->log_scene_brightness[mode], absl::MakeSpan(histograms));
    WeightedValuesToAeFeatureVector(mode, absl::MakeConstSpan(histograms), &frame.features);
    if (mode == kHdrLong) impl_->high_frequency_str[mode] = frame.ComputeHighFrequencyStr();
  }
}

FrameView::~FrameView() = default;

bool FrameView::valid() const { return impl_->input != nullptr && impl_->input->IsValid(); }

float FrameView::clipped_fraction() const {
  return valid() ? impl_->input->split_hdr_image()->fraction_pixels_clipped() : 0.0f;
}

float FrameView::TValue(AeType mode, float tet) const {
  if (!valid()) return 0.0f;
  return impl_->input->split_hdr_image()->TetToAvgLdrValue(
      kForAe, mode, impl_->maps[mode].cref(), ColorSatParams(), tet,
      impl_->log_scene_brightness[mode], impl_->high_frequency_str[mode]);
}

float CaptureTet(const Scene& scene, float offset_stops) {
  const float mean = MeteredMeanLuma(BlockMeans(scene), BlockWeights(scene, kHdrLong));
  const float tet = kMidGrey * std::exp2(offset_stops) / (std::max(mean, 1e-9f) * RawScale(1.0f));
  return std::clamp(tet, kMinCaptureTet, kMaxCaptureTet);
}

namespace {

// The exemplars of one engine input, labelled with the T values of `ideal`.
LabelledCapture LabelInput(const AeInput& input, const IdealExposure& ideal) {
  LabelledCapture out;
  if (!input.IsValid()) return out;
  const SplitHdrImage& hdr = *input.split_hdr_image();
  const std::vector<FaceInfo>& faces = input.metadata().ae_faces;
  for (AeType mode : {kHdrShort, kHdrLong}) {
    const MeteringMap map = ComputeMeteringMap(hdr.width(), hdr.height(), mode, faces, {});
    WeightedHistogram histograms[kAeHistogramCount];
    AeExemplar& e = out.exemplar[mode];
    e = AeExemplar{};
    HdrImageToWeightedAeSamples(hdr, map.cref(), kSensorSensitivity, Context(nullptr),
                                &e.histogram_shift, &e.log_scene_brightness,
                                absl::MakeSpan(histograms));
    WeightedValuesToAeFeatureVector(mode, absl::MakeConstSpan(histograms), &e.features);
    if (!MakeFeaturesMonotone(&e.features)) return out;
    e.fraction_pixels_clipped = hdr.fraction_pixels_clipped();
    e.has_faces = hdr.has_faces() ? 1u : 0u;
    const float hf = mode == kHdrLong ? e.ComputeHighFrequencyStr() : -1.0f;
    const float tet = mode == kHdrShort ? ideal.short_tet : ideal.long_tet;
    const float t = hdr.TetToAvgLdrValue(kForAe, mode, map.cref(), ColorSatParams(), tet,
                                         e.log_scene_brightness, hf);
    e.avg_ldr_value = t;
    // Frames with faces keep their T value: the portrait gain's compensation
    // compares the labels of portrait exemplars with the target.
    const bool beyond_reach =
        mode == kHdrShort ? ideal.short_beyond_reach : ideal.long_beyond_reach;
    if (beyond_reach && !e.has_faces && t >= 1.0f && t <= 254.0f) {
      e.avg_ldr_value = kBeyondReachLabel;
    }
    if (mode == kHdrLong && e.has_faces) e.portrait_tet_gain = ideal.portrait_gain;
    // A label at either end of the scale does not pin down an exposure.
    const bool usable = std::isfinite(t) && t >= 1.0f && t <= 254.0f;
    if (!usable) e.avg_ldr_value = 0.0f;
    out.ok[mode] = usable || e.portrait_tet_gain > 0.0f;
  }
  return out;
}

uint8_t ToByte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f))); }

}  // namespace

LabelledCapture LabelCapture(const Scene& scene, float capture_tet) {
  const StatsCapture capture = CaptureStats(scene, capture_tet);
  const AeInput input(*capture.stats, capture.metadata);
  return LabelInput(input, IdealForInput(scene, input));
}

Nv12Frame RenderNv12(const Scene& scene, float tet) {
  Nv12Frame f;
  f.width = 2 * scene.width;
  f.height = 2 * scene.height;
  f.luma.resize(static_cast<size_t>(f.width) * f.height);
  f.chroma.resize(static_cast<size_t>(f.width) * f.height / 2);
  const float k = RawScale(tet);
  const float gains[3] = {scene.wb[0], scene.wb[1], scene.wb[3]};
  for (int y = 0; y < scene.height; ++y) {
    for (int x = 0; x < scene.width; ++x) {
      const float* p = &scene.radiance[3 * (static_cast<size_t>(y) * scene.width + x)];
      float rgb[3];
      for (int c = 0; c < 3; ++c) {
        const float linear = std::min(1.0f, std::min(1.0f, p[c] * k) * gains[c]);
        rgb[c] = 255.0f * static_cast<float>(RawPipelinePunchCurve(linear));
      }
      const uint8_t luma = ToByte(0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2]);
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          f.luma[static_cast<size_t>(2 * y + dy) * f.width + 2 * x + dx] = luma;
        }
      }
      uint8_t* uv = &f.chroma[static_cast<size_t>(y) * f.width + 2 * x];
      uv[0] = ToByte(128.0f - 0.168736f * rgb[0] - 0.331264f * rgb[1] + 0.5f * rgb[2]);
      uv[1] = ToByte(128.0f + 0.5f * rgb[0] - 0.418688f * rgb[1] - 0.081312f * rgb[2]);
    }
  }
  return f;
}

LabelledCapture LabelNv12Capture(const Scene& scene, float capture_tet) {
  const FrameView view = FrameView::OfNv12(scene, capture_tet);
  if (!view.valid()) return LabelledCapture();
  return LabelInput(view.input(), IdealForInput(scene, view.input()));
}

IdealExposure ComputeNv12IdealExposure(const Scene& scene, float seen_at_tet) {
  const FrameView view = FrameView::OfNv12(scene, seen_at_tet);
  return view.valid() ? IdealForInput(scene, view.input()) : IdealExposure();
}

namespace {

// Runs `work(i)` for i in [0, n) on up to 16 threads. Each i must only write
// its own results, so the outcome does not depend on the thread count.
template <typename Work>
void ParallelForEach(size_t n, const Work& work) {
  std::atomic<size_t> next{0};
  auto loop = [&] {
    for (size_t i; (i = next.fetch_add(1)) < n;) work(i);
  };
  const int threads = std::max(1, std::min(16, static_cast<int>(std::thread::hardware_concurrency())));
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(loop);
  loop();
  for (std::thread& t : pool) t.join();
}

// The target the engine's matching gives exemplar `i` of `list` (sorted by
// log scene brightness) from all the others: the per-mode search's own
// window, scores, pruning and weights. -1 when nothing matches.
float LeaveOneOutTarget(const std::vector<AeExemplar>& list, AeType mode, size_t i) {
  const int count = static_cast<int>(list.size());
  int start = 0;
  int end = 0;
  dual_ae_internal::GetStartEndIndices(mode, list.data(), count, list[i].log_scene_brightness,
                                       &start, &end);
  const dual_ae_internal::ExemplarMatches matches = dual_ae_internal::ScoreExemplars(
      mode, list[i], list.data(), start, end,
      [i](int j) { return static_cast<size_t>(j) == i; }, /*keep_all=*/false);
  float target = -1.0f;
  uint32_t fingerprint = 0;
  dual_ae_internal::WeightedTarget(mode, list.data(), matches, &target, &fingerprint);
  return target;
}

// Leaves out the brightness targets that the rest of the list contradicts:
// exemplars whose label lies more than kMaxLabelDisagreement levels from the
// target their neighbours would give the same frame. Such labels come from
// scenes the features cannot tell from others of a different ideal (a
// clipped light, a hue the T value counts), and would pull their
// neighbours' targets away. An exemplar that also carries a portrait gain
// keeps it.
void RemoveContradictedLabels(std::vector<AeExemplar>* list, AeType mode, int* removed) {
  std::vector<float> loo(list->size());
  ParallelForEach(list->size(), [&](size_t i) {
    loo[i] = (*list)[i].avg_ldr_value > 0.0f ? LeaveOneOutTarget(*list, mode, i) : -1.0f;
  });
  std::vector<AeExemplar> kept;
  kept.reserve(list->size());
  for (size_t i = 0; i < list->size(); ++i) {
    AeExemplar e = (*list)[i];
    if (loo[i] >= 0.0f && std::fabs(loo[i] - e.avg_ldr_value) > kMaxLabelDisagreement) {
      ++*removed;
      if (!(e.portrait_tet_gain > 0.0f)) continue;
      e.avg_ldr_value = 0.0f;
    }
    kept.push_back(e);
  }
  *list = std::move(kept);
}

}  // namespace

void BuildExemplarLists(uint64_t seed, int scene_count, std::vector<AeExemplar> lists[2],
                        TrainingFileCounts* counts) {
  *counts = TrainingFileCounts();
  const std::vector<Scene> scenes = MakeSceneSet(seed, scene_count);
  // The capture offsets are drawn in scene order before any work starts, so
  // the result does not depend on how the scenes are shared among threads.
  Rng offsets(seed ^ 0x5eedull);
  std::vector<std::array<float, 5>> stops(scenes.size());
  for (std::array<float, 5>& s : stops) {
    s = {offsets.Uniform(-0.5f, 0.5f), offsets.Uniform(-2.5f, 1.5f), offsets.Uniform(-1.5f, 1.0f),
         offsets.Uniform(-1.5f, 1.0f), offsets.Uniform(-1.0f, 1.0f)};
  }
  std::vector<std::vector<LabelledCapture>> labelled(scenes.size());
  ParallelForEach(scenes.size(), [&](size_t i) {
    const Scene& scene = scenes[i];
    // A statistics capture near the camera's metering, one off by up to two
    // and a half stops and an NV12 preview, each labelled with the policy's
    // answer for what that capture shows. Families whose frames differ in
    // few ways (one colour, a ramp, a texture, a tinted ramp) give up the
    // second statistics capture, within the list's limit of 32,768, for a
    // second preview of the families whose previews differ most from their
    // statistics (a dark ground under a sky, lights on a dark background,
    // night) and a third statistics capture of night scenes, which differ
    // in the most ways.
    std::vector<LabelledCapture>& out = labelled[i];
    out.push_back(LabelCapture(scene, CaptureTet(scene, stops[i][0])));
    out.push_back(LabelNv12Capture(scene, CaptureTet(scene, stops[i][2])));
    switch (scene.family) {
      case SceneFamily::kFlat:
      case SceneFamily::kGraded:
      case SceneFamily::kTexture:
      case SceneFamily::kColourCast:
        break;
      case SceneFamily::kNight:
        out.push_back(LabelCapture(scene, CaptureTet(scene, stops[i][4])));
        [[fallthrough]];
      case SceneFamily::kSkyGround:
      case SceneFamily::kPointLights:
        out.push_back(LabelCapture(scene, CaptureTet(scene, stops[i][1])));
        out.push_back(LabelNv12Capture(scene, CaptureTet(scene, stops[i][3])));
        break;
      default:
        out.push_back(LabelCapture(scene, CaptureTet(scene, stops[i][1])));
        break;
    }
  });
  for (size_t i = 0; i < scenes.size(); ++i) {
    for (const LabelledCapture& lc : labelled[i]) {
      for (AeType mode : {kHdrShort, kHdrLong}) {
        if (!lc.ok[mode]) {
          ++counts->dropped;
          continue;
        }
        if (mode == kHdrShort &&
            !(lc.exemplar[mode].fraction_pixels_clipped <= kMaxShortClippedFraction)) {
          ++counts->too_clipped;
          continue;
        }
        lists[mode].push_back(lc.exemplar[mode]);
      }
    }
    ++counts->scenes;
  }
  for (int mode = 0; mode < 2; ++mode) {
    std::vector<AeExemplar>& list = lists[mode];
    std::stable_sort(list.begin(), list.end(), [](const AeExemplar& a, const AeExemplar& b) {
      return a.log_scene_brightness < b.log_scene_brightness;
    });
    RemoveContradictedLabels(&list, static_cast<AeType>(mode), &counts->contradicted);
  }
  counts->short_exemplars = static_cast<int>(lists[kHdrShort].size());
  counts->long_exemplars = static_cast<int>(lists[kHdrLong].size());
  for (const AeExemplar& e : lists[kHdrLong]) counts->portrait_exemplars += e.portrait_tet_gain > 0.0f;
}

void BuildTrainingFile(uint64_t seed, int scene_count, std::vector<uint8_t>* file,
                       TrainingFileCounts* counts) {
  std::vector<AeExemplar> lists[2];
  BuildExemplarLists(seed, scene_count, lists, counts);
  file->clear();
  file->insert(file->end(), {'V', 'E', 'X', 'A'});
  // The fingerprint: FNV-1a over every exemplar record.
  std::vector<uint8_t> body;
  for (const std::vector<AeExemplar>& list : lists) {
    AppendWord(&body, static_cast<uint32_t>(list.size()));
    AppendWord(&body, 0);  // no debug records
    for (const AeExemplar& e : list) AppendExemplar(&body, e);
  }
  uint32_t hash = 2166136261u;
  for (uint8_t b : body) hash = (hash ^ b) * 16777619u;
  AppendWord(file, hash);
  AppendWord(file, kAeTypeCount);
  file->insert(file->end(), body.begin(), body.end());
  file->insert(file->end(), {'D', 'O', 'N', 'E'});
}

std::string CheckTrainingFile(const uint8_t* data, size_t size) {
  if (size < 32 || size % 4 != 0) return absl::StrFormat("bad size %d", size);
  if (std::memcmp(data, "VEXA", 4) != 0) return "bad header code";
  if (ReadWord(data + 8) != kAeTypeCount) return "bad AE type count";
  size_t pos = 12;
  for (int mode = 0; mode < kAeTypeCount; ++mode) {
    if (pos + 8 > size) return "truncated list header";
    const uint32_t count = ReadWord(data + pos);
    const uint32_t has_debug = ReadWord(data + pos + 4);
    pos += 8;
    if (count > 32768) return absl::StrFormat("list %d: count %d above 32768", mode, count);
    if (has_debug != 0) return "debug records are not expected";
    if (pos + static_cast<size_t>(count) * sizeof(AeExemplar) > size) return "truncated list";
    float last_log_sb = -INFINITY;
    for (uint32_t i = 0; i < count; ++i, pos += sizeof(AeExemplar)) {
      AeExemplar e;
      std::memcpy(&e, data + pos, sizeof(e));
      const std::string where = absl::StrFormat("%s exemplar %d: ", ToText(static_cast<AeType>(mode)), i);
      if (!std::isfinite(e.avg_ldr_value) || !std::isfinite(e.log_scene_brightness) ||
          !std::isfinite(e.histogram_shift) || !std::isfinite(e.fraction_pixels_clipped) ||
          !std::isfinite(e.portrait_tet_gain)) {
        return where + "non-finite field";
      }
      if (e.log_scene_brightness < last_log_sb) return where + "not sorted by log scene brightness";
      last_log_sb = e.log_scene_brightness;
      for (int h = 0; h < kAeHistogramCount; ++h) {
        const int s = kAeHistogramStartIndices[h];
        for (int k = 1; k < kAeHistogramValueCounts[h]; ++k) {
          if (e.features.vector[s + k] < e.features.vector[s + k - 1]) {
            return where + absl::StrFormat("feature %d decreases (%d after %d, clipped %f)", s + k,
                                           e.features.vector[s + k],
                                           e.features.vector[s + k - 1],
                                           e.fraction_pixels_clipped);
          }
        }
      }
      if (e.has_faces > 1) return where + "has_faces is not 0 or 1";
      if (!(e.avg_ldr_value > 0.0f) && !(e.portrait_tet_gain > 0.0f)) {
        return where + "neither a brightness target nor a portrait gain";
      }
      if (e.avg_ldr_value > 255.0f) return where + "brightness target above 255";
      if (e.fraction_pixels_clipped < 0.0f || e.fraction_pixels_clipped > 1.0f) {
        return where + "clipped fraction outside [0, 1]";
      }
      if (mode == kHdrShort && e.portrait_tet_gain != 0.0f) return where + "portrait gain in the short list";
    }
  }
  if (pos + 4 != size) return "data after the lists";
  if (std::memcmp(data + pos, "DONE", 4) != 0) return "bad footer code";
  return "";
}

}  // namespace ae_training
}  // namespace vexa
