/*
 * Tests TextureBinder against a live GL context. Each test puts known textures and samplers on
 * some units, binds others inside a scope, and checks what holds during the binder's lifetime. It
 * also checks what remains once the binder is destroyed, including the active unit and any
 * bindings the binder did not request.
 */
#include "gpu/gles/texture_binder.h"

#include <GLES2/gl2ext.h>
#include <gtest/gtest.h>

#include <cstring>

#include "gpu/gles/get.h"
#include "gpu/gles/gl_test_fixture.h"
#include "gpu/gles/sampler.h"
#include "gpu/gles/texture_2d.h"
#include "gpu/gles/texture_3d.h"

namespace vexa {
namespace gles {
namespace {

class TextureBinderTest : public GlTest {
 protected:
  // This switches the active unit as a side effect, so checks of GL_ACTIVE_TEXTURE are made before
  // any call to it.
  static GLuint BoundOn(GLuint unit, GLenum binding_query) {
    glActiveTexture(GL_TEXTURE0 + unit);
    return Get<unsigned int>(binding_query);
  }
  static GLuint SamplerOn(GLuint unit) {
    return BoundOn(unit, GL_SAMPLER_BINDING);
  }
};

TEST_F(TextureBinderTest, BindingQueries) {
  EXPECT_EQ(GetBindTargetForTextureTarget(GL_TEXTURE_2D),
            static_cast<GLenum>(GL_TEXTURE_BINDING_2D));
  EXPECT_EQ(GetBindTargetForTextureTarget(GL_TEXTURE_3D),
            static_cast<GLenum>(GL_TEXTURE_BINDING_3D));
  EXPECT_EQ(GetBindTargetForTextureTarget(GL_TEXTURE_EXTERNAL_OES),
            static_cast<GLenum>(GL_TEXTURE_BINDING_EXTERNAL_OES));
}

TEST_F(TextureBinderTest, RestoresEveryUnitAndLeavesTheLastUnitActive) {
  Texture2D before0(GL_RGBA8, 1, 1, 1), before3(GL_RGBA8, 1, 1, 1);
  Texture2D input(GL_RGBA8, 1, 1, 1), curve(GL_R8, 4, 1, 1);
  const Sampler old_sampler(Sampler::Desc{});
  const Sampler nearest(NearestClampToEdge()), linear(LinearClampToEdge());
  glActiveTexture(GL_TEXTURE0);
  before0.Bind();
  glActiveTexture(GL_TEXTURE3);
  before3.Bind();
  old_sampler.Bind(3);
  // Making unit 5 active beforehand shows that the binder neither keeps nor restores the caller's
  // active unit.
  glActiveTexture(GL_TEXTURE5);

  {
    const TextureBinder::Binding bindings[] = {{0, input.ref(), &nearest},
                                               {3, curve.ref(), &linear}};
    TextureBinder binder(bindings);
    // The last binding's unit, 3, is left active.
    EXPECT_EQ(Get<int>(GL_ACTIVE_TEXTURE), GL_TEXTURE3);
    EXPECT_EQ(BoundOn(0, GL_TEXTURE_BINDING_2D), input.id());
    EXPECT_EQ(SamplerOn(0), nearest.id());
    EXPECT_EQ(BoundOn(3, GL_TEXTURE_BINDING_2D), curve.id());
    EXPECT_EQ(SamplerOn(3), linear.id());
    glActiveTexture(GL_TEXTURE7);  // whatever the pass leaves active
  }
  // The destructor ends on unit 3 again, replacing the GL_TEXTURE7 that the scope left active.
  EXPECT_EQ(Get<int>(GL_ACTIVE_TEXTURE), GL_TEXTURE3);
  EXPECT_EQ(BoundOn(0, GL_TEXTURE_BINDING_2D), before0.id());
  // Unit 0 had no sampler before the binder, so it goes back to 0.
  EXPECT_EQ(SamplerOn(0), 0u);
  EXPECT_EQ(BoundOn(3, GL_TEXTURE_BINDING_2D), before3.id());
  EXPECT_EQ(SamplerOn(3), old_sampler.id());
  Sampler::UnbindAll(3);
}

TEST_F(TextureBinderTest, SamplerOnlyAndTextureOnlyBindingsTouchOneThing) {
  Texture2D kept(GL_RGBA8, 1, 1, 1), input(GL_RGBA8, 1, 1, 1);
  const Sampler old_sampler(Sampler::Desc{});
  const Sampler nearest(NearestClampToEdge());
  glActiveTexture(GL_TEXTURE1);
  kept.Bind();
  old_sampler.Bind(1);
  glActiveTexture(GL_TEXTURE2);
  kept.Bind();
  old_sampler.Bind(2);
  {
    // Unit 1 gets only a sampler and unit 2 only a texture, so the other binding on each unit must
    // stay old_sampler or kept.
    const TextureBinder::Binding bindings[] = {
        {1, &nearest},       // sampler alone
        {2, input.ref()}};   // texture alone
    TextureBinder binder(bindings);
    EXPECT_EQ(BoundOn(1, GL_TEXTURE_BINDING_2D), kept.id());
    EXPECT_EQ(SamplerOn(1), nearest.id());
    EXPECT_EQ(BoundOn(2, GL_TEXTURE_BINDING_2D), input.id());
    EXPECT_EQ(SamplerOn(2), old_sampler.id());
    // Changes the binder did not make are not undone.
    glActiveTexture(GL_TEXTURE1);
    input.Bind();
  }
  // The binder saved no texture for unit 1, so the input bound inside the scope remains.
  EXPECT_EQ(BoundOn(1, GL_TEXTURE_BINDING_2D), input.id());
  EXPECT_EQ(SamplerOn(1), old_sampler.id());
  EXPECT_EQ(BoundOn(2, GL_TEXTURE_BINDING_2D), kept.id());
  EXPECT_EQ(SamplerOn(2), old_sampler.id());
  Sampler::UnbindAll(1);
  Sampler::UnbindAll(2);
  glActiveTexture(GL_TEXTURE1);
  Texture2D::UnbindAll();
  glActiveTexture(GL_TEXTURE2);
  Texture2D::UnbindAll();
}

TEST_F(TextureBinderTest, ThreeDimensionalAndExternalTargets) {
  const char* extensions =
      reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  ASSERT_NE(std::strstr(extensions, "GL_OES_EGL_image_external"), nullptr);
  Texture3D grid(GL_RGBA16F, 2, 2, 2, 1);
  GLuint external = 0;
  glGenTextures(1, &external);
  glActiveTexture(GL_TEXTURE4);
  // A fresh name takes its type from the first target it is bound to, so binding it to
  // GL_TEXTURE_EXTERNAL_OES once makes the binder's later bind valid.
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, external);
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0);
  {
    const TextureBinder::Binding bindings[] = {
        {1, grid.ref()}, {4, TextureExternalRef(external)}};
    TextureBinder binder(bindings);
    EXPECT_EQ(BoundOn(1, GL_TEXTURE_BINDING_3D), grid.id());
    EXPECT_EQ(BoundOn(4, GL_TEXTURE_BINDING_EXTERNAL_OES), external);
    // The external binding is separate from the unit's 2D binding, which stays 0.
    EXPECT_EQ(BoundOn(4, GL_TEXTURE_BINDING_2D), 0u);
  }
  // Both units held 0 before, so 0 is restored.
  EXPECT_EQ(BoundOn(1, GL_TEXTURE_BINDING_3D), 0u);
  EXPECT_EQ(BoundOn(4, GL_TEXTURE_BINDING_EXTERNAL_OES), 0u);
  glDeleteTextures(1, &external);
}

TEST_F(TextureBinderTest, NoBindingsDoNothing) {
  glActiveTexture(GL_TEXTURE6);
  { TextureBinder binder({}); }
  // An empty span makes no GL call, so unit 6 stays active.
  EXPECT_EQ(Get<int>(GL_ACTIVE_TEXTURE), GL_TEXTURE6);
}

}  // namespace
}  // namespace gles
}  // namespace vexa
