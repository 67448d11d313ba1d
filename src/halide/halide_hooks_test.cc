#include <HalideRuntime.h>
#include <gtest/gtest.h>

#include "base/logging.h"

namespace {

TEST(HalideHooksTest, RuntimeErrorsAreLoggedAndReturned) {
  vexa::ScopedLogCapture capture;
  // The runtime builds the message and passes it to our hook, which must
  // return instead of aborting.
  EXPECT_EQ(halide_error_buffer_argument_is_null(nullptr, "image"),
            halide_error_code_buffer_argument_is_null);
  EXPECT_EQ(halide_error_out_of_memory(nullptr), halide_error_code_out_of_memory);
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_NE(capture.lines()[0].find("image"), std::string::npos);
  EXPECT_EQ(capture.lines()[0].back() != '\n', true);
}

TEST(HalideHooksTest, TraceEventsAreDropped) {
  halide_trace_event_t event = {};
  event.func = "f";
  event.event = halide_trace_begin_pipeline;
  EXPECT_EQ(halide_trace(nullptr, &event), 0);
  EXPECT_EQ(halide_get_trace_file(nullptr), -1);
}

}  // namespace
