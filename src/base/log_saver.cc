/*
 * Implements the line collectors: Send splits the text at newlines before taking the lock and
 * appends all pieces under one lock, so concurrent sends never interleave; TimingSaver formats a
 * label and a duration into one Send.
 */
#include "base/log_saver.h"

#include "absl/strings/str_format.h"
#include "base/str_format.h"
#include "absl/strings/str_split.h"
#include "base/sync_annotations.h"

namespace vexa {

void LogSaver::Send(const std::string& line) {
  std::vector<std::string> pieces = absl::StrSplit(line, '\n');
  AnnotatedMutexLock lock(&mutex_);
  for (std::string& piece : pieces) lines_.push_back(std::move(piece));
}

std::vector<std::string> LogSaver::lines() const {
  AnnotatedMutexLock lock(&mutex_);
  return lines_;
}

void TimingSaver::LogTimingSince(absl::Time start, const std::string& label) {
  LogTimingDuration(absl::Now() - start, label);
}

void TimingSaver::LogTimingDuration(absl::Duration duration,
                                    const std::string& label) {
  // An empty label drops the line, and LogTimingSince inherits this through the call.
  if (label.empty()) return;
  Send(vexa::StrFormat("%-60s %7.2f ms", label,
                       absl::ToDoubleMilliseconds(duration)));
}

}  // namespace vexa
