#include "gpu/gles/texture_name_record.h"

#include <algorithm>

namespace vexa {
namespace gles {
namespace {

thread_local std::vector<GLuint>* recording = nullptr;

}  // namespace

ScopedTextureNameRecord::ScopedTextureNameRecord(std::vector<GLuint>* names)
    : previous_(recording) {
  recording = names;
}

ScopedTextureNameRecord::~ScopedTextureNameRecord() { recording = previous_; }

namespace internal {

void NoteTextureMade(GLuint name) {
  if (recording != nullptr) recording->push_back(name);
}

void NoteTextureDeleted(GLuint name) {
  if (recording == nullptr) return;
  recording->erase(std::remove(recording->begin(), recording->end(), name),
                   recording->end());
}

}  // namespace internal
}  // namespace gles
}  // namespace vexa
