#include "base/scoped_trace.h"

namespace vexa {

// No tracer is attached in this build; the labels are dropped.
void ScopedTrace::trace_begin(const char* name) {}
void ScopedTrace::trace_end() {}

}  // namespace vexa
