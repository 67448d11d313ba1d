/*
 * Unpacks rows of packed RAW10 and RAW12 frames into 16-bit samples, and crops such frames on
 * whole packing groups. Two format structs hold the per-format arithmetic: pixels per row from
 * bytes, column rounding, the byte offset of a column, and row unpacking. The templates call into
 * them. UnpackRow checks bounds and then delegates. FastCrop rounds and validates through
 * LegalCrop into a ByteCrop, then applies it with CropBytes. The read-write view crops both of its
 * views with one ByteCrop, and PackedImage also re-shapes its owned image at the same offset.
 */
#include "image_raw/packed_raw.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/logging.h"
#include "image_raw/raw10_unpack.h"

namespace vexa {
namespace raw_internal {

struct Raw10Format {
  // A trailing partial group still counts: 12 bytes give 48 / 5 = 9 pixels.
  static int64_t Width(int64_t bytes) { return 4 * bytes / 5; }

  // Columns to the nearest multiple of 4, halves upward.
  static int64_t RoundColumn(int x) { return (int64_t{x} + 2) & ~int64_t{3}; }

  // Exact because RoundColumn yields multiples of 4, e.g. pixel 8 starts at byte 10.
  static int64_t ByteColumn(int64_t x) { return 5 * x / 4; }

  static void UnpackRow(const uint8_t* row, int64_t row_bytes, int x0, int x1,
                        uint16_t* dst) {
    // Pixels of whole groups go through the vector unpacker; a row that ends
    // inside a group has no low-bits byte for that group's pixels.
    const int64_t whole = row_bytes / 5 * 4;
    // With 12 row bytes, whole = 8. For x0 = 0 and x1 = 9, pixels 0..7 are vector-unpacked and
    // pixel 8 goes to the scalar tail.
    const int split = static_cast<int>(std::clamp<int64_t>(whole, x0, x1));
    UnpackRaw10Row(row, x0, split, dst, 0);
    for (int x = split; x < x1; ++x) {
      // Only the high-bits byte of the group is read, shifted so the missing low two bits are
      // zero.
      dst[x - x0] = static_cast<uint16_t>(row[5 * (x >> 2) + (x & 3)] << 2);
    }
  }
};

struct Raw12Format {
  // 14 bytes give 28 / 3 = 9 pixels, the last one in an incomplete pair.
  static int64_t Width(int64_t bytes) { return 2 * bytes / 3; }

  // Columns down to even.
  static int64_t RoundColumn(int x) { return int64_t{x} & ~int64_t{1}; }

  // RoundColumn makes x even, so this is exact: pixel 4 starts at byte 6.
  static int64_t ByteColumn(int64_t x) { return 3 * x / 2; }

