/*
 * Counts the raw frame's clipped samples per tile and Bayer position with a generated Halide
 * kernel, then scans that clip map for the smallest lens-shading times white-balance gain over the
 * cells that hold any clipped sample. An unsupported layout, a frame without a whole quad, a null
 * buffer or a kernel failure each return the factor 1 before any scan. The scan maps each mosaic
 * position to its RGGB channel through RggbToBayer, so that the gain map and `wb_gains` are read
 * in RGGB order.
 */
#include "ae/safe_underexposure.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "CountClippedPixelsRaw10Halide.h"
#include "CountClippedPixelsRaw16Halide.h"
#include "HalideBuffer.h"
#include "base/logging.h"
#include "base/scoped_trace.h"

namespace vexa {
namespace {

// No underexposure is known to be safe.
constexpr float kNoSafeUnderexposure = 1.0f;

}  // namespace

float ComputeSafeUnderexposure(const RawReadView& raw,
                               const SpatialGainMap& sgm,
                               BayerPattern bayer_pattern,
                               std::array<float, 4> wb_gains, int white_level,
                               const Context& context) {
  ScopedTrace trace("ComputeSafeUnderexposure", true);
  const int width = raw.width();
  const int height = raw.height();
  const RawBufferLayout layout = raw.layout();
  if (layout != RawBufferLayout::kRaw16 && layout != RawBufferLayout::kRaw10) {
    return kNoSafeUnderexposure;
  }
  if (width < 2 || height < 2) return kNoSafeUnderexposure;

  // Ceiling division, so that a partial tile at the edge still gets a cell: 100 pixels wide gives
  // (100 + 15) / 16 = 7 columns.
  const int clip_map_w =
      (width + kSafeUnderexposureTileSize - 1) / kSafeUnderexposureTileSize;
  const int clip_map_h =
      (height + kSafeUnderexposureTileSize - 1) / kSafeUnderexposureTileSize;
  // Zeroed so that nothing but the kernel's counts can ever be read.
  Halide::Runtime::Buffer<uint16_t> clip_map(clip_map_w, clip_map_h, 4);
  clip_map.fill(0);

  Halide::Runtime::Buffer<const void> input = RawImageToHalideBuffer(raw);
  // A view that yields no buffer has nothing to count, so no underexposure is allowed.
  if (input.data() == nullptr) return kNoSafeUnderexposure;
  // No quad uses an odd last row, and the RAW10 kernel takes whole quad rows.
  if (height % 2 != 0) input.crop(1, 0, height - 1);
  // The kernels take the white level as a 16-bit sample value.
  const uint16_t white_level_16 = static_cast<uint16_t>(white_level);
  // The kernels only hand the context on to the runtime.
  const void* user_context = &context;
  const int status =
      layout == RawBufferLayout::kRaw16
          ? CountClippedPixelsRaw16Halide(user_context, input.raw_buffer(),
                                          white_level_16, clip_map.raw_buffer())
          : CountClippedPixelsRaw10Halide(user_context, input.raw_buffer(),
                                          white_level_16, clip_map.raw_buffer());
  if (status != 0) {
    LOG(ERROR) << "Counting clipped pixels failed (" << status
               << "); no safe underexposure.";
    return kNoSafeUnderexposure;
  }

  // After RggbToBayer, entry c holds the RGGB channel of clip-map plane c; under BGGR, plane 0
  // maps to 3 (blue).
  uint8_t bayer_to_rggb[4] = {0, 1, 2, 3};
  RggbToBayer(bayer_pattern, bayer_to_rggb);

  // Tile size in the gain map's normalized coordinates: 16 / 100 = 0.16 per tile for a
  // 100-pixel-wide frame.
  const float clip_map_dx = static_cast<float>(kSafeUnderexposureTileSize) /
                            static_cast<float>(width);
  const float clip_map_dy = static_cast<float>(kSafeUnderexposureTileSize) /
                            static_cast<float>(height);
  float safe_underexposure = std::numeric_limits<float>::infinity();
  for (int c = 0; c < 4; ++c) {
    const int rggb_index = bayer_to_rggb[c];
    const float awb_gain = wb_gains[rggb_index];
    for (int y = 0; y < clip_map_h; ++y) {
      const float fy0 = clip_map_dy * static_cast<float>(y);
      // The last tile can reach past the edge, so its far corner is clamped: tile 6 of 7 runs from
      // 0.96 to 1.12, which is read at 1.
      const float fy1 = std::min(fy0 + clip_map_dy, 1.0f);
      for (int x = 0; x < clip_map_w; ++x) {
        // Cells with no clipped sample put no bound on the underexposure.
        if (clip_map(x, y, c) == 0) continue;
        const float fx0 = clip_map_dx * static_cast<float>(x);
        const float fx1 = std::min(fx0 + clip_map_dx, 1.0f);
        // The smallest of the four corner gains is taken, so the bound holds anywhere in the tile
        // that the gain map varies monotonically.
        const float sgm_gain =
            std::min(std::min(sgm.InterpolatedReadRggb(fx0, fy0, rggb_index),
                              sgm.InterpolatedReadRggb(fx0, fy1, rggb_index)),
                     std::min(sgm.InterpolatedReadRggb(fx1, fy0, rggb_index),
                              sgm.InterpolatedReadRggb(fx1, fy1, rggb_index)));
        safe_underexposure = std::min(safe_underexposure, sgm_gain * awb_gain);
      }
    }
  }
  // Infinity passes through unchanged when nothing is clipped; a product below 1, such as 0.4 x
  // 2.0 = 0.8, is raised to 1.
  return std::max(safe_underexposure, 1.0f);
}

}  // namespace vexa
