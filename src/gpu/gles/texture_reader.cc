#include "gpu/gles/texture_reader.h"

#include "base/str_format.h"
#include "base/logging.h"
#include "gpu/gles/image_format.h"
#include "gpu/gles/state_guard.h"

namespace vexa {
namespace gles {
namespace {

// Packed formats read back as one 32-bit value per pixel.
int ReadChannels(GLenum internal_format) {
  if (internal_format == GL_RGB10_A2 || internal_format == GL_RGB10_A2UI) {
    return 1;
  }
  return NumChannels(internal_format);
}

}  // namespace

template <>
bool TextureReader::Read<uint8_t>(Texture2DRef src,
                                  Halide::Runtime::Buffer<uint8_t> dst) {
  const int channels = ReadChannels(src.internal_format());
  const GLenum type = TypeForInternalFormat(src.internal_format());
  if (dst.dimensions() != 3) {
    LOG(ERROR) << "Expected 3 dimensions but got: " << dst.dimensions()
               << " dimensions.";
    return false;
  }
  if (dst.dim(0).extent() != src.width()) {
    LOG(ERROR) << "Expected width: " << src.width()
               << " but got width: " << dst.dim(0).extent();
    return false;
  }
  if (dst.dim(1).extent() != src.height()) {
    LOG(ERROR) << "Expected height: " << src.height()
               << " but got height: " << dst.dim(1).extent();
    return false;
  }
  if (dst.dim(2).extent() != channels) {
    LOG(ERROR) << "Expected channels: " << channels
               << " but got channels: " << dst.dim(2).extent();
    return false;
  }
  if (dst.dim(2).stride() != 1) {
    LOG(ERROR) << "Expected channel stride 1 but got channel stride: "
               << dst.dim(2).stride();
    return false;
  }
  if (type != GL_UNSIGNED_BYTE) {
    LOG(ERROR) << vexa::StrFormat(
        "src texture with internal format %x implicitly has type %x which "
        "does not match dst type %x",
        src.internal_format(), type, GL_UNSIGNED_BYTE);
    return false;
  }
  // GL writes the rows back to back: anything else would be overrun.
  if (dst.dim(0).stride() != channels ||
      dst.dim(1).stride() != src.width() * channels) {
    LOG(ERROR) << "Expected dense rows (x stride " << channels
               << ", y stride " << src.width() * channels
               << ") but got x stride: " << dst.dim(0).stride()
               << ", y stride: " << dst.dim(1).stride();
    return false;
  }
  if (dst.data() == nullptr) {
    LOG(ERROR) << "Expected a destination with host memory.";
    return false;
  }

  FramebufferGuard framebuffer_guard;
  // Whatever row length, skips or pixel buffer the host left set would
  // make GL write elsewhere than `dst`'s dense rows.
  PixelTransferGuard transfer_guard(PixelTransferGuard::Direction::kPack);
  // Without our own framebuffer bound the read would come from the
  // caller's.
  if (!fbo_.Bind()) return false;
  fbo_.Attach(GL_COLOR_ATTACHMENT0, src, 0);
  glReadPixels(0, 0, src.width(), src.height(),
               FormatForInternalFormat(src.internal_format()),
               GL_UNSIGNED_BYTE, dst.data());
  fbo_.Detach(GL_COLOR_ATTACHMENT0);
  return true;
}

}  // namespace gles
}  // namespace vexa
