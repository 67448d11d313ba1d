// Fixed transforms of the full-screen passes.
#ifndef VEXA_GPU_GLES_TRANSFORMS_H_
#define VEXA_GPU_GLES_TRANSFORMS_H_

#include <Eigen/Core>

namespace vexa {
namespace gles {

// Maps x and y from normalized device coordinates [-1, 1] to texture
// coordinates [0, 1], leaving z and w alone; column-major, as
// "uTextureMatrix" of fullscreen_rect_highp_300_es.vert expects.
Eigen::Matrix4f TextureSpaceFromNdc();

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_TRANSFORMS_H_
