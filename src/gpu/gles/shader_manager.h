// Compiles the shader files of embedded tables into a registry keyed by
// name, optionally as several variants of one file with #define lines, and
// links programs from it.
//
//   const FileToc* tables[] = {hdrnet::gl::inference_shader_resources_create()};
//   const ShaderModification variants[] = {
//       {"conv.frag", "conv_3x3.frag", std::nullopt, {{"KERNEL", "3"}}}};
//   ShaderManager manager(tables, variants);
//   ShaderProgram program = manager.CreateProgramOrDie(
//       {"fullscreen_rect_highp_300_es.vert", "conv_3x3.frag"});
//   if (!program.IsValid()) ...  // creation failed; the reason is logged
//
// Nothing here ends the process: a file that does not compile is left out of
// the registry (logged), and a program that needs it comes back invalid.
#ifndef VEXA_GPU_GLES_SHADER_MANAGER_H_
#define VEXA_GPU_GLES_SHADER_MANAGER_H_

#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "base/file_toc.h"
#include "gpu/gles/shader.h"
#include "gpu/gles/shader_code_utils.h"
#include "gpu/gles/shader_program.h"
#include "gpu/gles/shader_type.h"

namespace vexa {
namespace gles {

// One compile variant of one embedded file.
struct ShaderModification {
  // The embedded file it applies to (exact name).
  std::string filename;
  // The registry key of the variant instead of the file name.
  std::optional<std::string> new_name;
  // The stage instead of the one the file name implies.
  std::optional<ShaderType> new_type;
  // Inserted after the #version line, in this order.
  std::vector<ShaderDefineDirective> defines;
};

// Name -> compiled shader; looked up by string_view without building
// strings.
using ShaderMap = absl::flat_hash_map<std::string, Shader>;

class ShaderManager {
 public:
  ShaderManager() = default;
  // Walks the tables in order, each up to its terminating entry. An entry
  // named by one or more modifications is compiled once per modification
  // (and not in its plain form); any other entry is compiled as it is under
  // its own name. Entries whose type is NONE (not .vert/.frag/.comp, and no
  // new_type) are skipped silently. A later table or modification replaces
  // an earlier shader of the same name. Files that fail to compile are
  // logged and left out.
  ShaderManager(absl::Span<const FileToc* const> tables,
                absl::Span<const ShaderModification> modifications);
  ShaderManager(ShaderManager&&) = default;
  ShaderManager& operator=(ShaderManager&&) = default;
  ShaderManager(const ShaderManager&) = delete;
  ShaderManager& operator=(const ShaderManager&) = delete;

  // The shader of that name, null when there is none.
  Shader* Find(absl::string_view name);
  const ShaderMap& shaders() const { return shaders_; }

  // Links the named shaders in order. An absent name is logged ("Map key
  // not found: ...") and gives an invalid program without any GL call; a
  // link failure is logged and gives an invalid program. Despite the name
  // the process never ends here.
  ShaderProgram CreateProgramOrDie(const std::vector<absl::string_view>& names);

 private:
  void AddModifiedProgramIfValid(const FileToc* file,
                                 const ShaderModification& modification);

  ShaderMap shaders_;
};

// The shader of that name in `shaders`. When there is none: an ERROR line
// and a shared empty shader (id 0) that lives as long as the process, so a
// program linked with it fails and the caller's validity check reports it.
const Shader* FindShaderOrDie(const ShaderMap& shaders, absl::string_view name);

}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_SHADER_MANAGER_H_
