/*
 * Joins a directory and a name with exactly one slash between them.
 */
#include "hdrnet/join_path.h"

#include "absl/strings/str_cat.h"

namespace file {

std::string JoinPath(absl::string_view dir, absl::string_view name) {
  if (dir.empty()) return std::string(name);
  if (name.empty()) return std::string(dir);
  const bool dir_slash = dir.back() == '/';
  const bool name_slash = name.front() == '/';
  // Example: "a/" and "/b" give "a/b"; only one slash of the pair is dropped.
  if (dir_slash && name_slash) return absl::StrCat(dir, name.substr(1));
  if (dir_slash || name_slash) return absl::StrCat(dir, name);
  return absl::StrCat(dir, "/", name);
}

}  // namespace file
