// The embedded model files: what the generator writes, what the library
// embeds, and the structure the coefficient predictor reads from them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "hdrnet/affine_bilateral_grid_shape.h"
#include "hdrnet/saved_tf_model.h"
#include "hdrnet_model/recipes.h"
#include "image/halide_buffer.h"
#include "kavo_camera_model_resources.h"

namespace hdrnet_model {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Reads a committed model file whole, in binary, from the model directory the build defines. A
// file that will not open records a failure here without stopping the test, so the caller's
// comparison fails as well.
std::string ReadCommitted(const std::string& name) {
  std::ifstream in(std::string(VEXA_HDRNET_MODEL_DIR) + "/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

// Three sources must agree byte for byte: what SerializeModel makes of BuildEmbeddedModel now, the
// committed files, and the resource table compiled into the library. The entries follow the
// table's order (graph, guide, metadata), which is also the order of ToSavedTfModel's table, not
// the order WriteModelFiles writes in.
TEST(HdrnetModelFilesTest, GeneratorReproducesTheCommittedFiles) {
  const ModelFiles files = SerializeModel(BuildEmbeddedModel());
  const std::pair<const char*, const std::string*> entries[] = {
      {"frozen_graph.pb", &files.frozen_graph},
      {"guide_coeffs.pb", &files.guide_coeffs},
      {"metadata.pb", &files.metadata}};
  // The table is an array of entries ended by one whose name is null; indices 0 to 2 are read
  // here, and index 3 must be that end marker.
  const FileToc* toc = hdrnet::kavo_camera_model_resources_create();
  for (int i = 0; i < 3; ++i) {
    const auto& [name, bytes] = entries[i];
    SCOPED_TRACE(name);
    // Comparing with == inside EXPECT_TRUE reports a mismatch through the message below instead of
    // printing both binary strings.
    EXPECT_TRUE(ReadCommitted(name) == *bytes)
        << "src/hdrnet/models/" << name
        << " is not what tools/hdrnet_model generates; regenerate it with "
           "hdrnet_model_generate src/hdrnet/models";
    // The table holds the files in this order, and nothing else.
    ASSERT_NE(toc[i].name, nullptr);
    EXPECT_STREQ(toc[i].name, name);
    EXPECT_TRUE(std::string(toc[i].data, toc[i].size) == *bytes);
  }
  // A null name at index 3 shows the table holds exactly the three files and no fourth.
  EXPECT_EQ(toc[3].name, nullptr);
}

TEST(HdrnetModelFilesTest, MetadataBytes) {
  // Pins the serialized metadata byte for byte. A change to Metadata(), to the default
  // NetworkStructure or to the embedded recipe's structure shows up here, while deterministic
  // serialization keeps the bytes stable between runs.
  const std::vector<uint8_t> expected = {
      0x08, 0x04, 0x12, 0x0E, 0x08, 0x80, 0x02, 0x10, 0xC0, 0x01, 0x18,
      0x04, 0x20, 0x01, 0x20, 0x02, 0x20, 0x03, 0x1A, 0x0A, 0x08, 0x10,
      0x10, 0x0C, 0x18, 0x08, 0x20, 0x01, 0x28, 0x02, 0x28, 0x01};
  const std::string metadata = SerializeModel(BuildEmbeddedModel()).metadata;
  EXPECT_THAT(std::vector<uint8_t>(metadata.begin(), metadata.end()),
              ElementsAreArray(expected));
}

// Four length-delimited fields 1 to 4 of 14, 70, 70 and 14 bytes, each
// rows, cols and the packed values.
TEST(HdrnetModelFilesTest, GuideFileLayout) {
  const std::string guide = SerializeModel(BuildEmbeddedModel()).guide_coeffs;
  // The size follows from the layout checked below: four fields of 2 bytes of key and length plus
  // bodies of 14, 70, 70 and 14 bytes give 8 + 168 = 176. A body is 4 bytes of rows and cols, 2
  // bytes of data key and length, and 4 bytes per float: 4 + 2 + 8 = 14 for 2 columns, 4 + 2 + 64
  // = 70 for 16 knots.
  ASSERT_EQ(guide.size(), 176u);
  const int lengths[] = {14, 70, 70, 14};
  const int cols[] = {2, 16, 16, 2};
  size_t at = 0;
  for (int field = 1; field <= 4; ++field) {
    SCOPED_TRACE(field);
    const int len = lengths[field - 1];
    // A protobuf key is the field number shifted left by 3, with the wire type in the low bits;
    // wire type 2 marks a length-delimited field, so field 1 gives 10 and field 4 gives 34.
    EXPECT_EQ(static_cast<uint8_t>(guide[at]), (field << 3) | 2);
    // Each length fits in one varint byte because all are below 128, so the body starts two bytes
    // after the key.
    EXPECT_EQ(static_cast<uint8_t>(guide[at + 1]), len);
    const std::string body = guide.substr(at + 2, len);
    // Every matrix has one row, so the body opens with the row count 1 and then the column count:
    // 2 for the ccm and mix matrix, 16 for the shifts and slopes.
    EXPECT_EQ(body.substr(0, 4), std::string("\x08\x01\x10", 3) +
                                     static_cast<char>(cols[field - 1]));
    EXPECT_EQ(static_cast<uint8_t>(body[4]), 0x1A);
    // The packed data's length is 4 bytes per float of the single row: 8 for 2 columns, 64 for 16.
    EXPECT_EQ(static_cast<uint8_t>(body[5]), 4 * cols[field - 1]);
    // Skips the key, the length byte and the body to reach the next field.
    at += 2 + len;
  }
}

TEST(HdrnetModelFilesTest, EmbeddedModelLoads) {
  // Loads the embedded model with the same file names ToSavedTfModel uses, first from the compiled
  // resource table and then from the committed directory.
  hdrnet::LoadTfModelOptions options;
  options.coeff_prediction_proto_filename = "frozen_graph.pb";
  options.guide_coeff_filenames.push_back("guide_coeffs.pb");
  options.model_metadata_proto_filename = "metadata.pb";
  vexa::ScopedLogCapture log;
  std::unique_ptr<hdrnet::SavedTfModel> model = hdrnet::SavedTfModelFromFileToc(
      hdrnet::kavo_camera_model_resources_create(), options);
  ASSERT_NE(model, nullptr);
  // The captured log must stay empty, so a load that succeeds with warnings still fails this test.
  EXPECT_THAT(log.lines(), ElementsAre());
  EXPECT_EQ(model->metadata.model_type(), hdrnet::LUMA_WITH_HDR_RATIO);
  const hdrnet::AffineBilateralGridShape shape =
      hdrnet::AffineBilateralGridShapeFromProto(
          model->metadata.affine_bilateral_grid_shape());
  // The 256 x 192 input halved by the four stride-2 splat layers gives the grid's 16 x 12 cells,
  // with 8 slices; each cell holds a 1 x 2 matrix.
  EXPECT_EQ(shape.ExtentsXYZ(), Eigen::Vector3i(16, 12, 8));
  EXPECT_EQ(shape.ExtentsIJ(), Eigen::Vector2i(1, 2));
  EXPECT_TRUE(model->metadata.estimate_fusion_ratio());
  // Metadata() sets the fusion-ratio flag but never a maximum HDR ratio or pyramid metadata, so
  // both must be absent.
  EXPECT_FALSE(model->metadata.has_max_hdr_ratio());
  EXPECT_FALSE(model->metadata.has_pyramid_metadata());
  ASSERT_EQ(model->guide_coeffs.size(), 1u);
  const hdrnet::GuideCoeffs& guide = model->guide_coeffs[0];
  // The guide's shapes match ToneCurveGuideCoeffs: one curve, a 1 x 2 ccm and mix matrix, and 16
  // knots of shifts and slopes.
  EXPECT_TRUE(vexa::HasExtents(guide.ccm, {1, 2}));
  EXPECT_TRUE(vexa::HasExtents(guide.shifts, {1, 16}));
  EXPECT_TRUE(vexa::HasExtents(guide.slopes, {1, 16}));
  EXPECT_TRUE(vexa::HasExtents(guide.mix_matrix, {1, 2}));
  EXPECT_EQ(guide.LutChannels(), 1);
  EXPECT_EQ(guide.LutBins(), 16);
  // The mix is the identity, so the renderer's double use of it is harmless.
  EXPECT_EQ(guide.mix_matrix(0, 0), 1.0f);
  EXPECT_EQ(guide.mix_matrix(0, 1), 0.0f);

  // The same model from a host directory holding the committed files.
  options.path = VEXA_HDRNET_MODEL_DIR;
  std::unique_ptr<hdrnet::SavedTfModel> from_dir = hdrnet::SavedTfModelFromDir(options);
  // The directory load must yield the same graph bytes as the table load.
  ASSERT_NE(from_dir, nullptr);
  EXPECT_EQ(from_dir->coeff_prediction_proto_bytes,
            model->coeff_prediction_proto_bytes);
}

// Returns the shape of a Const node's value tensor; at() throws when the node has no value
// attribute.
std::vector<int64_t> Dims(const tensorflow::NodeDef& node) {
  std::vector<int64_t> dims;
  for (const auto& d : node.attr().at("value").tensor().tensor_shape().dim()) {
    dims.push_back(d.size());
  }
  return dims;
}

// The layer table of the embedded network, in graph order.
TEST(HdrnetModelFilesTest, EmbeddedGraphStructure) {
  tensorflow::GraphDef graph;
  ASSERT_TRUE(graph.ParseFromString(ReadCommitted("frozen_graph.pb")));
  // 64 nodes: the placeholder; five for each of the seven conv layers with bias and ReLU (weights,
  // biases, Conv2D, BiasAdd, Relu); five each for fc1 and fc2 and four for fc3; two for the fused
  // local layer; four for the prediction layer; two for each of the three Reshapes; and the fusion
  // Add and Relu.
  ASSERT_EQ(graph.node_size(), 64);
  std::map<std::string, const tensorflow::NodeDef*> nodes;
  std::vector<std::string> names;
  for (const tensorflow::NodeDef& node : graph.node()) {
    // A repeated node name fails here, since emplace keeps only the first and the lookups below
    // would see only that one.
    EXPECT_TRUE(nodes.emplace(node.name(), &node).second) << node.name();
    names.push_back(node.name());
  }
  const tensorflow::NodeDef& input = *nodes.at("lowres_input");
  EXPECT_EQ(input.attr().at("dtype").type(), tensorflow::DT_FLOAT);
  std::vector<int64_t> input_shape;
  for (const auto& d : input.attr().at("shape").shape().dim()) input_shape.push_back(d.size());
  // NHWC: one frame of 192 rows by 256 columns with 4 channels.
  EXPECT_THAT(input_shape, ElementsAre(1, 192, 256, 4));
  EXPECT_EQ(names.back(), "inference/coefficients/prediction/unroll_grid/Reshape");
  const std::string unroll_shape = nodes.at(
      "inference/coefficients/prediction/unroll_grid/Reshape/shape")
      ->attr().at("value").tensor().tensor_content();
  std::vector<int32_t> grid(6);
  // The unroll shape is six int32 values, 24 bytes in the little-endian form Int32Bytes writes,
  // read here as the host's int32_t.
  ASSERT_EQ(unroll_shape.size(), 24u);
  std::memcpy(grid.data(), unroll_shape.data(), 24);
  // Height 12, width 16, depth 8 and a 1 x 2 matrix, as GridShape computes them.
  EXPECT_THAT(grid, ElementsAre(1, 12, 16, 8, 1, 2));

  struct Layer {
    std::string name;
    std::vector<int64_t> weights;
    int stride;  // 0: fully connected
    bool bias;
    bool relu;
  };
  const Layer layers[] = {
      {"splat/conv1", {3, 3, 4, 8}, 2, true, true},
      {"splat/conv2", {3, 3, 8, 16}, 2, true, true},
      {"splat/conv3", {3, 3, 16, 32}, 2, true, true},
      {"splat/conv4", {3, 3, 32, 64}, 2, true, true},
      {"global/conv1", {3, 3, 64, 64}, 2, true, true},
      {"global/conv2", {3, 3, 64, 64}, 2, true, true},
      {"global/fc1", {768, 256}, 0, true, true},
      {"global/fc2", {256, 128}, 0, true, true},
      {"global/fc3", {128, 64}, 0, true, false},
      {"local/conv1", {3, 3, 64, 64}, 1, true, true},
      {"local/conv2", {3, 3, 64, 64}, 1, false, false},
      {"prediction/conv1", {1, 1, 64, 16}, 1, true, false},
  };
  int tensors = 0;
  int64_t values = 0;
  size_t previous = 0;
  for (const Layer& layer : layers) {
    SCOPED_TRACE(layer.name);
    const std::string l = kLayerPrefix + layer.name;
    ASSERT_EQ(nodes.count(l + "/weights"), 1u);
    const tensorflow::NodeDef& w = *nodes.at(l + "/weights");
    EXPECT_EQ(w.attr().at("dtype").type(), tensorflow::DT_FLOAT);
    EXPECT_THAT(Dims(w), ElementsAreArray(layer.weights));
    // Layers appear in the order the predictor builds them.
    const size_t at = std::find(names.begin(), names.end(), l + "/weights") - names.begin();
    EXPECT_GT(at, previous);
    previous = at;
    ++tensors;
    int64_t n = 1;
    for (int64_t d : layer.weights) n *= d;
    values += n;
    // local/conv2 is the fused layer: the builder gives it only weights and a Conv2D. Its bias
    // comes from fc3's output, added through fusion/Reshape, and its ReLU is fusion/Relu.
    EXPECT_EQ(nodes.count(l + "/biases"), layer.bias ? 1u : 0u);
    if (layer.bias) {
      EXPECT_THAT(Dims(*nodes.at(l + "/biases")), ElementsAre(layer.weights.back()));
      ++tensors;
      values += layer.weights.back();
    }
    EXPECT_EQ(nodes.count(l + "/Relu"), layer.relu ? 1u : 0u);
    // Fully-connected layers have a MatMul instead of a Conv2D, so only strided entries check the
    // convolution's attributes.
    if (layer.stride > 0) {
      ASSERT_EQ(nodes.count(l + "/Conv2D"), 1u);
      const tensorflow::NodeDef& conv = *nodes.at(l + "/Conv2D");
      EXPECT_THAT(conv.attr().at("strides").list().i(),
                  ElementsAre(1, layer.stride, layer.stride, 1));
      EXPECT_EQ(conv.attr().at("data_format").s(), "NHWC");
      EXPECT_EQ(conv.attr().at("padding").s(), "SAME");
    }
  }
  // Every weight and bias tensor the predictor uploads.
  EXPECT_EQ(tensors, 23);
  // The total is each layer's weight count plus its bias count, summed over the table. For
  // global/fc1 that is 768 x 256 + 256 = 196864, where 768 is the 3 x 4 cells left after six
  // stride-2 layers times 64 channels.
  EXPECT_EQ(values, 411304);
  for (const char* name : {"global/Reshape", "fusion/Reshape", "fusion/add",
                           "fusion/Relu"}) {
    EXPECT_EQ(nodes.count(std::string(kLayerPrefix) + name), 1u) << name;
  }
}

}  // namespace
}  // namespace hdrnet_model
