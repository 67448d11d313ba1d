/*
 * Compares each layer renderer, running on a GL context, with a CPU reference. Random
 * binary16-exact images are packed into RGBA16F activation textures and weights are uploaded
 * through LoadWeights from a small graph; after one draw the texels are read back and checked
 * value by value against a tolerance derived from binary16 rounding. The fixture builds a
 * ShaderManager over the embedded shader table and gives extra defines only to the two permute
 * shaders. Other tests cover the table's contents, the GL state a draw leaves, the first-layer
 * variants, resampling, the HDR cap, depthwise taps, fully-connected ordering and the link-failure
 * path.
 */
#include "hdrnet/gl/layer_renderers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/half.h"
#include "base/logging.h"
#include "gpu/gles/gl_test_fixture.h"
#include "gpu/gles/state_guard.h"
#include "gpu/gles/texels_for_test.h"
#include "hdrnet/gl/reference_network_for_test.h"
#include "hdrnet/gl/weight_loader.h"
#include "hdrnet/graph_builder_for_test.h"
#include "inference_shader_resources.h"

namespace hdrnet {
namespace gl {
namespace {

using ::hdrnet::testing::AddConst;
using ::hdrnet::testing::AddInput;
using ::hdrnet::testing::HwcImage;
using ::vexa::gles::testing::ReadTexels2D;
using ::vexa::gles::testing::WriteTexels2D;
using Type = ConvolutionRenderer::Type;
using vexa::gles::Texture2D;

// Rounds to the nearest binary16 and back, giving exactly what a GL_RGBA16F texture stores.
float Half(float v) { return static_cast<float>(half_float::half(v)); }

// An image of half-exact values from a seeded generator.
HwcImage RandomImage(int h, int w, int c, uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
  // A fixed seed makes every image reproducible across runs.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  HwcImage image(h, w, c);
  for (float& v : image.data) v = Half(dist(rng));
  return image;
}

// An activation texture: pixel (x, y) is texels x * C / 4 .. of row y.
Texture2D ToTexture(const HwcImage& image) {
  // Integer division assumes a channel count that is a multiple of four; three-channel data is
  // padded to four before upload, as FirstLayerOverThreeChannelWeights does.
  Texture2D texture(GL_RGBA16F, image.width * image.channels / 4, image.height, 1);
  WriteTexels2D(texture.id(), GL_RGBA16F, texture.width(), texture.height(), image.data);
  return texture;
}

HwcImage FromTexture(const Texture2D& texture, int h, int w, int c) {
  HwcImage image(h, w, c);
  // The texels come back row-major with channels interleaved, which is HwcImage's own layout; h, w
  // and c only size the image before its data is replaced.
  image.data = ReadTexels2D(texture.id(), texture.width(), texture.height());
  return image;
}

// A reference output: the values (rounded once to binary16) and, per value,
// the sum of the magnitudes of the terms added up for it.
struct Reference {
  HwcImage values;
  std::vector<double> abs_sums;
  int additions = 1;  // sequential additions per value in the shader
};

// The passes store binary16 (relative 2^-10 at most) and their mediump
// arithmetic runs at binary16 on llvmpipe (Mesa 22.3) wherever an operand
// comes from a texture: there 1 + 2^-12 sums to 1 and 0.0999755859375 * 3
// gives 0.2998046875. (A sum of two uniforms may stay single precision,
// and (1 + 2^-12) - 1 is simplified to 2^-12 before it is evaluated, so
// neither shows the arithmetic these shaders get.) So each of the shader's
// sequential additions may round by 2^-11 of a partial sum, which is at
// most the sum of the terms' magnitudes S; rounding errors of independent
// additions grow with the square root of their number.
void ExpectNear(const HwcImage& gpu, const Reference& ref, const std::string& what) {
  ASSERT_EQ(gpu.data.size(), ref.values.data.size()) << what;
  int bad = 0;
  for (size_t i = 0; i < ref.values.data.size(); ++i) {
    const double r = ref.values.data[i];
    // The first term covers the output's own binary16 rounding and the second the summation
    // rounding. For example, r = 0.5, S = 4 and 37 additions give 0.000488 + 0.00195 * 6.08, about
    // 0.0124.
    const double tolerance = std::ldexp(std::abs(r), -10) +
                             std::ldexp(ref.abs_sums[i], -11) * std::sqrt(ref.additions);
    // Every mismatch is counted, but only the first five are reported; the EXPECT_EQ below carries
    // the total.
    if (std::abs(gpu.data[i] - r) > tolerance && ++bad <= 5) {
      ADD_FAILURE() << what << ": value " << i << " (pixel " << i / ref.values.channels
                    << ", channel " << i % ref.values.channels << ") is " << gpu.data[i]
                    << ", expected " << r << " within " << tolerance;
    }
  }
  EXPECT_EQ(bad, 0) << what;
}

// The weights and bias of one layer, uploaded by the weight loader.
struct Layer {
  std::vector<float> weights;  // TensorFlow layout
  std::vector<float> bias;
  WeightTextureMap textures;
  // Both textures are looked up under fixed keys, and MakeLayer moves first-layer weights to this
  // key too, so every test uses the same accessor.
  const Texture2D& weight_texture() const { return textures.at("inference/l/weights"); }
  const Texture2D& bias_texture() const { return textures.at("inference/l/biases"); }
};

Layer MakeLayer(const std::vector<int64_t>& weight_shape, int channels_out, uint32_t seed,
                int input_channels = 4) {
  Layer layer;
  std::mt19937 rng(seed);
  int64_t count = 1;
  for (int64_t d : weight_shape) count *= d;
  // Weights and biases come from one generator in sequence, so a seed fixes both.
  layer.weights = hdrnet::testing::RandomValues(&rng, count, 0.5f);
  layer.bias = hdrnet::testing::RandomValues(&rng, channels_out, 0.5f);
  tensorflow::GraphDef graph;
  AddInput(&graph, 4, 4, input_channels);
  // Only a four-dimensional weight over a three-channel input counts as a first layer and is
  // stored under the first-layer name; every other layer uses the generic name.
  const bool first = weight_shape.size() == 4 && weight_shape[2] == input_channels &&
                     input_channels == 3;
  AddConst(&graph, first ? "inference/coefficients/splat/conv1/weights" : "inference/l/weights",
           weight_shape, layer.weights);
  AddConst(&graph, "inference/l/biases", {channels_out}, layer.bias);
  Eigen::Vector3i shape;
  EXPECT_TRUE(LoadWeights(graph, "lowres_input", &layer.textures, &shape));
  if (first) {
    // Moves the first-layer texture to the generic key so weight_texture() finds it; the original
    // key is left holding a moved-from texture.
    layer.textures.emplace("inference/l/weights",
                           std::move(layer.textures.at("inference/coefficients/splat/conv1/weights")));
  }
  // Rounded only after the upload, so the reference uses the same binary16 values the textures
  // hold.
  for (float& v : layer.weights) v = Half(v);
  for (float& v : layer.bias) v = Half(v);
  return layer;
}

// What the fourth input channel of a first layer is.
enum class Fourth { kIgnored, kInput, kFace, kHdr };

// Plain convolution: zero padding, `padding` pixels before, whatever the
// window reaches after the edge also zero.
Reference Convolve(const HwcImage& in, const Layer& l, int k, int stride, int padding, int cout,
                   bool relu, Fourth fourth = Fourth::kInput, const HwcImage* face = nullptr,
                   float hdr_ratio = 0.0f) {
  const int cin = in.channels;
  Reference ref;
  HwcImage& out = ref.values;
  // Output size is the input size divided by the stride, rounded down: 6 x 8 at stride 2 gives 3 x
  // 4.
  out = HwcImage(in.height / stride, in.width / stride, cout);
  // One addition per tap and texel plus one for the bias: a 3 x 3 window over 8 channels gives 9 *
  // 2 + 1 = 19.
  ref.additions = k * k * ((cin + 3) / 4) + 1;
  for (int oy = 0; oy < out.height; ++oy) {
    for (int ox = 0; ox < out.width; ++ox) {
      for (int co = 0; co < cout; ++co) {
        double acc = l.bias[co];
        double abs_sum = std::abs(acc);
        for (int ky = 0; ky < k; ++ky) {
          for (int kx = 0; kx < k; ++kx) {
            // The window starts `padding` pixels before oy * stride; taps outside the image read
            // 0, except the face mask, which is clamped to the edge.
            const int y = oy * stride - padding + ky, x = ox * stride - padding + kx;
            const bool inside = y >= 0 && x >= 0 && y < in.height && x < in.width;
            for (int ci = 0; ci < cin; ++ci) {
              float v = inside ? in.at(y, x, ci) : 0.0f;
              if (ci == 3) {
                // kIgnored drops the fourth channel from the sum entirely.
                if (fourth == Fourth::kIgnored) continue;
                if (fourth == Fourth::kFace) {
                  // The face mask is taken from the face image's channel 0 at the edge-clamped
                  // position, so it never reads 0 outside the image.
                  v = face->at(std::clamp(y, 0, in.height - 1), std::clamp(x, 0, in.width - 1), 0);
                }
                if (fourth == Fourth::kHdr) {
                  // The fourth channel becomes the weighted sum of R, G and B times the ratio,
                  // capped at 12; outside the image it is 0.
                  const float luma = inside ? in.at(y, x, 0) * 0.298828f + in.at(y, x, 1) * 0.586914f +
                                                  in.at(y, x, 2) * 0.114258f
                                            : 0.0f;
                  v = std::min(luma * hdr_ratio, 12.0f);
                }
              }
              // Weights are in TensorFlow order, height, width, input, output: index ((ky * k +
              // kx) * cin + ci) * cout + co.
              const double term = double{v} * l.weights[((ky * k + kx) * cin + ci) * cout + co];
              acc += term;
              abs_sum += std::abs(term);
            }
          }
        }
        // ReLU is applied before the single binary16 rounding, since the shader stores each output
        // once.
        out.at(oy, ox, co) = Half(static_cast<float>(relu ? std::max(acc, 0.0) : acc));
        ref.abs_sums.push_back(abs_sum);
      }
    }
  }
  return ref;
}

class LayerRenderersTest : public vexa::gles::GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    const FileToc* tables[] = {inference_shader_resources_create()};
    const std::vector<vexa::gles::ShaderDefineDirective> defines = {
        {"MAX_COLOR_ATTACHMENTS_", "8"},
        {"AFFINE_GRID_WIDTH_", "1"},
        {"AFFINE_GRID_HEIGHT_", "1"},
        {"AFFINE_GRID_DEPTH_", "2"}};
    // The defines are given only to the two permute shaders; every other file compiles unchanged.
    const vexa::gles::ShaderModification mods[] = {
        {"inference_permute_1x2_es.frag", std::nullopt, std::nullopt, defines},
        {"inference_permute_3x4_es.frag", std::nullopt, std::nullopt, defines}};
    manager_ = vexa::gles::ShaderManager(tables, mods);
  }
  const vexa::gles::ShaderMap& shaders() const { return manager_.shaders(); }
  vexa::gles::ShaderManager manager_;
};

TEST_F(LayerRenderersTest, ShaderTableHoldsTheNineFilesInOrder) {
  std::vector<std::string> names;
  // The table ends at an entry with a null name; each non-vertex file must begin with the 16-byte
  // line "#version 300 es\n".
  for (const FileToc* f = inference_shader_resources_create(); f->name != nullptr; ++f) {
    names.push_back(f->name);
    EXPECT_EQ(std::string(f->name).find(".vert") != std::string::npos ||
                  std::string(static_cast<const char*>(f->data), 16) == "#version 300 es\n",
              true)
        << f->name;
  }
  EXPECT_THAT(names, ::testing::ElementsAre(
                         "fullscreen_rect_pos_highp_300_es.vert", "inference_conv.frag",
                         "inference_depthwise_conv.frag", "inference_fc.frag",
                         "inference_permute_1x2_es.frag", "inference_permute_3x4_es.frag",
                         "inference_splat_conv1.frag", "inference_splat_conv1_with_face.frag",
                         "inference_splat_conv1_with_hdr_ratio.frag"));
  // Every file compiles (the permute shaders with their defines).
  EXPECT_EQ(shaders().size(), 9u);
}

TEST_F(LayerRenderersTest, ConvolutionMatchesThePlainConvolution) {
  const ConvolutionRenderer conv(shaders(), "inference_conv.frag", Type::kStandard);
  ASSERT_TRUE(conv.IsValid());
  struct Case {
    const char* what;
    int k, stride, padding, cin, cout, h, w;
    bool relu;
  } cases[] = {
      // Padding 0 before; the pixel after the right and bottom edges reads 0.
      {"3x3 stride 2 on an even input", 3, 2, 0, 8, 8, 6, 8, true},
      {"3x3 stride 1 padding 1", 3, 1, 1, 4, 8, 5, 6, false},
      {"1x1", 1, 1, 0, 8, 4, 3, 4, false},
      {"5x5 stride 1 padding 2", 5, 1, 2, 4, 4, 6, 7, true},
  };
  for (const Case& c : cases) {
    const HwcImage in = RandomImage(c.h, c.w, c.cin, 7);
    const Layer l = MakeLayer({c.k, c.k, c.cin, c.cout}, c.cout, 11);
    const Reference ref = Convolve(in, l, c.k, c.stride, c.padding, c.cout, c.relu);
    const Texture2D input = ToTexture(in);
    Texture2D output(GL_RGBA16F, ref.values.width * c.cout / 4, ref.values.height, 1);
    // loop_width is the window's width in texels, k * cin / 4, and loop_height its rows: a 3 x 3
    // window over 8 channels gives 6 and 3. Extents {-1, -1} select the input texture's own size.
    conv.Render(input.ref(), l.weight_texture().ref(), l.bias_texture().ref(), c.cin, c.cout,
                c.stride, c.padding, c.k * c.cin / 4, c.k,
                c.relu ? Activation::kReLU : Activation::kNone, output.ref(), {-1, -1}, {});
    ExpectNear(FromTexture(output, ref.values.height, ref.values.width, c.cout), ref, c.what);
  }
}

TEST_F(LayerRenderersTest, RenderLeavesUnitsEmptyAndRestoresNothingElse) {
  const ConvolutionRenderer conv(shaders(), "inference_conv.frag", Type::kStandard);
  const HwcImage in = RandomImage(2, 2, 4, 1);
  const Layer l = MakeLayer({1, 1, 4, 4}, 4, 2);
  const Texture2D input = ToTexture(in);
  Texture2D output(GL_RGBA16F, 2, 2, 1);
  // Unit 2 is made active beforehand so the test shows that Render leaves unit 0 active rather
  // than whatever was active before.
  glActiveTexture(GL_TEXTURE2);
  conv.Render(input.ref(), l.weight_texture().ref(), l.bias_texture().ref(), 4, 4, 1, 0, 1, 1,
              Activation::kNone, output.ref(), {-1, -1}, {});
  GLint active = 0, program = -1;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  EXPECT_EQ(active, GL_TEXTURE0);
  EXPECT_EQ(program, 0);
  for (GLenum unit : {GL_TEXTURE0, GL_TEXTURE1, GL_TEXTURE2}) {
    glActiveTexture(unit);
    GLint texture = -1, sampler = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
    EXPECT_EQ(texture, 0);
    EXPECT_EQ(sampler, 0);
  }
  // Restores the defaults for later tests, because Render leaves its framebuffer bound.
  glActiveTexture(GL_TEXTURE0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(LayerRenderersTest, FirstLayerVariants) {
  const HwcImage in = RandomImage(6, 8, 4, 3, 0.0f, 1.0f);
  // Only channel 0 of the face image enters the reference.
  const HwcImage face = RandomImage(6, 8, 4, 4, 0.0f, 1.0f);
  const Texture2D input = ToTexture(in);
  const Texture2D face_texture = ToTexture(face);
  const Layer l = MakeLayer({3, 3, 4, 8}, 8, 5);
  struct Case {
    const char* what;
    const char* shader;
    Type type;
    Fourth fourth;
    float hdr_ratio;
  } cases[] = {
      {"R, G, B only", "inference_splat_conv1.frag", Type::kInput, Fourth::kIgnored, 0.0f},
      {"face mask", "inference_splat_conv1_with_face.frag", Type::kInputWithFaceRoi, Fourth::kFace,
       0.0f},
      {"HDR ratio 3", "inference_splat_conv1_with_hdr_ratio.frag", Type::kInputWithHdrRatio,
       Fourth::kHdr, 3.0f},
      {"HDR ratio 40, capped", "inference_splat_conv1_with_hdr_ratio.frag",
       Type::kInputWithHdrRatio, Fourth::kHdr, 40.0f},
  };
  for (const Case& c : cases) {
    const ConvolutionRenderer conv(shaders(), c.shader, c.type);
    ASSERT_TRUE(conv.IsValid()) << c.what;
    // The first layer is always followed by a ReLU.
    const Reference ref = Convolve(in, l, 3, 2, 0, 8, true, c.fourth, &face, c.hdr_ratio);
    // Eight output channels take two texels per pixel.
    Texture2D output(GL_RGBA16F, ref.values.width * 2, ref.values.height, 1);
    // Every case passes the same arguments; each type ignores what it does not use, such as the
    // face texture or the HDR ratio. Extents {8, 6} equal the input's own size.
    conv.Render(input.ref(), face_texture.ref(), l.weight_texture().ref(), l.bias_texture().ref(),
                4, 8, 2, 0, 6, 3, Activation::kNone, c.hdr_ratio, output.ref(), {8, 6}, {});
    ExpectNear(FromTexture(output, ref.values.height, ref.values.width, 8), ref, c.what);
  }
}

TEST_F(LayerRenderersTest, FirstLayerOverThreeChannelWeights) {
  // A three-channel network input: GL_RGB16F weights, 9 texels per row.
  const HwcImage in = RandomImage(4, 4, 4, 8, 0.0f, 1.0f);
  // Three input channels make MakeLayer store these weights under the first-layer name.
  const Layer l = MakeLayer({3, 3, 3, 4}, 4, 9, /*input_channels=*/3);
  ASSERT_EQ(l.weight_texture().internal_format(), static_cast<GLenum>(GL_RGB16F));
  HwcImage rgb(4, 4, 3);
  // The reference drops the fourth channel, while the shader still reads the four-channel texture.
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 3; ++c) rgb.data[i * 3 + c] = in.data[i * 4 + c];
  }
  const Reference ref = Convolve(rgb, l, 3, 1, 1, 4, true);
  const ConvolutionRenderer conv(shaders(), "inference_splat_conv1.frag", Type::kInput);
  const Texture2D input = ToTexture(in);
  Texture2D output(GL_RGBA16F, 4, 4, 1);
  conv.Render(input.ref(), l.weight_texture().ref(), l.bias_texture().ref(), 3, 4, 1, 1, 2, 3,
              Activation::kNone, output.ref(), {4, 4}, {});
  ExpectNear(FromTexture(output, 4, 4, 4), ref, "three channels");
}

TEST_F(LayerRenderersTest, FirstLayerResamplesAnInputOfAnotherSize) {
  // A 16 x 12 input read as the 8 x 6 it was trained at: every tap falls
  // halfway between four source texels and reads their mean.
  const HwcImage big = RandomImage(12, 16, 4, 12, 0.0f, 1.0f);
  HwcImage small(6, 8, 4);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      for (int c = 0; c < 4; ++c) {
        small.at(y, x, c) = (big.at(2 * y, 2 * x, c) + big.at(2 * y, 2 * x + 1, c) +
                             big.at(2 * y + 1, 2 * x, c) + big.at(2 * y + 1, 2 * x + 1, c)) /
                            4.0f;
      }
    }
  }
  const Layer l = MakeLayer({3, 3, 4, 4}, 4, 13);
  const Reference ref = Convolve(small, l, 3, 2, 0, 4, true, Fourth::kIgnored);
  const ConvolutionRenderer conv(shaders(), "inference_splat_conv1.frag", Type::kInput);
  const Texture2D input = ToTexture(big);
  Texture2D output(GL_RGBA16F, 4, 3, 1);
  // Extents {8, 6} for a 16 x 12 texture place each tap at the shared corner of a 2 x 2 block,
  // where the linear input sampler returns their mean.
  conv.Render(input.ref(), l.weight_texture().ref(), l.bias_texture().ref(), 4, 4, 2, 0, 3, 3,
              Activation::kNone, output.ref(), {8, 6}, {});
  ExpectNear(FromTexture(output, 3, 4, 4), ref, "resampled");
}

