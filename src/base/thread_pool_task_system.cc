#include "base/thread_pool_task_system.h"

#include <algorithm>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/scoped_trace.h"
#include "base/sync_annotations.h"

namespace vexa {
namespace {

int NumCpus() { return static_cast<int>(std::thread::hardware_concurrency()); }

}  // namespace

// The shared record of one RunTasks call, held by the caller, the queue
// entries and the workers that picked it up. Workers may still hold it after
// the last task finished, which is why they touch only this record and never
// the caller's task group once they fail to claim.
class alignas(64) ThreadPoolTaskSystem::TaskGroupContext {
 public:
  TaskGroupContext(TaskGroup* task_group, int num_tasks,
                   int max_concurrent_tasks)
      : num_tasks_(num_tasks),
        max_concurrent_tasks_(max_concurrent_tasks),
        task_group_(task_group),
        work_items_remaining_(num_tasks) {}

  // Claims the next task index; {false, _} once all have been handed out.
  std::pair<bool, int> TryClaimWork() {
    const int index = next_index_.fetch_add(1);
    // Late claims keep counting past num_tasks_; a count that wrapped round
    // must not hand out a negative index.
    return {index >= 0 && index < num_tasks_, index};
  }

  void RunWorkItem(int index) {
    task_group_->Run(index);
    TsanRelease(&work_items_remaining_);
    work_items_remaining_.DecrementCount();
  }

  void WaitForFinished() {
    work_items_remaining_.Wait();
    TsanAcquire(&work_items_remaining_);
  }

  int max_concurrent_tasks() const { return max_concurrent_tasks_; }

