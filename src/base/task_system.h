// Task groups and task systems: numbered batches of independent tasks and
// the executors that run them.
//
// A task system runs every task 0 .. n-1 of a group exactly once, at most
// the group's cap of them at a time, and returns when all have finished.
// Code outside this directory does not use these classes directly but goes
// through ParallelFor and ParallelForEach (base/parallel_for.h).
#ifndef VEXA_BASE_TASK_SYSTEM_H_
#define VEXA_BASE_TASK_SYSTEM_H_

namespace vexa {

// A numbered batch of independent tasks. Run(i) is called concurrently for
// different i and never twice for the same i; a task reports results by
// writing into state its caller owns.
class TaskGroup {
 public:
  virtual ~TaskGroup() = default;
  // The number of tasks; 0 or less runs nothing.
  virtual int GetNumTasks() const = 0;
  // The most threads that may work on the group at once; below 1 counts as 1.
  virtual int GetMaxConcurrentTasks() const = 0;
  // A label for diagnostics.
  virtual const char* GetDescription() const = 0;
  // Runs task `task_index`. Must not throw: a task system cannot hand an
  // exception back (ParallelFor catches and rethrows on its caller).
  virtual void Run(int task_index) = 0;
};

// Runs task groups. RunTasks is safe to call from any thread, concurrently,
// and re-entrantly from within a task.
class TaskSystem {
 public:
  virtual ~TaskSystem() = default;
  // Runs every task of `task_group` exactly once and returns when all have
  // finished. The group must stay alive until then.
  virtual void RunTasks(TaskGroup* task_group) = 0;
  // How many threads this system can put on one group.
  virtual int GetMaxConcurrentTasks() const = 0;
};

// Runs the tasks one after another, in index order, on the calling thread,
// ignoring the group's cap.
class UnthreadedTaskSystem : public TaskSystem {
 public:
  void RunTasks(TaskGroup* task_group) override;
  // Always 1.
  int GetMaxConcurrentTasks() const override;
};

}  // namespace vexa

#endif  // VEXA_BASE_TASK_SYSTEM_H_
