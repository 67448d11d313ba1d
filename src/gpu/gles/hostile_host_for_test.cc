/*
 * Implements HostileHost, a table of pieces of GL state that a host may leave set, addressed by
 * index through Set, ExpectKept and Reset. The constructor makes every object the states bind:
 * textures and samplers for eight units, pixel buffers, a vertex array, a program with a captured
 * varying, a transform feedback with its buffer, two queries and two framebuffers. It leaves their
 * bindings at 0, and the destructor deletes them. The table is rebuilt from the scope on every
 * call, so an index means the same state to all three methods. A separate begin, expect and end
 * sequence runs a capture whose program is deleted while current, then checks the feedback buffer
 * byte by byte.
 */
#include "gpu/gles/hostile_host_for_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "gpu/gles/get.h"

namespace vexa {
namespace gles {
namespace testing {
namespace {

// What Set, ExpectKept and Reset do for an entry. kEverything recurses over the other entries of
// the same table.
enum class Kind {
  kPixelStore,
  kPixelBuffer,
  kPendingError,
  kCapability,
  kColorMask,
  kUnits,
  kBindings,
  kTransformFeedback,
  kQuery,
  kDeletedProgram,
  kEverything,
};

// The name also serves as the SCOPED_TRACE text. `what` and `value` are read according to the
// kind: a pixel-store parameter and its value, a buffer target, a capability, a query target, or
// kCapturing or kPaused for a transform feedback.
struct State {
  const char* name;
  Kind kind;
  GLenum what = 0;  // the parameter, buffer target, capability or query
  GLint value = 0;
  // Part of "all of the above"; a variant of a state it holds is not (GL
  // has one capture, one occlusion query and one current program at once).
  bool in_everything = true;
};

// Transform feedback states: what Set leaves the capture as.
constexpr GLint kCapturing = 0;
// Set pauses the capture only for kPaused, and ExpectKept expects GL_TRANSFORM_FEEDBACK_PAUSED to
// be true exactly then.
constexpr GLint kPaused = 1;

// Values that move any upload or read-back that obeys them: rows longer than
// any texture here, skips far beyond its rows and pixels, and rows of 3 or
// 6 bytes padded to 8.
constexpr State kUnpackStates[] = {
    {"GL_UNPACK_ROW_LENGTH 4096", Kind::kPixelStore, GL_UNPACK_ROW_LENGTH, 4096},
    {"GL_UNPACK_SKIP_ROWS 64", Kind::kPixelStore, GL_UNPACK_SKIP_ROWS, 64},
    {"GL_UNPACK_SKIP_PIXELS 1000", Kind::kPixelStore, GL_UNPACK_SKIP_PIXELS,
     1000},
    {"GL_UNPACK_ALIGNMENT 8", Kind::kPixelStore, GL_UNPACK_ALIGNMENT, 8},
    {"GL_UNPACK_IMAGE_HEIGHT 4096", Kind::kPixelStore, GL_UNPACK_IMAGE_HEIGHT,
     4096},
    {"GL_UNPACK_SKIP_IMAGES 8", Kind::kPixelStore, GL_UNPACK_SKIP_IMAGES, 8},
    {"a bound GL_PIXEL_UNPACK_BUFFER", Kind::kPixelBuffer,
     GL_PIXEL_UNPACK_BUFFER},
};

// Used only in the kEverything scope. The bindings entry comes before the transform feedback one,
// so in "all of the above" program_ is already current when the capture begins.
constexpr State kOtherStates[] = {
    {"GL_PACK_ROW_LENGTH 4096", Kind::kPixelStore, GL_PACK_ROW_LENGTH, 4096},
    {"GL_PACK_SKIP_ROWS 64", Kind::kPixelStore, GL_PACK_SKIP_ROWS, 64},
    {"GL_PACK_SKIP_PIXELS 1000", Kind::kPixelStore, GL_PACK_SKIP_PIXELS, 1000},
    {"GL_PACK_ALIGNMENT 8", Kind::kPixelStore, GL_PACK_ALIGNMENT, 8},
    {"a bound GL_PIXEL_PACK_BUFFER", Kind::kPixelBuffer, GL_PIXEL_PACK_BUFFER},
    {"a pending GL_INVALID_ENUM", Kind::kPendingError},
    {"scissor test on a 1 x 1 box", Kind::kCapability, GL_SCISSOR_TEST},
    {"blending that keeps the destination", Kind::kCapability, GL_BLEND},
    {"culling of both faces", Kind::kCapability, GL_CULL_FACE},
    {"rasterizer discard", Kind::kCapability, GL_RASTERIZER_DISCARD},
    {"depth test that never passes", Kind::kCapability, GL_DEPTH_TEST},
    {"stencil test that never passes", Kind::kCapability, GL_STENCIL_TEST},
    {"polygon offset", Kind::kCapability, GL_POLYGON_OFFSET_FILL},
    {"sample coverage 0", Kind::kCapability, GL_SAMPLE_COVERAGE},
    {"dither off", Kind::kCapability, GL_DITHER},
    {"colour mask of green and alpha", Kind::kColorMask},
    {"textures and samplers on units 0 to 7, unit 5 active", Kind::kUnits},
    {"a program, vertex array, array buffer, framebuffers and viewport",
     Kind::kBindings},
    {"transform feedback begun (capturing) with its program",
     Kind::kTransformFeedback, 0, kCapturing},
    {"transform feedback begun and paused", Kind::kTransformFeedback, 0,
     kPaused, false},
    {"an occlusion query (GL_ANY_SAMPLES_PASSED) active", Kind::kQuery,
     GL_ANY_SAMPLES_PASSED},
    {"an occlusion query (GL_ANY_SAMPLES_PASSED_CONSERVATIVE) active",
     Kind::kQuery, GL_ANY_SAMPLES_PASSED_CONSERVATIVE, 0, false},
    {"its current program deleted (still current until unbound)",
     Kind::kDeletedProgram, 0, 0, false},
    {"all of the above", Kind::kEverything},
};

// The unpack entries always come first, so an index below their count names the same state in
// either scope; kEverything appends the rest after them.
std::vector<State> Table(HostileHost::Scope scope) {
  std::vector<State> table(std::begin(kUnpackStates), std::end(kUnpackStates));
  if (scope == HostileHost::Scope::kEverything) {
    table.insert(table.end(), std::begin(kOtherStates), std::end(kOtherStates));
  }
  return table;
}

// GL's initial value of a pixel-store parameter.
GLint Initial(GLenum pname) {
  // Alignment starts at 4 bytes and every other pack and unpack parameter at 0; Reset writes these
  // values back rather than whatever preceded Set.
  return pname == GL_UNPACK_ALIGNMENT || pname == GL_PACK_ALIGNMENT ? 4 : 0;
}

// The state a capability's test is given while on, so that it changes
// what a draw writes.
void SetCapabilityParameters(GLenum capability, bool hostile) {
  // Set calls this before switching a test on, and Reset calls it after switching the test off.
  // The hostile branch makes each test drop or alter fragments: a 1 x 1 scissor box, blending that
  // keeps the destination, both faces culled, depth and stencil tests that never pass, and
  // coverage 0.
  switch (capability) {
    case GL_SCISSOR_TEST:
      hostile ? glScissor(0, 0, 1, 1) : glScissor(0, 0, 0, 0);
      break;
    case GL_BLEND:
      hostile ? glBlendFunc(GL_ZERO, GL_ONE) : glBlendFunc(GL_ONE, GL_ZERO);
      break;
    case GL_CULL_FACE:
      glCullFace(hostile ? GL_FRONT_AND_BACK : GL_BACK);
      break;
    case GL_DEPTH_TEST:
      glDepthFunc(hostile ? GL_NEVER : GL_LESS);
      break;
    case GL_STENCIL_TEST:
      glStencilFunc(hostile ? GL_NEVER : GL_ALWAYS, 0, ~0u);
      break;
    case GL_POLYGON_OFFSET_FILL:
      glPolygonOffset(hostile ? 4.0f : 0.0f, hostile ? 4.0f : 0.0f);
      break;
    case GL_SAMPLE_COVERAGE:
      glSampleCoverage(hostile ? 0.0f : 1.0f, GL_FALSE);
      break;
    default:
      // Rasterizer discard and dither take no parameters, so turning them on or off is their whole
      // state.
      break;
  }
}

// Dithering is on in a fresh context: the host's "hostile" value is off.
bool HostileEnabled(GLenum capability) { return capability != GL_DITHER; }

// The host's own program: a point at the origin, whose vertex output
// `captured` a transform feedback records.
GLuint MakeProgram() {
  // The vertex shader writes a fixed (1, 2, 3, 4) to `captured`, so EndCaptureWithDeletedProgram
  // knows which bytes each recorded point leaves.
  const char* vs =
      "#version 300 es\nout vec4 captured;\n"
      "void main() { captured = vec4(1, 2, 3, 4); gl_Position = vec4(0); }\n";
  const char* fs =
      "#version 300 es\nprecision mediump float;\nout vec4 c;\n"
      "void main() { c = vec4(1); }\n";
  const GLuint program = glCreateProgram();
  for (auto [type, source] : {std::pair{GL_VERTEX_SHADER, vs},
                              std::pair{GL_FRAGMENT_SHADER, fs}}) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    glAttachShader(program, shader);
    // An attached shader is only flagged for deletion; the program keeps it, so no shader name
    // outlives this loop.
    glDeleteShader(shader);
  }
  const char* varyings[] = {"captured"};
  // Varyings must be named before linking, or the link leaves nothing to capture.
  glTransformFeedbackVaryings(program, 1, varyings, GL_INTERLEAVED_ATTRIBS);
  glLinkProgram(program);
  return program;
}

// Which of the host's query objects serves `target`.
int QueryIndex(GLenum target) {
  // Index 0 serves GL_ANY_SAMPLES_PASSED; any other target, here only the conservative one, uses
  // index 1.
  return target == GL_ANY_SAMPLES_PASSED ? 0 : 1;
}

}  // namespace

HostileHost::HostileHost(Scope scope) : scope_(scope) {
  glGenTextures(kUnits, textures_2d_.data());
  glGenTextures(kUnits, textures_3d_.data());
  glGenSamplers(kUnits, samplers_.data());
  GLint active = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  // Each unit's textures get immutable 1 x 1 RGBA8 storage, so what the units bind are real 2D and
  // 3D textures, not bare names.
  for (int i = 0; i < kUnits; ++i) {
    glBindTexture(GL_TEXTURE_2D, textures_2d_[i]);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 1, 1);
    glBindTexture(GL_TEXTURE_3D, textures_3d_[i]);
    glTexStorage3D(GL_TEXTURE_3D, 1, GL_RGBA8, 1, 1, 1);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindTexture(GL_TEXTURE_3D, 0);
  glActiveTexture(static_cast<GLenum>(active));

  // Pixel buffers full of bytes no result holds.
  const std::vector<uint8_t> junk(1 << 20, 0x5A);
  glGenBuffers(1, &unpack_buffer_);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack_buffer_);
  glBufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(junk.size()),
               junk.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glGenBuffers(1, &pack_buffer_);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, pack_buffer_);
  // The pack buffer only gets storage of the same size; read-backs that obey a bound pack buffer
  // would land in it.
  glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(junk.size()),
               nullptr, GL_STREAM_READ);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);

  glGenBuffers(1, &array_buffer_);
  glGenVertexArrays(1, &vertex_array_);
  glBindVertexArray(vertex_array_);
  glBindBuffer(GL_ARRAY_BUFFER, array_buffer_);
  const float corner[2] = {0.0f, 0.0f};
  glBufferData(GL_ARRAY_BUFFER, sizeof(corner), corner, GL_STATIC_DRAW);
  // The bound vertex array records array_buffer_ as attribute 0's source: two floats, one point at
  // the origin. Unbinding GL_ARRAY_BUFFER afterwards therefore leaves the attribute sourced from
  // that buffer.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  program_ = MakeProgram();

  // A capture of its own: every byte of the buffer is one no draw writes.
  glGenTransformFeedbacks(1, &transform_feedback_);
  glGenBuffers(1, &feedback_buffer_);
  glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, feedback_buffer_);
  glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, kFeedbackBytes,
               std::vector<uint8_t>(kFeedbackBytes, kFeedbackByte).data(),
               GL_STATIC_DRAW);
  glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, 0);
  // The buffer is attached at index 0 while transform_feedback_ is bound, so the attachment
  // belongs to the host's object and not to the default one.
  glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, transform_feedback_);
  glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, feedback_buffer_);
  glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0);
  glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, 0);
  // One query object for each occlusion target.
  glGenQueries(static_cast<GLsizei>(queries_.size()), queries_.data());

  glGenTextures(2, framebuffer_textures_.data());
  glGenFramebuffers(2, framebuffers_.data());
  // Two complete 2 x 2 RGBA8 framebuffers give the draw and read bindings distinct objects. The
  // host's point in ExpectCaptureWithDeletedProgramRunning is drawn into the first one.
  for (int i = 0; i < 2; ++i) {
    glBindTexture(GL_TEXTURE_2D, framebuffer_textures_[i]);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 2, 2);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[i]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           framebuffer_textures_[i], 0);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Deletes each object the constructor generated. The programs made by the deleted-program states
