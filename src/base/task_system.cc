/*
 * Runs a group's tasks one at a time on the calling thread, in index order, and reports a
 * concurrency of one.
 */
#include "base/task_system.h"

#include "base/scoped_trace.h"

namespace vexa {

void UnthreadedTaskSystem::RunTasks(TaskGroup* task_group) {
  // The trace scope covers the whole loop and ends only after the last task returns.
  ScopedTrace trace("UnthreadedTaskSystem::RunTasks", true);
  const int num_tasks = task_group->GetNumTasks();
  for (int i = 0; i < num_tasks; ++i) task_group->Run(i);
}

int UnthreadedTaskSystem::GetMaxConcurrentTasks() const { return 1; }

}  // namespace vexa
