// Packed MIPI CSI-2 RAW10 and RAW12 frames.
//
// A packed frame is a 2-D byte view (x = byte within a row, stride 1; y =
// row, stride in bytes). RAW10 stores 4 pixels in 5 bytes, RAW12 2 pixels in
// 3 bytes (bytes 0 and 1: bits 11..4 of pixels 0 and 1; byte 2: bits 3..0 of
// pixel 0 in its low nibble, of pixel 1 in its high nibble). The classes
// unpack rows into 16-bit samples and crop on whole packing groups, so a
// cropped frame is still a valid packed frame.
//
//   vexa::GrayImageU8 bytes({row_bytes, {0, rows, row_stride}});
//   ... fill the bytes ...
//   vexa::PackedImageRaw10 frame(std::move(bytes));
//   std::vector<uint16_t> row(frame.width());
//   frame.UnpackRow(0, frame.width(), y, row.data());
//
// Views never own bytes and must not outlive their owner; an image owns its
// bytes through its sample allocator.
#ifndef VEXA_IMAGE_RAW_PACKED_RAW_H_
#define VEXA_IMAGE_RAW_PACKED_RAW_H_

#include <cstdint>

#include "image/image.h"

namespace vexa {
namespace raw_internal {

// Layout of one packing format (defined in packed_raw.cc).
struct Raw10Format;
struct Raw12Format;

}  // namespace raw_internal

// A read-only packed frame.
template <typename Format>
class PackedReadView {
 public:
  // An empty frame.
  PackedReadView() = default;
  // A frame over `bytes`; nothing is copied.
  explicit PackedReadView(const GrayReadViewU8& bytes)
      : packed_read_view_(bytes) {}
  virtual ~PackedReadView() = default;
  PackedReadView(const PackedReadView&) = default;
  PackedReadView& operator=(const PackedReadView&) = default;

  // Pixels per row: floor(4 * B / 5) for RAW10, floor(2 * B / 3) for RAW12,
  // B the bytes per row.
  int width() const;
  // Rows.
  int height() const;
  // True when the byte view has no origin or no bytes.
  bool empty() const;

  // The packed bytes.
  const GrayReadViewU8& packed_read_view() const { return packed_read_view_; }

  // Writes pixels x0 .. x1 - 1 of row y to dst[0] .. dst[x1 - x0 - 1] as
  // 10- or 12-bit codes; any x0 (odd, or inside a group) is allowed and
  // nothing is written when x1 <= x0. RAW12 from an even x0 writes whole
  // pairs: an odd count also writes pixel x1 to dst[x1 - x0] when the frame
  // has it, so dst needs room for x1 - x0 rounded up to even. A pixel whose
  // low bits would lie beyond the end of the row (a row length that ends
  // inside a group) gets zero low bits. Pixels outside the frame are a fatal
  // check.
  void UnpackRow(int x0, int x1, int y, uint16_t* dst) const;

  // Crops to pixels x0 .. x1 - 1 and rows y0 .. y1 - 1, widened or narrowed
  // to whole packing groups: RAW10 columns round to the nearest multiple of
  // 4 (halves up), RAW12 columns down to even, rows down to even. Returns
  // false, logs "Illegal FastCrop coordinates." and changes nothing when the
  // rounded rectangle is empty or not inside the frame.
  virtual bool FastCrop(int x0, int y0, int x1, int y1);

 protected:
  // A crop in bytes and rows, exclusive ends.
  struct ByteCrop {
    int64_t c0, c1, y0, y1;
  };
  // Rounds and tests a crop against the read view; logs when illegal.
  bool LegalCrop(int x0, int y0, int x1, int y1, ByteCrop* crop) const;
  // The part of `view` that `crop` covers, limited to `view`'s extents.
  template <typename T>
  static GrayView<T> CropBytes(const GrayView<T>& view, const ByteCrop& crop);

  GrayReadViewU8 packed_read_view_;
};

// A packed frame whose bytes may also be written.
template <typename Format>
class PackedReadWriteView : public PackedReadView<Format> {
 public:
  PackedReadWriteView() = default;
  // A frame over `bytes`; both views see the same bytes.
  explicit PackedReadWriteView(const GrayWriteViewU8& bytes)
      : PackedReadView<Format>(bytes), packed_write_view_(bytes) {}
  ~PackedReadWriteView() override = default;
  PackedReadWriteView(const PackedReadWriteView&) = default;
  PackedReadWriteView& operator=(const PackedReadWriteView&) = default;

  const GrayWriteViewU8& packed_write_view() const {
    return packed_write_view_;
  }

  // As PackedReadView::FastCrop; the coordinates are tested once and both
  // views are cropped alike.
  bool FastCrop(int x0, int y0, int x1, int y1) override;

 protected:
  void CropViews(const typename PackedReadView<Format>::ByteCrop& crop);

  GrayWriteViewU8 packed_write_view_;
};

// A packed frame that owns its bytes.
template <typename Format>
class PackedImage : public PackedReadWriteView<Format> {
 public:
  // An empty frame holding no memory, with the process default allocator.
  PackedImage() = default;
  // Takes over `bytes` (samples, window, allocator); `bytes` is left empty.
  explicit PackedImage(GrayImageU8&& bytes);
  PackedImage(PackedImage&& other) noexcept;
  // Takes over `other`'s bytes and leaves `other` empty with the process
  // default allocator. Nothing happens when `other` is this image.
  PackedImage& operator=(PackedImage&& other) noexcept;
  PackedImage(const PackedImage&) = delete;
  PackedImage& operator=(const PackedImage&) = delete;
  // Releases the whole allocation through the image's allocator.
  ~PackedImage() override = default;

  // As PackedReadWriteView::FastCrop; the owned image is narrowed too, and
  // keeps its allocation.
  bool FastCrop(int x0, int y0, int x1, int y1) override;

 protected:
  void ViewWholeImage();

  GrayImageU8 packed_image_;
};

using PackedReadViewRaw10 = PackedReadView<raw_internal::Raw10Format>;
using PackedReadWriteViewRaw10 = PackedReadWriteView<raw_internal::Raw10Format>;
using PackedImageRaw10 = PackedImage<raw_internal::Raw10Format>;
using PackedReadViewRaw12 = PackedReadView<raw_internal::Raw12Format>;
using PackedReadWriteViewRaw12 = PackedReadWriteView<raw_internal::Raw12Format>;
using PackedImageRaw12 = PackedImage<raw_internal::Raw12Format>;

extern template class PackedReadView<raw_internal::Raw10Format>;
extern template class PackedReadWriteView<raw_internal::Raw10Format>;
extern template class PackedImage<raw_internal::Raw10Format>;
extern template class PackedReadView<raw_internal::Raw12Format>;
extern template class PackedReadWriteView<raw_internal::Raw12Format>;
extern template class PackedImage<raw_internal::Raw12Format>;

}  // namespace vexa

#endif  // VEXA_IMAGE_RAW_PACKED_RAW_H_
