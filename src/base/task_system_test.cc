#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "absl/strings/str_cat.h"
#include "base/context.h"
#include "base/parallel_for.h"
#include "base/task_system.h"
#include "base/thread_options.h"
#include "base/thread_pool_task_system.h"
#include "base/logging.h"
#include "base/unprivileged_child_for_test.h"

namespace vexa {
namespace {

using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;

// The number of threads of this process.
int ThreadCount() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  int threads = -1;
  while (std::fgets(line, sizeof(line), status) != nullptr) {
    if (std::sscanf(line, "Threads: %d", &threads) == 1) break;
  }
  std::fclose(status);
  return threads;
}

// Kept first in this file: the child is forked, which is only safe while
// no other thread exists.
TEST(ThreadPoolTaskSystemTest, PlatformRefusingWorkersLeavesTheCallerToWork) {
  if (ThreadCount() != 1) GTEST_SKIP() << "other threads are running";
  const ChildOutcome outcome = RunUnprivilegedChild([] {
    // No further process or thread may be created by this user.
    const rlimit none = {0, 0};
    if (setrlimit(RLIMIT_NPROC, &none) != 0) return false;
    ScopedLogCapture capture;
    bool ok = true;
    {
      ThreadCreateOptions options;
      options.name = "VexaTasks";
      ThreadPoolTaskSystem pool(options, 4);
      for (int round = 0; round < 2; ++round) {
        std::vector<int> runs(50);
        std::vector<std::thread::id> threads(50);
        Context context(&pool);
        ParallelFor(50, &context, [&](int i) {
          ++runs[i];
          threads[i] = std::this_thread::get_id();
        });
        for (int i = 0; i < 50; ++i) {
          ok = ok && runs[i] == 1 && threads[i] == std::this_thread::get_id();
        }
      }
    }  // the pool is destroyed without waiting for absent workers
    const std::vector<std::string> lines = capture.lines();
    // One refusal ends the launch; it is neither retried nor repeated.
    const std::string prefix = absl::StrCat(
        "Couldn't start thread 'VexaTasks:0 p", GetCurrentThreadPriority(), "': ");
    if (lines.size() != 1 || lines[0].compare(0, prefix.size(), prefix) != 0) {
      std::fprintf(stderr, "logged:\n%s\n", capture.text().c_str());
      ok = false;
    }
    return ok;
  });
  if (outcome == ChildOutcome::kCannotDropPrivileges) {
    GTEST_SKIP() << "cannot run as an unprivileged user here";
  }
  EXPECT_EQ(outcome, ChildOutcome::kPassed);
}

// A task system that records the groups it is given and runs them in order.
class RecordingTaskSystem : public TaskSystem {
 public:
  explicit RecordingTaskSystem(int max_concurrent_tasks)
      : max_concurrent_tasks_(max_concurrent_tasks) {}
  void RunTasks(TaskGroup* group) override {
    caps.push_back(group->GetMaxConcurrentTasks());
    descriptions.push_back(group->GetDescription());
    for (int i = 0; i < group->GetNumTasks(); ++i) group->Run(i);
  }
  int GetMaxConcurrentTasks() const override { return max_concurrent_tasks_; }

  std::vector<int> caps;
  std::vector<std::string> descriptions;

 private:
  const int max_concurrent_tasks_;
};

TEST(ParallelForTest, CapScalesTheSystemConcurrency) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const int kIntMax = std::numeric_limits<int>::max();
  struct Case {
    int system_threads;
    float factor;
    int task_count;
    int cap;
  } cases[] = {
      {6, 1.0f, 100, 6},   {6, 0.5f, 100, 3},   {6, 0.4f, 100, 3},
      {6, 0.1f, 100, 1},   {6, 0.0f, 100, 1},   {6, -1.0f, 100, 1},
      {6, -inf, 100, 1},   {6, nan, 100, 6},    {6, 2.0f, 100, 12},
      {0, 1.0f, 10, 1},    {-3, 1.0f, 10, 1},   {2, 0.75f, 10, 2},
      // Products beyond the int range saturate.
      {6, inf, 100, kIntMax}, {6, 1e30f, 100, kIntMax},
      // The cap does not depend on the task count: a two-task loop on six
      // threads is still offered to all of them.
      {6, 1.0f, 2, 6},     {6, 1.0f, 1, 6},     {6, 0.5f, 2, 3},
  };
  for (const Case& c : cases) {
    RecordingTaskSystem system(c.system_threads);
    Context context(&system);
    context.cpu_usage_factor = c.factor;
    int calls = 0;
    ParallelFor(c.task_count, &context, [&](int) { ++calls; });
    EXPECT_EQ(calls, c.task_count);
    EXPECT_THAT(system.caps, ElementsAreArray({c.cap}))
        << c.system_threads << " x " << c.factor << " for " << c.task_count;
    EXPECT_THAT(system.descriptions, ElementsAreArray({"ParallelFor"}));
  }
}

