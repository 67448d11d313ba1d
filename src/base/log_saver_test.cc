/*
 * Tests LogSaver and TimingSaver: newline splitting including empty pieces, the grouping of one
 * call's pieces under concurrent sends, the fixed-width timing format, the empty-label case, and
 * that LogTimingSince measures up to the current time.
 */
#include "base/log_saver.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"

namespace vexa {
namespace {

using Lines = std::vector<std::string>;

TEST(LogSaverTest, SendSplitsAtEveryNewline) {
  struct Case {
    Lines sent;
    Lines collected;
  } cases[] = {
      {{"first", "second\nthird"}, {"first", "second", "third"}},
      {{"no newline"}, {"no newline"}},
      {{"ends\n"}, {"ends", ""}},
      {{"a\n\n"}, {"a", "", ""}},
      {{""}, {""}},
      {{"\n"}, {"", ""}},
  };
  for (const Case& c : cases) {
    LogSaver saver;
    for (const std::string& text : c.sent) saver.Send(text);
    EXPECT_EQ(saver.lines(), c.collected) << ::testing::PrintToString(c.sent);
  }
}

TEST(LogSaverTest, PiecesOfOneSendStayTogether) {
  LogSaver saver;
  constexpr int kThreads = 4;
  constexpr int kSends = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&saver, t] {
      for (int i = 0; i < kSends; ++i) {
        saver.Send(absl::StrCat("a", t, "\nb", t, "\nc", t));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const Lines lines = saver.lines();
  // Each Send of three pieces adds exactly three lines: 4 threads × 200 sends × 3 gives 2400.
  ASSERT_EQ(lines.size(), 3u * kThreads * kSends);
  // Stepping by three holds only if no other thread's pieces land inside a group; the tag after
  // the first letter ties the b and c lines to the same thread.
  for (size_t i = 0; i < lines.size(); i += 3) {
    const std::string tag = lines[i].substr(1);
    EXPECT_EQ(lines[i], "a" + tag);
    EXPECT_EQ(lines[i + 1], "b" + tag);
    EXPECT_EQ(lines[i + 2], "c" + tag);
  }
}

// The label is left-justified in 60 columns, followed by a space and the value right-justified in
// 7 columns with two decimals; a 70-character label or the 11-character 12345000.00 widens the
// line rather than being cut.
TEST(TimingSaverTest, FormatsOneTimingLine) {
  struct Case {
    std::string label;
    absl::Duration duration;
    std::string line;
  } cases[] = {
      {"RunAe", absl::Microseconds(12500),
       "RunAe" + std::string(55, ' ') + " " + "  12.50 ms"},
      {"Neg", absl::Microseconds(-3250),
       "Neg" + std::string(57, ' ') + " " + "  -3.25 ms"},
      {std::string(70, 'L'), absl::Seconds(12345),
       std::string(70, 'L') + " 12345000.00 ms"},
  };
  for (const Case& c : cases) {
    TimingSaver saver;
    saver.LogTimingDuration(c.duration, c.label);
    EXPECT_EQ(saver.lines(), Lines{c.line});
  }
}

TEST(TimingSaverTest, EmptyLabelWritesNothing) {
  TimingSaver saver;
  saver.LogTimingDuration(absl::Milliseconds(1), "");
  saver.LogTimingSince(absl::Now(), "");
  EXPECT_TRUE(saver.lines().empty());
}

TEST(TimingSaverTest, TimingSinceMeasuresUpToNow) {
  TimingSaver saver;
  saver.LogTimingSince(absl::Now() - absl::Hours(1), "step");
  const Lines lines = saver.lines();
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].size(), 61u + 10u + 3u);  // "3600000.xx" is 10 wide
  EXPECT_EQ(lines[0].substr(0, 61), "step" + std::string(57, ' '));
  // An hour back gives at least 3600000 ms; the upper bound leaves a minute of slack for a slow
  // run.
  const double ms = std::stod(lines[0].substr(61));
  EXPECT_GE(ms, 3600000.0);
  EXPECT_LT(ms, 3660000.0);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 3), " ms");
}

}  // namespace
}  // namespace vexa
