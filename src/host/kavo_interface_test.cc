// A host written from the interface descriptions alone: no header of this
// repository is included. Each exported class is declared here as a camera
// service would declare it (virtual slots in their order, records field by
// field), libvexa_kavo.so is loaded with dlopen, and every slot of every
// service is called once, destruction included, through these declarations.
// A slot order or record layout of include/kavo that differs from what the
// services promise shows up here as a wrong call, a wrong result or a crash.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kavo {

// The auto-exposure service and its records.
struct NormalizedRect {
  // Field order is x0, x1, y0, y1, so the crop {0, 1, 0, 1} below is the whole frame.
  float x0, x1, y0, y1;
};

// The library reads this record through a reference, so field order and types, the two vectors
// included, must match its own declaration exactly.
struct AeFrameMetadata {
  float actual_analog_gain;
  float applied_digital_gain;
  float actual_exposure_time_ms;
  float sensor_sensitivity;
  NormalizedRect crop;
  std::vector<NormalizedRect> faces;
  std::vector<NormalizedRect> metering_areas;
  float exposure_compensation;
};

struct AwbInfo {
  float gains[4];
  float ccm[9];
};

// Five single bytes, so the record has no padding and grid_blocks has a 5-byte stride.
struct AeStatsBlock {
  uint8_t avg_gr, avg_r, avg_b, avg_gb, sat;
};

struct AeStatsIntelIpu6 {
  int white_level;
  int grid_width;
  int grid_height;
  // A fixed capacity of 6912 blocks, of which only grid_width * grid_height are read. The record
  // is large, so the test allocates it on the heap.
  AeStatsBlock grid_blocks[6912];
};

struct TetRange {
  float min_tet, max_tet;
};

struct AeResult {
  float short_tet, long_tet, log_scene_brightness;
};

// Declared int-sized so YuvBuffer's layout matches the library's.
enum YuvFormat : int { kNv12 = 0 };

// planes[0] is luma and planes[1] interleaved chroma; stride counts bytes per row.
struct YuvBuffer {
  struct Plane {
    int width, height, stride;
    const uint8_t* data;
  };
  YuvFormat format;
  int width, height;
  Plane planes[2];
};

// Virtual functions are declared in the library's slot order; two swapped slots would call the
// wrong function with mismatched arguments.
class VexaAe {
 public:
  virtual AeResult ComputeLinearizedVexaAe(const AeFrameMetadata& metadata,
                                           const YuvBuffer& yuv_buffer,
                                           float max_hdr_ratio) = 0;
  virtual AeResult ComputeVexaAe(int frame_width, int frame_height,
                                 const AeFrameMetadata& ae_metadata,
                                 const AwbInfo& awb_info,
                                 const AeStatsIntelIpu6& ae_stats_intel_ipu6,
                                 const TetRange& device_tet_range,
                                 float max_hdr_ratio) = 0;
  // The destructor comes last here, so its slots follow the two compute slots.
  virtual ~VexaAe() = default;
};

// The record both GPU services take host textures in.
struct Texture2DDescriptor {
  // Signed, so the HdrNet test can pass -1 as a descriptor id.
  GLint id;
  GLenum internal_format;
  int width, height;
};

class HdrNetLinearRgbPipelineKavo {
 public:
  struct CreateOptions {
    int input_width, input_height, output_width, output_height;
    GLenum intermediate_format;
    float min_hdr_ratio, max_hdr_ratio;
  };
  struct RunOptions {
    float hdr_ratio, min_gain, max_gain, max_gain_blend_threshold,
        spatial_filter_sigma, range_filter_sigma, iir_filter_strength;
  };
  // Descriptors are passed by value, so their four 4-byte fields are part of each call's layout.
  virtual bool Run(Texture2DDescriptor input,
                   Texture2DDescriptor input_coeff_prediction,
                   Texture2DDescriptor output, const RunOptions& options) = 0;
  // The second slot; its ten arguments must keep this order.
  virtual bool RunIntelIpu6Pipeline(
      Texture2DDescriptor input_y, Texture2DDescriptor input_uv,
      Texture2DDescriptor inverse_gamma_curve,
      Texture2DDescriptor inverse_adtm_curve, Texture2DDescriptor gamma_curve,
      Texture2DDescriptor adtm_curve,
      Texture2DDescriptor input_coeff_prediction_rgb,
      Texture2DDescriptor output_y, Texture2DDescriptor output_uv,
      const RunOptions& run_options) = 0;
  virtual ~HdrNetLinearRgbPipelineKavo() = default;
};

