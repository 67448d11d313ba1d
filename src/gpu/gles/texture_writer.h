// Uploads an 8-bit host image into a texture's level 0.
//
//   Halide::Runtime::Buffer<const uint8_t> luma = ...;  // w x h x 1, dense
//   if (!TextureWriter::WriteBufferToTexture<const uint8_t>(luma, y.ref()))
//     ...  // reason logged
//
// Afterwards the active unit's GL_TEXTURE_2D binding is 0; the caller's
// unpack parameters and GL_PIXEL_UNPACK_BUFFER binding are kept (the upload
// itself runs with the defaults and alignment 1, from host memory).
#ifndef VEXA_GPU_GLES_TEXTURE_WRITER_H_
#define VEXA_GPU_GLES_TEXTURE_WRITER_H_

#include <GLES3/gl3.h>

#include <cstdint>
#include <type_traits>

#include "HalideBuffer.h"
#include "base/logging.h"
#include "gpu/gles/image_format.h"
#include "gpu/gles/state_guard.h"
#include "gpu/gles/texture_2d.h"

namespace vexa {
namespace gles {
namespace internal {

// `contents` must have host memory and be a dense x, y, channel image of
// exactly the texture's width, height and channel count (x stride =
// channels, y stride = width * channels), and the texture's pixel type must
// match the element type. On a mismatch: an ERROR line, false, no GL call.
template <typename T, int N>
bool WriteBufferToTextureImpl(const Halide::Runtime::Buffer<T>& contents,
                              const TextureRef<N>& texture) {
  static_assert(std::is_same_v<std::remove_const_t<T>, uint8_t>,
                "8-bit samples only");
  static_assert(N == 2, "2D textures only");
  constexpr int kDimensions = 3;
  if (contents.dimensions() != kDimensions) {
    LOG(ERROR) << "Expected a buffer with " << kDimensions << " dimensions"
               << " but got " << contents.dimensions() << " dimensions";
    return false;
  }
  if (contents.dim(2).stride() != 1) {
    LOG(ERROR) << "Expected an interleaved buffer but c stride == "
               << contents.dim(2).stride();
    return false;
  }
  const GLenum type = TypeForInternalFormat(texture.internal_format());
  if (type != GL_UNSIGNED_BYTE) {
    LOG(ERROR) << "Mismatched texture and buffer types: " << type << " vs. "
               << GL_UNSIGNED_BYTE;
    return false;
  }
  const int channels = NumChannels(texture.internal_format());
  if (channels != contents.dim(2).extent()) {
    LOG(ERROR) << " Mismatched texture and buffer channel count: " << channels
               << " vs. " << contents.dim(2).extent();
    return false;
  }
  // GL reads width * height * channels bytes from the first sample: a
  // smaller or strided buffer would be read past its end.
  const int width = texture.extents()[0];
  const int height = texture.extents()[1];
  if (contents.dim(0).extent() != width || contents.dim(1).extent() != height) {
    LOG(ERROR) << "Mismatched texture and buffer extents: " << width << "x"
               << height << " vs. " << contents.dim(0).extent() << "x"
               << contents.dim(1).extent();
    return false;
  }
  if (contents.dim(0).stride() != channels ||
      contents.dim(1).stride() != width * channels) {
    LOG(ERROR) << "Expected dense rows (x stride " << channels
               << ", y stride " << width * channels
               << ") but got x stride: " << contents.dim(0).stride()
               << ", y stride: " << contents.dim(1).stride();
    return false;
  }
  if (contents.data() == nullptr) {
    LOG(ERROR) << "Expected a buffer with host memory.";
    return false;
  }

  // Whatever row length, skips or pixel buffer the host left set would
  // make GL read elsewhere than this buffer's dense rows.
  PixelTransferGuard guard(PixelTransferGuard::Direction::kUnpack);
  glBindTexture(GL_TEXTURE_2D, texture.id());
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height,
                  FormatForInternalFormat(texture.internal_format()),
                  GL_UNSIGNED_BYTE, contents.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return true;
}

}  // namespace internal

class TextureWriter {
 public:
  template <typename T>
  static bool WriteBufferToTexture(Halide::Runtime::Buffer<T> contents,
                                   Texture2DRef texture) {
    return internal::WriteBufferToTextureImpl<T, 2>(contents, texture);
  }
};

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_TEXTURE_WRITER_H_
