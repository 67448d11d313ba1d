// Options for new threads (name, nice value, CPU affinity, inherited
// scheduling) and the creation of detached threads that apply them to
// themselves before running their body.
//
// Usage:
//   ThreadCreateOptions options;
//   options.name = "VexaTasks:0 p0";
//   PlatformThreadCreate(options, [] { DoWork(); });
//
// Failures to apply an option are logged at ERROR severity and otherwise
// ignored: the thread keeps its previous setting and still runs its body.
#ifndef VEXA_BASE_THREAD_OPTIONS_H_
#define VEXA_BASE_THREAD_OPTIONS_H_

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "absl/status/statusor.h"
#include "base/logging.h"

namespace vexa {

// The platform's thread id and thread handle types.
using thread_id_t = pid_t;
using native_thread_handle_t = pthread_t;

// The longest thread name the platform accepts (16 bytes with the NUL).
inline constexpr int kMaxThreadNameLength = 15;

// Background threads keep the nice value they inherit on this platform.
inline constexpr std::optional<int> kDefaultBackgroundThreadPriority =
    std::nullopt;

// What a new thread applies to itself before its body runs. The defaults
// leave everything as inherited from the creating thread.
struct ThreadCreateOptions {
  // Thread name; empty leaves the name unchanged. Cut to
  // kMaxThreadNameLength characters when applied.
  std::string name;
  // Nice value; none leaves the nice value unchanged.
  std::optional<int> priority;
  // Bit i allows CPU i (CPUs 0 to 31 only); 0 leaves the affinity unchanged.
  uint32_t affinity_mask = 0;
  // Whether the new thread takes over its creator's scheduling policy and
  // parameters.
  bool inherit_scheduling = false;
};

// Applies the name (if not empty), the priority (if set) and the affinity
// (if the mask is not 0), in this order, to the calling thread.
void SetCurrentThreadOptions(const ThreadCreateOptions& options);

// Names the calling thread, cutting the name to kMaxThreadNameLength
// characters. Logs "Couldn't set thread name to '<name>': <error>" on
// failure.
void SetCurrentThreadName(const std::string& desired_thread_name);

// The calling thread's nice value.
int GetCurrentThreadPriority();

// Sets the calling thread's nice value. Logs
// "Couldn't set thread priority to '<priority>': <error>" on failure (for
// example when raising it without the right to do so).
void SetCurrentThreadPriority(int priority);

// Restricts the calling thread to the CPUs whose bits are set. Failures are
// ignored.
void SetCurrentThreadAffinity(uint32_t affinity_mask);

// The priority for background threads: kDefaultBackgroundThreadPriority.
std::optional<int> DefaultBackgroundThreadPriority();

// Always fails with Unimplemented "Platform doesn't support thread ID
// retrieval"; callers treat that as the absence of an id.
absl::StatusOr<thread_id_t> ThreadIdFromNativeHandle(
    native_thread_handle_t native_handle);

// The first code of every thread started by PlatformThreadCreate: applies
// `options` and, when asked, the parent's scheduling, then runs
// `f(args...)`.
template <typename Function, typename... Args>
void ThreadCreateTrampoline(ThreadCreateOptions options, int parent_policy,
                            sched_param parent_param, Function&& f,
                            Args&&... args) {
  SetCurrentThreadOptions(options);
  if (options.inherit_scheduling) {
    const int error =
        pthread_setschedparam(pthread_self(), parent_policy, &parent_param);
    if (error != 0) {
      LOG(ERROR) << "pthread_setschedparam failed with "
                 << std::strerror(error);
    }
  }
  std::forward<Function>(f)(std::forward<Args>(args)...);
}

// Starts a detached thread that applies `options` to itself and then runs
// `f(args...)`; returns its native handle. The thread is never joined.
// When the platform refuses to create the thread, std::system_error is
// thrown (the only failure reported to the caller).
template <typename Function, typename... Args>
native_thread_handle_t PlatformThreadCreate(const ThreadCreateOptions& options,
                                            Function&& f, Args&&... args) {
  int parent_policy = 0;
  sched_param parent_param;
  std::memset(&parent_param, 0, sizeof(parent_param));
  if (options.inherit_scheduling) {
    const int error =
        pthread_getschedparam(pthread_self(), &parent_policy, &parent_param);
    if (error != 0) {
      LOG(ERROR) << "pthread_getschedparam failed with "
                 << std::strerror(error);
      parent_policy = 0;
      std::memset(&parent_param, 0, sizeof(parent_param));
    }
  }
  std::thread thread(
      &ThreadCreateTrampoline<std::decay_t<Function>, std::decay_t<Args>...>,
      options, parent_policy, parent_param, std::forward<Function>(f),
      std::forward<Args>(args)...);
  const native_thread_handle_t handle = thread.native_handle();
  thread.detach();
  return handle;
}

}  // namespace vexa

#endif  // VEXA_BASE_THREAD_OPTIONS_H_
