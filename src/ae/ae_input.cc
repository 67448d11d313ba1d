/*
 * Turns either a raw Bayer frame or an IPU6 statistics grid into the split HDR image of an
 * AeInput, and rejects input that later stages could not meter. Each constructor first copies the
 * metering areas and faces. It then runs its checks in order and returns at the first failure,
 * leaving the image null after an ERROR line. Both paths fill a SplitHdrImage::InputMetadata with
 * the current TET, white balance and face flag, and pass a RawImageWithPaxelSplit to
 * SplitHdrImage::CreateFromFrame. CheckedSplitHdrImage takes ownership of the result and drops it
 * when its virtual TET is not positive and finite.
 */
#include "ae/ae_input.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "absl/strings/str_format.h"
#include "base/str_format.h"
#include "ae/raw_image_with_paxel_split.h"
#include "base/logging.h"

namespace vexa {
namespace ae_helper {

bool CheckDimensionsForAe(Size size) {
  constexpr int kMinSide = 32;
  constexpr float kMaxAspectRatio = 4.0f;
  const float w = static_cast<float>(size.width);
  const float h = static_cast<float>(size.height);
  // The float divisions run only after both sides have passed the minimum, so a zero height never
  // reaches them. For 32 x 129 the ratio is about 4.03 and fails; 32 x 128 is exactly 4 and
  // passes.
  return size.width >= kMinSide && size.height >= kMinSide &&
         w / h <= kMaxAspectRatio && h / w <= kMaxAspectRatio;
}

}  // namespace ae_helper

namespace {

// NaN and infinities fail std::isfinite; zero and negatives fail the second test.
bool IsPositiveFinite(float v) { return std::isfinite(v) && v > 0.0f; }

bool HasPositiveFiniteGains(const AwbInfo& wb) {
  return std::all_of(wb.rggb_gains.begin(), wb.rggb_gains.end(),
                     IsPositiveFinite);
}

bool IsBayerPattern(BayerPattern pattern) {
  // Accepts every value from kRGGB to kQuadGBRG inclusive; the tests show kNone falling outside
  // that span.
  return pattern >= BayerPattern::kRGGB && pattern <= BayerPattern::kQuadGBRG;
}

// What IsValid() of the metadata lets through but the paxel split and the
// virtual TET cannot use: non-finite values, a white level at or below the
// black levels, and a frame without a Bayer pattern. Logs the first
// problem.
bool HasUsableCaptureValues(const AeRawFrameMetadata& metadata) {
  // The metadata's IsValid tests exposure <= 0 and gain < 1, comparisons that a NaN fails, so NaN
  // and infinities get this far and are caught here.
  if (!std::isfinite(metadata.exposure_time_ms)) {
    LOG(ERROR) << vexa::StrFormat("AeMetadata: invalid exposure time: %f",
                                  metadata.exposure_time_ms);
    return false;
  }
  if (!std::isfinite(metadata.applied_gain)) {
    LOG(ERROR) << vexa::StrFormat("AeMetadata: invalid applied gain: %f",
                                  metadata.applied_gain);
    return false;
  }
  // The product can overflow even when both factors are finite: 3e38 ms at gain 10 gives infinity
  // and stops here.
  const float current_tet = metadata.exposure_time_ms * metadata.applied_gain;
  if (!IsPositiveFinite(current_tet)) {
    LOG(ERROR) << vexa::StrFormat("AeMetadata: invalid TET: %f", current_tet);
    return false;
  }
  if (!HasPositiveFiniteGains(metadata.wb)) {
    LOG(ERROR) << "AeMetadata: invalid white balance";
    return false;
  }
  if (!IsBayerPattern(metadata.bayer_pattern)) {
    LOG(ERROR) << vexa::StrFormat("AeMetadata: invalid Bayer pattern: %d",
                                  static_cast<int>(metadata.bayer_pattern));
    return false;
  }
  const float* black = metadata.black_levels_bayer;
  // Finiteness is checked before max_element below, because a NaN would make its ordering
  // meaningless.
  if (!std::all_of(black, black + 4,
                   [](float v) { return std::isfinite(v); })) {
    LOG(ERROR) << "AeMetadata: invalid black levels";
    return false;
  }
  const float max_black = *std::max_element(black, black + 4);
  // Demands at least one unit between the white level and the highest black level. A white level
  // of 64 over a black level of 64 leaves 0 and is rejected.
  if (metadata.white_level <= 0 ||
      static_cast<float>(metadata.white_level) - max_black < 1.0f) {
    LOG(ERROR) << vexa::StrFormat(
        "AeMetadata: invalid white level: %d (black level up to %f)",
        metadata.white_level, max_black);
    return false;
  }
  return true;
}

// Only the values the statistics path feeds into the split HDR image are checked here. The grid
// size is checked before this by IsUsableAeStatsGrid.
bool HasUsableStatsValues(const AeStatsIntelIpu6& stats,
                          const AeStatsMetadata& metadata) {
  if (stats.white_level <= 0) {
    LOG(ERROR) << vexa::StrFormat("AeStats: invalid white level: %d",
                                  stats.white_level);
    return false;
  }
  if (!IsPositiveFinite(metadata.current_tet)) {
    LOG(ERROR) << vexa::StrFormat("AeStatsMetadata: invalid current TET: %f",
                                  metadata.current_tet);
    return false;
  }
  if (!HasPositiveFiniteGains(metadata.wb)) {
    LOG(ERROR) << "AeStatsMetadata: invalid white balance";
    return false;
  }
  return true;
}

// The image, or null after an ERROR line when extreme values still drove
// its virtual TET to 0 or infinity (e.g. a huge white-balance gain).
std::unique_ptr<SplitHdrImage> CheckedSplitHdrImage(SplitHdrImage* image) {
  // Takes ownership at once, so a rejected image is freed by the reset below.
  std::unique_ptr<SplitHdrImage> owned(image);
  if (!IsPositiveFinite(owned->virtual_tet())) {
    LOG(ERROR) << vexa::StrFormat("AeInput: unusable virtual TET: %f",
                                  owned->virtual_tet());
    owned.reset();
  }
  return owned;
}

}  // namespace

AeInput::AeInput(const AeRawFrame* raw_frame, const Context& context)
    : raw_frame_(raw_frame) {
  CHECK(raw_frame != nullptr);
  // The areas and faces are copied before any check, so an invalid input still reports them.
  metadata_.weighted_metering_areas =
      raw_frame->input_metadata.weighted_metering_areas;
  metadata_.ae_faces = raw_frame->input_metadata.ae_faces;

  const AeRawFrameMetadata& raw_metadata = raw_frame->raw_metadata;
  // IsValid runs first and logs its own line; the finer checks run only when it passes. Either
  // failure is followed by the general line.
  if (!raw_metadata.IsValid() || !HasUsableCaptureValues(raw_metadata)) {
    LOG(ERROR) << "Invalid raw frame metadata";
    return;
  }
  // Unlike the metadata checks, this failure logs only its own line.
  if (raw_frame->sgm.empty()) {
    LOG(ERROR) << "A non-empty SGM must be provided for raw inputs";
    return;
  }
  if (!ae_helper::CheckDimensionsForAe(
          {raw_frame->raw.width(), raw_frame->raw.height()})) {
    LOG(ERROR) << "Metering frame too small or has invalid aspect ratio.";
    return;
  }

  RawImageWithPaxelSplit::RawImageMetadata paxel_metadata;
  paxel_metadata.white_level = raw_metadata.white_level;
  paxel_metadata.bayer_pattern = raw_metadata.bayer_pattern;
  paxel_metadata.wb_gains_rggb = raw_metadata.wb.rggb_gains;
  std::copy(raw_metadata.black_levels_bayer,
            raw_metadata.black_levels_bayer + 4,
            paxel_metadata.black_levels_bayer.begin());
  const RawImageWithPaxelSplit paxel_image(raw_frame->raw, paxel_metadata,
                                           raw_frame->sgm, context);

  SplitHdrImage::InputMetadata input_metadata;
  // This is the same product that HasUsableCaptureValues has already found positive and finite.
  input_metadata.current_tet =
      raw_metadata.exposure_time_ms * raw_metadata.applied_gain;
  input_metadata.wb = raw_metadata.wb;
  input_metadata.has_faces = !metadata_.ae_faces.empty();
  split_hdr_image_ = CheckedSplitHdrImage(SplitHdrImage::CreateFromFrame(
      paxel_image, input_metadata, /*log_saver=*/nullptr));
}

AeInput::AeInput(const AeStatsIntelIpu6& ae_stats_intel_ipu6,
                 const AeStatsMetadata& stats_metadata) {
  // Copied before the checks, as in the raw constructor. The two helpers write the ERROR lines,
  // and this constructor adds none on the early return.
  metadata_ = stats_metadata.input_metadata;
  if (!IsUsableAeStatsGrid(ae_stats_intel_ipu6) ||
      !HasUsableStatsValues(ae_stats_intel_ipu6, stats_metadata)) {
    return;
  }
  // This path takes no Context; the paxel image is built from the grid alone.
  const RawImageWithPaxelSplit paxel_image(ae_stats_intel_ipu6);

  SplitHdrImage::InputMetadata input_metadata;
  input_metadata.current_tet = stats_metadata.current_tet;
  input_metadata.wb = stats_metadata.wb;
  input_metadata.has_faces = !stats_metadata.input_metadata.ae_faces.empty();
  split_hdr_image_ = CheckedSplitHdrImage(SplitHdrImage::CreateFromFrame(
      paxel_image, input_metadata, /*log_saver=*/nullptr));
}

}  // namespace vexa
