// Metering maps: how much each pixel counts when the engine measures
// brightness, and where the faces are.
//
// A metering map has the size of the split HDR image and two interleaved
// float channels: a metering weight and a face value. ComputeMeteringMap
// builds one per exposure mode from a centre weighting, a boost around every
// face and the host's metering areas, normalised so that the largest weight
// is 1 (weights are divided by at most 250, larger ones clip to 1).
//
//   MeteringMap map = ComputeMeteringMap(w, h, kHdrShort, faces, areas);
//   float weight = map(x, y, kMeteringMapWeightChannel);
//
// CropFaces and CropMeteringAreas re-express the host's faces and areas in
// the coordinates of the part of the sensor the frame shows.
#ifndef VEXA_AE_METERING_MAP_H_
#define VEXA_AE_METERING_MAP_H_

#include <vector>

#include "absl/types/span.h"
#include "ae/ae_types.h"
#include "base/rect.h"
#include "image/image.h"
#include "image_metadata/face_info.h"

namespace vexa {

enum MeteringMapChannel : int {
  kMeteringMapWeightChannel = 0,
  kMeteringMapFaceChannel = 1,
  kMeteringMapChannelCount = 2,
};

// W x H x 2 floats; the two channels of a pixel are adjacent.
using MeteringMap = InterleavedImage<float, kMeteringMapChannelCount>;
using MeteringMapReadView = InterleavedReadView<float, kMeteringMapChannelCount>;
using MeteringMapWriteView =
    InterleavedWriteView<float, kMeteringMapChannelCount>;

// A radial profile: inner_strength within inner_radius, outer_strength
// beyond outer_radius, linear in between. A radius of 1 reaches from the
// image centre to the centre of a corner pixel; the stretches scale the
// horizontal and vertical distances.
struct CenterWeightedAverageOptions {
  float inner_radius = 0.0f;
  float outer_radius = 0.0f;
  float inner_strength = 0.0f;
  float outer_strength = 0.0f;
  float horizontal_stretch = 1.0f;
  float vertical_stretch = 1.0f;
};

// Per-mode constants, indexed by AeType.
extern const float kCwaInnerRad[kAeTypeCount];
extern const float kCwaOuterRad[kAeTypeCount];
extern const float kCwaInnerStr[kAeTypeCount];
extern const float kCwaOuterStr[kAeTypeCount];
// Weight multiplier at the core of a face of typical size (0.08).
extern const float kFaceBoostFactor[kAeTypeCount];
// The fixed share k of the face boost; the rest, 1 - k, grows as the
// face's area falls below the typical one (factor typical area / area).
extern const float kFaceSizeAffectsNetFaceWeight[kAeTypeCount];

// The normalised w x h map for `mode`. Faces and areas are in fractions of
// the map's width and height. Channel 0 ends in [0, 1] with its largest
// value 1 (unless every weight is 0); channel 1 is the face value, 0 away
// from faces. With areas, pixels that no area covers weigh 0, so callers
// that want the rest of the frame to count add a whole-frame area.
MeteringMap ComputeMeteringMap(
    int w, int h, AeType mode, const std::vector<FaceInfo>& faces,
    const std::vector<WeightedNormalizedRect>& weighted_metering_areas);

// Writes 0 to both channels, then the centre weighting of `options` to
// channel 0. Strengths closer than 0.01 give a flat weight of 1.
void InitMeteringMap(MeteringMapWriteView metering_map,
                     const CenterWeightedAverageOptions& options);

// Multiplies channel 0 by the face mask's weight multiplier and replaces
// channel 1 by its face value. Each face's boost is `face_boost_factor`,
// grown for faces smaller than typical by the mode's size rule. Faces
// without area (size 0 or less, NaN, or so small that the boost would be
// infinite) are ignored. Does nothing when no face remains.
void ApplyFaceWeights(MeteringMapWriteView map, AeType mode,
                      absl::Span<const FaceInfo> faces,
                      float face_boost_factor, float outer_strength,
                      float inner_strength, float outer_rad, float inner_rad);

// Fills the face mask `output`, two planes: the weight multiplier (at least 1)
// in plane 0 and the face value, in [0, 1], in plane 1. Each face's square
// counts with inner_strength inside inner_rad of its half-diagonal, fading to
// outer_strength at outer_rad; overlapping faces take the larger value.
// `face_boost_factors` holds one factor per face. Faces whose pixel rectangle
// is empty (or not a number) add nothing.
void GenerateFaceMask(absl::Span<const FaceInfo> faces,
                      const std::vector<float>& face_boost_factors,
                      PlanarWriteViewF output, float outer_strength,
                      float inner_strength, float outer_rad, float inner_rad);

// Multiplies channel 0 by the summed weights of the areas covering each
// pixel (pixel bounds inclusive). Each area is first scaled about its centre
// by `size_scale_factor` (when not 1) and clamped to the frame. Areas with a
// weight that is not positive, and areas lying wholly outside the frame
// (after scaling; an area ending exactly on an edge touches it and counts on
// the pixels along it), add nothing. Does nothing without areas or with a
// scale factor that is not positive.
void ApplyMeteringAreas(MeteringMapWriteView map,
                        absl::Span<const WeightedNormalizedRect> metering_areas,
                        float size_scale_factor);

// Channel 0 = min(channel 0 x scale, 1); channel 1 is untouched.
void ScaleAndClipWeights(MeteringMapWriteView map, float scale);

// The faces whose squares overlap `crop` (a shared edge is not an overlap),
// re-expressed relative to it, in input order.
std::vector<FaceInfo> CropFaces(absl::Span<const FaceInfo> faces,
                                const NormalizedRect& crop,
                                Size pre_crop_image_size);

// Every area re-expressed relative to `crop`, in order, with its weight;
// areas may reach outside [0, 1].
std::vector<WeightedNormalizedRect> CropMeteringAreas(
    absl::Span<const WeightedNormalizedRect> metering_areas,
    const NormalizedRect& crop);

}  // namespace vexa

#endif  // VEXA_AE_METERING_MAP_H_
