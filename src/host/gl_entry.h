// The first step of every exported GPU entry: both GPU factories and every
// call of the two GPU services.
//
//   bool Impl::Run(...) {
//     const GlEntry entry("HdrNetLinearRgbPipelineKavo::Run");
//     if (!entry.ok()) return false;
//     ...
//   }  // the host's bindings are back
//
// Without an EGL context current on the calling thread no GL call may be
// made (drivers ignore such calls or crash), so the entry refuses with one
// ERROR line. With one, it keeps the host's bindings across the call
// (vexa::gles::HostStateGuard); the transfers and draws keep pixel-store
// state and enabled capabilities with their own guards.
//
// Destruction has no result to refuse with: LogDestructionWithoutContext
// says in one line that the GL objects are left to their context.
#ifndef VEXA_HOST_GL_ENTRY_H_
#define VEXA_HOST_GL_ENTRY_H_

#include <optional>

#include "base/logging.h"
#include "gpu/gles/current_context.h"
#include "gpu/gles/state_guard.h"

namespace kavo {

class GlEntry {
 public:
  explicit GlEntry(const char* operation) {
    if (!vexa::gles::HasCurrentContext()) {
      LOG(ERROR) << operation
                 << ": no EGL context is current on the calling thread; the "
                    "call needs the host's context current and was refused.";
      return;
    }
    state_.emplace();
  }
  GlEntry(const GlEntry&) = delete;
  GlEntry& operator=(const GlEntry&) = delete;

  // False when the call must be refused (the line is written).
  bool ok() const { return state_.has_value(); }

 private:
  std::optional<vexa::gles::HostStateGuard> state_;
};

// For a service's destructor: when no context is current, one ERROR line
// saying that the service's GL objects are not deleted (their owners skip
// the GL calls; the names are freed with the context that made them).
inline void LogDestructionWithoutContext(const char* service) noexcept {
  if (vexa::gles::HasCurrentContext()) return;
  try {
    LOG(ERROR) << service
               << " destroyed with no EGL context current on the calling "
                  "thread: its GL objects are not deleted and are freed only "
                  "with the context that made them.";
  } catch (...) {
    // A destructor reports nothing further.
  }
}

}  // namespace kavo

#endif  // VEXA_HOST_GL_ENTRY_H_
