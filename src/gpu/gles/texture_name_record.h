// The names of the textures the library's GPU services own, known to every
// service made in the same context, so that a call can refuse a host record
// that names one of them: a service drawing into (or reading while it
// draws) an intermediate texture of its own, or of another instance, because
// a host passed its name would spoil that instance's later frames.
//
//   TextureNameRecord textures([this] { return InCreatingContext(); });
//   {
//     ScopedTextureNameRecord recording(&textures);
//     ... build every texture of the service ...
//   }
//   if (textures.Whose(host.id) != TextureNameRecord::Owner::kNone) ... refuse
//
// The records of all instances live in one table of the process, each under
// the EGL context current when it was made: a name means a texture only in
// its context (services on other threads are in other contexts; a context
// sharing names with another is not seen, since its handle differs). Only
// textures made through Texture2D and Texture3D are noted (every texture
// the services keep). A name the library deletes, at any time, leaves the
// records of the current context, so that GL giving it to a host texture
// later does not make that texture refused.
#ifndef VEXA_GPU_GLES_TEXTURE_NAME_RECORD_H_
#define VEXA_GPU_GLES_TEXTURE_NAME_RECORD_H_

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include <functional>
#include <vector>

#include "absl/container/flat_hash_set.h"

namespace vexa {
namespace gles {

// The texture names of one service instance, registered in the process's
// table from construction to destruction.
class TextureNameRecord {
 public:
  // Whose texture a name is, as the record asked sees it.
  enum class Owner {
    kNone,     // no service's of this context: the host's
    kThis,     // this record's instance's
    kAnother,  // another instance's, made in the current context
  };

  // An empty record of the EGL context current now. `in_creating_context`
  // is asked only with that context's handle current and only when a name
  // looked up by another record is one of this record's: it tells whether
  // the current context is the one this record was made in, and not a later
  // one that EGL gave the destroyed context's handle (where these names mean
  // nothing). It may query GL, and must not use the records.
  explicit TextureNameRecord(std::function<bool()> in_creating_context);
  TextureNameRecord(const TextureNameRecord&) = delete;
  TextureNameRecord& operator=(const TextureNameRecord&) = delete;
  ~TextureNameRecord();

  // Whose texture `name` is, for a call of this record's instance, which
  // runs in the context the record was made in (its handle is taken for the
  // current one's). One lookup per record of that handle; GL is asked
  // something only when another record holds the name.
  Owner Whose(GLuint name) const;

  // The names recorded now, in no order.
  std::vector<GLuint> Names() const;

 private:
  friend class ScopedTextureNameRecord;
  friend struct TextureNameTable;

  EGLContext context_;
  std::function<bool()> in_creating_context_;
  // Guarded by the table's mutex.
  absl::flat_hash_set<GLuint> names_;
};

class ScopedTextureNameRecord {
 public:
  // Until destroyed, textures made on the calling thread add their names to
  // `record`. The innermost of nested scopes is the one written.
  explicit ScopedTextureNameRecord(TextureNameRecord* record);
  ScopedTextureNameRecord(const ScopedTextureNameRecord&) = delete;
  ScopedTextureNameRecord& operator=(const ScopedTextureNameRecord&) = delete;
  ~ScopedTextureNameRecord();

 private:
  TextureNameRecord* previous_;
};

namespace internal {

// Called by the texture owners when they make or delete a name (with the
// context it belongs to current).
void NoteTextureMade(GLuint name);
void NoteTextureDeleted(GLuint name);

}  // namespace internal
}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_TEXTURE_NAME_RECORD_H_
