// Test support: runs a check in a forked child that has given up root, so
// that permission failures can be observed when the tests run as root.
#ifndef VEXA_BASE_UNPRIVILEGED_CHILD_FOR_TEST_H_
#define VEXA_BASE_UNPRIVILEGED_CHILD_FOR_TEST_H_

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace vexa {

enum class ChildOutcome {
  kPassed,
  kFailed,
  // Running as root and the switch to an unprivileged user failed: the
  // caller should skip the test.
  kCannotDropPrivileges,
};

// Runs `check` in a child process as the user "nobody" (or as the current
// user when that is not root already). The check reports problems on
// standard error and returns whether it passed.
inline ChildOutcome RunUnprivilegedChild(const std::function<bool()>& check) {
  constexpr int kCannotDropExit = 77;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return ChildOutcome::kCannotDropPrivileges;
  if (pid == 0) {
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
      const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0 ||
          geteuid() == 0) {
        _exit(kCannotDropExit);
      }
    }
    const bool passed = check();
    std::fflush(nullptr);
    _exit(passed ? 0 : 1);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return ChildOutcome::kFailed;
  }
  if (WEXITSTATUS(status) == kCannotDropExit) {
    return ChildOutcome::kCannotDropPrivileges;
  }
  return WEXITSTATUS(status) == 0 ? ChildOutcome::kPassed
                                  : ChildOutcome::kFailed;
}

}  // namespace vexa

#endif  // VEXA_BASE_UNPRIVILEGED_CHILD_FOR_TEST_H_
