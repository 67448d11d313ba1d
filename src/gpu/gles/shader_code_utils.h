// Editing shader sources before compilation: compile variants of one file
// differ only by #define lines after its #version line.
//
//   const ShaderDefineDirective defines[] = {{"KERNEL_SIZE", "5"}};
//   std::string source = InsertDefinesIntoSource(file_text, defines);
#ifndef VEXA_GPU_GLES_SHADER_CODE_UTILS_H_
#define VEXA_GPU_GLES_SHADER_CODE_UTILS_H_

#include <string>

#include "absl/strings/string_view.h"
#include "absl/types/span.h"

namespace vexa {
namespace gles {

// Stands for the line "#define <name> <value>".
struct ShaderDefineDirective {
  std::string name;
  std::string value;
};

// `source` with one "#define name value" line per directive, in order,
// directly after the first line that starts with "#version" in its first
// column. Without such a line the source comes back unchanged, with an
// ERROR line (even for an empty list). With an empty list the result is
// the source.
std::string InsertDefinesIntoSource(
    absl::string_view source, absl::Span<const ShaderDefineDirective> defines);

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_SHADER_CODE_UTILS_H_
