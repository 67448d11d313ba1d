// Error-only logging and fatal checks.
//
// Every log site of the library is at ERROR severity; broken invariants are
// fatal checks. Lines go to standard error with the usual Abseil prefix:
//
//   E1216 07:18:08.123456   12345 resample.cc:42] Resample failed
//
// Usage:
//   LOG(ERROR) << "Could not read " << path;
//   CHECK_EQ(a.size(), b.size()) << "while merging";
//
// Tests can capture the lines with vexa::ScopedLogCapture.
#ifndef VEXA_BASE_LOGGING_H_
#define VEXA_BASE_LOGGING_H_

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vexa {

class ScopedErrorLineJoiner;

namespace logging_internal {

enum class Severity { kError, kFatal };

// Collects one log line; the destructor writes it (and aborts when fatal).
class LogMessage {
 public:
  LogMessage(const char* file, int line, Severity severity);
  // Starts a "Check failed: " line for the given condition text.
  LogMessage(const char* file, int line, const std::string& check_failure);
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  ~LogMessage();

  std::ostream& stream() { return stream_; }

 private:
  // Captures or writes the line (and aborts when fatal); may throw
  // std::bad_alloc.
  void Write();

  const char* file_;
  int line_;
  Severity severity_;
  std::ostringstream stream_;
};

// Turns `stream << ...` into void so the macros can sit in a ternary.
struct Voidify {
  void operator&(std::ostream&) {}
};

// Builds "a op b (x vs. y)" for the comparison checks; null when it holds.
template <typename A, typename B>
std::string* MakeCheckOpString(const A& a, const B& b, const char* text) {
  std::ostringstream out;
  out << text << " (" << a << " vs. " << b << ")";
  return new std::string(out.str());
}

#define VEXA_DEFINE_CHECK_OP(name, op)                                     \
  template <typename A, typename B>                                        \
  inline std::string* name(const A& a, const B& b, const char* text) {     \
    if (a op b) return nullptr;                                            \
    return MakeCheckOpString(a, b, text);                                  \
  }
VEXA_DEFINE_CHECK_OP(CheckEqImpl, ==)
VEXA_DEFINE_CHECK_OP(CheckNeImpl, !=)
VEXA_DEFINE_CHECK_OP(CheckLtImpl, <)
VEXA_DEFINE_CHECK_OP(CheckLeImpl, <=)
VEXA_DEFINE_CHECK_OP(CheckGtImpl, >)
VEXA_DEFINE_CHECK_OP(CheckGeImpl, >=)
#undef VEXA_DEFINE_CHECK_OP

// Owns the message of a failed comparison for the lifetime of the check.
class CheckOpResult {
 public:
  explicit CheckOpResult(std::string* message) : message_(message) {}
  ~CheckOpResult() { delete message_; }
  explicit operator bool() const { return message_ != nullptr; }
  const std::string& message() const { return *message_; }

 private:
  std::string* message_;
};

}  // namespace logging_internal

// While alive, log lines of every thread are appended to `lines()` (without
// the prefix) instead of being written to standard error. Fatal lines are
// still written before the process aborts. Captures do not nest.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
  ~ScopedLogCapture();

  // A copy of the captured messages so far, in order.
  std::vector<std::string> lines() const;
  // All captured messages joined with newlines.
  std::string text() const;
};

// While alive, ERROR lines logged on the constructing thread are held back
// and written, when it ends, as ONE line: the held messages in order, joined
// with "; " (the convention of composed status messages) and their own line
// breaks made blanks, behind the lead and ": " when a lead was set, at the
// first held line's source location.
// An entry point of a service holds one so that a failure costs the host
// one line however many layers reported it:
//
//   vexa::ScopedErrorLineJoiner one_line;
//   if (!Load(dir)) {  // the loader logs why
//     one_line.set_lead("The model cannot be loaded");
//     return nullptr;
//   }
//
// Lines of other threads are written as usual; a fatal line is written at
// once, after the held messages. Joiners nest: an inner one's line is held
// by the outer one.
class ScopedErrorLineJoiner {
 public:
  ScopedErrorLineJoiner();
  ScopedErrorLineJoiner(const ScopedErrorLineJoiner&) = delete;
  ScopedErrorLineJoiner& operator=(const ScopedErrorLineJoiner&) = delete;
  ~ScopedErrorLineJoiner();

  // What failed, in words; written only in front of held messages.
  void set_lead(std::string lead) { lead_ = std::move(lead); }

 private:
  friend class logging_internal::LogMessage;

  // The held messages as one text (with the lead), emptied.
  std::string TakeJoined();

  ScopedErrorLineJoiner* outer_;
  std::string lead_;
  std::vector<std::string> messages_;
  const char* file_ = nullptr;
  int line_ = 0;
};

// Formats the standard line prefix for the given time (microseconds since the
// epoch, local time), thread id and source location. Exposed for tests.
std::string FormatLogPrefix(char severity, long long unix_micros, int thread_id,
                            const char* file, int line);

}  // namespace vexa

#define VEXA_LOG_ERROR                                                     \
  ::vexa::logging_internal::LogMessage(__FILE__, __LINE__,                 \
                                       ::vexa::logging_internal::Severity::kError)
#define VEXA_LOG_FATAL                                                     \
  ::vexa::logging_internal::LogMessage(__FILE__, __LINE__,                 \
                                       ::vexa::logging_internal::Severity::kFatal)
#define LOG(severity) VEXA_LOG_##severity.stream()

#define CHECK(condition)                                                   \
  (condition) ? (void)0                                                    \
              : ::vexa::logging_internal::Voidify() &                      \
                    ::vexa::logging_internal::LogMessage(                  \
                        __FILE__, __LINE__, #condition)                    \
                        .stream()

#define VEXA_CHECK_OP(impl, op, a, b)                                      \
  while (::vexa::logging_internal::CheckOpResult vexa_check_result{        \
      ::vexa::logging_internal::impl((a), (b), #a " " #op " " #b)})        \
  ::vexa::logging_internal::LogMessage(__FILE__, __LINE__,                 \
                                       vexa_check_result.message())        \
      .stream()

#define CHECK_EQ(a, b) VEXA_CHECK_OP(CheckEqImpl, ==, a, b)
#define CHECK_NE(a, b) VEXA_CHECK_OP(CheckNeImpl, !=, a, b)
#define CHECK_LT(a, b) VEXA_CHECK_OP(CheckLtImpl, <, a, b)
#define CHECK_LE(a, b) VEXA_CHECK_OP(CheckLeImpl, <=, a, b)
#define CHECK_GT(a, b) VEXA_CHECK_OP(CheckGtImpl, >, a, b)
#define CHECK_GE(a, b) VEXA_CHECK_OP(CheckGeImpl, >=, a, b)

#ifdef NDEBUG
#define DCHECK(condition) \
  while (false) CHECK(condition)
#else
#define DCHECK(condition) CHECK(condition)
#endif

#endif  // VEXA_BASE_LOGGING_H_
