/*
 * Builds a SavedTfModel from three kinds of file: the coefficient-prediction graph, the metadata,
 * and one guide-coefficient file per level. It reads them either from a directory on disk or from
 * an in-memory FileToc table. Both loaders go in the same order: graph bytes, then metadata, then
 * the level-count check, then each guide file, converted and appended in the order its name is
 * given. The graph is kept as raw bytes. When it parses, it goes through CheckGraphForLoading in
 * both loaders. Each failure branch here logs once and returns null, and the unique_ptr frees the
 * partly filled model.
 */
#include "hdrnet/saved_tf_model.h"

#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "base/file_util.h"
#include "base/logging.h"
#include "hdrnet/binary_proto.h"
#include "hdrnet/graph_checks.h"
#include "hdrnet/join_path.h"
#include "hdrnet/protos/guide_coeffs.pb.h"
#include "hdrnet/protos/tensorflow/graph.pb.h"

namespace hdrnet {
namespace {

// Only the pyramid type has more than one level. A pyramid with k downsampling kernels has k + 1
// levels, so 2 kernels give 3. Every other type, including an unset one, counts as 1.
int NumLevels(const ModelMetadata& metadata) {
  if (metadata.model_type() != LUMA_PYRAMID_WITH_HDR_RATIO) return 1;
  return metadata.pyramid_metadata().downsampling_kernels_size() + 1;
}

bool CheckLevelCount(const ModelMetadata& metadata,
                     const LoadTfModelOptions& options) {
  const int levels = NumLevels(metadata);
  // This is an equality test, so too many names are refused as well as too few, with the same
  // wording either way.
  if (levels != static_cast<int>(options.guide_coeff_filenames.size())) {
    LOG(ERROR) << "Model metadata has " << levels << " levels but only "
               << options.guide_coeff_filenames.size()
               << " guide coefficient paths were given.";
    return false;
  }
  return true;
}

// Converts one level's message and appends it; false after the conversion
// line when the matrices are missing, malformed or of another shape.
bool AddGuideCoeffs(const GuideCoeffsProto& proto, const std::string& path,
                    SavedTfModel* model) {
  GuideCoeffs coeffs = GuideCoeffsFromProtoMessage(proto);
  // Both tests are needed. A matrix with zero rows, or curve and knot counts that disagree, is
  // stopped here rather than when the coefficients are used.
  if (!coeffs.IsValid() || !HasSupportedShapes(coeffs)) {
    LOG(ERROR) << "Failed to convert GuideCoeffsProto to GuideCoeffs when "
                  "loading GuideCoeffs from: "
               << path;
    return false;
  }
  // Appending in call order makes guide_coeffs[i] the level named by the i-th file name.
  model->guide_coeffs.push_back(std::move(coeffs));
  return true;
}

// A name the host directory may be asked for: one path component.
absl::Status CheckPlainName(absl::string_view name) {
  // Refusing '/' stops JoinPath from reaching into a subdirectory, or with '..' out of
  // options.path. Empty, '.' and '..' would name the directory itself or its parent.
  if (name.empty() || name == "." || name == ".." ||
      name.find('/') != absl::string_view::npos) {
    return absl::InvalidArgumentError(
        absl::StrCat("Not a plain file name [", name, "]"));
  }
  return absl::OkStatus();
}

// kMaxGraphFileBytes is 32 << 20 = 33554432 bytes, so the weight cap is 33554432 / 4 = 8388608
// floats: the weights may hold as many floats as a graph file of the largest allowed size can
// carry.
static_assert(static_cast<size_t>(kMaxGraphWeightElements) * 4 == kMaxGraphFileBytes,
              "the weights of a graph may hold what its largest file holds");

// A graph that does not parse is the predictor's to refuse; one that does
// must be safe to read. Both loaders ask the same, so that a graph loads
// from a directory exactly when it loads from a table.
absl::Status CheckGraphBytes(const std::string& bytes) {
  tensorflow::GraphDef graph;
  // Bytes that do not parse return OK here: they are still stored and left to the predictor. An
  // empty file parses as an empty GraphDef and is checked as one.
  if (!graph.ParseFromString(bytes)) return absl::OkStatus();
  return CheckGraphForLoading(graph);
}

absl::StatusOr<std::string> ReadGraphFromDir(absl::string_view path) {
  // The read is capped at kMaxGraphFileBytes and refuses non-regular files, so a FIFO, a device or
  // a directory is rejected before any graph check runs.
  absl::StatusOr<std::string> bytes =
      vexa::LoadRegularFileToString(path, kMaxGraphFileBytes);
  if (!bytes.ok()) return bytes.status();
  absl::Status checked = CheckGraphBytes(*bytes);
  if (!checked.ok()) return checked;
  return bytes;
}

absl::Status GetSmallProtoFromDir(absl::string_view name,
                                  const std::string& path,
                                  google::protobuf::MessageLite* proto) {
  // The name is checked on its own because the joined path normally contains '/'.
  absl::Status status = CheckPlainName(name);
  if (!status.ok()) return status;
  return vexa::GetBinaryProtoFromRegularFile(path, kMaxSmallModelFileBytes,
                                             proto);
}

}  // namespace

std::unique_ptr<SavedTfModel> SavedTfModelFromDir(
    const LoadTfModelOptions& options) {
  auto model = std::make_unique<SavedTfModel>();

  // A bad graph name is folded into the graph status, so both failures reach the same log line
  // with the status text appended.
  absl::Status name_status =
      CheckPlainName(options.coeff_prediction_proto_filename);
  absl::StatusOr<std::string> graph =
      name_status.ok()
          ? ReadGraphFromDir(file::JoinPath(
                options.path, options.coeff_prediction_proto_filename))
          : absl::StatusOr<std::string>(name_status);
  if (!graph.ok()) {
    LOG(ERROR) << "Failed to load TF model from " << options.path
               << ": unable to load coefficient prediction proto model from: "
               << options.coeff_prediction_proto_filename << ": "
               << graph.status().ToString();
    return nullptr;
  }
  model->coeff_prediction_proto_bytes = *std::move(graph);

  // Metadata comes before the guide files because the level count it yields decides how many guide
  // names are expected.
  if (!GetSmallProtoFromDir(
           options.model_metadata_proto_filename,
           file::JoinPath(options.path, options.model_metadata_proto_filename),
           &model->metadata)
           .ok()) {
    LOG(ERROR) << "Failed to load TF model from " << options.path
               << ": unable to load model metadata proto bytes from: "
               << options.model_metadata_proto_filename;
    return nullptr;
  }

  if (!CheckLevelCount(model->metadata, options)) return nullptr;

  // A failing level aborts the whole load. Levels already appended are dropped with the model.
  for (const std::string& name : options.guide_coeff_filenames) {
    const std::string path = file::JoinPath(options.path, name);
    GuideCoeffsProto proto;
    if (!GetSmallProtoFromDir(name, path, &proto).ok()) {
      LOG(ERROR) << "Error loading GuideCoeffs from: " << path;
      return nullptr;
    }
    if (!AddGuideCoeffs(proto, path, model.get())) return nullptr;
  }
  return model;
}

// Entries come from the table or the custom reader, so no name or size caps apply. An absent entry
// reads as empty, which is why an empty graph is refused here, whereas the directory loader
// accepts an empty graph file.
std::unique_ptr<SavedTfModel> SavedTfModelFromFileToc(
    const FileToc* file_toc, const LoadTfModelOptions& options) {
  auto model = std::make_unique<SavedTfModel>();
  const auto& custom = options.custom_get_contents_function;
  // Both lambdas go through the custom function when it is set and hand it file_toc as given, even
  // if null. Otherwise read uses GetContents and parse uses GetBinaryProto.
  auto read = [&](const std::string& path) {
    if (custom) return custom(file_toc, path);
    return std::string(vexa::GetContents(file_toc, path));
  };
  auto parse = [&](const std::string& path,
                   google::protobuf::MessageLite* proto) {
    if (custom) return proto->ParseFromString(custom(file_toc, path));
    return vexa::GetBinaryProto(file_toc, path, proto).ok();
  };

  model->coeff_prediction_proto_bytes = read(
      file::JoinPath(options.path, options.coeff_prediction_proto_filename));
  // Empty content is the only sign of an absent graph entry on this path.
  if (model->coeff_prediction_proto_bytes.empty()) {
    LOG(ERROR) << "Failed to load TF model from FileToc: unable to load "
                  "coefficient prediction proto model from: "
               << options.coeff_prediction_proto_filename;
    return nullptr;
  }
  // This is the same check as the directory loader's, so a graph that parses is accepted or
  // refused alike by both.
  if (absl::Status checked = CheckGraphBytes(model->coeff_prediction_proto_bytes);
      !checked.ok()) {
    LOG(ERROR) << "Failed to load TF model from FileToc: unable to load "
                  "coefficient prediction proto model from: "
               << options.coeff_prediction_proto_filename << ": "
               << checked.ToString();
    return nullptr;
  }

  if (!parse(file::JoinPath(options.path,
                            options.model_metadata_proto_filename),
             &model->metadata)) {
    LOG(ERROR) << "Failed to load TF model from FileToc: unable to load model "
                  "metadata proto bytes from: "
               << options.model_metadata_proto_filename;
    return nullptr;
  }

  if (!CheckLevelCount(model->metadata, options)) return nullptr;

  for (const std::string& name : options.guide_coeff_filenames) {
    // The joined path must equal a table key as stored. With a non-empty options.path, a flat
    // table of bare names finds nothing.
    const std::string path = file::JoinPath(options.path, name);
    GuideCoeffsProto proto;
    if (!parse(path, &proto)) {
      LOG(ERROR) << "Error loading GuideCoeffs from: " << path;
      return nullptr;
    }
    if (!AddGuideCoeffs(proto, path, model.get())) return nullptr;
  }
  return model;
}

}  // namespace hdrnet
