// What the tests that play a camera service with the GPU services share:
// libvexa_kavo.so loaded as the service loads it (dlopen of the built file,
// whose path the test's build passes as VEXA_KAVO_LIBRARY), the versioned
// factories found by their exported names, and the record by which the host
// names one of its own textures.
//
//   const kavo::testing::HdrNetFactory create = kavo::testing::GetHdrNetFactory();
//   ASSERT_NE(create, nullptr) << dlerror();
//   auto pipeline = create(options, "");
//   pipeline->Run(kavo::testing::Describe(input), {}, kavo::testing::Describe(output), run);
#ifndef VEXA_HOST_GPU_HOST_FOR_TEST_H_
#define VEXA_HOST_GPU_HOST_FOR_TEST_H_

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpu/gles/gl_test_fixture.h"
#include "gpu/gles/image_format.h"
#include "gpu/gles/texture_2d.h"
#include "kavo/hdrnet_linear_rgb_pipeline_kavo.h"
#include "kavo/spatiotemporal_denoiser.h"

namespace kavo {
namespace testing {

using HdrNetFactory = std::unique_ptr<HdrNetLinearRgbPipelineKavo> (*)(
    const HdrNetLinearRgbPipelineKavo::CreateOptions&, std::string);
using DenoiserFactory = std::unique_ptr<SpatiotemporalDenoiser> (*)(
    const SpatiotemporalDenoiser::CreateOptions&);

// The library, loaded once per process; null when it cannot be loaded.
inline void* KavoLibrary() {
  static void* handle = dlopen(VEXA_KAVO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

// An exported function of the library's symbol version; null when the
// library or the symbol is missing (dlerror() says why).
inline void* KavoSymbol(const char* mangled_name) {
  void* library = KavoLibrary();
  return library == nullptr ? nullptr
                            : dlvsym(library, mangled_name, "LIBVEXA_KAVO_1.0");
}

inline HdrNetFactory GetHdrNetFactory() {
  return reinterpret_cast<HdrNetFactory>(KavoSymbol(
      "_ZN4kavo27HdrNetLinearRgbPipelineKavo14CreatePipelineERKNS0_"
      "13CreateOptionsENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"));
}

inline DenoiserFactory GetDenoiserFactory() {
  return reinterpret_cast<DenoiserFactory>(KavoSymbol(
      "_ZN4kavo22SpatiotemporalDenoiser14CreateInstanceERKNS0_13CreateOptionsE"));
}

// The host's record of one of its textures.
inline Texture2DDescriptor Describe(const vexa::gles::Texture2D& texture) {
  Texture2DDescriptor d;
  d.id = static_cast<GLint>(texture.id());
  d.internal_format = texture.internal_format();
  d.width = texture.width();
  d.height = texture.height();
  return d;
}

// Standard error of one call, as the host's log sees it.
template <typename F>
std::string StderrOf(F&& f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

// What a service says when the current context has its creating
// context's handle but not its mark: it cannot tell which of the two
// reasons holds, so the line names both.
inline constexpr char kRefusedWithoutItsMark[] =
    "the EGL context current on the calling thread has the handle of the one "
    "the service was created with but not the vertex array the service made "
    "there to know it by: either it is a later context that EGL gave the "
    "handle of a destroyed one (destroy a service before its context), or "
    "code that did not make that vertex array deleted it; the call was "
    "refused.";
inline constexpr char kDestroyedWithoutItsMark[] =
    "destroyed in an EGL context that has the handle of the one it was "
    "created with but not the vertex array the service made there";
// How an entry refusing a capture whose program the host deleted goes on
// after the operation's name.
inline constexpr char kCaptureWithDeletedProgram[] =
    ": a transform feedback is capturing with a program the host has deleted";

inline int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// A texture of another target than GL_TEXTURE_2D (3D, cube map or 2D
// array), which glIsTexture accepts all the same.
struct OtherTarget {
  OtherTarget(GLenum target, GLenum format) : target(target) {
    glGenTextures(1, &id);
    glBindTexture(target, id);
    if (target == GL_TEXTURE_CUBE_MAP) {
      glTexStorage2D(target, 1, format, 64, 64);
    } else {
      glTexStorage3D(target, 1, format, 64, 48, 2);
    }
    glBindTexture(target, 0);
  }
  OtherTarget(const OtherTarget&) = delete;
  OtherTarget& operator=(const OtherTarget&) = delete;
  ~OtherTarget() { glDeleteTextures(1, &id); }
  // The host's record of it, declared as a 2D texture.
  Texture2DDescriptor As(GLenum format, int width, int height) const {
    return {static_cast<GLint>(id), format, width, height};
  }

  GLenum target;
  GLuint id = 0;
};

// A copy of a host texture with two mip levels, for the base and max level
// a host may set on its own textures: level 0 holds the original's level 0
// (blitted on the GPU, so any renderable format copies exactly), level 1 a
// colour no frame holds. A service that read the base level the host set
// instead of level 0 would read that colour. For an output, level 0 holds
// that colour too (kOtherColour): a service that wrote another level than 0
// would leave it there.
//
//   for (const BaseLevelCase& c : kBaseLevelCases) {
//     const TwoLevelCopy copy(Describe(input), c, TwoLevelCopy::Level0::kCopy);
//     service->Run(copy.descriptor(), ...);
//     copy.ExpectLevelsKept();
//   }
class TwoLevelCopy {
 public:
  enum class Level0 { kCopy, kOtherColour };
  // Immutable storage clamps the max level to at least the base level; a
  // mutable texture keeps a max level below it (and is then incomplete).
  enum class Storage { kImmutable, kMutable };

  TwoLevelCopy(const Texture2DDescriptor& original, Storage storage,
               GLint base_level, GLint max_level, Level0 level0)
      : descriptor_(original) {
    Make(original, storage, base_level, max_level, level0);
  }
  template <typename Case>
  TwoLevelCopy(const Texture2DDescriptor& original, const Case& c,
               Level0 level0)
      : TwoLevelCopy(original, c.storage, c.base_level, c.max_level, level0) {}
  TwoLevelCopy(const TwoLevelCopy&) = delete;
  TwoLevelCopy& operator=(const TwoLevelCopy&) = delete;
  ~TwoLevelCopy() { glDeleteTextures(1, &id_); }

  const Texture2DDescriptor& descriptor() const { return descriptor_; }
  // A texture parameter as the host reads it back.
  GLint Parameter(GLenum pname) const {
    glBindTexture(GL_TEXTURE_2D, id_);
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, pname, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
  }
  // The base and max level read as the host left them after making it.
  void ExpectLevelsKept() const {
    EXPECT_EQ(Parameter(GL_TEXTURE_BASE_LEVEL), base_level_);
    EXPECT_EQ(Parameter(GL_TEXTURE_MAX_LEVEL), max_level_);
  }
  // The texture as a one-level reference: what reads of level 0 need.
  vexa::gles::Texture2DRef LevelZero() const {
    return vexa::gles::Texture2DRef(id_, descriptor_.internal_format,
                                    descriptor_.width, descriptor_.height, 1);
  }

 private:
  void Make(const Texture2DDescriptor& original, Storage storage,
            GLint base_level, GLint max_level, Level0 level0) {
    glGenTextures(1, &id_);
    glBindTexture(GL_TEXTURE_2D, id_);
    if (storage == Storage::kImmutable) {
      glTexStorage2D(GL_TEXTURE_2D, 2, original.internal_format,
                     original.width, original.height);
    } else {
      for (GLint level = 0; level < 2; ++level) {
        glTexImage2D(GL_TEXTURE_2D, level, original.internal_format,
                     std::max(1, original.width >> level),
                     std::max(1, original.height >> level), 0,
                     vexa::gles::FormatForInternalFormat(original.internal_format),
                     vexa::gles::TypeForInternalFormat(original.internal_format),
                     nullptr);
      }
      // Complete with its two levels, so that level 1 can be drawn into.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 1);
    }
    GLuint fbos[2] = {0, 0};
    glGenFramebuffers(2, fbos);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbos[0]);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                           GL_TEXTURE_2D, static_cast<GLuint>(original.id), 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbos[1]);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                           GL_TEXTURE_2D, id_, 0);
    const float other_colour[4] = {0.9f, 0.05f, 0.6f, 0.3f};
    if (level0 == Level0::kCopy) {
      glBlitFramebuffer(0, 0, original.width, original.height, 0, 0,
                        original.width, original.height, GL_COLOR_BUFFER_BIT,
                        GL_NEAREST);
    } else {
      glClearBufferfv(GL_COLOR, 0, other_colour);
    }
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                           GL_TEXTURE_2D, id_, 1);
    glClearBufferfv(GL_COLOR, 0, other_colour);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(2, fbos);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, base_level);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, max_level);
    glBindTexture(GL_TEXTURE_2D, 0);
    descriptor_.id = static_cast<GLint>(id_);
    // Immutable storage clamps what was set: the host reads these back.
    base_level_ = Parameter(GL_TEXTURE_BASE_LEVEL);
    max_level_ = Parameter(GL_TEXTURE_MAX_LEVEL);
  }

  GLuint id_ = 0;
  Texture2DDescriptor descriptor_;
  GLint base_level_ = 0;
  GLint max_level_ = 0;
};