// were deleted by the code that made them.
HostileHost::~HostileHost() {
  glDeleteQueries(static_cast<GLsizei>(queries_.size()), queries_.data());
  glDeleteTransformFeedbacks(1, &transform_feedback_);
  glDeleteBuffers(1, &feedback_buffer_);
  glDeleteTextures(kUnits, textures_2d_.data());
  glDeleteTextures(kUnits, textures_3d_.data());
  glDeleteSamplers(kUnits, samplers_.data());
  glDeleteBuffers(1, &unpack_buffer_);
  glDeleteBuffers(1, &pack_buffer_);
  glDeleteBuffers(1, &array_buffer_);
  glDeleteVertexArrays(1, &vertex_array_);
  glDeleteProgram(program_);
  glDeleteFramebuffers(2, framebuffers_.data());
  glDeleteTextures(2, framebuffer_textures_.data());
}

// Counts the table for the scope: the unpack entries alone, or those followed by the rest.
int HostileHost::size() const {
  return static_cast<int>(Table(scope_).size());
}

// Returns a string literal from the table, valid for the program's lifetime.
const char* HostileHost::name(int i) const { return Table(scope_)[i].name; }

void HostileHost::Set(int i) {
  // The entry is copied out because Table returns a fresh vector on each call.
  const State state = Table(scope_)[i];
  switch (state.kind) {
    case Kind::kPixelStore:
      glPixelStorei(state.what, state.value);
      break;
    case Kind::kPixelBuffer:
      glBindBuffer(state.what, state.what == GL_PIXEL_UNPACK_BUFFER
                                   ? unpack_buffer_
                                   : pack_buffer_);
      break;
    case Kind::kPendingError:
      // Capability 0 is an unknown enum, so GL records the error and changes nothing; the error
      // stays pending until glGetError reads it.
      glEnable(0);  // GL_INVALID_ENUM
      break;
    case Kind::kCapability:
      // The parameters go in before the test is switched, so the test is never on with the
      // fixture's parameters.
      SetCapabilityParameters(state.what, true);
      // Dither is the only capability turned off; every other capability is turned on.
      HostileEnabled(state.what) ? glEnable(state.what)
                                 : glDisable(state.what);
      break;
    case Kind::kColorMask:
      glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE);
      break;
    case Kind::kUnits:
      // Each of units 0 to 7 gets its own 2D texture, 3D texture and sampler, and unit 5 is left
      // active. A change to any unit's bindings, or to the active unit, then shows in ExpectKept.
      for (int u = 0; u < kUnits; ++u) {
        glActiveTexture(GL_TEXTURE0 + u);
        glBindTexture(GL_TEXTURE_2D, textures_2d_[u]);
        glBindTexture(GL_TEXTURE_3D, textures_3d_[u]);
        glBindSampler(u, samplers_[u]);
      }
      glActiveTexture(GL_TEXTURE5);
      break;
    case Kind::kBindings:
      glUseProgram(program_);
      glBindVertexArray(vertex_array_);
      glBindBuffer(GL_ARRAY_BUFFER, array_buffer_);
      // Distinct draw and read framebuffers let ExpectKept tell the two bindings apart.
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers_[0]);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers_[1]);
      glViewport(1, 1, 1, 1);
      break;
    case Kind::kTransformFeedback:
      // glBeginTransformFeedback needs a current program that captures varyings. Its one varying
      // goes to the buffer at index 0 of transform_feedback_.
      glUseProgram(program_);
      glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, transform_feedback_);
      glBeginTransformFeedback(GL_POINTS);
      if (state.value == kPaused) glPauseTransformFeedback();
      break;
    case Kind::kQuery:
      // The two targets use different query objects, so the conservative query never reuses the
      // other one's object.
      glBeginQuery(state.what, queries_[QueryIndex(state.what)]);
      break;
    case Kind::kDeletedProgram: {
      // Legal: GL frees it only once another program is made current.
      const GLuint program = MakeProgram();
      glUseProgram(program);
      // MakeProgram returns a fresh program, so the host's own program_ is never the one deleted.
      glDeleteProgram(program);
      break;
    }
    case Kind::kEverything:
      // Applies the other entries in table order, skipping itself and the variants left out of the
      // combination.
      for (int j = 0; j < size(); ++j) {
        const State s = Table(scope_)[j];
        if (s.kind != Kind::kEverything && s.in_everything) Set(j);
      }
      break;
  }
}