 private:
  const int num_tasks_;
  const int max_concurrent_tasks_;
  TaskGroup* const task_group_;
  // Claims hammer this counter; its own cache line keeps them off the
  // read-mostly fields above.
  alignas(64) std::atomic<int> next_index_{0};
  alignas(64) absl::BlockingCounter work_items_remaining_;
};

ThreadPoolTaskSystem* ThreadPoolTaskSystem::Get() {
  static ThreadPoolTaskSystem* const pool = [] {
    ThreadCreateOptions options;
    options.name = "VexaTasks";
    options.priority = DefaultBackgroundThreadPriority();
    options.affinity_mask = 0;
    options.inherit_scheduling = false;
    return new ThreadPoolTaskSystem(options, SharedPoolThreadCount(NumCpus()));
  }();
  return pool;
}

int ThreadPoolTaskSystem::SharedPoolThreadCount(int cpu_count) {
  return std::clamp(cpu_count, kMinThreads, kMaxThreads);
}

bool ThreadPoolTaskSystem::LaunchWorkerThread(const ThreadCreateOptions& options,
                                              std::function<void()> body) {
  try {
    PlatformThreadCreate(options, std::move(body));
    return true;
  } catch (const std::exception& e) {
    LOG(ERROR) << "Couldn't start thread '" << options.name
               << "': " << e.what();
    return false;
  }
}

int ThreadPoolTaskSystem::FixNumWorkerThreads(int num_threads) {
  return num_threads > 0 ? num_threads : std::max(NumCpus(), kMinThreads);
}

ThreadPoolTaskSystem::ThreadPoolTaskSystem(ThreadCreateOptions options,
                                           int num_threads)
    : ThreadPoolTaskSystem(std::move(options), num_threads,
                           &ThreadPoolTaskSystem::LaunchWorkerThread) {}

ThreadPoolTaskSystem::ThreadPoolTaskSystem(ThreadCreateOptions options,
                                           int num_threads,
                                           WorkerLauncher launcher)
    : num_worker_threads_(FixNumWorkerThreads(num_threads) - 1),
      common_options_(std::move(options)),
      launcher_(std::move(launcher)),
      worker_queues_(num_worker_threads_),
      num_workers_not_stopped_(num_worker_threads_) {}

ThreadPoolTaskSystem::~ThreadPoolTaskSystem() {
  for (WorkerQueue& queue : worker_queues_) queue.ShutdownAndClear();
  if (threads_launched_.load()) {
    num_workers_not_stopped_.Wait();
    TsanAcquire(&num_workers_not_stopped_);
  }
}

int ThreadPoolTaskSystem::GetMaxConcurrentTasks() const {
  return num_worker_threads_ + 1;
}

void ThreadPoolTaskSystem::LaunchWorkers(int priority) {
  int started = 0;
  // Runs inside call_once, which must not see an exception: running out of
  // memory here ends the launch like a refused thread.
  try {
    for (; started < num_worker_threads_; ++started) {
      ThreadCreateOptions options = common_options_;
      options.name =
          absl::StrCat(common_options_.name, ":", started, " p", priority);
      WorkerQueue* queue = &worker_queues_[started];
      if (!launcher_(options, [this, queue] { ProcessTaskGroups(queue); })) {
        break;
      }
    }
  } catch (...) {
  }
  // A refused thread ends the launch with the workers already running. The
  // queues nobody serves are shut down so nothing can ever wait on them, and
  // their workers count as stopped so destruction does not wait for them.
  for (int i = started; i < num_worker_threads_; ++i) {
    worker_queues_[i].ShutdownAndClear();
    TsanRelease(&num_workers_not_stopped_);
    num_workers_not_stopped_.DecrementCount();
  }
  num_workers_started_ = started;
  threads_launched_.store(true);
}

void ThreadPoolTaskSystem::RunTasks(TaskGroup* task_group) {
  ScopedTrace trace("ThreadPoolTaskSystem::RunTasks", true);
  const int num_tasks = task_group->GetNumTasks();
  if (num_tasks <= 0) return;
  AnnotatedCallOnce(init_threads_once_, [this] {
    LaunchWorkers(common_options_.priority.has_value()
                      ? *common_options_.priority
                      : GetCurrentThreadPriority());
  });

  auto context = std::make_shared<TaskGroupContext>(
      task_group, num_tasks, task_group->GetMaxConcurrentTasks());
  const int concurrent_tasks =
      std::max(kMinConcurrentTasks, context->max_concurrent_tasks());
  if (num_workers_started_ > 0 && concurrent_tasks >= 2) {
    int tasks_to_enqueue = concurrent_tasks - 1;
    // Once a worker holds the group this call must wait for it, so a queue
    // that cannot grow (out of memory) just means fewer helpers.
    try {
      for (int i = num_workers_started_ - 1; i >= 0 && tasks_to_enqueue > 0;
           --i) {
        WorkerQueue& queue = worker_queues_[i];
        // A queue still holding work its worker has not picked up is skipped
        // while enough other queues remain for the references left.
        if (i + 1 > tasks_to_enqueue && !queue.IsEmpty()) continue;
        queue.EnqueueFront(context);
        --tasks_to_enqueue;
      }
    } catch (...) {
    }
  }
  RunTaskGroupUntilNoMoreWork(context.get());
  context->WaitForFinished();
}

void ThreadPoolTaskSystem::RunTaskGroupUntilNoMoreWork(
    TaskGroupContext* context) const {
  ScopedTrace trace("ThreadPoolTaskSystem::RunTaskGroupUntilNoMoreWork", true);
  for (;;) {
    const auto [claimed, index] = context->TryClaimWork();
    if (!claimed) break;
    context->RunWorkItem(index);
  }
}

void ThreadPoolTaskSystem::ProcessTaskGroups(WorkerQueue* queue) {
  std::shared_ptr<TaskGroupContext> context;
  while (queue->Dequeue(&context)) RunTaskGroupUntilNoMoreWork(context.get());
  context.reset();
  TsanRelease(&num_workers_not_stopped_);
  num_workers_not_stopped_.DecrementCount();
}

}  // namespace vexa
