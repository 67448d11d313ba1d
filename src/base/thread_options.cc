#include "base/thread_options.h"

#include <sys/resource.h>

#include <cerrno>

#include "absl/status/status.h"

namespace vexa {

void SetCurrentThreadOptions(const ThreadCreateOptions& options) {
  if (!options.name.empty()) SetCurrentThreadName(options.name);
  if (options.priority.has_value()) SetCurrentThreadPriority(*options.priority);
  if (options.affinity_mask != 0) SetCurrentThreadAffinity(options.affinity_mask);
}

void SetCurrentThreadName(const std::string& desired_thread_name) {
  const std::string name = desired_thread_name.substr(0, kMaxThreadNameLength);
  const int error = pthread_setname_np(pthread_self(), name.c_str());
  if (error != 0) {
    // pthread_setname_np returns the error number instead of setting errno.
    errno = error;
    LOG(ERROR) << "Couldn't set thread name to '" << name
               << "': " << std::strerror(errno);
  }
}

int GetCurrentThreadPriority() {
  // On Linux the process selector with id 0 addresses the calling thread.
  return getpriority(PRIO_PROCESS, 0);
}

void SetCurrentThreadPriority(int priority) {
  if (setpriority(PRIO_PROCESS, 0, priority) != 0) {
    LOG(ERROR) << "Couldn't set thread priority to '" << priority
               << "': " << std::strerror(errno);
  }
}

void SetCurrentThreadAffinity(uint32_t affinity_mask) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  for (int cpu = 0; cpu < 32; ++cpu) {
    if (affinity_mask & (uint32_t{1} << cpu)) CPU_SET(cpu, &cpus);
  }
  // Pid 0 is the calling thread; a refused mask leaves the affinity as is.
  (void)sched_setaffinity(0, sizeof(cpus), &cpus);
}

std::optional<int> DefaultBackgroundThreadPriority() {
  return kDefaultBackgroundThreadPriority;
}

absl::StatusOr<thread_id_t> ThreadIdFromNativeHandle(
    native_thread_handle_t native_handle) {
  return absl::UnimplementedError("Platform doesn't support thread ID retrieval");
}

}  // namespace vexa
