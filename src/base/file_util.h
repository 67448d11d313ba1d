// Embedded-file lookup and whole-file reads.
//
// Usage:
//   absl::string_view shader = GetContents(shaders_create(), "blit.frag");
//   if (shader.empty()) { ... not embedded ... }
//   absl::StatusOr<std::string> bytes = LoadFileToString(path);
#ifndef VEXA_BASE_FILE_UTIL_H_
#define VEXA_BASE_FILE_UTIL_H_

#include <cstdint>
#include <string>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "base/file_toc.h"

namespace vexa {

// The contents of the first entry of `toc` whose name equals `filename`
// exactly (case-sensitive, no path handling), as a view into the table; an
// empty view (null data) when there is none or `toc` is null.
absl::string_view GetContents(const FileToc* toc, absl::string_view filename);

// The size in bytes of the file at `path` (relative to the working directory
// unless absolute), or -1 when it cannot be queried (missing file, no search
// permission on a directory on the way, ...).
int64_t FileSize(absl::string_view path);

// The whole file as bytes. The size and the bytes come from the same opened
// file. Failures (the message quotes `filename` as passed):
//   NotFound "Could not open file stream [<filename>]": the file cannot be
//     opened (missing, or not readable);
//   PermissionDenied "Could not get file size [<filename>]": the opened file
//     cannot report its size;
//   ResourceExhausted "Not all bytes could be read [<filename>]": fewer bytes
//     than the size could be read (for example the file shrank);
//   ResourceExhausted "File too large to load [<filename>]": the size does
//     not fit in memory or in a string.
absl::StatusOr<std::string> LoadFileToString(absl::string_view filename);

namespace file_internal {

// The size of the file open on `fd`, or -1 when it cannot be queried.
using DescriptorSizeFn = int64_t (*)(int fd);

// LoadFileToString with the size query replaced, so that tests can reach
// the failures that follow a successful open.
absl::StatusOr<std::string> LoadFileToStringWithSizeQuery(
    absl::string_view filename, DescriptorSizeFn size_query);

}  // namespace file_internal
}  // namespace vexa

#endif  // VEXA_BASE_FILE_UTIL_H_
