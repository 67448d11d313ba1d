// Writes the fuzz harness's seed corpus (valid statistics and NV12 calls,
// see vexa_ae_fuzz_input.h) into a directory, one file per input.
//
//   host_vexa_ae_fuzz_seeds <directory>
#include <cstdio>
#include <string>

#include "host/vexa_ae_fuzz_input.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  for (const auto& [name, bytes] : kavo::fuzz::SeedInputs()) {
    const std::string path = std::string(argv[1]) + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
