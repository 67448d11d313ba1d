// Writes the three files of an HDRnet model into a directory:
//
//   hdrnet_model_generate <dir>                 the embedded model
//   hdrnet_model_generate <dir> near-identity   the identity tone mapping
//   hdrnet_model_generate <dir> random <seed>   random weights
//
// All three use the embedded model's network structure. See README.md.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hdrnet_model/recipes.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr,
                 "usage: %s <dir> [embedded | near-identity | random <seed>]\n",
                 argv[0]);
    return 2;
  }
  const std::string recipe = argc > 2 ? argv[2] : "embedded";
  hdrnet_model::Model model;
  if (recipe == "embedded" && argc <= 3) {
    model = hdrnet_model::BuildEmbeddedModel();
  } else if (recipe == "near-identity" && argc == 3) {
    model = hdrnet_model::BuildNearIdentityModel(hdrnet_model::EmbeddedStructure());
  } else if (recipe == "random" && argc == 4) {
    char* end = nullptr;
    const unsigned long long seed = std::strtoull(argv[3], &end, 10);
    if (end == argv[3] || *end != '\0') {
      std::fprintf(stderr, "bad seed: %s\n", argv[3]);
      return 2;
    }
    model = hdrnet_model::BuildRandomModel(hdrnet_model::EmbeddedStructure(), seed);
  } else {
    std::fprintf(stderr, "unknown recipe or arguments: %s\n", recipe.c_str());
    return 2;
  }
  const absl::Status status = hdrnet_model::WriteModelFiles(model, argv[1]);
  if (!status.ok()) {
    std::fprintf(stderr, "%s\n", status.ToString().c_str());
    return 1;
  }
  return 0;
}
