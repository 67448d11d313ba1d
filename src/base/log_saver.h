// Collectors of human-readable trace and timing lines.
//
// A caller that wants to see what a processing step did hands it a LogSaver
// (or a TimingSaver); every writer tests the pointer for null first, so
// passing none costs nothing.
//
// Usage:
//   TimingSaver saver;
//   const absl::Time start = absl::Now();
//   ...
//   saver.LogTimingSince(start, "RunAe");
//   for (const std::string& line : saver.lines()) std::puts(line.c_str());
#ifndef VEXA_BASE_LOG_SAVER_H_
#define VEXA_BASE_LOG_SAVER_H_

#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"

namespace vexa {

// Thread-safe list of text lines, kept in the order they were sent.
class LogSaver {
 public:
  LogSaver() = default;
  LogSaver(const LogSaver&) = delete;
  LogSaver& operator=(const LogSaver&) = delete;
  virtual ~LogSaver() = default;

  // Splits `line` at every newline, keeping empty pieces ("a\n" gives "a"
  // and ""; "" gives one empty line), and appends the pieces. The pieces of
  // one call stay together when several threads send at once.
  void Send(const std::string& line) ABSL_LOCKS_EXCLUDED(mutex_);

  // A copy of the lines collected so far.
  std::vector<std::string> lines() const ABSL_LOCKS_EXCLUDED(mutex_);

 private:
  mutable absl::Mutex mutex_;
  std::vector<std::string> lines_ ABSL_GUARDED_BY(mutex_);
};

// A LogSaver that also formats timing lines.
class TimingSaver : public LogSaver {
 public:
  // LogTimingDuration(absl::Now() - start, label).
  void LogTimingSince(absl::Time start, const std::string& label);

  // Sends one line "%-60s %7.2f ms" of the label and the duration in
  // milliseconds; does nothing when the label is empty.
  void LogTimingDuration(absl::Duration duration, const std::string& label);
};

}  // namespace vexa

#endif  // VEXA_BASE_LOG_SAVER_H_
