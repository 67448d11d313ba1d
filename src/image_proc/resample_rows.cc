#include "image_proc/resample_rows.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace vexa {
namespace resample_internal {
namespace {

// acc[i] += r0[i] + ... + r7[i]: eight unit taps in one pass over the
// accumulators.
template <typename T, typename Acc>
void AddRows8(const T* __restrict in, ptrdiff_t in_stride, Acc* __restrict acc, ptrdiff_t n) {
  const T* __restrict r0 = in;
  const T* __restrict r1 = r0 + in_stride;
  const T* __restrict r2 = r1 + in_stride;
  const T* __restrict r3 = r2 + in_stride;
  const T* __restrict r4 = r3 + in_stride;
  const T* __restrict r5 = r4 + in_stride;
  const T* __restrict r6 = r5 + in_stride;
  const T* __restrict r7 = r6 + in_stride;
  for (ptrdiff_t i = 0; i < n; ++i) {
    acc[i] = static_cast<Acc>(
        acc[i] + static_cast<Acc>(r0[i]) + static_cast<Acc>(r1[i]) + static_cast<Acc>(r2[i]) +
        static_cast<Acc>(r3[i]) + static_cast<Acc>(r4[i]) + static_cast<Acc>(r5[i]) +
        static_cast<Acc>(r6[i]) + static_cast<Acc>(r7[i]));
  }
}

// acc[i] += r0[i] + ... + r3[i]: four unit taps.
template <typename T, typename Acc>
void AddRows4(const T* __restrict in, ptrdiff_t in_stride, Acc* __restrict acc, ptrdiff_t n) {
  const T* __restrict r0 = in;
  const T* __restrict r1 = r0 + in_stride;
  const T* __restrict r2 = r1 + in_stride;
  const T* __restrict r3 = r2 + in_stride;
  for (ptrdiff_t i = 0; i < n; ++i) {
    acc[i] = static_cast<Acc>(acc[i] + static_cast<Acc>(r0[i]) + static_cast<Acc>(r1[i]) +
                              static_cast<Acc>(r2[i]) + static_cast<Acc>(r3[i]));
  }
}

bool UnitTaps(const int8_t* taps, int count) {
  for (int i = 0; i < count; ++i) {
    if (taps[i] != 1) return false;
  }
  return true;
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
    // Runs of unit taps (a box reduction by a factor that does not divide
    // 64: all taps 1 but the first) need no multiplies, and are added eight
    // or four rows per pass over the accumulators, not one: the 80 x 60
    // thumbnail of a 4000 x 3000 NV12 frame, one core of an 8-core x86-64
    // (AMD EPYC) under load, 1.34-1.37 -> 1.23-1.27 times libyuv's SSE4.1
    // box scaler in the same runs.
    if (k + 7 < num_taps && UnitTaps(taps + k, 8)) {
      AddRows8(in + k * in_stride, in_stride, acc, n);
      k += 4;
      continue;
    }
    if (UnitTaps(taps + k, 4)) {
      AddRows4(in + k * in_stride, in_stride, acc, n);
      continue;
    }
    const Acc t0 = tap(k), t1 = tap(k + 1), t2 = tap(k + 2), t3 = tap(k + 3);
    const T* __restrict r0 = in + k * in_stride;
    const T* __restrict r1 = r0 + in_stride;
    const T* __restrict r2 = r1 + in_stride;
    const T* __restrict r3 = r2 + in_stride;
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

// The 8-bit form stays in 16-bit lanes: a sum above 32735 saturates at
// 32767 when the bias is added, and any result above 255 clamps to 255
// either way, so min(s, 32735) + 32 gives the same samples as the wide add
// (every one of the 65536 sums is checked in resample_rows_test). The wide
// form's 32-bit lanes and repacking cost about 4 % of the 80 x 60
// thumbnail of a 4000 x 3000 NV12 frame.
void NarrowRow(const uint16_t* __restrict acc, uint8_t* __restrict out, ptrdiff_t n) {
  for (ptrdiff_t i = 0; i < n; ++i) {
    const int16_t s = static_cast<int16_t>(acc[i]);
    const int16_t v = static_cast<int16_t>((s < 32735 ? s : int16_t{32735}) + 32) >> 6;
    out[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

void NarrowRow(const uint32_t* acc, uint16_t* out, ptrdiff_t n) {
  Narrow(acc, out, n);
}

}  // namespace resample_internal
}  // namespace vexa
