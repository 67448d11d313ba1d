// Reading one binary protobuf message from a file or an embedded file.
//
//   hdrnet::ModelMetadata metadata;
//   absl::Status status = vexa::GetBinaryProto(toc, "metadata.pb", &metadata);
#ifndef VEXA_HDRNET_BINARY_PROTO_H_
#define VEXA_HDRNET_BINARY_PROTO_H_

#include <cstddef>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "base/file_toc.h"
#include "google/protobuf/message_lite.h"

namespace vexa {

// Parses the whole file at `path` into `proto` (cleared first). Read
// failures return LoadFileToString's status unchanged. Bytes that do not
// parse give FailedPrecondition, whose message joins
// "Could not parse file contents of " <path>
// " as wire-format protobuf of type " <package.Message>.
absl::Status GetBinaryProto(absl::string_view path,
                            google::protobuf::MessageLite* proto);

// Parses the entry `path` of `toc` in place. No entry: NotFound,
// "Could not read file from FileToc: " <path>. Bytes that do not parse:
// FailedPrecondition, joining "Could not parse file contents of: "
// <path> " when read from FileToc as wire-format protobuf of type "
// <package.Message>. An entry of zero bytes parses as an empty message.
absl::Status GetBinaryProto(const FileToc* toc, absl::string_view path,
                            google::protobuf::MessageLite* proto);

// The whole file at `path`, read for a caller that does not trust the file
// system under it: the file is opened without blocking (a FIFO or device
// never stalls the caller), must be a regular file and may hold at most
// `max_bytes`; the size check and the bytes come from one descriptor.
// Failures: NotFound "Could not open file stream [<path>]", PermissionDenied
// "Could not get file size [<path>]", FailedPrecondition "Not a regular file
// [<path>]", ResourceExhausted "File larger than <max_bytes> bytes
// [<path>]" or "Not all bytes could be read [<path>]".
absl::StatusOr<std::string> LoadRegularFileToString(absl::string_view path,
                                                    size_t max_bytes);

// GetBinaryProto over LoadRegularFileToString, with its read failures.
absl::Status GetBinaryProtoFromRegularFile(absl::string_view path,
                                           size_t max_bytes,
                                           google::protobuf::MessageLite* proto);

}  // namespace vexa

#endif  // VEXA_HDRNET_BINARY_PROTO_H_
