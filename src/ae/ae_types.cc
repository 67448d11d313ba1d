/*
 * Basic AE types: validity, clamping and intersection of TET ranges, names of the two HDR modes,
 * the allowed underexposure, the raw-metadata check and the TetRangeSpec factories. Each factory
 * sets the mode and only the member that mode reads.
 */
#include "ae/ae_types.h"

#include <limits>
#include <string>

#include "absl/flags/flag.h"
#include "absl/strings/str_format.h"
#include "base/str_format.h"
#include "ae/ae_flags.h"
#include "base/logging.h"

namespace vexa {

bool TetRange::IsValid() const {
  // Written so that a NaN bound fails every comparison.
  return min_tet > 0.0f && max_tet > 0.0f && max_tet >= min_tet;
}

// A NaN tet fails both comparisons and is returned unchanged.
float TetRange::Clamp(float tet) const {
  if (tet < min_tet) return min_tet;
  if (max_tet < tet) return max_tet;
  return tet;
}

// Takes the larger minimum and the smaller maximum without checking that they overlap. [1..2] with
// [3..4] gives [3..2], which IsValid then rejects.
TetRange TetRange::Intersect(const TetRange& other) const {
  TetRange result;
  result.min_tet = other.min_tet > min_tet ? other.min_tet : min_tet;
  result.max_tet = other.max_tet < max_tet ? other.max_tet : max_tet;
  return result;
}

std::string TetRange::ToString() const {
  return vexa::StrFormat("[%f..%f]", min_tet, max_tet);
}

std::string ToText(AeType type) {
  switch (type) {
    case kHdrShort:
      return "short";
    case kHdrLong:
      return "long";
    default:
      return "?";
  }
}

float AeResults::UnderexposureAllowed() const {
  // Settings are constant in a host process; reading them once keeps the
  // flag lookup out of the per-run path.
  static const float kUnsafeFactor =
      absl::GetFlag(FLAGS_unlimited_unsafe_underexposure)
          ? std::numeric_limits<float>::infinity()
          : absl::GetFlag(FLAGS_unsafe_underexposure);
  // Because the factor is a function-local static, a flag changed after the first call, for
  // example by a ScopedFlag in a test, no longer affects the result.
  return safe_underexposure * kUnsafeFactor;
}

// Uses comparisons that a NaN fails, so a NaN exposure or gain passes here; AeInput catches those
// in HasUsableCaptureValues. The gain must be at least 1, not merely positive.
bool AeRawFrameMetadata::IsValid() const {
  if (exposure_time_ms <= 0.0f) {
    LOG(ERROR) << vexa::StrFormat("AeMetadata: invalid exposure time: %f",
                                  exposure_time_ms);
    return false;
  }
  if (applied_gain < 1.0f) {
    LOG(ERROR) << vexa::StrFormat("AeMetadata: invalid applied gain: %f",
                                  applied_gain);
    return false;
  }
  if (temporal_binning.factor <= 0) {
    LOG(ERROR) << vexa::StrFormat(
        "AeMetadata: invalid temporal binning factor: %d",
        temporal_binning.factor);
    return false;
  }
  if (!wb.IsValid()) {
    LOG(ERROR) << "AeMetadata: invalid white balance";
    return false;
  }
  return true;
}

// Only the mode is set; the other members keep their defaults.
TetRangeSpec TetRangeSpec::DeviceRange() {
  TetRangeSpec spec;
  spec.mode_ = kDeviceRange;
  return spec;
}

TetRangeSpec TetRangeSpec::ConstantRange(const TetRange& range) {
  TetRangeSpec spec;
  spec.mode_ = kConstantRange;
  spec.constant_range_ = range;
  return spec;
}

TetRangeSpec TetRangeSpec::ForReExposure(const ReExposureOptions& options) {
  TetRangeSpec spec;
  spec.mode_ = kReExposure;
  spec.re_exposure_options_ = options;
  return spec;
}

}  // namespace vexa
