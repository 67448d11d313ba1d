#include "gpu/gles/texture_name_record.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "gpu/gles/current_context.h"

namespace vexa {
namespace gles {

namespace {

thread_local TextureNameRecord* recording = nullptr;

}  // namespace

// Every live record of the process. Services on different threads use
// different contexts, but a record is read by the calls of all instances of
// its context and written as textures come and go, so one mutex guards the
// list and every record's names.
struct TextureNameTable {
  std::mutex mutex;
  std::vector<TextureNameRecord*> records;

  // Never destroyed: a service may outlive the static destructors.
  static TextureNameTable& Get() {
    static TextureNameTable* const table = new TextureNameTable;
    return *table;
  }

  void Made(GLuint name) {
    if (recording == nullptr) return;
    const std::lock_guard<std::mutex> lock(mutex);
    recording->names_.insert(name);
  }

  // Not only the recording scope's: a texture can go long after the scope
  // that made it, and a name left recorded would refuse the host texture GL
  // gives it next.
  void Deleted(GLuint name) {
    const EGLContext current = CurrentContext();
    const std::lock_guard<std::mutex> lock(mutex);
    for (TextureNameRecord* record : records) {
      if (record->context_ == current) record->names_.erase(name);
    }
  }
};

TextureNameRecord::TextureNameRecord(std::function<bool()> in_creating_context)
    : context_(CurrentContext()),
      in_creating_context_(std::move(in_creating_context)) {
  TextureNameTable& table = TextureNameTable::Get();
  const std::lock_guard<std::mutex> lock(table.mutex);
  table.records.push_back(this);
}

// Whatever context is current: names abandoned with a context that is not
// current must not outlive the instance either.
TextureNameRecord::~TextureNameRecord() {
  TextureNameTable& table = TextureNameTable::Get();
  const std::lock_guard<std::mutex> lock(table.mutex);
  table.records.erase(
      std::remove(table.records.begin(), table.records.end(), this),
      table.records.end());
}

// The caller runs in this record's context, so its handle is the current
// one: asking EGL would cost more than the lookups (libglvnd checks for a
// fork with a system call on every eglGetCurrentContext).
TextureNameRecord::Owner TextureNameRecord::Whose(GLuint name) const {
  TextureNameTable& table = TextureNameTable::Get();
  const std::lock_guard<std::mutex> lock(table.mutex);
  if (names_.contains(name)) return Owner::kThis;
  for (const TextureNameRecord* other : table.records) {
    if (other == this || other->context_ != context_ ||
        !other->names_.contains(name)) {
      continue;
    }
    // Asked under the lock, so that the other instance cannot go meanwhile.
    // A record whose context is gone holds names of nothing here.
    if (other->in_creating_context_()) return Owner::kAnother;
  }
  return Owner::kNone;
}

std::vector<GLuint> TextureNameRecord::Names() const {
  TextureNameTable& table = TextureNameTable::Get();
  const std::lock_guard<std::mutex> lock(table.mutex);
  return std::vector<GLuint>(names_.begin(), names_.end());
}

ScopedTextureNameRecord::ScopedTextureNameRecord(TextureNameRecord* record)
    : previous_(recording) {
  recording = record;
}

ScopedTextureNameRecord::~ScopedTextureNameRecord() { recording = previous_; }

namespace internal {

void NoteTextureMade(GLuint name) { TextureNameTable::Get().Made(name); }

void NoteTextureDeleted(GLuint name) {
  TextureNameTable::Get().Deleted(name);
}

}  // namespace internal
}  // namespace gles
}  // namespace vexa
