// Multidimensional arrays: dimensions, shapes, non-owning views and owning
// arrays.
//
// A `dim` is an interval of indices (min, extent) and a stride in elements;
// each of the three may be fixed in the type or left `dynamic`. A `shape` is a
// list of dims, innermost first. `array_ref<T, Shape>` is a base pointer and a
// shape and never owns; `array<T, Shape, Alloc>` owns its elements the way
// `std::vector` does. The base pointer always addresses the element at the
// mins, so element (i0, i1, ...) lives at base + sum((i_d - min_d) * stride_d):
// with fixed mins and strides this is plain pointer arithmetic.
//
//   // A chunky RGB image: channel stride 1 fixed, other strides resolved.
//   using Shape = nda::shape<nda::dim<0>, nda::dim<0>, nda::dim<0, 3, 1>>;
//   nda::array<uint8_t, Shape> rgb(Shape(640, 480, 3));  // x stride 3, y 1920
//   rgb(10, 20, 1) = 255;
//   auto tile = rgb(nda::range(8, 16), nda::range(8, 16), nda::_);
//   tile.for_each_value([](uint8_t& v) { v = 0; });
//
// Strides left at `unresolved` when a view or array is built are filled in
// dimension order with the smallest stride at which the dimension does not
// overlap the dimensions already placed, which yields dense layouts.
//
// Broken preconditions that are cheap to test (a run-time value that
// contradicts a value fixed in the type, a crop outside the array, a size
// that overflows) end the process with a "Check failed: " line; element
// access is never checked.
#ifndef VEXA_NDA_ARRAY_H_
#define VEXA_NDA_ARRAY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace nda {

using index_t = std::ptrdiff_t;

// Marks a dim parameter (min, extent or stride) that is held at run time.
constexpr index_t dynamic = -9;
// The run-time stride of a dimension whose layout is not decided yet. It is
// the same value as `dynamic`, so a stride of -9 elements cannot be used.
constexpr index_t unresolved = dynamic;

