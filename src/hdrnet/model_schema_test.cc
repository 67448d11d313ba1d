/*
 * Pins the wire format of the model metadata, guide coefficient and TensorFlow graph protos by
 * parsing hand-encoded bytes, then checking field values, presence, unknown fields kept and
 * byte-for-byte re-serialisation. Small helpers build protobuf keys and values directly, so a
 * changed field number or encoding fails a test instead of round-tripping silently.
 * AffineBilateralGridShape is also checked as converted from its proto and as printed.
 */
#include <cstdint>
#include <sstream>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "hdrnet/affine_bilateral_grid_shape.h"
#include "hdrnet/protos/guide_coeffs.pb.h"
#include "hdrnet/protos/model_metadata.pb.h"
#include "hdrnet/protos/tensorflow/graph.pb.h"

namespace hdrnet {
namespace {

using ::testing::ElementsAre;

// Hand-written wire format, so that the tests pin the field numbers and
// encodings rather than round-trip through the generated code.
std::string Varint(uint64_t v) {
  std::string out;
  // Seven bits per byte, lowest group first, high bit set on every byte but the last. Example: 300
  // gives 0xAC 0x02 (300 & 0x7f = 0x2C with the high bit, then 300 >> 7 = 2).
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}
std::string VarintField(int number, uint64_t v) {
  // Key is the field number shifted left three with wire type 0 (varint); field 1 gives 0x08.
  return Varint(static_cast<uint64_t>(number) << 3) + Varint(v);
}
std::string BytesField(int number, const std::string& bytes) {
  // Wire type 2: length, then the bytes; nested messages are built by passing another encoding in
  // as the bytes.
  return Varint((static_cast<uint64_t>(number) << 3) | 2) +
         Varint(bytes.size()) + bytes;
}
std::string Fixed32Field(int number, uint32_t v) {
  // Wire type 5: a four-byte value written lowest byte first; field 3 gives key 0x1D.
  std::string out = Varint((static_cast<uint64_t>(number) << 3) | 5);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}
std::string Hex(const std::string& hex) {
  std::string out;
  std::istringstream in(hex);
  unsigned byte;
  while (in >> std::hex >> byte) out.push_back(static_cast<char>(byte));
  return out;
}

TEST(ModelMetadataTest, EmbeddedMetadataBytesParse) {
  ModelMetadata metadata;
  // The expectations below pin what each of these bytes must parse to, including fields left
  // absent.
  ASSERT_TRUE(metadata.ParseFromString(
      Hex("08 04 12 0E 08 80 02 10 C0 01 18 04 20 01 20 02 20 03 1A 0A 08 10 "
          "10 0C 18 08 20 01 28 02 28 01")));
  EXPECT_EQ(metadata.model_type(), LUMA_WITH_HDR_RATIO);
  EXPECT_EQ(metadata.input_metadata().width(), 256);
  EXPECT_EQ(metadata.input_metadata().height(), 192);
  EXPECT_EQ(metadata.input_metadata().channels(), 4);
  EXPECT_THAT(metadata.input_metadata().channel_types(),
              ElementsAre(RED, GREEN, BLUE));
  const AffineBilateralGridShape shape =
      AffineBilateralGridShapeFromProto(metadata.affine_bilateral_grid_shape());
  EXPECT_EQ(shape.ExtentsXYZ(), Eigen::Vector3i(16, 12, 8));
  EXPECT_EQ(shape.ExtentsIJ(), Eigen::Vector2i(1, 2));
  // 16 * 12 * 8 * 1 * 2 = 3072.
  EXPECT_EQ(shape.TotalNumElements(), 3072);
  EXPECT_TRUE(metadata.has_estimate_fusion_ratio());
  EXPECT_TRUE(metadata.estimate_fusion_ratio());
  EXPECT_FALSE(metadata.has_max_hdr_ratio());
  // Absent yet 12: an unset field reads as its declared default, so presence must be tested with
  // has_.
  EXPECT_EQ(metadata.max_hdr_ratio(), 12.0f);
  EXPECT_FALSE(metadata.has_pyramid_metadata());
}

TEST(ModelMetadataTest, UndeclaredModelTypeReadsUnknownAndIsKept) {
  ModelMetadata metadata;
  // 7 is not a declared model type, so the field stays unset and the bytes are kept in
  // unknown_fields unchanged.
  ASSERT_TRUE(metadata.ParseFromString(VarintField(1, 7)));
  EXPECT_FALSE(metadata.has_model_type());
  EXPECT_EQ(metadata.model_type(), UNKNOWN_MODEL_TYPE);
  EXPECT_EQ(metadata.unknown_fields(), VarintField(1, 7));
}

TEST(ModelMetadataTest, MaxHdrRatioZeroIsPresent) {
  ModelMetadata metadata;
  // An explicit 0 is present, distinct from an absent field that reads its default.
  ASSERT_TRUE(metadata.ParseFromString(Fixed32Field(6, 0)));
  EXPECT_TRUE(metadata.has_max_hdr_ratio());
  EXPECT_EQ(metadata.max_hdr_ratio(), 0.0f);
}

TEST(ModelMetadataTest, PackedAndUnpackedChannelTypesAgree) {
  InputMetadata unpacked;
  // Three separate varint entries for field 4 versus one length-delimited run; both must give the
  // same list.
  ASSERT_TRUE(unpacked.ParseFromString(VarintField(4, 3) + VarintField(4, 1) +
                                       VarintField(4, 4)));
  InputMetadata packed;
  ASSERT_TRUE(packed.ParseFromString(BytesField(4, Hex("03 01 04"))));
  EXPECT_THAT(packed.channel_types(), ElementsAre(BLUE, RED, LUMA_Y));
  EXPECT_THAT(unpacked.channel_types(), ElementsAre(BLUE, RED, LUMA_Y));
}

TEST(ModelMetadataTest, PyramidKernelsAreCounted) {
  ModelMetadata metadata;
  ASSERT_TRUE(metadata.ParseFromString(
      VarintField(1, 5) +
      BytesField(4, BytesField(2, VarintField(1, 1)) + BytesField(2, ""))));
  EXPECT_EQ(metadata.model_type(), LUMA_PYRAMID_WITH_HDR_RATIO);
  EXPECT_EQ(metadata.pyramid_metadata().downsampling_kernels_size(), 2);
}

TEST(AffineBilateralGridShapeTest, AbsentShapeIsAllZeros) {
  ModelMetadata metadata;
  // Only the model type is set, so the grid shape reads as a default message of zeros.
  ASSERT_TRUE(metadata.ParseFromString(VarintField(1, 4)));
  const AffineBilateralGridShape shape =
      AffineBilateralGridShapeFromProto(metadata.affine_bilateral_grid_shape());
  EXPECT_EQ(shape.ExtentsXYZ(), Eigen::Vector3i(0, 0, 0));
  EXPECT_EQ(shape.ExtentsIJ(), Eigen::Vector2i(0, 0));
  EXPECT_EQ(shape.TotalNumElements(), 0);
}

TEST(AffineBilateralGridShapeTest, FieldsCopyOneToOne) {
  AffineBilateralGridShapeProto message;
  message.set_width(3);
  message.set_height(5);
  message.set_depth(7);
  message.set_rows(11);
  message.set_cols(13);
  const AffineBilateralGridShape shape =
      AffineBilateralGridShapeFromProto(message);
  EXPECT_EQ(shape.ExtentsXYZ(), Eigen::Vector3i(3, 5, 7));
  EXPECT_EQ(shape.ExtentsIJ(), Eigen::Vector2i(11, 13));
  // 3 * 5 * 7 * 11 * 13 = 15015.
  EXPECT_EQ(shape.TotalNumElements(), 3 * 5 * 7 * 11 * 13);
}

TEST(AffineBilateralGridShapeTest, PrintsTwoLines) {
  std::ostringstream out;
  // Aggregate order is width, height, depth, rows, cols.
  out << AffineBilateralGridShape{16, 12, 8, 1, 2};
  EXPECT_EQ(out.str(),
            "AffineBilateralGridShape { .width = 16, .height = 12, .depth = 8, "
            ".rows = 1, .cols = 2 }\ntotal_num_elements: 3072");
}

TEST(GuideCoeffsProtoTest, FloatArraysAcceptPackedAndUnpacked) {
  const std::string one = Hex("00 00 80 3F");
  const std::string two = Hex("00 00 00 40");
  FloatMatrix packed;
  ASSERT_TRUE(packed.ParseFromString(VarintField(1, 1) + VarintField(2, 2) +
                                     BytesField(3, one + two)));
  FloatMatrix unpacked;
  ASSERT_TRUE(unpacked.ParseFromString(VarintField(1, 1) + VarintField(2, 2) +
                                       Fixed32Field(3, 0x3f800000) +
                                       Fixed32Field(3, 0x40000000)));
  EXPECT_THAT(packed.data_row_major(), ElementsAre(1.0f, 2.0f));
  EXPECT_THAT(unpacked.data_row_major(), ElementsAre(1.0f, 2.0f));
  // Re-serialising gives the packed form, matching the packed input byte for byte.
  EXPECT_EQ(packed.SerializeAsString(),
            VarintField(1, 1) + VarintField(2, 2) + BytesField(3, one + two));
}

TEST(GuideCoeffsProtoTest, FieldNumbers) {
  // Fields 1 to 4 each carry a matrix whose rows equal its field number, so a swapped field number
  // shows up as wrong rows; field 5 is written as fixed32.
  const std::string bytes =
      BytesField(1, VarintField(1, 1)) + BytesField(2, VarintField(1, 2)) +
      BytesField(3, VarintField(1, 3)) + BytesField(4, VarintField(1, 4)) +
      Fixed32Field(5, 0x40000000) +
      BytesField(6, BytesField(13, Fixed32Field(1, 0x3f800000)));
  GuideCoeffsProto proto;
  ASSERT_TRUE(proto.ParseFromString(bytes));
  EXPECT_EQ(proto.ccm().rows(), 1);
  EXPECT_EQ(proto.shifts().rows(), 2);
  EXPECT_EQ(proto.slopes().rows(), 3);
  EXPECT_EQ(proto.mix_matrix().rows(), 4);
  EXPECT_EQ(proto.special_guide_params_case(), GuideCoeffsProto::kGamma);
  ASSERT_TRUE(proto.guide_params().has_log());
  EXPECT_TRUE(proto.guide_params().log().has_offset());
  // Nothing was left over as an unknown field.
  EXPECT_EQ(proto.SerializeAsString(), bytes);
}

// A frozen-graph constant node and a convolution node as TensorFlow writes
// them, with a version field the subset does not declare.
TEST(TensorflowGraphTest, RealNodesParse) {
  // dims 2 x 3 need 6 floats, 24 bytes, which the zero-filled content supplies exactly.
  const std::string tensor =
      VarintField(1, 1) +                                   // dtype DT_FLOAT
      BytesField(2, BytesField(2, VarintField(1, 2)) +      // dim { size: 2 }
                        BytesField(2, VarintField(1, 3))) + // dim { size: 3 }
      BytesField(4, std::string(24, '\0'));                 // tensor_content
  const std::string const_node =
      BytesField(1, "a/weights") + BytesField(2, "Const") +
      BytesField(5, BytesField(1, "dtype") + BytesField(2, VarintField(6, 1))) +
      BytesField(5, BytesField(1, "value") + BytesField(2, BytesField(8, tensor)));
  const std::string conv_node =
      BytesField(1, "a/Conv2D") + BytesField(2, "Conv2D") +
      BytesField(3, "input") + BytesField(3, "a/weights") +
      BytesField(5, BytesField(1, "strides") +
                        BytesField(2, BytesField(1, BytesField(3, Hex("01 02 02 01"))))) +
      BytesField(5, BytesField(1, "data_format") + BytesField(2, BytesField(2, "NHWC"))) +
      BytesField(5, BytesField(1, "shape") +
                        BytesField(2, BytesField(7, BytesField(2, VarintField(1, 4)))));
  const std::string graph = BytesField(1, const_node) + BytesField(1, conv_node) +
                            BytesField(4, VarintField(1, 27));  // versions

  tensorflow::GraphDef parsed;
  ASSERT_TRUE(parsed.ParseFromString(graph));
  ASSERT_EQ(parsed.node_size(), 2);
  const tensorflow::NodeDef& weights = parsed.node(0);
  EXPECT_EQ(weights.name(), "a/weights");
  EXPECT_EQ(weights.op(), "Const");
  EXPECT_EQ(weights.attr().at("dtype").type(), tensorflow::DT_FLOAT);
  const tensorflow::TensorProto& value = weights.attr().at("value").tensor();
  EXPECT_EQ(value.dtype(), tensorflow::DT_FLOAT);
  ASSERT_EQ(value.tensor_shape().dim_size(), 2);
  EXPECT_EQ(value.tensor_shape().dim(1).size(), 3);
  EXPECT_EQ(value.tensor_content().size(), 24u);

  const tensorflow::NodeDef& conv = parsed.node(1);
  EXPECT_THAT(conv.input(), ElementsAre("input", "a/weights"));
  EXPECT_EQ(conv.attr().at("strides").value_case(),
            tensorflow::AttrValue::kList);
  EXPECT_THAT(conv.attr().at("strides").list().i(), ElementsAre(1, 2, 2, 1));
  EXPECT_EQ(conv.attr().at("data_format").s(), "NHWC");
  EXPECT_EQ(conv.attr().at("shape").shape().dim(0).size(), 4);
  // The undeclared version field is kept, not lost.
  EXPECT_EQ(parsed.SerializeAsString().size(), graph.size());
}

}  // namespace
}  // namespace hdrnet
