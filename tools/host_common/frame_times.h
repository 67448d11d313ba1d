// The time per frame of one road of a sample camera service, the first
// frame (which warms caches and finishes what creation left) kept apart.
//
//   host_common::FrameTimes times;
//   for (...) { const auto start = host_common::Now(); ...; times.Add(start); }
//   std::printf("time per frame, burst road: %s\n", times.Summary().c_str());
#ifndef VEXA_TOOLS_HOST_COMMON_FRAME_TIMES_H_
#define VEXA_TOOLS_HOST_COMMON_FRAME_TIMES_H_

#include <chrono>
#include <string>
#include <vector>

namespace host_common {

inline std::chrono::steady_clock::time_point Now() { return std::chrono::steady_clock::now(); }

class FrameTimes {
 public:
  // One frame, from `start` until now.
  void Add(std::chrono::steady_clock::time_point start);

  // "4.2 ms (mean of frames 2 to 12; the first 9.8 ms)"; with two frames
  // "4.2 ms (the second frame; the first 9.8 ms)", with one "9.8 ms (one
  // frame: no second to time)", "no frame" without any.
  std::string Summary() const;

 private:
  std::vector<double> ms_;
};

}  // namespace host_common

#endif  // VEXA_TOOLS_HOST_COMMON_FRAME_TIMES_H_
