#include "ae/raw_image_with_paxel_split.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/str_format.h"
#include "base/logging.h"
#include "base/parallel_for.h"
#include "base/scoped_trace.h"
#include "image_proc/filter_kernels.h"
#include "image_proc/resample.h"

namespace vexa {
namespace {

// The brightness that decides which half a sample belongs to.
float RgbToSplitValue(float r, float g, float b) { return r + g + b; }

// A paxel's overall mean from its two halves and the bright share (0..255).
float MergeSamplesF(float above, float below, uint8_t frac) {
  const float f = static_cast<float>(frac);
  return std::fma(f, above, (255.0f - f) * below) * 0.003921569f;
}

// The most quad rows the Bayer reduction reads per output row.
constexpr int kIdealRowPairsToSample = 2;
// Longer frame sides below this are halved; longer ones are reduced so that
// the longer side of the intermediate image is kIntermediateLongSide.
constexpr int kHalvingLimit = 540;
constexpr int kIntermediateLongSide = 180;
// Paxels across a raw frame.
constexpr int kRawPaxelWidth = 40;

// Even source positions for each destination position 0 .. dst_size:
// lroundf(src_size * d / dst_size) with the lowest bit cleared, so windows
// start on whole 2 x 2 quads.
std::vector<int> EvenPositionMap(int src_size, int dst_size) {
  std::vector<int> map(dst_size + 1);
  const float reciprocal = 1.0f / static_cast<float>(dst_size);
  for (int d = 0; d <= dst_size; ++d) {
    const long p = std::lroundf(
        reciprocal * static_cast<float>(static_cast<int64_t>(src_size) * d));
    map[d] = static_cast<int>(std::clamp<long>(p & ~1L, 0, src_size));
  }
  return map;
}

// Reduces a Bayer frame (one-channel 16-bit, or packed) to `dst_rgb` by
// averaging whole 2 x 2 quads of at most kIdealRowPairsToSample quad rows
// per output row, and writes the share of quads with a sample at or above
// `white_level`. Only whole quads are read: a last odd column or row of the
// frame is left out.
void ResampleBayerToRgb(const RawReadView& src_map, BayerPattern bayer_pattern,
                        uint16_t white_level, const Context& context,
                        PlanarWriteViewF dst_rgb,
                        float* fraction_pixels_clipped_out) {
  const int sw = src_map.width() & ~1;
  const int sh = src_map.height() & ~1;
  const int dw = static_cast<int>(dst_rgb.width());
  const int dh = static_cast<int>(dst_rgb.height());
  CHECK(sw >= 2 && sh >= 2 && dw >= 1 && dh >= 1)
      << "Bayer reduction of " << sw << " x " << sh << " to " << dw << " x "
      << dh;
  const std::vector<int> dx_to_sx = EvenPositionMap(sw, dw);
  const std::vector<int> dy_to_sy = EvenPositionMap(sh, dh);
  // An unpacked view hands out rows in place, with its own x stride.
  const InterleavedReadViewU16 unpacked = src_map.unpacked_read_view();
  const int x_step = unpacked.empty() ? 1 : static_cast<int>(unpacked.x().stride());

  std::atomic<int64_t> overall_clipped_quad_count{0};
  std::atomic<int64_t> overall_quad_count{0};
  ParallelFor(dh, &context, [&](int dy) {
    std::vector<uint16_t> even_scratch(sw);
    std::vector<uint16_t> odd_scratch(sw);
    std::vector<uint32_t> even_sums(sw, 0);
    std::vector<uint32_t> odd_sums(sw, 0);
    int64_t clipped_quads = 0;
    int64_t quads = 0;

    const int sy0 = dy_to_sy[dy];
    const int sy1 = dy_to_sy[dy + 1];
    const int rows = std::min((sy1 - sy0) / 2, kIdealRowPairsToSample);
    if (sy1 - sy0 >= 2) {
      const float row_step = 1.0f / static_cast<float>(rows);
      for (int i = 0; i < rows; ++i) {
        // One quad row: the band's middle; two: its quarter points.
        const float t = (static_cast<float>(i) + 0.5f) * row_step;
        const int row = static_cast<int>(
            std::lroundf(std::fma(1.0f - t, static_cast<float>(sy0),
                                  t * static_cast<float>(sy1))));
        const uint16_t* even =
            src_map.GetRow(0, sw, row & ~1, even_scratch.data());
        const uint16_t* odd = src_map.GetRow(0, sw, row | 1, odd_scratch.data());
        for (int sx = 0; sx < sw; sx += 2) {
          const uint16_t p00 = even[sx * x_step];
          const uint16_t p10 = even[(sx + 1) * x_step];
          const uint16_t p01 = odd[sx * x_step];
          const uint16_t p11 = odd[(sx + 1) * x_step];
          if (std::max(std::max(p00, p10), std::max(p01, p11)) >= white_level) {
            ++clipped_quads;
          }
          even_sums[sx] += p00;
          even_sums[sx + 1] += p10;
          odd_sums[sx] += p01;
          odd_sums[sx + 1] += p11;
        }
      }
    }

    for (int dx = 0; dx < dw; ++dx) {
      const int sx0 = dx_to_sx[dx];
      const int sx1 = dx_to_sx[dx + 1];
      uint32_t s00 = 0;
      uint32_t s10 = 0;
      uint32_t s01 = 0;
      uint32_t s11 = 0;
      for (int sx = sx0; sx < sx1; sx += 2) {
        s00 += even_sums[sx];
        s10 += even_sums[sx + 1];
        s01 += odd_sums[sx];
        s11 += odd_sums[sx + 1];
      }
      const int q = ((sx1 - sx0) * rows) / 2;
      const float scale = 1.0f / static_cast<float>(std::max(q, 1));
      float means[4] = {static_cast<float>(s00) * scale,
                        static_cast<float>(s10) * scale,
                        static_cast<float>(s01) * scale,
                        static_cast<float>(s11) * scale};
      RggbToBayer<float>(bayer_pattern, means);
      dst_rgb(dx, dy, 0) = means[0];
      dst_rgb(dx, dy, 1) = (means[1] + means[2]) * 0.5f;
      dst_rgb(dx, dy, 2) = means[3];
      quads += q;
    }
    overall_clipped_quad_count += clipped_quads;
    overall_quad_count += quads;
  });
  const int64_t total = overall_quad_count.load();
  *fraction_pixels_clipped_out =
      total > 0 ? static_cast<float>(overall_clipped_quad_count.load()) *
                      (1.0f / static_cast<float>(total))
                : 0.0f;
}

// The box resampling of a three-channel frame, named as its failure reads.
bool Resample(InterleavedReadViewU16 src, float (*kernel)(float),
              InterleavedWriteViewU16 dst, const Context& context) {
  return Resample(src, ContinuousKernel(kernel), dst, context,
                  ResampleRate{-1.0f, -1.0f});
}

// Reduces a three-channel 16-bit frame to `dst_rgb` with the box filter and
// writes the share of source pixels whose largest channel is at or above
// `white_level`.
void ResampleRgbToRgb(InterleavedReadViewU16 src_rgb, uint16_t white_level,
                      const Context& context, PlanarWriteViewF dst_rgb,
                      float* fraction_pixels_clipped_out) {
  const int width = static_cast<int>(src_rgb.width());
  const int height = static_cast<int>(src_rgb.height());
  // The general resampler reads pixels packed at the channel count; a
  // padded frame is packed first rather than refused.
  InterleavedImageU16 packed;
  if (src_rgb.x().stride() != src_rgb.channels()) {
    packed = InterleavedImageU16({width, height, 3});
    nda::copy(src_rgb, packed);
    src_rgb = packed.cref();
  }
  const int dw = static_cast<int>(dst_rgb.width());
  const int dh = static_cast<int>(dst_rgb.height());
  InterleavedImageU16 resampled({dw, dh, 3});
  CHECK(Resample(src_rgb, BoxKernel, resampled, context));
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < dw; ++x) {
      for (int c = 0; c < 3; ++c) {
        dst_rgb(x, y, c) = static_cast<float>(resampled(x, y, c));
      }
    }
  }

