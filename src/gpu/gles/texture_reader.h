// Copies a texture's level 0 into an 8-bit host image through a framebuffer
// of the reader's own.
//
//   TextureReader reader;  // keep it as long as the service
//   Halide::Runtime::Buffer<uint8_t> rgba =
//       Halide::Runtime::Buffer<uint8_t>::make_interleaved(w, h, 4);
//   if (!reader.Read<uint8_t>(texture.ref(), rgba)) ...  // reason logged
//
// The caller's framebuffer bindings, pack parameters and
// GL_PIXEL_PACK_BUFFER binding are kept (the read itself runs with the
// defaults and alignment 1, into host memory).
#ifndef VEXA_GPU_GLES_TEXTURE_READER_H_
#define VEXA_GPU_GLES_TEXTURE_READER_H_

#include <cstdint>

#include "HalideBuffer.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/texture_2d.h"

namespace vexa {
namespace gles {

class TextureReader {
 public:
  TextureReader() = default;
  TextureReader(TextureReader&&) = default;
  TextureReader& operator=(TextureReader&&) = default;

  // Reads all of `src` into `dst`, which must have host memory and be a
  // dense x, y, channel image of the texture's width, height and channel
  // count (one channel for the packed GL_RGB10_A2 formats): x stride =
  // channels, y stride = width * channels. The texture's pixel type must be
  // 8-bit. On a mismatch: an ERROR line, false, and no GL call. Also false
  // when the reader's framebuffer could not be made or bound.
  template <typename T>
  bool Read(Texture2DRef src, Halide::Runtime::Buffer<T> dst);

 private:
  Framebuffer fbo_;
};

template <>
bool TextureReader::Read<uint8_t>(Texture2DRef src,
                                  Halide::Runtime::Buffer<uint8_t> dst);

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_TEXTURE_READER_H_
