#include "gpu/gles/texture_name_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "gpu/gles/current_context.h"
#include "gpu/gles/gl_test_fixture.h"
#include "gpu/gles/texture_2d.h"
#include "gpu/gles/texture_3d.h"

namespace vexa {
namespace gles {

// For failure messages (found by argument-dependent lookup, so outside the
// unnamed namespace).
void PrintTo(TextureNameRecord::Owner owner, std::ostream* os) {
  static const char* const kNames[] = {"kNone", "kThis", "kAnother"};
  *os << kNames[static_cast<int>(owner)];
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Owner = TextureNameRecord::Owner;

class TextureNameRecordTest : public GlTest {};

// A record's names are those of the textures made while a scope of it lived
// and not deleted since, whenever the deletion came: a name left behind
// would refuse the host texture GL gives that name next. Textures made
// outside every scope are the host's.
TEST_F(TextureNameRecordTest, TexturesMadeInAScopeAreRecordedUntilDeleted) {
  const struct {
    const char* name;
    bool deleted_in_scope;
  } cases[] = {{"deleted after the scope ended", false},
               {"made and deleted in the scope", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextureNameRecord service([] { return true; });
    TextureNameRecord other([] { return true; });
    std::optional<Texture2D> kept, deleted;
    std::optional<Texture3D> volume;
    GLuint deleted_name = 0;
    {
      const ScopedTextureNameRecord recording(&service);
      kept.emplace(GL_R8, 4, 4, 1);
      deleted.emplace(GL_RGBA8, 4, 4, 1);
      volume.emplace(GL_RGBA16F, 2, 2, 2, 1);
      deleted_name = deleted->id();
      if (c.deleted_in_scope) deleted.reset();
    }
    ASSERT_NE(deleted_name, 0u);
    EXPECT_EQ(service.Whose(deleted_name),
              c.deleted_in_scope ? Owner::kNone : Owner::kThis);
    deleted.reset();
    EXPECT_THAT(service.Names(), UnorderedElementsAre(kept->id(), volume->id()));
    EXPECT_EQ(service.Whose(deleted_name), Owner::kNone);
    EXPECT_EQ(other.Whose(deleted_name), Owner::kNone);
    EXPECT_EQ(service.Whose(kept->id()), Owner::kThis);
    EXPECT_EQ(other.Whose(kept->id()), Owner::kAnother);
    EXPECT_EQ(other.Whose(volume->id()), Owner::kAnother);
    // Made outside every scope, whatever name GL gives it.
    const Texture2D host(GL_RGBA8, 4, 4, 1);
    EXPECT_EQ(service.Whose(host.id()), Owner::kNone);
    EXPECT_EQ(other.Whose(host.id()), Owner::kNone);
    EXPECT_THAT(other.Names(), IsEmpty());
  }
}

// Another record is asked whether its context is the current one only when
// it holds the name looked up; a record whose context is gone (its handle
// now another context's) holds the names of nothing.
TEST_F(TextureNameRecordTest, AnotherRecordIsAskedAboutItsContextOnlyOnAMatch) {
  int asked = 0;
  bool in_its_context = true;
  TextureNameRecord other([&] {
    ++asked;
    return in_its_context;
  });
  TextureNameRecord service([] { return true; });
  std::optional<Texture2D> others;
  {
    const ScopedTextureNameRecord recording(&other);
    others.emplace(GL_R8, 4, 4, 1);
  }
  const Texture2D host(GL_R8, 4, 4, 1);
  EXPECT_EQ(service.Whose(host.id()), Owner::kNone);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(service.Whose(others->id()), Owner::kAnother);
  EXPECT_EQ(asked, 1);
  in_its_context = false;
  EXPECT_EQ(service.Whose(others->id()), Owner::kNone);
  EXPECT_EQ(asked, 2);
}

// Names mean textures only in their context: a record made in another
// context is not looked at, and a deletion in this context leaves its
// names alone (they go with the record).
TEST_F(TextureNameRecordTest, RecordsOfAnotherContextAreNeitherSeenNorChanged) {
  int asked = 0;
  std::optional<TextureNameRecord> elsewhere;
  std::optional<Texture2D> texture;
  {
    const testing::ScopedOtherContext other_context;
    elsewhere.emplace([&] {
      ++asked;
      return true;
    });
    const ScopedTextureNameRecord recording(&*elsewhere);
    texture.emplace(GL_R8, 4, 4, 1);
  }
  const GLuint name = texture->id();
  {
    // Its context is gone with it.
    const ScopedAbandonGlNames abandon;
    texture.reset();
  }
  TextureNameRecord service([] { return true; });
  EXPECT_EQ(service.Whose(name), Owner::kNone);
  EXPECT_EQ(asked, 0);
  internal::NoteTextureDeleted(name);
  EXPECT_THAT(elsewhere->Names(), ElementsAre(name));
}

}  // namespace
}  // namespace gles
}  // namespace vexa
