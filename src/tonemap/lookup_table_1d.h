// A one-dimensional lookup table indexed directly by an integer code.
//
// Per-pixel kernels use these tables so they never evaluate a curve: a table
// with `num_input_bits` input bits holds 2^num_input_bits contiguous entries,
// entry i being f(i / (2^num_input_bits - 1)) scaled to the output range and
// rounded half up.
//
// Usage:
//   LookupTable1D<short, 12> table(&RawPipelineSaturationCurve, 12);
//   short v = table.at(code12);
#ifndef VEXA_TONEMAP_LOOKUP_TABLE_1D_H_
#define VEXA_TONEMAP_LOOKUP_TABLE_1D_H_

#include <cstdint>
#include <limits>
#include <vector>

#include "base/logging.h"

namespace vexa {

// A table of 2^num_input_bits entries of type T.
//
// Built from a function f on [0, 1] and a number of output bits: with
// i_max = 2^num_input_bits - 1 and v_max = 2^num_output_bits - 1, entry i is
// f(i / i_max) * v_max + 0.5 clamped to [0, v_max] and truncated. A NaN from
// f becomes 0, so every entry is a valid code. `v_max` must fit in T (a fatal
// check otherwise). Tables are immutable once built.
template <typename T, int num_input_bits>
class LookupTable1D {
 public:
  using OutputType = T;
  static_assert(num_input_bits >= 0 && num_input_bits <= 24,
                "LookupTable1D supports up to 24 input bits");

  template <typename Function>
  LookupTable1D(const Function& f, int num_output_bits) {
    CHECK_GE(num_output_bits, 0);
    CHECK_LT(num_output_bits, 63);
    const double v_max =
        static_cast<double>((int64_t{1} << num_output_bits) - 1);
    CHECK_LE(v_max, static_cast<double>(std::numeric_limits<T>::max()));
    const double i_max = static_cast<double>(size() - 1);
    values_.resize(size());
    for (int i = 0; i < size(); ++i) {
      // i_max is 0 for a one-entry table; sample f at 0 then.
      const double x = i_max > 0 ? i / i_max : 0.0;
      double v = static_cast<double>(f(x)) * v_max + 0.5;
      if (!(v >= 0.0)) v = 0.0;  // Also catches NaN.
      if (v > v_max) v = v_max;
      values_[i] = static_cast<T>(static_cast<int64_t>(v));
    }
  }

  // Number of entries, 2^num_input_bits.
  static constexpr int size() { return 1 << num_input_bits; }

  // Entry i; i must lie in [0, size()).
  T at(int i) const {
    DCHECK(i >= 0 && i < size());
    return values_[i];
  }

  // The size() contiguous entries.
  const T* values() const { return values_.data(); }

 private:
  std::vector<T> values_;
};

}  // namespace vexa

#endif  // VEXA_TONEMAP_LOOKUP_TABLE_1D_H_
