/*
 * Exercises VertexArray under the GlTest fixture. It covers each validation rule being rejected
 * without a GL call, attribute state read back for implicit and explicit bindings, a late lookup
 * failure that deletes the array, and moves that transfer ownership. GlCallCount counts the GL
 * calls made, and ScopedLogCapture collects the logged lines. The fixture creates two buffers from
 * 64 zero bytes for every test.
 */
#include "gpu/gles/vertex_array.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "gpu/gles/get.h"
#include "gpu/gles/gl_call_counter_for_test.h"
#include "gpu/gles/gl_test_fixture.h"

namespace vexa {
namespace gles {
namespace {

using ::testing::ElementsAre;
using testing::GlCallCount;
using AttribFormat = VertexArray::AttribFormat;
using BufferBindingDesc = VertexArray::BufferBindingDesc;
using AttribBinding = VertexArray::AttribBinding;

class VertexArrayTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    const uint8_t bytes[64] = {};
    // Only the buffer names matter, since attribute pointers record them; the contents are never
    // read.
    buffer_ = std::make_unique<Buffer>(bytes, BufferCreationParams{0, GL_STATIC_DRAW});
    other_buffer_ =
        std::make_unique<Buffer>(bytes, BufferCreationParams{0, GL_STATIC_DRAW});
  }
  // The buffers are released before GlTest::TearDown, so their names are deleted before the
  // fixture's own teardown.
  void TearDown() override {
    buffer_.reset();
    other_buffer_.reset();
    GlTest::TearDown();
  }

  // Defaults to two unnormalized float components at relative offset 0.
  static AttribFormat Format(GLuint index, GLint components = 2) {
    return {index, components, GL_FLOAT, false, false, 0};
  }
  // Defaults to buffer_ with an 8-byte stride, the size of two floats.
  BufferBindingDesc Desc(GLuint index, GLintptr offset = 0) const {
    return {index, buffer_.get(), offset, 8};
  }

  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<Buffer> other_buffer_;
};

// Each validation rule, broken alone; the previous vertex array binding
// and every other piece of GL state stay untouched because no GL call is
// made.
TEST_F(VertexArrayTest, BrokenRulesGiveAnInvalidArrayWithoutAGlCall) {
  struct Case {
    const char* name;
    std::vector<AttribFormat> formats;
    std::vector<BufferBindingDesc> descs;
    std::vector<AttribBinding> bindings;
    const char* message;
  };
  // Each case breaks exactly one rule, and the number in its name is that rule's position in
  // BrokenRule's order. Later rules hold in each case, so the expected message can only come from
  // the rule that was broken.
  const Case cases[] = {
      {"1: duplicate attrib_index", {Format(0), Format(0)}, {Desc(0)}, {},
       "attrib_formats should not contain any duplicate values of "
       "attrib_index."},
      {"2: zero components", {Format(0, 0)}, {Desc(0)}, {},
       "AttribFormat::num_components be 1, 2, 3, or 4."},
      {"2: five components", {Format(0, 5)}, {Desc(0)}, {},
       "AttribFormat::num_components be 1, 2, 3, or 4."},
      {"3: duplicate binding_index", {Format(0)}, {Desc(0), Desc(0)}, {},
       "buffer_binding_descs should not contain any duplicate values of "
       "binding_index."},
      {"4: negative offset", {Format(0)}, {Desc(0, -1)}, {},
       "buffer_binding_descs requires that 'buffer' is not null and offset "
       "be non-negative."},
      {"4: null buffer", {Format(0)}, {{0, nullptr, 0, 8}}, {},
       "buffer_binding_descs requires that 'buffer' is not null and offset "
       "be non-negative."},
      {"5: duplicate attrib binding", {Format(0)}, {Desc(0)},
       {{0, 0}, {0, 0}},
       "attrib_bindings should not contain any duplicate values of "
       "attrib_index."},
      {"6: implicit binding missing", {Format(1)}, {Desc(0)}, {},
       "Each attrib_index must have a matching binding_index, whether "
       "specified implicitly or explicitly."},
      {"6: explicit binding missing", {Format(0)}, {Desc(0)}, {{0, 3}},
       "Each attrib_index must have a matching binding_index, whether "
       "specified implicitly or explicitly."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    // Comparing the call count before and after construction shows that validation stopped before
    // glGenVertexArrays.
    const int calls = GlCallCount();
    VertexArray vao(c.formats, c.descs, c.bindings);
    EXPECT_FALSE(vao.IsValid());
    EXPECT_EQ(GlCallCount(), calls);
    EXPECT_THAT(log.lines(), ElementsAre(c.message));
  }
}

// With no formats no rule can fail, so a name is still generated and the array is valid.
TEST_F(VertexArrayTest, EmptyDescriptionGivesAValidEmptyArray) {
  VertexArray vao({}, {}, {});
  EXPECT_TRUE(vao.IsValid());
}

TEST_F(VertexArrayTest, ImplicitBindingsFeedEachFormatFromItsOwnIndex) {
  // Binding a different array first shows that construction restores it, rather than leaving 0 or
  // the new array bound.
  GLuint previous = 0;
  glGenVertexArrays(1, &previous);
  glBindVertexArray(previous);
  const AttribFormat formats[] = {
      {0, 2, GL_FLOAT, false, false, 4},
      {1, 3, GL_UNSIGNED_BYTE, false, true, 0},
      {2, 1, GL_INT, true, false, 0},
  };
  // Attribute 1 reads the second buffer, and binding 2 passes stride 0, which GL reports back
  // unchanged.
  const BufferBindingDesc descs[] = {{0, buffer_.get(), 8, 16},
                                     {1, other_buffer_.get(), 0, 4},
                                     {2, buffer_.get(), 0, 0}};
  VertexArray vao(formats, descs, {});
  ASSERT_TRUE(vao.IsValid());
  EXPECT_EQ(Get<unsigned int>(GL_VERTEX_ARRAY_BINDING), previous);
  EXPECT_EQ(Get<unsigned int>(GL_ARRAY_BUFFER_BINDING), 0u);

  vao.Bind();
  struct Expected {
    GLuint index;
    GLint size, type, normalized, integer, stride;
    GLuint buffer;
    uintptr_t offset;
  };
  // Each offset is desc offset plus relative_offset, so attribute 0 reads 8 + 4 = 12. Only
  // attribute 1 reports normalized and only attribute 2 reports integer.
  const Expected expected[] = {
      {0, 2, GL_FLOAT, GL_FALSE, GL_FALSE, 16, buffer_->id(), 12},
      {1, 3, GL_UNSIGNED_BYTE, GL_TRUE, GL_FALSE, 4, other_buffer_->id(), 0},
      {2, 1, GL_INT, GL_FALSE, GL_TRUE, 0, buffer_->id(), 0},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.index);
    GLint v = 0;
    glGetVertexAttribiv(e.index, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &v);
    EXPECT_EQ(v, GL_TRUE);
    glGetVertexAttribiv(e.index, GL_VERTEX_ATTRIB_ARRAY_SIZE, &v);
    EXPECT_EQ(v, e.size);
    glGetVertexAttribiv(e.index, GL_VERTEX_ATTRIB_ARRAY_TYPE, &v);
    EXPECT_EQ(v, e.type);
    glGetVertexAttribiv(e.index, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &v);
    EXPECT_EQ(v, e.normalized);
    glGetVertexAttribiv(e.index, GL_VERTEX_ATTRIB_ARRAY_INTEGER, &v);
    EXPECT_EQ(v, e.integer);
    glGetVertexAttribiv(e.index, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &v);
    EXPECT_EQ(v, e.stride);
    glGetVertexAttribiv(e.index, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &v);
    EXPECT_EQ(static_cast<GLuint>(v), e.buffer);
    void* offset = nullptr;
    glGetVertexAttribPointerv(e.index, GL_VERTEX_ATTRIB_ARRAY_POINTER, &offset);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(offset), e.offset);
  }
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &previous);
}

