/*
 * Tests for the nda array library: dims whose fixed template parameters take no storage, shapes
 * that resolve unresolved strides and compute offsets and flat ranges, index and value iteration,
 * owning arrays with allocators, array_ref views, crops and slices, conversions between shapes,
 * copy and fill. Most tests fill elements with Pattern, so each stored value encodes its own
 * indices and can be checked against the shape's strides. Death tests expect contradictions with
 * fixed type parameters, out-of-range crops and size overflow to abort with specific messages. A
 * logging allocator records each allocation and free, so tests can check buffer reuse, empty
 * arrays and where negative-stride elements land.
 */
#include "nda/array.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace nda {
namespace {

// Every element's value is derived from its indices, so a layout or offset
// mistake shows up as a wrong value somewhere.
int Pattern(index_t x, index_t y, index_t c) {
  // For example (4, 2, 1) gives 40021; values stay distinct while c < 10 and y < 1000.
  return static_cast<int>(x * 10000 + y * 10 + c);
}
// For example (3, 2) gives 3002; distinct while y < 1000.
int Pattern(index_t x, index_t y) { return static_cast<int>(x * 1000 + y); }

using ChunkyShape = shape<dim<0>, dim<0>, dim<0, dynamic, 1>>;
using ChunkyShape3 = shape<dim<0, dynamic, 3>, dim<0>, dim<0, 3, 1>>;
using PlanarShape = shape<dim<0, dynamic, 1>, dim<0>, dim<0>>;
using GrayShape = shape<dim<0, dynamic, 1>, dim<0>>;

TEST(DimTest, FixedParametersCostNoStorage) {
  // Only the dynamic extent is stored; min and stride live in the type.
  static_assert(sizeof(dim<0, dynamic, 1>) == sizeof(index_t));
  // With every parameter fixed the dim is an empty class.
  static_assert(sizeof(dim<0, 3, 1>) <= 1);
  // A fully dynamic dim stores min, extent and stride.
  static_assert(sizeof(dim<>) == 3 * sizeof(index_t));
  dim<0, dynamic, 1> d(7);
  EXPECT_EQ(d.min(), 0);
  EXPECT_EQ(d.extent(), 7);
  // max is min + extent - 1, so 0 + 7 - 1.
  EXPECT_EQ(d.max(), 6);
  EXPECT_EQ(d.stride(), 1);
  EXPECT_EQ(dim<>().stride(), unresolved);
  std::vector<index_t> indices(d.begin(), d.end());
  EXPECT_EQ(indices, (std::vector<index_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(DimDeathTest, ValueThatContradictsTheTypeIsFatal) {
  // dim<0> fixes the min to 0, so a runtime min of 1 contradicts the type.
  EXPECT_DEATH(dim<0> bad(1, 5), "Check failed: nda min is 1");
  EXPECT_DEATH((dim<0, dynamic, 1>(0, 5, 2)), "nda stride is 2");
}

// One row of the table-driven stride resolution test.
struct ResolveCase {
  const char* name;
  std::vector<index_t> extents;
  std::vector<index_t> strides;  // unresolved where the layout is free
  std::vector<index_t> expected;
};

// ResolveStrides takes std::array, so the vectors are copied into arrays of rank R; R must match
// the vectors' length.
template <size_t R>
std::vector<index_t> Resolve(const ResolveCase& c) {
  std::array<index_t, R> strides, extents;
  for (size_t i = 0; i < R; ++i) {
    strides[i] = c.strides[i];
    extents[i] = c.extents[i];
  }
  internal::ResolveStrides(strides, extents);
  return std::vector<index_t>(strides.begin(), strides.end());
}

TEST(ShapeTest, UnresolvedStridesTakeTheSmallestNonOverlappingStride) {
  const index_t u = unresolved;
  // Example, chunky: c's stride 1 covers 3 values, so x takes stride 3 and y takes 5 * 3 = 15.
  // chroma_narrow_rows: pairs along x would need 4 * 2 = 8 values per row but rows are 6 apart, so
  // x takes 2 * 6 = 12.
  const ResolveCase cases[] = {
      {"dense_3d", {5, 3, 4}, {u, u, u}, {1, 5, 15}},
      {"chunky", {5, 3, 3}, {u, u, 1}, {3, 15, 1}},
      {"planar", {5, 3, 3}, {1, u, u}, {1, 5, 15}},
      {"gray_padded_rows_given", {5, 3}, {1, 8}, {1, 8}},
      {"chroma_wide_rows", {320, 240, 2}, {u, 640, 1}, {2, 640, 1}},
      {"chroma_rows_padded", {320, 240, 2}, {u, 704, 1}, {2, 704, 1}},
      // Rows too narrow for pairs: x must step over the whole plane.
      {"chroma_narrow_rows", {4, 2, 2}, {u, 6, 1}, {12, 6, 1}},
      {"chroma_one_column", {1, 2, 2}, {u, 4, 1}, {1, 4, 1}},
      {"negative_known_stride", {4, 3}, {-1, u}, {-1, 4}},
      {"empty_dimension", {0, 3, 3}, {u, u, 1}, {1, 3, 1}},
      {"columns_major", {4, 6}, {6, u}, {6, 1}},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<index_t> got =
        c.extents.size() == 2 ? Resolve<2>(c) : Resolve<3>(c);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ShapeTest, DenseShapesFromExtents) {
  // ChunkyShape3 fixes x's stride at 3 and c's extent at 3, so resolve gives y the stride 5 * 3 =
  // 15.
  ChunkyShape3 chunky(5, 3, 3);
  chunky.resolve();
  EXPECT_EQ(chunky.stride(), (ChunkyShape3::index_type{3, 15, 1}));
  // 5 * 3 * 3 elements, with no gaps between them.
  EXPECT_EQ(chunky.size(), 45);
  EXPECT_EQ(chunky.flat_extent(), 45);

  PlanarShape planar(5, 3, 2);
  planar.resolve();
  EXPECT_EQ(planar.stride(), (PlanarShape::index_type{1, 5, 15}));

  GrayShape padded(5, {0, 3, 8});
  EXPECT_EQ(padded.flat_extent(), 8 * 2 + 5);  // the last row is not padded
  // Any zero extent makes the flat extent 0, whatever the other dims hold.
  EXPECT_EQ(GrayShape(0, 1).flat_extent(), 0);
  EXPECT_EQ(ChunkyShape(0, 4, 3).flat_extent(), 0);
}

TEST(ShapeTest, OffsetsAndRanges) {
  // Dims are {min, extent, stride}. Offsets are measured from the mins: (5, 1) is (5 - 2) * 1 + (1
  // + 3) * 10 = 43.
  shape<dim<>, dim<>> s({2, 4, 1}, {-3, 5, 10});
  EXPECT_EQ(s(2, -3), 0);
  EXPECT_EQ(s(5, 1), 3 + 40);
  EXPECT_TRUE(s.is_in_range(5, 1));
  EXPECT_FALSE(s.is_in_range(6, 1));
  EXPECT_FALSE(s.is_in_range(2, -4));
  EXPECT_EQ(s.flat_min(), 0);
  // The element at both maxima, 43, is the farthest from the mins.
  EXPECT_EQ(s.flat_max(), 43);

  // With negative strides the far corner lies below the mins' element: 3 * -1 + 2 * -4 = -11.
  shape<dim<>, dim<>> flipped({0, 4, -1}, {0, 3, -4});
  EXPECT_EQ(flipped.flat_min(), -3 - 8);
  EXPECT_EQ(flipped.flat_max(), 0);
  EXPECT_EQ(flipped.flat_extent(), 12);
}

TEST(ShapeDeathTest, SizeOverflowIsFatal) {
  // Three steps of 2^62 along x plus the y steps exceed the signed 64-bit range.
  const index_t huge = index_t{1} << 62;
  shape<dim<>, dim<>> s({0, 4, huge}, {0, 4, 1});
  EXPECT_DEATH(s.flat_extent(), "array size overflows");
}

TEST(ForEachTest, VisitsIndicesWithDimensionZeroFastest) {
  // x runs over 1 to 2, y over 5 to 7.
  shape<dim<>, dim<>> s({1, 2}, {5, 3});
  std::vector<std::pair<index_t, index_t>> visited;
  for_all_indices(s, [&](index_t x, index_t y) { visited.push_back({x, y}); });
  const std::vector<std::pair<index_t, index_t>> expected = {
      {1, 5}, {2, 5}, {1, 6}, {2, 6}, {1, 7}, {2, 7}};
  EXPECT_EQ(visited, expected);

  int count = 0;
  for_each_index(s, [&](const std::array<index_t, 2>& i) {
    EXPECT_EQ(i[0], expected[count].first);
    EXPECT_EQ(i[1], expected[count].second);
    ++count;
  });
  EXPECT_EQ(count, 6);
}

TEST(ForEachTest, EveryValueIsVisitedOnceWhateverTheLayout) {
  using Shape3 = shape_of_rank<3>;
  struct Case {
    const char* name;
    Shape3 shape;
    index_t offset;  // of the element at the mins in the memory block
  };
  // Every layout fits in 128 ints. For negative_strides the lowest element is 4 * 3 + 3 * 15 = 57
  // below the mins' element, so an offset of 57 puts it at memory[0].
  const Case cases[] = {
      {"chunky_dense", Shape3({0, 5, 3}, {0, 4, 15}, {0, 3, 1}), 0},
      {"chunky_padded_rows", Shape3({0, 5, 3}, {0, 4, 17}, {0, 3, 1}), 0},
      {"planar", Shape3({0, 5, 1}, {0, 4, 5}, {0, 3, 20}), 0},
      {"transposed", Shape3({0, 5, 4}, {0, 4, 1}, {0, 3, 20}), 0},
      {"single_rows_and_channels", Shape3({0, 5, 1}, {0, 1, 5}, {0, 1, 5}), 0},
      {"negative_strides", Shape3({0, 5, -3}, {0, 4, -15}, {0, 3, 1}), 57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> memory(128, 0);
    array_ref<int, Shape3> view(memory.data() + c.offset, c.shape);
    view.for_each_value([](int& v) { ++v; });
    int total = 0;
    for (int v : memory) total += v;
    // The total matches only if every element was incremented exactly once.
    EXPECT_EQ(total, view.size());
    for_all_indices(view.shape(), [&](index_t x, index_t y, index_t ch) {
      EXPECT_EQ(view(x, y, ch), 1);
    });
  }
}

TEST(ArrayTest, ElementsLandWhereTheStridesSay) {
  // Width 4 with x stride 3 makes y's resolved stride 4 * 3 = 12.
  array<int, ChunkyShape3> a(ChunkyShape3(4, 3, 3));
  for_all_indices(a.shape(), [&](index_t x, index_t y, index_t c) {
    a(x, y, c) = Pattern(x, y, c);
  });
  const int* base = a.base();
  for_all_indices(a.shape(), [&](index_t x, index_t y, index_t c) {
    EXPECT_EQ(base[x * 3 + y * 12 + c], Pattern(x, y, c));
  });
  int visited = 0;
  a.for_each_value([&](int) { ++visited; });
  // 4 * 3 * 3 elements.
  EXPECT_EQ(visited, 36);
}

TEST(ArrayRefTest, NegativeStridesReadBackwards) {
  std::vector<int> memory(12);
  for (int i = 0; i < 12; ++i) memory[i] = i;
  // Rows bottom-up and columns right to left: base is the last element.
  array_ref<int, shape<dim<>, dim<>>> flipped(memory.data() + 11,
                                              {{0, 4, -1}, {0, 3, -4}});
  for_all_indices(flipped.shape(), [&](index_t x, index_t y) {
    EXPECT_EQ(flipped(x, y), 11 - x - 4 * y);
  });
  std::vector<int> order;
  // The first and last values show the traversal starting at the base element and ending at
  // memory[0].
  flipped.for_each_value([&](int v) { order.push_back(v); });
  EXPECT_EQ(order.front(), 11);
  EXPECT_EQ(order.back(), 0);
}

// Records every allocation so tests can see sizes and the addresses used.
struct Log {
  // Pointer and element count of each allocate call.
  std::vector<std::pair<void*, size_t>> allocated;
  std::vector<std::pair<void*, size_t>> freed;
};

// Forwards to std::allocator and logs each call. Allocators compare equal only when their ids
// match, which decides whether a move may take over a buffer.
template <class T>
struct LoggingAllocator {
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  Log* log;
  int id;
  LoggingAllocator(Log* log, int id) : log(log), id(id) {}
  // The rebinding conversion keeps log and id, so rebound copies still compare equal.
  template <class U>
  LoggingAllocator(const LoggingAllocator<U>& o) : log(o.log), id(o.id) {}
  T* allocate(size_t n) {
    T* p = std::allocator<T>().allocate(n);
    log->allocated.push_back({p, n});
    return p;
  }
  void deallocate(T* p, size_t n) {
    log->freed.push_back({p, n});
    std::allocator<T>().deallocate(p, n);
  }
  bool operator==(const LoggingAllocator& o) const { return id == o.id; }
  bool operator!=(const LoggingAllocator& o) const { return id != o.id; }
};

using LoggedArray = array<int, shape<dim<>, dim<>>, LoggingAllocator<int>>;

TEST(ArrayTest, NegativeStridesStayInsideTheAllocation) {
  Log log;
  // 4 * 3 = 12 elements; the mins' element sits at the highest address, begin + 3 + 2 * 4 = begin
  // + 11.
  LoggedArray a(shape<dim<>, dim<>>({0, 4, -1}, {0, 3, -4}),
                LoggingAllocator<int>(&log, 1));
  ASSERT_EQ(log.allocated.size(), 1u);
  EXPECT_EQ(log.allocated[0].second, 12u);
  int* begin = static_cast<int*>(log.allocated[0].first);
  for_all_indices(a.shape(), [&](index_t x, index_t y) {
    const int* p = &a(x, y);
    EXPECT_GE(p, begin);
    EXPECT_LT(p, begin + 12);
  });
  EXPECT_EQ(a.base(), begin + 11);
}

TEST(ArrayTest, EmptyShapesAllocateNothing) {
  Log log;
  {
    // A zero extent in either dimension must neither allocate nor free.
    LoggedArray a(shape<dim<>, dim<>>(0, 5), LoggingAllocator<int>(&log, 1));
    LoggedArray b(shape<dim<>, dim<>>(5, 0), LoggingAllocator<int>(&log, 1));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.base(), nullptr);
  }
  EXPECT_TRUE(log.allocated.empty());
  EXPECT_TRUE(log.freed.empty());
}

TEST(ArrayTest, CopyAndMoveFollowTheAllocatorRules) {
  Log log;
  const shape<dim<>, dim<>> s(3, 2);
  LoggedArray a(s, LoggingAllocator<int>(&log, 1));
  for_all_indices(a.shape(), [&](index_t x, index_t y) { a(x, y) = Pattern(x, y); });

  // The copy constructor keeps the source's allocator id.
  LoggedArray copied(a);  // same allocator, new buffer
  EXPECT_EQ(copied.get_allocator().id, 1);
  EXPECT_NE(copied.base(), a.base());
  EXPECT_EQ(copied(2, 1), Pattern(2, 1));

  LoggedArray same_shape(s, LoggingAllocator<int>(&log, 2));
  const size_t allocations = log.allocated.size();
  // The target keeps its own allocator id 2 and copies into its existing buffer.
  same_shape = a;  // equal shapes: the buffer is reused
  EXPECT_EQ(log.allocated.size(), allocations);
  EXPECT_EQ(same_shape.get_allocator().id, 2);
  EXPECT_EQ(same_shape(1, 1), Pattern(1, 1));

  // Id 3 differs from the source's id 1, so the buffer cannot be handed over and the elements are
  // copied.
  LoggedArray other_alloc(std::move(copied), LoggingAllocator<int>(&log, 3));
  EXPECT_EQ(copied(2, 1), Pattern(2, 1));  // the source keeps its elements
  EXPECT_EQ(other_alloc(2, 1), Pattern(2, 1));

  int* a_base = a.base();
  // Equal ids: the buffer is taken and the source is left empty with zero width.
  LoggedArray taken(std::move(a), LoggingAllocator<int>(&log, 1));
  EXPECT_EQ(taken.base(), a_base);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.width(), 0);

  // Move assignment exchanges buffers and allocators.
  int* other_base = other_alloc.base();
  taken = std::move(other_alloc);
  EXPECT_EQ(taken.base(), other_base);
  EXPECT_EQ(taken.get_allocator().id, 3);
  // The moved-from array now holds taken's former buffer, which came from a, along with allocator
  // 1.
  EXPECT_EQ(other_alloc.base(), a_base);
  EXPECT_EQ(other_alloc.get_allocator().id, 1);
}

TEST(ArrayTest, CopyAssignmentTakesTheSourceStrides) {
  using Shape = shape<dim<0, dynamic, 1>, dim<0>>;
  array<uint8_t, Shape> padded(Shape(5, {0, 3, 8}));
  for_all_indices(padded.shape(), [&](index_t x, index_t y) {
    padded(x, y) = static_cast<uint8_t>(Pattern(x, y));
  });
  array<uint8_t, Shape> target(Shape(2, 2));
  // The 2 x 2 target takes padded's shape, row stride 8 included, and is not re-packed densely.
  target = padded;
  EXPECT_EQ(target.y().stride(), 8);
  for_all_indices(padded.shape(), [&](index_t x, index_t y) {
    EXPECT_EQ(target(x, y), padded(x, y));
  });
}

TEST(CropTest, CropsKeepAbsoluteIndices) {
  array<int, ChunkyShape> a(ChunkyShape(8, 6, 2));
  for_all_indices(a.shape(), [&](index_t x, index_t y, index_t c) {
    a(x, y, c) = Pattern(x, y, c);
  });
  // range's end is exclusive: x covers 2 to 5 and y covers 1 to 3.
  auto crop = a(range(2, 6), range(1, 4), _);
  EXPECT_EQ(crop.x().min(), 2);
  EXPECT_EQ(crop.x().extent(), 4);
  EXPECT_EQ(crop.y().min(), 1);
  EXPECT_EQ(crop.channels(), 2);
  // The crop's base is a's element at the crop's mins, and indices stay absolute.
  EXPECT_EQ(crop.base(), &a(2, 1, 0));
  for_all_indices(crop.shape(), [&](index_t x, index_t y, index_t c) {
    EXPECT_EQ(crop(x, y, c), Pattern(x, y, c));
  });
  // A crop of a crop, with a fixed-size interval.
  auto inner = crop(interval<dynamic, 2>(3, 2), range(2, 3), interval<>(1, 1));
  static_assert(decltype(inner)::shape_type::rank() == 3);
  EXPECT_EQ(inner.x().extent(), 2);
  EXPECT_EQ(inner(4, 2, 1), Pattern(4, 2, 1));
  // 2 columns, 1 row, 1 channel.
  EXPECT_EQ(inner.size(), 2);

  // Indices drop dimensions: one row, then one channel of it.
  auto row = a(_, 3, _);
  // An index in place of a range removes that dimension.
  static_assert(decltype(row)::rank() == 2);
  EXPECT_EQ(row(5, 1), Pattern(5, 3, 1));
  auto channel = a(_, _, 1);
  // The slice keeps a's x stride, 2 channels per pixel.
  EXPECT_EQ(channel.x().stride(), 2);
  EXPECT_EQ(channel(7, 5), Pattern(7, 5, 1));

  // Writing through a crop writes the array.
  fill(a(range(0, 2), range(0, 1), _), -1);
  // The fill covers x 0 to 1 on row 0; (2, 0, 0) lies outside it.
  EXPECT_EQ(a(1, 0, 1), -1);
  EXPECT_EQ(a(2, 0, 0), Pattern(2, 0, 0));
}

TEST(CropDeathTest, CropOutsideTheArrayIsFatal) {
  array<int, GrayShape> a(GrayShape(4, 4));
  // range(2, 5) reaches x = 4, past the max of 3; the slice index 4 is past y's max of 3.
  EXPECT_DEATH(a(range(2, 5), _), "crop outside the array");
  EXPECT_DEATH(a(_, 4), "slice index outside the array");
}

TEST(ConversionTest, ViewsConvertBetweenShapes) {
  array<int, ChunkyShape3> a(ChunkyShape3(4, 2, 3));
  a(3, 1, 2) = 7;
  // Implicit: more dynamic parameters, const elements.
  array_ref<const int, ChunkyShape> dynamic_view = a;
  // Conversions that only make parameters dynamic are implicit.
  array_ref<const int, shape_of_rank<3>> fully_dynamic = dynamic_view;
  EXPECT_EQ(dynamic_view.x().stride(), 3);
  EXPECT_EQ(fully_dynamic(3, 1, 2), 7);
  // Explicit: the target fixes values that are checked.
  array_ref<const int, ChunkyShape3> back(fully_dynamic);
  EXPECT_EQ(back(3, 1, 2), 7);
  // Gaining fixed parameters requires an explicit, checked conversion; dropping const is not
  // allowed at all.
  static_assert(!std::is_convertible<array_ref<const int, ChunkyShape>,
                                     array_ref<const int, ChunkyShape3>>::value);
  static_assert(!std::is_convertible<array_ref<const int, ChunkyShape>,
                                     array_ref<int, ChunkyShape>>::value);
}

TEST(ConversionDeathTest, MismatchWithFixedValueIsFatal) {
  array<int, ChunkyShape> a(ChunkyShape(4, 2, 4));
  using Fixed = array_ref<int, ChunkyShape3>;
  // a has 4 channels and x stride 4, while ChunkyShape3 fixes both to 3.
  EXPECT_DEATH(Fixed bad(a.ref()), "the type fixes it to 3");
  auto crop = a(range(1, 3), _, _);
  using AtOrigin = array_ref<int, ChunkyShape>;
  // The crop's x min is 1, but dim<0> fixes the min to 0.
  EXPECT_DEATH(AtOrigin bad(crop), "nda min is 1");
}

TEST(CopyTest, CopiesBetweenLayoutsAtTheSameIndices) {
  array<int, PlanarShape> planar(PlanarShape(7, 5, 3));
  for_all_indices(planar.shape(), [&](index_t x, index_t y, index_t c) {
    planar(x, y, c) = Pattern(x, y, c);
  });
  array<int, ChunkyShape3> chunky(ChunkyShape3(7, 5, 3), -1);
  // Elements are matched by index, not by memory order.
  copy(planar, chunky);
  for_all_indices(chunky.shape(), [&](index_t x, index_t y, index_t c) {
    EXPECT_EQ(chunky(x, y, c), Pattern(x, y, c));
  });
  // A window of the destination reads the source at its own indices.
  array<int, ChunkyShape3> window(ChunkyShape3(7, 5, 3), -1);
  // The window covers x 2 to 4 and y 1 to 2; the rest of the destination keeps -1.
  copy(planar, window(range(2, 5), range(1, 3), _));
  EXPECT_EQ(window(2, 1, 2), Pattern(2, 1, 2));
  EXPECT_EQ(window(4, 2, 0), Pattern(4, 2, 0));
  EXPECT_EQ(window(5, 2, 0), -1);
  EXPECT_EQ(window(1, 1, 0), -1);
}

TEST(CopyTest, RowsWithPaddingCopyExactly) {
  using Shape = shape<dim<0, dynamic, 1>, dim<0>>;
  array<uint8_t, Shape> src(Shape(37, {0, 9, 40}));
  array<uint8_t, Shape> dst(Shape(37, {0, 9, 64}));
  // Row 0 ends at x = 36, so offset 37 lies in the padding and serves as a sentinel.
  dst.base()[37] = 0xEE;
  for_all_indices(src.shape(), [&](index_t x, index_t y) {
    src(x, y) = static_cast<uint8_t>(x + 37 * y);
  });
  copy(src, dst);
  for_all_indices(dst.shape(), [&](index_t x, index_t y) {
    EXPECT_EQ(dst(x, y), static_cast<uint8_t>(x + 37 * y));
  });
  EXPECT_EQ(dst.base()[37], 0xEE);  // padding untouched
}

TEST(CopyDeathTest, SourceMustCoverTheDestination) {
  array<int, GrayShape> small(GrayShape(3, 3));
  array<int, GrayShape> big(GrayShape(4, 3));
  // The destination's x = 3 has no source element.
  EXPECT_DEATH(copy(small, big), "does not cover");
}

TEST(ArrayTest, SetShapeKeepsTheAllocation) {
  Log log;
  {
    LoggedArray a(shape<dim<>, dim<>>(6, 4), LoggingAllocator<int>(&log, 1));
    for_all_indices(a.shape(), [&](index_t x, index_t y) { a(x, y) = Pattern(x, y); });
    // The offset (2, 1) is 2 + 1 * 6 = 8 elements, so the new (1, 1) is at 8 + 1 + 6 = 15, the old
    // (3, 2).
    a.set_shape(shape<dim<>, dim<>>({0, 2, 1}, {0, 2, 6}), a.shape()(2, 1));
    EXPECT_EQ(a(0, 0), Pattern(2, 1));
    EXPECT_EQ(a(1, 1), Pattern(3, 2));
    // The last element would be at 20 + 1 + 3 * 6 = 39, beyond the 24 allocated.
    EXPECT_DEATH(a.set_shape(shape<dim<>, dim<>>({0, 2, 1}, {0, 4, 6}), 20),
                 "outside the allocation");
  }
  ASSERT_EQ(log.freed.size(), 1u);
  // A single free of 6 * 4 elements shows that set_shape never reallocated.
  EXPECT_EQ(log.freed[0].second, 24u);
}

TEST(ForEachTest, PairsVisitTheSameIndices) {
  array<int, GrayShape> a(GrayShape(5, 4), 1);
  // b spans x -1 to 6 and y 0 to 5, covering all of a's indices.
  array<int, shape<dim<>, dim<>>> b(shape<dim<>, dim<>>({-1, 8, 1}, {0, 6, 8}));
  for_all_indices(b.shape(), [&](index_t x, index_t y) { b(x, y) = Pattern(x, y); });
  // The values are paired by index over a's shape, so b is read at a's indices.
  for_each_value(a, b, [](int& av, int bv) { av += bv; });
  EXPECT_EQ(a(4, 3), 1 + Pattern(4, 3));
  EXPECT_EQ(a(0, 0), 1 + Pattern(0, 0));
}

}  // namespace
}  // namespace nda

namespace {

enum TestChannel { kTestChannelR = 0, kTestChannelG = 1 };

TEST(ArrayTest, UnscopedEnumsIndex) {
  nda::array<int, nda::shape<nda::dim<>, nda::dim<>>> a({3, 2});
  // Unscoped enumerators convert implicitly to index values 0 and 1.
  a(1, kTestChannelG) = 7;
  EXPECT_EQ(a(1, 1), 7);
  a(2, kTestChannelR) = 5;
  EXPECT_EQ(a(2, 0), 5);
}

}  // namespace
