/*
 * Binds a context either to the shared worker pool or to a given task system.
 */
#include "base/context.h"

#include "base/thread_pool_task_system.h"

namespace vexa {

Context::Context() : task_system(ThreadPoolTaskSystem::Get()) {}

Context::Context(TaskSystem* task_system) : task_system(task_system) {}

}  // namespace vexa
