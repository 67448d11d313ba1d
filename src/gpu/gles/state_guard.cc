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
