// 8-bit 4:2:0 semi-planar frames (NV12 and NV21).
//
// A frame has a luma plane at full resolution and a chroma plane at half
// resolution in both directions, holding interleaved sample pairs: U then V
// in NV12, V then U in NV21. Views never own memory; `YuvImage` owns one buffer
// of luma rows followed by chroma rows, which for a tightly packed image is
// the standard NV12/NV21 memory layout.
//
//   // Planes that come from a host are validated, never trusted:
//   absl::StatusOr<vexa::YuvReadView> frame = vexa::YuvReadView::Create(
//       w, h, y_stride, y_data, w / 2, h / 2, uv_stride, uv_data,
//       vexa::YuvFormat::kNv12);
//   if (!frame.ok()) return false;
//
//   vexa::YuvImage thumbnail(80, 60, vexa::YuvFormat::kNv12,
//                            vexa::ImageDefaultSampleAllocator());
#ifndef VEXA_IMAGE_YUV_H_
#define VEXA_IMAGE_YUV_H_

#include <cstdint>

#include "absl/status/statusor.h"
#include "image/image.h"
#include "image/sample_allocator.h"

namespace vexa {

// The order of the chroma pair.
enum class YuvFormat : int32_t {
  kInvalid = 0,  // not a YUV layout
  kNv12 = 1,     // U, V
  kNv21 = 2,     // V, U
};

// True exactly for (kNv12, kNv21) and (kNv21, kNv12).
bool YuvFormatsHaveUvSwapped(YuvFormat format1, YuvFormat format2);

// A read-only view of a frame. The chroma view's x is the pair index, c the
// byte within the pair (stride 1, extent 2).
class YuvReadView {
 public:
  // Builds the plane views over the given memory (strides in bytes), then
  // continues as the plane-view constructor. The chroma x stride is left to
  // the array layout (2 whenever the plane has two or more columns and its
  // row stride is at least twice its width); a row stride of
  // `nda::unresolved` becomes the dense stride. Inconsistent planes are a
  // fatal check: for memory handed in from outside use `Create`.
  YuvReadView(int luma_width, int luma_height, int luma_row_stride,
              const uint8_t* luma_data, int chroma_width, int chroma_height,
              int chroma_row_stride, const uint8_t* chroma_data,
              YuvFormat yuv_format);
  // Stores the views. Fatal checks, in order: both planes empty or both
  // not; luma width twice the chroma width; luma height twice the chroma
  // height; two chroma channels when the chroma plane is not empty.
  YuvReadView(GrayReadViewU8 luma, InterleavedReadViewU8 chroma,
              YuvFormat yuv_format);

  // The checked form of the pointer constructor, for planes that come from
  // outside the library. Returns InvalidArgument, without aborting, for a
  // negative size or stride, one plane empty and the other not (a plane is
  // empty when its data is null or it has no samples), luma extents other
  // than twice the chroma extents, or, for planes that hold samples, a luma
  // row stride below the luma width or a chroma row stride below twice the
  // chroma width. The chroma x stride is always 2.
  static absl::StatusOr<YuvReadView> Create(
      int luma_width, int luma_height, int luma_row_stride,
      const uint8_t* luma_data, int chroma_width, int chroma_height,
      int chroma_row_stride, const uint8_t* chroma_data, YuvFormat yuv_format);

  YuvReadView(const YuvReadView&) = default;
  YuvReadView& operator=(const YuvReadView&) = default;

  // The luma extents.
  int width() const { return static_cast<int>(luma_read_view_.width()); }
  int height() const { return static_cast<int>(luma_read_view_.height()); }

  const GrayReadViewU8& luma() const { return luma_read_view_; }
  const InterleavedReadViewU8& chroma() const { return chroma_read_view_; }
  YuvFormat yuv_format() const { return yuv_format_; }