void HostileHost::ExpectKept(int i) {
  const State state = Table(scope_)[i];
  // The trace names the state on every failing expectation below; the recursive calls of "all of
  // the above" each add their own name.
  SCOPED_TRACE(state.name);
  switch (state.kind) {
    case Kind::kPixelStore:
      // For pixel-store state, the parameter is also the name under which GL reports it.
      EXPECT_EQ(Get<int>(state.what), state.value);
      break;
    case Kind::kPixelBuffer:
      // Buffer targets are read through their *_BINDING names and compared with the buffer Set
      // bound to that target.
      EXPECT_EQ(Get<unsigned int>(state.what == GL_PIXEL_UNPACK_BUFFER
                                      ? GL_PIXEL_UNPACK_BUFFER_BINDING
                                      : GL_PIXEL_PACK_BUFFER_BINDING),
                state.what == GL_PIXEL_UNPACK_BUFFER ? unpack_buffer_
                                                      : pack_buffer_);
      break;
    case Kind::kPendingError:
      // glGetError reads and clears the flag at once, so a service that consumed the host's error
      // makes this read GL_NO_ERROR and fail.
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
      break;
    case Kind::kCapability:
      // The expected enabled state follows the hostile choice: on for every capability except
      // dither.
      EXPECT_EQ(glIsEnabled(state.what) == GL_TRUE,
                HostileEnabled(state.what));
      break;
    case Kind::kColorMask: {
      GLboolean mask[4];
      glGetBooleanv(GL_COLOR_WRITEMASK, mask);
      EXPECT_EQ(mask[0], GL_FALSE);
      EXPECT_EQ(mask[1], GL_TRUE);
      EXPECT_EQ(mask[2], GL_FALSE);
      EXPECT_EQ(mask[3], GL_TRUE);
      break;
    }
    case Kind::kUnits:
      // The active unit is checked first, before the loop switches units to read them.
      EXPECT_EQ(Get<unsigned int>(GL_ACTIVE_TEXTURE),
                static_cast<unsigned int>(GL_TEXTURE5));
      // Each unit is made active in turn; the 2D, 3D and sampler bindings are all read for the
      // active unit.
      for (int u = 0; u < kUnits; ++u) {
        glActiveTexture(GL_TEXTURE0 + u);
        EXPECT_EQ(Get<unsigned int>(GL_TEXTURE_BINDING_2D), textures_2d_[u])
            << "unit " << u;
        EXPECT_EQ(Get<unsigned int>(GL_TEXTURE_BINDING_3D), textures_3d_[u])
            << "unit " << u;
        EXPECT_EQ(Get<unsigned int>(GL_SAMPLER_BINDING), samplers_[u])
            << "unit " << u;
      }
      // Unit 5 is made active again, as Set left it, so a later entry's check or Reset starts from
      // the same state.
      glActiveTexture(GL_TEXTURE5);
      break;
    case Kind::kBindings: {
      EXPECT_EQ(Get<unsigned int>(GL_CURRENT_PROGRAM), program_);
      EXPECT_EQ(Get<unsigned int>(GL_VERTEX_ARRAY_BINDING), vertex_array_);
      EXPECT_EQ(Get<unsigned int>(GL_ARRAY_BUFFER_BINDING), array_buffer_);
      EXPECT_EQ(Get<unsigned int>(GL_DRAW_FRAMEBUFFER_BINDING),
                framebuffers_[0]);
      EXPECT_EQ(Get<unsigned int>(GL_READ_FRAMEBUFFER_BINDING),
                framebuffers_[1]);
      GLint viewport[4];
      glGetIntegerv(GL_VIEWPORT, viewport);
      EXPECT_EQ(viewport[0], 1);
      EXPECT_EQ(viewport[1], 1);
      EXPECT_EQ(viewport[2], 1);
      EXPECT_EQ(viewport[3], 1);
      break;
    }
    case Kind::kTransformFeedback: {
      GLboolean active = GL_FALSE, paused = GL_FALSE;
      glGetBooleanv(GL_TRANSFORM_FEEDBACK_ACTIVE, &active);
      glGetBooleanv(GL_TRANSFORM_FEEDBACK_PAUSED, &paused);
      EXPECT_EQ(active, GL_TRUE);
      // Paused is expected only for the kPaused entry; the capturing entry must not have been
      // paused by the call.
      EXPECT_EQ(paused, state.value == kPaused ? GL_TRUE : GL_FALSE);
      EXPECT_EQ(Get<unsigned int>(GL_TRANSFORM_FEEDBACK_BINDING),
                transform_feedback_);
      EXPECT_EQ(Get<unsigned int>(GL_CURRENT_PROGRAM), program_);
      // Nothing failed on the way (a pending error of the host's own is
      // read before, by its state).
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      break;
    }
    case Kind::kQuery: {
      GLint current = 0;
      // GL_CURRENT_QUERY names the object active for the target, or 0 when none is, so a query
      // ended or replaced during the call fails here.
      glGetQueryiv(state.what, GL_CURRENT_QUERY, &current);
      EXPECT_EQ(static_cast<GLuint>(current),
                queries_[QueryIndex(state.what)]);
      break;
    }
    case Kind::kDeletedProgram:
      // The one binding a call cannot put back: the program was freed when
      // the call made its own current. Putting it back raises no error.
      EXPECT_EQ(Get<unsigned int>(GL_CURRENT_PROGRAM), 0u);
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      break;
    case Kind::kEverything:
      // Checks the entries in table order. The pending error is therefore read before the
      // transform feedback check, which expects GL_NO_ERROR.
      for (int j = 0; j < size(); ++j) {
        const State s = Table(scope_)[j];
        if (s.kind != Kind::kEverything && s.in_everything) ExpectKept(j);
      }
      break;
  }
}