class SpatiotemporalDenoiser {
 public:
  enum Mode : int { kBurstMode = 0, kIirMode = 1 };
  struct CreateOptions {
    int frame_width, frame_height;
    Mode mode;
  };
  struct RunOptions {
    float iir_temporal_convergence;
    float spatial_strength;
    int num_spatial_passes;
    bool reset_temporal_buffer;
  };
  // Here the destructor comes first, ahead of the two run slots, unlike the other two classes.
  virtual ~SpatiotemporalDenoiser() = default;
  virtual bool RunBurstDenoise(const std::vector<YuvBuffer>& input_yuv_buffers,
                               YuvBuffer output_yuv_buffer,
                               const RunOptions& options) = 0;
  virtual bool RunIirDenoise(Texture2DDescriptor input_luma,
                             Texture2DDescriptor input_chroma,
                             Texture2DDescriptor output_luma,
                             Texture2DDescriptor output_chroma,
                             const RunOptions& options) = 0;
};

}  // namespace kavo

namespace {

constexpr char kVersion[] = "LIBVEXA_KAVO_1.0";

// Each instantiation of Find has its own static, so dlopen runs once per factory type. Opening the
// same path again returns the library already loaded.
template <typename Factory>
Factory Find(const char* symbol) {
  static void* library = dlopen(VEXA_KAVO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  return reinterpret_cast<Factory>(dlvsym(library, symbol, kVersion));
}

// The host's own OpenGL ES 3.0 context on Mesa's surfaceless platform.
bool MakeContextCurrent() {
  // The lambda runs once; its result, success or failure, is cached for every later test.
  static const bool current = [] {
    // eglGetPlatformDisplayEXT is an extension entry point, so it is fetched at run time and may
    // be absent.
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_display == nullptr) return false;
    EGLDisplay display = get_display(EGL_PLATFORM_SURFACELESS_MESA,
                                     EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor) ||
        !eglBindAPI(EGL_OPENGL_ES_API)) {
      return false;
    }
    // Requests OpenGL ES 3.0. Neither a config nor a surface is given: all drawing in these tests
    // goes to textures through framebuffers.
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3,
                                 EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR,
                                          EGL_NO_CONTEXT, attributes);
    return context != EGL_NO_CONTEXT &&
           eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
  }();
  return current;
}

// A host texture of one level, filled from `texels` (GL_FLOAT data for
// float formats, bytes otherwise; `components` per texel).
struct HostTexture {
  // Storage is immutable, one level from glTexStorage2D. Texels are uploaded with unpack alignment
  // 1, so rows of any byte width are read tightly packed.
  HostTexture(GLenum format, int width, int height, GLenum data_format,
              GLenum data_type, const void* texels)
      : format(format), width(width), height(height) {
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexStorage2D(GL_TEXTURE_2D, 1, format, width, height);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, data_format,
                    data_type, texels);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  // Needs the context from MakeContextCurrent still current when the object goes out of scope.
  ~HostTexture() { glDeleteTextures(1, &id); }
  // Copying is deleted so two objects never delete the same texture name.
  HostTexture(const HostTexture&) = delete;
  HostTexture& operator=(const HostTexture&) = delete;

  kavo::Texture2DDescriptor descriptor() const {
    return {static_cast<GLint>(id), format, width, height};
  }
  // Level 0 read as RGBA of `T` (GL_UNSIGNED_BYTE or GL_FLOAT).
  template <typename T>
  std::vector<T> Read(GLenum type) const {
    // The texture is attached to a temporary framebuffer, so its format must be color-renderable
    // for the read. GL_RGBA returns four values per texel whatever the texture's channels, so
    // callers read channel 0 at index 4 * i.
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                           GL_TEXTURE_2D, id, 0);
    std::vector<T> rgba(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, type, rgba.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return rgba;
  }

  GLuint id = 0;
  GLenum format;
  int width, height;
};

class KavoInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeContextCurrent())
        << "no OpenGL ES 3.0 context on EGL's surfaceless platform";
  }
  // Any GL error left by the test, or by the library's calls on the shared context, fails the
  // test.
  void TearDown() override { EXPECT_EQ(glGetError(), GL_NO_ERROR); }
};

TEST_F(KavoInterfaceTest, AutoExposureThroughEverySlot) {
  using Factory = std::unique_ptr<kavo::VexaAe> (*)();
  const Factory create = Find<Factory>("_ZN4kavo6VexaAe14CreateInstanceEv");
  ASSERT_NE(create, nullptr) << dlerror();
  std::unique_ptr<kavo::VexaAe> ae = create();
  ASSERT_NE(ae, nullptr);

  // Aggregate order follows AeFrameMetadata: the gains, exposure time, sensitivity, a full-frame
  // crop, no faces, no metering areas and a compensation of 0.
  kavo::AeFrameMetadata metadata{1.5f, 1.0f, 16.0f, 100.0f,
                                 {0.0f, 1.0f, 0.0f, 1.0f}, {}, {}, 0.0f};
  // A 320 x 240 NV12 frame: a gradient, neutral chroma.
  std::vector<uint8_t> luma(320 * 240), chroma(320 * 120, 128);
  for (size_t i = 0; i < luma.size(); ++i) {
    // A gradient along each row: column 0 gives 30, and column 319 gives 30 + 319 * 180 / 320 =
    // 209.
    luma[i] = static_cast<uint8_t>(30 + (i % 320) * 180 / 320);
  }
  // The chroma plane is 160 x 120 texels with a 320-byte stride, one U and one V byte per texel.
  kavo::YuvBuffer frame{kavo::kNv12, 320, 240,
                        {{320, 240, 320, luma.data()},
                         {160, 120, 320, chroma.data()}}};
  const kavo::AeResult yuv = ae->ComputeLinearizedVexaAe(metadata, frame, 8.0f);
  EXPECT_GT(yuv.short_tet, 0.0f);
  EXPECT_GE(yuv.long_tet, yuv.short_tet);
  EXPECT_EQ(yuv.log_scene_brightness, -999.0f);

  auto stats = std::make_unique<kavo::AeStatsIntelIpu6>();
  stats->white_level = 255;
  stats->grid_width = 32;
  stats->grid_height = 24;
  // The first 8 rows of 32 blocks are a bright 200; the remaining blocks run from 30 to 36.
  for (int i = 0; i < 32 * 24; ++i) {
    const uint8_t v = static_cast<uint8_t>(i < 32 * 8 ? 200 : 30 + i % 7);
    stats->grid_blocks[i] = {v, static_cast<uint8_t>(v * 3 / 4),
                             static_cast<uint8_t>(v / 2), v, 0};
  }
  const kavo::AwbInfo awb{{1.9f, 1.0f, 1.0f, 1.6f},
                          {1, 0, 0, 0, 1, 0, 0, 0, 1}};
  // A 4000 x 3000 frame with a TET range of 0.02 to 1000; both times must lie inside that range.
  const kavo::AeResult grid = ae->ComputeVexaAe(
      4000, 3000, metadata, awb, *stats, {0.02f, 1000.0f}, 8.0f);
  EXPECT_GE(grid.short_tet, 0.02f);
  EXPECT_LE(grid.long_tet, 1000.0f);
  EXPECT_TRUE(std::isfinite(grid.log_scene_brightness));
  EXPECT_NE(grid.log_scene_brightness, -999.0f);
  ae.reset();  // the deleting destructor, through the interface
}

