// Instances of the library's GPU services for the tests of calls given a
// texture of some instance (their own, or another's made in the same
// context): each made through the exported factory in the current context,
// with the names of the textures it made and a camera service's textures
// for one frame of each of its roads.
//
//   ServiceInstance pipeline(ServiceKind::kHdrNet);
//   ServiceInstance denoiser(ServiceKind::kIirDenoiser);
//   for (GLuint name : denoiser.textures()) {
//     for (const ServiceInstance::Call& call : pipeline.CallsNaming(name)) {
//       EXPECT_FALSE(call.run()) << call.role;
//     }
//   }
#ifndef VEXA_HOST_SERVICE_INSTANCE_FOR_TEST_H_
#define VEXA_HOST_SERVICE_INSTANCE_FOR_TEST_H_

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpu/gles/texels_for_test.h"
#include "host/denoiser/denoiser_host_frame_for_test.h"
#include "host/gpu_host_for_test.h"
#include "host/hdrnet/hdrnet_host_frame_for_test.h"
#include "kavo/hdrnet_linear_rgb_pipeline_kavo.h"
#include "kavo/spatiotemporal_denoiser.h"

namespace kavo {
namespace testing {

enum class ServiceKind { kHdrNet, kIirDenoiser, kBurstDenoiser };

// One instance, for 64 x 48 frames.
class ServiceInstance {
 public:
  // A call of the instance with one texture in one role.
  struct Call {
    const char* entry;  // "RunIirDenoise"
    const char* role;   // as refusals name it: "output luma"
    std::function<bool()> run;
  };
  // What the host reads back from the outputs of one frame of each road.
  using Outputs = std::vector<std::vector<float>>;

  explicit ServiceInstance(ServiceKind kind) : kind_(kind) {
    using Mode = SpatiotemporalDenoiser::Mode;
    textures_ = TexturesMadeBy([&] {
      switch (kind) {
        case ServiceKind::kHdrNet:
          pipeline_ =
              GetHdrNetFactory()({64, 48, 64, 48, GL_RGBA16F, 1.0f, 8.0f}, "");
          break;
        case ServiceKind::kIirDenoiser:
          denoiser_ = GetDenoiserFactory()({64, 48, Mode::kIirMode});
          break;
        case ServiceKind::kBurstDenoiser:
          denoiser_ = GetDenoiserFactory()({64, 48, Mode::kBurstMode});
          break;
      }
    });
    // The host's textures, made after the service's.
    switch (kind) {
      case ServiceKind::kHdrNet:
        hdrnet_frame_.emplace(64, 48);
        break;
      case ServiceKind::kIirDenoiser:
        first_.emplace(Ramp(64, 48, 1, 2, 1), Ramp(32, 24, 2, 2, 1));
        next_.emplace(Ramp(64, 48, 1, 3, 2), Ramp(32, 24, 2, 1, 3));
        break;
      case ServiceKind::kBurstDenoiser:
        break;
    }
  }
  ServiceInstance(const ServiceInstance&) = delete;
  ServiceInstance& operator=(const ServiceInstance&) = delete;

  ServiceKind kind() const { return kind_; }
  // False when the factory refused.
  bool ok() const { return pipeline_ != nullptr || denoiser_ != nullptr; }
  // The textures the instance made while it was built.
  const std::vector<GLuint>& textures() const { return textures_; }

  // A first frame of each road that keeps a history, which the next frames
  // blend with (the burst road keeps none).
  bool FirstFrames() {
    switch (kind_) {
      case ServiceKind::kHdrNet:
        return hdrnet_frame_->Run(*pipeline_, 4.0f, 0.5f) &&
               hdrnet_frame_->ipu6.Run(*pipeline_, 4.0f, 0.5f);
      case ServiceKind::kIirDenoiser:
        return first_->Run(*denoiser_, {0.5f, 2.0f, 1, true});
      case ServiceKind::kBurstDenoiser:
        break;
    }
    return true;
  }

