// Test support: a host in the middle of its own rendering. Each state is
// one piece of GL state such a host may leave set when it calls a GPU
// service (pixel-store parameters and pixel buffers, a pending GL error,
// enabled capabilities and a colour mask, its textures, samplers,
// framebuffers, program and vertex arrays, a transform feedback capturing or
// paused, an occlusion query, a current program it has deleted); the last
// one is all of them at once that GL allows together.
//
//   HostileHost host;
//   for (int i = 0; i < host.size(); ++i) {
//     SCOPED_TRACE(host.name(i));
//     host.Set(i);
//     ... create and run the service ...
//     host.ExpectKept(i);  // what the service promises to leave alone
//     host.Reset(i);       // the fixture's state again, to read results
//     ... compare with the run on a clean context ...
//   }
//
// Make it after GlTest::SetUp() and destroy it before TearDown.
#ifndef VEXA_GPU_GLES_HOSTILE_HOST_FOR_TEST_H_
#define VEXA_GPU_GLES_HOSTILE_HOST_FOR_TEST_H_

#include <GLES3/gl3.h>

#include <array>
#include <cstdint>
#include <vector>

namespace vexa {
namespace gles {
namespace testing {

class HostileHost {
 public:
  // Which states the table holds: uploads only need the unpack ones.
  enum class Scope { kUnpackOnly, kEverything };

  explicit HostileHost(Scope scope = Scope::kEverything);
  HostileHost(const HostileHost&) = delete;
  HostileHost& operator=(const HostileHost&) = delete;
  ~HostileHost();

  int size() const;
  const char* name(int i) const;
  // Leaves state i set, as the host would before calling the service.
  void Set(int i);
  // Expects state i exactly as Set left it (a pending error is read, and so
  // consumed, here).
  void ExpectKept(int i);
  // Puts state i back to the fixture's starting state.
  void Reset(int i);

  // A capture of the host's that no call can keep: begun with a program the
  // host then deletes while it is current (as GL allows). A call that
  // switched programs would leave it stranded, so the entries refuse.
  void BeginCaptureWithDeletedProgram();
  // Expects that capture still running: active, not paused, the same
  // transform feedback bound, its deleted program current and no GL error
  // pending. The host then draws a point, which the capture must record.
  void ExpectCaptureWithDeletedProgramRunning();
  // Ends the capture (GL frees the program) and expects the feedback buffer
  // to hold exactly the host's recorded points, nothing of a service's.
  void EndCaptureWithDeletedProgram();

  // The host's own objects, bound by the binding states.
  static constexpr int kUnits = 8;

 private:
  // The host's feedback buffer as it holds it now (empty, after a failed
  // expectation, when it cannot be read).
  std::vector<uint8_t> FeedbackBytes() const;

  Scope scope_;
  std::array<GLuint, kUnits> textures_2d_{};
  std::array<GLuint, kUnits> textures_3d_{};
  std::array<GLuint, kUnits> samplers_{};
  GLuint unpack_buffer_ = 0;
  GLuint pack_buffer_ = 0;
  GLuint array_buffer_ = 0;
  GLuint vertex_array_ = 0;
  GLuint program_ = 0;
  std::array<GLuint, 2> framebuffers_{};
  std::array<GLuint, 2> framebuffer_textures_{};
  // The capture the host leaves running, into a buffer of its own.
  static constexpr int kFeedbackBytes = 4096;
  static constexpr uint8_t kFeedbackByte = 0x5A;
  GLuint transform_feedback_ = 0;
  GLuint feedback_buffer_ = 0;
  GLuint deleted_program_ = 0;  // current, and flagged deleted
  int recorded_points_ = 0;
  // GL_ANY_SAMPLES_PASSED, GL_ANY_SAMPLES_PASSED_CONSERVATIVE.
  std::array<GLuint, 2> queries_{};
};

}  // namespace testing
}  // namespace gles
}  // namespace vexa

#endif  // VEXA_GPU_GLES_HOSTILE_HOST_FOR_TEST_H_