TEST_F(KavoInterfaceTest, DenoiserThroughEverySlot) {
  using Factory = std::unique_ptr<kavo::SpatiotemporalDenoiser> (*)(
      const kavo::SpatiotemporalDenoiser::CreateOptions&);
  const Factory create = Find<Factory>(
      "_ZN4kavo22SpatiotemporalDenoiser14CreateInstanceERKNS0_13CreateOptionsE");
  ASSERT_NE(create, nullptr) << dlerror();

  // A smooth ramp: every texel lies inside its neighbourhood's range, so a
  // reset frame without spatial passes comes back unchanged.
  std::vector<uint8_t> luma(64 * 48), chroma(64 * 24);
  // Luma is 20 + 2x + y, from 20 up to 20 + 126 + 47 = 193.
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) luma[y * 64 + x] = static_cast<uint8_t>(20 + 2 * x + y);
  }
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Chroma rows are 64 bytes, U at even bytes and V at odd ones, for 32 x 24 texels.
      chroma[y * 64 + 2 * x] = static_cast<uint8_t>(100 + x + y);
      chroma[y * 64 + 2 * x + 1] = static_cast<uint8_t>(160 - x - y);
    }
  }

  auto burst = create({64, 48, kavo::SpatiotemporalDenoiser::kBurstMode});
  ASSERT_NE(burst, nullptr);
  const kavo::YuvBuffer input{kavo::kNv12, 64, 48,
                              {{64, 48, 64, luma.data()},
                               {64, 24, 64, chroma.data()}}};
  // Zero-filled, so a run that writes nothing cannot match the input.
  std::vector<uint8_t> out_luma(64 * 48, 0), out_chroma(64 * 24, 0);
  const kavo::YuvBuffer output{kavo::kNv12, 64, 48,
                               {{64, 48, 64, out_luma.data()},
                                {64, 24, 64, out_chroma.data()}}};
  // Two identical frames without spatial passes: the frame itself.
  EXPECT_TRUE(burst->RunBurstDenoise({input, input}, output, {1.0f, 2.0f, 0, false}));
  // The options are convergence 1, strength 2, no spatial passes and no reset.
  EXPECT_EQ(out_luma, luma);
  EXPECT_EQ(out_chroma, chroma);
  burst.reset();

  auto iir = create({64, 48, kavo::SpatiotemporalDenoiser::kIirMode});
  ASSERT_NE(iir, nullptr);
  // The chroma texture is 32 x 24 GL_RG8 and holds the same bytes as the burst chroma plane.
  const HostTexture in_y(GL_R8, 64, 48, GL_RED, GL_UNSIGNED_BYTE, luma.data());
  const HostTexture in_uv(GL_RG8, 32, 24, GL_RG, GL_UNSIGNED_BYTE, chroma.data());
  // One zero buffer, large enough for both outputs: 64 * 48 * 2 bytes, against 3072 for out_y and
  // 1536 for out_uv.
  const std::vector<uint8_t> zeros(64 * 48 * 2, 0);
  const HostTexture out_y(GL_R8, 64, 48, GL_RED, GL_UNSIGNED_BYTE, zeros.data());
  const HostTexture out_uv(GL_RG8, 32, 24, GL_RG, GL_UNSIGNED_BYTE, zeros.data());
  // reset_temporal_buffer is true, so this first IIR frame runs with a reset history and no
  // spatial passes.
  EXPECT_TRUE(iir->RunIirDenoise(in_y.descriptor(), in_uv.descriptor(),
                                 out_y.descriptor(), out_uv.descriptor(),
                                 {0.9f, 2.0f, 0, true}));
  const std::vector<uint8_t> y = out_y.Read<uint8_t>(GL_UNSIGNED_BYTE);
  // Luma sits at index 4 * i of the RGBA read. ASSERT stops at the first mismatch and prints its
  // index.
  for (size_t i = 0; i < luma.size(); ++i) ASSERT_EQ(y[4 * i], luma[i]) << i;
  iir.reset();
}

