/*
 * Tests Buffer, ScreenSpaceRect and TextureSpaceFromNdc against the live GL context of the GlTest
 * fixture. The Buffer checks cover construction from bytes, the bindings an upload must leave
 * alone, immutable storage through the extension, Bind and UnbindAll, and moves. Contents reads a
 * buffer back by mapping it on GL_COPY_WRITE_BUFFER, a target the code under test does not use, so
 * reading never disturbs the bindings being checked. A GlCallCount snapshot together with
 * ScopedLogCapture shows that refused input makes no GL call and logs only the expected line.
 */
#include "gpu/gles/buffer.h"

#include <GLES2/gl2ext.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "gpu/egl/get_proc_address.h"
#include "gpu/gles/get.h"
#include "gpu/gles/gl_call_counter_for_test.h"
#include "gpu/gles/gl_test_fixture.h"
#include "gpu/gles/screen_space_rect.h"
#include "gpu/gles/transforms.h"

namespace vexa {
namespace gles {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::GlCallCount;

class BufferTest : public GlTest {
 protected:
  // The bytes GL holds for `buffer`, copied out through the copy-write
  // target (so the bindings the code under test uses stay as they are).
  static std::vector<uint8_t> Contents(const Buffer& buffer) {
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer.id());
    // Maps the whole buffer for reading. If the map returns null, the vector stays zero-filled, so
    // a failed map shows up as wrong bytes in the test rather than a crash.
    const void* mapped = glMapBufferRange(GL_COPY_WRITE_BUFFER, 0,
                                          buffer.size(), GL_MAP_READ_BIT);
    std::vector<uint8_t> bytes(static_cast<size_t>(buffer.size()));
    if (mapped != nullptr) std::memcpy(bytes.data(), mapped, bytes.size());
    glUnmapBuffer(GL_COPY_WRITE_BUFFER);
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    return bytes;
  }
};

// The call count is taken before construction, so an equal count afterwards shows that the empty
// span was refused before any GL call. The log must hold exactly the one ERROR line.
TEST_F(BufferTest, EmptyDataGivesAnInvalidBufferWithoutAGlCall) {
  ScopedLogCapture log;
  const int calls = GlCallCount();
  Buffer buffer({}, {0, GL_STATIC_DRAW});
  EXPECT_FALSE(buffer.IsValid());
  EXPECT_EQ(buffer.size(), 0);
  EXPECT_EQ(GlCallCount(), calls);
  EXPECT_THAT(log.lines(),
              ElementsAre("Attempted to construct OpenGL Buffer from empty "
                          "src_data"));
}

TEST_F(BufferTest, UploadsThroughCopyReadAndKeepsTheCallersBindings) {
  GLuint other[2];
  // Binds buffers the test owns at GL_COPY_READ_BUFFER and GL_ARRAY_BUFFER. The checks at the end
  // can then tell whether the upload restored the copy-read binding and left the array binding
  // untouched.
  glGenBuffers(2, other);
  glBindBuffer(GL_COPY_READ_BUFFER, other[0]);
  glBindBuffer(GL_ARRAY_BUFFER, other[1]);

  const uint8_t one[] = {42};
  // One byte is the smallest upload the constructor accepts; its size() must be 1.
  Buffer tiny(one, {0, GL_STATIC_DRAW});
  ASSERT_TRUE(tiny.IsValid());
  EXPECT_EQ(tiny.size(), 1);
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  Buffer buffer(bytes, {GL_MAP_READ_BIT, GL_DYNAMIC_DRAW});
  // The flags are kept as given even with a non-zero usage, and map_access() is 0 right after
  // construction.
  EXPECT_EQ(buffer.flags(), static_cast<GLbitfield>(GL_MAP_READ_BIT));
  EXPECT_EQ(buffer.map_access(), 0u);
  EXPECT_THAT(Contents(buffer), ElementsAreArray(bytes));
  EXPECT_THAT(Contents(tiny), ElementsAre(42));

  // Both of the test's own names must still be bound after two uploads.
  EXPECT_EQ(Get<unsigned int>(GL_COPY_READ_BUFFER_BINDING), other[0]);
  EXPECT_EQ(Get<unsigned int>(GL_ARRAY_BUFFER_BINDING), other[1]);
  glBindBuffer(GL_COPY_READ_BUFFER, 0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDeleteBuffers(2, other);
}

TEST_F(BufferTest, ImmutableStorageGoesThroughTheExtension) {
  // Without the extension the test fails here instead of passing on the glBufferData path.
  ASSERT_TRUE(Buffer::SupportsBufferStorageEXT());
  EXPECT_NE(gpu::internal::GetProcAddress("glBufferStorageEXT"), nullptr);
  const uint8_t bytes[] = {9, 8, 7};
  Buffer buffer(bytes, {GL_MAP_READ_BIT, /*usage=*/0});
  ASSERT_TRUE(buffer.IsValid());
  glBindBuffer(GL_COPY_WRITE_BUFFER, buffer.id());
  GLint immutable = GL_FALSE;
  // An immutable-storage flag of GL_TRUE shows that usage 0 went through glBufferStorageEXT.
  glGetBufferParameteriv(GL_COPY_WRITE_BUFFER, GL_BUFFER_IMMUTABLE_STORAGE_EXT,
                         &immutable);
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  EXPECT_EQ(immutable, GL_TRUE);
  EXPECT_THAT(Contents(buffer), ElementsAre(9, 8, 7));
}

TEST_F(BufferTest, BindAndMoves) {
  const uint8_t bytes[] = {1, 2};
  Buffer a(bytes, {0, GL_STATIC_DRAW});
  Buffer b(bytes, {0, GL_STATIC_DRAW});
  a.Bind(Buffer::UNIFORM_BUFFER);
  EXPECT_EQ(Get<unsigned int>(GL_UNIFORM_BUFFER_BINDING), a.id());
  Buffer::UnbindAll(Buffer::UNIFORM_BUFFER);
  EXPECT_EQ(Get<unsigned int>(GL_UNIFORM_BUFFER_BINDING), 0u);

  const GLuint a_id = a.id();
  const GLuint b_id = b.id();
  // Move-assignment deletes b's old name, so glIsBuffer turns false. It also hands over a's id and
  // a's size of 2, and leaves a at id 0 and size 0.
  b = std::move(a);
  EXPECT_FALSE(glIsBuffer(b_id));
  EXPECT_EQ(b.id(), a_id);
  EXPECT_EQ(b.size(), 2);
  EXPECT_FALSE(a.IsValid());
  EXPECT_EQ(a.size(), 0);
  Buffer c(std::move(b));
  EXPECT_EQ(c.id(), a_id);
  EXPECT_EQ(b.id(), 0u);
}

TEST_F(BufferTest, ScreenSpaceRectHoldsTheFourCorners) {
  GLuint previous = 0;
  // A vertex array of the test's own is bound so that the check after construction shows
  // ScreenSpaceRect restored it.
  glGenVertexArrays(1, &previous);
  glBindVertexArray(previous);
  ScreenSpaceRect rect(-1.0f, -1.0f, 2.0f, 2.0f);
  ASSERT_TRUE(rect.IsValid());
  EXPECT_EQ(Get<unsigned int>(GL_VERTEX_ARRAY_BINDING), previous);
  const std::vector<uint8_t> bytes = Contents(rect.vertex_buffer());
  // Four corners, two floats each, four bytes per float: 4 * 2 * 4 = 32 bytes.
  ASSERT_EQ(bytes.size(), 32u);
  float corners[8];
  std::memcpy(corners, bytes.data(), sizeof(corners));
  // The corners come in the order (x, y), (x+w, y), (x, y+h), (x+w, y+h). For origin -1, -1 and
  // size 2, 2 this gives -1,-1 then 1,-1 then -1,1 then 1,1.
  EXPECT_THAT(corners, ElementsAre(-1, -1, 1, -1, -1, 1, 1, 1));

  // An offset quad keeps its origin and size.
  ScreenSpaceRect small(0.25f, -0.5f, 0.5f, 1.0f);
  // With origin 0.25, -0.5 and size 0.5, 1: the right edge is 0.25 + 0.5 = 0.75 and the top edge
  // is -0.5 + 1 = 0.5.
  std::memcpy(corners, Contents(small.vertex_buffer()).data(),
              sizeof(corners));
  EXPECT_THAT(corners,
              ElementsAre(0.25f, -0.5f, 0.75f, -0.5f, 0.25f, 0.5f, 0.75f, 0.5f));

  rect.SetAsVertexInput();
  GLint enabled = 0, size = 0, stride = 0;
  // Attribute 0 must be enabled, with 2 components and a stride of 8 bytes (two floats per
  // corner).
  glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
  glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
  EXPECT_EQ(enabled, GL_TRUE);
  EXPECT_EQ(size, 2);
  EXPECT_EQ(stride, 8);
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &previous);
}

TEST(TransformsTest, TextureSpaceFromNdcMapsTheCorners) {
  // The matrix maps NDC -1..1 onto 0..1 in x and y and leaves z unchanged. For example, (0, -0.5,
  // 0.25) becomes (0.5, 0.25, 0.25).
  const Eigen::Matrix4f m = TextureSpaceFromNdc();
  EXPECT_EQ(m * Eigen::Vector4f(-1, -1, 0, 1), Eigen::Vector4f(0, 0, 0, 1));
  EXPECT_EQ(m * Eigen::Vector4f(1, 1, 0, 1), Eigen::Vector4f(1, 1, 0, 1));
  EXPECT_EQ(m * Eigen::Vector4f(0, -0.5f, 0.25f, 1),
            Eigen::Vector4f(0.5f, 0.25f, 0.25f, 1));
  // Column-major: the translation sits in the last column's storage.
  EXPECT_EQ(m.data()[12], 0.5f);
  EXPECT_EQ(m.data()[13], 0.5f);
  // In column-major storage, index 3 is row 3 of column 0. A 0 there shows the translation was not
  // written in row-major order.
  EXPECT_EQ(m.data()[3], 0.0f);
}

}  // namespace
}  // namespace gles
}  // namespace vexa
