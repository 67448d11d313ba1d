// Uploads the coefficient network's weight and bias tensors as half-float
// textures, one texture per tensor, keyed by the tensor's node name.
//
// Layout: a tensor of dimensions d[0] .. d[n-1] has H = d[n-1] rows (one per
// output channel; 1 for a rank 0 or 1 tensor) of N = (product of dims) / H
// values; row r holds t[j, r] for j over the leading dimensions in row-major
// order, value j in texel j / c, channel j % c, where c is the tensor's
// WeightsDesc::image2d_num_channels (GL_RGB16F when 3, else GL_RGBA16F).
// Values are rounded to binary16 with ties away from zero (base/half.h).
//
//   WeightTextureMap weights;
//   Eigen::Vector3i input_shape;  // (height, width, channels)
//   if (!LoadWeights(graph, "lowres_input", &weights, &input_shape)) ...
#ifndef VEXA_HDRNET_GL_WEIGHT_LOADER_H_
#define VEXA_HDRNET_GL_WEIGHT_LOADER_H_

#include <string>

#include "Eigen/Core"
#include "absl/container/node_hash_map.h"
#include "absl/strings/string_view.h"
#include "gpu/gles/texture_2d.h"
#include "hdrnet/protos/tensorflow/graph.pb.h"

namespace hdrnet {
namespace gl {

// Node name -> texture. Node-based, so pointers to its textures stay valid
// while entries are added.
using WeightTextureMap = absl::node_hash_map<std::string, vexa::gles::Texture2D>;

// Reads the network input shape from input_tensor_name's "shape" attribute
// (dimensions 1, 2, 3 of [batch, height, width, channels]) and uploads every
// "inference/.../weights" and ".../biases" tensor. Needs the caller's GL
// context; leaves the last uploaded texture bound to GL_TEXTURE_2D on the
// active unit and GL_UNPACK_ALIGNMENT as it was. False without a line when the
// input node is missing; false after an ERROR line when its shape is not four
// positive dimensions or a tensor cannot be read or is no texture of the
// layout above within the context's GL_MAX_TEXTURE_SIZE. Textures uploaded
// before a failure stay in the map.
bool LoadWeights(const tensorflow::GraphDef& graph, absl::string_view input_tensor_name,
                 WeightTextureMap* weights, Eigen::Vector3i* loaded_input_tensor_shape);

}  // namespace gl
}  // namespace hdrnet

#endif  // VEXA_HDRNET_GL_WEIGHT_LOADER_H_
