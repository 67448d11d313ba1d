/*
 * Tests the error-only logging: the prefix layout, capture of lines instead of writing them,
 * joiners that merge one thread's lines into one, single evaluation of check operands, and the
 * abort text of failed checks and fatal lines, including messages that joiners held.
 */
#include "base/logging.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vexa {
namespace {

TEST(LoggingTest, PrefixHasSeverityTimeThreadAndBaseName) {
  // 2026-12-16 07:18:08.000042 in the local zone.
  tm t = {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 16;
  t.tm_hour = 7;
  t.tm_min = 18;
  t.tm_sec = 8;
  // A tm_isdst of -1 lets mktime choose daylight saving, so the round trip through localtime_r in
  // FormatLogPrefix gives back 07:18:08 in any zone.
  t.tm_isdst = -1;
  long long micros = static_cast<long long>(mktime(&t)) * 1000000 + 42;
  EXPECT_EQ(FormatLogPrefix('E', micros, 4321, "/a/b/resample.cc", 17),
            "E1216 07:18:08.000042    4321 resample.cc:17] ");
}

TEST(LoggingTest, CaptureCollectsErrorLines) {
  ScopedLogCapture capture;
  LOG(ERROR) << "first " << 1;
  LOG(ERROR) << "second";
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"first 1", "second"}));
}

TEST(LoggingTest, JoinerWritesItsThreadsLinesAsOne) {
  ScopedLogCapture capture;
  {
    ScopedErrorLineJoiner outer;
    LOG(ERROR) << "the file is missing";
    {
      ScopedErrorLineJoiner inner;
      LOG(ERROR) << "shader a";
      LOG(ERROR) << "shader b:\n  line 2";
      // The lead can be set after the messages, since it is read only when the joiner ends.
      inner.set_lead("Compiling failed");
    }
    // The other thread has no joiner, so its line is captured at once while both joiners still
    // hold theirs.
    std::thread([] { LOG(ERROR) << "another thread"; }).join();
    outer.set_lead("Refused");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"another thread"}));
  }
  {
    ScopedErrorLineJoiner silent;
    silent.set_lead("A lead alone is no line");
  }
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{
                "another thread",
                "Refused: the file is missing; Compiling failed: shader a; "
                "shader b:   line 2"}));
}

TEST(LoggingTest, PassingChecksEvaluateOperandsOnce) {
  int calls = 0;
  auto next = [&calls] { return ++calls; };
  CHECK(next() == 1);
  // Each operand goes to the Impl function once and the text uses only its stringified form, so
  // next() runs once per check.
  CHECK_EQ(next(), 2);
  CHECK_LT(next(), 4);
  EXPECT_EQ(calls, 3);
}

TEST(LoggingDeathTest, FailedChecksPrintConditionAndAbort) {
  struct Case {
    void (*run)();
    const char* pattern;
  };
  const Case cases[] = {
      {[] { CHECK(1 + 1 == 3) << "extra"; },
       "F[0-9]{4} .* logging_test.cc:[0-9]+\\] Check failed: 1 \\+ 1 == 3 extra"},
      {[] {
         int a = 2, b = 3;
         CHECK_EQ(a, b);
       },
       "Check failed: a == b \\(2 vs. 3\\)"},
      {[] { CHECK_GE(1, 2) << "why"; }, "Check failed: 1 >= 2 \\(1 vs. 2\\) why"},
      {[] { LOG(FATAL) << "gone"; }, "\\] gone"},
      // Lines a joiner holds are not lost to the abort.
      {[] {
         ScopedErrorLineJoiner joiner;
         LOG(ERROR) << "the cause";
         CHECK(false);
       },
       "\\] the cause; Check failed: false"},
      // Nor lines an outer joiner holds.
      {[] {
         ScopedErrorLineJoiner outer;
         LOG(ERROR) << "first";
         ScopedErrorLineJoiner inner;
         LOG(ERROR) << "second";
         CHECK(false);
       },
       "\\] first; second; Check failed: false"},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(c.run(), c.pattern);
  }
}

TEST(LoggingDeathTest, ErrorLineGoesToStandardErrorWithPrefix) {
  EXPECT_EXIT(
      {
        LOG(ERROR) << "visible";
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "E[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} +[0-9]+ "
      "logging_test.cc:[0-9]+\\] visible");
}

}  // namespace
}  // namespace vexa
