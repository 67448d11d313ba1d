/*
 * Tests the shader stack inside GlTest fixtures that issue real GL calls. They cover mapping file
 * names to types, inserting defines, how Shader compiles and moves, how ShaderProgram links and
 * moves and sets uniforms, and how ShaderManager loads embedded file tables with modifications.
 * Most cases compare both GL state and the exact lines captured by ScopedLogCapture, so the
 * wording of log messages is part of what they pin down. Pixel checks go through DrawOnePixel,
 * which renders a rect covering the whole viewport into a 1 x 1 target and reads back the red
 * byte.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/file_util.h"
#include "base/logging.h"
#include "gpu/gles/gl_call_counter_for_test.h"
#include "gpu/gles/gl_test_fixture.h"
#include "gpu/gles/screen_space_rect.h"
#include "gpu/gles/shader.h"
#include "gpu/gles/shader_code_utils.h"
#include "gpu/gles/shader_manager.h"
#include "gpu/gles/shader_program.h"
#include "gpu/gles/shader_type.h"
#include "gpu/gles/texture_2d_render_target.h"
#include "gpu/gles/transforms.h"
#include "test_shaders.h"
#include "test_shaders_broken.h"
#include "test_shaders_later.h"

namespace vexa {
namespace gles {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::GlCallCount;
using testing::test_shaders_broken_create;
using testing::test_shaders_create;
using testing::test_shaders_later_create;

// This vertex stage is paired with each fragment shader below; the manager stores files under full
// names like this one.
constexpr char kVertex[] = "fullscreen_rect_highp_300_es.vert";
// The exact line InsertDefinesIntoSource logs when it finds no #version line; the tests compare it
// verbatim.
constexpr char kNoVersion[] =
    "Unable to find #version directive in shader program. Could not add "
    "#define statements.";

TEST(ShaderTypeTest, FromFilename) {
  // The cases pin the suffix rule: a bare ".frag" counts, "frag" is too short, case matters, and
  // the suffix must end the name.
  const std::pair<const char*, ShaderType> cases[] = {
      {"a.frag", ShaderType::FRAGMENT_SHADER},
      {"fullscreen_rect_highp_300_es.vert", ShaderType::VERTEX_SHADER},
      {"x.comp", ShaderType::COMPUTE_SHADER},
      {".frag", ShaderType::FRAGMENT_SHADER},
      {"frag", ShaderType::NONE},
      {"a.FRAG", ShaderType::NONE},
      {"a.frag.txt", ShaderType::NONE},
      {"model.pb", ShaderType::NONE},
      {"", ShaderType::NONE},
  };
  for (const auto& [name, type] : cases) {
    EXPECT_EQ(GetShaderTypeFromFilename(name), type) << name;
  }
}

TEST(ShaderTypeTest, ToStringNamesEveryEnumerator) {
  EXPECT_EQ(ToString(ShaderType::NONE), "NONE");
  EXPECT_EQ(ToString(ShaderType::FRAGMENT_SHADER), "FRAGMENT_SHADER");
  EXPECT_EQ(ToString(ShaderType::VERTEX_SHADER), "VERTEX_SHADER");
  EXPECT_EQ(ToString(ShaderType::COMPUTE_SHADER), "COMPUTE_SHADER");
  EXPECT_EQ(ToString(ShaderType::GEOMETRY_SHADER), "GEOMETRY_SHADER");
  EXPECT_EQ(ToString(ShaderType::TESS_CONTROL_SHADER), "TESS_CONTROL_SHADER");
  EXPECT_EQ(ToString(ShaderType::TESS_EVALUATION_SHADER),
            "TESS_EVALUATION_SHADER");
  // 0x1234 is outside the enum, so ToString falls back to "NONE".
  EXPECT_EQ(ToString(static_cast<ShaderType>(0x1234)), "NONE");
}

TEST(ShaderCodeUtilsTest, InsertDefinesIntoSource) {
  struct Case {
    const char* name;
    std::string source;
    std::vector<ShaderDefineDirective> defines;
    std::string expected;
    bool logs;
  };
  // The defines go right after the first #version line at column 0, one per line. Without such a
  // line the source comes back unchanged but a line is logged, even when the list is empty.
  const Case cases[] = {
      {"after the version line, in order, empty value keeps its blank",
       "#version 300 es\ncode;\n",
       {{"A", "1"}, {"B", ""}},
       "#version 300 es\n#define A 1\n#define B \ncode;\n",
       false},
      {"a comment before the version line", "// note\n#version 300 es\nx;",
       {{"N", "4"}},
       "// note\n#version 300 es\n#define N 4\nx;",
       false},
      {"only the first version line", "#version 300 es\n#version 310 es\n",
       {{"N", "4"}},
       "#version 300 es\n#define N 4\n#version 310 es\n",
       false},
      {"an indented version line is not one", "  #version 300 es\nx;\n",
       {{"N", "4"}}, "  #version 300 es\nx;\n", true},
      {"no version line, no defines", "x;\n", {}, "x;\n", true},
      {"empty list", "#version 300 es\r\nx;\n", {}, "#version 300 es\r\nx;\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture per case means each expectation sees only that case's lines.
    ScopedLogCapture log;
    EXPECT_EQ(InsertDefinesIntoSource(c.source, c.defines), c.expected);
    if (c.logs) {
      EXPECT_THAT(log.lines(), ElementsAre(kNoVersion));
    } else {
      EXPECT_THAT(log.lines(), IsEmpty());
    }
  }
}

class ShaderTest : public GlTest {
 protected:
  static absl::string_view Source(const char* name) {
    return GetContents(test_shaders_create(), name);
  }

  // Draws `program` into a 1 x 1 RGBA8 target and returns the red byte.
  static int DrawOnePixel(const ShaderProgram& program) {
    // One pixel is enough, because the rect below spans NDC -1..1 and so covers the whole target.
    Texture2DRenderTarget target(GL_RGBA8, 1, 1);
    ScreenSpaceRect rect(-1, -1, 2, 2);
    // The program is made current first because the setters act on the current program. Each
    // uniform is set only when the shader has it, since -1 means absent.
    program.UseProgram();
    const GLint scale = program.GetUniformLocation("uScale");
    if (scale != -1) ShaderProgram::SetUniform1f(scale, 1.0f);
    const GLint matrix = program.GetUniformLocation("uTextureMatrix");
    if (matrix != -1) {
      ShaderProgram::SetUniform<float, 4, 4>(matrix, TextureSpaceFromNdc());
    }
    target.render_target_desc().SetAsRenderTarget();
    rect.SetAsVertexInput();
    rect.Draw();
    uint8_t pixel[4] = {};
    // This reads from the framebuffer bound by SetAsRenderTarget, so the pixel is the target's.
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    // Unbinding the program, vertex array and framebuffer leaves no state for the next draw or
    // test to inherit.
    ShaderProgram::UseInvalidProgram();
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return pixel[0];
  }
};

TEST_F(ShaderTest, CompilesAndKeepsTheLog) {
  Shader vertex(ShaderType::VERTEX_SHADER, Source(kVertex));
  ASSERT_TRUE(vertex.IsValid()) << vertex.info_log();
  EXPECT_EQ(vertex.shader_type(), ShaderType::VERTEX_SHADER);
  GLint type = 0;
  glGetShaderiv(vertex.id(), GL_SHADER_TYPE, &type);
  EXPECT_EQ(type, GL_VERTEX_SHADER);

  ScopedLogCapture log;
  const std::string broken(
      GetContents(test_shaders_broken_create(), "broken.frag").data());
  Shader failed(ShaderType::FRAGMENT_SHADER, broken);
  EXPECT_FALSE(failed.IsValid());
  // A failed compile reports NONE as its type, not the stage that was requested.
  EXPECT_EQ(failed.shader_type(), ShaderType::NONE);
  EXPECT_THAT(failed.info_log(), HasSubstr("undefined_value"));
  // The log holds exactly the prefix plus the compiler log, and nothing else.
  EXPECT_THAT(log.lines(),
              ElementsAre("Shader failed to compile:\n" + failed.info_log()));
}

TEST_F(ShaderTest, MovesTransferTheShader) {
  Shader a(ShaderType::VERTEX_SHADER, Source(kVertex));
  Shader b(ShaderType::FRAGMENT_SHADER, Source("texcoord.frag"));
  const GLuint a_id = a.id();
  const GLuint b_id = b.id();
  // Move assignment first deletes b's own shader, which glIsShader confirms, then takes a's name
  // and type.
  b = std::move(a);
  EXPECT_FALSE(glIsShader(b_id));
  EXPECT_EQ(b.id(), a_id);
  EXPECT_EQ(b.shader_type(), ShaderType::VERTEX_SHADER);
  // The moved-from side is left invalid, with type NONE.
  EXPECT_FALSE(a.IsValid());
  EXPECT_EQ(a.shader_type(), ShaderType::NONE);
  Shader c(std::move(b));
  EXPECT_EQ(c.id(), a_id);
  // Move construction likewise zeroes the source.
  EXPECT_EQ(b.id(), 0u);
}

TEST_F(ShaderTest, ProgramOutlivesItsShadersAndReportsLinkFailures) {
  ShaderProgram program;
  {
    Shader vertex(ShaderType::VERTEX_SHADER, Source(kVertex));
    Shader fragment(ShaderType::FRAGMENT_SHADER, Source("texcoord.frag"));
    const Shader* stages[] = {&vertex, &fragment};
    // The program is assigned inside the scope, so both shaders are destroyed before it is
    // checked.
    program = ShaderProgram(stages);
  }
  ASSERT_TRUE(program.IsValid()) << program.info_log();
  GLint attached = -1;
  glGetProgramiv(program.id(), GL_ATTACHED_SHADERS, &attached);
  // A count of zero attached shaders shows the constructor detached them after linking.
  EXPECT_EQ(attached, 0);
  EXPECT_GE(program.GetUniformLocation("uTextureMatrix"), 0);

  ScopedLogCapture log;
  Shader fragment(ShaderType::FRAGMENT_SHADER, Source("texcoord.frag"));
  // A default Shader has id 0, so the constructor skips it and links the fragment stage alone,
  // which fails.
  const Shader empty;
  const Shader* stages[] = {&empty, &fragment};
  ShaderProgram failed(stages);
  EXPECT_FALSE(failed.IsValid());
  // There is exactly one error line, and it carries the kept linker log.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0],
            "ShaderProgram constructed from source failed to link:\n" +
                failed.info_log());

  // Moving the valid program leaves the source invalid.
  ShaderProgram moved(std::move(program));
  EXPECT_TRUE(moved.IsValid());
  EXPECT_FALSE(program.IsValid());
}

TEST_F(ShaderTest, ManagerStoresShaderFilesUnderTheirNamesAndSkipsOthers) {
  ScopedLogCapture log;
  const FileToc* tables[] = {test_shaders_create()};
  // With no modifications and a table that loads cleanly, nothing is logged.
  ShaderManager manager(tables, {});
  EXPECT_THAT(log.lines(), IsEmpty());
  for (const char* name : {kVertex, "fullscreen_rect_pos_highp_300_es.vert",
                           "texcoord.frag", "constant.frag", "shade.frag"}) {
    const Shader* shader = manager.Find(name);
    ASSERT_NE(shader, nullptr) << name;
    EXPECT_TRUE(shader->IsValid());
    EXPECT_EQ(FindShaderOrDie(manager.shaders(), name), shader);
  }
  // notes.pb has no shader suffix, so it is skipped. Names are stored with their extension, so the
  // bare stem is not found either.
  EXPECT_EQ(manager.Find("notes.pb"), nullptr);
  EXPECT_EQ(manager.Find("fullscreen_rect_highp_300_es"), nullptr);
  EXPECT_EQ(manager.Find(kVertex)->shader_type(), ShaderType::VERTEX_SHADER);
  EXPECT_EQ(manager.Find("texcoord.frag")->shader_type(),
            ShaderType::FRAGMENT_SHADER);
}

TEST_F(ShaderTest, ModificationsMakeVariantsInsteadOfThePlainFile) {
  const FileToc* tables[] = {test_shaders_create()};
  // Two variants of one file are stored under new names; the modification whose source file is
  // absent adds nothing.
  const ShaderModification modifications[] = {
      {"constant.frag", "a", std::nullopt, {{"VALUE", "0.25"}}},
      {"constant.frag", "b", std::nullopt, {{"VALUE", "0.75"}}},
      {"missing.frag", "c", std::nullopt, {}},
      // A new type turns a file the name would skip into a shader.
      {"notes.pb", std::nullopt, ShaderType::VERTEX_SHADER, {}},
  };
  ScopedLogCapture log;
  ShaderManager manager(tables, modifications);
  // Once a file is modified, it is no longer stored under its plain name, and the variant c of the
  // missing file is absent too.
  EXPECT_EQ(manager.Find("constant.frag"), nullptr);
  EXPECT_EQ(manager.Find("c"), nullptr);
  ASSERT_NE(manager.Find("a"), nullptr);
  ASSERT_NE(manager.Find("b"), nullptr);
  // notes.pb was compiled as a vertex shader, failed, and is not stored.
  EXPECT_EQ(manager.Find("notes.pb"), nullptr);
  ASSERT_EQ(log.lines().size(), 3u);  // "no #version", compile, load
  EXPECT_EQ(log.lines()[0], kNoVersion);
  // The second line, the compile error, is not compared here; this third line is the manager's
  // summary for notes.pb.
  EXPECT_THAT(log.lines()[2],
              StartsWith("Failed to load shader from filename 'notes.pb' as "
                         "'notes.pb'.\nAttempted to compile and link shader "
                         "as type: VERTEX_SHADER\nInfo Log:\n"));

  // The bytes 64 and 191 are 0.25 × 255 = 63.75 and 0.75 × 255 = 191.25 rounded, which shows each
  // variant's VALUE define reaches the rendered colour.
  EXPECT_EQ(DrawOnePixel(manager.CreateProgramOrDie({kVertex, "a"})), 64);
  EXPECT_EQ(DrawOnePixel(manager.CreateProgramOrDie({kVertex, "b"})), 191);
}

TEST_F(ShaderTest, LaterTablesWin) {
  const FileToc* first_then_later[] = {test_shaders_create(),
                                       test_shaders_later_create()};
  // The later table's shade.frag replaces the earlier one: it gives 191 here, and 64 when the
  // table order is swapped.
  ShaderManager later_wins(first_then_later, {});
  EXPECT_EQ(DrawOnePixel(later_wins.CreateProgramOrDie({kVertex, "shade.frag"})),
            191);
  const FileToc* later_then_first[] = {test_shaders_later_create(),
                                       test_shaders_create()};
  ShaderManager first_wins(later_then_first, {});
  EXPECT_EQ(DrawOnePixel(first_wins.CreateProgramOrDie({kVertex, "shade.frag"})),
            64);
  // A later modification of the same name wins the same way.
  const FileToc* tables[] = {test_shaders_create()};
  const ShaderModification modifications[] = {
      {"constant.frag", "v", std::nullopt, {{"VALUE", "0.25"}}},
      {"constant.frag", "v", std::nullopt, {{"VALUE", "0.75"}}},
  };
  // Of two modifications that both name v, the second (0.75, hence 191) is the one kept.
  ShaderManager modified(tables, modifications);
  EXPECT_EQ(DrawOnePixel(modified.CreateProgramOrDie({kVertex, "v"})), 191);
}

TEST_F(ShaderTest, CompileFailureIsLoggedWithTheCompositeMessage) {
  const FileToc* tables[] = {test_shaders_broken_create()};
  const std::vector<ShaderDefineDirective> defines = {{"X", "1"},
                                                      {"Y", "two"}};
  const ShaderModification modifications[] = {
      {"broken.frag", "broken_variant", std::nullopt, defines}};
  const std::string source(
      GetContents(test_shaders_broken_create(), "broken.frag").data());
  // This compiles the source directly with the same defines, to get the exact log the manager
  // should repeat.
  const Shader reference(ShaderType::FRAGMENT_SHADER, source, defines);
  ASSERT_FALSE(reference.info_log().empty());

  ScopedLogCapture log;
  ShaderManager manager(tables, modifications);
  // A variant that fails to compile is not stored, and the plain file is not stored either, so
  // nothing remains.
  EXPECT_TRUE(manager.shaders().empty());
  // The summary lists each define as name: value on its own line, in the order given, before the
  // info log.
  EXPECT_THAT(
      log.lines(),
      ElementsAre(
          "Shader failed to compile:\n" + reference.info_log(),
          "Failed to load shader from filename 'broken.frag' as "
          "'broken_variant'.\nAttempted to compile and link shader as type: "
          "FRAGMENT_SHADER\nDefines:\nX: 1\nY: two\nInfo Log:\n" +
              reference.info_log()));
}

TEST_F(ShaderTest, CreateProgramReportsMissingNamesAndLinkFailures) {
  const FileToc* tables[] = {test_shaders_create()};
  ShaderManager manager(tables, {});
  {
    ScopedLogCapture log;
    // An unknown name is caught before any GL call, so the call counter does not move.
    const int calls = GlCallCount();
    ShaderProgram program =
        manager.CreateProgramOrDie({kVertex, "missing.frag", "texcoord.frag"});
    // CreateProgramOrDie returns an invalid program in this case rather than ending the process.
    EXPECT_FALSE(program.IsValid());
    EXPECT_EQ(GlCallCount(), calls);
    EXPECT_THAT(log.lines(), ElementsAre("Map key not found: missing.frag"));
  }
  {
    ScopedLogCapture log;
    // A lone fragment stage fails to link. That yields the link error first and then the manager's
    // own line.
    ShaderProgram program = manager.CreateProgramOrDie({"texcoord.frag"});
    EXPECT_FALSE(program.IsValid());
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_THAT(log.lines()[0],
                StartsWith("ShaderProgram constructed from source failed to "
                           "link:\n"));
    EXPECT_EQ(log.lines()[1], "Invalid shader program");
  }
  {
    ScopedLogCapture log;
    // Unknown names yield one shared invalid shader of type NONE, and each lookup is logged.
    const Shader* empty = FindShaderOrDie(manager.shaders(), "nothing.frag");
    EXPECT_FALSE(empty->IsValid());
    EXPECT_EQ(empty->shader_type(), ShaderType::NONE);
    // A different missing name returns the same pointer.
    EXPECT_EQ(FindShaderOrDie(manager.shaders(), "other.frag"), empty);
    EXPECT_THAT(log.lines(), ElementsAre("Could not find shader: nothing.frag",
                                         "Could not find shader: other.frag"));
    // A program linked with it fails, and leaves no GL error behind.
    const Shader* stages[] = {FindShaderOrDie(manager.shaders(), kVertex),
                              empty};
    EXPECT_FALSE(ShaderProgram(stages).IsValid());
  }
}

TEST_F(ShaderTest, UniformSettersWriteTheCurrentProgram) {
  const FileToc* tables[] = {test_shaders_create()};
  ShaderManager manager(tables, {});
  ShaderProgram program =
      manager.CreateProgramOrDie({kVertex, "uniforms.frag"});
  ASSERT_TRUE(program.IsValid());
  auto loc = [&](const char* name) {
    return program.GetUniformLocationOrDie(name);
  };
  // The program is made current before all the setters, since they write whichever program is
  // current.
  program.UseProgram();
  ShaderProgram::SetUniform1b(loc("uFlag"), true);
  ShaderProgram::SetUniform1i(loc("uInt"), -7);
  ShaderProgram::SetUniform1f(loc("uFloat"), 2.5f);
  ShaderProgram::SetUniform2f(loc("uVec2"), 1.0f, -2.0f);
  const float four[] = {3.0f, 4.0f, 5.0f, 99.0f};
  // Only the first three of the four values are sent; the 99 never reaches the uniform.
  ShaderProgram::SetUniform3<float>(loc("uVec3"), four);
  // There are eighteen values, enough for two 3x3 matrices; every array setter below reads from
  // the start of this buffer.
  const float array[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                         16, 17, 18};
  // With a count of 2, uArray1 takes 1 and 2, uArray3 takes 1 to 6, and uArray4 takes 1 to 8.
  ShaderProgram::SetUniformArray1f(loc("uArray1"), 2, array);
  ShaderProgram::SetUniformArray3f(loc("uArray3"), 2, array);
  ShaderProgram::SetUniformArray4f(loc("uArray4"), 2, array);
  // The second matrix is 10 to 18 given row by row; with transpose set, GL stores it column by
  // column.
  ShaderProgram::SetUniformArray3x3f(loc("uMat3"), 2, array, /*transpose=*/true);
  Eigen::Matrix4f m;
  // m.data() is Eigen's column-major storage, filled with 0 to 15 and sent without transpose, so
  // it reads back in the same order.
  for (int i = 0; i < 16; ++i) m.data()[i] = static_cast<float>(i);
  ShaderProgram::SetUniform<float, 4, 4>(loc("uMat4"), m);
  // Uniform values stay with the program after it stops being current, so the reads below query it
  // by id.
  ShaderProgram::UseInvalidProgram();

  // The query goes by program id, which needs no current program. An element name such as
  // uArray3[1] addresses a single array element.
  auto floats = [&](const char* name, int n) {
    std::vector<float> values(n);
    glGetUniformfv(program.id(), program.GetUniformLocation(name),
                   values.data());
    return values;
  };
  GLint i = 0;
  glGetUniformiv(program.id(), loc("uFlag"), &i);
  EXPECT_EQ(i, 1);
  glGetUniformiv(program.id(), loc("uInt"), &i);
  EXPECT_EQ(i, -7);
  EXPECT_THAT(floats("uFloat", 1), ElementsAre(2.5f));
  EXPECT_THAT(floats("uVec2", 2), ElementsAre(1.0f, -2.0f));
  EXPECT_THAT(floats("uVec3", 3), ElementsAre(3.0f, 4.0f, 5.0f));
  EXPECT_THAT(floats("uArray1[1]", 1), ElementsAre(2.0f));
  EXPECT_THAT(floats("uArray3[1]", 3), ElementsAre(4.0f, 5.0f, 6.0f));
  EXPECT_THAT(floats("uArray4[1]", 4), ElementsAre(5.0f, 6.0f, 7.0f, 8.0f));
  // Transposed on the way in: the second matrix's first column is its
  // first row as given.
  EXPECT_THAT(floats("uMat3[1]", 9),
              ElementsAre(10, 13, 16, 11, 14, 17, 12, 15, 18));
  EXPECT_EQ(floats("uMat4", 16), std::vector<float>(m.data(), m.data() + 16));

  Eigen::Vector3f v(0.5f, 0.25f, 0.125f);
  program.UseProgram();
  ShaderProgram::SetUniform<float, 3>(loc("uVec3"), v);
  ShaderProgram::UseInvalidProgram();
  EXPECT_THAT(floats("uVec3", 3), ElementsAre(0.5f, 0.25f, 0.125f));

  // With no program current the setter reaches no program (GL flags it).
  ShaderProgram::SetUniform1f(loc("uFloat"), 9.0f);
  // GL raises INVALID_OPERATION and the program still holds 2.5, so the setter reached no program.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_OPERATION));
  EXPECT_THAT(floats("uFloat", 1), ElementsAre(2.5f));
}