  // Pixels x0 .. x1 - 1 from any x0. From an even x0 the row goes out in
  // whole pairs: an odd count also writes pixel x1, the rest of the last
  // pair, when the row holds that pair (the caller's buffer has room for
  // the count rounded up to even); at a row ending inside a pair, and from
  // an odd x0, exactly x1 - x0 samples.
  static void UnpackRow(const uint8_t* row, int64_t row_bytes, int x0, int x1,
                        uint16_t* dst) {
    const int64_t whole = row_bytes / 3 * 2;
    // The range is widened only when pixel x1 lies in a complete pair. For x0 = 0, x1 = 5 and
    // whole = 14, x1 becomes 6.
    if ((x0 & 1) == 0 && (x1 & 1) != 0 && x1 < whole) ++x1;
    const int split = static_cast<int>(std::clamp<int64_t>(whole, x0, x1));
    int x = x0;
    // An odd first pixel is the second of its pair: high bits from byte 1, low bits from the high
    // nibble of byte 2.
    if ((x & 1) != 0 && x < split) {
      const uint8_t* pair = row + 3 * (x >> 1);
      *dst++ = static_cast<uint16_t>((pair[1] << 4) | (pair[2] >> 4));
      ++x;
    }
    // x is even here, so each step decodes one complete pair.
    for (; x + 1 < split; x += 2) {
      const uint8_t* pair = row + 3 * (x >> 1);
      dst[0] = static_cast<uint16_t>((pair[0] << 4) | (pair[2] & 0xF));
      dst[1] = static_cast<uint16_t>((pair[1] << 4) | (pair[2] >> 4));
      dst += 2;
    }
    // One even pixel is left when an odd x0 meets an odd x1 inside the complete pairs.
    if (x < split) {
      const uint8_t* pair = row + 3 * (x >> 1);
      *dst++ = static_cast<uint16_t>((pair[0] << 4) | (pair[2] & 0xF));
      ++x;
    }
    // Only an even pixel can lack its pair's low-nibble byte.
    for (; x < x1; ++x) *dst++ = static_cast<uint16_t>(row[3 * (x >> 1)] << 4);
  }
};

}  // namespace raw_internal

template <typename Format>
int PackedReadView<Format>::width() const {
  return static_cast<int>(Format::Width(packed_read_view_.width()));
}

template <typename Format>
int PackedReadView<Format>::height() const {
  return static_cast<int>(packed_read_view_.height());
}

template <typename Format>
bool PackedReadView<Format>::empty() const {
  return packed_read_view_.base() == nullptr ||
         packed_read_view_.width() * packed_read_view_.height() <= 0;
}

template <typename Format>
void PackedReadView<Format>::UnpackRow(int x0, int x1, int y,
                                       uint16_t* dst) const {
  // This comes before the check, so empty or reversed ranges return even with an out-of-range y.
  if (x1 <= x0) return;
  CHECK(x0 >= 0 && x1 <= width() && y >= 0 && y < height())
      << "pixels " << x0 << ".." << x1 - 1 << " of row " << y
      << " outside a packed frame of " << width() << " x " << height();
  // The row's byte count lets the format find a trailing partial group.
  Format::UnpackRow(&packed_read_view_(0, y), packed_read_view_.width(), x0,
                    x1, dst);
}

template <typename Format>
bool PackedReadView<Format>::LegalCrop(int x0, int y0, int x1, int y1,
                                       ByteCrop* crop) const {
  // For RAW10, x0 = 1 and x1 = 6 round to 0 and 8.
  const int64_t X0 = Format::RoundColumn(x0);
  const int64_t X1 = Format::RoundColumn(x1);
  const int64_t Y0 = int64_t{y0} & ~int64_t{1};
  const int64_t Y1 = int64_t{y1} & ~int64_t{1};
  // The test runs after rounding. RAW10 x0 = -2 rounds to 0 and is legal, while -3 rounds to -4
  // and fails.
  if (!(X0 >= 0 && Y0 >= 0 && X1 <= width() && Y1 <= height() && X0 < X1 &&
        Y0 < Y1)) {
    LOG(ERROR) << "Illegal FastCrop coordinates.";
    return false;
  }
  *crop = {Format::ByteColumn(X0), Format::ByteColumn(X1), Y0, Y1};
  return true;
}

template <typename Format>
template <typename T>
GrayView<T> PackedReadView<Format>::CropBytes(const GrayView<T>& view,
                                              const ByteCrop& crop) {
  // A view with no origin is returned unchanged.
  if (view.base() == nullptr) return view;
  // Every end is clamped into the view, and each start is clamped to its end, so the result never
  // leaves the view and is at worst empty.
  const int64_t c1 = std::min<int64_t>(crop.c1, view.width());
  const int64_t y1 = std::min<int64_t>(crop.y1, view.height());
  const int64_t c0 = std::min(crop.c0, c1);
  const int64_t y0 = std::min(crop.y0, y1);
  // The source stride is kept, so cropped rows still step through the original memory.
  const int64_t stride = view.y().stride();
  return GrayView<T>(view.base() + c0 + y0 * stride,
                     GrayShape(c1 - c0, {0, y1 - y0, stride}));
}

template <typename Format>
bool PackedReadView<Format>::FastCrop(int x0, int y0, int x1, int y1) {
  ByteCrop crop;
  if (!LegalCrop(x0, y0, x1, y1, &crop)) return false;
  packed_read_view_ = CropBytes(packed_read_view_, crop);
  return true;
}

template <typename Format>
void PackedReadWriteView<Format>::CropViews(
    const typename PackedReadView<Format>::ByteCrop& crop) {
  this->packed_read_view_ = this->CropBytes(this->packed_read_view_, crop);
  // Both views get the same crop, so their origins and extents stay equal.
  packed_write_view_ = this->CropBytes(packed_write_view_, crop);
}

template <typename Format>
bool PackedReadWriteView<Format>::FastCrop(int x0, int y0, int x1, int y1) {
  typename PackedReadView<Format>::ByteCrop crop;
  if (!this->LegalCrop(x0, y0, x1, y1, &crop)) return false;
  CropViews(crop);
  return true;
}

template <typename Format>
PackedImage<Format>::PackedImage(GrayImageU8&& bytes) {
  packed_image_ = std::move(bytes);
  // This leaves the caller's image empty and holding no bytes.
  bytes = GrayImageU8();
  ViewWholeImage();
}

template <typename Format>
PackedImage<Format>::PackedImage(PackedImage&& other) noexcept {
  *this = std::move(other);
}

template <typename Format>
PackedImage<Format>& PackedImage<Format>::operator=(
    PackedImage&& other) noexcept {
  // Without this check, a self-move would empty the image.
  if (this == &other) return *this;
  packed_image_ = std::move(other.packed_image_);
  // The exchange left this image's former bytes with `other`; release them.
  other.packed_image_ = GrayImageU8();
  // This points other's views at its now-empty image rather than at the bytes this image took.
  other.ViewWholeImage();
  // This re-targets this image's views at the bytes it now owns.
  ViewWholeImage();
  return *this;
}

template <typename Format>
void PackedImage<Format>::ViewWholeImage() {
  this->packed_write_view_ = packed_image_.ref();
  this->packed_read_view_ = packed_image_.cref();
}

template <typename Format>
bool PackedImage<Format>::FastCrop(int x0, int y0, int x1, int y1) {
  typename PackedReadView<Format>::ByteCrop crop;
  if (!this->LegalCrop(x0, y0, x1, y1, &crop)) return false;
  // The offset from the image's base keeps the allocation, so destruction still releases the whole
  // block.
  this->CropViews(crop);
  const GrayWriteViewU8 cropped = this->CropBytes(packed_image_.ref(), crop);
  packed_image_.set_shape(cropped.shape(),
                          cropped.base() - packed_image_.base());
  return true;
}

// These are the definitions for the extern template declarations in the header.
template class PackedReadView<raw_internal::Raw10Format>;
template class PackedReadWriteView<raw_internal::Raw10Format>;
template class PackedImage<raw_internal::Raw10Format>;
template class PackedReadView<raw_internal::Raw12Format>;
template class PackedReadWriteView<raw_internal::Raw12Format>;
template class PackedImage<raw_internal::Raw12Format>;

}  // namespace vexa
