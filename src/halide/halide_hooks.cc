// The library's own definitions of Halide runtime hooks. They override the
// runtime's weak defaults for every kernel of the library.
#include <HalideRuntime.h>

#include <string>

#include "base/logging.h"

extern "C" {

// A kernel failure must never end the host process: log the runtime's message
// as one ERROR line and return, so the kernel hands its negative code to the
// caller.
void halide_error(void* user_context, const char* msg) {
  std::string text = msg != nullptr ? msg : "";
  while (!text.empty() && text.back() == '\n') text.pop_back();
  LOG(ERROR) << text;
}

// Trace events of the kernels are dropped: no tracer is attached and no
// trace file is ever opened.
int32_t halide_trace(void* user_context, const halide_trace_event_t* event) {
  return 0;
}

int halide_get_trace_file(void* user_context) { return -1; }

}  // extern "C"