// The base and max levels a host may leave on its textures that move what
// GL samples away from level 0.
struct BaseLevelCase {
  const char* name;
  TwoLevelCopy::Storage storage;
  GLint base_level, max_level;
};
inline constexpr BaseLevelCase kBaseLevelCases[] = {
    {"immutable, base level 1", TwoLevelCopy::Storage::kImmutable, 1, 1000},
    {"mutable, base level 1 above max level 0", TwoLevelCopy::Storage::kMutable,
     1, 0},
};

// A 2D texture whose level 0 GL cannot attach for rendering whatever
// renderable format the host declares: a name bound once but never given
// storage (GL samples (0, 0, 0, 1) from it, as from any incomplete
// texture), or one given unsized GL_LUMINANCE storage.
class UnattachableTexture {
 public:
  enum class Kind { kNoStorage, kLuminance };

  explicit UnattachableTexture(Kind kind) {
    glGenTextures(1, &id_);
    glBindTexture(GL_TEXTURE_2D, id_);
    if (kind == Kind::kLuminance) {
      const std::vector<uint8_t> texels(64 * 48, 128);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, 64, 48, 0, GL_LUMINANCE,
                   GL_UNSIGNED_BYTE, texels.data());
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  UnattachableTexture(const UnattachableTexture&) = delete;
  UnattachableTexture& operator=(const UnattachableTexture&) = delete;
  ~UnattachableTexture() { glDeleteTextures(1, &id_); }
  // Declared as `like` is.
  Texture2DDescriptor As(const Texture2DDescriptor& like) const {
    Texture2DDescriptor d = like;
    d.id = static_cast<GLint>(id_);
    return d;
  }

 private:
  GLuint id_ = 0;
};
inline constexpr UnattachableTexture::Kind kUnattachableKinds[] = {
    UnattachableTexture::Kind::kNoStorage,
    UnattachableTexture::Kind::kLuminance};

// The names of the textures that exist after `make` ran and did not before
// (names up to 8192): the textures a service made while it was built.
template <typename F>
std::vector<GLuint> TexturesMadeBy(F&& make) {
  constexpr GLuint kHighest = 8192;
  std::vector<bool> before(kHighest + 1);
  for (GLuint name = 1; name <= kHighest; ++name) before[name] = glIsTexture(name);
  make();
  std::vector<GLuint> made;
  for (GLuint name = 1; name <= kHighest; ++name) {
    if (!before[name] && glIsTexture(name)) made.push_back(name);
  }
  return made;
}

// Objects of the kinds a service holds names of (textures, framebuffers,
// vertex arrays, programs), each kind's names from 1 up to a bound: made in
// a host's second context with the bounds read in the first, every name the
// service holds in the first is also one of the second context's own
// objects there.
//
//   const ObjectNames::Bounds bounds = ObjectNames::HighestInUse();
//   ScopedOtherContext other;
//   const ObjectNames host_objects(bounds);
//   service.reset();
//   EXPECT_EQ(host_objects.FirstMissing(), "");
class ObjectNames {
 public:
  static constexpr int kKinds = 4;
  using Bounds = std::array<GLuint, kKinds>;

