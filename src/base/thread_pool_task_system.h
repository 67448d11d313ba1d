// The process-wide worker pool that runs task groups.
//
// Usage (through a context; see base/parallel_for.h):
//   Context context;  // points at ThreadPoolTaskSystem::Get()
//   ParallelFor(n, &context, [&](int i) { Work(i); });
//
// A caller helps run its own group and then waits for that group's tasks
// alone, and tasks run with no lock held; that is why nested loops, and
// loops started from several threads at once, cannot deadlock.
#ifndef VEXA_BASE_THREAD_POOL_TASK_SYSTEM_H_
#define VEXA_BASE_THREAD_POOL_TASK_SYSTEM_H_

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "absl/base/call_once.h"
#include "absl/synchronization/blocking_counter.h"
#include "base/concurrent_queue.h"
#include "base/task_system.h"
#include "base/thread_options.h"

namespace vexa {

// A fixed set of worker threads plus the calling thread. Workers start at
// the first RunTasks and each serves its own queue; the caller offers its
// group to up to cap - 1 workers and claims tasks itself until none are
// left.
class ThreadPoolTaskSystem : public TaskSystem {
 public:
  // Bounds of the shared pool's thread count, the caller included.
  static constexpr int kMinThreads = 2;
  static constexpr int kMaxThreads = 6;
  static constexpr int kMinConcurrentTasks = 1;

  // Starts a detached thread that applies `options` and runs `body`;
  // returns false when the platform refused to create it.
  using WorkerLauncher = std::function<bool(const ThreadCreateOptions& options,
                                            std::function<void()> body)>;

  // The process-wide pool, created on the first call with
  // SharedPoolThreadCount(CPU count) threads and workers named from
  // "VexaTasks". Never destroyed.
  static ThreadPoolTaskSystem* Get();

  // The shared pool's thread count for a machine with `cpu_count` CPUs: the
  // count clamped to kMinThreads .. kMaxThreads.
  static int SharedPoolThreadCount(int cpu_count);

  // The launcher pools use unless given another: PlatformThreadCreate, with
  // a refusal logged and reported as false.
  static bool LaunchWorkerThread(const ThreadCreateOptions& options,
                                 std::function<void()> body);

  // A pool of `num_threads` threads including the caller (0 or less: the
  // CPU count, at least kMinThreads), that is num_threads - 1 workers, each
  // started with `options` and named "<name>:<index> p<priority>". Starts no
  // thread yet. `launcher` replaces the thread start (tests use it to
  // simulate refused threads).
  ThreadPoolTaskSystem(ThreadCreateOptions options, int num_threads);
  ThreadPoolTaskSystem(ThreadCreateOptions options, int num_threads,
                       WorkerLauncher launcher);
  ThreadPoolTaskSystem(const ThreadPoolTaskSystem&) = delete;
  ThreadPoolTaskSystem& operator=(const ThreadPoolTaskSystem&) = delete;
  // Stops the workers and waits until each has left its loop. Must not run
  // while a RunTasks on this pool is in progress.
  ~ThreadPoolTaskSystem() override;

  void RunTasks(TaskGroup* task_group) override;
  // The number of workers plus one for the calling thread.
  int GetMaxConcurrentTasks() const override;

 private:
  class TaskGroupContext;
  using WorkerQueue = ConcurrentQueue<std::shared_ptr<TaskGroupContext>>;

  static int FixNumWorkerThreads(int num_threads);
  void LaunchWorkers(int priority);
  void RunTaskGroupUntilNoMoreWork(TaskGroupContext* context) const;
  void ProcessTaskGroups(WorkerQueue* queue);

  const int num_worker_threads_;
  const ThreadCreateOptions common_options_;
  const WorkerLauncher launcher_;
  absl::once_flag init_threads_once_;
  std::atomic<bool> threads_launched_{false};
  // Workers 0 .. num_workers_started_ - 1 are running; written once inside
  // init_threads_once_, so every RunTasks reads it after the launch.
  int num_workers_started_ = 0;
  std::vector<WorkerQueue> worker_queues_;
  absl::BlockingCounter num_workers_not_stopped_;
};

}  // namespace vexa

#endif  // VEXA_BASE_THREAD_POOL_TASK_SYSTEM_H_
