// Writes 8-bit RGB pictures as PNG files through libpng.
#ifndef VEXA_TOOLS_HOST_COMMON_PNG_FILE_H_
#define VEXA_TOOLS_HOST_COMMON_PNG_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace host_common {

// An 8-bit RGB picture, row by row, three bytes per pixel.
struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;

  RgbPicture(int w, int h, uint8_t fill)
      : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3, fill) {}
  uint8_t* at(int x, int y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Writes `picture` to `path`. False, with `error` saying why, when the file
// cannot be written.
bool WritePng(const std::string& path, const RgbPicture& picture, std::string* error);

}  // namespace host_common

#endif  // VEXA_TOOLS_HOST_COMMON_PNG_FILE_H_