  int64_t clipped_pixel_count = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint16_t max_channel = std::max(
          std::max(src_rgb(x, y, 0), src_rgb(x, y, 1)), src_rgb(x, y, 2));
      if (max_channel >= white_level) ++clipped_pixel_count;
    }
  }
  *fraction_pixels_clipped_out =
      static_cast<float>(clipped_pixel_count) /
      static_cast<float>(static_cast<int64_t>(width) * height);
}

// Truncation toward zero; values outside int (and NaN) saturate, NaN to 0.
int TruncateToInt(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483648.0f) return std::numeric_limits<int>::max();
  if (v < -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

}  // namespace

namespace paxel_split_internal {

Size IntermediateSizeForRawFrame(int w, int h) {
  Size size;
  if (std::max(w, h) < kHalvingLimit) {
    size = {w / 2, h / 2};
  } else if (w >= h) {
    size = {kIntermediateLongSide, h * kIntermediateLongSide / w};
  } else {
    size = {w * kIntermediateLongSide / h, kIntermediateLongSide};
  }
  // Only frames far outside the AE aspect-ratio limits would round a side
  // to nothing.
  size.width = std::max(size.width, 1);
  size.height = std::max(size.height, 1);
  return size;
}

}  // namespace paxel_split_internal

bool IsUsableAeStatsGrid(const AeStatsIntelIpu6& stats) {
  // 64-bit product: the host's sizes are not trusted not to overflow.
  const int64_t blocks = static_cast<int64_t>(stats.grid_width) *
                         static_cast<int64_t>(stats.grid_height);
  if (stats.grid_width < kMinAeStatsGridWidth ||
      stats.grid_height < kMinAeStatsGridHeight ||
      blocks > AeStatsIntelIpu6::kMaxGridBlocks) {
    LOG(ERROR) << vexa::StrFormat(
        "AE statistics grid of %d x %d blocks is not usable: it needs at "
        "least %d x %d and at most %d blocks",
        stats.grid_width, stats.grid_height, kMinAeStatsGridWidth,
        kMinAeStatsGridHeight, AeStatsIntelIpu6::kMaxGridBlocks);
    return false;
  }
  return true;
}

