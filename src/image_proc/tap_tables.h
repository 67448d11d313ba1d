// Quantised tap tables of the resampler (internal to image_proc).
//
// Given one axis, a filter and a rate, `BuildKernels` assigns each output index
// a short table of taps over a run of input indices, each tap a signed 8-bit
// value with 6 fraction bits; every table sums to 64 (= 1.0). The separable
// passes apply these tables, and `IsBoxDownsample` recognises tables that are
// exact box averages so that the generated box kernels can replace them.
//
//   AxisFilter fx;
//   if (!MakeAxisFilter(kernel, rate_x, &fx)) return false;
//   std::optional<DiscreteKernelArray> kx = BuildKernels(
//       nda::interval<>(0, src_width), nda::interval<>(0, dst_width), rate_x,
//       fx.kernel, fx.max_kernel_radius);
//   if (!kx) return false;
#ifndef VEXA_IMAGE_PROC_TAP_TABLES_H_
#define VEXA_IMAGE_PROC_TAP_TABLES_H_

#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

#include "absl/container/inlined_vector.h"
#include "image_proc/filter_kernels.h"
#include "nda/array.h"

namespace vexa {

// A plain filter function; used to recognise a `ContinuousKernel` that
// wraps exactly a given named filter.
using ContinuousKernelFuncPtr = float (*)(float);

// One tap; the value v stands for the weight v / 64.
using DiscreteKernelType = int8_t;

// Fraction bits of a tap.
constexpr int kKernelQ = 6;
// Filter radius, in input samples, at a scale of 1.
constexpr int kMaxKernelRadius = 4;

// Clamps `value` into the range of `To` and converts.
template <typename To, typename From>
To SaturatingCast(From value) {
  static_assert(std::is_integral<To>::value && std::is_integral<From>::value,
                "integer conversions only");
  using Limits = std::numeric_limits<To>;
  if (value < static_cast<From>(Limits::min())) return Limits::min();
  if (value > static_cast<From>(Limits::max())) return Limits::max();
  return static_cast<To>(value);
}

// The taps of one output sample over the input indices [min, min + extent).
// Up to 32 taps live inside the object.
class DiscreteKernel {
 public:
  DiscreteKernel() = default;
  // `extent` zero taps from input index `min`.
  DiscreteKernel(int min, int extent) : min_(min), taps_(extent, 0) {}

  int min() const { return min_; }
  int extent() const { return static_cast<int>(taps_.size()); }
  int max() const { return min_ + extent() - 1; }

  // The tap at input index i (absolute); not range checked.
  DiscreteKernelType& operator()(int i) { return taps_[i - min_]; }
  DiscreteKernelType operator()(int i) const { return taps_[i - min_]; }
  // The taps in index order.
  const DiscreteKernelType* data() const { return taps_.data(); }

 private:
  int min_ = 0;
  absl::InlinedVector<DiscreteKernelType, 32> taps_;
};

// One table per output index, over the output interval of the axis.
using DiscreteKernelArray =
    nda::array<DiscreteKernel, nda::shape<nda::dense_dim<>>>;

// True when `a` holds exactly the function pointer `b`; a callable that
// merely calls `b` does not match.
bool IsKernel(const ContinuousKernel& a, ContinuousKernelFuncPtr b);

// The filter of one axis for one rate.
struct AxisFilter {
  ContinuousKernel kernel;
  // min(1, rate): filters are stretched by the reduction factor.
  float kernel_scale = 1.0f;
  // Peak of the area filter, 0.5 / scale + 0.5 (used only by it).
  float kernel_peak = 1.0f;
  // Taps further than this from the rounded centre are dropped.
  int max_kernel_radius = kMaxKernelRadius;
  // A distance beyond which the filter is known to be zero (the area filter
  // and the named filters), infinity for a caller's own filter. Lets
  // BuildKernels skip evaluations that can only give zero.
  float support = std::numeric_limits<float>::infinity();
};

// Builds the axis filter for `rate` (output size over input size, > 0) from
// the caller's filter: an empty `kernel` gives the area filter, any other is
// evaluated at distance * scale. Returns false, with an ERROR line, when the
// rate is so small that the filter radius does not fit an int.
bool MakeAxisFilter(const ContinuousKernel& kernel, float rate,
                    AxisFilter* filter);

// One tap table per output index of `out` for the input indices `in`, the
// axis rate (> 0), filter and radius. Windows are clipped to `in` and the
// remaining weights renormalised. `support` (see AxisFilter) only saves
// work: the tables are the same as with an infinite one. Outputs whose
// weights all quantise to zero fall back to one tap of 64 (point sampling):
// their number is added to `*point_sampled` when given, otherwise one ERROR
// line (LogPointSampled) reports them. Returns nullopt, with an ERROR line,
// when a window's weights sum to a negative value, NaN or infinity (a
// caller's filter can do that; the named and area filters cannot).
std::optional<DiscreteKernelArray> BuildKernels(
    const nda::interval<>& in, const nda::interval<>& out, float rate,
    const ContinuousKernel& kernel, int max_kernel_radius,
    float support = std::numeric_limits<float>::infinity(),
    long* point_sampled = nullptr);

// The one ERROR line for `point_sampled` outputs that fell back to point
// sampling ("Kernel is identically zero. ..."); nothing when there are none.
// Callers that build several tables for one image log their sum once.
void LogPointSampled(long point_sampled);

// Adds the difference between 64 and the sum of the taps to the largest tap
// (by magnitude, the first one on ties), saturating at the int8 limits: the
// taps then sum to 64 unless that tap saturates.
void RenormalizeDiscreteKernel(DiscreteKernel& kernel);

// True when every table of `kernels` is the box of `factor` taps of
// 64 / factor starting at factor * x; an empty table set is a box. No table
// passes for factors above 64; factor 1 accepts only identity tables.
bool IsBoxDownsample(const DiscreteKernelArray& kernels, int factor);

// True when the tables of both axes are known, without building them, to
// pass IsBoxDownsample for one factor F of 2 to 64 that also divides the
// sizes exactly: `kernel` empty (area filter) or exactly `BoxKernel`, both
// rates exactly 1 / F (F a power of two), src sizes F times the dst sizes
// and below 2^23. A false result says nothing; build the tables then.
bool IsKnownBoxDownsample(const ContinuousKernel& kernel, float rate_x,
                          float rate_y, int src_width, int src_height,
                          int dst_width, int dst_height);

}  // namespace vexa

#endif  // VEXA_IMAGE_PROC_TAP_TABLES_H_
