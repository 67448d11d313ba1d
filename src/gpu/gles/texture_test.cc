/*
 * Tests Texture2D, Texture3D and their non-owning refs against a live GL context. They cover
 * refusals of bad extents, of storage beyond GL's limits and of formats the driver rejects, the
 * storage and unbound targets left after creation, ownership through moves and destruction, and
 * silent destruction when no context is current or names are abandoned. GlCallCount brackets each
 * step that must make no GL call, and ScopedLogCapture pins the exact ERROR lines. Tests that make
 * raw GL names delete those names themselves before returning.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "base/logging.h"
#include "gpu/gles/current_context.h"
#include "gpu/gles/get.h"
#include "gpu/gles/gl_call_counter_for_test.h"
#include "gpu/gles/gl_test_fixture.h"
#include "gpu/gles/framebuffer.h"
#include "gpu/gles/sampler.h"
#include "gpu/gles/screen_space_rect.h"
#include "gpu/gles/shader.h"
#include "gpu/gles/shader_program.h"
#include "gpu/gles/texture_2d.h"
#include "gpu/gles/texture_3d.h"

namespace vexa {
namespace gles {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::GlCallCount;

class TextureTest : public GlTest {};

TEST_F(TextureTest, NonPositiveExtentsGiveAnEmptyTextureWithoutAGlCall) {
  struct Case {
    const char* name;
    int width, height, depth;  // depth < 0: a 2D texture
    const char* message;
  };
  const Case cases[] = {
      {"2D 0x5", 0, 5, -1, "Texture2D requires positive extents."},
      {"2D 5x0", 5, 0, -1, "Texture2D requires positive extents."},
      {"2D -1x5", -1, 5, -1, "Texture2D requires positive extents."},
      {"3D 4x4x0", 4, 4, 0, "Texture3D requires positive extents."},
      {"3D 0x4x4", 0, 4, 4, "Texture3D requires positive extents."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    // Zero calls means the refusal comes before any allocation, even before the limit query
    // AllocateTextureStorage begins with.
    const int calls = GlCallCount();
    if (c.depth < 0) {
      Texture2D texture(GL_RGBA8, c.width, c.height, 1);
      EXPECT_FALSE(texture.IsValid());
      EXPECT_EQ(texture.internal_format(), 0u);
      // A refused texture keeps the empty state (format 0, zero extents), not the extents it was
      // asked for.
      EXPECT_EQ(texture.extents(), Eigen::Vector2i(0, 0));
    } else {
      Texture3D texture(GL_RGBA8, c.width, c.height, c.depth, 1);
      EXPECT_FALSE(texture.IsValid());
      EXPECT_EQ(texture.extents(), Eigen::Vector3i(0, 0, 0));
    }
    EXPECT_EQ(GlCallCount(), calls);
    EXPECT_THAT(log.lines(), ElementsAre(c.message));
  }
}

TEST_F(TextureTest, CreationRecordsItsStorageAndLeavesTheTargetUnbound) {
  GLuint previous[2];
  // The test binds names of its own first, so a zero binding afterwards shows that creation
  // unbinds its target rather than leaving an earlier binding in place; the earlier bindings are
  // not restored.
  glGenTextures(2, previous);
  glBindTexture(GL_TEXTURE_2D, previous[0]);
  glBindTexture(GL_TEXTURE_3D, previous[1]);

  // Two levels fit a 3x7 texture: halving the largest side gives 7, 3, 1, so WithinLimits accepts
  // up to three.
  Texture2D texture(GL_RG16F, 3, 7, 2);
  ASSERT_TRUE(texture.IsValid());
  EXPECT_EQ(texture.internal_format(), static_cast<GLenum>(GL_RG16F));
  EXPECT_EQ(texture.width(), 3);
  EXPECT_EQ(texture.height(), 7);
  EXPECT_EQ(texture.mipmap_levels(), 2);
  EXPECT_EQ(texture.channels(), 2);
  EXPECT_EQ(texture.ref().id(), texture.id());
  EXPECT_EQ(Get<unsigned int>(GL_TEXTURE_BINDING_2D), 0u);

  Texture3D volume(GL_RGBA16F, Eigen::Vector3i(2, 3, 4), 1);
  ASSERT_TRUE(volume.IsValid());
  EXPECT_EQ(volume.extents(), Eigen::Vector3i(2, 3, 4));
  EXPECT_EQ(volume.depth(), 4);
  EXPECT_EQ(volume.channels(), 4);
  EXPECT_EQ(Get<unsigned int>(GL_TEXTURE_BINDING_3D), 0u);

  // The storage GL holds is what the object says.
  texture.Bind();
  GLint format = 0;
  // Read through the texture's own binding, this reports the storage GL holds rather than the
  // object's copy of it; it must equal the 2 levels asked for.
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_LEVELS, &format);
  EXPECT_EQ(format, 2);
  Texture2D::UnbindAll();
  EXPECT_EQ(Get<unsigned int>(GL_TEXTURE_BINDING_2D), 0u);
  glDeleteTextures(2, previous);
}

TEST_F(TextureTest, StorageBeyondTheLimitsIsRefusedWithoutAGlError) {
  // One past each maximum, taken from the same queries WithinLimits makes.
  const int too_wide = Get<int>(GL_MAX_TEXTURE_SIZE) + 1;
  const int too_deep = Get<int>(GL_MAX_3D_TEXTURE_SIZE) + 1;
  struct Case {
    const char* name;
    int width, height, depth;  // depth < 0: a 2D texture
    int levels;
  };
  const Case cases[] = {{"2D too wide", too_wide, 1, -1, 1},
                        {"3D too deep", 1, 1, too_deep, 1},
                        {"more levels than halvings", 4, 4, -1, 4},
                        {"no level", 4, 4, -1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    bool valid = true;
    if (c.depth < 0) {
      valid = Texture2D(GL_RGBA8, c.width, c.height, c.levels).IsValid();
    } else {
      valid = Texture3D(GL_R8, c.width, c.height, c.depth, c.levels).IsValid();
    }
    EXPECT_FALSE(valid);
    EXPECT_THAT(log.text(), HasSubstr("Texture storage beyond GL's limits"));
    // The limits are checked by query before glGenTextures, so GL never sees the request and
    // records no error.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

TEST_F(TextureTest, StorageTheDriverRefusesLeavesAnEmptyTexture) {
  ScopedLogCapture log;
  // Not a sized format at all.
  Texture2D texture(GL_RGBA, 4, 4, 1);
  EXPECT_FALSE(texture.IsValid());
  EXPECT_EQ(texture.width(), 0);
  // Describe builds this line: the extents, the format in hex, and the level count, with "levels"
  // even for one.
  EXPECT_THAT(log.lines(), ElementsAre("GL refused the storage of a 4x4 "
                                       "texture of internal format 0x1908 "
                                       "(1 levels)."));
  // AllocateTextureStorage unbinds the target before it looks at GL_TEXTURE_IMMUTABLE_FORMAT, so
  // the refusal path also leaves nothing bound.
  EXPECT_EQ(Get<unsigned int>(GL_TEXTURE_BINDING_2D), 0u);
  // GL's own record of the refused request is left for the caller.
  EXPECT_NE(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// An error the host left pending is neither taken for the library's own nor
// taken away from the host.
TEST_F(TextureTest, AnErrorTheCallerLeftPendingSurvivesCreation) {
  glEnable(0);  // GL_INVALID_ENUM, pending
  Texture2D texture(GL_RGBA8, 4, 4, 1);
  Texture3D volume(GL_RGBA16F, 2, 2, 2, 1);
  EXPECT_TRUE(texture.IsValid());
  EXPECT_TRUE(volume.IsValid());
  // Success is told by GL_TEXTURE_IMMUTABLE_FORMAT, not glGetError, which is why both textures are
  // valid while the flag stays set.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
}

// Makes one owner of each kind, destroys them all while a `Scope` lives and
// expects that to make no GL call; the names remain (deleted here after).
template <typename Scope>
void ExpectOwnersDestroyedInScopeMakeNoGlCall() {
  const char* const kVertex =
      "#version 300 es\nvoid main() { gl_Position = vec4(0.0); }\n";
  const char* const kFragment =
      "#version 300 es\nprecision mediump float;\nout vec4 c;\n"
      "void main() { c = vec4(1.0); }\n";
  // One owner of each GL object kind the library makes, so every kind's destructor runs under the
  // same scope.
  auto texture = std::make_unique<Texture2D>(GL_RGBA8, 4, 4, 1);
  auto volume = std::make_unique<Texture3D>(GL_R8, 2, 2, 2, 1);
  auto framebuffer = std::make_unique<Framebuffer>();
  auto sampler = std::make_unique<Sampler>(NearestClampToEdge());
  auto rect = std::make_unique<ScreenSpaceRect>(-1.0f, -1.0f, 2.0f, 2.0f);
  auto vertex = std::make_unique<Shader>(ShaderType::VERTEX_SHADER, kVertex);
  auto fragment =
      std::make_unique<Shader>(ShaderType::FRAGMENT_SHADER, kFragment);
  const Shader* stages[] = {vertex.get(), fragment.get()};
  auto program = std::make_unique<ShaderProgram>(stages);
  // Every owner must hold a real name; an empty one would be silent for having nothing to delete,
  // and the check below would prove nothing.
  ASSERT_TRUE(texture->IsValid() && volume->IsValid() &&
              framebuffer->IsValid() && sampler->IsValid() &&
              rect->IsValid() && program->IsValid());
  // The names are copied now because the owners are reset inside the scope, while the names are
  // checked and deleted after it.
  const GLuint textures[] = {texture->id(), volume->id()};
  const GLuint fbo = static_cast<GLuint>(framebuffer->id());
  framebuffer->Bind();  // a framebuffer name is one once bound
  Framebuffer::UnbindAll();
  const GLuint sampler_id = sampler->id();
  const GLuint program_id = program->id();
  {
    const Scope scope;
    // Counted after the scope is made, so any call the scope itself makes is not charged to the
    // destructors.
    const int calls = GlCallCount();
    texture.reset();
    volume.reset();
    framebuffer.reset();
    sampler.reset();
    rect.reset();
    program.reset();
    vertex.reset();
    fragment.reset();
    EXPECT_EQ(GlCallCount(), calls);
  }
  // The names outlived their owners, so the test deletes each one itself to leave the context as
  // it found it.
  for (GLuint name : textures) {
    EXPECT_TRUE(glIsTexture(name));
    glDeleteTextures(1, &name);
  }
  EXPECT_TRUE(glIsFramebuffer(fbo));
  glDeleteFramebuffers(1, &fbo);
  EXPECT_TRUE(glIsSampler(sampler_id));
  glDeleteSamplers(1, &sampler_id);
  EXPECT_TRUE(glIsProgram(program_id));
  glDeleteProgram(program_id);
}

// Without a current context no GL call may be made: every owner of GL names
// keeps its names (freed with their context) instead of calling GL.
TEST_F(TextureTest, DestructionWithoutAContextMakesNoGlCall) {
  ExpectOwnersDestroyedInScopeMakeNoGlCall<testing::ScopedNoCurrentContext>();
}

// With names abandoned (a service destroyed in a context other than its
// own, where the same names may be another owner's objects) the owners call
// no GL even though a context is current; once the scope ends they delete
// again.
TEST_F(TextureTest, DestructionWithNamesAbandonedMakesNoGlCall) {
  ExpectOwnersDestroyedInScopeMakeNoGlCall<ScopedAbandonGlNames>();
  // A texture made after the scope ends is deleted by its owner again, which glIsTexture turning
  // false shows.
  auto after = std::make_unique<Texture2D>(GL_R8, 1, 1, 1);
  const GLuint name = after->id();
  ASSERT_TRUE(glIsTexture(name));
  after.reset();
  EXPECT_FALSE(glIsTexture(name));
}

TEST_F(TextureTest, MovesTransferOwnershipAndDeleteTheReplacedTexture) {
  Texture2D a(GL_RGBA8, 4, 2, 1);
  Texture2D b(GL_R8, 1, 1, 1);
  const GLuint a_id = a.id();
  const GLuint b_id = b.id();

  // Move construction takes the name and the description and leaves the source empty, with format
  // 0 and zero extents.
  Texture2D c(std::move(a));
  EXPECT_EQ(c.id(), a_id);
  EXPECT_EQ(c.extents(), Eigen::Vector2i(4, 2));
  EXPECT_FALSE(a.IsValid());
  EXPECT_EQ(a.extents(), Eigen::Vector2i(0, 0));
  EXPECT_EQ(a.internal_format(), 0u);

  // Move assignment deletes the texture b held before it takes c's, so b's old name no longer
  // names a texture.
  b = std::move(c);
  EXPECT_FALSE(glIsTexture(b_id));
  EXPECT_EQ(b.id(), a_id);
  EXPECT_EQ(b.internal_format(), static_cast<GLenum>(GL_RGBA8));
  EXPECT_FALSE(c.IsValid());
  EXPECT_EQ(c.extents(), Eigen::Vector2i(0, 0));

  // A self-move through a reference leaves b with its name.
  Texture2D& self = b;
  b = std::move(self);
  EXPECT_EQ(b.id(), a_id);

  {
    Texture3D v(GL_R8, 1, 1, 1, 1);
    Texture3D w(GL_R8, 2, 2, 2, 1);
    const GLuint v_id = v.id();
    const GLuint w_id = w.id();
    // Texture3D follows the same rules: w's old texture is deleted and v is left with zero
    // extents.
    w = std::move(v);
    EXPECT_FALSE(glIsTexture(w_id));
    EXPECT_EQ(w.id(), v_id);
    EXPECT_EQ(v.extents(), Eigen::Vector3i(0, 0, 0));
  }
}

TEST_F(TextureTest, DestructionDeletesOnlyOwnedTextures) {
  GLuint id = 0;
  {
    Texture2D texture(GL_RGBA8, 1, 1, 1);
    id = texture.id();
    EXPECT_TRUE(glIsTexture(id));
  }
  EXPECT_FALSE(glIsTexture(id));

  // The counter sees the library's calls (so its silence below means
  // something).
  int calls = GlCallCount();
  { Texture2D counted(GL_R8, 1, 1, 1); }
  EXPECT_GT(GlCallCount(), calls);

  Texture2D empty;
  calls = GlCallCount();
  { Texture2D moved_into_nothing(std::move(empty)); }
  EXPECT_EQ(GlCallCount(), calls);
}

TEST_F(TextureTest, ReferencesDescribeTexturesTheyDoNotOwn) {
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glBindTexture(GL_TEXTURE_2D, 0);
  {
    // A ref takes any format and extents without asking GL: here 640x480 RGBA16F describes a name
    // that has no storage at all.
    const Texture2DRef ref(id, GL_RGBA16F, 640, 480, 1);
    EXPECT_TRUE(ref.IsValid());
    EXPECT_EQ(ref.extents(), Eigen::Vector2i(640, 480));
    EXPECT_EQ(ref.channels(), 4);
    // The same name wrapped as a 3D ref; the handle never checks the texture's real target.
    const Texture3DRef volume(id, GL_RG8, 2, 3, 4, 1);
    EXPECT_EQ(volume.depth(), 4);
    EXPECT_EQ(volume.kTextureTarget, static_cast<GLenum>(GL_TEXTURE_3D));
  }
  // The refs are gone and the texture remains, so the test deletes it itself.
  EXPECT_TRUE(glIsTexture(id));
  EXPECT_FALSE(Texture2DRef().IsValid());
  // TextureExternalRef is built from a name alone and carries the external-image target.
  EXPECT_EQ(TextureExternalRef(id).kTextureTarget,
            static_cast<GLenum>(GL_TEXTURE_EXTERNAL_OES));
  glDeleteTextures(1, &id);
}

}  // namespace
}  // namespace gles
}  // namespace vexa