  // The next frame of each road; empty when a call failed.
  Outputs NextFrames() {
    switch (kind_) {
      case ServiceKind::kHdrNet: {
        const HdrNetHostFrame& f = *hdrnet_frame_;
        if (!f.Run(*pipeline_, 8.0f, 0.5f) ||
            !f.ipu6.Run(*pipeline_, 8.0f, 0.5f)) {
          return {};
        }
        return {vexa::gles::testing::ReadTexture2D(f.output.ref()),
                vexa::gles::testing::ReadTexture2D(f.ipu6.out_y.ref()),
                vexa::gles::testing::ReadTexture2D(f.ipu6.out_uv.ref())};
      }
      case ServiceKind::kIirDenoiser:
        if (!next_->Run(*denoiser_, kIirBlend)) return {};
        return {Floats(next_->OutLuma().data), Floats(next_->OutChroma().data)};
      case ServiceKind::kBurstDenoiser: {
        const BurstInputs inputs(64, 48);
        Nv12 output(64, 48);
        if (!denoiser_->RunBurstDenoise(inputs.buffers, output.buffer(),
                                        {1.0f, 2.0f, 2, false})) {
          return {};
        }
        return {Floats(output.luma), Floats(output.chroma)};
      }
    }
    return {};
  }

  // Every call of the instance's texture roads with `name` in one role and
  // the next frame's textures in the others (the burst road takes host
  // memory only, so it has none).
  std::vector<Call> CallsNaming(GLuint name) {
    const GLint id = static_cast<GLint>(name);
    std::vector<Call> calls;
    switch (kind_) {
      case ServiceKind::kHdrNet: {
        static const char* const kRunRoles[3] = {
            "input", "input coefficient prediction", "output"};
        for (int role = 0; role < 3; ++role) {
          std::array<Texture2DDescriptor, 3> d = hdrnet_frame_->RunRoles();
          d[role].id = id;
          calls.push_back({"Run", kRunRoles[role], [this, d] {
                             return pipeline_->Run(
                                 d[0], d[1], d[2],
                                 HdrNetRunOptions(8.0f, 0.5f));
                           }});
        }
        static const char* const kIpu6Roles[9] = {
            "input luma",
            "input chroma",
            "inverse gamma curve",
            "inverse ADTM curve",
            "gamma curve",
            "ADTM curve",
            "input coefficient prediction",
            "output luma",
            "output chroma"};
        for (int role = 0; role < 9; ++role) {
          std::array<Texture2DDescriptor, 9> r = hdrnet_frame_->ipu6.Roles();
          r[role].id = id;
          calls.push_back({"RunIntelIpu6Pipeline", kIpu6Roles[role], [this, r] {
                             return Ipu6Frame::RunWith(*pipeline_, r, 8.0f,
                                                       0.5f);
                           }});
        }
        break;
      }
      case ServiceKind::kIirDenoiser: {
        static const char* const kRoles[4] = {"input luma", "input chroma",
                                              "output luma", "output chroma"};
        for (int role = 0; role < 4; ++role) {
          std::array<Texture2DDescriptor, 4> r = {
              Describe(next_->in_luma), Describe(next_->in_chroma),
              Describe(next_->out_luma), Describe(next_->out_chroma)};
          r[role].id = id;
          calls.push_back({"RunIirDenoise", kRoles[role], [this, r] {
                             return denoiser_->RunIirDenoise(r[0], r[1], r[2],
                                                             r[3], kIirBlend);
                           }});
        }
        break;
      }
      case ServiceKind::kBurstDenoiser:
        break;
    }
    return calls;
  }

 private:
  static constexpr SpatiotemporalDenoiser::RunOptions kIirBlend{0.5f, 2.0f, 1,
                                                                false};

  template <typename T>
  static std::vector<float> Floats(const std::vector<T>& values) {
    return std::vector<float>(values.begin(), values.end());
  }

