// The HDRnet service on a context that cannot render to 32-bit float
// textures, as an OpenGL ES 3.0 driver without GL_EXT_color_buffer_float
// is: Mesa is told to leave that extension out before the first context is
// made (main below), and the host loads the library with dlopen.
#include <dlfcn.h>
#include <stdlib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "gpu/gles/framebuffer.h"
#include "gpu/gles/gl_test_fixture.h"
#include "gpu/gles/texture_2d.h"
#include "kavo/hdrnet_linear_rgb_pipeline_kavo.h"

namespace {

using kavo::HdrNetLinearRgbPipelineKavo;
using ::testing::HasSubstr;

constexpr char kFactory[] =
    "_ZN4kavo27HdrNetLinearRgbPipelineKavo14CreatePipelineERKNS0_"
    "13CreateOptionsENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE";
constexpr char kVersion[] = "LIBVEXA_KAVO_1.0";

using Factory = std::unique_ptr<HdrNetLinearRgbPipelineKavo> (*)(
    const HdrNetLinearRgbPipelineKavo::CreateOptions&, std::string);

Factory GetFactory() {
  static void* handle = dlopen(VEXA_KAVO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<Factory>(dlvsym(handle, kFactory, kVersion));
}

class WithoutFloat32TargetsTest : public vexa::gles::GlTest {};

// The premise: storage is given, drawing is not.
TEST_F(WithoutFloat32TargetsTest, TheContextCannotRenderToRgba32f) {
  const vexa::gles::Texture2D texture(GL_RGBA32F, 4, 4, 1);
  ASSERT_TRUE(texture.IsValid());
  EXPECT_FALSE(vexa::gles::IsColorRenderable(texture.ref()));
  EXPECT_TRUE(vexa::gles::IsColorRenderableFormat(GL_TEXTURE_2D, GL_RGBA16F));
}

// An intermediate format GL stores but cannot render to would give a
// pipeline whose downsample draws nothing while every frame succeeds: it is
// refused at creation, in one line naming it. GL_RGBA16F still serves.
TEST_F(WithoutFloat32TargetsTest, AnUnrenderableIntermediateIsRefused) {
  const Factory factory = GetFactory();
  ASSERT_NE(factory, nullptr) << dlerror();
  std::unique_ptr<HdrNetLinearRgbPipelineKavo> pipeline;
  ::testing::internal::CaptureStderr();
  pipeline = factory({320, 240, 160, 120, GL_RGBA32F, 1.0f, 8.0f}, "");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(pipeline, nullptr);
  EXPECT_THAT(err, HasSubstr("intermediate format 0x8814"));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(factory({320, 240, 160, 120, GL_RGBA16F, 1.0f, 8.0f}, ""),
            nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // Read by Mesa when it makes the first context.
  setenv("MESA_EXTENSION_OVERRIDE", "-GL_EXT_color_buffer_float", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
