/*
 * Box and triangle filters, evaluated at a signed distance in input samples.
 */
#include "image_proc/filter_kernels.h"

#include <algorithm>
#include <cmath>

namespace vexa {

float BoxKernel(float x) { return std::fabs(x) <= 0.5f ? 1.0f : 0.0f; }

float LinearKernel(float x) { return std::max(1.0f - std::fabs(x), 0.0f); }

}  // namespace vexa
