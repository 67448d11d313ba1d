// Begin/end markers of the library's top-level steps for an external tracer.
//
// Usage:
//   void Resample(...) {
//     ScopedTrace trace("Resample", true);
//     ...
//   }
//
// This build has no tracer: the hooks do nothing, so a scope costs only the
// test of its condition.
#ifndef VEXA_BASE_SCOPED_TRACE_H_
#define VEXA_BASE_SCOPED_TRACE_H_

#include <string>

namespace vexa {

// Calls trace_begin(name) on construction and trace_end() on destruction
// when `condition` is true. Scopes nest per thread.
class ScopedTrace {
 public:
  ScopedTrace(const char* name, bool condition) : condition_(condition) {
    if (condition_) trace_begin(name);
  }
  ScopedTrace(const std::string& name, bool condition)
      : ScopedTrace(name.c_str(), condition) {}
  ScopedTrace(const ScopedTrace&) = delete;
  ScopedTrace& operator=(const ScopedTrace&) = delete;
  ~ScopedTrace() {
    if (condition_) trace_end();
  }

  // Hooks to the external tracer; no-ops in this build.
  static void trace_begin(const char* name);
  static void trace_end();

 private:
  bool condition_;
};

}  // namespace vexa

#endif  // VEXA_BASE_SCOPED_TRACE_H_
