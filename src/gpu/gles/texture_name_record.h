// The names of the textures a GPU service owns, noted while the service is
// built, so that a call can refuse a host record that names one of them: a
// service drawing into (or reading while it draws) its own intermediate
// because a host passed its name would spoil its later frames.
//
//   std::vector<GLuint> own;
//   {
//     ScopedTextureNameRecord record(&own);
//     ... build every texture of the service ...
//   }
//   if (absl::c_linear_search(own, host.id)) ... refuse ...
//
// Only textures made through Texture2D and Texture3D are noted (every
// texture the services keep); a name deleted while the record lives is
// taken out again.
#ifndef VEXA_GPU_GLES_TEXTURE_NAME_RECORD_H_
#define VEXA_GPU_GLES_TEXTURE_NAME_RECORD_H_

#include <GLES3/gl3.h>

#include <vector>

namespace vexa {
namespace gles {

class ScopedTextureNameRecord {
 public:
  // Until destroyed, textures made on the calling thread add their names to
  // `names` and textures deleted remove theirs. The innermost of nested
  // records is the one written.
  explicit ScopedTextureNameRecord(std::vector<GLuint>* names);
  ScopedTextureNameRecord(const ScopedTextureNameRecord&) = delete;
  ScopedTextureNameRecord& operator=(const ScopedTextureNameRecord&) = delete;
  ~ScopedTextureNameRecord();

 private:
  std::vector<GLuint>* previous_;
};

namespace internal {

// Called by the texture owners when they make or delete a name.
void NoteTextureMade(GLuint name);
void NoteTextureDeleted(GLuint name);

}  // namespace internal
}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_TEXTURE_NAME_RECORD_H_
