// Loading an HDRnet model: the coefficient-prediction graph (kept as bytes),
// the metadata and one set of guide coefficients per model level, from a
// directory the host names or from a table of embedded files.
//
//   hdrnet::LoadTfModelOptions options;
//   options.path = model_dir;
//   options.coeff_prediction_proto_filename = "frozen_graph.pb";
//   options.guide_coeff_filenames = {"guide_coeffs.pb"};
//   options.model_metadata_proto_filename = "metadata.pb";
//   std::unique_ptr<hdrnet::SavedTfModel> model =
//       hdrnet::SavedTfModelFromDir(options);
//   if (model == nullptr) { ... one ERROR line was written ... }
#ifndef VEXA_HDRNET_SAVED_TF_MODEL_H_
#define VEXA_HDRNET_SAVED_TF_MODEL_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "absl/container/inlined_vector.h"
#include "absl/strings/string_view.h"
#include "base/file_toc.h"
#include "hdrnet/guide_coeffs.h"
#include "hdrnet/protos/model_metadata.pb.h"

namespace hdrnet {

struct SavedTfModel {
  // The whole graph file, unparsed.
  std::string coeff_prediction_proto_bytes;
  // One entry per model level, level 0 first; each valid and of a supported
  // shape (HasSupportedShapes).
  absl::InlinedVector<GuideCoeffs, 4> guide_coeffs;
  ModelMetadata metadata;
};

struct LoadTfModelOptions {
  // Joined in front of every file name; may be empty.
  std::string path;
  std::string coeff_prediction_proto_filename;
  // One name per model level, level 0 first.
  absl::InlinedVector<std::string, 4> guide_coeff_filenames;
  std::string model_metadata_proto_filename;
  // When set, the table loader reads every file through it instead of
  // looking the name up in the table; the directory loader ignores it.
  std::function<std::string(const FileToc*, absl::string_view)>
      custom_get_contents_function;
};

// Size caps of the files of a host model directory.
inline constexpr size_t kMaxGraphFileBytes = size_t{32} << 20;
inline constexpr size_t kMaxSmallModelFileBytes = size_t{1} << 20;

// Loads from the directory `options.path`. The directory is not trusted:
// each file name must be a plain name (no "/", not "." or ".."), each file
// must be a regular file within its size cap (kMaxGraphFileBytes for the
// graph, kMaxSmallModelFileBytes for the others), a graph that parses must
// pass CheckGraphForLoading, and each level's guide coefficients must have a
// supported shape. Null after exactly one ERROR line on any failure.
std::unique_ptr<SavedTfModel> SavedTfModelFromDir(
    const LoadTfModelOptions& options);

// Loads from `file_toc` (or through the custom reader). A graph that parses
// must pass CheckGraphForLoading, as in the directory loader, so the two
// accept the same graphs. Null after exactly one ERROR line on any failure.
std::unique_ptr<SavedTfModel> SavedTfModelFromFileToc(
    const FileToc* file_toc, const LoadTfModelOptions& options);

}  // namespace hdrnet

#endif  // VEXA_HDRNET_SAVED_TF_MODEL_H_
