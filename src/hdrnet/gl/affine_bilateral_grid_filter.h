// Smoothing of a freshly predicted affine bilateral grid: a separable 5-tap
// Gaussian along x, y and z (the guide axis), then a first-order temporal
// blend with the previous frame's grid and optional per-layer upper limits.
//
//   hdrnet::gl::AffineBilateralGridFilter filter;
//   if (!filter.IsValid()) return false;
//   auto intermediates =
//       hdrnet::gl::AffineBilateralGridFilter::Intermediates::Allocate(shape);
//   // Per frame, in place, against the other grid of a pair:
//   filter.Apply(grid, &previous, intermediates, options, grid);
#ifndef VEXA_HDRNET_GL_AFFINE_BILATERAL_GRID_FILTER_H_
#define VEXA_HDRNET_GL_AFFINE_BILATERAL_GRID_FILTER_H_

#include <GLES3/gl3.h>

#include <vector>

#include "gpu/gles/framebuffer.h"
#include "gpu/gles/sampler.h"
#include "gpu/gles/screen_space_rect.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/shader_program.h"
#include "gpu/gles/texture_3d.h"
#include "hdrnet/affine_bilateral_grid_shape.h"
#include "hdrnet/gl/affine_bilateral_grid.h"
#include "hdrnet/gl/affine_bilateral_grid_filter_options.h"

namespace hdrnet {

// The half kernel of a normalised Gaussian: `radius` + 1 taps t_0 .. t_radius
// with t_i proportional to exp(-(i / sigma)^2), scaled so that the symmetric
// kernel t_radius .. t_1, t_0, t_1 .. t_radius sums to 1. A sigma of 0 gives
// 1 followed by zeros.
std::vector<float> GaussianFilterTaps(int radius, float sigma);

namespace gl {

class AffineBilateralGridFilter {
 public:
  // Scratch textures of one grid shape, reused for every row and frame: two
  // textures of the grid's extents, GL_RG16F when the shape has fewer than 3
  // columns, GL_RGBA16F otherwise.
  struct Intermediates {
    static Intermediates Allocate(const AffineBilateralGridShape& shape);

    vexa::gles::Texture3D intermediate1;
    vexa::gles::Texture3D intermediate2;
  };

  // Builds the program; needs a current context. A failure is logged with
  // the failed condition and leaves IsValid() false.
  AffineBilateralGridFilter();

  AffineBilateralGridFilter(const AffineBilateralGridFilter&) = delete;
  AffineBilateralGridFilter& operator=(const AffineBilateralGridFilter&) =
      delete;

  bool IsValid() const { return valid_; }

  // Filters every row of `current_grid` into the same row of `output` (which
  // may be `current_grid` itself), blending with `previous_grid` when the
  // strength is above 0. Returns false after one ERROR line, without
  // drawing, when the strength is above 0 and there is no previous grid, when
  // `row_coeff_max` is neither empty nor one entry per depth layer, or when
  // `output`, `previous_grid` (if given) or the intermediates do not match
  // `current_grid`'s shape. Saves and restores the framebuffer bindings, the
  // vertex array, the current program and units 0 and 1; leaves the viewport
  // at the grid's width x height.
  bool Apply(const AffineBilateralGrid& current_grid,
             const AffineBilateralGrid* previous_grid,
             const Intermediates& intermediates,
             const AffineBilateralGridFilterOptions& options,
             const AffineBilateralGrid& output) const;

 private:
  struct Locations {
    GLint grid_offset = -1;
    GLint grid_count = -1;
    GLint delta = -1;
    GLint weights = -1;
    GLint alpha = -1;
    GLint limits = -1;
  };

  // One pass over every depth layer of `output`, in batches of as many
  // layers as the draw can write.
  void RunPass(const vexa::gles::Texture3D& input,
               const vexa::gles::Texture3D* previous,
               const vexa::gles::Texture3D& output,
               const std::vector<float>& taps, const float delta[3],
               float alpha, const std::vector<float>& limits) const;

  GLint max_color_attachments_ = 0;
  vexa::gles::Framebuffer fbo_;
  vexa::gles::Sampler nearest_clamp_to_edge_;
  vexa::gles::ShaderManager shader_manager_;
  vexa::gles::ScreenSpaceRect rect_;
  vexa::gles::ShaderProgram filter_program_;
  Locations filter_program_loc_;
  bool valid_ = false;
};

}  // namespace gl
}  // namespace hdrnet

#endif  // VEXA_HDRNET_GL_AFFINE_BILATERAL_GRID_FILTER_H_
