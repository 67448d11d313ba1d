#include "image_proc/resample_rows.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace vexa {
namespace resample_internal {
namespace {

// acc[i] += in[i]: a unit tap.
template <typename T, typename Acc>
void AddRow(const T* __restrict in, Acc* __restrict acc, ptrdiff_t n) {
  for (ptrdiff_t i = 0; i < n; ++i) acc[i] = static_cast<Acc>(acc[i] + static_cast<Acc>(in[i]));
}

// Sums are formed in unsigned types so that they wrap without undefined
// behaviour; `Signed` is how the finished sum is read.
template <typename T, typename Acc>
void Accumulate(const T* __restrict in, ptrdiff_t in_stride,
                const int8_t* __restrict taps, int num_taps,
                Acc* __restrict acc, ptrdiff_t n) {
  using Signed = std::make_signed_t<Acc>;
  auto tap = [&](int k) {
    return static_cast<Acc>(static_cast<Signed>(taps[k]));
  };
  {
    const Acc t0 = tap(0);
    for (ptrdiff_t i = 0; i < n; ++i) {
      acc[i] = static_cast<Acc>(t0 * static_cast<Acc>(in[i]));
    }
  }
  // Wrapping sums do not depend on the order of their terms, so taps are
  // taken four at a time to save accumulator loads and stores.
  int k = 1;
  for (; k + 3 < num_taps; k += 4) {
    const Acc t0 = tap(k), t1 = tap(k + 1), t2 = tap(k + 2), t3 = tap(k + 3);
    const T* __restrict r0 = in + k * in_stride;
    const T* __restrict r1 = r0 + in_stride;
    const T* __restrict r2 = r1 + in_stride;
    const T* __restrict r3 = r2 + in_stride;
    if (t0 == 1 && t1 == 1 && t2 == 1 && t3 == 1) {
      // Runs of unit taps (a box reduction by a factor that does not divide
      // 64: all taps 1 but the first) need no multiplies.
      AddRow(r0, acc, n);
      AddRow(r1, acc, n);
      AddRow(r2, acc, n);
      AddRow(r3, acc, n);
      continue;
    }
    for (ptrdiff_t i = 0; i < n; ++i) {
      acc[i] = static_cast<Acc>(
          acc[i] + t0 * static_cast<Acc>(r0[i]) + t1 * static_cast<Acc>(r1[i]) +
          t2 * static_cast<Acc>(r2[i]) + t3 * static_cast<Acc>(r3[i]));
    }
  }
  for (; k < num_taps; ++k) {
    const Acc t0 = tap(k);
    const T* __restrict r0 = in + k * in_stride;
    for (ptrdiff_t i = 0; i < n; ++i) {
      acc[i] = static_cast<Acc>(acc[i] + t0 * static_cast<Acc>(r0[i]));
    }
  }
}

template <typename Acc, typename T>
void Narrow(const Acc* __restrict acc, T* __restrict out, ptrdiff_t n) {
  using Signed = std::make_signed_t<Acc>;
  // Wide enough that adding the rounding bias cannot wrap.
  using Wide = std::conditional_t<(sizeof(Acc) < sizeof(int)), int, int64_t>;
  constexpr Wide kRound = 32;
  constexpr int kShift = 6;
  constexpr Wide kMaxValue = std::numeric_limits<T>::max();
  for (ptrdiff_t i = 0; i < n; ++i) {
    const Wide v =
        (static_cast<Wide>(static_cast<Signed>(acc[i])) + kRound) >> kShift;
    out[i] = static_cast<T>(v < 0 ? 0 : v > kMaxValue ? kMaxValue : v);
  }
}

}  // namespace

void AccumulateRows(const uint8_t* in, ptrdiff_t in_stride, const int8_t* taps,
                    int num_taps, uint16_t* acc, ptrdiff_t n) {
  Accumulate(in, in_stride, taps, num_taps, acc, n);
}

void AccumulateRows(const uint16_t* in, ptrdiff_t in_stride, const int8_t* taps,
                    int num_taps, uint32_t* acc, ptrdiff_t n) {
  Accumulate(in, in_stride, taps, num_taps, acc, n);
}

void NarrowRow(const uint16_t* acc, uint8_t* out, ptrdiff_t n) {
  Narrow(acc, out, n);
}

void NarrowRow(const uint32_t* acc, uint16_t* out, ptrdiff_t n) {
  Narrow(acc, out, n);
}

}  // namespace resample_internal
}  // namespace vexa
