#include "hdrnet/gl/affine_bilateral_grid.h"

#include <GLES3/gl3.h>

#include "base/logging.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/get.h"

namespace hdrnet {
namespace gl {

namespace {

// Logs the first violated condition on the shape; true when there is none.
bool CheckShape(const AffineBilateralGridShape& shape) {
  if (!(shape.cols > 0)) {
    LOG(ERROR) << "Check failed: shape.cols > 0";
    return false;
  }
  if (!(shape.cols < 5)) {
    LOG(ERROR) << "Check failed: shape.cols < 5";
    return false;
  }
  if (!(shape.rows > 0)) {
    LOG(ERROR) << "Check failed: shape.rows > 0";
    return false;
  }
  // Storage beyond the limit would be refused by GL while the texture still
  // looked valid, and every pass would then run on nothing.
  const int max_size = vexa::gles::Get<int>(GL_MAX_3D_TEXTURE_SIZE);
  const int extents[3] = {shape.width, shape.height, shape.depth};
  const char* names[3] = {"shape.width", "shape.height", "shape.depth"};
  for (int i = 0; i < 3; ++i) {
    if (extents[i] > max_size) {
      LOG(ERROR) << "Check failed: " << names[i]
                 << " <= GL_MAX_3D_TEXTURE_SIZE (" << extents[i] << " vs. "
                 << max_size << ")";
      return false;
    }
  }
  return true;
}

}  // namespace

AffineBilateralGrid::AffineBilateralGrid(const AffineBilateralGridShape& shape)
    : shape_(shape) {
  if (!CheckShape(shape)) return;
  for (int i = 0; i < shape.rows; ++i) {
    rows_.emplace_back(GL_RGBA16F, shape.width, shape.height, shape.depth,
                       /*mipmap_levels=*/1);
    // A refused texture has logged its own line. The predictor draws into
    // every row: one GL cannot render to would stay unwritten.
    if (!rows_.back().IsValid()) return;
    if (!vexa::gles::IsColorRenderable(rows_.back().ref())) {
      LOG(ERROR) << "GL cannot render to the affine grid's GL_RGBA16F 3D "
                    "textures.";
      rows_.clear();
      return;
    }
  }
}

bool AffineBilateralGrid::IsValid() const {
  if (rows_.empty()) return false;
  for (const vexa::gles::Texture3D& row : rows_) {
    if (!row.IsValid()) return false;
  }
  return true;
}

bool SameShape(const AffineBilateralGridShape& a,
               const AffineBilateralGridShape& b) {
  return a.width == b.width && a.height == b.height && a.depth == b.depth &&
         a.rows == b.rows && a.cols == b.cols;
}

}  // namespace gl
}  // namespace hdrnet
