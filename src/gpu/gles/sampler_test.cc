/*
 * Tests against a live GL context from GlTest. They check that each Desc field reaches the sampler
 * object and that the presets differ only by filter. They also check that Bind takes a unit index
 * rather than a GL_TEXTUREi enum, and that moves transfer the name and free the overwritten one.
 */
#include "gpu/gles/sampler.h"

#include <gtest/gtest.h>

#include <utility>

#include "gpu/gles/get.h"
#include "gpu/gles/gl_test_fixture.h"

namespace vexa {
namespace gles {
namespace {

class SamplerTest : public GlTest {
 protected:
  // Reads parameters back from GL rather than from desc(), so the tests see what the constructor
  // actually set.
  static GLint Param(GLuint sampler, GLenum pname) {
    GLint value = 0;
    glGetSamplerParameteriv(sampler, pname, &value);
    return value;
  }
  static float ParamF(GLuint sampler, GLenum pname) {
    GLfloat value = 0;
    glGetSamplerParameterfv(sampler, pname, &value);
    return value;
  }
};

TEST_F(SamplerTest, EveryFieldOfTheDescriptionReachesGl) {
  // All fields except wrap_r get non-default values, so a skipped glSamplerParameter call for any
  // of them shows up as a mismatch.
  Sampler::Desc desc;
  desc.min_filter = GL_LINEAR_MIPMAP_NEAREST;
  desc.mag_filter = GL_NEAREST;
  desc.min_lod = -2.5f;
  desc.max_lod = 7.0f;
  desc.wrap_s = GL_MIRRORED_REPEAT;
  desc.wrap_t = GL_CLAMP_TO_EDGE;
  desc.wrap_r = GL_REPEAT;
  desc.compare_mode = GL_COMPARE_REF_TO_TEXTURE;
  desc.compare_func = GL_GREATER;
  const Sampler sampler(desc);
  ASSERT_TRUE(sampler.IsValid());
  const GLuint id = sampler.id();
  EXPECT_EQ(Param(id, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_NEAREST);
  EXPECT_EQ(Param(id, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
  // Exact float comparison holds because -2.5 and 7.0 are exactly representable.
  EXPECT_EQ(ParamF(id, GL_TEXTURE_MIN_LOD), -2.5f);
  EXPECT_EQ(ParamF(id, GL_TEXTURE_MAX_LOD), 7.0f);
  EXPECT_EQ(Param(id, GL_TEXTURE_WRAP_S), GL_MIRRORED_REPEAT);
  EXPECT_EQ(Param(id, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
  EXPECT_EQ(Param(id, GL_TEXTURE_WRAP_R), GL_REPEAT);
  EXPECT_EQ(Param(id, GL_TEXTURE_COMPARE_MODE), GL_COMPARE_REF_TO_TEXTURE);
  EXPECT_EQ(Param(id, GL_TEXTURE_COMPARE_FUNC), GL_GREATER);
}

TEST_F(SamplerTest, PresetsClampToEdgeWithOneFilter) {
  struct Case {
    const char* name;
    Sampler::Desc desc;
    GLenum filter;
  };
  for (const Case& c : {Case{"nearest", NearestClampToEdge(), GL_NEAREST},
                        Case{"linear", LinearClampToEdge(), GL_LINEAR}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.desc.min_filter, c.filter);
    EXPECT_EQ(c.desc.mag_filter, c.filter);
    EXPECT_EQ(c.desc.min_lod, -1000.0f);
    EXPECT_EQ(c.desc.max_lod, 1000.0f);
    // The casts give both sides of EXPECT_EQ the same type, since the GL macros are plain integer
    // literals.
    EXPECT_EQ(c.desc.wrap_s, static_cast<GLenum>(GL_CLAMP_TO_EDGE));
    EXPECT_EQ(c.desc.wrap_t, static_cast<GLenum>(GL_CLAMP_TO_EDGE));
    EXPECT_EQ(c.desc.wrap_r, static_cast<GLenum>(GL_CLAMP_TO_EDGE));
    EXPECT_EQ(c.desc.compare_mode, static_cast<GLenum>(GL_NONE));
    EXPECT_EQ(c.desc.compare_func, static_cast<GLenum>(GL_LEQUAL));
  }
  // A plain Desc keeps GL's initial values, unlike the presets checked above.
  const Sampler::Desc defaults;
  EXPECT_EQ(defaults.min_filter, static_cast<GLenum>(GL_NEAREST_MIPMAP_LINEAR));
  EXPECT_EQ(defaults.wrap_s, static_cast<GLenum>(GL_REPEAT));
}

TEST_F(SamplerTest, BindTakesAUnitIndex) {
  const Sampler sampler(NearestClampToEdge());
  // GL_SAMPLER_BINDING reports only the active unit's binding, so the test switches units to read
  // unit 3 and to confirm unit 0 stayed unbound.
  sampler.Bind(3);
  glActiveTexture(GL_TEXTURE3);
  EXPECT_EQ(Get<unsigned int>(GL_SAMPLER_BINDING), sampler.id());
  glActiveTexture(GL_TEXTURE0);
  EXPECT_EQ(Get<unsigned int>(GL_SAMPLER_BINDING), 0u);
  Sampler::UnbindAll(3);
  glActiveTexture(GL_TEXTURE3);
  EXPECT_EQ(Get<unsigned int>(GL_SAMPLER_BINDING), 0u);
  // Restores unit 0 as the active unit so later tests start from the usual state.
  glActiveTexture(GL_TEXTURE0);
}

TEST_F(SamplerTest, MovedSamplerKeepsItsNameAndDescription) {
  Sampler source(NearestClampToEdge());
  const GLuint id = source.id();
  Sampler moved(std::move(source));
  EXPECT_EQ(moved.id(), id);
  EXPECT_EQ(moved.desc().min_filter, static_cast<GLenum>(GL_NEAREST));
  // The moved-from sampler holds id 0, so its destructor deletes nothing.
  EXPECT_EQ(source.id(), 0u);

  Sampler other(LinearClampToEdge());
  const GLuint other_id = other.id();
  other = std::move(moved);
  // The name held before the move assignment has been deleted, so GL no longer reports it as a
  // sampler.
  EXPECT_FALSE(glIsSampler(other_id));
  EXPECT_EQ(other.id(), id);
  EXPECT_EQ(other.desc().mag_filter, static_cast<GLenum>(GL_NEAREST));
  EXPECT_FALSE(moved.IsValid());
}

}  // namespace
}  // namespace gles
}  // namespace vexa
