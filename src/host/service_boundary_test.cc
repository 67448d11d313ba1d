/*
 * Tests CallAtBoundary: a body's result, even a move-only one, passes through with no log line;
 * anything thrown (a standard exception, std::bad_alloc or a non-class value) becomes the failure
 * value with one ERROR line; and what the body logged joins the boundary's own line.
 */
#include "host/service_boundary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "base/logging.h"

namespace kavo {
namespace {

using vexa::ScopedLogCapture;

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(CallAtBoundaryTest, PassesTheBodysResultThroughSilently) {
  ScopedLogCapture log;
  EXPECT_EQ(CallAtBoundary("entry", -1, [] { return 7; }), 7);
  // Result is deduced from `failure` alone, which would make it std::nullptr_t, so the template
  // argument is given.
  std::unique_ptr<int> p = CallAtBoundary<std::unique_ptr<int>>(
      "entry", nullptr, [] { return std::make_unique<int>(3); });
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 3);
  EXPECT_TRUE(log.lines().empty());
}

TEST(CallAtBoundaryTest, AnythingThrownBecomesTheFailureAndOneLine) {
  struct Case {
    const char* name;
    void (*thrower)();
    const char* line;
  };
  // Captureless lambdas convert to the plain function pointers the struct holds.
  const Case cases[] = {
      {"standard exception", [] { throw std::runtime_error("disk on fire"); },
       "kavo::X::Run: internal error (disk on fire); returning the failure result"},
      {"allocation", [] { throw std::bad_alloc(); },
       "kavo::X::Run: out of memory; returning the failure result"},
      {"not an exception class", [] { throw 42; },
       "kavo::X::Run: internal error; returning the failure result"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    // The return after the throw fixes the body's type as bool; it is reached only if a thrower
    // returns.
    const bool result = CallAtBoundary("kavo::X::Run", false, [&] {
      c.thrower();
      return true;
    });
    EXPECT_FALSE(result);
    EXPECT_THAT(log.lines(), ElementsAre(HasSubstr(c.line)));
  }
}

TEST(CallAtBoundaryTest, WhatTheBodyLogsReachesTheHostAsOneLine) {
  ScopedLogCapture log;
  EXPECT_FALSE(CallAtBoundary("kavo::X::Run", false, [] {
    LOG(ERROR) << "the texture is not 2D";
    LOG(ERROR) << "Failed to render.";
    return false;
  }));
  // Without `-> bool` a body that only throws would deduce void.
  EXPECT_FALSE(CallAtBoundary("kavo::X::Run", false, []() -> bool {
    LOG(ERROR) << "half built";
    throw std::bad_alloc();
  }));
  // Each call joins only its own lines, so two calls give two lines.
  EXPECT_THAT(log.lines(),
              ElementsAre("the texture is not 2D; Failed to render.",
                          "half built; kavo::X::Run: out of memory; returning "
                          "the failure result"));
}

}  // namespace
}  // namespace kavo
