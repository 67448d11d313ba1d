/*
 * These GL tests cover LoadWeights. They compare every texel of each texture with the
 * transposition formula. They check that a host's unpack state neither shifts the uploads nor is
 * lost, that binary16 rounding goes ties away from zero, and that each refusal returns false with
 * its expected log line while GL_UNPACK_ALIGNMENT is left as the test set it.
 */
#include "hdrnet/gl/weight_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/half.h"
#include "base/logging.h"
#include "gpu/gles/gl_test_fixture.h"
#include "gpu/gles/get.h"
#include "gpu/gles/hostile_host_for_test.h"
#include "gpu/gles/texels_for_test.h"
#include "hdrnet/graph_builder_for_test.h"

namespace hdrnet {
namespace gl {
namespace {

using ::hdrnet::testing::AddConst;
using ::hdrnet::testing::AddInput;
using ::vexa::gles::testing::ReadTexels2D;
using ::testing::HasSubstr;

class WeightLoaderTest : public vexa::gles::GlTest {};

// Values that are exact in binary16 and tell their index apart.
std::vector<float> Indexed(int n) {
  // The values run in steps of 1/8 from -3, so that ASSERT_EQ can compare read-back texels
  // exactly.
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<float>(i) / 8.0f - 3.0f;
  return v;
}

// Gives the value a float turns into after the loader's binary16 rounding.
float Half(float v) { return static_cast<float>(half_float::half(v)); }

// Four inference tensors of ranks 4, 4, 2 and 1 cover both texel formats and the rank-1 case with
// height 1.
TEST_F(WeightLoaderTest, TexturesHaveTheWeightLayouts) {
  constexpr int k = 3, cin = 8, cout = 12;
  tensorflow::GraphDef graph;
  AddInput(&graph, 16, 24, 3);
  const std::vector<float> conv = Indexed(k * k * cin * cout);
  const std::vector<float> first = Indexed(k * k * 3 * 4);
  const std::vector<float> fc = Indexed(16 * 8);
  const std::vector<float> bias = Indexed(8);
  AddConst(&graph, "inference/coefficients/splat/conv2/weights", {k, k, cin, cout}, conv);
  AddConst(&graph, "inference/coefficients/splat/conv1/weights", {k, k, 3, 4}, first);
  AddConst(&graph, "inference/coefficients/global/fc1/weights", {16, 8}, fc);
  AddConst(&graph, "inference/coefficients/global/fc1/biases", {8}, bias);
  // This name is not under "inference/", so the size check below shows that it is not loaded.
  AddConst(&graph, "not_inference/weights", {3}, {1, 2, 3});

  // An alignment other than the guard's 1 shows that the loader restores the caller's value.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  WeightTextureMap weights;
  Eigen::Vector3i input_shape;
  ASSERT_TRUE(LoadWeights(graph, "lowres_input", &weights, &input_shape));
  EXPECT_EQ(input_shape, Eigen::Vector3i(16, 24, 3));
  EXPECT_EQ(vexa::gles::Get<int>(GL_UNPACK_ALIGNMENT), 8);
  EXPECT_EQ(weights.size(), 4u);

  struct Expected {
    const char* name;
    GLenum format;
    int width, height, c;
    // Value of texel x, channel ch of row r.
    std::function<float(int x, int ch, int r)> value;
  } expected[] = {
      // W[ky][kx][ci][r] at x = (ky * k + kx) * cin / 4 + ci / 4.
      {"inference/coefficients/splat/conv2/weights", GL_RGBA16F, k * k * cin / 4, cout, 4,
       [&](int x, int ch, int r) {
         // j runs over the leading dimensions in row-major order, and r is the output channel, so
         // the source is conv[j * cout + r].
         const int j = 4 * x + ch;  // (ky * k + kx) * cin + ci
         return conv[j * cout + r];
       }},
      // Three channels per texel, rows of 54 bytes.
      {"inference/coefficients/splat/conv1/weights", GL_RGB16F, 9, 4, 3,
       [&](int x, int ch, int r) { return ch == 3 ? 1.0f : first[(3 * x + ch) * 4 + r]; }},
      {"inference/coefficients/global/fc1/weights", GL_RGBA16F, 4, 8, 4,
       [&](int x, int ch, int r) { return fc[(4 * x + ch) * 8 + r]; }},
      {"inference/coefficients/global/fc1/biases", GL_RGBA16F, 2, 1, 4,
       [&](int x, int ch, int) { return bias[4 * x + ch]; }},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    auto it = weights.find(e.name);
    ASSERT_NE(it, weights.end());
    const vexa::gles::Texture2D& t = it->second;
    EXPECT_EQ(t.internal_format(), e.format);
    ASSERT_EQ(t.width(), e.width);
    ASSERT_EQ(t.height(), e.height);
    // Four floats per texel, row by row. The index below is (r * width + x) * 4 + ch.
    const std::vector<float> texels = ReadTexels2D(t.id(), t.width(), t.height());
    for (int r = 0; r < e.height; ++r) {
      for (int x = 0; x < e.width; ++x) {
        for (int ch = 0; ch < 4; ++ch) {
          ASSERT_EQ(texels[(r * e.width + x) * 4 + ch], e.value(x, ch, r))
              << "texel " << x << " row " << r << " channel " << ch;
        }
      }
    }
  }
  // The last uploaded texture stays bound.
  EXPECT_EQ(vexa::gles::Get<int>(GL_TEXTURE_BINDING_2D),
            static_cast<int>(weights.at("inference/coefficients/global/fc1/biases").id()));
}

// A host's unpack state (row length, skips, alignment, a bound pixel-unpack
// buffer) must neither move the uploads (nor make the driver read past the
// half buffers) nor be lost.
TEST_F(WeightLoaderTest, HostUnpackStateNeitherMovesTheUploadsNorIsLost) {
  // Three tensors give three textures, each uploaded under every hostile state.
  tensorflow::GraphDef graph;
  AddInput(&graph, 16, 24, 3);
  AddConst(&graph, "inference/coefficients/splat/conv1/weights", {3, 3, 3, 4},
           Indexed(3 * 3 * 3 * 4));
  AddConst(&graph, "inference/coefficients/splat/conv2/weights", {3, 3, 8, 12},
           Indexed(3 * 3 * 8 * 12));
  AddConst(&graph, "inference/coefficients/splat/conv2/biases", {12},
           Indexed(12));
  // Each call loads into a fresh map, so no texture is reused between runs.
  const auto load = [&] {
    WeightTextureMap weights;
    Eigen::Vector3i input_shape;
    EXPECT_TRUE(LoadWeights(graph, "lowres_input", &weights, &input_shape));
    return weights;
  };
  const auto texels = [](const WeightTextureMap& weights) {
    std::map<std::string, std::vector<float>> all;
    for (const auto& [name, t] : weights) {
      all[name] = ReadTexels2D(t.id(), t.width(), t.height());
    }
    return all;
  };
  // These reference texels come from a load under the default unpack state.
  const auto clean = texels(load());
  ASSERT_EQ(clean.size(), 3u);
  vexa::gles::testing::HostileHost host(
      vexa::gles::testing::HostileHost::Scope::kUnpackOnly);
  // For each hostile unpack setting: set it, load, check that the host's value survived, then
  // reset it. The reset comes before the read-back, so ReadTexels2D runs under default state and
  // only the loaded contents are compared.
  for (int i = 0; i < host.size(); ++i) {
    SCOPED_TRACE(host.name(i));
    host.Set(i);
    const WeightTextureMap weights = load();
    host.ExpectKept(i);
    host.Reset(i);
    EXPECT_EQ(texels(weights), clean);
  }
}

// The value 1.00048828125 is 1 + 2^-11, exactly halfway between 1 and 1 + 2^-10. Ties away from
// zero gives 1.0009765625 rather than the even 1.0. 70000 is beyond binary16's largest finite
// value of 65504, so it becomes infinity.
TEST_F(WeightLoaderTest, ValuesAreRoundedTiesAwayFromZero) {
  tensorflow::GraphDef graph;
  AddInput(&graph, 4, 4, 4);
  const std::vector<float> values = {1.00048828125f, -1.00048828125f, 0.1f, 70000.0f};
  AddConst(&graph, "inference/b/biases", {4}, values);
  WeightTextureMap weights;
  Eigen::Vector3i input_shape;
  ASSERT_TRUE(LoadWeights(graph, "lowres_input", &weights, &input_shape));
  // A bias of shape {4} with four-channel texels makes a 1x1 texture.
  const std::vector<float> texels = ReadTexels2D(weights.at("inference/b/biases").id(), 1, 1);
  EXPECT_EQ(texels[0], 1.0009765625f);
  EXPECT_EQ(texels[1], -1.0009765625f);
  EXPECT_EQ(texels[2], Half(0.1f));
  EXPECT_EQ(texels[3], std::numeric_limits<float>::infinity());
}

TEST_F(WeightLoaderTest, Refusals) {
  const int max_size = vexa::gles::Get<int>(GL_MAX_TEXTURE_SIZE);
  struct Case {
    const char* what;
    std::function<void(tensorflow::GraphDef*)> build;
    // The line is expected as a substring of the captured log.
    const char* line;  // "" for none
  } cases[] = {
      {"no input node", [](tensorflow::GraphDef* g) { AddConst(g, "inference/w/biases", {4}, {}); },
       ""},
      {"input shape of three dimensions",
       [](tensorflow::GraphDef* g) {
         // Dropping the last dimension leaves three, which fails the at-least-four test.
         tensorflow::NodeDef* in = AddInput(g, 4, 4, 4);
         (*in->mutable_attr())["shape"].mutable_shape()->mutable_dim()->RemoveLast();
       },
       "has no shape of four dimensions"},
      {"input width 0",
       [](tensorflow::GraphDef* g) { AddInput(g, 4, 0, 4); }, "unsupported extent 0"},
      // The bound of a real model's network input, whichever loader read it.
      {"input wider than 2048",
       [](tensorflow::GraphDef* g) { AddInput(g, 4, 2049, 4); }, "unsupported extent 2049"},
      {"unreadable weights",
       [](tensorflow::GraphDef* g) {
         AddInput(g, 4, 4, 4);
         AddConst(g, "inference/a/biases", {4}, {});
         // With a dtype of DT_INT32 the tensor cannot be read. The dtype message is logged just
         // before the loader's own line, so the expected text joins the two with "\n".
         tensorflow::NodeDef* n = AddConst(g, "inference/w/weights", {4, 4}, {});
         (*n->mutable_attr())["dtype"].set_type(tensorflow::DT_INT32);
       },
       "Expecting node dtype of DT_FLOAT\nFailed to load weights named: \"inference/w/weights\"."},
      {"a bias narrower than a texel",
       [](tensorflow::GraphDef* g) {
         AddInput(g, 4, 4, 4);
         // Two values with c = 4 give n = 2, which is not a multiple of 4.
         AddConst(g, "inference/w/biases", {2}, {1, 2});
       },
       "Failed to load weights named: \"inference/w/biases\". its rows do not fill whole texels."},
      {"a scalar",
       [](tensorflow::GraphDef* g) {
         AddInput(g, 4, 4, 4);
         // A scalar gives h = 1 and n = 1.
         AddConst(g, "inference/w/biases", {}, {1});
       },
       "its rows do not fill whole texels"},
      {"a zero dimension",
       [](tensorflow::GraphDef* g) {
         AddInput(g, 4, 4, 4);
         // The zero leading dimension reaches CheckLayout's first check.
         AddConst(g, "inference/w/weights", {0, 4}, {});
       },
       "it has a dimension below 1"},
      {"a first layer over 5 channels",
       [](tensorflow::GraphDef* g) {
         // With five input channels the first layer's texels would hold 5 values, which is neither
         // 3 nor 4.
         AddInput(g, 4, 4, 5);
         AddConst(g, "inference/coefficients/splat/conv1/weights", {3, 3, 5, 4}, {});
       },
       "its texels would hold 5 values"},
      {"a row wider than GL_MAX_TEXTURE_SIZE",
       [max_size](tensorflow::GraphDef* g) {
         AddInput(g, 4, 4, 4);
         // 4 * (max_size + 1) values at four per texel make a width of max_size + 1.
         AddConst(g, "inference/w/biases", {4 * (max_size + 1)}, {});
       },
       "its texture would exceed GL_MAX_TEXTURE_SIZE"},
  };
  for (const Case& c : cases) {
    tensorflow::GraphDef graph;
    c.build(&graph);
    WeightTextureMap weights;
    Eigen::Vector3i input_shape;
    // The alignment is set before each case so that the check below shows it is restored even on
    // early returns.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    vexa::ScopedLogCapture log;
    EXPECT_FALSE(LoadWeights(graph, "lowres_input", &weights, &input_shape)) << c.what;
    // An empty expected line means the log must stay empty.
    if (*c.line == '\0') {
      EXPECT_EQ(log.text(), "") << c.what;
    } else {
      EXPECT_THAT(log.text(), HasSubstr(c.line)) << c.what;
    }
    EXPECT_EQ(vexa::gles::Get<int>(GL_UNPACK_ALIGNMENT), 2) << c.what;
  }
}

}  // namespace
}  // namespace gl
}  // namespace hdrnet