void HostileHost::Reset(int i) {
  const State state = Table(scope_)[i];
  switch (state.kind) {
    case Kind::kPixelStore:
      // Writes GL's initial value, not whatever the parameter held before Set.
      glPixelStorei(state.what, Initial(state.what));
      break;
    case Kind::kPixelBuffer:
      glBindBuffer(state.what, 0);
      break;
    case Kind::kPendingError:
      glGetError();  // ExpectKept has read it already; nothing is pending
      break;
    case Kind::kCapability:
      // The reverse of Set: the test is switched back first, and dither is on again, before the
      // parameters go back.
      HostileEnabled(state.what) ? glDisable(state.what)
                                 : glEnable(state.what);
      SetCapabilityParameters(state.what, false);
      break;
    case Kind::kColorMask:
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      break;
    case Kind::kUnits:
      // Every unit's bindings go to 0 and unit 0 is left active.
      for (int u = 0; u < kUnits; ++u) {
        glActiveTexture(GL_TEXTURE0 + u);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindTexture(GL_TEXTURE_3D, 0);
        glBindSampler(u, 0);
      }
      glActiveTexture(GL_TEXTURE0);
      break;
    case Kind::kBindings:
      glUseProgram(0);
      glBindVertexArray(0);
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      // GL_FRAMEBUFFER resets both the draw and read bindings in one call.
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glViewport(0, 0, 0, 0);
      break;
    case Kind::kTransformFeedback: {
      // The capture must end first: GL refuses to rebind a transform feedback object, or to change
      // the program, while an unpaused capture is active.
      glEndTransformFeedback();
      glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0);
      glUseProgram(0);
      // No draw of the call was captured into the host's buffer.
      const std::vector<uint8_t> bytes = FeedbackBytes();
      // An empty copy means the map failed, which FeedbackBytes has already reported, so the byte
      // count is skipped.
      if (!bytes.empty()) {
        // The host never draws during this state, so every byte must still hold the fill value;
        // any changed byte came from a draw during the call.
        const auto changed = std::count_if(
            bytes.begin(), bytes.end(),
            [](uint8_t b) { return b != kFeedbackByte; });
        EXPECT_EQ(changed, 0) << "bytes of the host's feedback buffer written";
      }
      break;
    }
    case Kind::kQuery:
      glEndQuery(state.what);
      break;
    case Kind::kDeletedProgram:
      // If the deleted program is still current, making 0 current lets GL free it here.
      glUseProgram(0);
      break;
    case Kind::kEverything:
      // In reverse: the capture ends before its program is unbound.
      for (int j = size() - 1; j >= 0; --j) {
        const State s = Table(scope_)[j];
        if (s.kind != Kind::kEverything && s.in_everything) Reset(j);
      }
      break;
  }
}

