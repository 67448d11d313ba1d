// Writes the auto-exposure training file ("start_release.dat") from the
// synthetic scene set, after checking it against every invariant.
//
//   ae_training_generate <output path> [scene count] [seed]
//
// With no count and seed it writes the shipped file, byte for byte.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ae_training/training_set.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s <output path> [scene count] [seed]\n", argv[0]);
    return 2;
  }
  const int scenes = argc > 2 ? std::atoi(argv[2]) : vexa::ae_training::kTrainingSceneCount;
  const uint64_t seed =
      argc > 3 ? std::strtoull(argv[3], nullptr, 10) : vexa::ae_training::kTrainingSeed;
  std::vector<uint8_t> file;
  vexa::ae_training::TrainingFileCounts counts;
  vexa::ae_training::BuildTrainingFile(seed, scenes, &file, &counts);
  const std::string problem = vexa::ae_training::CheckTrainingFile(file.data(), file.size());
  if (!problem.empty()) {
    std::fprintf(stderr, "generated file fails its check: %s\n", problem.c_str());
    return 1;
  }
  FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%d scenes: %d short and %d long exemplars (%d with a portrait gain), "
              "%d unusable labels dropped, %d short exemplars too clipped to compare, "
              "%d contradicted labels left out, %zu bytes\n",
              counts.scenes, counts.short_exemplars, counts.long_exemplars,
              counts.portrait_exemplars, counts.dropped, counts.too_clipped, counts.contradicted,
              file.size());
  return 0;
}