  ServiceKind kind_;
  std::unique_ptr<HdrNetLinearRgbPipelineKavo> pipeline_;
  std::unique_ptr<SpatiotemporalDenoiser> denoiser_;
  std::vector<GLuint> textures_;
  std::optional<HdrNetHostFrame> hdrnet_frame_;
  std::optional<IirFrame> first_, next_;
};

// Whose textures a call is given: the calling instance's own, or those of
// another instance of either service made in the same context; and the
// words of the refusal.
struct TextureOwner {
  const char* name;
  std::optional<ServiceKind> other;  // none: the calling instance
  const char* refusal;
};
inline constexpr char kOwnTextureRefusal[] =
    "is one of the service's own textures; a call takes only textures of the "
    "host's.";
inline constexpr char kOtherServiceTextureRefusal[] =
    "is a texture of another service of this library in this context; a "
    "call takes only textures of the host's.";
inline constexpr TextureOwner kTextureOwners[] = {
    {"its own", std::nullopt, kOwnTextureRefusal},
    {"another HDRnet pipeline's", ServiceKind::kHdrNet,
     kOtherServiceTextureRefusal},
    {"an IIR denoiser's", ServiceKind::kIirDenoiser,
     kOtherServiceTextureRefusal},
    {"a burst denoiser's", ServiceKind::kBurstDenoiser,
     kOtherServiceTextureRefusal},
};

// For each owner of kTextureOwners: an instance of `caller` and the owner,
// made in the current context, run a first frame of each road; every
// texture of the owner in every role of every road of the caller is then
// refused in one line saying whose it is, and the next frames of both
// equal those of fresh instances (nothing of theirs was drawn into, or read
// while drawing).
inline void ExpectTexturesOfTheLibraryRefused(ServiceKind caller_kind) {
  for (const TextureOwner& owner : kTextureOwners) {
    SCOPED_TRACE(owner.name);
    ServiceInstance caller(caller_kind);
    std::optional<ServiceInstance> other;
    if (owner.other) other.emplace(*owner.other);
    const ServiceInstance& owning = other ? *other : caller;
    ASSERT_TRUE(caller.ok());
    ASSERT_TRUE(owning.ok());
    ASSERT_FALSE(owning.textures().empty());
    ASSERT_TRUE(caller.FirstFrames());
    if (other) {
      ASSERT_TRUE(other->FirstFrames());
    }
    int calls = 0, wrong = 0;
    std::string first_wrong;
    for (GLuint name : owning.textures()) {
      for (const ServiceInstance::Call& call : caller.CallsNaming(name)) {
        ++calls;
        bool result = true;
        const std::string err = StderrOf([&] { result = call.run(); });
        const std::string refusal = std::string("The ") + call.role +
                                    " texture " + std::to_string(name) + " " +
                                    owner.refusal;
        if (!result && Lines(err) == 1 &&
            err.find(refusal) != std::string::npos) {
          continue;
        }
        if (wrong++ == 0) {
          first_wrong = std::string(call.entry) + " with texture " +
                        std::to_string(name) + " as its " + call.role +
                        (result ? " succeeded" : " failed") + ": " + err;
        }
      }
    }
    EXPECT_GT(calls, 0);
    EXPECT_EQ(wrong, 0) << "of " << calls
                        << " calls; the first: " << first_wrong;
    for (ServiceInstance* instance : {&caller, other ? &*other : nullptr}) {
      if (instance == nullptr) continue;
      ServiceInstance fresh(instance->kind());
      ASSERT_TRUE(fresh.FirstFrames());
      const ServiceInstance::Outputs outputs = instance->NextFrames();
      EXPECT_FALSE(outputs.empty());
      EXPECT_EQ(outputs, fresh.NextFrames());
    }
  }
}

}  // namespace testing
}  // namespace kavo

#endif  // VEXA_HOST_SERVICE_INSTANCE_FOR_TEST_H_
