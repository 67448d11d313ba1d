// The affine bilateral grid on the GPU: one GL_RGBA16F 3-D texture per row of
// the per-cell affine matrix.
//
// Texel (x, y, z) of row texture i holds the coefficients (i, 0) .. (i, 3) of
// cell (x, y, z) in R, G, B, A; channels at or beyond the shape's `cols` mean
// nothing. A 1 x 2 grid keeps (gain, offset) in R and G: luma_out =
// gain * luma + offset. Cell centres lie at ((x + 0.5) / width,
// (y + 0.5) / height, (z + 0.5) / depth). The textures carry no sampling
// state of their own; readers bind a sampler object.
//
//   hdrnet::gl::AffineBilateralGrid grid(shape);
//   if (!grid.IsValid()) return false;
//   for (const vexa::gles::Texture3D& row : grid.rows()) { ... }
#ifndef VEXA_HDRNET_GL_AFFINE_BILATERAL_GRID_H_
#define VEXA_HDRNET_GL_AFFINE_BILATERAL_GRID_H_

#include "absl/container/inlined_vector.h"
#include "absl/types/span.h"
#include "gpu/gles/texture_3d.h"
#include "hdrnet/affine_bilateral_grid_shape.h"

namespace hdrnet {
namespace gl {

class AffineBilateralGrid {
 public:
  // Creates `shape.rows` textures of shape.width x shape.height x
  // shape.depth texels, contents undefined. A shape with cols outside 1..4,
  // rows below 1, or an extent beyond the context's GL_MAX_3D_TEXTURE_SIZE is
  // refused with one ERROR line naming the condition: the grid then has no
  // rows and IsValid() is false.
  explicit AffineBilateralGrid(const AffineBilateralGridShape& shape);

  AffineBilateralGrid(AffineBilateralGrid&&) = default;
  AffineBilateralGrid& operator=(AffineBilateralGrid&&) = default;
  AffineBilateralGrid(const AffineBilateralGrid&) = delete;
  AffineBilateralGrid& operator=(const AffineBilateralGrid&) = delete;

  const AffineBilateralGridShape& shape() const { return shape_; }
  absl::Span<const vexa::gles::Texture3D> rows() const { return rows_; }
  int num_rows() const { return static_cast<int>(rows_.size()); }

  // True when the shape was accepted and every row texture was created.
  bool IsValid() const;

 private:
  AffineBilateralGridShape shape_;
  absl::InlinedVector<vexa::gles::Texture3D, 4> rows_;
};

// Whether two shapes have the same five fields.
bool SameShape(const AffineBilateralGridShape& a,
               const AffineBilateralGridShape& b);

}  // namespace gl
}  // namespace hdrnet

#endif  // VEXA_HDRNET_GL_AFFINE_BILATERAL_GRID_H_
