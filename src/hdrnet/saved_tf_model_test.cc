/*
 * Tests both model loaders against real scratch directories and in-memory FileToc tables. It
 * covers each success path, the exact single ERROR line for each refusal, and that both loaders
 * decide alike on the same graph. Small builders make minimal protos so each case changes one file
 * of an otherwise valid one-level model. ModelDirTest rebuilds its directory per case by calling
 * TearDown and SetUp inside the loop. ModelTocTest rebuilds its table on every Toc() call because
 * the entries point into strings that the cases replace.
 */
#include "hdrnet/saved_tf_model.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "hdrnet/binary_proto.h"
#include "hdrnet/join_path.h"
#include "hdrnet/protos/guide_coeffs.pb.h"
#include "hdrnet/protos/tensorflow/graph.pb.h"
#include "image/halide_buffer.h"

namespace hdrnet {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Filled with 0.25 * index in row-major order, so element (0, 3) is 0.75, the value LoadsModel
// reads back from slopes.
FloatMatrix Matrix(int rows, int cols) {
  FloatMatrix m;
  m.set_rows(rows);
  m.set_cols(cols);
  for (int i = 0; i < rows * cols; ++i) m.add_data_row_major(0.25f * i);
  return m;
}

// The ccm is 1 x 2 for one curve and curves x 4 otherwise, and the mix matrix is 1 x (curves + 1).
// For example, Guide(3, 2) gives a 3 x 4 ccm, 3 x 2 shifts and slopes, and a 1 x 4 mix. The
// hostile cases alter one matrix to break this agreement.
GuideCoeffsProto Guide(int curves, int knots) {
  GuideCoeffsProto proto;
  *proto.mutable_ccm() = Matrix(curves, curves == 1 ? 2 : 4);
  *proto.mutable_shifts() = Matrix(curves, knots);
  *proto.mutable_slopes() = Matrix(curves, knots);
  *proto.mutable_mix_matrix() = Matrix(1, curves + 1);
  return proto;
}

ModelMetadata Metadata(ModelType type) {
  ModelMetadata metadata;
  metadata.set_model_type(type);
  metadata.mutable_affine_bilateral_grid_shape()->set_width(4);
  return metadata;
}

// With k kernels the loader counts k + 1 levels, so Pyramid(2) needs three guide names.
ModelMetadata Pyramid(int kernels) {
  ModelMetadata metadata = Metadata(LUMA_PYRAMID_WITH_HDR_RATIO);
  for (int i = 0; i < kernels; ++i) {
    *metadata.mutable_pyramid_metadata()->add_downsampling_kernels() =
        Matrix(1, 1);
  }
  return metadata;
}

// A graph with one float constant of the given dimensions and content size
// (in floats, -1: exactly the element count), and a network input node.
tensorflow::GraphDef Graph(std::vector<int64_t> dims, int64_t content = -1,
                           std::vector<int64_t> input = {1, 8, 8, 4}) {
  tensorflow::GraphDef graph;
  tensorflow::NodeDef* in = graph.add_node();
  in->set_name("lowres_input");
  in->set_op("Placeholder");
  auto* shape = (*in->mutable_attr())["shape"].mutable_shape();
  for (int64_t d : input) shape->add_dim()->set_size(d);
  tensorflow::NodeDef* w = graph.add_node();
  // The tensor cases below report against this node's name.
  w->set_name("inference/coefficients/splat/conv1/weights");
  w->set_op("Const");
  (*w->mutable_attr())["dtype"].set_type(tensorflow::DT_FLOAT);
  tensorflow::TensorProto* t = (*w->mutable_attr())["value"].mutable_tensor();
  t->set_dtype(tensorflow::DT_FLOAT);
  int64_t count = 1;
  for (int64_t d : dims) t->mutable_tensor_shape()->add_dim()->set_size(d);
  // The element count is only taken when asked for: the hostile shapes
  // would overflow it.
  if (content < 0) {
    for (int64_t d : dims) count *= d;
  } else {
    count = content;
  }
  // Four bytes per float. Content 289 gives 1156 bytes, one float more than the 288 elements of
  // {3, 3, 4, 8}.
  t->set_tensor_content(std::string(4 * count, '\x01'));
  return graph;
}

// The names run guide_coeffs.pb, guide_coeffs_1.pb, guide_coeffs_2.pb and so on. A fresh directory
// holds only the first, so extra names need files written by the test.
LoadTfModelOptions Options(std::string path, int guide_names = 1) {
  LoadTfModelOptions options;
  options.path = std::move(path);
  options.coeff_prediction_proto_filename = "frozen_graph.pb";
  for (int i = 0; i < guide_names; ++i) {
    options.guide_coeff_filenames.push_back(
        i == 0 ? "guide_coeffs.pb" : "guide_coeffs_" + std::to_string(i) + ".pb");
  }
  options.model_metadata_proto_filename = "metadata.pb";
  return options;
}

// When both parts are non-empty, a trailing slash on dir and a leading slash on name collapse to
// one. When either part is empty, the other is returned as given, even if absolute or ending in
// '/'.
TEST(JoinPathTest, ExactlyOneSlash) {
  struct Case {
    const char* dir;
    const char* name;
    const char* joined;
  };
  const Case cases[] = {
      {"", "metadata.pb", "metadata.pb"}, {"", "/a", "/a"},
      {"dir", "", "dir"},                 {"dir/", "", "dir/"},
      {"dir", "a", "dir/a"},              {"dir/", "a", "dir/a"},
      {"dir", "/a", "dir/a"},             {"dir/", "/a", "dir/a"},
      {"/", "a", "/a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file::JoinPath(c.dir, c.name), c.joined)
        << c.dir << " + " << c.name;
  }
}

// A scratch model directory, removed at the end of each test, holding a
// valid one-level model until a test changes it.
class ModelDirTest : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/vexa_hdrnet_model_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    graph_ = Graph({3, 3, 4, 8}).SerializeAsString();
    Write("frozen_graph.pb", graph_);
    Write("metadata.pb", Metadata(LUMA_WITH_HDR_RATIO).SerializeAsString());
    Write("guide_coeffs.pb", Guide(1, 16).SerializeAsString());
  }
  // remove_all also clears the FIFOs, symlinks and subdirectories that cases create.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& contents) {
    // Removing first makes fopen create a new regular file even where a FIFO, directory or symlink
    // stood.
    std::filesystem::remove_all(Path(name));
    FILE* file = std::fopen(Path(name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(contents.data(), 1, contents.size(), file);
    std::fclose(file);
  }
  // One ERROR line and a null model.
  void ExpectRefused(const LoadTfModelOptions& options,
                     const std::string& line) {
    vexa::ScopedLogCapture log;
    EXPECT_EQ(SavedTfModelFromDir(options), nullptr);
    // With a single matcher, ElementsAre requires exactly one captured line, and it must match in
    // full.
    EXPECT_THAT(log.lines(), ElementsAre(line));
  }
  // status is the code name and message as Status::ToString prints them, appended after the file
  // name.
  std::string GraphLine(const std::string& status) const {
    return "Failed to load TF model from " + dir_ +
           ": unable to load coefficient prediction proto model from: "
           "frozen_graph.pb: " + status;
  }
  std::string MetadataLine() const {
    return "Failed to load TF model from " + dir_ +
           ": unable to load model metadata proto bytes from: metadata.pb";
  }
  std::string GuideLoadLine() const {
    return "Error loading GuideCoeffs from: " + Path("guide_coeffs.pb");
  }
  std::string GuideConvertLine() const {
    return "Failed to convert GuideCoeffsProto to GuideCoeffs when loading "
           "GuideCoeffs from: " + Path("guide_coeffs.pb");
  }

  // Has no trailing slash; Path adds one.
  std::string dir_;
  // Serialised once: attribute maps come out in no fixed order.
  std::string graph_;
};

TEST_F(ModelDirTest, LoadsModel) {
  vexa::ScopedLogCapture log;
  // A trailing slash on the path joins to the same files as without one.
  std::unique_ptr<SavedTfModel> model = SavedTfModelFromDir(Options(dir_ + "/"));
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(model->coeff_prediction_proto_bytes, graph_);
  EXPECT_EQ(model->metadata.model_type(), LUMA_WITH_HDR_RATIO);
  ASSERT_EQ(model->guide_coeffs.size(), 1u);
  EXPECT_EQ(model->guide_coeffs[0].LutBins(), 16);
  EXPECT_EQ(model->guide_coeffs[0].slopes(0, 3), 0.75f);

  // A copy owns its coefficients.
  SavedTfModel copy = *model;
  copy.guide_coeffs[0].slopes(0, 3) = 9.0f;
  EXPECT_EQ(model->guide_coeffs[0].slopes(0, 3), 0.75f);
  EXPECT_EQ(copy.coeff_prediction_proto_bytes,
            model->coeff_prediction_proto_bytes);
}

// Two kernels make three levels. The extra files differ in knots and in curves, so entries 1 and 2
// are seen to come from their own files, in name order.
TEST_F(ModelDirTest, PyramidLevelsEachHaveAGuideFile) {
  Write("metadata.pb", Pyramid(2).SerializeAsString());
  Write("guide_coeffs_1.pb", Guide(1, 4).SerializeAsString());
  Write("guide_coeffs_2.pb", Guide(3, 2).SerializeAsString());
  std::unique_ptr<SavedTfModel> model = SavedTfModelFromDir(Options(dir_, 3));
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->guide_coeffs.size(), 3u);
  EXPECT_EQ(model->guide_coeffs[1].LutBins(), 4);
  EXPECT_EQ(model->guide_coeffs[2].LutChannels(), 3);
}