std::vector<uint8_t> HostileHost::FeedbackBytes() const {
  // The buffer is mapped through GL_COPY_READ_BUFFER, so none of the bindings the states check is
  // disturbed.
  glBindBuffer(GL_COPY_READ_BUFFER, feedback_buffer_);
  const auto* bytes = static_cast<const uint8_t*>(glMapBufferRange(
      GL_COPY_READ_BUFFER, 0, kFeedbackBytes, GL_MAP_READ_BIT));
  EXPECT_NE(bytes, nullptr);
  std::vector<uint8_t> copy;
  // The bytes are copied out before unmapping, because the mapped pointer is no longer valid
  // afterwards.
  if (bytes != nullptr) copy.assign(bytes, bytes + kFeedbackBytes);
  glUnmapBuffer(GL_COPY_READ_BUFFER);
  glBindBuffer(GL_COPY_READ_BUFFER, 0);
  return copy;
}

void HostileHost::BeginCaptureWithDeletedProgram() {
  deleted_program_ = MakeProgram();
  // The count restarts and the buffer is refilled with the fill value, so End judges only the
  // points of this capture.
  recorded_points_ = 0;
  glBindBuffer(GL_COPY_WRITE_BUFFER, feedback_buffer_);
  glBufferSubData(GL_COPY_WRITE_BUFFER, 0, kFeedbackBytes,
                  std::vector<uint8_t>(kFeedbackBytes, kFeedbackByte).data());
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  // The program is made current and the feedback object bound before the capture begins, as GL
  // requires. Deleting the program afterwards only flags it: it stays current and the capture
  // keeps running.
  glUseProgram(deleted_program_);
  glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, transform_feedback_);
  glBeginTransformFeedback(GL_POINTS);
  glDeleteProgram(deleted_program_);
}

