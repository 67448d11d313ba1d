/*
 * Writes an RgbPicture to a PNG file through libpng. It opens the file, creates the write and info
 * structs, sets the longjmp error return, then writes the header, each row of the picture's rgb
 * buffer in turn, and the end. Every failure frees what libpng holds, closes the file and fills
 * `error`.
 */
#include "host_common/png_file.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace host_common {

namespace {

// Passed as libpng's warning handler; its empty body keeps warnings from being printed.
void OnPngWarning(png_structp, png_const_charp) {}

}  // namespace

bool WritePng(const std::string& path, const RgbPicture& picture, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, OnPngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::fclose(file);
    *error = "libpng could not start";
    return false;
  }
  // libpng reports its errors by longjmp back here; nothing below owns
  // anything that needs a destructor.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    *error = "libpng failed writing " + path;
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < picture.height; ++y) {
    // Row y starts y * width * 3 bytes in; with width 640, row 2 starts at byte 3840. The size_t
    // cast keeps the product out of int.
    png_write_row(png, &picture.rgb[static_cast<size_t>(y) * picture.width * 3]);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Checked because buffered bytes may only fail when fclose flushes them.
  if (std::fclose(file) != 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace host_common
