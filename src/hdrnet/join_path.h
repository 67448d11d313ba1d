// Joining a directory and a file name.
#ifndef VEXA_HDRNET_JOIN_PATH_H_
#define VEXA_HDRNET_JOIN_PATH_H_

#include <string>

#include "absl/strings/string_view.h"

namespace file {

// `dir` and `name` with exactly one "/" between them: one is added when
// neither side has it and one is dropped when both have it. An empty `dir`
// gives `name` unchanged (so embedded tables are searched by bare names);
// an empty `name` gives `dir`.
std::string JoinPath(absl::string_view dir, absl::string_view name);

}  // namespace file

#endif  // VEXA_HDRNET_JOIN_PATH_H_
