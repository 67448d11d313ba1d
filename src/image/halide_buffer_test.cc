/*
 * Checks that ArrayToHalideBuffer wraps images, views, std::arrays and dense blocks without
 * copying. Each test compares the host pointer and element type, and uses ExpectDims to check
 * every dimension's min, extent, stride and zero flags against the source layout. A death test
 * covers the 32-bit narrowing check, and table tests pin IsEmpty, IsInterleaved and HasExtents on
 * hand-built buffers, including ones with no host memory or no dimensions.
 */
#include "image/halide_buffer.h"

#include <array>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "image/image.h"

namespace vexa {
namespace {

// One dimension's expected layout, in elements.
struct DimExpectation {
  int min;
  int extent;
  int stride;
};

template <typename Buffer>
void ExpectDims(const Buffer& buffer, std::vector<DimExpectation> dims) {
  // ASSERT stops the test before dim(d) is read past the buffer's rank.
  ASSERT_EQ(buffer.dimensions(), static_cast<int>(dims.size()));
  for (size_t d = 0; d < dims.size(); ++d) {
    SCOPED_TRACE(d);
    EXPECT_EQ(buffer.dim(d).min(), dims[d].min);
    EXPECT_EQ(buffer.dim(d).extent(), dims[d].extent);
    EXPECT_EQ(buffer.dim(d).stride(), dims[d].stride);
    EXPECT_EQ(buffer.raw_buffer()->dim[d].flags, 0u);
  }
}

TEST(ArrayToHalideBufferTest, ImagesAndViewsKeepTheirLayout) {
  InterleavedImageU8 rgb({6, 4, 3});
  Halide::Runtime::Buffer<uint8_t> buffer = ArrayToHalideBuffer(rgb);
  EXPECT_EQ(buffer.data(), rgb.base());
  EXPECT_EQ(buffer.type(), halide_type_of<uint8_t>());
  EXPECT_FALSE(buffer.owns_host_memory());
  EXPECT_EQ(buffer.raw_buffer()->device, 0u);
  // Dense 6 x 4 x 3 interleaved: x stride 3, row stride 6 * 3 = 18, channel stride 1.
  ExpectDims(buffer, {{0, 6, 3}, {0, 4, 18}, {0, 3, 1}});

  const GrayImageU16 gray({5, {0, 3, 8}});
  Halide::Runtime::Buffer<const uint16_t> gray_buffer = ArrayToHalideBuffer(gray);
  EXPECT_EQ(gray_buffer.type(), halide_type_of<uint16_t>());
  // The explicit row stride of 8 on a 5-wide row carries into the buffer.
  ExpectDims(gray_buffer, {{0, 5, 1}, {0, 3, 8}});

  PlanarImageF planar({4, 2, 2});
  PlanarReadViewF planar_view = planar;
  Halide::Runtime::Buffer<const float> planar_buffer =
      ArrayToHalideBuffer(planar_view);
  EXPECT_EQ(planar_buffer.type(), halide_type_of<float>());
  // Planar 4 x 2 x 2: row stride 4, plane stride 4 * 2 = 8.
  ExpectDims(planar_buffer, {{0, 4, 1}, {0, 2, 4}, {0, 2, 8}});

  InterleavedImage<int16_t, 3> s16({2, 2, 3});
  EXPECT_EQ(ArrayToHalideBuffer(s16).type(), halide_type_of<int16_t>());
  InterleavedImage<uint32_t, 1> u32({2, 2, 1});
  EXPECT_EQ(ArrayToHalideBuffer(u32).type(), halide_type_of<uint32_t>());
}

TEST(ArrayToHalideBufferTest, ViewWithMinsPointsAtTheElementAtTheMins) {
  InterleavedImageU16 image({16, 8, 2});
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      for (int c = 0; c < 2; ++c) image(x, y, c) = x * 100 + y * 10 + c;
    }
  }
  // The crop covers x from 5 to 12 (extent 7) and y from 3 to 7 (extent 4). It keeps mins 5 and 3
  // and the parent's strides 2 and 16 * 2 = 32.
  auto crop = image(nda::range(5, 12), nda::range(3, 7), nda::_);
  Halide::Runtime::Buffer<uint16_t> buffer = ArrayToHalideBuffer(crop);
  // The host pointer is the sample at the crop's mins, so Halide coordinates stay those of the
  // parent image.
  EXPECT_EQ(buffer.data(), &image(5, 3, 0));
  ExpectDims(buffer, {{5, 7, 2}, {3, 4, 32}, {0, 2, 1}});
  // Halide addresses (x, y, c) the same way the image does.
  EXPECT_EQ(buffer(11, 6, 1), image(11, 6, 1));
  // 5 * 100 + 3 * 10 + 0 = 530 confirms the origin sample.
  EXPECT_EQ(buffer(5, 3, 0), 530);
}

