// The shape of an affine bilateral grid: cells along x, y and the guide
// axis, and the affine matrix every cell holds.
//
//   hdrnet::AffineBilateralGridShape shape =
//       hdrnet::AffineBilateralGridShapeFromProto(
//           metadata.affine_bilateral_grid_shape());
//   LOG(ERROR) << "Cannot build a network for " << shape;
#ifndef VEXA_HDRNET_AFFINE_BILATERAL_GRID_SHAPE_H_
#define VEXA_HDRNET_AFFINE_BILATERAL_GRID_SHAPE_H_

#include <cstdint>
#include <ostream>

#include "Eigen/Core"
#include "hdrnet/protos/model_metadata.pb.h"

namespace hdrnet {

struct AffineBilateralGridShape {
  int32_t width = 0;   // cells along x
  int32_t height = 0;  // cells along y
  int32_t depth = 0;   // cells along the guide (intensity) axis
  int32_t rows = 0;    // affine matrix rows (output channels)
  int32_t cols = 0;    // affine matrix columns (input channels + offset)

  Eigen::Vector3i ExtentsXYZ() const { return {width, height, depth}; }
  Eigen::Vector2i ExtentsIJ() const { return {rows, cols}; }
  // width * height * depth * rows * cols in 32-bit arithmetic: meant for
  // shapes the library has built textures for, not for checking a file's.
  int32_t TotalNumElements() const {
    return static_cast<int32_t>(static_cast<uint32_t>(width) *
                                static_cast<uint32_t>(height) *
                                static_cast<uint32_t>(depth) *
                                static_cast<uint32_t>(rows) *
                                static_cast<uint32_t>(cols));
  }
};

// Copies the message's five fields over unchanged; a field it leaves unset
// becomes 0.
AffineBilateralGridShape AffineBilateralGridShapeFromProto(
    const AffineBilateralGridShapeProto& message);

// Two lines: "AffineBilateralGridShape { .width = W, .height = H, .depth = D,
// .rows = R, .cols = C }" and "total_num_elements: N", nothing after N.
std::ostream& operator<<(std::ostream& out,
                         const AffineBilateralGridShape& shape);

}  // namespace hdrnet

#endif  // VEXA_HDRNET_AFFINE_BILATERAL_GRID_SHAPE_H_
