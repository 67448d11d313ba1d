/*
 * Rebuilds a shader source with #define lines placed right after its first #version line. It
 * splits the text into lines, inserts the new lines and joins them back.
 */
#include "gpu/gles/shader_code_utils.h"

#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"

namespace vexa {
namespace gles {

std::string InsertDefinesIntoSource(
    absl::string_view source, absl::Span<const ShaderDefineDirective> defines) {
  // Empty lines are kept, so a final line feed survives the round trip.
  std::vector<std::string> lines = absl::StrSplit(source, '\n');
  auto version = lines.begin();
  // StartsWith matches only at column 0, so an indented or commented-out directive is not found.
  while (version != lines.end() && !absl::StartsWith(*version, "#version")) {
    ++version;
  }
  if (version == lines.end()) {
    LOG(ERROR) << "Unable to find #version directive in shader program. "
               << "Could not add #define statements.";
    return std::string(source);
  }
  std::vector<std::string> define_lines;
  define_lines.reserve(defines.size());
  for (const ShaderDefineDirective& define : defines) {
    define_lines.push_back(absl::StrCat("#define ", define.name, " ",
                                        define.value));
  }
  // Inserting after the #version line keeps it first, as GLSL requires. Example: "#version 300
  // es\nvoid main(){}\n" with {KERNEL, 3} becomes "#version 300 es\n#define KERNEL 3\nvoid
  // main(){}\n".
  lines.insert(version + 1, define_lines.begin(), define_lines.end());
  return absl::StrJoin(lines, "\n");
}

}  // namespace gles
}  // namespace vexa
