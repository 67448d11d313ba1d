/*
 * Holds a raw frame in one of three forms (unpacked 16-bit interleaved samples, RAW10 bytes or
 * RAW12 bytes) in parallel slots, and the filled slot answers each query. RawReadView keeps the
 * read slots. RawWriteView adds write slots over the same samples. RawImage owns one image per
 * form and re-points all six slots at them through ViewImages after construction or a move.
 * Cropping runs CropHeldSlot over each slot set, then RawImage narrows its owned image the same
 * way so that a later ViewImages sees the cropped window.
 */
#include "image_raw/raw_image.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/logging.h"
#include "image/halide_buffer.h"

namespace vexa {
namespace {

// A view with a base but a zero extent in any dimension counts as holding nothing, so a frame
// cropped to an empty rectangle falls through to the packed checks and reports width 0.
template <typename T>
bool HoldsSamples(const InterleavedView<T>& view) {
  return view.base() != nullptr &&
         view.width() * view.height() * view.channels() > 0;
}

// The unpacked crop rule: corners down to even, clamped to the frame, all
// channels kept. `offset` receives the origin's move in samples.
template <typename T>
InterleavedView<T> CropUnpacked(const InterleavedView<T>& view, int x0, int y0,
                                int x1, int y1, int64_t* offset) {
  const int64_t width = view.width(), height = view.height();
  // Clamping to 0 before masking stops negative corners from rounding further down, and clearing
  // the low bit keeps the Bayer phase: x0 = 3 becomes 2.
  const int64_t X0 = std::max<int64_t>(x0, 0) & ~int64_t{1};
  const int64_t Y0 = std::max<int64_t>(y0, 0) & ~int64_t{1};
  // The far corner is masked but clamped only from above, so a negative x1 gives a negative X1 and
  // the max below makes the extent 0. For x0 = 3, x1 = 9 on a 640-wide frame, X0 = 2, X1 = 8,
  // extent 6.
  const int64_t X1 = std::min<int64_t>(int64_t{x1} & ~int64_t{1}, width);
  const int64_t Y1 = std::min<int64_t>(int64_t{y1} & ~int64_t{1}, height);
  auto shape = view.shape();
  shape.x().set_extent(std::max<int64_t>(X1 - X0, 0));
  shape.y().set_extent(std::max<int64_t>(Y1 - Y0, 0));
  // An empty intersection may start beyond the frame; keep its origin at the
  // frame's edge so it never points outside the samples.
  *offset = std::min(X0, width) * view.x().stride() +
            std::min(Y0, height) * view.y().stride();
  // A null base stays null rather than being offset. For the crop (3, 5, 9, 12) of a 640x480x3
  // frame, the offset is 2 * 3 + 4 * 1920 = 7686 samples.
  T* base = view.base() == nullptr ? nullptr : view.base() + *offset;
  return InterleavedView<T>(base, shape);
}

// Crops whichever of a view's three slots holds samples, looked at in the
// order unpacked, RAW10, RAW12: the unpacked rule or the packed FastCrop.
template <typename Unpacked, typename Packed10, typename Packed12>
void CropHeldSlot(Unpacked* unpacked, Packed10* packed10, Packed12* packed12,
                  int x0, int y0, int x1, int y1) {
  if (HoldsSamples(*unpacked)) {
    // Views only take the new base; only RawImage::FastCrop uses the offset, for set_shape.
    int64_t offset;
    *unpacked = CropUnpacked(*unpacked, x0, y0, x1, y1, &offset);
  } else if (!packed10->empty()) {
    packed10->FastCrop(x0, y0, x1, y1);
  } else {
    packed12->FastCrop(x0, y0, x1, y1);
  }
}

}  // namespace

RawReadView::RawReadView(const InterleavedReadViewU16& unpacked)
    : unpacked_read_view_(unpacked) {}

RawReadView::RawReadView(const PackedReadViewRaw10& packed10)
    : packed10_read_view_(packed10) {}

RawReadView::RawReadView(const PackedReadViewRaw12& packed12)
    : packed12_read_view_(packed12) {}

bool RawReadView::HoldsUnpacked() const {
  return HoldsSamples(unpacked_read_view_);
}

int RawReadView::width() const {
  // Checks follow the slot order unpacked, RAW10, RAW12; the cast narrows the unpacked extent to
  // int.
  if (HoldsUnpacked()) return static_cast<int>(unpacked_read_view_.width());
  if (!packed10_read_view_.empty()) return packed10_read_view_.width();
  if (!packed12_read_view_.empty()) return packed12_read_view_.width();
  return 0;
}

int RawReadView::height() const {
  if (HoldsUnpacked()) return static_cast<int>(unpacked_read_view_.height());
  if (!packed10_read_view_.empty()) return packed10_read_view_.height();
  if (!packed12_read_view_.empty()) return packed12_read_view_.height();
  return 0;
}

int RawReadView::channels() const {
  if (HoldsUnpacked()) return static_cast<int>(unpacked_read_view_.channels());
  if (!packed10_read_view_.empty() || !packed12_read_view_.empty()) return 1;
  return 0;
}

RawBufferLayout RawReadView::layout() const {
  if (HoldsUnpacked()) {
    // Any unpacked channel count other than 3, four included, reports kRaw16.
    return unpacked_read_view_.channels() == 3 ? RawBufferLayout::kRawRgb16
                                               : RawBufferLayout::kRaw16;
  }
  if (!packed10_read_view_.empty()) return RawBufferLayout::kRaw10;
  // An empty frame also reaches this line, so kRaw12 is the empty frame's layout too.
  return RawBufferLayout::kRaw12;
}

const uint16_t* RawReadView::GetRow(int x0, int x1, int y,
                                    uint16_t* buf) const {
  // Packed slots are tried before the unpacked one; with one slot filled, the order does not
  // change the answer.
  if (!packed10_read_view_.empty()) {
    packed10_read_view_.UnpackRow(x0, x1, y, buf);
    return buf;
  }
  if (!packed12_read_view_.empty()) {
    packed12_read_view_.UnpackRow(x0, x1, y, buf);
    return buf;
  }
  // Points straight into the samples: buf is untouched and x1 unused, so the caller must stay
  // inside the view's width.
  if (HoldsUnpacked()) return &unpacked_read_view_(x0, y, 0);
  return nullptr;
}

void RawReadView::CropReadSlots(int x0, int y0, int x1, int y1) {
  CropHeldSlot(&unpacked_read_view_, &packed10_read_view_,
               &packed12_read_view_, x0, y0, x1, y1);
}

// Goes through the non-virtual CropReadSlots, so RawWriteView's override can crop the read slots
// without dispatching back to itself.
void RawReadView::FastCrop(int x0, int y0, int x1, int y1) {
  CropReadSlots(x0, y0, x1, y1);
}

// The base is built from the write view converted to a read view, so both slot sets start at the
// same samples and window.
RawWriteView::RawWriteView(const InterleavedWriteViewU16& unpacked)
    : RawReadView(unpacked), unpacked_write_view_(unpacked) {}

RawWriteView::RawWriteView(const PackedReadWriteViewRaw10& packed10)
    : RawReadView(packed10), packed10_write_view_(packed10) {}

RawWriteView::RawWriteView(const PackedReadWriteViewRaw12& packed12)
    : RawReadView(packed12), packed12_write_view_(packed12) {}

void RawWriteView::CropWriteSlots(int x0, int y0, int x1, int y1) {
  CropHeldSlot(&unpacked_write_view_, &packed10_write_view_,
               &packed12_write_view_, x0, y0, x1, y1);
}

// Both slot sets take the same rectangle so that read and write views keep describing one window;
// a failing packed crop logs once per set.
void RawWriteView::FastCrop(int x0, int y0, int x1, int y1) {
  CropReadSlots(x0, y0, x1, y1);
  CropWriteSlots(x0, y0, x1, y1);
}

RawImage::RawImage(InterleavedImageU16&& other) {
  unpacked_image_ = std::move(other);
  // Assigning a fresh image gives `other` the empty shape and the process default allocator,
  // whatever the move left in it.
  other = InterleavedImageU16();
  ViewImages();
}

RawImage::RawImage(PackedImageRaw10&& other) {
  packed10_image_ = std::move(other);
  ViewImages();
}

RawImage::RawImage(PackedImageRaw12&& other) {
  packed12_image_ = std::move(other);
  ViewImages();
}

// Members are default-constructed first, so the assignment starts from an empty frame.
RawImage::RawImage(RawImage&& other) noexcept { *this = std::move(other); }

RawImage& RawImage::operator=(RawImage&& other) noexcept {
  // Without this return, clearing other.unpacked_image_ below would empty this frame.
  if (this == &other) return *this;
  unpacked_image_ = std::move(other.unpacked_image_);
  // The exchange handed this frame's former samples to `other`; drop them.
  other.unpacked_image_ = InterleavedImageU16();
  packed10_image_ = std::move(other.packed10_image_);
  packed12_image_ = std::move(other.packed12_image_);
  // Both frames re-point their slots, so each frame's views describe its own images after the
  // exchange.
  ViewImages();
  other.ViewImages();
  return *this;
}

void RawImage::ViewImages() {
  // cref gives the read slot const samples; ref gives the write slot the same samples, writable.
  unpacked_read_view_ = unpacked_image_.cref();
  unpacked_write_view_ = unpacked_image_.ref();
  packed10_read_view_ = packed10_image_;
  packed10_write_view_ = packed10_image_;
  packed12_read_view_ = packed12_image_;
  packed12_write_view_ = packed12_image_;
}

void RawImage::FastCrop(int x0, int y0, int x1, int y1) {
  // Views first, then the owned image: a failing packed crop logs three times in all and changes
  // nothing.
  RawWriteView::FastCrop(x0, y0, x1, y1);
  if (HoldsSamples(unpacked_image_.ref())) {
    int64_t offset;
    const InterleavedWriteViewU16 cropped =
        CropUnpacked(unpacked_image_.ref(), x0, y0, x1, y1, &offset);
    // set_shape keeps the allocation and moves the base by the offset, so a later ViewImages, as
    // after a move, rebuilds the cropped window.
    unpacked_image_.set_shape(cropped.shape(), offset);
  } else if (!packed10_image_.empty()) {
    packed10_image_.FastCrop(x0, y0, x1, y1);
  } else {
    packed12_image_.FastCrop(x0, y0, x1, y1);
  }
}

GrayReadViewU16 ToGray(const InterleavedReadViewU16& src) {
  // GrayShape gets only the width for x, so the samples must be adjacent for the 2-D view to
  // address the same pixels.
  CHECK_LE(src.channels(), 1);
  CHECK_LE(src.x().stride(), 1);
  return GrayReadViewU16(src.base(), GrayShape(src.width(),
                                               {0, src.height(), src.y().stride()}));
}

Halide::Runtime::Buffer<const void> RawImageToHalideBuffer(
    const RawReadView& raw) {
  if (!raw.packed10_read_view().empty()) {
    return ArrayToHalideBuffer(raw.packed10_read_view().packed_read_view());
  }
  const InterleavedReadViewU16 unpacked = raw.unpacked_read_view();
  // This comes before the channel test: a frame cropped to nothing reports 0 channels and would
  // otherwise reach ToGray with three.
  if (!HoldsSamples(unpacked)) {
    // RAW12 and empty frames (and unpacked ones cropped to nothing) have no
    // 16-bit samples to describe.
    const halide_dimension_t dims[2] = {{0, 0, 1, 0}, {0, 0, 0, 0}};
    // Each dimension entry is min, extent, stride, flags; all are zero except the first
    // dimension's stride.
    return Halide::Runtime::Buffer<const void>(halide_type_of<uint16_t>(),
                                               nullptr, 2, dims);
  }
  // channels() here is the unpacked count, since the RAW10, RAW12 and empty cases have already
  // returned.
  if (raw.channels() < 2) return ArrayToHalideBuffer(ToGray(unpacked));
  return ArrayToHalideBuffer(unpacked);
}

}  // namespace vexa
