/*
 * Turns a graph's weight and bias tensors into half-float GL textures, one per tensor. LoadWeights
 * first reads and bounds the input node's height, width and channels, then asks GetWeightsDesc
 * which tensors to load for that channel count. For each tensor it checks the layout with
 * CheckLayout, transposes the values so that the last dimension picks the row, and uploads them
 * into a texture it creates or reuses in the caller's map. One unpack guard spans every upload,
 * and any failure returns false at once.
 */
#include "hdrnet/gl/weight_loader.h"

#include <GLES3/gl3.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "base/half.h"
#include "base/logging.h"
#include "gpu/gles/get.h"
#include "gpu/gles/state_guard.h"
#include "hdrnet/graph_checks.h"
#include "hdrnet/graph_util.h"

namespace hdrnet {
namespace gl {
namespace {

// Why a tensor cannot become a texture of the weight layout, or "".
std::string CheckLayout(const TensorContents& t, int c, int64_t n, int64_t h,
                        int max_texture_size) {
  // A rank-0 tensor has no dimensions, so it passes this loop and is refused by the texel check
  // below.
  for (int d : t.shape) {
    if (d < 1) return "it has a dimension below 1";
  }
  if (c != 3 && c != 4) return "its texels would hold " + std::to_string(c) + " values";
  // For example, a bias of shape {2} with c = 4 gives n = 2, and 2 % 4 != 0. A scalar gives h = 1
  // and n = 1, and is refused the same way.
  if (n % c != 0) return "its rows do not fill whole texels";
  // n / c is the texture width and h is its height.
  if (n / c > max_texture_size || h > max_texture_size) {
    return "its texture would exceed GL_MAX_TEXTURE_SIZE";
  }
  return "";
}

}  // namespace

bool LoadWeights(const tensorflow::GraphDef& graph, absl::string_view input_tensor_name,
                 WeightTextureMap* weights, Eigen::Vector3i* loaded_input_tensor_shape) {
  // The index is built once and serves the input lookup and every weight lookup.
  const NodeIndex index = BuildNodeIndex(graph);
  const std::optional<int> input = FindNode(index, input_tensor_name);
  // A missing input node returns false without logging.
  if (!input) return false;

  const auto& attrs = graph.node(*input).attr();
  const auto shape_attr = attrs.find("shape");
  if (shape_attr == attrs.end() ||
      shape_attr->second.value_case() != tensorflow::AttrValue::kShape ||
      shape_attr->second.shape().dim_size() < 4) {
    LOG(ERROR) << "The input node " << input_tensor_name
               << " has no shape of four dimensions [batch, height, width, channels]";
    return false;
  }
  const auto& dims = shape_attr->second.shape().dim();
  // Dimensions 1..3 are height, width and channels. The batch dimension is never read.
  for (int i = 1; i <= 3; ++i) {
    if (dims[i].size() < 1 || dims[i].size() > kMaxNetworkInputExtent) {
      LOG(ERROR) << "The input node " << input_tensor_name << " has an unsupported extent "
                 << dims[i].size();
      return false;
    }
  }
  *loaded_input_tensor_shape = {static_cast<int>(dims[1].size()), static_cast<int>(dims[2].size()),
                                static_cast<int>(dims[3].size())};

  const int max_texture_size = vexa::gles::Get<int>(GL_MAX_TEXTURE_SIZE);
  // Index 2 of the stored shape is the channel count.
  const std::vector<WeightsDesc> descs = GetWeightsDesc(graph, (*loaded_input_tensor_shape)[2]);

  // The uploads read the half buffer's dense rows: alignment 1 (rows of
  // GL_RGB16F textures are 6 bytes per texel), and none of the row length,
  // skips or pixel-unpack buffer a host may have left set.
  vexa::gles::PixelTransferGuard unpack_guard(
      vexa::gles::PixelTransferGuard::Direction::kUnpack);

  // The buffer is reused across tensors and resized for each one.
  std::vector<half_float::half> buffer;
  for (const WeightsDesc& desc : descs) {
    const std::optional<int> node = FindNode(index, desc.name);
    const TensorContents tensor =
        node ? GetTensorContents(graph.node(*node)) : TensorContents{};
    // A missing node and an unreadable tensor share this error path.
    if (tensor.empty()) {
      LOG(ERROR) << "Failed to load weights named: \"" << desc.name << "\".";
      return false;
    }
    const int64_t total = static_cast<int64_t>(tensor.data.size());
    const int64_t h = tensor.shape.size() >= 2 ? tensor.shape.back() : 1;
    // The h > 0 test only avoids a division by zero. CheckLayout then refuses any zero dimension.
    const int64_t n = h > 0 ? total / h : 0;
    const int c = desc.image2d_num_channels;
    const std::string problem = CheckLayout(tensor, c, n, h, max_texture_size);
    if (!problem.empty()) {
      LOG(ERROR) << "Failed to load weights named: \"" << desc.name << "\". " << problem << ".";
      return false;
    }

    // Transpose so that the last dimension indexes rows.
    buffer.resize(static_cast<size_t>(total));
    // Destination i lies in row r = i / n at position j = i % n, and it reads source j * h + r.
    // For shape {16, 8}, n = 16 and h = 8, so i = 17 gives r = 1, j = 1 and reads source 9, which
    // is t[1][1].
    for (int64_t i = 0; i < total; ++i) {
      buffer[i] = half_float::half(tensor.data[(i % n) * h + i / n]);
    }

    const GLenum format = c == 3 ? GL_RGB16F : GL_RGBA16F;
    const int width = static_cast<int>(n / c);
    const int height = static_cast<int>(h);
    // An existing entry is reused and is never recreated, so a texture of a different layout fails
    // the check below.
    auto it = weights->find(desc.name);
    if (it == weights->end()) {
      it = weights->emplace(desc.name, vexa::gles::Texture2D(format, width, height, 1)).first;
    }
    vexa::gles::Texture2D& texture = it->second;
    // This also catches a newly made texture whose creation failed.
    if (!texture.IsValid() || texture.internal_format() != format || texture.width() != width ||
        texture.height() != height) {
      LOG(ERROR) << "Failed to load weights named: \"" << desc.name
                 << "\". No texture of its layout.";
      return false;
    }
    // The binding is left in place on return.
    texture.Bind();
    // Each call uploads level 0 in full from the transposed buffer.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, c == 3 ? GL_RGB : GL_RGBA,
                    GL_HALF_FLOAT, buffer.data());
  }
  return true;
}

}  // namespace gl
}  // namespace hdrnet
