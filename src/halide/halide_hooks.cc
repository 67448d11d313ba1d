// The library's own definitions of Halide runtime hooks. They override the
// runtime's weak defaults for every kernel of the library.
#include <HalideRuntime.h>

#include <string>

#include "base/logging.h"
#include "base/sync_annotations.h"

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

#ifdef VEXA_TSAN_ENABLED
// ThreadSanitizer builds: the runtime's thread pool hands a parallel loop's
// closure to its workers and waits for them with its own uninstrumented
// locks, so the sanitizer would see what a caller wrote before a kernel (and
// an extern stage of ours read in a worker) as a race. The hand-over is
// marked on the closure: released before the loop starts and by each task
// as it ends, acquired by each task as it starts and by the caller once the
// loop returned. Nothing of our own code is hidden.
namespace {

// A loop without a closure has nothing to hand over.
void Release(const uint8_t* closure) {
  if (closure != nullptr) vexa::TsanRelease(closure);
}
void Acquire(const uint8_t* closure) {
  if (closure != nullptr) vexa::TsanAcquire(closure);
}

int AnnotatedDoParFor(void* user_context, halide_task_t f, int min, int size, uint8_t* closure) {
  Release(closure);
  const int result = halide_default_do_par_for(user_context, f, min, size, closure);
  Acquire(closure);
  return result;
}

int AnnotatedDoTask(void* user_context, halide_task_t f, int idx, uint8_t* closure) {
  Acquire(closure);
  const int result = halide_default_do_task(user_context, f, idx, closure);
  Release(closure);
  return result;
}

int AnnotatedDoLoopTask(void* user_context, halide_loop_task_t f, int min, int extent,
                        uint8_t* closure, void* task_parent) {
  Acquire(closure);
  const int result = halide_default_do_loop_task(user_context, f, min, extent, closure, task_parent);
  Release(closure);
  return result;
}

const bool kAnnotatedHandOver = [] {
  halide_set_custom_do_par_for(&AnnotatedDoParFor);
  halide_set_custom_do_task(&AnnotatedDoTask);
  halide_set_custom_do_loop_task(&AnnotatedDoLoopTask);
  return true;
}();

}  // namespace
#endif  // VEXA_TSAN_ENABLED