TEST_F(KavoInterfaceTest, HdrNetThroughEverySlot) {
  using Factory = std::unique_ptr<kavo::HdrNetLinearRgbPipelineKavo> (*)(
      const kavo::HdrNetLinearRgbPipelineKavo::CreateOptions&, std::string);
  const Factory create = Find<Factory>(
      "_ZN4kavo27HdrNetLinearRgbPipelineKavo14CreatePipelineERKNS0_"
      "13CreateOptionsENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
  ASSERT_NE(create, nullptr) << dlerror();
  // Larger than the network's 256 x 192 input, which the service makes by
  // downsampling.
  constexpr int kW = 320, kH = 240;
  // Output has the input's size, with a GL_RGBA16F intermediate and HDR ratios from 1 to 8.
  auto pipeline = create({kW, kH, kW, kH, GL_RGBA16F, 1.0f, 8.0f}, "");
  ASSERT_NE(pipeline, nullptr);

  // Linear RGB: a dim gradient, which the embedded model brightens.
  std::vector<float> rgb(kW * kH * 4);
  for (int i = 0; i < kW * kH; ++i) {
    // Red runs from 0.02 at column 0 toward 0.22 at the last column; green and blue are scaled
    // down from it.
    const float v = 0.02f + 0.2f * (i % kW) / kW;
    rgb[4 * i] = v;
    rgb[4 * i + 1] = 0.9f * v;
    rgb[4 * i + 2] = 0.8f * v;
    rgb[4 * i + 3] = 1.0f;
  }
  const HostTexture input(GL_RGBA16F, kW, kH, GL_RGBA, GL_FLOAT, rgb.data());
  const std::vector<uint8_t> zeros(kW * kH * 4, 0);
  const HostTexture output(GL_RGBA8, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, zeros.data());
  const kavo::HdrNetLinearRgbPipelineKavo::RunOptions options{
      4.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.5f, 0.0f};
  // The coefficient descriptor has id -1 and zero size. Run must still succeed and write the
  // output.
  EXPECT_TRUE(pipeline->Run(input.descriptor(), {-1, 0, 0, 0},
                            output.descriptor(), options));
  const std::vector<uint8_t> tone_mapped = output.Read<uint8_t>(GL_UNSIGNED_BYTE);
  int lit = 0;
  // lit counts texels whose red byte is above 0; every texel must be lit.
  for (size_t i = 0; i < tone_mapped.size(); i += 4) lit += tone_mapped[i] > 0;
  EXPECT_EQ(lit, kW * kH);

  // IPU6 planes through identity curves at HDR ratio 1: a unit grid, so
  // the luma comes back.
  std::vector<float> y(kW * kH), uv(kW / 2 * kH / 2 * 2, 0.5f), ramp(256), ones(16, 1.0f);
  // Luma from 64/256 to 191/256, within the ramp curves' range.
  for (size_t i = 0; i < y.size(); ++i) y[i] = (64 + (i * 37) % 128) / 256.0f;
  // A 256-sample ramp i / 255, loaded as both the inverse gamma and the gamma texture.
  for (int i = 0; i < 256; ++i) ramp[i] = i / 255.0f;
  // A constant 0.25 coefficient input at the network's 256 x 192.
  std::vector<float> coeff(256 * 192 * 4, 0.25f);
  const HostTexture in_y(GL_R16F, kW, kH, GL_RED, GL_FLOAT, y.data());
  const HostTexture in_uv(GL_RG16F, kW / 2, kH / 2, GL_RG, GL_FLOAT, uv.data());
  const HostTexture inverse_gamma(GL_R16F, 256, 1, GL_RED, GL_FLOAT, ramp.data());
  const HostTexture gamma(GL_R16F, 256, 1, GL_RED, GL_FLOAT, ramp.data());
  const HostTexture inverse_adtm(GL_R16F, 16, 1, GL_RED, GL_FLOAT, ones.data());
  const HostTexture adtm(GL_R16F, 16, 1, GL_RED, GL_FLOAT, ones.data());
  const HostTexture coeff_input(GL_RGBA16F, 256, 192, GL_RGBA, GL_FLOAT, coeff.data());
  const std::vector<float> blank(kW * kH * 2, 0.0f);
  const HostTexture out_y(GL_R16F, kW, kH, GL_RED, GL_FLOAT, blank.data());
  // out_uv takes the luma extents kW x kH; blank is sized for its two channels.
  const HostTexture out_uv(GL_RG16F, kW, kH, GL_RG, GL_FLOAT, blank.data());
  EXPECT_TRUE(pipeline->RunIntelIpu6Pipeline(
      in_y.descriptor(), in_uv.descriptor(), inverse_gamma.descriptor(),
      inverse_adtm.descriptor(), gamma.descriptor(), adtm.descriptor(),
      coeff_input.descriptor(), out_y.descriptor(), out_uv.descriptor(),
      {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}));
  const std::vector<float> luma_out = out_y.Read<float>(GL_FLOAT);
  float worst = 0.0f;
  for (size_t i = 0; i < y.size(); ++i) {
    worst = std::max(worst, std::abs(luma_out[4 * i] - y[i]));
  }
  // worst is the largest absolute luma difference over all pixels; it must stay within one 8-bit
  // step.
  EXPECT_LE(worst, 1.0f / 255);
  pipeline.reset();
}

}  // namespace
