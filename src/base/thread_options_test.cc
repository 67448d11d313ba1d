/*
 * Tests thread creation options by starting a thread with PlatformThreadCreate whose body reads
 * its own name, nice value and CPU affinity and hands them back through a promise. Each result is
 * compared with the expected value or with the creating thread's own state. The permission test
 * runs in a forked child that has given up root, and tests skip when the machine cannot exercise
 * their case.
 */
#include "base/thread_options.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "absl/status/status.h"
#include "base/logging.h"
#include "base/unprivileged_child_for_test.h"

namespace vexa {
namespace {

// What a thread looks like from the inside.
struct ThreadState {
  std::string name;
  int nice = 0;
  cpu_set_t affinity;
};

ThreadState CurrentThreadState() {
  ThreadState state;
  // The buffer is larger than the platform's 16-byte limit and starts zeroed, so the name stays
  // empty if reading it fails.
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  state.name = name;
  state.nice = getpriority(PRIO_PROCESS, 0);
  CPU_ZERO(&state.affinity);
  sched_getaffinity(0, sizeof(state.affinity), &state.affinity);
  return state;
}

// Starts a thread with `options` and returns its state as seen by its body.
ThreadState StateOfNewThread(const ThreadCreateOptions& options) {
  std::promise<ThreadState> promise;
  std::future<ThreadState> future = promise.get_future();
  PlatformThreadCreate(
      options, [](std::promise<ThreadState>* p) { p->set_value(CurrentThreadState()); },
      &promise);
  // Blocks until the detached thread's body has set the value; the thread is never joined, so this
  // is the only sign that the body ran.
  return future.get();
}

TEST(ThreadOptionsTest, NamesAreCutToFifteenCharacters) {
  // The third name has 16 characters and loses its last one ("VexaTasks:0 p-10" becomes
  // "VexaTasks:0 p-1"), while the 15-character name is kept whole.
  struct Case {
    std::string name;
    std::string applied;
  } cases[] = {
      {"VexaTasks:0 p0", "VexaTasks:0 p0"},
      {"abcdefghijklmno", "abcdefghijklmno"},
      {"VexaTasks:0 p-10", "VexaTasks:0 p-1"},
      {"a much longer thread name", "a much longer t"},
  };
  for (const Case& c : cases) {
    ThreadCreateOptions options;
    options.name = c.name;
    EXPECT_EQ(StateOfNewThread(options).name, c.applied) << c.name;
  }
}

TEST(ThreadOptionsTest, DefaultOptionsLeaveInheritedSettings) {
  const ThreadState parent = CurrentThreadState();
  const ThreadState child = StateOfNewThread(ThreadCreateOptions());
  EXPECT_EQ(child.name, parent.name);
  EXPECT_EQ(child.nice, parent.nice);
  EXPECT_TRUE(CPU_EQUAL(&child.affinity, &parent.affinity));
}

TEST(ThreadOptionsTest, BodyReceivesItsArguments) {
  std::promise<int> promise;
  std::future<int> future = promise.get_future();
  PlatformThreadCreate(
      ThreadCreateOptions(),
      [](std::promise<int>* p, int a, const std::string& b) {
        p->set_value(a + static_cast<int>(b.size()));
      },
      &promise, 40, std::string("ab"));
  // 40 plus the length 2 of "ab" gives 42, so both extra arguments reached the body.
  EXPECT_EQ(future.get(), 42);
}

TEST(ThreadOptionsTest, LowerPriorityAppliesToTheNewThreadOnly) {
  const int parent_nice = GetCurrentThreadPriority();
  // 19 is the highest nice value, so parent_nice + 1 would be out of range; raising the nice value
  // needs no privilege.
  if (parent_nice >= 19) GTEST_SKIP() << "already at the lowest priority";
  ThreadCreateOptions options;
  options.priority = parent_nice + 1;
  EXPECT_EQ(StateOfNewThread(options).nice, parent_nice + 1);
  // The parent keeps its value because the new thread sets the priority on itself.
  EXPECT_EQ(GetCurrentThreadPriority(), parent_nice);
}

TEST(ThreadOptionsTest, AffinityMaskSelectsCpus) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  if (!CPU_ISSET(0, &allowed) || !CPU_ISSET(2, &allowed)) {
    GTEST_SKIP() << "CPUs 0 and 2 are not both available";
  }
  ThreadCreateOptions options;
  // 5 is binary 101: SetCurrentThreadAffinity sets bits 0 and 2, so exactly CPUs 0 and 2 are
  // allowed.
  options.affinity_mask = 5;
  const ThreadState state = StateOfNewThread(options);
  EXPECT_EQ(CPU_COUNT(&state.affinity), 2);
  EXPECT_TRUE(CPU_ISSET(0, &state.affinity));
  EXPECT_TRUE(CPU_ISSET(2, &state.affinity));
}

TEST(ThreadOptionsTest, RefusedPriorityIsLoggedAndIgnored) {
  // Without root, lowering the nice value to -5 fails with EPERM, whose text ends the expected log
  // line; the child can report only through stderr and its exit status.
  const ChildOutcome outcome = RunUnprivilegedChild([] {
    const int before = GetCurrentThreadPriority();
    std::string text;
    {
      ScopedLogCapture capture;
      SetCurrentThreadPriority(-5);
      text = capture.text();
    }
    const std::string expected =
        "Couldn't set thread priority to '-5': Permission denied";
    if (text != expected || GetCurrentThreadPriority() != before) {
      std::fprintf(stderr, "logged '%s', nice %d -> %d\n", text.c_str(), before,
                   GetCurrentThreadPriority());
      return false;
    }
    return true;
  });
  if (outcome == ChildOutcome::kCannotDropPrivileges) {
    GTEST_SKIP() << "cannot run as an unprivileged user here";
  }
  EXPECT_EQ(outcome, ChildOutcome::kPassed);
}

TEST(ThreadOptionsTest, PlatformFacts) {
  EXPECT_FALSE(DefaultBackgroundThreadPriority().has_value());
  const absl::StatusOr<thread_id_t> id = ThreadIdFromNativeHandle(pthread_self());
  EXPECT_EQ(id.status().code(), absl::StatusCode::kUnimplemented);
  EXPECT_EQ(id.status().message(), "Platform doesn't support thread ID retrieval");
}

}  // namespace
}  // namespace vexa
