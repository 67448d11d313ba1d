#include "base/logging.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace vexa {
namespace {

struct CaptureState {
  std::mutex mutex;
  bool active = false;
  std::vector<std::string> lines;
};

CaptureState& Capture() {
  static CaptureState* state = new CaptureState;
  return *state;
}

const char* BaseName(const char* file) {
  const char* slash = std::strrchr(file, '/');
  return slash ? slash + 1 : file;
}

// The innermost joiner of this thread, if any.
thread_local ScopedErrorLineJoiner* current_joiner = nullptr;

int CurrentThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

long long NowMicros() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<long long>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

}  // namespace

std::string FormatLogPrefix(char severity, long long unix_micros, int thread_id,
                            const char* file, int line) {
  time_t seconds = static_cast<time_t>(unix_micros / 1000000);
  int micros = static_cast<int>(unix_micros % 1000000);
  tm t;
  localtime_r(&seconds, &t);
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%c%02d%02d %02d:%02d:%02d.%06d %7d ",
                severity, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                t.tm_sec, micros, thread_id);
  std::string prefix(buffer);
  prefix += BaseName(file);
  prefix += ':';
  prefix += std::to_string(line);
  prefix += "] ";
  return prefix;
}

namespace logging_internal {

LogMessage::LogMessage(const char* file, int line, Severity severity)
    : file_(file), line_(line), severity_(severity) {}

LogMessage::LogMessage(const char* file, int line,
                       const std::string& check_failure)
    : file_(file), line_(line), severity_(Severity::kFatal) {
  stream_ << "Check failed: " << check_failure << " ";
}

LogMessage::~LogMessage() {
  const bool fatal = severity_ == Severity::kFatal;
  // A destructor must not throw: a line that cannot be built (the process
  // is out of memory) is reported by a fixed text instead of ending it.
  try {
    Write();
  } catch (...) {
    std::fputs(fatal ? "F vexa: a fatal log line was lost (out of memory)\n"
                     : "E vexa: a log line was lost (out of memory)\n",
               stderr);
    std::fflush(stderr);
    if (fatal) std::abort();
  }
}

void LogMessage::Write() {
  std::string message = stream_.str();
  const bool fatal = severity_ == Severity::kFatal;
  if (ScopedErrorLineJoiner* joiner = current_joiner) {
    if (!fatal) {
      if (joiner->messages_.empty()) {
        joiner->file_ = file_;
        joiner->line_ = line_;
      }
      joiner->messages_.push_back(std::move(message));
      return;
    }
    // What was held explains the fatal line; it must not be lost. Outer
    // joiners hold what came before the inner ones began.
    std::string held;
    for (ScopedErrorLineJoiner* j = joiner; j != nullptr; j = j->outer_) {
      if (j->messages_.empty()) continue;
      held = held.empty() ? j->TakeJoined() : j->TakeJoined() + "; " + held;
    }
    if (!held.empty()) message = held + "; " + message;
  }
  CaptureState& capture = Capture();
  {
    std::lock_guard<std::mutex> lock(capture.mutex);
    if (capture.active) {
      capture.lines.push_back(message);
      if (!fatal) return;
    }
  }
  std::string line = FormatLogPrefix(fatal ? 'F' : 'E', NowMicros(),
                                     CurrentThreadId(), file_, line_);
  line += message;
  line += '\n';
  // One write per line so lines of concurrent threads do not interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  if (fatal) std::abort();
}

}  // namespace logging_internal

ScopedErrorLineJoiner::ScopedErrorLineJoiner() : outer_(current_joiner) {
  current_joiner = this;
}

ScopedErrorLineJoiner::~ScopedErrorLineJoiner() {
  current_joiner = outer_;
  if (messages_.empty()) return;
  // A destructor must not throw; LogMessage reports a line it cannot build.
  try {
    const std::string text = TakeJoined();
    logging_internal::LogMessage(file_, line_,
                                 logging_internal::Severity::kError)
            .stream()
        << text;
  } catch (...) {
    std::fputs("E vexa: a log line was lost (out of memory)\n", stderr);
    std::fflush(stderr);
  }
}

std::string ScopedErrorLineJoiner::TakeJoined() {
  std::string text = lead_;
  for (size_t i = 0; i < messages_.size(); ++i) {
    if (i > 0) {
      text += "; ";
    } else if (!lead_.empty()) {
      text += ": ";
    }
    // A message of several lines (a printed record) stays on the one line.
    for (char c : messages_[i]) text += c == '\n' ? ' ' : c;
  }
  messages_.clear();
  return text;
}

ScopedLogCapture::ScopedLogCapture() {
  CaptureState& capture = Capture();
  std::lock_guard<std::mutex> lock(capture.mutex);
  capture.active = true;
  capture.lines.clear();
}

ScopedLogCapture::~ScopedLogCapture() {
  CaptureState& capture = Capture();
  std::lock_guard<std::mutex> lock(capture.mutex);
  capture.active = false;
  capture.lines.clear();
}

std::vector<std::string> ScopedLogCapture::lines() const {
  CaptureState& capture = Capture();
  std::lock_guard<std::mutex> lock(capture.mutex);
  return capture.lines;
}

std::string ScopedLogCapture::text() const {
  std::string all;
  for (const std::string& line : lines()) {
    if (!all.empty()) all += '\n';
    all += line;
  }
  return all;
}

}  // namespace vexa