TEST(ParallelForTest, WithoutTaskSystemRunsInOrderOnTheCaller) {
  Context no_system(nullptr);
  const Context* contexts[] = {nullptr, &no_system};
  for (const Context* context : contexts) {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    ParallelFor(5, context, [&](int i) {
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    });
    EXPECT_THAT(order, ElementsAreArray({0, 1, 2, 3, 4}));
    for (const std::thread::id& id : threads) {
      EXPECT_EQ(id, std::this_thread::get_id());
    }
  }
}

// A throwing task must neither end a worker (std::terminate) nor let the
// caller unwind while workers still run the loop: every task runs, and the
// caller sees the first exception after all have returned.
TEST(ParallelForTest, ThrowingTasksFinishTheLoopAndRethrowOnTheCaller) {
  ThreadPoolTaskSystem pool(ThreadCreateOptions(), 4);
  Context pooled(&pool);
  Context serial(nullptr);
  for (const Context* context : {&pooled, &serial}) {
    for (int thrower : {0, 7, 63}) {
      SCOPED_TRACE(absl::StrCat(context == &serial ? "serial " : "pooled ", thrower));
      std::vector<std::atomic<int>> hits(64);
      bool caught = false;
      try {
        ParallelFor(64, context, [&](int i) {
          // Slow enough that workers are still busy when the thrower ends.
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          ++hits[i];
          if (i == thrower || i == thrower + 1) throw std::bad_alloc();
        });
      } catch (const std::bad_alloc&) {
        caught = true;
      }
      EXPECT_TRUE(caught);
      int wrong = 0;
      for (const std::atomic<int>& h : hits) wrong += h.load() != 1;
      EXPECT_EQ(wrong, 0);
    }
  }
  // The pool still works afterwards.
  std::atomic<int> calls{0};
  ParallelFor(100, &pooled, [&](int) { ++calls; });
  EXPECT_EQ(calls.load(), 100);
}

// A group whose cap differs from what the unthreaded system allows.
class OrderGroup : public TaskGroup {
 public:
  OrderGroup(int num_tasks, int cap) : num_tasks_(num_tasks), cap_(cap) {}
  int GetNumTasks() const override { return num_tasks_; }
  int GetMaxConcurrentTasks() const override { return cap_; }
  const char* GetDescription() const override { return "OrderGroup"; }
  void Run(int i) override { order.push_back(i); }
  std::vector<int> order;

 private:
  const int num_tasks_;
  const int cap_;
};

TEST(UnthreadedTaskSystemTest, IgnoresTheCapAndRunsInOrder) {
  UnthreadedTaskSystem system;
  EXPECT_EQ(system.GetMaxConcurrentTasks(), 1);
  OrderGroup group(4, 8);
  system.RunTasks(&group);
  EXPECT_THAT(group.order, ElementsAreArray({0, 1, 2, 3}));
  OrderGroup none(-2, 8);
  system.RunTasks(&none);
  EXPECT_TRUE(none.order.empty());
}

TEST(ThreadPoolTaskSystemTest, PoolSizeIsTheCpuCountClampedToTwoToSix) {
  struct Case {
    int cpus;
    int threads;
  } cases[] = {{0, 2}, {1, 2}, {2, 2}, {4, 4}, {6, 6}, {12, 6}};
  for (const Case& c : cases) {
    const int threads = ThreadPoolTaskSystem::SharedPoolThreadCount(c.cpus);
    EXPECT_EQ(threads, c.threads) << c.cpus;
    ThreadPoolTaskSystem pool(ThreadCreateOptions(), threads);
    EXPECT_EQ(pool.GetMaxConcurrentTasks(), c.threads) << c.cpus;
  }
  EXPECT_EQ(ThreadPoolTaskSystem::Get()->GetMaxConcurrentTasks(),
            ThreadPoolTaskSystem::SharedPoolThreadCount(
                static_cast<int>(std::thread::hardware_concurrency())));
  EXPECT_EQ(Context().task_system, ThreadPoolTaskSystem::Get());
}

// Counts the runs of every task index and the threads that ran them.
class CountingGroup : public TaskGroup {
 public:
  CountingGroup(int num_tasks, int cap)
      : num_tasks_(num_tasks), cap_(cap), runs_(std::max(num_tasks, 0)) {}
  int GetNumTasks() const override { return num_tasks_; }
  int GetMaxConcurrentTasks() const override { return cap_; }
  const char* GetDescription() const override { return "CountingGroup"; }
  void Run(int i) override {
    runs_[i].fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.insert(std::this_thread::get_id());
  }
  bool EachRanOnce() const {
    for (const std::atomic<int>& runs : runs_) {
      if (runs.load() != 1) return false;
    }
    return true;
  }
  size_t num_threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_.size();
  }

 private:
  const int num_tasks_;
  const int cap_;
  std::vector<std::atomic<int>> runs_;
  mutable std::mutex mutex_;
  std::set<std::thread::id> threads_;
};