TEST(ArrayToHalideBufferTest, StdArrayAndDenseBlocks) {
  std::array<float, 5> values = {1, 2, 3, 4, 5};
  Halide::Runtime::Buffer<float> buffer = ArrayToHalideBuffer(values);
  EXPECT_EQ(buffer.data(), values.data());
  ExpectDims(buffer, {{0, 5, 1}});
  const std::array<int16_t, 9> matrix = {};
  EXPECT_EQ(ArrayToHalideBuffer(matrix).type(), halide_type_of<int16_t>());

  std::vector<uint8_t> block(4 * 3 * 2);
  Halide::Runtime::Buffer<uint8_t> dense =
      ArrayToHalideBuffer(block.data(), {4, 3, 2});
  EXPECT_EQ(dense.data(), block.data());
  // Dense strides are running products of earlier extents: 1, 4, then 4 * 3 = 12.
  ExpectDims(dense, {{0, 4, 1}, {0, 3, 4}, {0, 2, 12}});
}

TEST(ArrayToHalideBufferDeathTest, ValuesBeyond32BitsAreRefused) {
  uint8_t sample = 0;
  // A row stride of 2^33 elements cannot narrow to int32; only the shape matters, so one sample
  // backs the view.
  GrayReadViewU8 huge(&sample, GrayShape({0, 2, 1}, {0, 2, int64_t{1} << 33}));
  EXPECT_DEATH(ArrayToHalideBuffer(huge), "does not fit in a kernel buffer");
}

TEST(BufferPredicatesTest, EmptyInterleavedAndExtents) {
  uint8_t samples[640 * 4] = {};
  // Both extents are 0, so this buffer has host memory but no samples. IsEmpty still reports it
  // non-empty, and its last stride of 0 makes it non-interleaved.
  halide_dimension_t zero_extents[2] = {{0, 0, 1, 0}, {0, 0, 0, 0}};
  const Halide::Runtime::Buffer<const void> with_host_no_extents(
      Halide::Runtime::Buffer<uint8_t>(samples, 2, zero_extents));
  // With zero dimensions, IsInterleaved returns true without reading any stride.
  const Halide::Runtime::Buffer<const void> scalar(
      Halide::Runtime::Buffer<uint8_t>(samples, 0, nullptr));
  const Halide::Runtime::Buffer<const void> no_host(
      Halide::Runtime::Buffer<uint8_t>(nullptr, 2, zero_extents));
  InterleavedImageU8 chunky({4, 2, 3});
  PlanarImageF planar({4, 2, 3});
  // A gray image's last dimension is the row, with stride 640, so it counts as not interleaved.
  GrayImageU8 gray({640, 4});

  struct Case {
    const char* name;
    Halide::Runtime::Buffer<const void> buffer;
    bool empty;
    bool interleaved;
  };
  // The default-constructed image is expected to yield a null host pointer, hence empty and not
  // interleaved.
  const Case cases[] = {
      {"host_pointer_zero_extents", with_host_no_extents, false, false},
      {"zero_dimensions_with_host", scalar, false, true},
      {"no_host_pointer", no_host, true, false},
      {"chunky", ArrayToHalideBuffer(chunky), false, true},
      {"planar", ArrayToHalideBuffer(planar), false, false},
      {"gray_row_stride_not_1", ArrayToHalideBuffer(gray), false, false},
      {"empty_image", ArrayToHalideBuffer(InterleavedImageU8()), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsEmpty(c.buffer), c.empty);
    EXPECT_EQ(IsInterleaved(c.buffer), c.interleaved);
  }

  struct ExtentCase {
    const Halide::Runtime::Buffer<const void>* buffer;
    std::vector<int> extents;
    bool expected;
  };
  // This buffer has a 640 x 480 shape and no host memory; HasExtents still applies because it
  // reads extents only.
  const Halide::Runtime::Buffer<const void> vga(
      Halide::Runtime::Buffer<uint8_t>(nullptr, 640, 480));
  // Count and order both matter: a missing, swapped or extra extent fails, and a zero-dimension
  // buffer matches an empty list.
  const ExtentCase extent_cases[] = {
      {&vga, {640, 480}, true},
      {&vga, {640}, false},
      {&vga, {480, 640}, false},
      {&vga, {640, 480, 1}, false},
      {&scalar, {}, true},
  };
  for (const ExtentCase& c : extent_cases) {
    EXPECT_EQ(HasExtents(*c.buffer, c.extents), c.expected);
  }
  // Extents returns one entry per dimension, two here, whatever its inline capacity.
  EXPECT_EQ(Extents<4>(vga).size(), 2u);
}

}  // namespace
}  // namespace vexa
