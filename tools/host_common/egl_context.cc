/*
 * Makes an OpenGL ES 3.0 context current on the calling thread with no window or surface. It looks
 * up the platform-display entry point, opens and initializes Mesa's surfaceless display, then
 * creates and binds a context. It stops at the first step that fails and puts a line in `error`.
 */
#include "host_common/egl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace host_common {

bool MakeContext(std::string* error) {
  // eglGetPlatformDisplayEXT is an extension, so it is reached through eglGetProcAddress rather
  // than linked; null means this EGL lacks it.
  auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (get_platform_display == nullptr) {
    *error = "EGL has no eglGetPlatformDisplayEXT";
    return false;
  }
  EGLDisplay display =
      get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
    *error = "no surfaceless EGL display (Mesa's libegl-mesa0 and libgl1-mesa-dri)";
    return false;
  }
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0,
                               EGL_NONE};
  EGLContext context = EGL_NO_CONTEXT;
  if (eglBindAPI(EGL_OPENGL_ES_API)) {
    // EGL_NO_CONFIG_KHR makes the context without a framebuffer configuration, since no surface is
    // ever made; a failed bind leaves EGL_NO_CONTEXT, which the check below also catches.
    context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  }
  if (context == EGL_NO_CONTEXT ||
      !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    *error = "no OpenGL ES 3.0 context without a surface";
    return false;
  }
  return true;
}

}  // namespace host_common