TEST(ThreadPoolTaskSystemTest, SmallAndEmptyGroups) {
  ThreadPoolTaskSystem pool(ThreadCreateOptions(), 6);
  struct Case {
    int num_tasks;
    int cap;
  } cases[] = {{0, 6}, {-1, 6}, {1, 6}, {2, 6}, {5, 0}, {5, -4}, {7, 1}, {100, 3}};
  for (const Case& c : cases) {
    CountingGroup group(c.num_tasks, c.cap);
    pool.RunTasks(&group);
    EXPECT_TRUE(group.EachRanOnce()) << c.num_tasks << " cap " << c.cap;
  }
}

// Runs ParallelFor three levels deep and counts every innermost index.
void RunNestedLoops(const Context& context, int rounds,
                    std::vector<std::atomic<int>>* hits) {
  constexpr int kOuter = 7, kMiddle = 5, kInner = 3;
  hits->clear();
  std::vector<std::atomic<int>> counts(rounds * kOuter * kMiddle * kInner);
  for (int round = 0; round < rounds; ++round) {
    ParallelFor(kOuter, &context, [&](int a) {
      ParallelFor(kMiddle, &context, [&](int b) {
        ParallelFor(kInner, &context, [&](int c) {
          counts[((round * kOuter + a) * kMiddle + b) * kInner + c].fetch_add(1);
        });
      });
    });
  }
  hits->swap(counts);
}

void ExpectNestedLoopsFromTwoThreads(TaskSystem* system) {
  Context context(system);
  constexpr int kRounds = 40;
  std::vector<std::atomic<int>> hits[2];
  std::thread first(RunNestedLoops, context, kRounds, &hits[0]);
  std::thread second(RunNestedLoops, context, kRounds, &hits[1]);
  first.join();
  second.join();
  for (const auto& thread_hits : hits) {
    ASSERT_EQ(thread_hits.size(), kRounds * 7u * 5u * 3u);
    int wrong = 0;
    for (const std::atomic<int>& h : thread_hits) wrong += h.load() != 1;
    EXPECT_EQ(wrong, 0);
  }
}

TEST(ThreadPoolTaskSystemTest, NestedLoopsFromTwoThreadsOnTheSharedPool) {
  ExpectNestedLoopsFromTwoThreads(ThreadPoolTaskSystem::Get());
}

TEST(ThreadPoolTaskSystemTest, NestedLoopsFromTwoThreadsOnPoolsOfEachSize) {
  for (int threads : {2, 3, 6}) {
    ThreadPoolTaskSystem pool(ThreadCreateOptions(), threads);
    ExpectNestedLoopsFromTwoThreads(&pool);
  }
}

// A group that holds every task until `cap` distinct threads have entered,
// proving that the caller and all workers take part, and records their names.
class RendezvousGroup : public TaskGroup {
 public:
  explicit RendezvousGroup(int num_threads) : num_threads_(num_threads) {}
  int GetNumTasks() const override { return num_threads_; }
  int GetMaxConcurrentTasks() const override { return num_threads_; }
  const char* GetDescription() const override { return "RendezvousGroup"; }
  void Run(int i) override {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::unique_lock<std::mutex> lock(mutex_);
    names_.push_back(name);
    if (static_cast<int>(names_.size()) == num_threads_) arrived_.notify_all();
    // A generous bound so a broken pool fails the test instead of hanging.
    if (!arrived_.wait_for(lock, std::chrono::seconds(60), [this] {
          return static_cast<int>(names_.size()) == num_threads_;
        })) {
      timed_out_ = true;
    }
  }
  std::vector<std::string> names() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return names_;
  }
  bool timed_out() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timed_out_;
  }

 private:
  const int num_threads_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> names_;
  bool timed_out_ = false;
};

std::string CurrentThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

// The names the caller and the workers of `pool` report while all of them
// work on one group.
std::vector<std::string> NamesOfAllThreads(ThreadPoolTaskSystem* pool) {
  RendezvousGroup group(pool->GetMaxConcurrentTasks());
  pool->RunTasks(&group);
  EXPECT_FALSE(group.timed_out());
  return group.names();
}

