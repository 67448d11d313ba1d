// The processing context every CPU-side processing function receives.
//
// Usage:
//   Context context;                    // the process-wide worker pool
//   Context serial(nullptr);            // everything on the caller
//   context.cpu_usage_factor = 0.5f;    // use about half of the pool
#ifndef VEXA_BASE_CONTEXT_H_
#define VEXA_BASE_CONTEXT_H_

#include <functional>

#include "base/task_system.h"

namespace vexa {

// A callable taking two ints and returning bool; carried with a context.
using TaskCallback = std::function<bool(int, int)>;

// A plain value, copied freely; copies share the task system.
struct Context {
  // Uses ThreadPoolTaskSystem::Get(), creating the shared pool on first use.
  Context();
  // Uses `task_system`, which may be null (everything runs on the caller).
  explicit Context(TaskSystem* task_system);

  // Not owned.
  TaskSystem* task_system = nullptr;
  // Scales the concurrency cap of ParallelFor.
  float cpu_usage_factor = 1.0f;
  // Carried and copied with the context; nothing invokes it.
  TaskCallback task_callback;
};

}  // namespace vexa

#endif  // VEXA_BASE_CONTEXT_H_
