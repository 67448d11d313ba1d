/*
 * Builds an OpenGL ES 3.0 context on EGL's Mesa surfaceless platform. Create checks one EGL
 * prerequisite after another and returns a FailedPrecondition status at the first failure, naming
 * the step and the EGL error code. MakeSurfacelessContext runs Create once per process and hands
 * every caller the same result, whether a context or an error. MakeCurrent binds that context to
 * the calling thread with no surface.
 */
#include "gpu/gles/surfaceless_context.h"

#include <EGL/eglext.h>

#include <cstring>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"

namespace vexa {
namespace gles {
namespace testing {
namespace {

// eglGetError reports and clears the calling thread's last error, so this must run right after the
// failing EGL call.
std::string EglError(const char* step) {
  return absl::StrFormat("%s failed (EGL error 0x%04x)", step, eglGetError());
}

absl::StatusOr<SurfacelessContext*> Create() {
  // With EGL_NO_DISPLAY, EGL returns its client extensions; a null result means it cannot list
  // them.
  const char* client_extensions =
      eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (client_extensions == nullptr ||
      std::strstr(client_extensions, "EGL_MESA_platform_surfaceless") ==
          nullptr) {
    return absl::FailedPreconditionError(absl::StrCat(
        "No OpenGL ES context: EGL offers no EGL_MESA_platform_surfaceless "
        "(client extensions: ",
        client_extensions != nullptr ? client_extensions : "none",
        "). Install Mesa's EGL and GLES drivers (libegl-mesa0, "
        "libgl1-mesa-dri; scripts/setup.sh)."));
  }
  // eglGetProcAddress returns a generic pointer, which is cast to the extension's function type.
  auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (get_platform_display == nullptr) {
    return absl::FailedPreconditionError(
        "No OpenGL ES context: eglGetPlatformDisplayEXT is not available "
        "(EGL_EXT_platform_base missing from libEGL).");
  }
  // No attribute list is passed.
  EGLDisplay display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA,
                                            EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) {
    return absl::FailedPreconditionError(absl::StrCat(
        "No OpenGL ES context: ",
        EglError("eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA)"),
        "; Mesa's surfaceless platform is missing (libegl-mesa0)."));
  }
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) {
    return absl::FailedPreconditionError(absl::StrCat(
        "No OpenGL ES context: ", EglError("eglInitialize"),
        "; no usable Mesa driver (libgl1-mesa-dri provides llvmpipe)."));
  }
  const char* display_extensions = eglQueryString(display, EGL_EXTENSIONS);
  // Both extensions are needed further on: no_config_context allows EGL_NO_CONFIG_KHR in
  // eglCreateContext, and surfaceless_context allows EGL_NO_SURFACE in eglMakeCurrent.
  if (display_extensions == nullptr ||
      std::strstr(display_extensions, "EGL_KHR_no_config_context") ==
          nullptr ||
      std::strstr(display_extensions, "EGL_KHR_surfaceless_context") ==
          nullptr) {
    return absl::FailedPreconditionError(
        "No OpenGL ES context: the EGL display lacks "
        "EGL_KHR_no_config_context or EGL_KHR_surfaceless_context.");
  }
  // The bound API applies per thread and decides which kind of context eglCreateContext makes.
  if (!eglBindAPI(EGL_OPENGL_ES_API)) {
    return absl::FailedPreconditionError(
        absl::StrCat("No OpenGL ES context: ", EglError("eglBindAPI"),
                     "; the EGL driver has no OpenGL ES (libgles-dev / "
                     "libgl1-mesa-dri)."));
  }
  // Requests exactly version 3.0.
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3,
                               EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR,
                                        EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) {
    return absl::FailedPreconditionError(absl::StrCat(
        "No OpenGL ES context: ", EglError("eglCreateContext (ES 3.0)"),
        "; the driver offers no OpenGL ES 3.0."));
  }
  // Lives as long as the process, like a host's context.
  auto* result = new SurfacelessContext(display, context);
  // The new context is made current on the creating thread, so its first caller can issue GL calls
  // at once.
  if (absl::Status status = result->MakeCurrent(); !status.ok()) {
    return status;
  }
  return result;
}

}  // namespace

absl::Status SurfacelessContext::MakeCurrent() const {
  // Returns early when this context is already current on the thread.
  if (eglGetCurrentContext() == context_) return absl::OkStatus();
  if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
    return absl::FailedPreconditionError(absl::StrCat(
        "No OpenGL ES context: ", EglError("eglMakeCurrent (no surface)")));
  }
  return absl::OkStatus();
}

absl::StatusOr<SurfacelessContext*> MakeSurfacelessContext() {
  // A function-local static is initialized once, even with several threads. It is heap-allocated
  // and never destroyed, so a failure is cached too, and later calls do not retry.
  static const absl::StatusOr<SurfacelessContext*>* const context =
      new absl::StatusOr<SurfacelessContext*>(Create());
  return *context;
}

}  // namespace testing
}  // namespace gles
}  // namespace vexa
