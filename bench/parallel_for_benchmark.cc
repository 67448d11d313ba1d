// Parallel loops on the shared pool: ParallelFor as the library runs it
// (the group offered to every worker the pool has, whatever the task count)
// beside the same group with its cap cut to the task count, and the serial
// loop on the caller as the floor. Short groups are where the two differ:
// a two-task loop on a six-thread pool wakes five workers where two would
// do. Wall time of the caller and the CPU time of the whole process (the
// woken workers included) are both reported.
//
//   build-bench/bench/parallel_for_benchmark --benchmark_repetitions=10 \
//       --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "base/context.h"
#include "base/parallel_for.h"
#include "base/task_system.h"
#include "base/thread_pool_task_system.h"

namespace vexa {
namespace {

// About `spins` dependent multiply-adds: work that stays in registers.
uint64_t Work(int index, int spins) {
  uint64_t v = static_cast<uint64_t>(index) + 1;
  for (int i = 0; i < spins; ++i) v = v * 6364136223846793005u + 1442695040888963407u;
  return v;
}

// The arguments: task count, spins per task.
void Args(benchmark::internal::Benchmark* b) {
  for (int tasks : {1, 2, 6, 64}) {
    for (int spins : {0, 20000}) b->Args({tasks, spins});
  }
  b->UseRealTime()->MeasureProcessCPUTime();
}

void BM_ParallelFor(benchmark::State& state) {
  const int tasks = static_cast<int>(state.range(0));
  const int spins = static_cast<int>(state.range(1));
  const Context context;
  uint64_t results[64] = {};
  for (auto _ : state) {
    ParallelFor(tasks, &context, [&](int i) { results[i] = Work(i, spins); });
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_ParallelFor)->Apply(Args);

// The same loop with the cap cut to the task count.
class CappedGroup : public TaskGroup {
 public:
  CappedGroup(int tasks, int cap, int spins, uint64_t* results)
      : tasks_(tasks), cap_(cap), spins_(spins), results_(results) {}
  int GetNumTasks() const override { return tasks_; }
  int GetMaxConcurrentTasks() const override { return cap_; }
  const char* GetDescription() const override { return "CappedGroup"; }
  void Run(int i) override { results_[i] = Work(i, spins_); }

 private:
  const int tasks_, cap_, spins_;
  uint64_t* const results_;
};

void BM_ParallelForCappedAtTaskCount(benchmark::State& state) {
  const int tasks = static_cast<int>(state.range(0));
  const int spins = static_cast<int>(state.range(1));
  TaskSystem* pool = ThreadPoolTaskSystem::Get();
  uint64_t results[64] = {};
  for (auto _ : state) {
    CappedGroup group(tasks, std::min(tasks, pool->GetMaxConcurrentTasks()), spins, results);
    pool->RunTasks(&group);
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_ParallelForCappedAtTaskCount)->Apply(Args);

void BM_SerialLoop(benchmark::State& state) {
  const int tasks = static_cast<int>(state.range(0));
  const int spins = static_cast<int>(state.range(1));
  uint64_t results[64] = {};
  for (auto _ : state) {
    for (int i = 0; i < tasks; ++i) results[i] = Work(i, spins);
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_SerialLoop)->Apply(Args);

}  // namespace
}  // namespace vexa
