/*
 * Turns frame times into one line of text: Add appends the milliseconds since a point taken with
 * Now, and Summary keeps the first frame apart from the mean of the rest.
 */
#include "host_common/frame_times.h"

#include <cstdio>

namespace host_common {

void FrameTimes::Add(std::chrono::steady_clock::time_point start) {
  ms_.push_back(std::chrono::duration<double, std::milli>(Now() - start).count());
}

std::string FrameTimes::Summary() const {
  char text[128];
  if (ms_.empty()) return "no frame";
  if (ms_.size() == 1) {
    std::snprintf(text, sizeof(text), "%.1f ms (one frame: no second to time)", ms_[0]);
    return text;
  }
  if (ms_.size() == 2) {
    std::snprintf(text, sizeof(text), "%.1f ms (the second frame; the first %.1f ms)", ms_[1],
                  ms_[0]);
    return text;
  }
  double sum = 0.0;
  // Starts at index 1, so the first frame stays out of the mean: with 12 frames, 11 values are
  // summed and divided by 11, reported as frames 2 to 12.
  for (size_t i = 1; i < ms_.size(); ++i) sum += ms_[i];
  std::snprintf(text, sizeof(text), "%.1f ms (mean of frames 2 to %zu; the first %.1f ms)",
                sum / static_cast<double>(ms_.size() - 1), ms_.size(), ms_[0]);
  return text;
}

}  // namespace host_common
