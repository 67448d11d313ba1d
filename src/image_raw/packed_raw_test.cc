#include "image_raw/packed_raw.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "image_raw/raw_test_util.h"

namespace vexa {
namespace {

using ::testing::ElementsAreArray;
using testing_internal::ExactBuffer;
using testing_internal::PackRaw10;
using testing_internal::PackRaw12;
using testing_internal::RandomSamples;

constexpr uint16_t kCanary = 0xCAFE;
constexpr char kIllegal[] = "Illegal FastCrop coordinates.";

// Samples and the packed bytes of a frame; rows are `pad` bytes longer than
// their packed pixels.
struct PackedFrame {
  PackedFrame(int bits, int width, int height, int pad, uint32_t seed,
              ImageSampleAllocator* allocator = ImageDefaultSampleAllocator())
      : width(width),
        height(height),
        truth(RandomSamples(static_cast<size_t>(width) * height, bits, seed)),
        bytes({RowBytes(bits, width), {0, height, RowBytes(bits, width) + pad}},
              StlImageAllocator<uint8_t>(allocator)) {
    for (int y = 0; y < height; ++y) {
      uint8_t* row = &bytes(0, y);
      const uint16_t* pixels = &truth[static_cast<size_t>(y) * width];
      if (bits == 10) {
        PackRaw10(pixels, width, row);
      } else {
        PackRaw12(pixels, width, row);
      }
    }
  }
  static int RowBytes(int bits, int width) {
    return bits == 10 ? width / 4 * 5 : width / 2 * 3;
  }
  uint16_t at(int x, int y) const {
    return truth[static_cast<size_t>(y) * width + x];
  }