void HostileHost::ExpectCaptureWithDeletedProgramRunning() {
  GLboolean active = GL_FALSE, paused = GL_FALSE;
  glGetBooleanv(GL_TRANSFORM_FEEDBACK_ACTIVE, &active);
  glGetBooleanv(GL_TRANSFORM_FEEDBACK_PAUSED, &paused);
  EXPECT_EQ(active, GL_TRUE);
  EXPECT_EQ(paused, GL_FALSE);
  EXPECT_EQ(Get<unsigned int>(GL_TRANSFORM_FEEDBACK_BINDING),
            transform_feedback_);
  // The deleted program's name still reads back as current, and GL_DELETE_STATUS shows its flag.
  EXPECT_EQ(Get<unsigned int>(GL_CURRENT_PROGRAM), deleted_program_);
  GLint deleted = GL_FALSE;
  glGetProgramiv(deleted_program_, GL_DELETE_STATUS, &deleted);
  EXPECT_EQ(deleted, GL_TRUE);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // The host goes on drawing into the capture.
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffers_[0]);
  glViewport(0, 0, 2, 2);
  glBindVertexArray(vertex_array_);
  glDrawArrays(GL_POINTS, 0, 1);
  glBindVertexArray(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // The count tells End how many (1, 2, 3, 4) vectors to expect at the start of the buffer.
  ++recorded_points_;
}

