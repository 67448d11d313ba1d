#include "ae/raw_image_with_paxel_split.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "absl/strings/str_format.h"
#include "base/logging.h"

namespace vexa {
namespace {

// The brightness that decides which half a sample belongs to.
float RgbToSplitValue(float r, float g, float b) { return r + g + b; }

// A paxel's overall mean from its two halves and the bright share (0..255).
float MergeSamplesF(float above, float below, uint8_t frac) {
  const float f = static_cast<float>(frac);
  return std::fma(f, above, (255.0f - f) * below) * 0.003921569f;
}

}  // namespace

bool IsUsableAeStatsGrid(const AeStatsIntelIpu6& stats) {
  // 64-bit product: the host's sizes are not trusted not to overflow.
  const int64_t blocks = static_cast<int64_t>(stats.grid_width) *
                         static_cast<int64_t>(stats.grid_height);
  if (stats.grid_width < kMinAeStatsGridWidth ||
      stats.grid_height < kMinAeStatsGridHeight ||
      blocks > AeStatsIntelIpu6::kMaxGridBlocks) {
    LOG(ERROR) << absl::StrFormat(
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
