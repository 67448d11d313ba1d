#include "gpu/gles/state_guard.h"

#include "gpu/gles/get.h"

namespace vexa {
namespace gles {

FramebufferGuard::FramebufferGuard()
    : draw_fbo_(Get<unsigned int>(GL_DRAW_FRAMEBUFFER_BINDING)),
      read_fbo_(Get<unsigned int>(GL_READ_FRAMEBUFFER_BINDING)) {}

FramebufferGuard::~FramebufferGuard() {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_fbo_);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo_);
}

PixelStoreGuard::PixelStoreGuard(absl::Span<const GLenum> pnames) {
  stored_state_.reserve(pnames.size());
  for (GLenum pname : pnames) {
    stored_state_.emplace_back(pname, Get<int>(pname));
  }
}

PixelStoreGuard::~PixelStoreGuard() {
  for (const auto& [pname, value] : stored_state_) glPixelStorei(pname, value);
}

namespace {

constexpr GLenum kUnpackParameters[] = {
    GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_ROWS,
    GL_UNPACK_ALIGNMENT};
constexpr GLenum kPackParameters[] = {GL_PACK_ROW_LENGTH, GL_PACK_SKIP_PIXELS,
                                      GL_PACK_SKIP_ROWS, GL_PACK_ALIGNMENT};

absl::Span<const GLenum> TransferParameters(
    PixelTransferGuard::Direction direction) {
  if (direction == PixelTransferGuard::Direction::kUnpack) {
    return kUnpackParameters;
  }
  return kPackParameters;
}

}  // namespace

PixelTransferGuard::PixelTransferGuard(Direction direction)
    : buffer_target_(direction == Direction::kUnpack ? GL_PIXEL_UNPACK_BUFFER
                                                     : GL_PIXEL_PACK_BUFFER),
      buffer_(Get<unsigned int>(direction == Direction::kUnpack
                                    ? GL_PIXEL_UNPACK_BUFFER_BINDING
                                    : GL_PIXEL_PACK_BUFFER_BINDING)),
      pixel_store_(TransferParameters(direction)) {
  for (GLenum pname : TransferParameters(direction)) {
    const bool alignment =
        pname == GL_UNPACK_ALIGNMENT || pname == GL_PACK_ALIGNMENT;
    glPixelStorei(pname, alignment ? 1 : 0);
  }
  if (buffer_ != 0) glBindBuffer(buffer_target_, 0);
}

PixelTransferGuard::~PixelTransferGuard() {
  if (buffer_ != 0) glBindBuffer(buffer_target_, buffer_);
}

ProgramGuard::ProgramGuard()
    : current_program_(Get<unsigned int>(GL_CURRENT_PROGRAM)) {}

ProgramGuard::ProgramGuard(GLuint program) : current_program_(program) {}

ProgramGuard::~ProgramGuard() { glUseProgram(current_program_); }

ViewportGuard::ViewportGuard() {
  glGetIntegerv(GL_VIEWPORT, viewport_.data());
}

ViewportGuard::~ViewportGuard() {
  glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
}

VertexArrayGuard::VertexArrayGuard()
    : vertex_array_(Get<unsigned int>(GL_VERTEX_ARRAY_BINDING)) {}

VertexArrayGuard::~VertexArrayGuard() { glBindVertexArray(vertex_array_); }

}  // namespace gles
}  // namespace vexa
