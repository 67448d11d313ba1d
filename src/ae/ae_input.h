// The input of one auto-exposure run.
//
// An AeInput is built either from a raw Bayer frame (the YUV road packs its
// thumbnail into one) or from an Intel IPU6 statistics grid with its
// metadata, and turns it into the split HDR image every later step reads,
// together with copies of the metering areas and faces.
//
//   AeInput input(stats, stats_metadata);
//   if (!input.IsValid()) return kFailure;
//   const SplitHdrImage& image = *input.split_hdr_image();
//
// An input that cannot be metered is left invalid after an ERROR line; its
// metering areas and faces are copied all the same.
#ifndef VEXA_AE_AE_INPUT_H_
#define VEXA_AE_AE_INPUT_H_

#include <memory>

#include "ae/ae_types.h"
#include "ae/split_hdr_image.h"
#include "base/context.h"
#include "base/rect.h"

namespace vexa {
namespace ae_helper {

// The size gate of raw frames: true when both sides are at least 32 and
// neither side is more than 4 times the other.
bool CheckDimensionsForAe(Size size);

}  // namespace ae_helper

class AeInput {
 public:
  // From a raw frame, which is not owned and must outlive the run. Invalid,
  // after an ERROR line, when the capture metadata is not usable ("Invalid
  // raw frame metadata": a non-positive or non-finite exposure time, gain,
  // TET, white-balance gain, black level or white level above the black
  // levels, or a Bayer pattern that is none), the gain map is empty ("A
  // non-empty SGM must be provided for raw inputs") or the frame fails the
  // size gate ("Metering frame too small or has invalid aspect ratio.").
  AeInput(const AeRawFrame* raw_frame, const Context& context);

  // From IPU6 statistics. Invalid, after an ERROR line, when the grid is too
  // small for the later stages or larger than the record holds, or when
  // the white level, the current TET or a white-balance gain is not
  // positive and finite. The metadata's lens-shading gains are not read.
  AeInput(const AeStatsIntelIpu6& ae_stats_intel_ipu6,
          const AeStatsMetadata& stats_metadata);

  AeInput(AeInput&&) = default;
  AeInput& operator=(AeInput&&) = default;
  AeInput(const AeInput&) = delete;
  AeInput& operator=(const AeInput&) = delete;

  // True when the split HDR image exists.
  bool IsValid() const { return split_hdr_image_ != nullptr; }
  // Null when the input is invalid.
  const SplitHdrImage* split_hdr_image() const {
    return split_hdr_image_.get();
  }
  // Null for statistics input.
  const AeRawFrame* raw_frame() const { return raw_frame_; }
  const AeInputMetadata& metadata() const { return metadata_; }

 private:
  std::unique_ptr<SplitHdrImage> split_hdr_image_;
  const AeRawFrame* raw_frame_ = nullptr;
  AeInputMetadata metadata_;
};

}  // namespace vexa

#endif  // VEXA_AE_AE_INPUT_H_
