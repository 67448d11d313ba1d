/*
 * Builds a constant matrix that maps x to 0.5x + 0.5 and y to 0.5y + 0.5, leaving z and w
 * unchanged.
 */
#include "gpu/gles/transforms.h"

namespace vexa {
namespace gles {

Eigen::Matrix4f TextureSpaceFromNdc() {
  Eigen::Matrix4f m;
  m << 0.5f, 0.0f, 0.0f, 0.5f,  //
      0.0f, 0.5f, 0.0f, 0.5f,   //
      0.0f, 0.0f, 1.0f, 0.0f,   //
      0.0f, 0.0f, 0.0f, 1.0f;
  return m;
}

}  // namespace gles
}  // namespace vexa