TEST_F(LayerRenderersTest, HdrRatioChannelIsLumaTimesRatioCappedAtTwelve) {
  // Weights that pass the centre tap's fourth channel to output channel 0.
  tensorflow::GraphDef graph;
  AddInput(&graph, 3, 3, 4);
  std::vector<float> w(3 * 3 * 4 * 4, 0.0f);
  // Index of tap (1, 1), input channel 3, output channel 0, in TensorFlow weight order.
  w[((1 * 3 + 1) * 4 + 3) * 4 + 0] = 1.0f;
  AddConst(&graph, "inference/coefficients/splat/conv1/weights", {3, 3, 4, 4}, w);
  AddConst(&graph, "inference/l/biases", {4}, {0, 0, 0, 0});
  WeightTextureMap textures;
  Eigen::Vector3i shape;
  ASSERT_TRUE(LoadWeights(graph, "lowres_input", &textures, &shape));
  HwcImage white(3, 3, 4);
  // With R = G = B = 1 the weighted sum is 0.298828 + 0.586914 + 0.114258 = 1.0, so output channel
  // 0 equals the ratio, capped at 12.
  for (int i = 0; i < 9; ++i) white.data[i * 4 + 0] = white.data[i * 4 + 1] = white.data[i * 4 + 2] = 1.0f;
  const Texture2D input = ToTexture(white);
  const ConvolutionRenderer conv(shaders(), "inference_splat_conv1_with_hdr_ratio.frag",
                                 Type::kInputWithHdrRatio);
  for (const auto& [ratio, expected] : {std::pair{20.0f, 12.0f}, std::pair{2.0f, 2.0f}}) {
    Texture2D output(GL_RGBA16F, 1, 1, 1);
    // Stride 3 over a 3 x 3 input yields a single output pixel, whose window covers the whole
    // image with pixel (1, 1) at its centre.
    conv.Render(input.ref(), textures.at("inference/coefficients/splat/conv1/weights").ref(),
                textures.at("inference/l/biases").ref(), 4, 4, 3, 0, 3, 3, Activation::kNone,
                ratio, output.ref(), {3, 3});
    EXPECT_NEAR(ReadTexels2D(output.id(), 1, 1)[0], expected, 2e-3) << "hdr_ratio " << ratio;
  }
}

