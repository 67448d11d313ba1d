// The first step of every exported GPU entry: both GPU factories and every
// call of the two GPU services.
//
//   class Impl : public Service {
//     CreatingContext context_;  // first: destroyed last
//     ...
//   };
//   bool Impl::Run(...) {
//     const GlEntry entry("HdrNetLinearRgbPipelineKavo::Run", context_);
//     if (!entry.ok()) return false;
//     ...
//   }  // the host's bindings are back
//   Impl::~Impl() { context_.BeginDestruction("HdrNetLinearRgbPipelineKavo"); }
//
// Without an EGL context current on the calling thread no GL call may be
// made (drivers ignore such calls or crash), so the entry refuses with one
// ERROR line. A service's GL names exist only in the context it was created
// with: in any other (another host context, or one of the same share group,
// where framebuffers and vertex arrays are never shared, or a later context
// that EGL gave the destroyed creating context's handle) the same names may
// be the host's own objects, so its calls refuse there too. So they do
// where the handle matches but the service's mark is gone: the service
// cannot tell that later context from its own after someone else deleted
// the mark, and either way its names are not what it made. A capture the
// host left running with a program it has deleted is refused as well: the
// call could not put it back. Otherwise the entry keeps the host's
// bindings across the call (vexa::gles::HostStateGuard); the transfers and
// draws keep pixel-store state and enabled capabilities with their own
// guards.
#ifndef VEXA_HOST_GL_ENTRY_H_
#define VEXA_HOST_GL_ENTRY_H_

#include <EGL/egl.h>

#include <optional>

#include "base/logging.h"
#include "gpu/gles/context_mark.h"
#include "gpu/gles/current_context.h"
#include "gpu/gles/state_guard.h"

namespace kavo {

// The EGL context a service was created with (the one current when the
// member is constructed), known by its handle and by a mark made in it.
class CreatingContext {
 public:
  // Where a call finds itself.
  enum class Where {
    kCreating,  // the creating context is current
    kNone,      // no context is current
    kOther,     // a context of another handle is current
    // The creating one's handle without the mark: a later context that EGL
    // gave that handle, or the creating context after code that did not
    // make the mark deleted its vertex array.
    kMarkGone,
  };

  CreatingContext() : context_(vexa::gles::CurrentContext()) {}
  CreatingContext(const CreatingContext&) = delete;
  CreatingContext& operator=(const CreatingContext&) = delete;

  // False (after an ERROR line) when GL could not make the mark; the
  // service is then not created.
  bool IsValid() const { return mark_.IsValid(); }

  // Only the handles are compared until the handle matches, so no GL call
  // is made in another context.
  Where Locate() const {
    const EGLContext current = vexa::gles::CurrentContext();
    if (current == EGL_NO_CONTEXT) return Where::kNone;
    if (current != context_) return Where::kOther;
    return mark_.Present() ? Where::kCreating : Where::kMarkGone;
  }

  // For the service's destructor. Destruction has no result to refuse with:
  // when the creating context is not current (none, another, or its handle
  // without the mark), one ERROR line says that the service's GL objects
  // are not deleted, and the owners destroyed after the destructor body (the
  // members declared after this one, and the mark) skip their GL calls
  // until this member goes; the names are freed with the context that made
  // them.
  void BeginDestruction(const char* service) noexcept {
    const Where where = Locate();
    if (where == Where::kCreating) return;
    abandoned_.emplace();
    try {
      LOG(ERROR) << service << " destroyed " << DestroyedWhere(where)
                 << ": its GL objects are not deleted and are freed only "
                    "with the context that made them.";
    } catch (...) {
      // A destructor reports nothing further.
    }
  }

 private:
  static const char* DestroyedWhere(Where where) {
    switch (where) {
      case Where::kNone:
        return "with no EGL context current on the calling thread";
      case Where::kOther:
        return "with another EGL context current than the one it was "
               "created with";
      default:
        return "in an EGL context that has the handle of the one it was "
               "created with but not the vertex array the service made there "
               "to know it by (a later context that EGL gave a destroyed "
               "context's handle, or one where code that did not make that "
               "vertex array deleted it)";
    }
  }

  EGLContext context_;
  // Declared before the mark, so that the mark is destroyed while an
  // abandoning scope still lives.
  std::optional<vexa::gles::ScopedAbandonGlNames> abandoned_;
  vexa::gles::ContextMark mark_;
};

class GlEntry {
 public:
  // For the factories: any current context becomes the service's.
  explicit GlEntry(const char* operation) : GlEntry(operation, nullptr) {}
  // For a service's calls: only the context it was created with.
  GlEntry(const char* operation, const CreatingContext& context)
      : GlEntry(operation, &context) {}
  GlEntry(const GlEntry&) = delete;
  GlEntry& operator=(const GlEntry&) = delete;

  // False when the call must be refused (the line is written).
  bool ok() const { return state_.has_value(); }

 private:
  GlEntry(const char* operation, const CreatingContext* context) {
    if (!vexa::gles::HasCurrentContext()) {
      LOG(ERROR) << operation
                 << ": no EGL context is current on the calling thread; the "
                    "call needs the host's context current and was refused.";
      return;
    }
    if (context != nullptr) {
      switch (context->Locate()) {
        case CreatingContext::Where::kCreating:
          break;
        case CreatingContext::Where::kMarkGone:
          LOG(ERROR) << operation
                     << ": the EGL context current on the calling thread has "
                        "the handle of the one the service was created with "
                        "but not the vertex array the service made there to "
                        "know it by: either it is a later context that EGL "
                        "gave the handle of a destroyed one (destroy a "
                        "service before its context), or code that did not "
                        "make that vertex array deleted it; the call was "
                        "refused.";
          return;
        default:
          LOG(ERROR) << operation
                     << ": the EGL context current on the calling thread is "
                        "not the one the service was created with; the call "
                        "needs that context current and was refused.";
          return;
      }
    }
    if (vexa::gles::TransformFeedbackPause::CapturingWithDeletedProgram()) {
      LOG(ERROR) << operation
                 << ": a transform feedback is capturing with a program the "
                    "host has deleted; the call would pause it and switch "
                    "programs, after which GL frees that program and the "
                    "capture cannot resume, so the call was refused (pause "
                    "the capture, or delete its program after ending it).";
      return;
    }
    state_.emplace();
  }

  std::optional<vexa::gles::HostStateGuard> state_;
};

}  // namespace kavo

#endif  // VEXA_HOST_GL_ENTRY_H_