namespace internal {

[[noreturn]] inline void CheckFailed(const char* file, int line,
                                     const char* condition) {
  std::fprintf(stderr, "%s:%d] Check failed: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

[[noreturn]] inline void ParamMismatch(const char* what, index_t value,
                                       index_t fixed) {
  std::fprintf(stderr,
               "Check failed: nda %s is %td but the type fixes it to %td\n",
               what, value, fixed);
  std::fflush(stderr);
  std::abort();
}

}  // namespace internal

#define NDA_CHECK(condition)   \
  ((condition) ? (void)0       \
               : ::nda::internal::CheckFailed(__FILE__, __LINE__, #condition))

namespace internal {

// One dim parameter: a constant when `Value` is fixed, a stored index
// otherwise. `Tag` keeps the three parameters of a dim distinct base types.
template <index_t Value, int Tag>
class param {
 public:
  param() = default;
  explicit param(index_t value) { set(value); }
  static constexpr index_t get() { return Value; }
  void set(index_t value) {
    if (value != Value) ParamMismatch(name(), value, Value);
  }

 private:
  static const char* name() {
    return Tag == 0 ? "min" : Tag == 1 ? "extent" : "stride";
  }
};

template <int Tag>
class param<dynamic, Tag> {
 public:
  param() = default;
  explicit param(index_t value) : value_(value) {}
  index_t get() const { return value_; }
  void set(index_t value) { value_ = value; }

 private:
  index_t value_ = 0;
};

constexpr index_t DefaultValue(index_t fixed, index_t otherwise) {
  return fixed == dynamic ? otherwise : fixed;
}

// True when a parameter fixed to `From` (or dynamic) always fits one fixed
// to `To` (or dynamic) without a run-time check.
constexpr bool ParamAlwaysFits(index_t from, index_t to) {
  return to == dynamic || from == to;
}

// Saturating |a| * b for non-negative b; used where strides are compared.
inline index_t AbsTimes(index_t a, index_t b) {
  const index_t abs_a = a < 0 ? -a : a;
  index_t result;
  if (__builtin_mul_overflow(abs_a, b, &result)) {
    return std::numeric_limits<index_t>::max();
  }
  return result;
}

}  // namespace internal

// Iterates over the indices of an interval.
class index_iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = index_t;
  using difference_type = index_t;
  using pointer = const index_t*;
  using reference = index_t;

  explicit index_iterator(index_t i) : i_(i) {}
  index_t operator*() const { return i_; }
  index_iterator& operator++() {
    ++i_;
    return *this;
  }
  index_iterator operator++(int) { return index_iterator(i_++); }
  bool operator==(const index_iterator& other) const { return i_ == other.i_; }
  bool operator!=(const index_iterator& other) const { return i_ != other.i_; }

 private:
  index_t i_;
};

// A range of indices [min, min + extent). Either bound may be fixed in the
// type. Used to crop arrays and as the index part of a dim.
template <index_t Min_ = dynamic, index_t Extent_ = dynamic>
class interval : private internal::param<Min_, 0>,
                 private internal::param<Extent_, 1> {
  using min_param = internal::param<Min_, 0>;
  using extent_param = internal::param<Extent_, 1>;

 public:
  static constexpr index_t Min = Min_;
  static constexpr index_t Extent = Extent_;

  interval()
      : min_param(internal::DefaultValue(Min_, 0)),
        extent_param(internal::DefaultValue(Extent_, 0)) {}
  interval(index_t min, index_t extent) : min_param(min), extent_param(extent) {}
  template <index_t M, index_t E>
  interval(const interval<M, E>& other)  // NOLINT: conversions are checked.
      : interval(other.min(), other.extent()) {}

  index_t min() const { return min_param::get(); }
  void set_min(index_t min) { min_param::set(min); }
  index_t extent() const { return extent_param::get(); }
  void set_extent(index_t extent) { extent_param::set(extent); }
  // The last index; min - 1 for an empty interval.
  index_t max() const { return min() + extent() - 1; }

  index_iterator begin() const { return index_iterator(min()); }
  index_iterator end() const {
    return index_iterator(min() + (extent() > 0 ? extent() : 0));
  }

  bool is_in_range(index_t i) const { return min() <= i && i <= max(); }
  // True when `other` lies inside this interval; an empty one always does.
  template <index_t M, index_t E>
  bool is_in_range(const interval<M, E>& other) const {
    return other.extent() <= 0 ||
           (min() <= other.min() && other.max() <= max());
  }

  template <index_t M, index_t E>
  bool operator==(const interval<M, E>& other) const {
    return min() == other.min() && extent() == other.extent();
  }
  template <index_t M, index_t E>
  bool operator!=(const interval<M, E>& other) const {
    return !(*this == other);
  }
};

// The interval [begin, end).
inline interval<> range(index_t begin, index_t end) {
  return interval<>(begin, end - begin);
}

// Selects a whole dimension in a crop: `image(nda::_, nda::range(0, 8))`.
struct all_t {};
constexpr all_t all{};
constexpr all_t _{};

// A dimension: an interval of indices and the distance between consecutive
// elements, in elements (negative strides run backwards in memory).
template <index_t Min_ = dynamic, index_t Extent_ = dynamic,
          index_t Stride_ = dynamic>
class dim : public interval<Min_, Extent_>,
            private internal::param<Stride_, 2> {
  using base_interval = interval<Min_, Extent_>;
  using stride_param = internal::param<Stride_, 2>;

  template <index_t M, index_t E, index_t S>
  static constexpr bool always_fits() {
    return internal::ParamAlwaysFits(M, Min_) &&
           internal::ParamAlwaysFits(E, Extent_) &&
           internal::ParamAlwaysFits(S, Stride_);
  }

 public:
  static constexpr index_t Stride = Stride_;
  // The stride a dim gets when none is given.
  static constexpr index_t DefaultStride =
      internal::DefaultValue(Stride_, unresolved);

  dim() : base_interval(), stride_param(DefaultStride) {}
  // A dim of `extent` indices from the default min (0 unless fixed).
  dim(index_t extent)  // NOLINT: shapes are written as lists of extents.
      : base_interval(internal::DefaultValue(Min_, 0), extent),
        stride_param(DefaultStride) {}
  dim(index_t min, index_t extent, index_t stride = DefaultStride)
      : base_interval(min, extent), stride_param(stride) {}

  template <index_t M, index_t E, index_t S,
            std::enable_if_t<always_fits<M, E, S>(), int> = 0>
  dim(const dim<M, E, S>& other)  // NOLINT
      : dim(other.min(), other.extent(), other.stride()) {}
  template <index_t M, index_t E, index_t S,
            std::enable_if_t<!always_fits<M, E, S>(), int> = 0>
  explicit dim(const dim<M, E, S>& other)
      : dim(other.min(), other.extent(), other.stride()) {}

  index_t stride() const { return stride_param::get(); }
  void set_stride(index_t stride) { stride_param::set(stride); }

  // Offset of index `i` from the element at the min.
  index_t flat_offset(index_t i) const { return (i - this->min()) * stride(); }

  template <index_t M, index_t E, index_t S>
  bool operator==(const dim<M, E, S>& other) const {
    return this->min() == other.min() && this->extent() == other.extent() &&
           stride() == other.stride();
  }
  template <index_t M, index_t E, index_t S>
  bool operator!=(const dim<M, E, S>& other) const {
    return !(*this == other);
  }
};

// A dim whose elements are adjacent.
template <index_t Min = dynamic, index_t Extent = dynamic>
using dense_dim = dim<Min, Extent, 1>;
// A dim with a fixed stride.
template <index_t Stride>
using strided_dim = dim<dynamic, dynamic, Stride>;

namespace internal {

template <index_t M, index_t E>
std::true_type IsIntervalImpl(const interval<M, E>*);
std::false_type IsIntervalImpl(...);
template <class T>
constexpr bool is_interval =
    decltype(IsIntervalImpl(std::declval<const std::decay_t<T>*>()))::value;

// Plain (unscoped) enums count as indices too, so named channels such as
// `map(x, y, kWeightChannel)` index rather than crop.
template <class T>
constexpr bool is_index =
    std::is_integral<std::decay_t<T>>::value ||
    (std::is_enum<std::decay_t<T>>::value &&
     std::is_convertible<std::decay_t<T>, index_t>::value);

template <class... Ts>
constexpr bool all_indices = (is_index<Ts> && ...);

template <class From, class To>
struct dims_always_fit;
template <index_t M1, index_t E1, index_t S1, index_t M2, index_t E2,
          index_t S2>
struct dims_always_fit<dim<M1, E1, S1>, dim<M2, E2, S2>> {
  static constexpr bool value = ParamAlwaysFits(M1, M2) &&
                                ParamAlwaysFits(E1, E2) &&
                                ParamAlwaysFits(S1, S2);
};

// Whether a dimension of stride `a` and extent `ea` shares addresses with
// one of stride `b` and extent `eb`: they do not when one steps over the
// whole footprint of the other.
inline bool DimsOverlap(index_t a, index_t ea, index_t b, index_t eb) {
  if (ea <= 0 || eb <= 0) return false;
  const index_t abs_a = a < 0 ? -a : a;
  const index_t abs_b = b < 0 ? -b : b;
  return !(abs_a >= AbsTimes(b, eb) || abs_b >= AbsTimes(a, ea));
}

// Replaces every `unresolved` stride, in dimension order, by the smallest
// stride at which that dimension overlaps none of the dimensions whose
// strides are already known. The candidates are 1 and the footprint
// |stride| * extent of every known dimension; the largest footprint never
// overlaps, so one always fits.
template <size_t Rank>
void ResolveStrides(std::array<index_t, Rank>& strides,
                    const std::array<index_t, Rank>& extents) {
  std::array<bool, Rank> known{};
  for (size_t d = 0; d < Rank; ++d) known[d] = strides[d] != unresolved;
  for (size_t d = 0; d < Rank; ++d) {
    if (known[d]) continue;
    index_t best = std::numeric_limits<index_t>::max();
    auto consider = [&](index_t candidate) {
      if (candidate >= best) return;
      for (size_t j = 0; j < Rank; ++j) {
        if (known[j] &&
            DimsOverlap(candidate, extents[d], strides[j], extents[j])) {
          return;
        }
      }
      best = candidate;
    };
    consider(1);
    for (size_t j = 0; j < Rank; ++j) {
      if (known[j] && extents[j] > 0) consider(AbsTimes(strides[j], extents[j]));
    }
    strides[d] = best;
    known[d] = true;
  }
}

}  // namespace internal

// A list of dims, innermost (fastest varying) first. For images the dims
// are x (column), y (row) and c (channel).
template <class... Dims>
class shape {
 public:
  using dims_type = std::tuple<Dims...>;
  static constexpr size_t rank() { return sizeof...(Dims); }
  using index_type = std::array<index_t, sizeof...(Dims)>;

 private:
  template <class... Other>
  static constexpr bool always_fits() {
    return (internal::dims_always_fit<Other, Dims>::value && ...);
  }

 public:
  template <size_t R = sizeof...(Dims), std::enable_if_t<(R > 0), int> = 0>
  shape() {}
  shape(const Dims&... dims) : dims_(dims...) {}  // NOLINT
  explicit shape(const dims_type& dims) : dims_(dims) {}

  template <class... Other,
            std::enable_if_t<sizeof...(Other) == sizeof...(Dims) &&
                                 always_fits<Other...>(),
                             int> = 0>
  shape(const shape<Other...>& other)  // NOLINT
      : dims_(other.dims()) {}
  template <class... Other,
            std::enable_if_t<sizeof...(Other) == sizeof...(Dims) &&
                                 !always_fits<Other...>(),
                             int> = 0>
  explicit shape(const shape<Other...>& other)
      : shape(other, std::index_sequence_for<Dims...>()) {}

  const dims_type& dims() const { return dims_; }

  template <size_t D>
  const std::tuple_element_t<D, dims_type>& dim() const {
    return std::get<D>(dims_);
  }
  template <size_t D>
  std::tuple_element_t<D, dims_type>& dim() {
    return std::get<D>(dims_);
  }

  const auto& x() const { return dim<0>(); }
  auto& x() { return dim<0>(); }
  const auto& y() const { return dim<1>(); }
  auto& y() { return dim<1>(); }
  const auto& c() const { return dim<2>(); }
  auto& c() { return dim<2>(); }
  index_t width() const { return dim<0>().extent(); }
  index_t height() const { return dim<1>().extent(); }
  index_t channels() const { return dim<2>().extent(); }

  // Offset of an element from the element at the mins.
  template <class... Indices>
  index_t operator()(Indices... indices) const {
    static_assert(sizeof...(Indices) == rank(), "wrong number of indices");
    return Offset(std::index_sequence_for<Dims...>(), indices...);
  }
  index_t operator[](const index_type& indices) const {
    return OffsetOf(indices, std::index_sequence_for<Dims...>());
  }

  template <class... Indices>
  bool is_in_range(Indices... indices) const {
    static_assert(sizeof...(Indices) == rank(), "wrong number of indices");
    return InRange(std::index_sequence_for<Dims...>(), indices...);
  }

  index_type min() const { return std::apply(
        [](const auto&... d) { return index_type{d.min()...}; }, dims_); }
  index_type extent() const { return std::apply(
        [](const auto&... d) { return index_type{d.extent()...}; }, dims_); }
  index_type stride() const { return std::apply(
        [](const auto&... d) { return index_type{d.stride()...}; }, dims_); }

  // True when some dimension has no indices.
  bool empty() const {
    return std::apply(
        [](const auto&... d) { return ((d.extent() <= 0) || ... || false); },
        dims_);
  }
  // The number of elements: the product of the extents, 0 when empty.
  index_t size() const {
    if (empty()) return 0;
    return std::apply(
        [](const auto&... d) { return (index_t{1} * ... * d.extent()); },
        dims_);
  }

  bool is_resolved() const {
    return std::apply(
        [](const auto&... d) {
          return ((d.stride() != unresolved) && ... && true);
        },
        dims_);
  }
  // Gives every unresolved stride a value (see the file comment).
  void resolve() {
    if (is_resolved()) return;
    index_type strides = stride();
    internal::ResolveStrides(strides, extent());
    size_t d = 0;
    std::apply(
        [&](auto&... dims) { ((dims.set_stride(strides[d]), ++d), ...); },
        dims_);
  }

  // The lowest and highest element offsets from the element at the mins;
  // both 0 for an empty shape.
  index_t flat_min() const {
    if (empty()) return 0;
    index_t result = 0;
    std::apply(
        [&](const auto&... d) {
          ((result += d.stride() < 0 ? (d.extent() - 1) * d.stride() : 0),
           ...);
        },
        dims_);
    return result;
  }
  index_t flat_max() const {
    if (empty()) return 0;
    index_t result = 0;
    std::apply(
        [&](const auto&... d) {
          ((result += d.stride() > 0 ? (d.extent() - 1) * d.stride() : 0),
           ...);
        },
        dims_);
    return result;
  }
  // The number of elements an allocation for this shape needs:
  // 1 + sum(|stride| * (extent - 1)), or 0 when the shape is empty. A size
  // that does not fit in index_t is a fatal check.
  index_t flat_extent() const {
    if (empty()) return 0;
    index_t result = 1;
    bool overflow = false;
    std::apply(
        [&](const auto&... d) {
          ((overflow = overflow || AddFootprint(d, result)), ...);
        },
        dims_);
    NDA_CHECK(!overflow && "array size overflows");
    return result;
  }

  template <class... Other>
  bool operator==(const shape<Other...>& other) const {
    static_assert(sizeof...(Other) == rank(), "shapes of different ranks");
    return Equal(other, std::index_sequence_for<Dims...>());
  }
  template <class... Other>
  bool operator!=(const shape<Other...>& other) const {
    return !(*this == other);
  }

 private:
  template <class... Other, size_t... Is>
  shape(const shape<Other...>& other, std::index_sequence<Is...>)
      : dims_(Dims(other.template dim<Is>())...) {}

  template <size_t... Is, class... Indices>
  index_t Offset(std::index_sequence<Is...>, Indices... indices) const {
    return (index_t{0} + ... +
            std::get<Is>(dims_).flat_offset(static_cast<index_t>(indices)));
  }
  template <size_t... Is>
  index_t OffsetOf(const index_type& indices,
                   std::index_sequence<Is...>) const {
    return (index_t{0} + ... + std::get<Is>(dims_).flat_offset(indices[Is]));
  }
  template <size_t... Is, class... Indices>
  bool InRange(std::index_sequence<Is...>, Indices... indices) const {
    return (std::get<Is>(dims_).is_in_range(static_cast<index_t>(indices)) &&
            ... && true);
  }
  template <class... Other, size_t... Is>
  bool Equal(const shape<Other...>& other, std::index_sequence<Is...>) const {
    return ((std::get<Is>(dims_) == other.template dim<Is>()) && ... && true);
  }
  template <class D>
  static bool AddFootprint(const D& d, index_t& total) {
    const index_t stride = d.stride() < 0 ? -d.stride() : d.stride();
    index_t footprint;
    if (__builtin_mul_overflow(stride, d.extent() - 1, &footprint)) return true;
    return __builtin_add_overflow(total, footprint, &total);
  }

  dims_type dims_;
};

template <class... Dims>
shape<Dims...> make_shape(const Dims&... dims) {
  return shape<Dims...>(dims...);
}

namespace internal {

template <class T>
struct shape_of_tuple;
template <class... Dims>
struct shape_of_tuple<std::tuple<Dims...>> {
  using type = shape<Dims...>;
};

template <size_t Rank, class Dim>
struct repeat_dim {
  template <class... Rest>
  using with = typename repeat_dim<Rank - 1, Dim>::template with<Dim, Rest...>;
};
template <class Dim>
struct repeat_dim<0, Dim> {
  template <class... Rest>
  using with = shape<Rest...>;
};

}  // namespace internal

// A shape of `Rank` fully dynamic dims.
template <size_t Rank>
using shape_of_rank = typename internal::repeat_dim<Rank, dim<>>::template with<>;
namespace internal {
template <class Dim, class Shape>
struct prepend_dim;
template <class Dim, class... Dims>
struct prepend_dim<Dim, shape<Dims...>> {
  using type = shape<Dim, Dims...>;
};
}  // namespace internal

// A shape of `Rank` >= 1 dims whose innermost dimension has stride 1.
template <size_t Rank>
using dense_shape =
    typename internal::prepend_dim<dense_dim<>, shape_of_rank<Rank - 1>>::type;

namespace internal {

// Result of one crop argument applied to one dim: an index removes the
// dimension (and moves the base to that index), an interval keeps it with
// the new bounds, `_` keeps it unchanged.
template <class Dim, class Arg>
struct crop_dim;

template <class Dim>
struct crop_dim<Dim, index_t> {
  using type = std::tuple<>;
  static type make(const Dim& d, index_t i, index_t& offset) {
    NDA_CHECK(d.is_in_range(i) && "slice index outside the array");
    offset += d.flat_offset(i);
    return type();
  }
};

template <class Dim>
struct crop_dim<Dim, all_t> {
  using type = std::tuple<Dim>;
  static type make(const Dim& d, all_t, index_t&) { return type(d); }
};

template <class Dim, index_t M, index_t E>
struct crop_dim<Dim, interval<M, E>> {
  using result_dim = dim<M, E, Dim::Stride>;
  using type = std::tuple<result_dim>;
  static type make(const Dim& d, const interval<M, E>& i, index_t& offset) {
    NDA_CHECK(d.is_in_range(i) && "crop outside the array");
    if (i.extent() > 0) offset += d.flat_offset(i.min());
    return type(result_dim(i.min(), i.extent(), d.stride()));
  }
};

inline index_t NormalizeCropArg(index_t i) { return i; }
inline all_t NormalizeCropArg(all_t a) { return a; }
template <index_t M, index_t E>
interval<M, E> NormalizeCropArg(const interval<M, E>& i) {
  return i;
}

// A loop nest over one or two arrays of the same extents, in the order
// that suits memory: dimensions sorted by the first array's |stride|, with
// dimensions of one index dropped and dimensions that continue each other in
// every array fused. A dense interleaved image becomes one loop per row (or
// one loop in all), whichever dimension its channels are.
template <size_t Rank, size_t N>
struct LoopNest {
  std::array<index_t, Rank> extent;
  std::array<std::array<index_t, Rank>, N> stride;
  size_t rank = Rank;

  void Optimize() {
    // Single indices contribute nothing to the addresses.
    size_t kept = 0;
    for (size_t d = 0; d < rank; ++d) {
      if (extent[d] != 1) Move(d, kept++);
    }
    if (kept == 0) {
      extent[0] = 1;
      for (size_t k = 0; k < N; ++k) stride[k][0] = 0;
      kept = 1;
    }
    rank = kept;
    for (size_t i = 1; i < rank; ++i) {
      for (size_t j = i; j > 0 && Abs(stride[0][j]) < Abs(stride[0][j - 1]);
           --j) {
        Swap(j, j - 1);
      }
    }
    size_t out = 0;
    for (size_t d = 1; d < rank; ++d) {
      bool fuse = true;
      for (size_t k = 0; k < N; ++k) {
        fuse = fuse && stride[k][d] == stride[k][out] * extent[out];
      }
      if (fuse) {
        extent[out] *= extent[d];
      } else {
        Move(d, ++out);
      }
    }
    rank = out + 1;
  }

 private:
  static index_t Abs(index_t v) { return v < 0 ? -v : v; }
  void Move(size_t from, size_t to) {
    extent[to] = extent[from];
    for (size_t k = 0; k < N; ++k) stride[k][to] = stride[k][from];
  }
  void Swap(size_t a, size_t b) {
    std::swap(extent[a], extent[b]);
    for (size_t k = 0; k < N; ++k) std::swap(stride[k][a], stride[k][b]);
  }
};

template <size_t Rank, class T, class Fn>
void VisitValues(const LoopNest<Rank, 1>& nest, size_t d, T* p, Fn& fn) {
  const index_t extent = nest.extent[d];
  const index_t stride = nest.stride[0][d];
  if (d == 0) {
    if (stride == 1) {
      for (index_t i = 0; i < extent; ++i) fn(p[i]);
    } else {
      for (index_t i = 0; i < extent; ++i) fn(p[i * stride]);
    }
    return;
  }
  for (index_t i = 0; i < extent; ++i) {
    VisitValues(nest, d - 1, p + i * stride, fn);
  }
}

template <size_t Rank, class TA, class TB, class Fn>
void VisitPairs(const LoopNest<Rank, 2>& nest, size_t d, TA* a, TB* b,
                Fn& fn) {
  const index_t extent = nest.extent[d];
  const index_t stride_a = nest.stride[0][d];
  const index_t stride_b = nest.stride[1][d];
  if (d == 0) {
    if (stride_a == 1 && stride_b == 1) {
      for (index_t i = 0; i < extent; ++i) fn(a[i], b[i]);
    } else {
      for (index_t i = 0; i < extent; ++i) fn(a[i * stride_a], b[i * stride_b]);
    }
    return;
  }
  for (index_t i = 0; i < extent; ++i) {
    VisitPairs(nest, d - 1, a + i * stride_a, b + i * stride_b, fn);
  }
}

// Copies rows whose elements are adjacent in both arrays with memcpy.
template <size_t Rank, class TD, class TS>
void CopyValues(const LoopNest<Rank, 2>& nest, size_t d, TD* dst,
                const TS* src) {
  const index_t extent = nest.extent[d];
  const index_t stride_d = nest.stride[0][d];
  const index_t stride_s = nest.stride[1][d];
  if (d == 0) {
    if constexpr (std::is_same<std::remove_const_t<TS>, TD>::value &&
                  std::is_trivially_copyable<TD>::value) {
      if (stride_d == 1 && stride_s == 1) {
        std::memcpy(dst, src, sizeof(TD) * extent);
        return;
      }
    }
    for (index_t i = 0; i < extent; ++i) dst[i * stride_d] = src[i * stride_s];
    return;
  }
  for (index_t i = 0; i < extent; ++i) {
    CopyValues(nest, d - 1, dst + i * stride_d, src + i * stride_s);
  }
}

template <class ShapeA, class... Shapes>
LoopNest<ShapeA::rank(), 1 + sizeof...(Shapes)> MakeLoopNest(
    const ShapeA& a, const Shapes&... others) {
  LoopNest<ShapeA::rank(), 1 + sizeof...(Shapes)> nest;
  nest.extent = a.extent();
  nest.stride = {a.stride(), others.stride()...};
  nest.Optimize();
  return nest;
}

// Whether every index of `inner` is also an index of `outer` (same rank).
template <class OuterShape, class InnerShape>
bool Covers(const OuterShape& outer, const InnerShape& inner) {
  const auto outer_min = outer.min();
  const auto outer_extent = outer.extent();
  const auto inner_min = inner.min();
  const auto inner_extent = inner.extent();
  for (size_t i = 0; i < InnerShape::rank(); ++i) {
    if (inner_min[i] < outer_min[i] ||
        inner_min[i] + inner_extent[i] > outer_min[i] + outer_extent[i]) {
      return false;
    }
  }
  return true;
}

template <size_t D, class Shape, class Fn, class... Outer>
void ForAllIndicesIn(const Shape& shape, Fn& fn, Outer... outer) {
  const auto& d = shape.template dim<D>();
  const index_t end = d.min() + d.extent();
  for (index_t i = d.min(); i < end; ++i) {
    if constexpr (D == 0) {
      fn(i, outer...);
    } else {
      ForAllIndicesIn<D - 1>(shape, fn, i, outer...);
    }
  }
}

}  // namespace internal

// Calls fn(i0, i1, ...) for every index of `shape`, dimension 0 fastest.
template <class Shape, class Fn>
void for_all_indices(const Shape& shape, Fn&& fn) {
  if constexpr (Shape::rank() == 0) {
    fn();
  } else {
    internal::ForAllIndicesIn<Shape::rank() - 1>(shape, fn);
  }
}

// Calls fn(index) with the indices of `shape` as one `index_type` array,
// dimension 0 fastest.
template <class Shape, class Fn>
void for_each_index(const Shape& shape, Fn&& fn) {
  for_all_indices(shape, [&](auto... indices) {
    fn(typename Shape::index_type{indices...});
  });
}

template <class T, class Shape>
class array_ref;

template <class T, class Shape>
array_ref<T, Shape> make_array_ref(T* base, const Shape& shape) {
  return array_ref<T, Shape>(base, shape);
}

// A view of elements somebody else owns: a pointer to the element at the
// mins and a shape. Copying a view copies the pointer and the shape.
template <class T, class Shape>
class array_ref {
 public:
  using value_type = T;
  using reference = T&;
  using pointer = T*;
  using shape_type = Shape;
  using index_type = typename Shape::index_type;
  static constexpr size_t rank() { return Shape::rank(); }

 private:
  template <class U, class OtherShape>
  static constexpr bool implicitly_from() {
    return std::is_convertible<U*, T*>::value &&
           std::is_convertible<OtherShape, Shape>::value;
  }
  template <class U, class OtherShape>
  static constexpr bool explicitly_from() {
    return std::is_convertible<U*, T*>::value &&
           !std::is_convertible<OtherShape, Shape>::value &&
           std::is_constructible<Shape, OtherShape>::value;
  }

 public:
  // An empty view: no elements, default shape.
  array_ref() : base_(nullptr) { shape_.resolve(); }
  // A view of the elements at `base` laid out as `shape`; unresolved strides
  // are resolved.
  array_ref(T* base, const Shape& shape) : base_(base), shape_(shape) {
    shape_.resolve();
  }

  // Conversions: to const elements, and to shapes with more dynamic
  // parameters are implicit; conversions that test a value fixed in the
  // target type are explicit and a mismatch is a fatal check.
  template <class U, class OtherShape,
            std::enable_if_t<implicitly_from<U, OtherShape>(), int> = 0>
  array_ref(const array_ref<U, OtherShape>& other)  // NOLINT
      : base_(other.base()), shape_(other.shape()) {}
  template <class U, class OtherShape,
            std::enable_if_t<explicitly_from<U, OtherShape>(), int> = 0>
  explicit array_ref(const array_ref<U, OtherShape>& other)
      : base_(other.base()), shape_(other.shape()) {}

  // The element at the given indices; not range checked.
  template <class... Indices,
            std::enable_if_t<sizeof...(Indices) == Shape::rank() &&
                                 internal::all_indices<Indices...>,
                             int> = 0>
  T& operator()(Indices... indices) const {
    return base_[shape_(indices...)];
  }
  T& operator[](const index_type& indices) const {
    return base_[shape_[indices]];
  }

  // A sub-view: each argument is an index (the dimension is dropped), an
  // interval (the dimension is cropped and keeps its absolute indices) or
  // `nda::_` (the dimension is kept). Crops outside the view are fatal.
  template <class... Args,
            std::enable_if_t<sizeof...(Args) == Shape::rank() &&
                                 !internal::all_indices<Args...>,
                             int> = 0>
  auto operator()(const Args&... args) const {
    return Crop(std::index_sequence_for<Args...>(),
                internal::NormalizeCropArg(args)...);
  }

  // The element at the mins.
  T* base() const { return base_; }
  const Shape& shape() const { return shape_; }

  template <size_t D>
  const auto& dim() const {
    return shape_.template dim<D>();
  }
  const auto& x() const { return shape_.x(); }
  const auto& y() const { return shape_.y(); }
  const auto& c() const { return shape_.c(); }
  index_t width() const { return shape_.width(); }
  index_t height() const { return shape_.height(); }
  index_t channels() const { return shape_.channels(); }
  index_t size() const { return shape_.size(); }
  // True when the view has no base pointer or no elements.
  bool empty() const { return base_ == nullptr || shape_.empty(); }

  const array_ref& ref() const { return *this; }
  array_ref<const T, Shape> cref() const {
    return array_ref<const T, Shape>(base_, shape_);
  }

  // Calls fn(element&) once for every element, in an order chosen for
  // memory locality (smallest stride innermost).
  template <class Fn>
  void for_each_value(Fn&& fn) const {
    if (empty()) return;
    if constexpr (rank() == 0) {
      fn(*base_);
    } else {
      const auto nest = internal::MakeLoopNest(shape_);
      internal::VisitValues(nest, nest.rank - 1, base_, fn);
    }
  }

 private:
  template <size_t... Is, class... Args>
  auto Crop(std::index_sequence<Is...>, const Args&... args) const {
    index_t offset = 0;
    auto dims = std::tuple_cat(
        internal::crop_dim<std::tuple_element_t<Is, typename Shape::dims_type>,
                           Args>::make(shape_.template dim<Is>(), args,
                                       offset)...);
    using result_shape = typename internal::shape_of_tuple<decltype(dims)>::type;
    T* base = base_ == nullptr ? nullptr : base_ + offset;
    return array_ref<T, result_shape>(base, result_shape(dims));
  }

  T* base_;
  Shape shape_;
};

// Copies every element of `dst`'s domain from the element of `src` at the
// same indices. `src` must cover `dst`'s domain (fatal check). Both may be
// arrays or views.
template <class Src, class Dst>
void copy(const Src& src, Dst&& dst) {
  const auto s = src.cref();
  const auto d = dst.ref();
  using DstShape = typename std::decay_t<decltype(d)>::shape_type;
  constexpr size_t rank = DstShape::rank();
  static_assert(std::decay_t<decltype(s)>::rank() == rank,
                "copy between arrays of different ranks");
  if (d.empty()) return;
  NDA_CHECK(s.base() != nullptr && "copy from an empty array");
  const bool covered = internal::Covers(s.shape(), d.shape());
  NDA_CHECK(covered && "copy source does not cover the destination");
  if constexpr (rank == 0) {
    *d.base() = *s.base();
  } else {
    const auto nest = internal::MakeLoopNest(d.shape(), s.shape());
    internal::CopyValues(nest, nest.rank - 1, d.base(),
                         s.base() + s.shape()[d.shape().min()]);
  }
}

// Sets every element of `dst` to `value`.
template <class Dst, class T>
void fill(Dst&& dst, const T& value) {
  dst.ref().for_each_value([&](auto& v) { v = value; });
}

// Calls fn(a_element, b_element) for every index of `a`, in an order chosen
// for memory locality; `b` must cover `a`'s domain.
template <class A, class B, class Fn>
void for_each_value(A&& a, B&& b, Fn&& fn) {
  const auto ra = a.ref();
  const auto rb = b.ref();
  constexpr size_t rank = std::decay_t<decltype(ra)>::rank();
  if (ra.empty()) return;
  const bool covered =
      rb.base() != nullptr && internal::Covers(rb.shape(), ra.shape());
  NDA_CHECK(covered && "second array does not cover the first");
  if constexpr (rank == 0) {
    fn(*ra.base(), *rb.base());
  } else {
    const auto nest = internal::MakeLoopNest(ra.shape(), rb.shape());
    internal::VisitPairs(nest, nest.rank - 1, ra.base(),
                         rb.base() + rb.shape()[ra.shape().min()], fn);
  }
}

// An array that owns its elements, allocated through `Alloc` (a standard
// allocator). Elements are built with the allocator's `construct`, so an
// allocator whose `construct` does nothing leaves them uninitialised.
//
// Allocation holds 1 + sum(|stride| * (extent - 1)) elements (nothing for an
// empty shape); the base pointer is placed so that negative strides stay
// inside the block. Copies keep the source's shape (strides included) and
// take their allocator from `select_on_container_copy_construction`; copy
// assignment reuses the buffer when the shapes are equal. Move assignment
// exchanges everything, the allocator included when it propagates.
template <class T, class Shape, class Alloc = std::allocator<T>>
class array {
  using alloc_traits = std::allocator_traits<Alloc>;

 public:
  using value_type = T;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using shape_type = Shape;
  using allocator_type = Alloc;
  using index_type = typename Shape::index_type;
  static constexpr size_t rank() { return Shape::rank(); }

  // An array of the default shape (empty unless every extent is fixed).
  array() : array(Shape()) {}
  explicit array(const Alloc& alloc) : array(Shape(), alloc) {}
  explicit array(const Shape& shape, const Alloc& alloc = Alloc())
      : alloc_(alloc), shape_(shape) {
    Allocate();
  }
  // An array whose elements are copies of `value`.
  array(const Shape& shape, const T& value, const Alloc& alloc = Alloc())
      : array(shape, alloc) {
    fill(*this, value);
  }

  array(const array& other)
      : alloc_(alloc_traits::select_on_container_copy_construction(
            other.alloc_)) {
    Assign(other);
  }
  array(const array& other, const Alloc& alloc) : alloc_(alloc) {
    Assign(other);
  }
  array(array&& other) noexcept : alloc_(std::move(other.alloc_)) {
    TakeFrom(other);
  }
  // Takes over `other`'s elements when the allocators are equal; otherwise
  // allocates through `alloc` and copies, and `other` keeps its elements.
  array(array&& other, const Alloc& alloc) : alloc_(alloc) {
    if (alloc_ == other.alloc_) {
      TakeFrom(other);
    } else {
      Assign(other);
    }
  }

  array& operator=(const array& other) {
    if (this == &other) return *this;
    if constexpr (alloc_traits::propagate_on_container_copy_assignment::value) {
      if (alloc_ != other.alloc_) {
        Release();
        alloc_ = other.alloc_;
      }
    }
    Assign(other);
    return *this;
  }
  array& operator=(array&& other) noexcept(
      alloc_traits::propagate_on_container_move_assignment::value ||
      alloc_traits::is_always_equal::value) {
    if (this == &other) return *this;
    if constexpr (alloc_traits::propagate_on_container_move_assignment::value) {
      using std::swap;
      swap(alloc_, other.alloc_);
      SwapStorage(other);
    } else {
      if (alloc_ == other.alloc_) {
        SwapStorage(other);
      } else {
        Assign(other);
      }
    }
    return *this;
  }

  ~array() { Release(); }

  const Alloc& get_allocator() const { return alloc_; }

  // Frees the elements; the dynamic extents become 0.
  void clear() {
    Release();
    ClearExtents(shape_);
  }

  // Re-describes the allocated elements without reallocating: the base
  // moves by `offset` elements and the shape becomes `new_shape`, whose
  // elements must lie inside the allocation (fatal check). The whole block
  // is still released at the end.
  void set_shape(const Shape& new_shape, index_t offset = 0) {
    Shape resolved = new_shape;
    resolved.resolve();
    if (!resolved.empty()) {
      NDA_CHECK(buffer_ != nullptr && "set_shape of an unallocated array");
      const index_t base_offset = (base_ - buffer_) + offset;
      NDA_CHECK(base_offset + resolved.flat_min() >= 0 &&
                base_offset + resolved.flat_max() <
                    static_cast<index_t>(buffer_size_) &&
                "set_shape outside the allocation");
      base_ += offset;
    }
    shape_ = resolved;
  }

  template <class... Indices,
            std::enable_if_t<sizeof...(Indices) == Shape::rank() &&
                                 internal::all_indices<Indices...>,
                             int> = 0>
  T& operator()(Indices... indices) {
    return base_[shape_(indices...)];
  }
  template <class... Indices,
            std::enable_if_t<sizeof...(Indices) == Shape::rank() &&
                                 internal::all_indices<Indices...>,
                             int> = 0>
  const T& operator()(Indices... indices) const {
    return base_[shape_(indices...)];
  }
  T& operator[](const index_type& indices) { return base_[shape_[indices]]; }
  const T& operator[](const index_type& indices) const {
    return base_[shape_[indices]];
  }
  // Sub-views, as array_ref::operator().
  template <class... Args,
            std::enable_if_t<sizeof...(Args) == Shape::rank() &&
                                 !internal::all_indices<Args...>,
                             int> = 0>
  auto operator()(const Args&... args) {
    return ref()(args...);
  }
  template <class... Args,
            std::enable_if_t<sizeof...(Args) == Shape::rank() &&
                                 !internal::all_indices<Args...>,
                             int> = 0>
  auto operator()(const Args&... args) const {
    return cref()(args...);
  }

  array_ref<T, Shape> ref() { return array_ref<T, Shape>(base_, shape_); }
  array_ref<const T, Shape> ref() const { return cref(); }
  array_ref<const T, Shape> cref() const {
    return array_ref<const T, Shape>(base_, shape_);
  }
  operator array_ref<T, Shape>() { return ref(); }  // NOLINT
  operator array_ref<const T, Shape>() const { return cref(); }  // NOLINT
  // Views of another shape type; implicit where no run-time check is needed.
  template <class U, class OtherShape,
            std::enable_if_t<!std::is_same<OtherShape, Shape>::value &&
                                 std::is_convertible<array_ref<T, Shape>,
                                                     array_ref<U, OtherShape>>::value,
                             int> = 0>
  operator array_ref<U, OtherShape>() {  // NOLINT
    return ref();
  }
  template <class U, class OtherShape,
            std::enable_if_t<!std::is_same<OtherShape, Shape>::value &&
                                 std::is_convertible<array_ref<const T, Shape>,
                                                     array_ref<U, OtherShape>>::value,
                             int> = 0>
  operator array_ref<U, OtherShape>() const {  // NOLINT
    return cref();
  }

  T* base() { return base_; }
  const T* base() const { return base_; }
  const Shape& shape() const { return shape_; }
  template <size_t D>
  const auto& dim() const {
    return shape_.template dim<D>();
  }
  const auto& x() const { return shape_.x(); }
  const auto& y() const { return shape_.y(); }
  const auto& c() const { return shape_.c(); }
  index_t width() const { return shape_.width(); }
  index_t height() const { return shape_.height(); }
  index_t channels() const { return shape_.channels(); }
  index_t size() const { return shape_.size(); }
  bool empty() const { return base_ == nullptr || shape_.empty(); }

  template <class Fn>
  void for_each_value(Fn&& fn) {
    ref().for_each_value(fn);
  }
  template <class Fn>
  void for_each_value(Fn&& fn) const {
    cref().for_each_value(fn);
  }

 private:
  template <class D>
  static void ClearExtent(D& d) {
    if constexpr (D::Extent == dynamic) d.set_extent(0);
  }
  template <size_t... Is>
  static void ClearExtents(Shape& shape, std::index_sequence<Is...>) {
    (ClearExtent(shape.template dim<Is>()), ...);
  }
  static void ClearExtents(Shape& shape) {
    ClearExtents(shape, std::make_index_sequence<Shape::rank()>());
  }

  // Allocates and builds the elements of `shape_` (resolved first).
  void Allocate() {
    shape_.resolve();
    const index_t flat_extent = shape_.flat_extent();
    if (flat_extent == 0) return;
    const size_t count = static_cast<size_t>(flat_extent);
    T* buffer = alloc_traits::allocate(alloc_, count);
    for (size_t i = 0; i < count; ++i) {
      alloc_traits::construct(alloc_, buffer + i);
    }
    buffer_ = buffer;
    buffer_size_ = count;
    base_ = buffer_ - shape_.flat_min();
  }

  void Release() {
    if (buffer_ == nullptr) return;
    for (size_t i = 0; i < buffer_size_; ++i) {
      alloc_traits::destroy(alloc_, buffer_ + i);
    }
    alloc_traits::deallocate(alloc_, buffer_, buffer_size_);
    buffer_ = nullptr;
    buffer_size_ = 0;
    base_ = nullptr;
  }

  // Makes this array a copy of `other` (shape and elements), reusing the
  // buffer when the shapes are equal.
  void Assign(const array& other) {
    if (other.base_ == nullptr) {
      Release();
      shape_ = other.shape_;
      return;
    }
    if (base_ == other.base_) return;
    if (base_ == nullptr || shape_ != other.shape_) {
      Release();
      shape_ = other.shape_;
      Allocate();
    }
    copy(other, *this);
  }

  void TakeFrom(array& other) {
    buffer_ = other.buffer_;
    buffer_size_ = other.buffer_size_;
    base_ = other.base_;
    shape_ = other.shape_;
    other.buffer_ = nullptr;
    other.buffer_size_ = 0;
    other.base_ = nullptr;
    ClearExtents(other.shape_);
  }

  void SwapStorage(array& other) {
    std::swap(buffer_, other.buffer_);
    std::swap(buffer_size_, other.buffer_size_);
    std::swap(base_, other.base_);
    std::swap(shape_, other.shape_);
  }

  Alloc alloc_;
  T* buffer_ = nullptr;
  size_t buffer_size_ = 0;
  T* base_ = nullptr;
  Shape shape_;
};

}  // namespace nda

#endif  // VEXA_NDA_ARRAY_H_
