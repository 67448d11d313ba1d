/*
 * Describes and owns 8-bit 4:2:0 semi-planar frames. Luma is a 2-D byte view with x stride 1;
 * chroma is a 3-D view whose x is the sample pair and c the byte within it. Pointer constructors
 * build the plane views and delegate to plane-view constructors, whose CHECKs abort on
 * inconsistency, while Create runs ValidatePlanes first and returns InvalidArgument. YuvImage
 * allocates luma rows then chroma rows in one block and aims its two write views into it; moves
 * hand the block and the views over together.
 */
#include "image/yuv.h"

#include <cstdint>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"

namespace vexa {

namespace {

using ChromaShape = InterleavedImageShape<>;

// Rows of width bytes, x stride 1, row_stride bytes apart.
GrayShape LumaShape(int width, int height, int row_stride) {
  return GrayShape({0, width, 1}, {0, height, row_stride});
}

// Width pairs by height rows, plus a third dimension of extent 2 and stride 1 for the two bytes of
// a pair; x_stride is either 2 or nda::unresolved, which leaves the choice to the array layout.
ChromaShape ChromaPlaneShape(int width, int height, int row_stride,
                             nda::index_t x_stride) {
  return ChromaShape({0, width, x_stride}, {0, height, row_stride},
                     {0, 2, 1});
}

// The frame geometry a view over outside memory must have.
absl::Status ValidatePlanes(int luma_width, int luma_height,
                            int luma_row_stride, const void* luma_data,
                            int chroma_width, int chroma_height,
                            int chroma_row_stride, const void* chroma_data) {
  // Built only when an error is returned.
  const auto describe = [&] {
    return absl::StrCat("luma ", luma_width, "x", luma_height, " stride ",
                        luma_row_stride, ", chroma ", chroma_width, "x",
                        chroma_height, " stride ", chroma_row_stride);
  };
  // Negatives are rejected first, so the later tests only see values of zero or more.
  if (luma_width < 0 || luma_height < 0 || luma_row_stride < 0 ||
      chroma_width < 0 || chroma_height < 0 || chroma_row_stride < 0) {
    return absl::InvalidArgumentError(
        absl::StrCat("Negative YUV plane geometry: ", describe()));
  }
  // A plane is empty when its pointer is null or it has no samples. The product is taken in 64
  // bits so large sizes cannot overflow, and after the negative test <= 0 means some extent is 0.
  const bool luma_empty =
      luma_data == nullptr || int64_t{luma_width} * luma_height <= 0;
  const bool chroma_empty =
      chroma_data == nullptr || int64_t{chroma_width} * chroma_height <= 0;
  if (luma_empty != chroma_empty) {
    return absl::InvalidArgumentError(absl::StrCat(
        "YUV planes must both be empty or both hold samples: ", describe()));
  }
  // The 2:1 rule holds for empty planes too: null planes of 4 x 2 and 2 x 1 pass, 4 x 2 and 3 x 1
  // fail. Doubling in 64 bits keeps a large chroma size from overflowing.
  if (int64_t{luma_width} != 2 * int64_t{chroma_width} ||
      int64_t{luma_height} != 2 * int64_t{chroma_height}) {
    return absl::InvalidArgumentError(absl::StrCat(
        "YUV luma extents are not twice the chroma extents: ", describe()));
  }
  // Strides are bounded only for planes that hold samples; for example 320 chroma pairs need a row
  // stride of at least 640 bytes.
  if (!luma_empty) {
    if (luma_row_stride < luma_width) {
      return absl::InvalidArgumentError(absl::StrCat(
          "YUV luma row stride is below the luma width: ", describe()));
    }
    if (int64_t{chroma_row_stride} < 2 * int64_t{chroma_width}) {
      return absl::InvalidArgumentError(absl::StrCat(
          "YUV chroma row stride is below twice the chroma width: ",
          describe()));
    }
  }
  return absl::OkStatus();
}

}  // namespace

// Neither a format paired with itself nor kInvalid counts as swapped.
bool YuvFormatsHaveUvSwapped(YuvFormat format1, YuvFormat format2) {
  return (format1 == YuvFormat::kNv12 && format2 == YuvFormat::kNv21) ||
         (format1 == YuvFormat::kNv21 && format2 == YuvFormat::kNv12);
}

// The chroma x stride is left unresolved for the layout to choose; bad planes reach the CHECKs of
// the plane-view constructor below.
YuvReadView::YuvReadView(int luma_width, int luma_height, int luma_row_stride,
                         const uint8_t* luma_data, int chroma_width,
                         int chroma_height, int chroma_row_stride,
                         const uint8_t* chroma_data, YuvFormat yuv_format)
    : YuvReadView(
          GrayReadViewU8(luma_data,
                         LumaShape(luma_width, luma_height, luma_row_stride)),
          InterleavedReadViewU8(
              chroma_data, ChromaPlaneShape(chroma_width, chroma_height,
                                            chroma_row_stride, nda::unresolved)),
          yuv_format) {}

YuvReadView::YuvReadView(GrayReadViewU8 luma, InterleavedReadViewU8 chroma,
                         YuvFormat yuv_format)
    : luma_read_view_(luma),
      chroma_read_view_(chroma),
      yuv_format_(yuv_format) {
  // These CHECKs abort the process; width and height are compared even for empty planes, so 0 x 0
  // luma needs 0 x 0 chroma.
  CHECK_EQ(luma.empty(), chroma.empty());
  CHECK_EQ(luma.width(), chroma.width() * 2);
  CHECK_EQ(luma.height(), chroma.height() * 2);
  if (!chroma.empty()) {
    CHECK_EQ(chroma.channels(), 2);
  }
}

absl::StatusOr<YuvReadView> YuvReadView::Create(
    int luma_width, int luma_height, int luma_row_stride,
    const uint8_t* luma_data, int chroma_width, int chroma_height,
    int chroma_row_stride, const uint8_t* chroma_data, YuvFormat yuv_format) {
  absl::Status status =
      ValidatePlanes(luma_width, luma_height, luma_row_stride, luma_data,
                     chroma_width, chroma_height, chroma_row_stride, chroma_data);
  // Errors found by ValidatePlanes return before any view is built.
  if (!status.ok()) return status;
  return YuvReadView(
      GrayReadViewU8(luma_data,
                     LumaShape(luma_width, luma_height, luma_row_stride)),
      InterleavedReadViewU8(chroma_data,
                            ChromaPlaneShape(chroma_width, chroma_height,
                                             chroma_row_stride, 2)),
      yuv_format);
}

YuvWriteView::YuvWriteView(int luma_width, int luma_height,
                           int luma_row_stride, uint8_t* luma_data,
                           int chroma_width, int chroma_height,
                           int chroma_row_stride, uint8_t* chroma_data,
                           YuvFormat yuv_format)
    : YuvWriteView(
          GrayWriteViewU8(luma_data,
                          LumaShape(luma_width, luma_height, luma_row_stride)),
          InterleavedWriteViewU8(
              chroma_data, ChromaPlaneShape(chroma_width, chroma_height,
                                            chroma_row_stride, nda::unresolved)),
          yuv_format) {}

YuvWriteView::YuvWriteView(GrayWriteViewU8 luma, InterleavedWriteViewU8 chroma,
                           YuvFormat yuv_format)
    : luma_write_view_(luma),
      chroma_write_view_(chroma),
      yuv_format_(yuv_format) {
  // Only emptiness is compared, so extents outside the 2:1 ratio are accepted here; Create is the
  // path that enforces the ratio.
  CHECK_EQ(luma.empty(), chroma.empty());
}

absl::StatusOr<YuvWriteView> YuvWriteView::Create(
    int luma_width, int luma_height, int luma_row_stride, uint8_t* luma_data,
    int chroma_width, int chroma_height, int chroma_row_stride,
    uint8_t* chroma_data, YuvFormat yuv_format) {
  absl::Status status =
      ValidatePlanes(luma_width, luma_height, luma_row_stride, luma_data,
                     chroma_width, chroma_height, chroma_row_stride, chroma_data);
  if (!status.ok()) return status;
  return YuvWriteView(
      GrayWriteViewU8(luma_data,
                      LumaShape(luma_width, luma_height, luma_row_stride)),
      InterleavedWriteViewU8(chroma_data,
                             ChromaPlaneShape(chroma_width, chroma_height,
                                              chroma_row_stride, 2)),
      yuv_format);
}

// Packed frame: for example 80 x 60 gives 60 luma rows and 30 chroma rows of 80 bytes, 7200 bytes.
YuvImage::YuvImage(int width, int height, YuvFormat yuv_format,
                   ImageSampleAllocator* allocator)
    : YuvImage(width, height, width, height, height / 2, yuv_format,
               allocator) {}

YuvImage::YuvImage(int width, int height, int row_stride, int luma_rows,
                   int chroma_rows, YuvFormat yuv_format,
                   ImageSampleAllocator* allocator) {
  // Checked before the geometry, so a null allocator aborts even when the sizes would fail anyway.
  CHECK(allocator != nullptr) << "YuvImage needs a sample allocator";
  // Each early return leaves the member defaults: empty buffer, zero row counts, empty views,
  // kInvalid format. Odd sizes are tested first, so -3 logs the odd message and -2 the negative
  // one.
  if (width % 2 != 0 || height % 2 != 0) {
    LOG(ERROR) << "Can't create YuvImage with odd dimensions.";
    return;
  }
  if (width < 0 || height < 0) {
    LOG(ERROR) << "Can't create YuvImage with negative dimensions.";
    return;
  }
  if (row_stride < width) {
    LOG(ERROR) << "Invalid row stride for YuvImage.";
    return;
  }
  // Extra rows are allowed, fewer are not: 640 x 480 needs at least 480 luma and 240 chroma rows.
  if (luma_rows < height || height / 2 > chroma_rows) {
    LOG(ERROR) << "Invalid number of luma or chroma rows for YuvImage.";
    return;
  }
  yuv_format_ = yuv_format;
  luma_rows_ = luma_rows;
  chroma_rows_ = chroma_rows;
  // Summed in 64 bits. The buffer ends at its last sample, so 640 x 480 at stride 704 with 496 +
  // 248 rows takes 743 * 704 + 640 = 523712 bytes.
  const int64_t rows = int64_t{luma_rows} + chroma_rows;
  buffer_ = GrayImageU8(GrayShape({0, width, 1}, {0, rows, row_stride}),
                        StlImageAllocator<uint8_t>(allocator));
  uint8_t* base = buffer_.base();
  luma_write_view_ =
      GrayWriteViewU8(base, LumaShape(width, height, row_stride));
  // Chroma starts after all luma_rows rows, not after height: 496 * 704 = 349184 bytes in. Without
  // samples the base is null and no offset is added.
  uint8_t* chroma_base =
      base == nullptr ? nullptr : base + int64_t{luma_rows} * row_stride;
  chroma_write_view_ = InterleavedWriteViewU8(
      chroma_base, ChromaPlaneShape(width / 2, height / 2, row_stride, 2));
}

YuvImage::YuvImage(YuvImage&& other) noexcept { TakeFrom(other); }

YuvImage& YuvImage::operator=(YuvImage&& other) noexcept {
  // Without the guard TakeFrom would move the buffer into itself and then reset it, leaving the
  // image empty.
  if (this != &other) TakeFrom(other);
  return *this;
}

void YuvImage::TakeFrom(YuvImage& other) {
  // The buffer keeps its address when moved, so the views stay valid.
  buffer_ = std::move(other.buffer_);
  // Reset explicitly so the source reports buffer().empty() after the move.
  other.buffer_ = GrayImageU8();
  luma_rows_ = std::exchange(other.luma_rows_, 0);
  chroma_rows_ = std::exchange(other.chroma_rows_, 0);
  // The views are copied as they are and still point into the block now held by buffer_; the
  // source gets empty views.
  luma_write_view_ = std::exchange(other.luma_write_view_, GrayWriteViewU8());
  chroma_write_view_ =
      std::exchange(other.chroma_write_view_, InterleavedWriteViewU8());
  yuv_format_ = std::exchange(other.yuv_format_, YuvFormat::kInvalid);
}

YuvWriteView YuvImage::ref() const {
  return YuvWriteView(luma_write_view_, chroma_write_view_, yuv_format_);
}

YuvReadView YuvImage::cref() const {
  // The write views convert to read views, so the read-view constructor's CHECKs run on each call;
  // a failed image's empty views pass them.
  return YuvReadView(luma_write_view_, chroma_write_view_, yuv_format_);
}

}  // namespace vexa
