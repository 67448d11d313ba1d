// The training set's labelling policy applied to ae_host's built-in scenes:
//
//   ae_host_ideal SCENE_INDEX TET
//
// prints the policy's ideal short, long and portrait TETs (0 without faces)
// for the scene's frame captured at TET, judged from what that frame's
// statistics show (tools/ae_training/README.md). It is a program of its own
// because the policy runs the engine's code, and a host process that loads
// libvexa_kavo.so must not hold a second copy of the engine: both would
// register the same command-line flags.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ae_host/host_scenes.h"
#include "ae_training/training_set.h"

namespace {

// The policy works on scenes of 4 x 4 samples per statistics block whose
// radiance L gives the raw level L x RawScale(TET); ae_host's give
// L x TET / 100. The grid is ae_host's.
vexa::ae_training::Scene ToPolicyScene(const ae_host::Scene& scene) {
  namespace training = vexa::ae_training;
  constexpr int kGridWidth = 64;
  constexpr int kGridHeight = 48;
  training::Scene s;
  s.grid_width = kGridWidth;
  s.grid_height = kGridHeight;
  s.width = kGridWidth * training::kPixelsPerBlock;
  s.height = kGridHeight * training::kPixelsPerBlock;
  s.radiance.resize(3 * static_cast<size_t>(s.width) * s.height);
  const float to_policy = 0.01f / training::RawScale(1.0f);
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      const ae_host::Rgb r = scene.radiance((x + 0.5f) / s.width, (y + 0.5f) / s.height);
      for (int c = 0; c < 3; ++c) {
        s.radiance[3 * (static_cast<size_t>(y) * s.width + x) + c] = r[c] * to_policy;
      }
    }
  }
  for (const kavo::NormalizedRect& f : scene.faces) s.faces.push_back({f.x0, f.x1, f.y0, f.y1});
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<ae_host::Scene> scenes = ae_host::BuiltInScenes();
  char* end = nullptr;
  const long index = argc == 3 ? std::strtol(argv[1], &end, 10) : -1;
  const bool index_ok = end != nullptr && *end == '\0' && index >= 0 &&
                        index < static_cast<long>(scenes.size());
  const float tet = argc == 3 ? std::strtof(argv[2], &end) : 0.0f;
  if (!index_ok || *end != '\0' || !(tet > 0.0f)) {
    std::fprintf(stderr, "usage: %s SCENE_INDEX (0..%zu) TET (> 0)\n", argv[0],
                 scenes.size() - 1);
    return 2;
  }
  const vexa::ae_training::IdealExposure ideal =
      vexa::ae_training::ComputeIdealExposure(ToPolicyScene(scenes[index]), tet);
  std::printf("%g %g %g\n", ideal.short_tet, ideal.long_tet,
              ideal.portrait_gain * ideal.long_tet);
  return ideal.long_tet > 0.0f ? 0 : 1;
}
