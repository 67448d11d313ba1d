// The GL context a sample camera service owns, as a camera service owns
// one: OpenGL ES 3.0 on surfaceless EGL, no window.
#ifndef VEXA_TOOLS_HOST_COMMON_EGL_CONTEXT_H_
#define VEXA_TOOLS_HOST_COMMON_EGL_CONTEXT_H_

#include <string>

namespace host_common {

// Makes an OpenGL ES 3.0 context without a surface and makes it current on
// this thread. False, with `error` saying what is missing, when it cannot.
bool MakeContext(std::string* error);

}  // namespace host_common

#endif  // VEXA_TOOLS_HOST_COMMON_EGL_CONTEXT_H_