void HostileHost::EndCaptureWithDeletedProgram() {
  // Ending the capture and then making 0 current lets GL free the deleted program, which
  // glIsProgram checks below.
  glEndTransformFeedback();
  glBindTransformFeedback(GL_TRANSFORM_FEEDBACK, 0);
  glUseProgram(0);
  // The vertex shader's `captured` of every point the host drew, then the
  // buffer's first bytes.
  std::vector<uint8_t> expected(kFeedbackBytes, kFeedbackByte);
  const float point[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  // Interleaved capture of one vec4 writes 16 bytes per point. After 2 points, the first 32 bytes
  // hold (1, 2, 3, 4) twice and the rest keep the fill value.
  for (int p = 0; p < recorded_points_; ++p) {
    std::memcpy(expected.data() + p * sizeof(point), point, sizeof(point));
  }
  const std::vector<uint8_t> bytes = FeedbackBytes();
  if (!bytes.empty()) {
    EXPECT_EQ(bytes, expected)
        << recorded_points_ << " points of the host's recorded, and nothing else";
  }
  EXPECT_EQ(glIsProgram(deleted_program_), GL_FALSE);
  // The name is cleared so that no later check reads a program GL has already freed.
  deleted_program_ = 0;
}

}  // namespace testing
}  // namespace gles
}  // namespace vexa
