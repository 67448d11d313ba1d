// The auto-exposure training set: synthetic scenes, their capture as IPU6
// statistics, the exposure policy that labels them, and the training file
// built from them ("start_release.dat").
//
// Everything here is deterministic: the same seed gives the same scenes, the
// same exemplars and the same file bytes on every run. The random numbers
// come from a fixed integer generator (not the standard distributions, whose
// results differ between standard libraries).
//
//   std::vector<uint8_t> file;
//   TrainingFileCounts counts;
//   BuildTrainingFile(kTrainingSeed, kTrainingSceneCount, &file, &counts);
//   std::string problem = CheckTrainingFile(file.data(), file.size());
//
// See README.md in this directory for the scene families and the policy.
#ifndef VEXA_TOOLS_AE_TRAINING_TRAINING_SET_H_
#define VEXA_TOOLS_AE_TRAINING_TRAINING_SET_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ae/ae_input.h"
#include "ae/ae_types.h"
#include "ae/exemplar.h"
#include "base/rect.h"

namespace vexa {
namespace ae_training {

// The seed and scene count of the shipped training file.
constexpr uint64_t kTrainingSeed = 20261216;
constexpr int kTrainingSceneCount = 10900;

// Sensor sensitivity the scenes are captured with (the engine divides it
// out of its log scene brightness).
constexpr float kSensorSensitivity = 100.0f;
// Scene pixels per statistics block along each axis.
constexpr int kPixelsPerBlock = 4;

// A small deterministic generator (splitmix64).
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  // Uniform in [0, 1), 24 bits.
  float Uniform();
  float Uniform(float lo, float hi) { return lo + (hi - lo) * Uniform(); }
  // Uniform in [0, n).
  int Int(int n);
  bool Chance(float p) { return Uniform() < p; }

 private:
  uint64_t state_;
};

enum class SceneFamily {
  kFlat,
  kGraded,
  kSkyGround,
  kPointLights,
  kSpecular,
  kLowKey,
  kNight,
  kTexture,
  kColourCast,
  kPortrait,
};
constexpr int kSceneFamilyCount = 10;
const char* SceneFamilyName(SceneFamily family);

// One linear-radiance scene in the camera's raw colour space.
struct Scene {
  SceneFamily family = SceneFamily::kFlat;
  int grid_width = 0;   // statistics blocks
  int grid_height = 0;
  int width = 0;        // pixels: kPixelsPerBlock per block
  int height = 0;
  // RGB interleaved, raw (not white-balanced) radiance. A value L gives the
  // raw level L x RawScale(tet) of full scale at TET tet.
  std::vector<float> radiance;
  // White-balance gains R, Gr, Gb, B (the camera's, all at least 1).
  std::array<float, 4> wb = {1.0f, 1.0f, 1.0f, 1.0f};
  // Face rectangles, fractions of the frame.
  std::vector<NormalizedRect> faces;
};

// Raw level per unit of radiance at `tet` (milliseconds x gain).
inline float RawScale(float tet) {
  return tet * (kSensorSensitivity / 14.6f) * 0.001f;
}

// One scene of `family`, drawn from `rng`.
Scene MakeScene(SceneFamily family, Rng& rng);
// `count` scenes of every family in turn, from `seed`.
std::vector<Scene> MakeSceneSet(uint64_t seed, int count);

// The engine's faces for `scene` (as the host road builds them).
std::vector<FaceInfo> SceneFaces(const Scene& scene);

// The scene's statistics as an IPU6 grid (white level 255) captured at
// `tet`, with the metadata the statistics road builds.
struct StatsCapture {
  std::unique_ptr<AeStatsIntelIpu6> stats;
  AeStatsMetadata metadata;
};
StatsCapture CaptureStats(const Scene& scene, float tet);

// The scene as the camera's processed preview, an NV12 frame of 2 x 2
// pixels per scene pixel captured at `tet`: raw clipping, white balance,
// the camera's punch tone curve, full-range BT.601, 8 bits.
struct Nv12Frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> luma;    // width x height
  std::vector<uint8_t> chroma;  // (width / 2) U,V pairs x height / 2 rows
};
Nv12Frame RenderNv12(const Scene& scene, float tet);

// The exposure policy's answer for a scene, each mode decided on its own
// (a camera captures min(short, long) as its short frame, as the engine's
// final TETs do).
struct IdealExposure {
  float short_tet = 0.0f;
  float long_tet = 0.0f;
  // Portrait TET / long TET; 0 without faces.
  float portrait_gain = 0.0f;
  // The mode's metered quantile cannot reach its level at any exposure (it
  // lies on halves the frame shows black): its ideal is where the frame's
  // T value stops moving.
  bool short_beyond_reach = false;
  bool long_beyond_reach = false;
};
// The policy judges the scene as the statistics of a frame captured at
// `seen_at_tet` show it, rendered as the engine renders them: radiance the
// sensor clips there counts as clipped, so a highlight the frame cannot
// measure is taken at the clipping level. All zero when the frame gives the
// engine no input.
IdealExposure ComputeIdealExposure(const Scene& scene, float seen_at_tet);
// The same for the NV12 preview of `scene` at `seen_at_tet`, as the YUV
// road prepares it for the engine: the preview's tone curve keeps shadows
// the 8-bit statistics show black (and clips highlights a little earlier),
// so the frame shows, and its ideal asks, something else.
IdealExposure ComputeNv12IdealExposure(const Scene& scene, float seen_at_tet);