  // The highest name of each kind that the current context has in use
  // (names up to 8192 are looked at).
  static Bounds HighestInUse() {
    Bounds highest{};
    for (int kind = 0; kind < kKinds; ++kind) {
      for (GLuint name = 1; name <= 8192; ++name) {
        if (Is(kind, name)) highest[kind] = name;
      }
    }
    return highest;
  }

  // Makes the objects in the current context: names are generated and bound
  // once, so that GL knows them as objects of their kind.
  explicit ObjectNames(const Bounds& bounds) {
    for (int kind = 0; kind < kKinds; ++kind) {
      std::vector<GLuint>& names = names_[kind];
      names.resize(bounds[kind]);
      if (names.empty()) continue;
      const GLsizei count = static_cast<GLsizei>(names.size());
      switch (kind) {
        case 0:
          glGenTextures(count, names.data());
          for (GLuint n : names) glBindTexture(GL_TEXTURE_2D, n);
          glBindTexture(GL_TEXTURE_2D, 0);
          break;
        case 1:
          glGenFramebuffers(count, names.data());
          for (GLuint n : names) glBindFramebuffer(GL_FRAMEBUFFER, n);
          glBindFramebuffer(GL_FRAMEBUFFER, 0);
          break;
        case 2:
          glGenVertexArrays(count, names.data());
          for (GLuint n : names) glBindVertexArray(n);
          glBindVertexArray(0);
          break;
        default:
          for (GLuint& n : names) n = glCreateProgram();
          break;
      }
    }
  }