RawImageWithPaxelSplit::RawImageWithPaxelSplit(
    const AeStatsIntelIpu6& stats_intel_ipu6) {
  const int sw = stats_intel_ipu6.grid_width;
  const int sh = stats_intel_ipu6.grid_height;
  CHECK(sw >= kAeStatsDownsampleFactor && sh >= kAeStatsDownsampleFactor &&
        static_cast<int64_t>(sw) * sh <= AeStatsIntelIpu6::kMaxGridBlocks)
      << "statistics grid " << sw << " x " << sh;

  PlanarImageF rgb({sw, sh, 3});
  int clipped_blocks = 0;
  const AeStatsGridBlockIntelIpu6* block = stats_intel_ipu6.grid_blocks;
  for (int y = 0; y < sh; ++y) {
    for (int x = 0; x < sw; ++x, ++block) {
      rgb(x, y, 0) = static_cast<float>(block->avg_r);
      rgb(x, y, 1) =
          static_cast<float>(static_cast<int>(block->avg_gr) + block->avg_gb) *
          0.5f;
      rgb(x, y, 2) = static_cast<float>(block->avg_b);
      clipped_blocks += block->sat >> 7;
    }
  }
  fraction_pixels_clipped_ =
      static_cast<float>(clipped_blocks) / static_cast<float>(sw * sh);
  RoughDownsampleWithPaxelSplit(rgb, sw / kAeStatsDownsampleFactor,
                                sh / kAeStatsDownsampleFactor);
  white_level_ = stats_intel_ipu6.white_level;
}