// The statistics road's view of a frame of `scene` captured at
// `seen_at_tet`, as the policy and the engine judge it: the share of its
// pixels clipped and, per mode, the engine's T value of the frame rendered
// at a TET (with the mode's metering map, log scene brightness and texture
// strength, as the labels are measured).
class FrameView {
 public:
  FrameView(const Scene& scene, float seen_at_tet);
  // The YUV road's view of the NV12 preview of `scene` at `seen_at_tet`
  // (prepared as LabelNv12Capture prepares it).
  static FrameView OfNv12(const Scene& scene, float seen_at_tet);
  FrameView(FrameView&&);
  ~FrameView();
  const AeInput& input() const;
  // False when the frame gives the engine no input.
  bool valid() const;
  float clipped_fraction() const;
  float TValue(AeType mode, float tet) const;

 private:
  struct Impl;
  FrameView() = default;
  void Measure();
  std::unique_ptr<Impl> impl_;
};

// T levels by which a training label may differ from the target its
// neighbours give the same frame (larger differences are left out of the
// file as contradicted): the precision the engine's target is built to.
constexpr float kMaxLabelDisagreement = 16.0f;

// The TET a camera would have captured the scene at: the one that puts the
// metered mean luma at 18 % of full scale, moved by `offset_stops`.
float CaptureTet(const Scene& scene, float offset_stops);

// The exemplars of one capture, labelled with the T values of the ideal
// exposure as the engine measures them (or, where the ideal is where T stops
// moving, with a target beyond the frame's reach). `ok` is false for a mode whose
// label is not usable (the rendered ideal is black or saturated in the
// metered sense).
struct LabelledCapture {
  AeExemplar exemplar[2] = {};
  bool ok[2] = {false, false};
};
// The statistics captured at `capture_tet`, labelled with the policy's
// answer for that same capture (ComputeIdealExposure(scene, capture_tet)).
LabelledCapture LabelCapture(const Scene& scene, float capture_tet);
// The NV12 frame of the scene at `capture_tet`, prepared as the YUV road
// prepares it (thumbnail, inverse punch curve, RGGB raw frame), labelled
// with the policy's answer for that frame
// (ComputeNv12IdealExposure(scene, capture_tet)).
LabelledCapture LabelNv12Capture(const Scene& scene, float capture_tet);

struct TrainingFileCounts {
  int scenes = 0;
  int short_exemplars = 0;
  int long_exemplars = 0;
  int portrait_exemplars = 0;   // long exemplars with a portrait gain
  int dropped = 0;              // unusable labels
  int contradicted = 0;         // labels left out as contradicted by their neighbours
  int too_clipped = 0;          // short exemplars left out as too clipped to compare
};

// The largest share of clipped pixels a short exemplar may have: 9/22,
// the most with which the short comparison still keeps 8 of the first
// histogram's 12 features. That comparison keeps only the features below the
// larger of the two frames' clipped shares and aligns them at their top, so
// a training frame clipped further is compared with every frame on its
// darkest part alone: it matches frames of quite different content at its
// brightness (better than their own likes do, having fewer features to
// differ in), and its label, which puts clipped pixels at the clipping
// level, then decides theirs. (Unseen frames 16 to 38 % clipped were
// answered 3 to 5 stops long with them in; of the limits tried, 19/22, 1/2,
// 9/22 and 7/22, 9/22 left the fewest unseen scenes beyond 2 stops, and
// 7/22 no fewer but fewer within 5 %.)
constexpr float kMaxShortClippedFraction = 9.0f / 22.0f;

// The exemplar lists (indexed by AeType) of `scene_count` scenes from `seed`,
// each sorted by log scene brightness. The scenes are captured and labelled
// on several threads; the result does not depend on their number.
void BuildExemplarLists(uint64_t seed, int scene_count, std::vector<AeExemplar> lists[2],
                        TrainingFileCounts* counts);

// The training file of `scene_count` scenes from `seed`, sorted, in the
// engine's format, without debug records.
void BuildTrainingFile(uint64_t seed, int scene_count,
                       std::vector<uint8_t>* file, TrainingFileCounts* counts);

// Empty when `data` is a training file that meets every invariant the
// engine relies on; otherwise a description of the first problem.
std::string CheckTrainingFile(const uint8_t* data, size_t size);

}  // namespace ae_training
}  // namespace vexa

#endif  // VEXA_TOOLS_AE_TRAINING_TRAINING_SET_H_
