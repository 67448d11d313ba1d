#include "base/sync_annotations.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vexa {
namespace {

// The threads that find the once running wait for it inside Abseil, where
// ThreadSanitizer sees no ordering; without the helper's hand-over their
// reads of the table are reported, and in a sanitizer build any report
// fails the test.
TEST(AnnotatedCallOnceTest, CallersThatWaitedSeeWhatTheOnceWrote) {
  constexpr int kThreads = 6;
  constexpr int kSize = 64;
  absl::once_flag once;
  int table[kSize] = {};
  std::atomic<int> arrived{0};
  std::atomic<int> runs{0};
  std::vector<int> sums(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      arrived.fetch_add(1);
      AnnotatedCallOnce(once, [&] {
        runs.fetch_add(1);
        // Held until every thread is on its way here, and a little longer,
        // so that the others reach the once while it runs.
        while (arrived.load() < kThreads) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int i = 0; i < kSize; ++i) table[i] = i + 1;
      });
      int sum = 0;
      for (int i = 0; i < kSize; ++i) sum += table[i];
      sums[t] = sum;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(runs.load(), 1);
  for (int sum : sums) EXPECT_EQ(sum, kSize * (kSize + 1) / 2);

  AnnotatedCallOnce(once, [&] { runs.fetch_add(1); });
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace vexa
