/*
 * Fills a name-to-shader registry from tables of embedded files and links programs from it. The
 * constructor matches each table entry against the modification list. It passes each matching
 * pair, or the entry with an empty modification, to AddModifiedProgramIfValid, which compiles and
 * stores only successful shaders. CreateProgramOrDie and FindShaderOrDie later look shaders up by
 * name, and neither ends the process.
 */
#include "gpu/gles/shader_manager.h"

#include <cstring>
#include <sstream>
#include <utility>

#include "base/logging.h"

namespace vexa {
namespace gles {

ShaderManager::ShaderManager(
    absl::Span<const FileToc* const> tables,
    absl::Span<const ShaderModification> modifications) {
  for (const FileToc* table : tables) {
    // Null tables are skipped; each table ends at its first entry with a null name.
    if (table == nullptr) continue;
    for (const FileToc* file = table; file->name != nullptr; ++file) {
      bool modified = false;
      for (const ShaderModification& modification : modifications) {
        // Every matching modification is applied, not just the first, so one file can yield
        // several variants; if two produce the same key, the later one is kept.
        if (modification.filename == file->name) {
          AddModifiedProgramIfValid(file, modification);
          modified = true;
        }
      }
      // An empty ShaderModification means the file name is the key, the type comes from the file
      // name, and there are no defines.
      if (!modified) AddModifiedProgramIfValid(file, ShaderModification());
    }
  }
}

void ShaderManager::AddModifiedProgramIfValid(
    const FileToc* file, const ShaderModification& modification) {
  const std::string key = modification.new_name.value_or(file->name);
  const ShaderType type =
      modification.new_type.value_or(GetShaderTypeFromFilename(file->name));
  // Entries with type NONE are dropped without any log line.
  if (type == ShaderType::NONE) return;

  // Shader files carry a NUL after their text; the text ends at the first.
  const absl::string_view source(file->data, std::strlen(file->data));
  Shader shader(type, source, modification.defines);
  if (shader.IsValid()) {
    // insert_or_assign replaces an earlier shader under the same key; the moved-from local then
    // holds id 0 and frees nothing.
    shaders_.insert_or_assign(key, std::move(shader));
    return;
  }
  // The message names both file and key, since a variant's key differs from its file name.
  std::ostringstream message;
  message << "Failed to load shader from filename '" << file->name << "' as '"
          << key << "'.\n"
          << "Attempted to compile and link shader as type: " << ToString(type)
          << "\n";
  if (!modification.defines.empty()) {
    message << "Defines:\n";
    for (const ShaderDefineDirective& define : modification.defines) {
      message << define.name << ": " << define.value << "\n";
    }
  }
  message << "Info Log:\n" << shader.info_log();
  LOG(ERROR) << message.str();
}

Shader* ShaderManager::Find(absl::string_view name) {
  const auto it = shaders_.find(name);
  return it == shaders_.end() ? nullptr : &it->second;
}

ShaderProgram ShaderManager::CreateProgramOrDie(
    const std::vector<absl::string_view>& names) {
  std::vector<const Shader*> shaders;
  shaders.reserve(names.size());
  for (absl::string_view name : names) {
    const Shader* shader = Find(name);
    if (shader == nullptr) {
      LOG(ERROR) << "Map key not found: " << name;
      // Returns before building any program, so a missing name causes no GL call.
      return ShaderProgram();
    }
    shaders.push_back(shader);
  }
  ShaderProgram program(shaders);
  if (!program.IsValid()) LOG(ERROR) << "Invalid shader program";
  return program;
}

const Shader* FindShaderOrDie(const ShaderMap& shaders,
                              absl::string_view name) {
  const auto it = shaders.find(name);
  if (it != shaders.end()) return &it->second;
  LOG(ERROR) << "Could not find shader: " << name;
  // Allocated once and never freed, so the returned pointer stays valid for the whole process; it
  // has id 0, so a program linked with it fails.
  static const Shader* const empty = new Shader();
  return empty;
}

}  // namespace gles
}  // namespace vexa
