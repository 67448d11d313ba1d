#include "yuv_ae/linearized_vexa_ae.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ae/metering_map.h"
#include "base/logging.h"
#include "image/sample_allocator.h"
#include "image_proc/filter_kernels.h"
#include "image_proc/resample.h"
#include "tonemap/tone_curves.h"
#include "yuv_ae/yuv_to_rgb.h"

namespace vexa {
namespace brevo {
namespace internal {
namespace {

// Metering-area weights: the whole frame counts, the host's areas much more.
constexpr float kWholeFrameAreaWeight = 1.0f;
constexpr float kMeteringAreaWeight = 25.0f;

uint16_t Linearize(uint8_t v, const short* table) {
  return v > kClipCutoff ? static_cast<uint16_t>(kLinearWhiteLevel)
                         : static_cast<uint16_t>(table[v]);
}

// A host rectangle as a face of the thumbnail: centred on the rectangle,
// its side the mean of the rectangle's sides in thumbnail pixels, as a
// fraction of the thumbnail's longer side.
FaceInfo FaceFromRect(const NormalizedRect& r, Size thumbnail) {
  FaceInfo face;
  face.pos_x = (r.x0 + r.x1) / 2.0f;
  face.pos_y = (r.y0 + r.y1) / 2.0f;
  const float w = static_cast<float>(thumbnail.width);
  const float h = static_cast<float>(thumbnail.height);
  face.size = ((r.x1 - r.x0) * w + (r.y1 - r.y0) * h) / 2.0f / std::max(w, h);
  face.confidence = 1.0f;
  face.familiarity = -1.0f;
  face.nis_type = -1.0f;
  face.id = -1;
  face.tilt_angle = -360.0f;
  face.pan_angle = -360.0f;
  face.roll_angle = -360.0f;
  return face;
}

}  // namespace

Size ThumbnailSize(int width, int height, int longest_edge) {
  if (width <= 0 || height <= 0) return {0, 0};
  const float scale = width > height ? static_cast<float>(longest_edge) / width
                                     : static_cast<float>(longest_edge) / height;
  auto side = [&](int n) {
    const long v = lroundf(static_cast<float>(n) * scale);
    return static_cast<int>(v - v % 2);
  };
  return {side(width), side(height)};
}

const LookupTable1D<short, 8>& RawPipelinePunchCurveInverse8ToWhiteLevel() {
  // 15 output bits: entries 0..32767, each rounded to nearest.
  static const LookupTable1D<short, 8>* const table =
      new LookupTable1D<short, 8>(&RawPipelinePunchCurveInverse, 15);
  return *table;
}

bool PrepareInputs(const Context& context, bool pack_rggb,
                   int downsample_longest_edge, YuvReadView yuv_input,
                   const AeFrameMetadata& metadata, PreparedInputs* result) {
  const int w = yuv_input.width();
  const int h = yuv_input.height();
  const Size size = ThumbnailSize(w, h, downsample_longest_edge);
  // Checked before resampling: a thumbnail without pixels has nothing to
  // resample into.
  if (size.width <= 0 || size.height <= 0) {
    LOG(ERROR) << "Unable to downsample the input image";
    return false;
  }
  YuvImage thumbnail(size.width, size.height, yuv_input.yuv_format(),
                     ImageDefaultSampleAllocator());
  if (!Resample(yuv_input, ContinuousKernel(BoxKernel), ContinuousKernel(BoxKernel),
                thumbnail.ref(), context, ResampleRate{-1.0f, -1.0f})) {
    return false;
  }

  // Empty when the conversion failed; the engine then refuses the frame as
  // too small.
  const InterleavedImageU8 rgb = YuvToRgb(thumbnail.cref(), context);
  const int tw = static_cast<int>(rgb.width());
  const int th = static_cast<int>(rgb.height());
  const short* table = RawPipelinePunchCurveInverse8ToWhiteLevel().values();
  if (pack_rggb) {
    InterleavedImageU16 quads({2 * tw, 2 * th, 1});
    for (int y = 0; y < th; ++y) {
      for (int x = 0; x < tw; ++x) {
        const uint16_t r = Linearize(rgb(x, y, 0), table);
        const uint16_t g = Linearize(rgb(x, y, 1), table);
        const uint16_t b = Linearize(rgb(x, y, 2), table);
        quads(2 * x, 2 * y, 0) = r;
        quads(2 * x + 1, 2 * y, 0) = g;
        quads(2 * x, 2 * y + 1, 0) = g;
        quads(2 * x + 1, 2 * y + 1, 0) = b;
      }
    }
    result->linear_image = std::move(quads);
  } else {
    InterleavedImageU16 linear({tw, th, 3});
    for (int y = 0; y < th; ++y) {
      for (int x = 0; x < tw; ++x) {
        for (int c = 0; c < 3; ++c) linear(x, y, c) = Linearize(rgb(x, y, c), table);
      }
    }
    result->linear_image = std::move(linear);
  }

  std::vector<FaceInfo> faces;
  faces.reserve(metadata.faces.size());
  for (const NormalizedRect& r : metadata.faces) faces.push_back(FaceFromRect(r, size));

  std::vector<WeightedNormalizedRect> areas;
  if (!metadata.metering_areas.empty()) {
    areas.push_back({NormalizedRect{0.0f, 1.0f, 0.0f, 1.0f}, kWholeFrameAreaWeight});
    for (const NormalizedRect& r : metadata.metering_areas) {
      areas.push_back({r, kMeteringAreaWeight});
    }
  }
  result->weighted_metering_areas =
      CropMeteringAreas(areas, metadata.scaler_crop_region);
  // The overlap test uses the input frame's size, the face size the
  // thumbnail's.
  result->faces = CropFaces(faces, metadata.scaler_crop_region, Size{w, h});
  return true;
}

}  // namespace internal
}  // namespace brevo
}  // namespace vexa
