// Timing one of our calls beside libyuv on the same input in the same
// iterations, so load on a shared machine hits all sides alike.
//
// Each iteration runs our call, then the libyuv peer with every instruction
// set it finds, then the same peer restricted to SSE4.1 and below (our
// generated kernels are built for SSE4.1 with no run-time dispatch). The
// iteration's time is ours; the counters give our total time as a ratio of
// each peer's ("vs_libyuv", "vs_libyuv_sse41": below 1 means we are faster)
// and the peers' mean times in milliseconds.
//
// One-thread rows install SerialParFor, which runs a kernel's tasks in order
// on the calling thread: a pool whose workers have started keeps them
// running even after halide_set_num_threads(1), so only this makes a row
// truly single-threaded whatever ran before it.
#ifndef VEXA_BENCH_PEER_TIMING_H_
#define VEXA_BENCH_PEER_TIMING_H_

#include <HalideRuntime.h>
#include <benchmark/benchmark.h>
#include <libyuv/cpu_id.h>

#include <chrono>

namespace vexa_bench {

// The instruction sets our kernels may use; libyuv picks among its row
// functions by these flags on every call.
inline constexpr int kLibyuvSse41Flags = libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 |
                                         libyuv::kCpuHasSSSE3 | libyuv::kCpuHasSSE41;

inline int SerialParFor(void* user_context, halide_task_t task, int min, int size,
                        uint8_t* closure) {
  for (int i = min; i < min + size; ++i) {
    if (int result = task(user_context, i, closure)) return result;
  }
  return 0;
}

// Runs kernel tasks serially on the caller while in scope when `serial`.
class ScopedParFor {
 public:
  explicit ScopedParFor(bool serial)
      : previous_(halide_set_custom_do_par_for(serial ? SerialParFor
                                                      : halide_default_do_par_for)) {}
  ~ScopedParFor() { halide_set_custom_do_par_for(previous_); }
  ScopedParFor(const ScopedParFor&) = delete;
  ScopedParFor& operator=(const ScopedParFor&) = delete;

 private:
  halide_do_par_for_t previous_;
};

// Times `ours()`, `peer(false)` and `peer(true)` (restricted to SSE4.1) in
// every iteration; the benchmark must use UseManualTime(). Give each of the
// three calls its own output, so that none writes into lines another has
// just left in the cache.
template <typename Ours, typename Peer>
void TimeBesidePeers(benchmark::State& state, const Ours& ours, const Peer& peer) {
  using Clock = std::chrono::steady_clock;
  double ours_s = 0.0, peer_s = 0.0, peer_sse41_s = 0.0;
  // The three calls take turns at going first: whichever runs first finds
  // the caches as the previous iteration's last call left them, which costs
  // it a few percent (measured with libyuv in all three places).
  int turn = 0;
  bool failed = false;
  for (auto _ : state) {
    double ours_it = 0.0;
    for (int k = 0; k < 3; ++k) {
      const int which = (turn + k) % 3;
      if (which == 2) libyuv::MaskCpuFlags(kLibyuvSse41Flags);
      const auto t0 = Clock::now();
      if (which == 0) {
        failed = !ours();
      } else {
        peer(which == 2);
      }
      const double t = std::chrono::duration<double>(Clock::now() - t0).count();
      if (which == 2) libyuv::MaskCpuFlags(-1);
      if (which == 0) ours_it = t;
      (which == 0 ? ours_s : which == 1 ? peer_s : peer_sse41_s) += t;
      if (failed) break;
    }
    if (failed) {
      state.SkipWithError("our call failed");
      break;
    }
    turn = (turn + 1) % 3;
    state.SetIterationTime(ours_it);
  }
  libyuv::MaskCpuFlags(-1);
  if (state.iterations() == 0 || peer_s <= 0.0 || peer_sse41_s <= 0.0) return;
  const double n = static_cast<double>(state.iterations());
  state.counters["vs_libyuv"] = ours_s / peer_s;
  state.counters["vs_libyuv_sse41"] = ours_s / peer_sse41_s;
  state.counters["libyuv_ms"] = 1e3 * peer_s / n;
  state.counters["libyuv_sse41_ms"] = 1e3 * peer_sse41_s / n;
}

}  // namespace vexa_bench

#endif  // VEXA_BENCH_PEER_TIMING_H_
