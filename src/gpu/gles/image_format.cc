/*
 * Maps each sized internal format in a fixed table to the format, type, channel count and integer
 * flag used for pixel transfers. Every query scans kFormats linearly through Find. The three value
 * queries go through FindOrDie and end the process on a miss, while IsIntegerFormat and
 * IsCoreFormat answer false instead. IsCoreFormat first rejects the eight 16-bit normalised
 * extension formats with a switch, then falls back on table membership.
 */
#include "gpu/gles/image_format.h"

#include <GLES2/gl2ext.h>

#include <iterator>

#include "base/logging.h"

namespace vexa {
namespace gles {
namespace {

// One table row: the sized format as key, the base format and component type to pass to
// glReadPixels or glTexSubImage2D with it, the number of components, and whether shaders read it
// as integers.
struct FormatInfo {
  GLenum internal_format;
  GLenum format;
  GLenum type;
  int channels;
  bool is_integer;
};

// Keys are unique, so Find's first match is the only one and row order affects only lookup speed.
// Packed formats such as GL_RGB10_A2 count 4 channels, one per packed component.
constexpr FormatInfo kFormats[] = {
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, false},
    {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, false},
    {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, 3, false},
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false},
    {GL_R16_EXT, GL_RED, GL_UNSIGNED_SHORT, 1, false},
    {GL_RG16_EXT, GL_RG, GL_UNSIGNED_SHORT, 2, false},
    {GL_RGB16_EXT, GL_RGB, GL_UNSIGNED_SHORT, 3, false},
    {GL_RGBA16_EXT, GL_RGBA, GL_UNSIGNED_SHORT, 4, false},
    {GL_R8_SNORM, GL_RED, GL_BYTE, 1, false},
    {GL_RG8_SNORM, GL_RG, GL_BYTE, 2, false},
    {GL_RGB8_SNORM, GL_RGB, GL_BYTE, 3, false},
    {GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, 4, false},
    {GL_R16_SNORM_EXT, GL_RED, GL_SHORT, 1, false},
    {GL_RG16_SNORM_EXT, GL_RG, GL_SHORT, 2, false},
    {GL_RGB16_SNORM_EXT, GL_RGB, GL_SHORT, 3, false},
    {GL_RGBA16_SNORM_EXT, GL_RGBA, GL_SHORT, 4, false},
    {GL_R16F, GL_RED, GL_HALF_FLOAT, 1, false},
    {GL_RG16F, GL_RG, GL_HALF_FLOAT, 2, false},
    {GL_RGB16F, GL_RGB, GL_HALF_FLOAT, 3, false},
    {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 4, false},
    {GL_R32F, GL_RED, GL_FLOAT, 1, false},
    {GL_RG32F, GL_RG, GL_FLOAT, 2, false},
    {GL_RGB32F, GL_RGB, GL_FLOAT, 3, false},
    {GL_RGBA32F, GL_RGBA, GL_FLOAT, 4, false},
    {GL_RGB5_A1, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, 4, false},
    {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4, false},
    {GL_RGB10_A2UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV, 4, true},
    {GL_R8I, GL_RED_INTEGER, GL_BYTE, 1, true},
    {GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, 1, true},
    {GL_R16I, GL_RED_INTEGER, GL_SHORT, 1, true},
    {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 1, true},
    {GL_R32I, GL_RED_INTEGER, GL_INT, 1, true},
    {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 1, true},
    {GL_RG8I, GL_RG_INTEGER, GL_BYTE, 2, true},
    {GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE, 2, true},
    {GL_RG16I, GL_RG_INTEGER, GL_SHORT, 2, true},
    {GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT, 2, true},
    {GL_RG32I, GL_RG_INTEGER, GL_INT, 2, true},
    {GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT, 2, true},
    {GL_RGB8I, GL_RGB_INTEGER, GL_BYTE, 3, true},
    {GL_RGB8UI, GL_RGB_INTEGER, GL_UNSIGNED_BYTE, 3, true},
    {GL_RGB16I, GL_RGB_INTEGER, GL_SHORT, 3, true},
    {GL_RGB16UI, GL_RGB_INTEGER, GL_UNSIGNED_SHORT, 3, true},
    {GL_RGB32I, GL_RGB_INTEGER, GL_INT, 3, true},
    {GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT, 3, true},
    {GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE, 4, true},
    {GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, 4, true},
    {GL_RGBA16I, GL_RGBA_INTEGER, GL_SHORT, 4, true},
    {GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, 4, true},
    {GL_RGBA32I, GL_RGBA_INTEGER, GL_INT, 4, true},
    {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 4, true},
};
// Pins the row count, so adding or removing a row also means changing this number.
static_assert(std::size(kFormats) == 51);

// Linear scan over the 51 rows. Returns a pointer into the static table, which is valid for the
// whole process, or null on a miss, e.g. for unsized GL_RGBA or 0.
const FormatInfo* Find(GLenum internal_format) {
  for (const FormatInfo& info : kFormats) {
    if (info.internal_format == internal_format) return &info;
  }
  return nullptr;
}

// LOG(FATAL) ends the process on a miss, so the dereference below is only reached with a non-null
// row. The value is printed in hex without a 0x prefix (e.g. 8d64), which is the text the death
// tests match.
const FormatInfo& FindOrDie(GLenum internal_format) {
  const FormatInfo* info = Find(internal_format);
  if (info == nullptr) {
    LOG(FATAL) << "Unsupported internal format: " << std::hex
               << internal_format;
  }
  return *info;
}

}  // namespace

GLenum FormatForInternalFormat(GLenum internal_format) {
  return FindOrDie(internal_format).format;
}

GLenum TypeForInternalFormat(GLenum internal_format) {
  return FindOrDie(internal_format).type;
}

int NumChannels(GLenum internal_format) {
  return FindOrDie(internal_format).channels;
}

// Uses Find rather than FindOrDie, so an unknown value such as GL_SRGB8_ALPHA8 gives false instead
// of ending the process.
bool IsIntegerFormat(GLenum internal_format) {
  const FormatInfo* info = Find(internal_format);
  return info != nullptr && info->is_integer;
}

// Example: GL_RG16_EXT hits the switch and gives false even though it is in the table; GL_RG8
// falls to the default and gives true; GL_DEPTH_COMPONENT24 falls to the default and gives false
// because Find misses.
bool IsCoreFormat(GLenum internal_format) {
  switch (internal_format) {
    case GL_R16_EXT:
    case GL_RG16_EXT:
    case GL_RGB16_EXT:
    case GL_RGBA16_EXT:
    case GL_R16_SNORM_EXT:
    case GL_RG16_SNORM_EXT:
    case GL_RGB16_SNORM_EXT:
    case GL_RGBA16_SNORM_EXT:
      return false;
    default:
      return Find(internal_format) != nullptr;
  }
}

}  // namespace gles
}  // namespace vexa
