/*
 * Converts the grid-shape message into the plain struct and prints a shape for log messages.
 */
#include "hdrnet/affine_bilateral_grid_shape.h"

namespace hdrnet {

AffineBilateralGridShape AffineBilateralGridShapeFromProto(
    const AffineBilateralGridShapeProto& message) {
  AffineBilateralGridShape shape;
  shape.width = message.width();
  shape.height = message.height();
  shape.depth = message.depth();
  shape.rows = message.rows();
  shape.cols = message.cols();
  return shape;
}

// The total follows the five fields on its own line. For 16x16x8 cells of 3x4 matrices it prints
// 24576.
std::ostream& operator<<(std::ostream& out,
                         const AffineBilateralGridShape& shape) {
  return out << "AffineBilateralGridShape { .width = " << shape.width
             << ", .height = " << shape.height << ", .depth = " << shape.depth
             << ", .rows = " << shape.rows << ", .cols = " << shape.cols
             << " }\ntotal_num_elements: " << shape.TotalNumElements();
}

}  // namespace hdrnet
