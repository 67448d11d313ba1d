/*
 * Tests Framebuffer, ScopedDetach, the renderability probes, RenderTargetDesc and
 * Texture2DRenderTarget against a live GL context. Most tests pair a GlCallCount snapshot with
 * ScopedLogCapture to show that refused input costs no GL call (or only the one stated) and logs
 * exactly the expected ERROR lines. They also compare framebuffer bindings before and after to
 * show the caller's state is kept. AttachedName reads from the bound draw framebuffer, so each
 * test binds the framebuffer it inspects first. RenderTargetTest adds a check that a target's
 * descriptor points at the framebuffer stored inside that same target, which moves must keep true.
 */
#include "gpu/gles/framebuffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "gpu/gles/get.h"
#include "gpu/gles/gl_call_counter_for_test.h"
#include "gpu/gles/gl_test_fixture.h"
#include "gpu/gles/render_target_desc.h"
#include "gpu/gles/texture_2d_render_target.h"

namespace vexa {
namespace gles {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::GlCallCount;

class FramebufferTest : public GlTest {
 protected:
  // The texture name attached at `attachment` of the bound draw framebuffer;
  // 0 when nothing is attached there.
  static GLuint AttachedName(GLenum attachment) {
    // Asks for the type first, so an empty attachment point returns 0 without a query for its
    // name.
    GLint type = GL_NONE;
    glGetFramebufferAttachmentParameteriv(
        GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
        &type);
    if (type == GL_NONE) return 0;
    GLint name = 0;
    glGetFramebufferAttachmentParameteriv(
        GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
        &name);
    return static_cast<GLuint>(name);
  }
};

// An empty span passes every check, so a framebuffer object is made with nothing attached.
TEST_F(FramebufferTest, EmptySpanGivesAValidFramebufferWithoutAttachments) {
  Framebuffer fbo(absl::Span<const Texture2DRef>{});
  ASSERT_TRUE(fbo.IsValid());
  EXPECT_GT(fbo.id(), 0);
  EXPECT_FALSE(fbo.IsBackBuffer());
  ASSERT_TRUE(fbo.Bind());
  EXPECT_EQ(AttachedName(GL_COLOR_ATTACHMENT0), 0u);
  Framebuffer plain;
  // The test expects the next generated name to be larger than the first.
  EXPECT_GT(plain.id(), fbo.id());
}

TEST_F(FramebufferTest, PreattachedTexturesKeepTheCallersBindings) {
  Texture2D a(GL_RGBA8, 4, 4, 1);
  Texture2D b(GL_R8, 4, 4, 1);
  Framebuffer draw, read;
  // Draw and read are bound to different framebuffers, so restoring both separately can be told
  // apart from setting GL_FRAMEBUFFER as a whole.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw.id());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, read.id());

  const Texture2DRef refs[] = {a.ref(), b.ref()};
  Framebuffer fbo(refs);
  ASSERT_TRUE(fbo.IsValid());
  EXPECT_EQ(Get<int>(GL_DRAW_FRAMEBUFFER_BINDING), draw.id());
  EXPECT_EQ(Get<int>(GL_READ_FRAMEBUFFER_BINDING), read.id());

  fbo.Bind();
  // Span order decides the attachment points: a at 0, b at 1, nothing at 2.
  EXPECT_EQ(AttachedName(GL_COLOR_ATTACHMENT0), a.id());
  EXPECT_EQ(AttachedName(GL_COLOR_ATTACHMENT1), b.id());
  EXPECT_EQ(AttachedName(GL_COLOR_ATTACHMENT2), 0u);
  Framebuffer::UnbindAll();
  EXPECT_EQ(Get<int>(GL_FRAMEBUFFER_BINDING), 0);
}

TEST_F(FramebufferTest, RefusedPreattachmentsStayInvalidWithoutAGlCall) {
  Texture2D a(GL_RGBA8, 2, 2, 1);
  Texture2D b(GL_RGBA8, 2, 2, 1);
  struct Case {
    const char* name;
    std::vector<Texture2DRef> refs;
    const char* message;
  };
  // Both refusals happen before any GL call: a texture with name 0, and a texture that appears
  // twice in the span.
  const Case cases[] = {
      {"name 0", {a.ref(), Texture2DRef()},
       "detected attempt to construct a Framebuffer with invalid preattached "
       "textures."},
      {"duplicate", {a.ref(), b.ref(), a.ref()},
       "Duplicates detected attempting to construct a Framebuffer with "
       "preattached textures."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    const int calls = GlCallCount();
    {
      Framebuffer fbo(c.refs);
      EXPECT_EQ(fbo.id(), -1);
      EXPECT_FALSE(fbo.IsValid());
    }  // destroying id -1 is no call either
    // Neither construction nor destruction of the refused framebuffer may reach GL.
    EXPECT_EQ(GlCallCount(), calls);
    EXPECT_THAT(log.lines(), ElementsAre(c.message));
  }
}

TEST_F(FramebufferTest, MoreTexturesThanAttachmentPointsAreRefusedUnmade) {
  const int max = Framebuffer::MaxColorAttachments();
  // At least 4 is required so that the limit is a real one.
  ASSERT_GE(max, 4);
  std::vector<Texture2D> textures;
  std::vector<Texture2DRef> refs;
  // max + 1 textures are made, one over the limit; for a limit of 8, that is 9 textures.
  for (int i = 0; i <= max; ++i) {
    textures.emplace_back(GL_R8, 1, 1, 1);
    refs.push_back(textures.back().ref());
  }
  ScopedLogCapture log;
  const int calls = GlCallCount();
  Framebuffer fbo(refs);
  EXPECT_FALSE(fbo.IsValid());
  EXPECT_EQ(GlCallCount(), calls + 1);  // the limit's query only
  EXPECT_THAT(log.lines(),
              ElementsAre(absl::StrCat("Cannot attach ", max + 1,
                                       " textures to a framebuffer of ", max,
                                       " colour attachments.")));
  // Nothing was bound by the refused construction.
  EXPECT_EQ(Get<int>(GL_FRAMEBUFFER_BINDING), 0);
}

// A name that is not a 2D texture (here a 3D one) is refused by GL; the
// attachment's object name tells, not glGetError.
TEST_F(FramebufferTest, AttachmentsTheDriverRefusesLeaveTheFramebufferInvalid) {
  Texture2D texture(GL_RGBA8, 1, 1, 1);
  Texture3D volume(GL_RGBA8, 1, 1, 1, 1);
  // A 3D texture's name is passed as a 2D reference. GL refuses that attachment, and the name read
  // back from the attachment point does not match, which invalidates the framebuffer.
  const Texture2DRef refs[] = {
      texture.ref(), Texture2DRef(volume.id(), GL_RGBA8, 1, 1, 1)};
  ScopedLogCapture log;
  Framebuffer fbo(refs);
  EXPECT_FALSE(fbo.IsValid());
  EXPECT_THAT(log.text(),
              HasSubstr("Failed to attach textures to framebuffer"));
  // After Reset the caller's binding (0) is back.
  EXPECT_EQ(Get<int>(GL_FRAMEBUFFER_BINDING), 0);
  // GL's own record of the refused attachment.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_OPERATION));
}

TEST_F(FramebufferTest, AnErrorTheCallerLeftPendingSurvivesAttaching) {
  Texture2D a(GL_RGBA8, 2, 2, 1);
  Texture2D b(GL_R8, 2, 2, 1);
  const Texture2DRef refs[] = {a.ref(), b.ref()};
  // The error stays pending through construction and IsComplete. At 983 the same GL_INVALID_ENUM
  // must come out, showing that neither call read or cleared GL's error flag.
  glEnable(0);  // GL_INVALID_ENUM, pending
  Framebuffer fbo(refs);
  EXPECT_TRUE(fbo.IsValid());
  Texture2DRenderTarget target(GL_RGBA16F, 3, 3);
  EXPECT_TRUE(target.IsComplete());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
  ASSERT_TRUE(fbo.Bind());
  // The second attachment is in place even though an error was pending when it was made.
  EXPECT_EQ(AttachedName(GL_COLOR_ATTACHMENT1), b.id());
  Framebuffer::UnbindAll();
}

TEST_F(FramebufferTest, RenderabilityIsAskedWithoutChangingBindings) {
  Framebuffer host;
  ASSERT_TRUE(host.Bind());
  Texture2D rgba8(GL_RGBA8, 2, 2, 1);
  Texture2D shared_exponent(GL_RGB9_E5, 2, 2, 1);  // sampleable only
  Texture3D half_volume(GL_RGBA16F, 2, 2, 2, 1);
  ASSERT_TRUE(shared_exponent.IsValid());
  EXPECT_TRUE(IsColorRenderable(rgba8.ref()));
  // GL_RGB9_E5 can be sampled but not drawn into, so the probe reports false.
  EXPECT_FALSE(IsColorRenderable(shared_exponent.ref()));
  EXPECT_TRUE(IsColorRenderable(half_volume.ref()));
  EXPECT_FALSE(IsColorRenderable(Texture2DRef()));

  EXPECT_TRUE(IsColorRenderableFormat(GL_TEXTURE_2D, GL_RGBA8));
  EXPECT_TRUE(IsColorRenderableFormat(GL_TEXTURE_3D, GL_RG16F));
  // The storage succeeds and only the framebuffer probe fails, so no GL error is left behind.
  EXPECT_FALSE(IsColorRenderableFormat(GL_TEXTURE_2D, GL_RGB9_E5));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Storage GL refuses: GL's record of the refusal is left.
  EXPECT_FALSE(IsColorRenderableFormat(GL_TEXTURE_2D, GL_RGBA));
  EXPECT_NE(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  Texture2DRenderTarget renderable(GL_RGBA8, 2, 2);
  Texture2DRenderTarget unrenderable(GL_RGB9_E5, 2, 2);
  EXPECT_TRUE(renderable.IsComplete());
  EXPECT_FALSE(unrenderable.IsComplete());
  // Neither the probes nor the render-target constructions changed the host binding.
  EXPECT_EQ(Get<int>(GL_FRAMEBUFFER_BINDING), host.id());
  Framebuffer::UnbindAll();
}

TEST_F(FramebufferTest, ScopedDetachEmptiesTheAttachmentsOnEveryPathOut) {
  Texture2D a(GL_RGBA8, 2, 2, 1);
  Texture2D b(GL_RGBA8, 2, 2, 1);
  Framebuffer fbo;
  Framebuffer other;
  ASSERT_TRUE(fbo.Bind());
  fbo.Attach(GL_COLOR_ATTACHMENT0, a.ref(), 0);
  fbo.Attach(GL_COLOR_ATTACHMENT1, b.ref(), 0);
  // The lambda returns early with `other` bound. ScopedDetach's destructor binds fbo to detach and
  // then restores `other`.
  [&] {
    const ScopedDetach detach(fbo, {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1});
    other.Bind();
    return;  // an early return detaches too
  }();
  // The binding is the one current when the destructor ran, not fbo, which it bound only for
  // detaching.
  EXPECT_EQ(Get<int>(GL_FRAMEBUFFER_BINDING), other.id());
  ASSERT_TRUE(fbo.Bind());
  EXPECT_EQ(AttachedName(GL_COLOR_ATTACHMENT0), 0u);
  EXPECT_EQ(AttachedName(GL_COLOR_ATTACHMENT1), 0u);
  Framebuffer::UnbindAll();
}

TEST_F(FramebufferTest, InvalidFramebufferRefusesBindAndAttach) {
  Framebuffer moved_from;
  Framebuffer owner(std::move(moved_from));
  ASSERT_EQ(moved_from.id(), -1);
  Texture2D texture(GL_RGBA8, 1, 1, 1);
  Texture3D volume(GL_RGBA8, 1, 1, 1, 1);
  // Even renderbuffer 0 is refused, because the framebuffer check comes before anything is
  // attached.
  const Renderbuffer renderbuffer(0);
  // `owner` is bound so that the final check shows none of the refusals rebound anything.
  owner.Bind();

  ScopedLogCapture log;
  const int calls = GlCallCount();
  EXPECT_FALSE(moved_from.Bind());
  EXPECT_FALSE(moved_from.Attach(GL_COLOR_ATTACHMENT0, texture.ref(), 0));
  EXPECT_FALSE(moved_from.Attach(GL_COLOR_ATTACHMENT0, volume.ref(), 0, 0));
  EXPECT_FALSE(moved_from.Attach(GL_COLOR_ATTACHMENT0, &renderbuffer));
  EXPECT_FALSE(moved_from.Detach(GL_COLOR_ATTACHMENT0));
  EXPECT_EQ(GlCallCount(), calls);
  // Detach goes through the renderbuffer overload of Attach, which is why the last line names a
  // renderbuffer.
  EXPECT_THAT(log.lines(),
              ElementsAre("Attempted to bind an invalid Framebuffer.",
                          "Can't attach a texture to an invalid Framebuffer.",
                          "Can't attach a texture to an invalid Framebuffer.",
                          "Can't attach a renderbuffer to an invalid Framebuffer.",
                          "Can't attach a renderbuffer to an invalid Framebuffer."));
  EXPECT_EQ(Get<int>(GL_FRAMEBUFFER_BINDING), owner.id());
}

TEST_F(FramebufferTest, AttachActsOnTheBoundFramebuffers) {
  Texture2D texture(GL_RGBA8, 2, 2, 1);
  Texture3D volume(GL_RGBA8, 2, 2, 3, 1);
  Framebuffer bound, other;
  bound.Bind();

  // `other` is not bound: its call changes `bound`.
  ASSERT_TRUE(other.Attach(GL_COLOR_ATTACHMENT0, texture.ref(), 0));
  // The attachment went to `bound`, the framebuffer actually bound, while `other` stays empty.
  EXPECT_EQ(AttachedName(GL_COLOR_ATTACHMENT0), texture.id());
  other.Bind();
  EXPECT_EQ(AttachedName(GL_COLOR_ATTACHMENT0), 0u);

  ASSERT_TRUE(other.Attach(GL_COLOR_ATTACHMENT1, volume.ref(), 0, 2));
  EXPECT_EQ(AttachedName(GL_COLOR_ATTACHMENT1), volume.id());
  // Queried on the read target, which confirms that the read binding received the same layer 2 of
  // the depth-3 volume.
  GLint layer = -1;
  glGetFramebufferAttachmentParameteriv(
      GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT1,
      GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LAYER, &layer);
  EXPECT_EQ(layer, 2);

  ASSERT_TRUE(other.Detach(GL_COLOR_ATTACHMENT1));
  EXPECT_EQ(AttachedName(GL_COLOR_ATTACHMENT1), 0u);
}

TEST_F(FramebufferTest, SetDrawBuffersListsTheFirstAttachments) {
  Framebuffer fbo;
  fbo.Bind();
  fbo.SetDrawBuffers(3);
  // A count of 3 lists attachments 0 to 2, and slot 3 falls back to GL_NONE.
  EXPECT_EQ(Get<int>(GL_DRAW_BUFFER0), GL_COLOR_ATTACHMENT0);
  EXPECT_EQ(Get<int>(GL_DRAW_BUFFER1), GL_COLOR_ATTACHMENT1);
  EXPECT_EQ(Get<int>(GL_DRAW_BUFFER2), GL_COLOR_ATTACHMENT2);
  EXPECT_EQ(Get<int>(GL_DRAW_BUFFER3), GL_NONE);

  // A count of 0 sets the first slot back to GL_NONE.
  fbo.SetDrawBuffers(0);
  EXPECT_EQ(Get<int>(GL_DRAW_BUFFER0), GL_NONE);

  const GLenum list[] = {GL_NONE, GL_COLOR_ATTACHMENT1};
  // An explicit list is passed through as given, GL_NONE included.
  fbo.SetDrawBuffers(list);
  EXPECT_EQ(Get<int>(GL_DRAW_BUFFER0), GL_NONE);
  EXPECT_EQ(Get<int>(GL_DRAW_BUFFER1), GL_COLOR_ATTACHMENT1);

  ScopedLogCapture log;
  const int calls = GlCallCount();
  // A negative count is refused with one log line and no GL call.
  fbo.SetDrawBuffers(-1);
  EXPECT_EQ(GlCallCount(), calls);
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(FramebufferTest, MovesTransferOwnership) {
  Framebuffer a, b;
  const GLint a_id = a.id();
  const GLint b_id = b.id();
  b = std::move(a);
  EXPECT_EQ(b.id(), a_id);
  EXPECT_EQ(a.id(), -1);
  // The assignment deleted b's previous framebuffer.
  EXPECT_FALSE(glIsFramebuffer(static_cast<GLuint>(b_id)));

  const int calls = GlCallCount();
  // The self-move is the case under test: keep the compiler's warning about
  // it quiet here only (gcc has -Wself-move from 13 on).
#if defined(__clang__) || __GNUC__ >= 13
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wself-move"
#endif
  // A self-move on a -1 framebuffer, and moving it into c and destroying c, must make no GL call
  // at all.
  a = std::move(a);
#if defined(__clang__) || __GNUC__ >= 13
#pragma GCC diagnostic pop
#endif
  { Framebuffer c(std::move(a)); }
  EXPECT_EQ(GlCallCount(), calls);

  GLuint id = static_cast<GLuint>(b.id());
  // glIsFramebuffer is true only for a name that has been bound once, so b is bound before its
  // existence is checked.
  b.Bind();
  Framebuffer::UnbindAll();
  EXPECT_TRUE(glIsFramebuffer(id));
  { Framebuffer gone(std::move(b)); }
  EXPECT_FALSE(glIsFramebuffer(id));
}

TEST_F(FramebufferTest, RenderTargetDescBindsItsFramebufferAndViewport) {
  Framebuffer fbo;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo.id());
  // A null framebuffer pointer binds the default framebuffer (draw and read) and sets the viewport
  // to (0, 0, 17, 9).
  const RenderTargetDesc to_default(17, 9, nullptr);
  to_default.SetAsRenderTarget();
  EXPECT_EQ(Get<int>(GL_DRAW_FRAMEBUFFER_BINDING), 0);
  EXPECT_EQ(Get<int>(GL_READ_FRAMEBUFFER_BINDING), 0);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_THAT(viewport, ElementsAre(0, 0, 17, 9));

  // The Vector2i constructor puts the origin at (0, 0).
  const RenderTargetDesc to_fbo(Eigen::Vector2i(5, 6), &fbo);
  EXPECT_EQ(to_fbo.x(), 0);
  EXPECT_EQ(to_fbo.y(), 0);
  to_fbo.SetAsRenderTarget();
  EXPECT_EQ(Get<int>(GL_DRAW_FRAMEBUFFER_BINDING), fbo.id());
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_THAT(viewport, ElementsAre(0, 0, 5, 6));

  const RenderTargetDesc empty;
  EXPECT_EQ(empty.size(), Eigen::Vector2i(0, 0));
  EXPECT_EQ(empty.fbo(), nullptr);
}

class RenderTargetTest : public FramebufferTest {
 protected:
  // True when `desc` points into `target` itself.
  static bool PointsIntoItself(const Texture2DRenderTarget& target) {
    const auto* begin = reinterpret_cast<const uint8_t*>(&target);
    const auto* fbo =
        reinterpret_cast<const uint8_t*>(target.render_target_desc().fbo());
    // True when the descriptor's framebuffer address lies within the target's own bytes.
    return fbo >= begin && fbo < begin + sizeof(target);
  }
};

TEST_F(RenderTargetTest, TextureIsAttachedAndDescribed) {
  // A 6 x 3 target gets a single-level texture and a descriptor of the same size.
  Texture2DRenderTarget target(GL_RGBA16F, 6, 3);
  ASSERT_TRUE(target.texture().IsValid());
  EXPECT_EQ(target.texture().mipmap_levels(), 1);
  const RenderTargetDesc& desc = target.render_target_desc();
  EXPECT_EQ(desc.size(), Eigen::Vector2i(6, 3));
  ASSERT_NE(desc.fbo(), nullptr);
  EXPECT_TRUE(PointsIntoItself(target));
  desc.SetAsRenderTarget();
  EXPECT_EQ(AttachedName(GL_COLOR_ATTACHMENT0), target.texture().id());
  EXPECT_EQ(glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER),
            static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

  // Adopting an existing texture takes the descriptor's size from that texture, here 2 x 5.
  Texture2D adopted(GL_R8, 2, 5, 1);
  const GLuint adopted_id = adopted.id();
  Texture2DRenderTarget from_texture(std::move(adopted));
  EXPECT_EQ(from_texture.texture().id(), adopted_id);
  EXPECT_EQ(from_texture.render_target_desc().size(), Eigen::Vector2i(2, 5));
}

TEST_F(RenderTargetTest, MovesRepointTheDescriptorWithoutAGlCall) {
  Texture2DRenderTarget source(GL_RGBA8, 4, 2);
  const GLint fbo_id = source.render_target_desc().fbo()->id();
  const GLuint texture_id = source.texture().id();

  const int calls = GlCallCount();
  // The move makes no GL call: the descriptor is re-pointed at the framebuffer member of `moved`.
  Texture2DRenderTarget moved(std::move(source));
  EXPECT_EQ(GlCallCount(), calls);
  EXPECT_TRUE(PointsIntoItself(moved));
  EXPECT_EQ(moved.render_target_desc().fbo()->id(), fbo_id);
  EXPECT_EQ(moved.render_target_desc().size(), Eigen::Vector2i(4, 2));
  EXPECT_EQ(moved.texture().id(), texture_id);
  // The moved-from target has a null framebuffer, size 0 x 0 and an invalid texture.
  EXPECT_EQ(source.render_target_desc().fbo(), nullptr);
  EXPECT_EQ(source.render_target_desc().size(), Eigen::Vector2i(0, 0));
  EXPECT_FALSE(source.texture().IsValid());

  // Assignment deletes the target's own texture and framebuffer.
  Texture2DRenderTarget other(GL_R8, 1, 1);
  const GLuint other_texture = other.texture().id();
  // Binding once makes other's framebuffer an object that glIsFramebuffer reports. The test then
  // unbinds it before the assignment deletes it.
  other.render_target_desc().SetAsRenderTarget();
  const auto other_fbo =
      static_cast<GLuint>(other.render_target_desc().fbo()->id());
  Framebuffer::UnbindAll();
  other = std::move(moved);
  EXPECT_FALSE(glIsTexture(other_texture));
  EXPECT_FALSE(glIsFramebuffer(other_fbo));
  EXPECT_TRUE(PointsIntoItself(other));
  EXPECT_EQ(other.render_target_desc().fbo()->id(), fbo_id);
  EXPECT_EQ(moved.render_target_desc().fbo(), nullptr);

  // A growing vector moves its elements; each still draws into itself.
  std::vector<Texture2DRenderTarget> targets;
  // emplace_back reallocates as the vector grows, moving the earlier targets. Each must still
  // point into itself and draw into its own texture.
  for (int i = 1; i <= 5; ++i) targets.emplace_back(GL_RGBA8, i, i);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(PointsIntoItself(targets[i]));
    targets[i].render_target_desc().SetAsRenderTarget();
    EXPECT_EQ(AttachedName(GL_COLOR_ATTACHMENT0), targets[i].texture().id());
  }
}

TEST_F(RenderTargetTest, FailedTextureGivesAnInvalidFramebuffer) {
  ScopedLogCapture log;
  // A width of 0 is refused. The framebuffer built from the resulting name-0 reference stays
  // invalid, and binding it fails with a log line, yet the viewport is still set to (0, 0, 0, 4).
  Texture2DRenderTarget target(GL_RGBA8, 0, 4);
  EXPECT_FALSE(target.texture().IsValid());
  ASSERT_NE(target.render_target_desc().fbo(), nullptr);
  EXPECT_FALSE(target.render_target_desc().fbo()->IsValid());
  target.render_target_desc().SetAsRenderTarget();
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_THAT(viewport, ElementsAre(0, 0, 0, 4));
  EXPECT_THAT(log.lines(),
              ElementsAre("Texture2D requires positive extents.",
                          "detected attempt to construct a Framebuffer with "
                          "invalid preattached textures.",
                          "Attempted to bind an invalid Framebuffer."));
}

}  // namespace
}  // namespace gles
}  // namespace vexa