TEST(ThreadPoolTaskSystemTest, WorkersAreNamedByIndexAndPriority) {
  const std::string p = absl::StrCat(" p", GetCurrentThreadPriority());
  ThreadCreateOptions options;
  options.name = "VexaTasks";
  ThreadPoolTaskSystem pool(options, 6);
  EXPECT_THAT(NamesOfAllThreads(&pool),
              UnorderedElementsAreArray(std::vector<std::string>{
                  CurrentThreadName(), "VexaTasks:0" + p,
                                         "VexaTasks:1" + p, "VexaTasks:2" + p,
                                         "VexaTasks:3" + p, "VexaTasks:4" + p}));

  // A priority in the options names the workers (cut to 15 characters).
  options.priority = -10;
  ThreadPoolTaskSystem high(options, 3);
  EXPECT_THAT(NamesOfAllThreads(&high),
              UnorderedElementsAreArray(std::vector<std::string>{
                  CurrentThreadName(), "VexaTasks:0 p-1", "VexaTasks:1 p-1"}));
}

TEST(ThreadPoolTaskSystemTest, SharedPoolWorkersAreNamedVexaTasks) {
  ThreadPoolTaskSystem* pool = ThreadPoolTaskSystem::Get();
  std::vector<std::string> names = NamesOfAllThreads(pool);
  std::vector<std::string> expected = {CurrentThreadName()};
  // The workers took the caller's priority when they were launched; this
  // thread has kept its priority since.
  const std::string p = absl::StrCat(" p", GetCurrentThreadPriority());
  for (int i = 0; i + 1 < pool->GetMaxConcurrentTasks(); ++i) {
    expected.push_back(absl::StrCat("VexaTasks:", i, p).substr(0, 15));
  }
  EXPECT_THAT(names, UnorderedElementsAreArray(expected));
}

TEST(ThreadPoolTaskSystemTest, RefusedWorkerLeavesAUsablePool) {
  for (int workers_allowed : {0, 2}) {
    std::atomic<int> launches{0};
    auto launcher = [&](const ThreadCreateOptions& options,
                        std::function<void()> body) {
      if (launches.fetch_add(1) >= workers_allowed) return false;
      return ThreadPoolTaskSystem::LaunchWorkerThread(options, std::move(body));
    };
    {
      ThreadPoolTaskSystem pool(ThreadCreateOptions(), 6, launcher);
      for (int round = 0; round < 3; ++round) {
        CountingGroup group(200, 6);
        pool.RunTasks(&group);
        EXPECT_TRUE(group.EachRanOnce());
        EXPECT_LE(group.num_threads(), static_cast<size_t>(workers_allowed + 1));
      }
      if (workers_allowed > 0) {
        // The workers that did start all take part.
        RendezvousGroup group(workers_allowed + 1);
        pool.RunTasks(&group);
        EXPECT_FALSE(group.timed_out());
      }
      Context context(&pool);
      std::vector<std::atomic<int>> hits;
      RunNestedLoops(context, 2, &hits);
      for (const std::atomic<int>& h : hits) EXPECT_EQ(h.load(), 1);
    }  // destruction must not wait for the workers that never started
    // One refused start ends the launch, and it is never retried.
    EXPECT_EQ(launches.load(), workers_allowed + 1);
  }
}

TEST(ThreadPoolTaskSystemTest, PoolsStopTheirWorkersOnDestruction) {
  for (int round = 0; round < 20; ++round) {
    ThreadPoolTaskSystem unused(ThreadCreateOptions(), 4);
    ThreadPoolTaskSystem pool(ThreadCreateOptions(), 4);
    CountingGroup group(round, 4);
    pool.RunTasks(&group);
    EXPECT_TRUE(group.EachRanOnce());
  }
}

TEST(ParallelForEachTest, HandsOutEveryElementOnce) {
  RecordingTaskSystem six(6);
  Context on_six(&six);
  Context on_pool;
  Context serial(nullptr);
  for (const Context* context : {&on_six, &on_pool, &serial}) {
    for (int size : {0, 1, 5, 1000}) {
      std::vector<int> elements(size);
      for (int i = 0; i < size; ++i) elements[i] = 3 * i;
      std::vector<std::atomic<int>> seen(3 * size + 1);
      ParallelForEach(elements, context, [&](int element) { seen[element].fetch_add(1); });
      for (int i = 0; i < 3 * size; ++i) {
        EXPECT_EQ(seen[i].load(), i % 3 == 0 ? 1 : 0) << size << " " << i;
      }
    }
  }
  // The recording system got one ParallelFor of 6 tasks per non-empty call
  // (and for the empty range too: the tasks then find nothing to do).
  EXPECT_THAT(six.caps, ElementsAreArray({6, 6, 6, 6}));
}

TEST(ParallelForEachTest, SerialContextKeepsRangeOrder) {
  std::vector<int> order;
  const std::vector<int> elements = {4, 1, 3};
  ParallelForEach(elements, nullptr, [&](int e) { order.push_back(e); });
  EXPECT_THAT(order, ElementsAreArray({4, 1, 3}));
}

}  // namespace
}  // namespace vexa
