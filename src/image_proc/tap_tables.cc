#include "image_proc/tap_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/scoped_trace.h"

namespace vexa {
namespace {

// Radii beyond this would overflow the index arithmetic of the windows.
constexpr float kLargestKernelRadius = 1073741824.0f;  // 2^30

// lroundf of a scaled weight, clamped to the tap range. Scaled weights that
// are not finite (a filter with huge lobes of opposite sign, or a sum so
// small that its inverse overflows) must not reach lroundf, whose result is
// then unspecified.
DiscreteKernelType QuantizeTap(float value) {
  if (std::isnan(value)) return 0;
  value = std::min(std::max(value, -256.0f), 256.0f);
  return SaturatingCast<DiscreteKernelType>(std::lroundf(value));
}

}  // namespace

void DiscreteKernel::Trim(int first, int last) {
  CHECK(min_ <= first && first <= last && last <= max());
  taps_.erase(taps_.begin(), taps_.begin() + (first - min_));
  taps_.resize(last - first + 1);
  min_ = first;
}

bool IsKernel(const ContinuousKernel& a, ContinuousKernelFuncPtr b) {
  if (!a) return false;
  const ContinuousKernelFuncPtr* target = a.target<ContinuousKernelFuncPtr>();
  return target != nullptr && *target == b;
}

bool MakeAxisFilter(const ContinuousKernel& kernel, float rate,
                    AxisFilter* filter) {
  const float scale = 1.0f < rate ? 1.0f : rate;
  const float radius = std::ceil(static_cast<float>(kMaxKernelRadius) / scale);
  if (!(radius <= kLargestKernelRadius)) {
    LOG(ERROR) << "Resample: rate " << rate
               << " is too small to build a filter for.";
    return false;
  }
  filter->kernel_scale = scale;
  filter->kernel_peak = 0.5f * (1.0f / scale) + 0.5f;
  filter->max_kernel_radius = static_cast<int>(radius);
  filter->support = std::numeric_limits<float>::infinity();
  if (!kernel) {
    // The overlap of a unit input sample with the footprint of 1 / scale
    // input samples that one output sample covers.
    const float peak = filter->kernel_peak;
    filter->support = peak;
    filter->kernel = [peak](float t) {
      const float v = peak - std::fabs(t);
      if (v < 0.0f) return 0.0f;
      return std::min(1.0f, v);
    };
  } else {
    filter->kernel = [g = kernel, scale](float t) { return g(t * scale); };
    if (IsKernel(kernel, BoxKernel)) filter->support = 0.5f / scale;
    if (IsKernel(kernel, LinearKernel)) filter->support = 1.0f / scale;
  }
  return true;
}

std::optional<DiscreteKernelArray> BuildKernels(const nda::interval<>& in,
                                                const nda::interval<>& out,
                                                float rate,
                                                const ContinuousKernel& kernel,
                                                int max_kernel_radius,
                                                float support) {
  ScopedTrace trace("BuildKernels", true);
  CHECK_GT(in.extent(), 0);
  const long in_min = in.min();
  const long in_max = in.max();
  std::vector<float> weights(std::max<nda::index_t>(in.extent(), 0), 0.0f);
  DiscreteKernelArray kernels(
      DiscreteKernelArray::shape_type(nda::dense_dim<>(out.min(), out.extent())));
  for (nda::index_t x : out) {
    const float c = (static_cast<float>(x) + 0.5f) / rate + (-0.5f);
    const long m = std::lroundf(c);
    const long lo = std::clamp(m - max_kernel_radius, in_min, in_max);
    const long hi = std::clamp(m + max_kernel_radius, in_min, in_max);
    float* w = weights.data() - in_min;
    // Samples outside a known support weigh exactly 0, and adding +0 leaves
    // the sum as it was, so skipping them changes nothing. One sample of
    // margin covers the rounding of the filter's own arithmetic.
    long first_eval = lo;
    long last_eval = hi;
    if (std::isfinite(support)) {
      first_eval = std::max(lo, static_cast<long>(std::floor(c - support)) - 1);
      last_eval = std::min(hi, static_cast<long>(std::ceil(c + support)) + 1);
      std::fill(w + lo, w + hi + 1, 0.0f);
    }
    float sum = 0.0f;
    for (long i = first_eval; i <= last_eval; ++i) {
      w[i] = kernel(static_cast<float>(i) - c);
      sum += w[i];
    }
    if (!(sum >= 0.0f) || std::isinf(sum)) {
      LOG(ERROR) << "Resample: filter weights around output " << x
                 << " sum to " << sum << "; the filter cannot be normalized.";
      return std::nullopt;
    }
    if (sum == 0.0f) {
      w[hi] = 1.0f;
      sum = 1.0f;
    }
    const float q = static_cast<float>(1 << kKernelQ) / sum;
    DiscreteKernel taps(static_cast<int>(lo), static_cast<int>(hi - lo + 1));
    long first = hi + 1;
    long last = lo - 1;
    for (long i = lo; i <= hi; ++i) {
      if (w[i] == 0.0f) continue;
      taps(i) = QuantizeTap(q * w[i]);
      if (taps(i) != 0) {
        first = std::min(first, i);
        last = i;
      }
    }
    if (first > last) {
      LOG(ERROR) << "Kernel is identically zero. Resample rate probably too "
                    "high to quantize kernel.";
      const long at = std::clamp(static_cast<long>(c), lo, hi);
      taps = DiscreteKernel(static_cast<int>(at), 1);
      taps(at) = 1 << kKernelQ;
    } else {
      taps.Trim(static_cast<int>(first), static_cast<int>(last));
    }
    RenormalizeDiscreteKernel(taps);
    kernels(x) = std::move(taps);
  }
  return kernels;
}

void RenormalizeDiscreteKernel(DiscreteKernel& kernel) {
  int sum = 0;
  int largest = kernel.min();
  for (int i = kernel.min(); i <= kernel.max(); ++i) {
    sum += kernel(i);
    if (std::abs(kernel(i)) > std::abs(kernel(largest))) largest = i;
  }
  kernel(largest) = SaturatingCast<DiscreteKernelType>(
      kernel(largest) + (1 << kKernelQ) - sum);
}

bool IsBoxDownsample(const DiscreteKernelArray& kernels, int factor) {
  ScopedTrace trace("IsBoxDownsample", true);
  if (factor < 1) return false;
  const int expected_box_value = (1 << kKernelQ) / factor;
  for (nda::index_t x : kernels.x()) {
    const DiscreteKernel& k = kernels(x);
    const nda::index_t expected_min = x * factor;
    if (k.min() != expected_min || k.extent() != factor) return false;
    for (int i = 0; i < factor; ++i) {
      if (k.data()[i] != expected_box_value) return false;
    }
  }
  return true;
}

}  // namespace vexa