RawImageWithPaxelSplit::RawImageWithPaxelSplit(const RawReadView& frame,
                                               const RawImageMetadata& metadata,
                                               const SpatialGainMap& sgm,
                                               const Context& context) {
  const int w_frame = frame.width();
  const int h_frame = frame.height();
  CHECK(w_frame >= 2 && h_frame >= 2)
      << "raw frame " << w_frame << " x " << h_frame;
  CHECK(!sgm.empty()) << "empty lens-shading gain map";
  const Size target = paxel_split_internal::IntermediateSizeForRawFrame(
      w_frame, h_frame);

  PlanarImageF rgb({target.width, target.height, 3});
  // Samples are 16-bit, so a larger white level clips nothing a 16-bit one
  // would not.
  const uint16_t white_level =
      static_cast<uint16_t>(std::clamp(metadata.white_level, 0, 65535));
  if (frame.layout() == RawBufferLayout::kRawRgb16) {
    ResampleRgbToRgb(frame.unpacked_read_view(), white_level, context, rgb,
                     &fraction_pixels_clipped_);
  } else {
    ScopedTrace trace("ResampleBayerToRgb", true);
    ResampleBayerToRgb(frame, metadata.bayer_pattern, white_level, context,
                       rgb, &fraction_pixels_clipped_);
  }

  const float aspect =
      (1.0f / static_cast<float>(w_frame)) * static_cast<float>(h_frame);
  const int w_final = kRawPaxelWidth;
  const int h_final = std::max(
      1, static_cast<int>(std::lroundf(aspect * static_cast<float>(w_final))));
  RoughDownsampleWithPaxelSplit(rgb, w_final, h_final);

  std::array<float, 4> black_levels = metadata.black_levels_bayer;
  RggbToBayer<float>(metadata.bayer_pattern, black_levels.data());
  const std::array<float, 3> black_levels_rgb = {
      black_levels[0], (black_levels[1] + black_levels[2]) * 0.5f,
      black_levels[3]};
  ApplyBlsAndSgm(black_levels_rgb, sgm);
  const float max_black_level = std::max(
      std::max(black_levels_rgb[0], black_levels_rgb[1]), black_levels_rgb[2]);
  white_level_ =
      TruncateToInt(static_cast<float>(metadata.white_level) - max_black_level);
}

void RawImageWithPaxelSplit::RoughDownsampleWithPaxelSplit(
    PlanarReadViewF rgb_map, int downsample_width, int downsample_height) {
  const int sw = static_cast<int>(rgb_map.width());
  const int sh = static_cast<int>(rgb_map.height());
  const int dw = downsample_width;
  const int dh = downsample_height;
  CHECK(dw >= 1 && dh >= 1) << "paxel grid " << dw << " x " << dh;
  CHECK(sw >= 1 && sh >= 1 && rgb_map.channels() == 3)
      << "source " << sw << " x " << sh << " x " << rgb_map.channels();

  above_ = InterleavedImage<float, 3>({dw, dh, 3});
  below_ = InterleavedImage<float, 3>({dw, dh, 3});
  frac_above_ = GrayImageU8({dw, dh});

  std::vector<int> srcx(dw + 1);
  std::vector<int> srcy(dh + 1);
  for (int i = 0; i <= dw; ++i) {
    srcx[i] = static_cast<int>(static_cast<int64_t>(i) * sw / dw);
  }
  for (int j = 0; j <= dh; ++j) {
    srcy[j] = static_cast<int>(static_cast<int64_t>(j) * sh / dh);
  }
  // A paxel finer than the source still covers one source pixel.
  auto block_end = [](int start, int next, int size) {
    return next <= start ? start + 1 : std::min(next, size);
  };

  for (int dy = 0; dy < dh; ++dy) {
    const int sy0 = srcy[dy];
    const int sy1 = block_end(sy0, srcy[dy + 1], sh);
    for (int dx = 0; dx < dw; ++dx) {
      const int sx0 = srcx[dx];
      const int sx1 = block_end(sx0, srcx[dx + 1], sw);
      const int count = (sx1 - sx0) * (sy1 - sy0);
      const float scale = 1.0f / static_cast<float>(count);

      float sum[3] = {0.0f, 0.0f, 0.0f};
      for (int sy = sy0; sy < sy1; ++sy) {
        for (int sx = sx0; sx < sx1; ++sx) {
          for (int c = 0; c < 3; ++c) sum[c] += rgb_map(sx, sy, c);
        }
      }
      const float thresh =
          RgbToSplitValue(sum[0] * scale, sum[1] * scale, sum[2] * scale);

      float rgb_above[3] = {0.0f, 0.0f, 0.0f};
      float rgb_below[3] = {0.0f, 0.0f, 0.0f};
      int above_count = 0;
      for (int sy = sy0; sy < sy1; ++sy) {
        for (int sx = sx0; sx < sx1; ++sx) {
          const float r = rgb_map(sx, sy, 0);
          const float g = rgb_map(sx, sy, 1);
          const float b = rgb_map(sx, sy, 2);
          // Equal and NaN values fall to the dark half.
          if ((r + g) + b > thresh) {
            rgb_above[0] += r;
            rgb_above[1] += g;
            rgb_above[2] += b;
            ++above_count;
          } else {
            rgb_below[0] += r;
            rgb_below[1] += g;
            rgb_below[2] += b;
          }
        }
      }
      const int below_count = count - above_count;

      if (below_count == 0 || above_count == 0) {
        // No split: both halves are the block mean.
        const float* sums = below_count == 0 ? rgb_above : rgb_below;
        for (int c = 0; c < 3; ++c) {
          above_(dx, dy, c) = sums[c] * scale;
          below_(dx, dy, c) = sums[c] * scale;
        }
        frac_above_(dx, dy) = 128;
      } else {
        const float above_scale = 1.0f / static_cast<float>(above_count);
        const float below_scale = 1.0f / static_cast<float>(below_count);
        for (int c = 0; c < 3; ++c) {
          above_(dx, dy, c) = rgb_above[c] * above_scale;
          below_(dx, dy, c) = rgb_below[c] * below_scale;
        }
        frac_above_(dx, dy) = static_cast<uint8_t>(
            static_cast<float>(above_count * 255) * scale);
      }
    }
  }
}

