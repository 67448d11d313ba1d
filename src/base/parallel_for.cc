#include "base/parallel_for.h"

#include <cmath>
#include <limits>

namespace vexa {
namespace parallel_for_internal {

int ConcurrencyCap(int max_concurrent_tasks, float cpu_usage_factor) {
  if (std::isnan(cpu_usage_factor)) cpu_usage_factor = 1.0f;
  const float product = static_cast<float>(max_concurrent_tasks) * cpu_usage_factor;
  // Compare in float before converting: an infinite or huge product has no
  // int value.
  if (!(product > 1.0f)) return 1;
  constexpr int kMaxCap = std::numeric_limits<int>::max();
  if (product >= static_cast<float>(kMaxCap)) return kMaxCap;
  return static_cast<int>(std::ceil(product));
}

}  // namespace parallel_for_internal
}  // namespace vexa