 private:
  GrayReadViewU8 luma_read_view_;
  InterleavedReadViewU8 chroma_read_view_;
  YuvFormat yuv_format_;
};

// A writable view of a frame.
class YuvWriteView {
 public:
  // Makes the two plane views the same way YuvReadView's pointer
  // constructor does, then proceeds like the constructor below.
  YuvWriteView(int luma_width, int luma_height, int luma_row_stride,
               uint8_t* luma_data, int chroma_width, int chroma_height,
               int chroma_row_stride, uint8_t* chroma_data,
               YuvFormat yuv_format);
  // Stores the views; the only fatal check is that both planes are empty or
  // both are not. Planes of any sizes are accepted.
  YuvWriteView(GrayWriteViewU8 luma, InterleavedWriteViewU8 chroma,
               YuvFormat yuv_format);

  // The checked form for planes that come from outside the library: the
  // same tests and the same failures as `YuvReadView::Create`, so the view
  // always describes one consistent frame.
  static absl::StatusOr<YuvWriteView> Create(
      int luma_width, int luma_height, int luma_row_stride, uint8_t* luma_data,
      int chroma_width, int chroma_height, int chroma_row_stride,
      uint8_t* chroma_data, YuvFormat yuv_format);

  YuvWriteView(const YuvWriteView&) = default;
  YuvWriteView& operator=(const YuvWriteView&) = default;

  int width() const { return static_cast<int>(luma_write_view_.width()); }
  int height() const { return static_cast<int>(luma_write_view_.height()); }

  const GrayWriteViewU8& luma() const { return luma_write_view_; }
  const InterleavedWriteViewU8& chroma() const { return chroma_write_view_; }
  YuvFormat yuv_format() const { return yuv_format_; }

 private:
  GrayWriteViewU8 luma_write_view_;
  InterleavedWriteViewU8 chroma_write_view_;
  YuvFormat yuv_format_;
};

// An owning frame: one buffer of `luma_rows` + `chroma_rows` rows of a
// common row stride, the luma plane in the first rows and the chroma plane
// from row `luma_rows` on. Samples are not initialised.
//
// Construction fails, with an ERROR log line and an empty image (no
// samples, empty views, row counts 0, nothing allocated), for odd or
// negative sizes, a row stride below the width, or too few luma or chroma
// rows. Callers detect failure by `buffer().empty()`.
class YuvImage {
 public:
  // The tightly packed frame: row stride = width, height luma rows and
  // height / 2 chroma rows (width * height * 3 / 2 bytes).
  YuvImage(int width, int height, YuvFormat yuv_format,
           ImageSampleAllocator* allocator);
  // A frame with padded rows or extra rows. `allocator` must not be null
  // (fatal check).
  YuvImage(int width, int height, int row_stride, int luma_rows,
           int chroma_rows, YuvFormat yuv_format,
           ImageSampleAllocator* allocator);

  // The views point into the buffer, so copying would need to re-aim them;
  // images move instead. A moved-from image is empty.
  YuvImage(const YuvImage&) = delete;
  YuvImage& operator=(const YuvImage&) = delete;
  YuvImage(YuvImage&& other) noexcept;
  YuvImage& operator=(YuvImage&& other) noexcept;

  YuvWriteView ref() const;
  YuvReadView cref() const;

  const GrayImageU8& buffer() const { return buffer_; }
  const GrayWriteViewU8& luma() const { return luma_write_view_; }
  const InterleavedWriteViewU8& chroma() const { return chroma_write_view_; }
  YuvFormat yuv_format() const { return yuv_format_; }
  int luma_rows() const { return luma_rows_; }
  int chroma_rows() const { return chroma_rows_; }

 private:
  void TakeFrom(YuvImage& other);

  GrayImageU8 buffer_;
  int luma_rows_ = 0;
  int chroma_rows_ = 0;
  GrayWriteViewU8 luma_write_view_;
  InterleavedWriteViewU8 chroma_write_view_;
  YuvFormat yuv_format_ = YuvFormat::kInvalid;
};

}  // namespace vexa

#endif  // VEXA_IMAGE_YUV_H_
