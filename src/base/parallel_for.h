// Data-parallel loops over a context's task system.
//
// Usage:
//   ParallelFor(rows, &context, [&](int y) { ProcessRow(y); });
//   ParallelForEach(strips, &context, [&](const Strip& s) { Filter(s); });
//
// Loops may nest (a task may run a loop on the same pool) and may run from
// several threads at once. With a null context, or a context without a task
// system, the work runs in order on the calling thread. A task that throws
// (for example std::bad_alloc) neither ends a worker thread nor leaves
// workers running on a finished loop: the other tasks still run, and the
// first exception is rethrown on the calling thread once all have returned.
#ifndef VEXA_BASE_PARALLEL_FOR_H_
#define VEXA_BASE_PARALLEL_FOR_H_

#include <exception>
#include <iterator>
#include <optional>

#include "absl/synchronization/mutex.h"
#include "base/context.h"
#include "base/sync_annotations.h"
#include "base/task_system.h"

namespace vexa {
namespace parallel_for_internal {

// The concurrency cap of a loop on a system of `max_concurrent_tasks`
// threads: ceil(max_concurrent_tasks * cpu_usage_factor) in single
// precision, at least 1; a product beyond the int range gives INT_MAX. The
// loop's task count plays no part: a pool offers a two-task loop to as many
// workers as it would a long one, and those that come late find nothing to
// claim. A factor that is not a number counts as 1.
int ConcurrencyCap(int max_concurrent_tasks, float cpu_usage_factor);

}  // namespace parallel_for_internal

// Calls `task(i)` for every i in 0 .. task_count - 1, concurrently on the
// context's task system, and returns when all calls have returned.
// `task` must be safe to call concurrently for different indices. A
// task_count of 0 or less returns at once. Rethrows the first exception a
// task threw, after every task has returned.
template <typename Callable>
void ParallelFor(int task_count, const Context* context, const Callable& task) {
  if (task_count <= 0) return;
  TaskSystem* task_system = context != nullptr ? context->task_system : nullptr;
  const int cap = task_system != nullptr
                      ? parallel_for_internal::ConcurrencyCap(
                            task_system->GetMaxConcurrentTasks(),
                            context->cpu_usage_factor)
                      : 1;

  class ForTaskGroup : public TaskGroup {
   public:
    ForTaskGroup(int task_count, int max_concurrent_tasks, const Callable& task)
        : task_count_(task_count),
          max_concurrent_tasks_(max_concurrent_tasks),
          task_(task) {}
    int GetNumTasks() const override { return task_count_; }
    int GetMaxConcurrentTasks() const override { return max_concurrent_tasks_; }
    const char* GetDescription() const override { return "ParallelFor"; }
    void Run(int task_index) override {
      try {
        task_(task_index);
      } catch (...) {
        AnnotatedMutexLock lock(&mutex_);
        if (!first_exception_) first_exception_ = std::current_exception();
      }
    }
    // Called after RunTasks returned: no task is running any more.
    void RethrowFirstException() {
      std::exception_ptr first;
      {
        AnnotatedMutexLock lock(&mutex_);
        first = first_exception_;
      }
      if (first) std::rethrow_exception(first);
    }

   private:
    const int task_count_;
    const int max_concurrent_tasks_;
    const Callable& task_;
    absl::Mutex mutex_;
    std::exception_ptr first_exception_ ABSL_GUARDED_BY(mutex_);
  };

  ForTaskGroup group(task_count, cap, task);
  if (task_system != nullptr) {
    task_system->RunTasks(&group);
  } else {
    UnthreadedTaskSystem unthreaded;
    unthreaded.RunTasks(&group);
  }
  group.RethrowFirstException();
}

// Calls `body(element)` once for every element of `range` (anything with
// begin() and end() forward iterators) and returns when all calls have
// returned. Threads take the next element in range order, one at a time,
// as each becomes free, so uneven elements balance out; `body` receives a
// copy and must be safe to call concurrently.
template <typename Range, typename Body>
void ParallelForEach(const Range& range, const Context* context, Body body) {
  using std::begin;
  using std::end;
  auto cursor = begin(range);
  const auto last = end(range);
  using Element =
      typename std::iterator_traits<decltype(cursor)>::value_type;
  absl::Mutex mutex;
  // Not scaled by cpu_usage_factor here: ParallelFor applies it to the cap.
  const int task_count = context != nullptr && context->task_system != nullptr
                             ? context->task_system->GetMaxConcurrentTasks()
                             : 1;
  ParallelFor(task_count, context, [&](int /*task_index*/) {
    for (;;) {
      auto element = [&]() -> std::optional<Element> {
        AnnotatedMutexLock lock(&mutex);
        if (cursor == last) return std::nullopt;
        return *cursor++;
      }();
      if (!element.has_value()) return;
      body(*element);
    }
  });
}

}  // namespace vexa

#endif  // VEXA_BASE_PARALLEL_FOR_H_
