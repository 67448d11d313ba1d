// Raw Bayer frames in any of their three forms.
//
// A raw frame is held either as unpacked 16-bit samples in an interleaved
// (x, y, c) view (one channel: the Bayer mosaic; three: a linear RGB image
// standing in for one), or packed as MIPI RAW10 or RAW12 bytes. Each class
// keeps a slot for every form, of which at most one is filled; queries go to
// the first filled slot, looking in the order unpacked, RAW10, RAW12.
//
//   vexa::RawImage frame(std::move(rgb16));       // an InterleavedImageU16
//   vexa::RawReadView view = frame;               // shares the samples
//   std::vector<uint16_t> buffer(frame.width() + 1);
//   const uint16_t* row = view.GetRow(0, frame.width(), y, buffer.data());
//
// Views never own samples and must not outlive their owner. Const
// operations may run on one frame from several threads at once, each with
// its own row buffer; FastCrop, construction and assignment need exclusive
// access.
#ifndef VEXA_IMAGE_RAW_RAW_IMAGE_H_
#define VEXA_IMAGE_RAW_RAW_IMAGE_H_

#include <cstdint>

#include "HalideBuffer.h"
#include "image/image.h"
#include "image_raw/packed_raw.h"

namespace vexa {

// The form of a frame's samples, as layout() reports it.
enum class RawBufferLayout : int {
  kRaw10 = 0,        // packed RAW10
  kRaw12 = 1,        // packed RAW12, and also an empty frame
  kRaw16 = 2,        // unpacked, a channel count other than 3
  kRawRgb16 = 3,     // unpacked, exactly 3 channels
  kRawPlanar16 = 4,  // never reported
};

// A non-owning view of a raw frame.
class RawReadView {
 public:
  // An empty frame.
  RawReadView() = default;
  // A frame over unpacked samples, or over packed bytes.
  explicit RawReadView(const InterleavedReadViewU16& unpacked);
  explicit RawReadView(const PackedReadViewRaw10& packed10);
  explicit RawReadView(const PackedReadViewRaw12& packed12);
  virtual ~RawReadView() = default;
  RawReadView(const RawReadView&) = default;
  RawReadView& operator=(const RawReadView&) = default;

  // Of the slot that holds samples; 0 for an empty frame.
  int width() const;
  int height() const;
  // The unpacked channel count; 1 for a packed frame, 0 for an empty one.
  int channels() const;
  RawBufferLayout layout() const;

  InterleavedReadViewU16 unpacked_read_view() const {
    return unpacked_read_view_;
  }
  const PackedReadViewRaw10& packed10_read_view() const {
    return packed10_read_view_;
  }
  const PackedReadViewRaw12& packed12_read_view() const {
    return packed12_read_view_;
  }

  // Samples of row y from column x0. A packed frame unpacks pixels x0 ..
  // x1 - 1 into `buf` as PackedReadView::UnpackRow does and returns `buf`
  // (room for x1 - x0 samples, for RAW12 rounded up to even). An
  // unpacked frame returns the address of sample (x0, y, channel 0) in place,
  // copying nothing and ignoring x1; the caller reads on through the
  // interleaved channels of that row. Null for an empty frame.
  const uint16_t* GetRow(int x0, int x1, int y, uint16_t* buf) const;

  // Crops to columns x0 .. x1 - 1 and rows y0 .. y1 - 1, keeping the Bayer
  // phase. Unpacked: both corners round down to even and the rectangle is
  // clamped to the frame (an empty intersection leaves an empty view; never
  // fails). Packed: the packed view's FastCrop, whose failure (logged,
  // nothing changed) is dropped.
  virtual void FastCrop(int x0, int y0, int x1, int y1);

 protected:
  bool HoldsUnpacked() const;
  void CropReadSlots(int x0, int y0, int x1, int y1);

  InterleavedReadViewU16 unpacked_read_view_;
  PackedReadViewRaw10 packed10_read_view_;
  PackedReadViewRaw12 packed12_read_view_;
};

// A non-owning view of a raw frame whose samples may be written; the write
// slots see the same samples as the read slots.
class RawWriteView : public RawReadView {
 public:
  RawWriteView() = default;
  explicit RawWriteView(const InterleavedWriteViewU16& unpacked);
  explicit RawWriteView(const PackedReadWriteViewRaw10& packed10);
  explicit RawWriteView(const PackedReadWriteViewRaw12& packed12);
  ~RawWriteView() override = default;
  RawWriteView(const RawWriteView&) = default;
  RawWriteView& operator=(const RawWriteView&) = default;

  // As RawReadView::FastCrop, on the read slots and then the write slots.
  void FastCrop(int x0, int y0, int x1, int y1) override;

 protected:
  void CropWriteSlots(int x0, int y0, int x1, int y1);

  InterleavedWriteViewU16 unpacked_write_view_;
  PackedReadWriteViewRaw10 packed10_write_view_;
  PackedReadWriteViewRaw12 packed12_write_view_;
};

// A raw frame owning its samples: its views all point into its one owned
// image, of the form it holds; the images of the other two forms stay empty.
class RawImage : public RawWriteView {
 public:
  // An empty frame; its images hold no memory and use the process default
  // sample allocator.
  RawImage() = default;
  // Takes over `other` (samples, window, allocator) and leaves it empty:
  // no samples, empty shape, process default allocator.
  explicit RawImage(InterleavedImageU16&& other);
  // Takes over a packed image, leaving it empty likewise.
  explicit RawImage(PackedImageRaw10&& other);
  explicit RawImage(PackedImageRaw12&& other);
  // Moves leave `other` an empty frame.
  RawImage(RawImage&& other) noexcept;
  RawImage& operator=(RawImage&& other) noexcept;
  RawImage(const RawImage&) = delete;
  RawImage& operator=(const RawImage&) = delete;
  // Releases the RAW12, then the RAW10, then the unpacked samples.
  ~RawImage() override = default;

  // As RawWriteView::FastCrop, then the owned image of the held form is
  // narrowed the same way; its allocation is kept and released whole.
  void FastCrop(int x0, int y0, int x1, int y1) override;

 private:
  // Points every slot at the owned images.
  void ViewImages();

  InterleavedImageU16 unpacked_image_;
  PackedImageRaw10 packed10_image_;
  PackedImageRaw12 packed12_image_;
};

// The samples of a single-channel view as a 2-D view: same origin, width,
// height and row stride. More than one channel, or an x stride above 1, is
// a fatal check.
GrayReadViewU16 ToGray(const InterleavedReadViewU16& src);

// Describes the frame's samples to a generated kernel without copying; the
// frame's owner must outlive the buffer. Every dimension has min 0:
//   RAW10: 2-D uint8 {bytes per row, stride 1}, {rows, row stride};
//   fewer than 2 channels: 2-D uint16 {width, 1}, {height, row stride} of
//     the unpacked samples (a RAW12 or empty frame gives a null host and
//     zero extents);
//   otherwise: 3-D uint16 {width, x stride}, {height, row stride},
//     {channels, 1}.
Halide::Runtime::Buffer<const void> RawImageToHalideBuffer(
    const RawReadView& raw);

}  // namespace vexa

#endif  // VEXA_IMAGE_RAW_RAW_IMAGE_H_