void RawImageWithPaxelSplit::RmsAverageValues(float* raw_rgb_out) const {
  const int w = width();
  const int h = height();
  float total[3] = {0.0f, 0.0f, 0.0f};
  for (int y = 0; y < h; ++y) {
    float row_sum[3] = {0.0f, 0.0f, 0.0f};
    for (int x = 0; x < w; ++x) {
      const uint8_t frac = frac_above_(x, y);
      for (int c = 0; c < 3; ++c) {
        const float value = MergeSamplesF(above_(x, y, c), below_(x, y, c), frac);
        row_sum[c] = std::fma(value, value, row_sum[c]);
      }
    }
    for (int c = 0; c < 3; ++c) total[c] += row_sum[c];
  }
  const float count = static_cast<float>(h * w);
  for (int c = 0; c < 3; ++c) raw_rgb_out[c] = std::sqrt(total[c] / count);
}

void RawImageWithPaxelSplit::ApplyBlsAndSgm(
    const std::array<float, 3>& black_levels_rgb, const SpatialGainMap& sgm) {
  const int w = width();
  const int h = height();
  const float x_offset = 0.5f / static_cast<float>(w);
  const float x_scale = 2.0f * x_offset;
  const float y_offset = 0.5f / static_cast<float>(h);
  const float y_scale = 2.0f * y_offset;
  // max() with 0 first keeps a NaN result from reaching the image.
  auto non_negative = [](float v) { return v > 0.0f ? v : 0.0f; };
  for (int y = 0; y < h; ++y) {
    const float fy = std::fma(static_cast<float>(y), y_scale, y_offset);
    for (int x = 0; x < w; ++x) {
      const float fx = std::fma(static_cast<float>(x), x_scale, x_offset);
      for (int c = 0; c < 3; ++c) {
        const float gain = sgm.InterpolatedReadRgb(fx, fy, c);
        const float b = black_levels_rgb[c];
        const float a = above_(x, y, c);
        const float d = below_(x, y, c);
        if (d <= b && a <= 2.0f * b) {
          // Both halves at the noise floor: splitting them would only
          // amplify noise.
          const float v = non_negative(((a + d) * 0.5f - b) * gain);
          above_(x, y, c) = v;
          below_(x, y, c) = v;
        } else {
          above_(x, y, c) = non_negative((a - b) * gain);
          below_(x, y, c) = non_negative((d - b) * gain);
        }
      }
    }
  }
}

}  // namespace vexa