TEST_F(LayerRenderersTest, DepthwiseSharesNineTapsAcrossChannels) {
  const ConvolutionRenderer dw(shaders(), "inference_depthwise_conv.frag", Type::kDepthwise);
  ASSERT_TRUE(dw.IsValid());
  // One tap per window position, row-major by ky * 3 + kx, shared by every channel.
  const std::vector<float> taps = {0.5f, -0.25f, 0.125f, 1.0f, 0.3f, -0.7f, 0.2f, 0.1f, -0.05f};
  for (int stride : {1, 2}) {
    const HwcImage in = RandomImage(6, 6, 8, 21);
    Reference ref;
    ref.values = HwcImage(6 / stride, 6 / stride, 8);
    // Nine taps and no bias term in the reference.
    ref.additions = 9;
    for (int oy = 0; oy < ref.values.height; ++oy) {
      for (int ox = 0; ox < ref.values.width; ++ox) {
        for (int c = 0; c < 8; ++c) {
          double acc = 0.0, abs_sum = 0.0;
          for (int ky = 0; ky < 3; ++ky) {
            for (int kx = 0; kx < 3; ++kx) {
              // The window starts at the output position; past the edge is 0.
              const int y = oy * stride + ky, x = ox * stride + kx;
              if (y >= 6 || x >= 6) continue;
              const double term = double{taps[ky * 3 + kx]} * in.at(y, x, c);
              acc += term;
              abs_sum += std::abs(term);
            }
          }
          ref.values.at(oy, ox, c) = Half(static_cast<float>(acc));
          ref.abs_sums.push_back(abs_sum);
        }
      }
    }
    const Texture2D input = ToTexture(in);
    Texture2D output(GL_RGBA16F, ref.values.width * 2, ref.values.height, 1);
    Texture2D bias(GL_RGBA16F, 2, 1, 1);
    // No weight texture is given, so the taps travel as the uniform array; padding 0 starts each
    // window at the output position.
    dw.Render(input.ref(), vexa::gles::Texture2DRef(), bias.ref(), 8, 8, stride, 0, 3, 3,
              Activation::kNone, output.ref(), {-1, -1}, taps);
    ExpectNear(FromTexture(output, ref.values.height, ref.values.width, 8), ref,
               "depthwise stride " + std::to_string(stride));
  }
}