TEST_F(ShaderTest, UniformLookups) {
  const FileToc* tables[] = {test_shaders_create()};
  ShaderManager manager(tables, {});
  ShaderProgram program = manager.CreateProgramOrDie({kVertex, "constant.frag"});
  ASSERT_TRUE(program.IsValid());
  EXPECT_GE(program.GetUniformLocation("uScale"), 0);
  // The lookup returns -1 for a name that is not an active uniform of the program.
  EXPECT_EQ(program.GetUniformLocation("uNotThere"), -1);
}

using ShaderDeathTest = ShaderTest;

TEST_F(ShaderDeathTest, GetUniformLocationOrDieEndsTheProcessOnAMissingName) {
  // The threadsafe style re-runs the test binary for the statement that dies, instead of forking
  // this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const FileToc* tables[] = {test_shaders_create()};
  ShaderManager manager(tables, {});
  ShaderProgram program = manager.CreateProgramOrDie({kVertex, "constant.frag"});
  ASSERT_TRUE(program.IsValid());
  // The CHECK message starts with the condition text and then the custom text; the asterisks are
  // escaped for the regex.
  EXPECT_DEATH(program.GetUniformLocationOrDie("uNotThere"),
               "loc != -1.*Uniform uNotThere is not the name of a valid and "
               "\\*active\\* uniform");
}

}  // namespace
}  // namespace gles
}  // namespace vexa