// Attribute 0 passes rule 6 through its implicit binding 0, but since an explicit list is given it
// stays disabled; attribute 1 reads binding 5 from other_buffer_.
TEST_F(VertexArrayTest, ExplicitBindingsEnableOnlyTheNamedAttributes) {
  const AttribFormat formats[] = {Format(0), Format(1)};
  const BufferBindingDesc descs[] = {Desc(0), {5, other_buffer_.get(), 0, 8}};
  const AttribBinding bindings[] = {{1, 5}};
  VertexArray vao(formats, descs, bindings);
  ASSERT_TRUE(vao.IsValid());
  vao.Bind();
  GLint enabled = -1, buffer = 0;
  glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  EXPECT_EQ(enabled, GL_FALSE);
  glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  EXPECT_EQ(enabled, GL_TRUE);
  glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
  EXPECT_EQ(static_cast<GLuint>(buffer), other_buffer_->id());
  glBindVertexArray(0);
}

TEST_F(VertexArrayTest, BindingWithoutAFormatDeletesTheArray) {
  GLuint previous = 0;
  glGenVertexArrays(1, &previous);
  glBindVertexArray(previous);
  const AttribFormat formats[] = {Format(0)};
  const BufferBindingDesc descs[] = {Desc(0)};
  // Attribute 0 is fed implicitly (rule 6 holds); attribute 7 has no format.
  const AttribBinding bindings[] = {{7, 0}};
  // This failure happens after glGenVertexArrays, so Reset deletes the new name while the binding
  // of previous is still kept.
  ScopedLogCapture log;
  VertexArray vao(formats, descs, bindings);
  EXPECT_FALSE(vao.IsValid());
  EXPECT_THAT(log.lines(),
              ElementsAre("Unable to find attribute for binding at "
                          "attrib_index = 7"));
  EXPECT_EQ(Get<unsigned int>(GL_VERTEX_ARRAY_BINDING), previous);
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &previous);
}

TEST_F(VertexArrayTest, MovesTransferTheArray) {
  VertexArray a({}, {}, {});
  VertexArray b({}, {}, {});
  const GLuint a_id = a.id();
  const GLuint b_id = b.id();
  b.Bind();  // a name becomes an object once bound
  glBindVertexArray(0);
  // Move-assignment deletes b's own object, which glIsVertexArray then denies; a's name passes to
  // b and a is left invalid.
  b = std::move(a);
  EXPECT_FALSE(glIsVertexArray(b_id));
  EXPECT_EQ(b.id(), a_id);
  EXPECT_FALSE(a.IsValid());
  // Move construction takes b's name and leaves b invalid.
  VertexArray c(std::move(b));
  EXPECT_EQ(c.id(), a_id);
  EXPECT_FALSE(b.IsValid());
}

}  // namespace
}  // namespace gles
}  // namespace vexa
