#include "image_proc/tap_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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
    // The named filters are called directly: one indirection less per
    // weight, the same arithmetic.
    if (IsKernel(kernel, BoxKernel)) {
      filter->kernel = [scale](float t) { return BoxKernel(t * scale); };
      filter->support = 0.5f / scale;
    } else if (IsKernel(kernel, LinearKernel)) {
      filter->kernel = [scale](float t) { return LinearKernel(t * scale); };
      filter->support = 1.0f / scale;
    } else {
      filter->kernel = [g = kernel, scale](float t) { return g(t * scale); };
    }
  }
  return true;
}

void LogPointSampled(long point_sampled) {
  if (point_sampled <= 0) return;
  LOG(ERROR) << "Kernel is identically zero. Resample rate probably too "
                "high to quantize kernel. ("
             << point_sampled << " outputs point-sampled)";
}

std::optional<DiscreteKernelArray> BuildKernels(
    const nda::interval<>& in, const nda::interval<>& out, float rate,
    const ContinuousKernel& kernel, int max_kernel_radius, float support,
    long* point_sampled) {
  ScopedTrace trace("BuildKernels", true);
  // A very strong reduction can make every output fall back: counted, and
  // reported once rather than once per output.
  long zero_kernels = 0;
  CHECK_GT(in.extent(), 0);
  const long in_min = in.min();
  const long in_max = in.max();
  // Per input index: the window's weights and their quantised taps.
  std::vector<float> weights(in.extent(), 0.0f);
  std::vector<DiscreteKernelType> quantized(in.extent(), 0);
  float* w = weights.data() - in_min;
  DiscreteKernelType* t = quantized.data() - in_min;
  DiscreteKernelArray kernels(DiscreteKernelArray::shape_type(
      nda::dense_dim<>(out.min(), out.extent())));
  for (nda::index_t x : out) {
    const float c = (static_cast<float>(x) + 0.5f) / rate + (-0.5f);
    const long m = std::lroundf(c);
    const long lo = std::clamp(m - max_kernel_radius, in_min, in_max);
    const long hi = std::clamp(m + max_kernel_radius, in_min, in_max);
    // Samples outside a known support weigh exactly 0: adding +0 leaves the
    // sum as it was and their taps would be trimmed, so they are skipped.
    // One sample of margin covers the rounding of the filter's arithmetic.
    long first_eval = lo;
    long last_eval = hi;
    if (std::isfinite(support)) {
      first_eval = std::max(lo, static_cast<long>(std::floor(c - support)) - 1);
      last_eval = std::min(hi, static_cast<long>(std::ceil(c + support)) + 1);
    }
    float sum = 0.0f;
    for (long i = first_eval; i <= last_eval; ++i) {
      w[i] = kernel(static_cast<float>(i) - c);
      sum += w[i];
    }
    if (!(sum >= 0.0f) || std::isinf(sum)) {
      LOG(ERROR) << "Resample: filter weights around output " << x << " sum to "
                 << sum << "; the filter cannot be normalized.";
      return std::nullopt;
    }
    if (sum == 0.0f) {
      // The last sample of the window takes all the weight.
      if (first_eval > last_eval) first_eval = hi;
      for (long i = last_eval + 1; i < hi; ++i) w[i] = 0.0f;
      last_eval = hi;
      w[hi] = 1.0f;
      sum = 1.0f;
    }
    const float q = static_cast<float>(1 << kKernelQ) / sum;
    long first = hi + 1;
    long last = lo - 1;
    for (long i = first_eval; i <= last_eval; ++i) {
      t[i] = w[i] == 0.0f ? 0 : QuantizeTap(q * w[i]);
      if (t[i] != 0) {
        first = std::min(first, i);
        last = i;
      }
    }
    DiscreteKernel taps;
    if (first > last) {
      ++zero_kernels;
      const long at = std::clamp(static_cast<long>(c), lo, hi);
      taps = DiscreteKernel(static_cast<int>(at), 1);
      taps(at) = 1 << kKernelQ;
    } else {
      // Leading and trailing zeros dropped; inner zeros stay.
      taps = DiscreteKernel(static_cast<int>(first),
                            static_cast<int>(last - first + 1));
      for (long i = first; i <= last; ++i) taps(i) = t[i];
    }
    RenormalizeDiscreteKernel(taps);
    kernels(x) = std::move(taps);
  }
  if (point_sampled != nullptr) {
    *point_sampled += zero_kernels;
  } else {
    LogPointSampled(zero_kernels);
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
  kernel(largest) = SaturatingCast<DiscreteKernelType>(kernel(largest) +
                                                       (1 << kKernelQ) - sum);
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

bool IsKnownBoxDownsample(const ContinuousKernel& kernel, float rate_x,
                          float rate_y, int src_width, int src_height,
                          int dst_width, int dst_height) {
  if (kernel && !IsKernel(kernel, BoxKernel)) return false;
  if (dst_width <= 0 || dst_height <= 0) return false;
  // Below 2^23 every centre F * x + (F - 1) / 2 and every distance to it is
  // exact in float, which the argument below needs.
  constexpr int kExactLimit = 1 << 23;
  if (src_width >= kExactLimit || src_height >= kExactLimit) return false;
  const int factor = src_width / dst_width;
  if (factor < 2 || factor > 64 || (factor & (factor - 1)) != 0) return false;
  if (int64_t{factor} * dst_width != src_width ||
      int64_t{factor} * dst_height != src_height) {
    return false;
  }
  // With rate 1 / F the centre of output x is F * x + (F - 1) / 2; the box
  // stretched by F, and the area filter of peak F / 2 + 1 / 2, give weight 1
  // exactly to the F samples F * x ... F * x + F - 1 and 0 to all others, so
  // every table is F taps of 64 / F.
  const float rate = 1.0f / static_cast<float>(factor);
  return rate_x == rate && rate_y == rate;
}

}  // namespace vexa
