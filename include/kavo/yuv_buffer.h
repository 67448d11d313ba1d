// The host's CPU-side YUV frame, shared by the auto-exposure service and the
// spatiotemporal denoiser.
//
// The record is plain data the host fills; the services never keep it and
// never free `data`. Both services read only `planes` and treat the frame as
// NV12 (a full-resolution luma plane and a half-width, half-height plane of
// interleaved U, V byte pairs). They read plane 1's `width` differently:
//   - auto exposure (kavo::VexaAe): the number of U,V pairs per chroma row,
//     i.e. half the luma width;
//   - the denoiser: the chroma row length in bytes, twice that.
#ifndef KAVO_YUV_BUFFER_H_
#define KAVO_YUV_BUFFER_H_

#include <cstdint>

namespace kavo {

// The frame layout. NV12 is the only one. (Numerically unrelated to the
// library's internal format codes.)
enum class YuvFormat : int {
  kNv12 = 0,
};

struct YuvBuffer {
  // One plane of bytes.
  struct Plane {
    // Samples per row (see the note above for plane 1), and rows.
    int width = 0;
    int height = 0;
    // Bytes from the start of one row to the start of the next.
    int stride = 0;
    // The first byte of row 0; not owned.
    const uint8_t* data = nullptr;
  };

  // Not read by the services: the frame is always treated as NV12.
  YuvFormat format = YuvFormat::kNv12;
  // Frame size in pixels; not read by the services (the planes are).
  int width = 0;
  int height = 0;
  // planes[0]: luma; planes[1]: interleaved chroma (U, V).
  Plane planes[2];
};

}  // namespace kavo

#endif  // KAVO_YUV_BUFFER_H_