  int width, height;
  std::vector<uint16_t> truth;
  GrayImageU8 bytes;
};

// Exposes the owned byte image.
template <typename Image>
class ImageProbe : public Image {
 public:
  using Image::Image;
  const GrayImageU8& image() const { return this->packed_image_; }
};

class CountingAllocator : public ImageSampleAllocator {
 public:
  void* Allocate(size_t num_bytes) override {
    allocated.push_back(num_bytes);
    return new char[num_bytes];
  }
  void Deallocate(void* memory, size_t num_bytes) override {
    released.push_back(num_bytes);
    delete[] static_cast<char*>(memory);
  }
  std::vector<size_t> allocated, released;
};

struct CropCase {
  int bits, width, height;
  int x0, y0, x1, y1;
  bool legal;
  int want_width, want_height;
  int byte_x, row;  // the new origin in the original bytes
};

// Part of every packed class: legal crops move the origin to whole groups,
// illegal ones log once and change nothing.
const CropCase kCropCases[] = {
    {10, 8, 2, 1, 0, 6, 2, true, 8, 2, 0, 0},
    {10, 8, 2, 2, 0, 8, 2, true, 4, 2, 5, 0},
    {10, 8, 2, -2, 0, 8, 2, true, 8, 2, 0, 0},
    {10, 8, 2, -3, 0, 8, 2, false, 8, 2, 0, 0},
    {10, 8, 4, 0, 3, 8, 3, false, 8, 4, 0, 0},
    {10, 8, 2, 0, 0, 10, 2, false, 8, 2, 0, 0},
    {10, 16, 6, 5, 3, 13, 6, true, 8, 4, 5, 2},
    {10, 8, 4, 0, -1, 8, 4, false, 8, 4, 0, 0},
    {12, 6, 2, 0, 0, 7, 2, true, 6, 2, 0, 0},
    {12, 6, 4, 3, 1, 6, 4, true, 4, 4, 3, 0},
    {12, 6, 2, -1, 0, 6, 2, false, 6, 2, 0, 0},
    {12, 6, 2, 4, 0, 5, 2, false, 6, 2, 0, 0},
    {12, 6, 2, 0, 0, 8, 2, false, 6, 2, 0, 0},
};

template <typename View>
void ExpectCrop(const CropCase& c, View& view, const PackedFrame& frame,
                const std::string& what) {
  const uint8_t* origin = view.packed_read_view().base();
  ScopedLogCapture log;
  EXPECT_EQ(view.FastCrop(c.x0, c.y0, c.x1, c.y1), c.legal) << what;
  EXPECT_EQ(log.lines().size(), c.legal ? 0u : 1u) << what;
  if (!c.legal) {
    EXPECT_EQ(log.text(), kIllegal) << what;
  }
  EXPECT_EQ(view.width(), c.want_width) << what;
  EXPECT_EQ(view.height(), c.want_height) << what;
  EXPECT_EQ(view.packed_read_view().base(),
            origin + c.byte_x + c.row * frame.bytes.y().stride())
      << what;
  EXPECT_EQ(view.packed_read_view().y().stride(), frame.bytes.y().stride());
  // The cropped frame still decodes as the same pixels.
  std::vector<uint16_t> row(view.width());
  for (int y = 0; y < view.height(); ++y) {
    view.UnpackRow(0, view.width(), y, row.data());
    for (int x = 0; x < view.width(); ++x) {
      ASSERT_EQ(row[x], frame.at(x + (c.legal ? c.byte_x * 8 / c.bits : 0),
                                 y + c.row))
          << what << " pixel " << x << ", " << y;
    }
  }
}

template <typename Format>
void RunCropCase(const CropCase& c) {
  const std::string what = "bits " + std::to_string(c.bits) + " crop (" +
                           std::to_string(c.x0) + ", " + std::to_string(c.y0) +
                           ", " + std::to_string(c.x1) + ", " +
                           std::to_string(c.y1) + ")";
  {
    PackedFrame frame(c.bits, c.width, c.height, 3, 1);
    PackedReadView<Format> view(frame.bytes.cref());
    ExpectCrop(c, view, frame, what + " read view");
  }
  {
    PackedFrame frame(c.bits, c.width, c.height, 3, 1);
    PackedReadWriteView<Format> view(frame.bytes.ref());
    ExpectCrop(c, view, frame, what + " read-write view");
    EXPECT_EQ(view.packed_write_view().base(), view.packed_read_view().base());
    EXPECT_EQ(view.packed_write_view().width(), view.packed_read_view().width());
    EXPECT_EQ(view.packed_write_view().height(),
              view.packed_read_view().height());
  }
  {
    CountingAllocator allocator;
    {
      PackedFrame frame(c.bits, c.width, c.height, 3, 1, &allocator);
      PackedFrame copy(c.bits, c.width, c.height, 3, 1);
      ImageProbe<PackedImage<Format>> image(std::move(frame.bytes));
      EXPECT_TRUE(frame.bytes.empty());
      ExpectCrop(c, image, copy, what + " image");
      EXPECT_EQ(image.image().base(), image.packed_read_view().base());
      EXPECT_EQ(image.image().width(), image.packed_read_view().width());
      EXPECT_EQ(image.image().height(), image.packed_read_view().height());
    }
    // The cropped image still releases its whole block.
    EXPECT_EQ(allocator.allocated, allocator.released);
  }
}

TEST(PackedFastCropTest, Table) {
  for (const CropCase& c : kCropCases) {
    if (c.bits == 10) {
      RunCropCase<raw_internal::Raw10Format>(c);
    } else {
      RunCropCase<raw_internal::Raw12Format>(c);
    }
  }
}

TEST(PackedReadViewTest, WidthFromBytesPerRow) {
  struct Case {
    int row_bytes, raw10_width, raw12_width;
  };
  for (const Case& c : {Case{10, 8, 6}, Case{12, 9, 8}, Case{14, 11, 9},
                        Case{0, 0, 0}}) {
    GrayImageU8 bytes({c.row_bytes, 2});
    EXPECT_EQ(PackedReadViewRaw10(bytes.cref()).width(), c.raw10_width);
    EXPECT_EQ(PackedReadViewRaw12(bytes.cref()).width(), c.raw12_width);
    EXPECT_EQ(PackedReadViewRaw10(bytes.cref()).empty(), c.row_bytes == 0);
  }
  EXPECT_TRUE(PackedReadViewRaw10().empty());
  EXPECT_EQ(PackedImageRaw12().height(), 0);
}

// Every range of a row, written into a buffer with canaries on both sides.
// With `whole_pairs` (RAW12) a range from an even column that ends inside a
// pair of the frame also gets that pair's second pixel.
template <typename View>
void ExpectEveryRange(const View& view, const PackedFrame& frame, int y, bool whole_pairs) {
  for (int x0 = 0; x0 < view.width(); ++x0) {
    for (int x1 = x0 + 1; x1 <= view.width(); ++x1) {
      std::vector<uint16_t> buf(x1 - x0 + 4, kCanary);
      view.UnpackRow(x0, x1, y, buf.data() + 2);
      const bool pair_end = whole_pairs && x0 % 2 == 0 && x1 % 2 == 1 && x1 < view.width();
      std::vector<uint16_t> expected(x1 - x0 + 4, kCanary);
      for (int x = x0; x < x1 + (pair_end ? 1 : 0); ++x) expected[x - x0 + 2] = frame.at(x, y);
      ASSERT_THAT(buf, ElementsAreArray(expected)) << x0 << ".." << x1;
    }
  }
}

TEST(PackedUnpackRowTest, Raw10EveryRangeExactly) {
  PackedFrame frame(10, 24, 3, 2, 5);
  PackedReadViewRaw10 view(frame.bytes.cref());
  for (int y = 0; y < 3; ++y) ExpectEveryRange(view, frame, y, false);
}

// Whole pairs from an even column (GetRow(0, 5) writes 6 samples); exactly
// the range from an odd one.
TEST(PackedUnpackRowTest, Raw12WholePairsFromEvenStartsExactRangeFromOdd) {
  PackedFrame frame(12, 14, 3, 1, 6);
  PackedReadViewRaw12 view(frame.bytes.cref());
  for (int y = 0; y < 3; ++y) ExpectEveryRange(view, frame, y, true);
}

TEST(PackedUnpackRowTest, RowEndingInsideAGroupReadsNoFurther) {
  // 12 bytes per row: RAW10 width 9 (pixel 8's low bits would be byte 14),
  // RAW12 width 8. 13 bytes: RAW12 width 8; 14 bytes: RAW12 width 9 (pixel
  // 8's low nibble would be byte 14). The last row ends at the end of memory.
  for (int row_bytes : {12, 13, 14}) {
    ExactBuffer<uint8_t> bytes(2 * row_bytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(37 * i + 11);
    const GrayReadViewU8 view(bytes.data(), GrayShape(row_bytes, 2));
    const uint8_t* last = bytes.data() + row_bytes;

    PackedReadViewRaw10 raw10(view);
    std::vector<uint16_t> out(raw10.width());
    raw10.UnpackRow(0, raw10.width(), 1, out.data());
    for (int x = 0; x < raw10.width(); ++x) {
      const int g = 5 * (x / 4), i = x % 4;
      const int low = g + 4 < row_bytes ? (last[g + 4] >> (2 * i)) & 3 : 0;
      EXPECT_EQ(out[x], (last[g + i] << 2) | low) << row_bytes << " " << x;
    }

    // From an odd and an even start, up to the last pixel: a width of 9
    // ends inside a pair, which is not completed. The samples end where the
    // buffer's memory ends, so a sample written past them faults.
    PackedReadViewRaw12 raw12(view);
    for (int x0 : {1, 0}) {
      ExactBuffer<uint16_t> out12(raw12.width() - x0);
      raw12.UnpackRow(x0, raw12.width(), 1, out12.data());
      for (int x = x0; x < raw12.width(); ++x) {
        const int p = 3 * (x / 2);
        const int low = p + 2 < row_bytes
                            ? (x % 2 == 0 ? last[p + 2] & 0xF : last[p + 2] >> 4)
                            : 0;
        EXPECT_EQ(out12[x - x0], (last[p + x % 2] << 4) | low) << row_bytes << " " << x;
      }
    }
  }
}

TEST(PackedUnpackRowTest, EmptyRangeWritesNothingAndOutsideIsFatal) {
  PackedFrame frame(10, 8, 2, 0, 3);
  PackedReadViewRaw10 view(frame.bytes.cref());
  uint16_t canary = kCanary;
  view.UnpackRow(4, 4, 0, &canary);
  view.UnpackRow(5, 2, 7, &canary);
  EXPECT_EQ(canary, kCanary);
  std::vector<uint16_t> out(16);
  EXPECT_DEATH(view.UnpackRow(0, 9, 0, out.data()), "Check failed");
  EXPECT_DEATH(view.UnpackRow(0, 8, 2, out.data()), "Check failed");
}

TEST(PackedImageTest, MoveAssignmentTakesBytesAndEmptiesSource) {
  CountingAllocator allocator;
  {
    PackedFrame a(10, 8, 2, 0, 1, &allocator);
    PackedFrame b(10, 16, 4, 0, 2, &allocator);
    ImageProbe<PackedImageRaw10> first(std::move(a.bytes));
    ImageProbe<PackedImageRaw10> second(std::move(b.bytes));
    const uint8_t* second_bytes = second.packed_read_view().base();

    first = std::move(second);
    EXPECT_EQ(first.width(), 16);
    EXPECT_EQ(first.height(), 4);
    EXPECT_EQ(first.packed_read_view().base(), second_bytes);
    EXPECT_EQ(first.packed_write_view().base(), second_bytes);
    EXPECT_EQ(first.image().get_allocator().GetAllocator(), &allocator);
    EXPECT_TRUE(second.empty());
    EXPECT_TRUE(second.image().empty());
    EXPECT_EQ(second.packed_write_view().base(), nullptr);
    EXPECT_EQ(second.image().get_allocator().GetAllocator(),
              ImageDefaultSampleAllocator());
    // The first image's former bytes are gone already.
    EXPECT_EQ(allocator.released.size(), 1u);

    auto& self = first;
    first = std::move(self);
    EXPECT_EQ(first.width(), 16);
  }
  EXPECT_EQ(allocator.released.size(), 2u);
}

}  // namespace
}  // namespace vexa