  // The first object that is gone ("texture 17"), empty when all remain.
  std::string FirstMissing() const {
    static const char* const kNames[kKinds] = {"texture", "framebuffer",
                                               "vertex array", "program"};
    for (int kind = 0; kind < kKinds; ++kind) {
      for (GLuint n : names_[kind]) {
        if (!Is(kind, n)) return kNames[kind] + (" " + std::to_string(n));
      }
    }
    return "";
  }

 private:
  static bool Is(int kind, GLuint name) {
    switch (kind) {
      case 0: return glIsTexture(name);
      case 1: return glIsFramebuffer(name);
      case 2: return glIsVertexArray(name);
      default: return glIsProgram(name);
    }
  }

  std::array<std::vector<GLuint>, kKinds> names_;
};

// The two ways a call can find the calling thread outside the context its
// service was created in, and the words the service's lines then use.
struct OutsideContext {
  const char* name;
  bool other_context;
  const char* refusal;
  const char* destruction;
};
inline constexpr OutsideContext kOutsideContexts[] = {
    {"no context", false, "no EGL context is current",
     "destroyed with no EGL context current"},
    {"another context", true,
     "the EGL context current on the calling thread is not the one",
     "destroyed with another EGL context current"},
};

// For its lifetime the calling thread is outside the test's context as
// `outside` says: no context current, or a second context sharing nothing
// current, holding objects of every name the test's context has in use, so
// that a service deleting its names there would delete one of them.
class ScopedOutsideContext {
 public:
  explicit ScopedOutsideContext(const OutsideContext& outside) {
    if (outside.other_context) {
      const ObjectNames::Bounds bounds = ObjectNames::HighestInUse();
      other_.emplace();
      host_objects_.emplace(bounds);
    } else {
      no_context_.emplace();
    }
  }
  ScopedOutsideContext(const ScopedOutsideContext&) = delete;
  ScopedOutsideContext& operator=(const ScopedOutsideContext&) = delete;

  // The first of the other context's objects that is gone; "" when none is
  // (or there is no other context).
  std::string FirstMissing() const {
    return host_objects_ ? host_objects_->FirstMissing() : "";
  }

 private:
  // Destroyed in reverse: the objects while their context is current.
  std::optional<vexa::gles::testing::ScopedNoCurrentContext> no_context_;
  std::optional<vexa::gles::testing::ScopedOtherContext> other_;
  std::optional<ObjectNames> host_objects_;
};

}  // namespace testing
}  // namespace kavo

#endif  // VEXA_HOST_GPU_HOST_FOR_TEST_H_
