#include "base/parallel_for.h"

#include <cmath>

namespace vexa {
namespace parallel_for_internal {

int ConcurrencyCap(int max_concurrent_tasks, float cpu_usage_factor,
                   int task_count) {
  if (std::isnan(cpu_usage_factor)) cpu_usage_factor = 1.0f;
  const float product = static_cast<float>(max_concurrent_tasks) * cpu_usage_factor;
  // Compare in float before converting: an infinite or huge product has no
  // int value.
  if (!(product > 1.0f)) return 1;
  if (product >= static_cast<float>(task_count)) return task_count;
  const int cap = static_cast<int>(std::ceil(product));
  return cap < task_count ? cap : task_count;
}

}  // namespace parallel_for_internal
}  // namespace vexa
