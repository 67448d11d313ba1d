/*
 * Tests the RAW10 row unpackers against samples packed by PackRaw10. A hand-made group pins the
 * bit layout. Every range of a row is decoded by the vector and scalar forms, mosaic and split,
 * from buffers that hold only the needed groups and into outputs of exactly the range's size. A
 * last test checks that empty and reversed ranges write nothing.
 */
#include "image_raw/raw10_unpack.h"

#include <cstdint>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "image_raw/raw_test_util.h"

namespace vexa {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing_internal::ExactBuffer;
using testing_internal::PackRaw10;
using testing_internal::RandomSamples;

constexpr int kWidth = 200;

TEST(Unpack4xRaw10Test, DecodesGroupLayout) {
  // Byte 4 is 0xE4, binary 11 10 01 00, giving low bits 0, 1, 2 and 3 to pixels 0..3: 0xFF << 2 =
  // 1020, 0 | 1 = 1, 0x80 << 2 | 2 = 514, 1 << 2 | 3 = 7.
  const uint8_t group[5] = {0xFF, 0x00, 0x80, 0x01, 0xE4};
  EXPECT_THAT(Unpack4xRaw10(group), ElementsAre(1020, 1, 514, 7));
}

// Every pixel range of a 200-pixel row, unpacked from a buffer holding only
// the groups of that range (so any read outside them faults) into a buffer of
// exactly the range's size (so any write outside it faults under ASan).
TEST(UnpackRaw10RowTest, EveryRangeMatchesPackedSamplesWithoutOverrun) {
  const std::vector<uint16_t> pixels = RandomSamples(kWidth, 10, 1);
  std::vector<uint8_t> packed(kWidth / 4 * 5);
  PackRaw10(pixels.data(), kWidth, packed.data());

  for (int x0 = 0; x0 < kWidth; ++x0) {
    for (int x1 = x0 + 1; x1 <= kWidth; ++x1) {
      // g0 is the group of x0 and g1 one past the group of x1 - 1: x0 = 5, x1 = 9 gives groups 1
      // and 2, 10 bytes.
      const int g0 = x0 / 4, g1 = (x1 - 1) / 4 + 1;
      ExactBuffer<uint8_t> in((g1 - g0) * 5);
      std::memcpy(in.data(), packed.data() + 5 * g0, in.size());
      const uint8_t* row = in.data() - 5 * g0;  // pixel 0 of the row
      const std::vector<uint16_t> expected(pixels.begin() + x0,
                                           pixels.begin() + x1);
      ExactBuffer<uint16_t> vec(x1 - x0);
      // The prefetch distance must not matter.
      UnpackRaw10Row(row, x0, x1, vec.data(), (x0 & 1) != 0 ? 4096 : 0);
      ExactBuffer<uint16_t> scalar(x1 - x0);
      UnpackRaw10RowScalar(row, x0, x1, scalar.data());
      ASSERT_THAT(std::vector<uint16_t>(vec.data(), vec.data() + vec.size()),
                  ElementsAreArray(expected))
          << "x0=" << x0 << " x1=" << x1;
      ASSERT_THAT(std::vector<uint16_t>(scalar.data(),
                                        scalar.data() + scalar.size()),
                  ElementsAreArray(expected))
          << "x0=" << x0 << " x1=" << x1;
    }
  }
}

// 400 pixels packed into 500 bytes; each group holds two units, so unit u lies in group u / 2.
TEST(UnpackRaw10RowTest, TwoRowFormEveryRangeSplitsEvenAndOdd) {
  const std::vector<uint16_t> pixels = RandomSamples(2 * kWidth, 10, 2);
  std::vector<uint8_t> packed(2 * kWidth / 4 * 5);
  PackRaw10(pixels.data(), 2 * kWidth, packed.data());

  // Every unit range of a 400-pixel row (200 units).
  constexpr int kUnits = kWidth;
  for (int u0 = 0; u0 < kUnits; ++u0) {
    for (int u1 = u0 + 1; u1 <= kUnits; ++u1) {
      // u0 = 3, u1 = 6 gives groups 1 and 2, holding units 2..5.
      const int g0 = u0 / 2, g1 = (u1 - 1) / 2 + 1;
      ExactBuffer<uint8_t> in((g1 - g0) * 5);
      std::memcpy(in.data(), packed.data() + 5 * g0, in.size());
      const uint8_t* row = in.data() - 5 * g0;
      std::vector<uint16_t> even, odd;
      for (int u = u0; u < u1; ++u) {
        even.push_back(pixels[2 * u]);
        odd.push_back(pixels[2 * u + 1]);
      }
      // The vector and scalar forms must both match the same even and odd lists.
      for (bool vector_form : {true, false}) {
        ExactBuffer<uint16_t> e(u1 - u0), o(u1 - u0);
        uint16_t* out[2] = {e.data(), o.data()};
        if (vector_form) {
          UnpackRaw10Row(row, u0, u1, out, 4096);
        } else {
          UnpackRaw10RowScalar(row, u0, u1, out);
        }
        ASSERT_THAT(std::vector<uint16_t>(e.data(), e.data() + e.size()),
                    ElementsAreArray(even))
            << "u0=" << u0 << " u1=" << u1 << " vector=" << vector_form;
        ASSERT_THAT(std::vector<uint16_t>(o.data(), o.data() + o.size()),
                    ElementsAreArray(odd))
            << "u0=" << u0 << " u1=" << u1 << " vector=" << vector_form;
      }
    }
  }
}

TEST(UnpackRaw10RowTest, EmptyOrReversedRangeWritesNothing) {
  const uint8_t group[5] = {1, 2, 3, 4, 5};
  uint16_t out[4] = {7, 7, 7, 7};
  // The two planes share out, as halves 0..1 and 2..3, so a write by either form would show in the
  // final check.
  uint16_t* planes[2] = {out, out + 2};
  UnpackRaw10Row(group, 3, 3, out, 0);
  UnpackRaw10Row(group, 3, 1, out, 0);
  UnpackRaw10Row(group, 1, 1, planes, 0);
  UnpackRaw10Row(group, 2, 0, planes, 0);
  EXPECT_THAT(out, ElementsAre(7, 7, 7, 7));
}

}  // namespace
}  // namespace vexa
