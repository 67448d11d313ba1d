#include "gpu/gles/state_guard.h"

#include <iterator>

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
    GL_UNPACK_ROW_LENGTH,   GL_UNPACK_SKIP_PIXELS,  GL_UNPACK_SKIP_ROWS,
    GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES, GL_UNPACK_ALIGNMENT};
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

namespace {

bool DeletedWhileCurrent(GLuint program) {
  GLint deleted = GL_FALSE;
  glGetProgramiv(program, GL_DELETE_STATUS, &deleted);
  return deleted == GL_TRUE;
}

}  // namespace

ProgramGuard::ProgramGuard()
    : current_program_(Get<unsigned int>(GL_CURRENT_PROGRAM)),
      deleted_(current_program_ != 0 && DeletedWhileCurrent(current_program_)) {}

ProgramGuard::ProgramGuard(GLuint program) : current_program_(program) {}

ProgramGuard::~ProgramGuard() {
  if (!deleted_) {
    glUseProgram(current_program_);
    return;
  }
  // A deleted program lives only while it stays current. Still current (and
  // still flagged: no program of the library's ever is), it is the caller's
  // and stays; otherwise GL has freed it, and its name may be a new
  // program's, so no program is made current.
  if (Get<unsigned int>(GL_CURRENT_PROGRAM) == current_program_ &&
      DeletedWhileCurrent(current_program_)) {
    return;
  }
  glUseProgram(0);
}

ViewportGuard::ViewportGuard() {
  glGetIntegerv(GL_VIEWPORT, viewport_.data());
}

ViewportGuard::~ViewportGuard() {
  glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
}

VertexArrayGuard::VertexArrayGuard()
    : vertex_array_(Get<unsigned int>(GL_VERTEX_ARRAY_BINDING)) {}

VertexArrayGuard::~VertexArrayGuard() { glBindVertexArray(vertex_array_); }

namespace {

// Each of these changes what a draw (or a clear) writes into a colour
// attachment when enabled; a full-screen pass wants all of them off. The
// depth and stencil tests and polygon offset act only with depth or stencil
// attachments, the coverage operations only on multisampled ones, which the
// passes never have; they are turned off all the same, so that no future
// target can make a pass depend on the caller.
constexpr GLenum kPassCapabilities[] = {
    GL_SCISSOR_TEST,        GL_BLEND,           GL_CULL_FACE,
    GL_RASTERIZER_DISCARD,  GL_DEPTH_TEST,      GL_STENCIL_TEST,
    GL_DITHER,              GL_POLYGON_OFFSET_FILL,
    GL_SAMPLE_ALPHA_TO_COVERAGE, GL_SAMPLE_COVERAGE};

}  // namespace

CapabilityGuard::CapabilityGuard() {
  static_assert(std::size(kPassCapabilities) <=
                    std::tuple_size<decltype(disabled_)>::value,
                "room for every capability");
  for (GLenum capability : kPassCapabilities) {
    if (glIsEnabled(capability) == GL_TRUE) {
      glDisable(capability);
      disabled_[num_disabled_++] = capability;
    }
  }
  glGetBooleanv(GL_COLOR_WRITEMASK, color_mask_.data());
  for (GLboolean written : color_mask_) {
    if (written != GL_TRUE) color_mask_changed_ = true;
  }
  if (color_mask_changed_) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

CapabilityGuard::~CapabilityGuard() {
  if (color_mask_changed_) {
    glColorMask(color_mask_[0], color_mask_[1], color_mask_[2], color_mask_[3]);
  }
  for (int i = 0; i < num_disabled_; ++i) glEnable(disabled_[i]);
}

namespace {

bool Capturing() {
  GLboolean active = GL_FALSE;
  GLboolean paused = GL_FALSE;
  glGetBooleanv(GL_TRANSFORM_FEEDBACK_ACTIVE, &active);
  glGetBooleanv(GL_TRANSFORM_FEEDBACK_PAUSED, &paused);
  return active == GL_TRUE && paused == GL_FALSE;
}

}  // namespace

bool TransformFeedbackPause::CapturingWithDeletedProgram() {
  if (!Capturing()) return false;
  const GLuint program = Get<unsigned int>(GL_CURRENT_PROGRAM);
  return program != 0 && DeletedWhileCurrent(program);
}

TransformFeedbackPause::TransformFeedbackPause() {
  if (Capturing()) {
    glPauseTransformFeedback();
    paused_ = true;
  }
}

TransformFeedbackPause::~TransformFeedbackPause() {
  if (paused_) glResumeTransformFeedback();
}

HostStateGuard::HostStateGuard()
    : array_buffer_(Get<unsigned int>(GL_ARRAY_BUFFER_BINDING)),
      active_texture_(Get<unsigned int>(GL_ACTIVE_TEXTURE)) {
  for (int i = 0; i < kTextureUnits; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    units_[i].texture_2d = Get<unsigned int>(GL_TEXTURE_BINDING_2D);
    units_[i].texture_3d = Get<unsigned int>(GL_TEXTURE_BINDING_3D);
    units_[i].sampler = Get<unsigned int>(GL_SAMPLER_BINDING);
  }
  glActiveTexture(GL_TEXTURE0);
}

HostStateGuard::~HostStateGuard() {
  for (int i = 0; i < kTextureUnits; ++i) {
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, units_[i].texture_2d);
    glBindTexture(GL_TEXTURE_3D, units_[i].texture_3d);
    glBindSampler(i, units_[i].sampler);
  }
  glActiveTexture(active_texture_);
  glBindBuffer(GL_ARRAY_BUFFER, array_buffer_);
}

}  // namespace gles
}  // namespace vexa