// The metadata parses as empty, giving UNKNOWN_MODEL_TYPE and so one level. The empty graph parses
// and passes the check. The table loader refuses an empty graph instead.
TEST_F(ModelDirTest, EmptyMetadataAndGraphFilesLoad) {
  Write("metadata.pb", "");
  Write("frozen_graph.pb", "");
  std::unique_ptr<SavedTfModel> model = SavedTfModelFromDir(Options(dir_));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->metadata.model_type(), UNKNOWN_MODEL_TYPE);
  EXPECT_TRUE(model->coeff_prediction_proto_bytes.empty());
  EXPECT_EQ(model->guide_coeffs.size(), 1u);
}

// ADD_FAILURE marks any call as a failure yet still returns a string, so the loader can go on.
TEST_F(ModelDirTest, CustomReaderIsIgnored) {
  LoadTfModelOptions options = Options(dir_);
  options.custom_get_contents_function = [](const FileToc*, absl::string_view) {
    ADD_FAILURE() << "the directory loader used the custom reader";
    return std::string();
  };
  EXPECT_NE(SavedTfModelFromDir(options), nullptr);
}

// Each case breaks one file of a fresh model, or changes the number of guide names, and expects
// the single line that branch writes.
TEST_F(ModelDirTest, FailureLines) {
  struct Case {
    const char* name;
    std::function<void(ModelDirTest*)> setup;
    int guide_names;
    std::function<std::string(const ModelDirTest*)> line;
  };
  const std::vector<Case> cases = {
      {"graph_missing",
       [](ModelDirTest* t) { std::remove(t->Path("frozen_graph.pb").c_str()); }, 1,
       [](const ModelDirTest* t) {
         // The NOT_FOUND text is the file reader's own status, echoed after the file name.
         return t->GraphLine("NOT_FOUND: Could not open file stream [" +
                             t->Path("frozen_graph.pb") + "]");
       }},
      {"metadata_missing",
       [](ModelDirTest* t) { std::remove(t->Path("metadata.pb").c_str()); }, 1,
       [](const ModelDirTest* t) { return t->MetadataLine(); }},
      {"metadata_not_parsable",
       [](ModelDirTest* t) { t->Write("metadata.pb", "\xff\xff"); }, 1,
       [](const ModelDirTest* t) { return t->MetadataLine(); }},
      {"pyramid_needs_three_names",
       [](ModelDirTest* t) { t->Write("metadata.pb", Pyramid(2).SerializeAsString()); }, 1,
       [](const ModelDirTest*) {
         // Pyramid(2) has 3 levels against 1 name.
         return std::string("Model metadata has 3 levels but only 1 guide "
                            "coefficient paths were given.");
       }},
      {"one_level_given_zero_names", [](ModelDirTest*) {}, 0,
       [](const ModelDirTest*) {
         // The count test is an equality, so zero names and two names both fail, with the same
         // wording.
         return std::string("Model metadata has 1 levels but only 0 guide "
                            "coefficient paths were given.");
       }},
      {"one_level_given_two_names", [](ModelDirTest*) {}, 2,
       [](const ModelDirTest*) {
         return std::string("Model metadata has 1 levels but only 2 guide "
                            "coefficient paths were given.");
       }},
      {"guide_missing",
       [](ModelDirTest* t) { std::remove(t->Path("guide_coeffs.pb").c_str()); }, 1,
       [](const ModelDirTest* t) { return t->GuideLoadLine(); }},
      {"guide_not_parsable",
       [](ModelDirTest* t) { t->Write("guide_coeffs.pb", "\x0a\x05"); }, 1,
       [](const ModelDirTest* t) { return t->GuideLoadLine(); }},
      {"guide_matrix_without_rows",
       [](ModelDirTest* t) {
         // Zero rows still parse, so the refusal comes from conversion and gives the convert line,
         // not the load line.
         GuideCoeffsProto g = Guide(1, 16);
         *g.mutable_slopes() = Matrix(0, 16);
         t->Write("guide_coeffs.pb", g.SerializeAsString());
       }, 1,
       [](const ModelDirTest* t) { return t->GuideConvertLine(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();  // a fresh valid model for each case
    SetUp();
    c.setup(this);
    // Guide names are counted before any guide file is opened, so the level cases write no extra
    // files.
    ExpectRefused(Options(dir_, c.guide_names), c.line(this));
  }
}

// Directories a hostile host could hand over: each is refused with one line
// and nothing blocks, crashes or allocates from an unchecked size.
TEST_F(ModelDirTest, HostileDirectoriesAreRefused) {
  // A plain open of a FIFO for reading waits for a writer, so these cases also show the loader
  // does not hang on one.
  auto fifo = [](const std::string& name) {
    return [name](ModelDirTest* t) {
      std::remove(t->Path(name).c_str());
      ASSERT_EQ(mkfifo(t->Path(name).c_str(), 0600), 0);
    };
  };
  // truncate extends the file with a hole, so a file one byte over its cap costs no disk space;
  // the refusal must come from the size alone.
  auto sparse = [](const std::string& name, off_t size) {
    return [name, size](ModelDirTest* t) {
      ASSERT_EQ(truncate(t->Path(name).c_str(), size), 0);
    };
  };
  auto graph = [](tensorflow::GraphDef g) {
    return [g](ModelDirTest* t) {
      t->Write("frozen_graph.pb", g.SerializeAsString());
    };
  };
  auto guide = [](GuideCoeffsProto g) {
    return [g](ModelDirTest* t) {
      t->Write("guide_coeffs.pb", g.SerializeAsString());
    };
  };
  const std::string tensor = "Tensor of node \"inference/coefficients/splat/conv1/weights\"";
  // Each of these breaks one agreement: the curve count of shifts against the ccm, the knot count
  // of slopes against shifts, a luma-sized mix for three curves, and a self-consistent two-curve
  // set refused by shape alone.
  GuideCoeffsProto curves_disagree = Guide(1, 16);
  *curves_disagree.mutable_shifts() = Matrix(3, 16);
  GuideCoeffsProto knots_disagree = Guide(1, 16);
  *knots_disagree.mutable_slopes() = Matrix(1, 8);
  GuideCoeffsProto colour_with_luma_mix = Guide(3, 16);
  *colour_with_luma_mix.mutable_mix_matrix() = Matrix(1, 2);
  GuideCoeffsProto two_curves = Guide(1, 16);
  *two_curves.mutable_ccm() = Matrix(2, 3);
  *two_curves.mutable_shifts() = Matrix(2, 16);
  *two_curves.mutable_slopes() = Matrix(2, 16);
  *two_curves.mutable_mix_matrix() = Matrix(1, 3);

  struct Case {
    std::string name;
    std::function<void(ModelDirTest*)> setup;
    std::function<std::string(const ModelDirTest*)> line;
  };
  const std::vector<Case> cases = {
      {"graph_fifo", fifo("frozen_graph.pb"),
       [](const ModelDirTest* t) {
         return t->GraphLine("FAILED_PRECONDITION: Not a regular file [" +
                             t->Path("frozen_graph.pb") + "]");
       }},
      {"metadata_fifo", fifo("metadata.pb"),
       [](const ModelDirTest* t) { return t->MetadataLine(); }},
      {"guide_fifo", fifo("guide_coeffs.pb"),
       [](const ModelDirTest* t) { return t->GuideLoadLine(); }},
      {"graph_device",
       [](ModelDirTest* t) {
         std::remove(t->Path("frozen_graph.pb").c_str());
         // The symlink is followed, and /dev/zero is not a regular file, so nothing is read from a
         // device that never ends.
         ASSERT_EQ(symlink("/dev/zero", t->Path("frozen_graph.pb").c_str()), 0);
       },
       [](const ModelDirTest* t) {
         return t->GraphLine("FAILED_PRECONDITION: Not a regular file [" +
                             t->Path("frozen_graph.pb") + "]");
       }},
      {"metadata_directory",
       [](ModelDirTest* t) {
         std::remove(t->Path("metadata.pb").c_str());
         ASSERT_EQ(mkdir(t->Path("metadata.pb").c_str(), 0700), 0);
       },
       [](const ModelDirTest* t) { return t->MetadataLine(); }},
      {"graph_oversized", sparse("frozen_graph.pb", kMaxGraphFileBytes + 1),
       [](const ModelDirTest* t) {
         // 33554432 is kMaxGraphFileBytes, 32 << 20.
         return t->GraphLine("RESOURCE_EXHAUSTED: File larger than 33554432 "
                             "bytes [" + t->Path("frozen_graph.pb") + "]");
       }},
      {"metadata_oversized", sparse("metadata.pb", kMaxSmallModelFileBytes + 1),
       [](const ModelDirTest* t) { return t->MetadataLine(); }},
      {"guide_oversized", sparse("guide_coeffs.pb", kMaxSmallModelFileBytes + 1),
       [](const ModelDirTest* t) { return t->GuideLoadLine(); }},
      {"tensor_oversized", graph(Graph({3, 3, 4, 8}, 289)),
       [tensor](const ModelDirTest* t) {
         // {3, 3, 4, 8} has 288 elements; 289 floats are 1156 bytes.
         return t->GraphLine("INVALID_ARGUMENT: " + tensor +
                             " holds 1156 content bytes for 288 float elements");
       }},
      {"tensor_huge_dimension", graph(Graph({3, int64_t{1} << 40, 1, 1}, 0)),
       [tensor](const ModelDirTest* t) {
         // Content 0 keeps the serialised graph small while it declares a dimension of 1 << 40.
         // Dimensions are counted from 0, so dimension 1 is the second.
         return t->GraphLine("INVALID_ARGUMENT: " + tensor +
                             " has dimension 1 of size 1099511627776, outside "
                             "1..65536");
       }},
      {"tensor_negative_dimension", graph(Graph({3, -3, 4, 8}, 0)),
       [tensor](const ModelDirTest* t) {
         return t->GraphLine("INVALID_ARGUMENT: " + tensor +
                             " has dimension 1 of size -3, outside 1..65536");
       }},
      {"tensor_element_count_overflow",
       graph(Graph({65536, 65536, 65536, 65536}, 0)),
       [tensor](const ModelDirTest* t) {
         // Each dimension lies within 1..65536 on its own, but the product 65536^4 = 2^64 does not
         // fit in int64. The element limit is what gets reported.
         return t->GraphLine("INVALID_ARGUMENT: " + tensor +
                             " has more than 67108864 elements");
       }},
      {"tensor_rank", graph(Graph({1, 1, 1, 1, 1, 1, 1, 1, 1})),
       [tensor](const ModelDirTest* t) {
         // Nine dimensions, one over the rank limit of 8.
         return t->GraphLine("INVALID_ARGUMENT: " + tensor +
                             " has rank 9, more than 8");
       }},
      {"input_huge", graph(Graph({3, 3, 4, 8}, -1, {1, 100000, 8, 4})),
       [](const ModelDirTest* t) {
         // The network input has its own range, 1..2048, much tighter than the 1..65536 allowed
         // for weights.
         return t->GraphLine("INVALID_ARGUMENT: Input node \"lowres_input\" has "
                             "dimension 1 of size 100000, outside 1..2048");
       }},
      {"input_rank", graph(Graph({3, 3, 4, 8}, -1, {8, 8})),
       [](const ModelDirTest* t) {
         // The input must have rank 4.
         return t->GraphLine("INVALID_ARGUMENT: Input node \"lowres_input\" has "
                             "rank 2, expected 4");
       }},
      {"guide_curves_disagree", guide(curves_disagree),
       [](const ModelDirTest* t) { return t->GuideConvertLine(); }},
      {"guide_knots_disagree", guide(knots_disagree),
       [](const ModelDirTest* t) { return t->GuideConvertLine(); }},
      {"guide_colour_with_luma_mix", guide(colour_with_luma_mix),
       [](const ModelDirTest* t) { return t->GuideConvertLine(); }},
      {"guide_two_curves", guide(two_curves),
       [](const ModelDirTest* t) { return t->GuideConvertLine(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();  // a fresh valid model for each case
    SetUp();
    c.setup(this);
    ExpectRefused(Options(dir_), c.line(this));
  }
}

// The directory loader and the table loader take the same decision on
// every graph: constants the network never reads are not looked at (their
// values may sit in float_val), short content zero-fills, and the caps
// hold in both.
TEST_F(ModelDirTest, BothLoadersAcceptTheSameGraphs) {
  // Adds a float constant with only a shape. It may also carry a single float_val, but it never
  // has tensor_content.
  auto add_constant = [](tensorflow::GraphDef* g, const std::string& name,
                         std::vector<int64_t> dims, bool float_val) {
    tensorflow::NodeDef* node = g->add_node();
    node->set_name(name);
    node->set_op("Const");
    (*node->mutable_attr())["dtype"].set_type(tensorflow::DT_FLOAT);
    tensorflow::TensorProto* t = (*node->mutable_attr())["value"].mutable_tensor();
    t->set_dtype(tensorflow::DT_FLOAT);
    for (int64_t d : dims) t->mutable_tensor_shape()->add_dim()->set_size(d);
    if (float_val) t->add_float_val(1.0f);
  };
  tensorflow::GraphDef unread = Graph({3, 3, 4, 8});
  add_constant(&unread, "inference/coefficients/fusion/add/y", {}, true);
  // Const_1 declares 1000 x 1000 elements yet carries one float_val, and the graph still loads.
  add_constant(&unread, "Const_1", {1000, 1000}, true);
  tensorflow::GraphDef float_val_weights = Graph({3, 3, 4, 8});
  add_constant(&float_val_weights, "inference/coefficients/splat/conv2/weights",
               {3, 3, 8, 16}, true);
  // Each 2048 x 2048 weight has 4194304 elements. Added to conv1's 288, the running total is
  // 4194592 after "a" and 8388896 after "b", the first to pass 8388608.
  tensorflow::GraphDef too_many_weights = Graph({3, 3, 4, 8});
  for (const char* layer : {"a", "b", "c"}) {
    add_constant(&too_many_weights, std::string("inference/") + layer + "/weights",
                 {2048, 2048}, false);
  }
  const std::string tensor = "Tensor of node \"inference/coefficients/splat/conv1/weights\"";
  struct Case {
    const char* name;
    tensorflow::GraphDef graph;
    std::string status;  // empty: loaded
  };
  // The last case lays a 16384 x 12288 image out as {1, 12288, 16384, 4}, so 12288, in dimension
  // 1, is the first to leave 1..2048.
  const Case cases[] = {
      {"unread constants in float_val", unread, ""},
      {"weights in float_val", float_val_weights, ""},
      {"weights with short content", Graph({3, 3, 4, 8}, 287), ""},
      {"weights with too much content", Graph({3, 3, 4, 8}, 289),
       "INVALID_ARGUMENT: " + tensor + " holds 1156 content bytes for 288 float elements"},
      {"weights beyond the graph's total", too_many_weights,
       "INVALID_ARGUMENT: The weights and biases of the graph hold more than 8388608 "
       "elements (at node \"inference/b/weights\")"},
      {"network input of 16384 x 12288", Graph({3, 3, 4, 8}, -1, {1, 12288, 16384, 4}),
       "INVALID_ARGUMENT: Input node \"lowres_input\" has dimension 1 of size 12288, "
       "outside 1..2048"},
  };
  const std::string metadata = Metadata(LUMA_WITH_HDR_RATIO).SerializeAsString();
  const std::string guide = Guide(1, 16).SerializeAsString();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string graph = c.graph.SerializeAsString();
    Write("frozen_graph.pb", graph);
    // The entries point into the local strings, and the table ends with an all-null entry.
    const FileToc toc[] = {{"frozen_graph.pb", graph.data(), graph.size(), {}},
                           {"metadata.pb", metadata.data(), metadata.size(), {}},
                           {"guide_coeffs.pb", guide.data(), guide.size(), {}},
                           {nullptr, nullptr, 0, {}}};
    vexa::ScopedLogCapture log;
    std::unique_ptr<SavedTfModel> from_dir = SavedTfModelFromDir(Options(dir_));
    // Options("") makes the joined names equal the bare table keys.
    std::unique_ptr<SavedTfModel> from_toc = SavedTfModelFromFileToc(toc, Options(""));
    if (c.status.empty()) {
      ASSERT_NE(from_dir, nullptr);
      ASSERT_NE(from_toc, nullptr);
      EXPECT_EQ(from_dir->coeff_prediction_proto_bytes, graph);
      EXPECT_EQ(from_toc->coeff_prediction_proto_bytes, graph);
      EXPECT_THAT(log.lines(), ElementsAre());
    } else {
      EXPECT_EQ(from_dir, nullptr);
      EXPECT_EQ(from_toc, nullptr);
      // The directory line comes first because from_dir is loaded first. Both lines end with the
      // same status text.
      EXPECT_THAT(log.lines(),
                  ElementsAre(GraphLine(c.status),
                              "Failed to load TF model from FileToc: unable to load "
                              "coefficient prediction proto model from: "
                              "frozen_graph.pb: " + c.status));
    }
  }
}

// A real file at sub/metadata.pb shows the refusal comes from the name, not from a missing file.
TEST_F(ModelDirTest, NamesMustBePlain) {
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0700), 0);
  Write("sub/metadata.pb", Metadata(LUMA).SerializeAsString());
  LoadTfModelOptions options = Options(dir_);
  options.model_metadata_proto_filename = "sub/metadata.pb";
  {
    vexa::ScopedLogCapture log;
    EXPECT_EQ(SavedTfModelFromDir(options), nullptr);
    EXPECT_THAT(log.lines(),
                ElementsAre("Failed to load TF model from " + dir_ +
                            ": unable to load model metadata proto bytes "
                            "from: sub/metadata.pb"));
  }
  // From sub, "../frozen_graph.pb" would reach the valid graph in dir_, so only the name check can
  // refuse it.
  options = Options(dir_ + "/sub");
  options.coeff_prediction_proto_filename = "../frozen_graph.pb";
  {
    vexa::ScopedLogCapture log;
    EXPECT_EQ(SavedTfModelFromDir(options), nullptr);
    EXPECT_THAT(log.text(), HasSubstr("INVALID_ARGUMENT: Not a plain file name "
                                      "[../frozen_graph.pb]"));
  }
}

// An in-memory table of the three files.
class ModelTocTest : public ::testing::Test {
 public:
  void SetUp() override {
    graph_ = Graph({3, 3, 4, 8}).SerializeAsString();
    metadata_ = Metadata(LUMA_WITH_HDR_RATIO).SerializeAsString();
    guide_ = Guide(1, 16).SerializeAsString();
  }
  // Rebuilt on each call so the entries point at the current strings after a case has replaced
  // them. The pointer stays valid until the next call.
  const FileToc* Toc() {
    toc_ = {{"frozen_graph.pb", graph_.data(), graph_.size(), {}},
            {"metadata.pb", metadata_.data(), metadata_.size(), {}},
            {"guide_coeffs.pb", guide_.data(), guide_.size(), {}},
            {nullptr, nullptr, 0, {}}};
    return toc_.data();
  }
  void ExpectRefused(const LoadTfModelOptions& options,
                     const std::string& line) {
    vexa::ScopedLogCapture log;
    EXPECT_EQ(SavedTfModelFromFileToc(Toc(), options), nullptr);
    EXPECT_THAT(log.lines(), ElementsAre(line));
  }

  std::string graph_, metadata_, guide_;
  std::vector<FileToc> toc_;
};

TEST_F(ModelTocTest, LoadsByBareNames) {
  vexa::ScopedLogCapture log;
  std::unique_ptr<SavedTfModel> model = SavedTfModelFromFileToc(Toc(), Options(""));
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(model->coeff_prediction_proto_bytes, graph_);
  EXPECT_EQ(model->metadata.model_type(), LUMA_WITH_HDR_RATIO);
  ASSERT_EQ(model->guide_coeffs.size(), 1u);
  EXPECT_TRUE(vexa::HasExtents(model->guide_coeffs[0].shifts, {1, 16}));
}

TEST_F(ModelTocTest, FailureLines) {
  const std::string graph_line =
      "Failed to load TF model from FileToc: unable to load coefficient "
      "prediction proto model from: frozen_graph.pb";
  const std::string metadata_line =
      "Failed to load TF model from FileToc: unable to load model metadata "
      "proto bytes from: metadata.pb";
  const std::string guide_line = "Error loading GuideCoeffs from: guide_coeffs.pb";
  // A ccm with zero rows parses but fails conversion.
  GuideCoeffsProto no_rows = Guide(1, 16);
  *no_rows.mutable_ccm() = Matrix(0, 2);
  struct Case {
    const char* name;
    std::function<void(ModelTocTest*)> setup;
    int guide_names;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"graph_empty", [](ModelTocTest* t) { t->graph_.clear(); }, 1, graph_line},
      {"metadata_not_parsable", [](ModelTocTest* t) { t->metadata_ = "\xff"; }, 1,
       metadata_line},
      {"levels", [](ModelTocTest* t) { t->metadata_ = Pyramid(2).SerializeAsString(); },
       1, "Model metadata has 3 levels but only 1 guide coefficient paths were given."},
      {"guide_not_parsable", [](ModelTocTest* t) { t->guide_ = "\x0a\x09"; }, 1,
       guide_line},
      {"guide_no_rows",
       [no_rows](ModelTocTest* t) { t->guide_ = no_rows.SerializeAsString(); }, 1,
       "Failed to convert GuideCoeffsProto to GuideCoeffs when loading "
       "GuideCoeffs from: guide_coeffs.pb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp alone restores the strings; ExpectRefused calls Toc() and so picks up the case's
    // change.
    SetUp();
    c.setup(this);
    ExpectRefused(Options("", c.guide_names), c.line);
  }

  // Entries that are absent from the table.
  SetUp();
  LoadTfModelOptions options = Options("");
  options.coeff_prediction_proto_filename = "absent.pb";
  // An absent graph entry reads as empty and is refused as such.
  ExpectRefused(options,
                "Failed to load TF model from FileToc: unable to load coefficient "
                "prediction proto model from: absent.pb");
  options = Options("");
  options.model_metadata_proto_filename = "absent.pb";
  ExpectRefused(options,
                "Failed to load TF model from FileToc: unable to load model "
                "metadata proto bytes from: absent.pb");
  // A path joined in front of the names finds nothing in a flat table.
  ExpectRefused(Options("models"),
                "Failed to load TF model from FileToc: unable to load coefficient "
                "prediction proto model from: frozen_graph.pb");
}

// The custom reader gets the joined paths in load order (graph, metadata, guides) and receives the
// table pointer as given, here null.
TEST_F(ModelTocTest, CustomReaderReplacesTheTable) {
  std::vector<std::string> asked;
  LoadTfModelOptions options = Options("dir");
  options.custom_get_contents_function = [&](const FileToc* toc,
                                             absl::string_view name) {
    EXPECT_EQ(toc, nullptr);
    asked.emplace_back(name);
    if (name == "dir/frozen_graph.pb") return graph_;
    if (name == "dir/metadata.pb") return metadata_;
    return guide_;
  };
  std::unique_ptr<SavedTfModel> model = SavedTfModelFromFileToc(nullptr, options);
  ASSERT_NE(model, nullptr);
  EXPECT_THAT(asked, ElementsAre("dir/frozen_graph.pb", "dir/metadata.pb",
                                 "dir/guide_coeffs.pb"));
  EXPECT_EQ(model->coeff_prediction_proto_bytes, graph_);

  // An empty return is refused as a missing graph although Toc() holds a valid one, because the
  // custom reader replaces the table entirely.
  options.custom_get_contents_function = [](const FileToc*, absl::string_view) {
    return std::string();
  };
  vexa::ScopedLogCapture log;
  EXPECT_EQ(SavedTfModelFromFileToc(Toc(), options), nullptr);
  EXPECT_THAT(log.lines(),
              ElementsAre("Failed to load TF model from FileToc: unable to load "
                          "coefficient prediction proto model from: "
                          "frozen_graph.pb"));
}

TEST_F(ModelTocTest, GetBinaryProtoFromTable) {
  metadata_.clear();
  ModelMetadata metadata = Metadata(LUMA);
  // An entry of zero bytes parses as an empty message.
  EXPECT_TRUE(vexa::GetBinaryProto(Toc(), "metadata.pb", &metadata).ok());
  EXPECT_FALSE(metadata.has_model_type());

  // An absent entry gives NOT_FOUND; bytes that do not parse give FAILED_PRECONDITION with the
  // message type named.
  absl::Status missing = vexa::GetBinaryProto(Toc(), "absent.pb", &metadata);
  EXPECT_EQ(missing.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(missing.message(), "Could not read file from FileToc: absent.pb");

  // graph_ is replaced before Toc() runs again, so GetBinaryProto sees the new bytes under that
  // key.
  graph_ = "\xff\xff";
  absl::Status bad = vexa::GetBinaryProto(Toc(), "frozen_graph.pb", &metadata);
  EXPECT_EQ(bad.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(bad.message(),
            "Could not parse file contents of: frozen_graph.pb when read from "
            "FileToc as wire-format protobuf of type hdrnet.ModelMetadata");
}

// This is the file-path counterpart. Its messages name the path in brackets or after "of", unlike
// the table messages.
TEST_F(ModelDirTest, GetBinaryProtoFromFile) {
  ModelMetadata metadata;
  EXPECT_TRUE(vexa::GetBinaryProto(Path("metadata.pb"), &metadata).ok());
  EXPECT_EQ(metadata.model_type(), LUMA_WITH_HDR_RATIO);

  absl::Status missing = vexa::GetBinaryProto(Path("absent.pb"), &metadata);
  EXPECT_EQ(missing.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(missing.message(),
            "Could not open file stream [" + Path("absent.pb") + "]");

  Write("bad.pb", "\xff\xff");
  GuideCoeffsProto guide;
  absl::Status bad = vexa::GetBinaryProto(Path("bad.pb"), &guide);
  EXPECT_EQ(bad.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(bad.message(), "Could not parse file contents of " + Path("bad.pb") +
                               " as wire-format protobuf of type "
                               "hdrnet.GuideCoeffsProto");
}

}  // namespace
}  // namespace hdrnet
