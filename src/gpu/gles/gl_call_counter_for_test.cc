/*
 * Defines, with C linkage, a GL entry point of the same name for each function listed below, so
 * that a test binary linking this object resolves those calls here first. Each definition bumps
 * one process-wide atomic counter and then forwards to the next definition of that symbol in the
 * dynamic linker's search order. GlCallCount reads the counter, so a test compares two reads taken
 * around an action. Functions not listed go straight to the GL library and are not counted.
 */
#include "gpu/gles/gl_call_counter_for_test.h"

#include <GLES3/gl3.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace vexa {
namespace gles {
namespace testing {
namespace {

// One counter shared by every wrapper and every thread; atomic so that calls from several threads
// lose no increments. It starts at zero and is never reset, so only the difference between two
// reads carries meaning.
std::atomic<int> g_calls{0};

// RTLD_NEXT finds the definition that comes after this object in the search order, which is the GL
// library's. Aborting instead of returning null keeps a wrapper from calling through a null
// pointer when no later definition exists.
void* Next(const char* name) {
  void* fn = dlsym(RTLD_NEXT, name);
  if (fn == nullptr) {
    std::fprintf(stderr, "gl call counter: no %s after the test binary\n",
                 name);
    std::abort();
  }
  return fn;
}

}  // namespace

// The total includes counted calls from every thread since the process started, not just from the
// calling test.
int GlCallCount() { return g_calls.load(); }

}  // namespace testing
}  // namespace gles
}  // namespace vexa

// Each wrapper counts, then calls the next definition (libGLESv2's).
#define VEXA_COUNTED_GL(ret, name, params, args)                          \
  extern "C" ret GL_APIENTRY name params {                               \
    ++vexa::gles::testing::g_calls;                                      \
    using Fn = ret(GL_APIENTRYP) params;                                 \
    static const Fn next =                                               \
        reinterpret_cast<Fn>(vexa::gles::testing::Next(#name));          \
    return next args;                                                    \
  }

// Each wrapper sets its function-local static `next` once, on its first call, and reuses it
// afterwards; that first call is counted before the lookup runs. Writing `return next args` hands
// back the library's result unchanged, so glCreateShader and glCreateProgram still return the
// names the library made.
VEXA_COUNTED_GL(void, glGenTextures, (GLsizei n, GLuint* ids), (n, ids))
VEXA_COUNTED_GL(void, glDeleteTextures, (GLsizei n, const GLuint* ids),
                (n, ids))
VEXA_COUNTED_GL(void, glBindTexture, (GLenum target, GLuint id), (target, id))
VEXA_COUNTED_GL(void, glActiveTexture, (GLenum unit), (unit))
VEXA_COUNTED_GL(void, glTexStorage2D,
                (GLenum target, GLsizei levels, GLenum format, GLsizei w,
                 GLsizei h),
                (target, levels, format, w, h))
VEXA_COUNTED_GL(void, glTexStorage3D,
                (GLenum target, GLsizei levels, GLenum format, GLsizei w,
                 GLsizei h, GLsizei d),
                (target, levels, format, w, h, d))
VEXA_COUNTED_GL(void, glTexSubImage2D,
                (GLenum target, GLint level, GLint x, GLint y, GLsizei w,
                 GLsizei h, GLenum format, GLenum type, const void* pixels),
                (target, level, x, y, w, h, format, type, pixels))
VEXA_COUNTED_GL(void, glReadPixels,
                (GLint x, GLint y, GLsizei w, GLsizei h, GLenum format,
                 GLenum type, void* pixels),
                (x, y, w, h, format, type, pixels))
VEXA_COUNTED_GL(void, glPixelStorei, (GLenum pname, GLint value),
                (pname, value))
VEXA_COUNTED_GL(void, glGetIntegerv, (GLenum pname, GLint* value),
                (pname, value))
VEXA_COUNTED_GL(void, glGenFramebuffers, (GLsizei n, GLuint* ids), (n, ids))
VEXA_COUNTED_GL(void, glDeleteFramebuffers, (GLsizei n, const GLuint* ids),
                (n, ids))
VEXA_COUNTED_GL(void, glBindFramebuffer, (GLenum target, GLuint id),
                (target, id))
VEXA_COUNTED_GL(void, glFramebufferTexture2D,
                (GLenum target, GLenum attachment, GLenum textarget,
                 GLuint texture, GLint level),
                (target, attachment, textarget, texture, level))
VEXA_COUNTED_GL(void, glGenBuffers, (GLsizei n, GLuint* ids), (n, ids))
VEXA_COUNTED_GL(void, glDeleteBuffers, (GLsizei n, const GLuint* ids),
                (n, ids))
VEXA_COUNTED_GL(void, glDeleteVertexArrays, (GLsizei n, const GLuint* ids),
                (n, ids))
VEXA_COUNTED_GL(void, glDeleteSamplers, (GLsizei n, const GLuint* ids),
                (n, ids))
VEXA_COUNTED_GL(void, glDeleteShader, (GLuint id), (id))
VEXA_COUNTED_GL(void, glDeleteProgram, (GLuint id), (id))
VEXA_COUNTED_GL(void, glBindBuffer, (GLenum target, GLuint id), (target, id))
VEXA_COUNTED_GL(void, glGenVertexArrays, (GLsizei n, GLuint* ids), (n, ids))
VEXA_COUNTED_GL(void, glBindVertexArray, (GLuint id), (id))
VEXA_COUNTED_GL(GLuint, glCreateShader, (GLenum type), (type))
VEXA_COUNTED_GL(GLuint, glCreateProgram, (), ())
VEXA_COUNTED_GL(void, glUseProgram, (GLuint id), (id))