TEST_F(LayerRenderersTest, FullyConnectedConsumesTexelsRowByRow) {
  // A 64 x 3 input texture (a 3 x 4 x 64 activation): 192 loop steps per
  // fragment, 256 outputs in an 8 x 8 texture.
  const FullyConnectedRenderer fc(shaders());
  ASSERT_TRUE(fc.IsValid());
  const HwcImage in = RandomImage(3, 4, 64, 31);
  // 768 = 3 * 4 * 64 inputs and 256 outputs.
  const Layer l = MakeLayer({768, 256}, 256, 32);
  Reference ref;  // texel (x, y) holds outputs 4 (x + 8 y) .. + 3
  ref.values = HwcImage(8, 8, 4);
  ref.additions = 192 + 1;
  for (int co = 0; co < 256; ++co) {
    double acc = l.bias[co], abs_sum = std::abs(acc);
    for (int ci = 0; ci < 768; ++ci) {
      // in.data is read in its stored order, which is the input texture's texel order, row by row,
      // four values per texel.
      const double term = double{in.data[ci]} * l.weights[ci * 256 + co];
      acc += term;
      abs_sum += std::abs(term);
    }
    // Output co lands at data[co], which is texel co / 4 of the 8-wide output in row-major order,
    // channel co % 4.
    ref.values.data[co] = Half(static_cast<float>(std::max(acc, 0.0)));
    // highp: float accumulation, far inside the binary16 bound.
    ref.abs_sums.push_back(abs_sum / 8192);
  }
  const Texture2D input = ToTexture(in);
  ASSERT_EQ(input.width(), 64);
  Texture2D output(GL_RGBA16F, 8, 8, 1);
  fc.Render(input.ref(), l.weight_texture().ref(), l.bias_texture().ref(), Activation::kReLU,
            output.ref());
  ExpectNear(FromTexture(output, 8, 8, 4), ref, "fc");
}

TEST_F(LayerRenderersTest, ProgramsThatDoNotLinkLeaveTheRendererInvalid) {
  // Captures the log so the link-failure message can be checked.
  vexa::ScopedLogCapture log;
  // An unknown fragment name leaves the renderer invalid rather than aborting.
  const ConvolutionRenderer conv(shaders(), "no_such.frag", Type::kStandard);
  EXPECT_FALSE(conv.IsValid());
  EXPECT_THAT(log.text(), ::testing::HasSubstr("Check failed: program_.IsValid()"));
}

}  // namespace
}  // namespace gl
}  // namespace hdrnet
