/*
 * Checks the default V2 frequency table, the default values of the options record, and the
 * protobuf wire form of the tuning messages. The schema tests compare serialised strings against
 * byte sequences built with Bytes, so they pin field numbers, wire types and the order in which
 * fields are written.
 */
#include "spatiotemporal_denoiser/spatiotemporal_denoise_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>

namespace vexa {
namespace brevo {
namespace {

TEST(DefaultV2DenoiseParamsTest, HasFiveFrequenciesInOrderAndNoFeatures) {
  const DenoiseParams params = DefaultV2DenoiseParams();
  EXPECT_FALSE(params.has_features());
  ASSERT_EQ(params.frequencies_size(), 5);
  const float kExpected[5][3] = {{1.0f, 0.1f, 0.1f},
                                 {1.0f, 0.5f, 0.25f},
                                 {1.0f, 0.5f, 0.1f},
                                 {0.5f, 0.5f, 0.5f},
                                 {0.5f, 0.5f, 0.58f}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // Exact float comparison holds because both sides come from the same float literals, with no
    // arithmetic in between.
    EXPECT_EQ(params.frequencies(i).strength(), kExpected[i][0]);
    EXPECT_EQ(params.frequencies(i).revert_factor(), kExpected[i][1]);
    EXPECT_EQ(params.frequencies(i).outlier_threshold(), kExpected[i][2]);
  }
}

TEST(SpatiotemporalDenoiseOptionsTest, DefaultRecord) {
  const SpatiotemporalDenoiseOptions options;
  EXPECT_FALSE(options.temporal_options.align_options.has_value());
  EXPECT_EQ(options.temporal_options.tile_offset_strategy,
            TileOffsetStrategy::kStochastic);
  EXPECT_EQ(options.temporal_options.iir_temporal_convergence, 0.9f);
  EXPECT_EQ(options.temporal_options.fir_std_multiplier, 1.0f);
  EXPECT_EQ(options.temporal_options.base_frame_index, 0);
  EXPECT_EQ(options.spatial_strength, 2.7f);
  // The default noise model holds no buffer.
  EXPECT_TRUE(options.noise_model.yuv_var.data() == nullptr);
  // The GPU denoiser needs V1 options; the default holds the V2 method.
  const auto* v2 = std::get_if<SpatiotemporalDenoiseOptions::SpatialDenoiseV2>(
      &options.spatial_options);
  ASSERT_NE(v2, nullptr);
  // Whole messages are compared through their serialised bytes rather than field by field.
  EXPECT_EQ(v2->denoise_params.SerializeAsString(),
            DefaultV2DenoiseParams().SerializeAsString());
}

// Each int is cast to char, so only values 0 to 255 give the byte meant.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(DenoiseTuningSchemaTest, ZeroFrequencySerialisesToNothing) {
  DenoiseParams::Frequency frequency;
  frequency.set_strength(0.0f);
  frequency.set_revert_factor(0.0f);
  frequency.set_outlier_threshold(0.0f);
  EXPECT_EQ(frequency.SerializeAsString(), "");
  EXPECT_EQ(DenoiseTuningFeatures().SerializeAsString(), "");
}

TEST(DenoiseTuningSchemaTest, WireFormatOfEveryField) {
  DenoiseParams params;
  DenoiseParams::Frequency* frequency = params.add_frequencies();
  frequency->set_strength(1.0f);         // 0x3f800000
  frequency->set_revert_factor(-0.0f);   // a set sign bit is written
  frequency->set_outlier_threshold(2.0f);  // 0x40000000
  params.mutable_features()->set_snr(0.5f);  // 0x3f000000
  // The 15 after the first tag counts the three 5-byte fields below it, each a tag byte and four
  // little-endian bytes; the 5 of features counts one such field.
  EXPECT_EQ(params.SerializeAsString(),
            Bytes({0x0A, 15,                                 // frequencies
                   0x0D, 0x00, 0x00, 0x80, 0x3F,             //   strength
                   0x15, 0x00, 0x00, 0x00, 0x80,             //   revert
                   0x1D, 0x00, 0x00, 0x00, 0x40,             //   outlier
                   0x12, 5, 0x0D, 0x00, 0x00, 0x00, 0x3F}));  // features.snr

  DenoiseTuning tuning;
  *tuning.add_params() = params;
  // The second entry is empty but is still written, as its tag and a length of 0.
  tuning.add_params();
  const std::string serialised = params.SerializeAsString();
  // The length is built as a single byte, which matches the varint only for sizes below 128; here
  // it is 17 + 7 = 24.
  EXPECT_EQ(tuning.SerializeAsString(),
            Bytes({0x0A, static_cast<int>(serialised.size())}) + serialised +
                Bytes({0x0A, 0}));
}

TEST(DenoiseTuningSchemaTest, UnknownFieldsSurviveARoundTrip) {
  // Field 9, varint 7, after a known strength.
  const std::string wire =
      Bytes({0x0D, 0x00, 0x00, 0x80, 0x3F, 0x48, 0x07});
  DenoiseParams::Frequency frequency;
  ASSERT_TRUE(frequency.ParseFromString(wire));
  EXPECT_EQ(frequency.strength(), 1.0f);
  // The unknown field is written back after the known one, byte for byte.
  EXPECT_EQ(frequency.SerializeAsString(), wire);
}

}  // namespace
}  // namespace brevo
}  // namespace vexa
