// A sample camera service for the HDRnet tone mapping of libvexa_kavo.so.
//
// It does what a host does: owns an OpenGL ES 3.0 context (surfaceless EGL,
// no window), loads the shared library with dlopen by its SONAME, creates
// the pipeline through the exported, versioned factory, uploads a linear
// HDR frame into a texture of its own, runs the pipeline into another
// texture of its own and reads the result back. The frame is a generated
// high-dynamic-range scene, or a Portable Float Map (.pfm) file.
//
// It writes one PNG with three panels side by side, each display-encoded
// (sRGB): the frame as captured, clipped; the frame brightened by the HDR
// ratio and clipped (what a longer exposure would give); and the service's
// tone-mapped result. Usage() says how to run it.
#include <GLES3/gl3.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host_common/egl_context.h"
#include "host_common/library_loader.h"
#include "host_common/png_file.h"
#include "host_common/refuse.h"
#include "kavo/hdrnet_linear_rgb_pipeline_kavo.h"

namespace {

using kavo::HdrNetLinearRgbPipelineKavo;
using host_common::Refuse;

constexpr char kFactorySymbol[] =
    "_ZN4kavo27HdrNetLinearRgbPipelineKavo14CreatePipelineERKNS0_"
    "13CreateOptionsENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE";
constexpr char kFactoryVersion[] = "LIBVEXA_KAVO_1.0";
using Factory = std::unique_ptr<HdrNetLinearRgbPipelineKavo> (*)(
    const HdrNetLinearRgbPipelineKavo::CreateOptions&, std::string);

// Frames the host accepts: the network needs at least its 256 x 192 input,
// and a side beyond 8192 is more than this sample needs.
constexpr int kMinWidth = 256, kMinHeight = 192, kMaxSide = 8192;


void Usage() {
  std::printf(
      "Usage: hdrnet_host [--out-dir DIR] [--hdr-ratio R] [--library L] [FILE.pfm]\n"
      "\n"
      "A sample camera service: creates its own surfaceless OpenGL ES 3.0\n"
      "context, loads libvexa_kavo (by default by its SONAME) and tone-maps one\n"
      "linear HDR frame with kavo::HdrNetLinearRgbPipelineKavo (embedded model).\n"
      "\n"
      "Without FILE it generates a 1280 x 720 scene: a dim room (linear values\n"
      "around 0.01) with a sunlit window near 1.0, exposed so that the window\n"
      "does not clip. FILE is a Portable Float Map: \"PF\" (RGB), width and\n"
      "height, a negative scale (little-endian floats), then the rows bottom\n"
      "to top; linear light, 1.0 = white (values are used clamped to [0, 1]).\n"
      "Sides from %d x %d to %d.\n"
      "\n"
      "  --hdr-ratio R  how much brighter the shadows would want to be exposed\n"
      "                 (1 to 12, default 8); the service lifts them up to R\n"
      "  --out-dir DIR  where hdrnet.png goes (default hdrnet_host_out)\n"
      "  --library L    the library to load (default " DEFAULT_LIBRARY ")\n"
      "\n"
      "hdrnet.png: left the frame clipped, middle the frame x R clipped (a\n"
      "longer exposure), right the service's result; each sRGB-encoded.\n"
      "Exit status: 0 success; 1 the service refused; 2 usage, file or loading\n"
      "error.\n",
      kMinWidth, kMinHeight, kMaxSide);
}

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<float> rgba;  // rows bottom-up, as GL stores them
};

float Smooth(float a, float b, float x) {
  const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// A dim room lit by a bright window: shadows near 0.005, walls near 0.03,
// the window and its light patch on the floor near 1.
Frame GeneratedScene() {
  Frame f;
  f.width = 1280;
  f.height = 720;
  f.rgba.resize(static_cast<size_t>(f.width) * f.height * 4);
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      const float u = (x + 0.5f) / f.width;
      const float v = (y + 0.5f) / f.height;  // 0 at the top
      float r, g, b;
      const bool window = u > 0.55f && u < 0.85f && v > 0.12f && v < 0.55f;
      const bool mullion = window && (std::fabs(u - 0.70f) < 0.006f ||
                                      std::fabs(v - 0.33f) < 0.008f);
      if (window && !mullion) {
        // Sky and a sunlit facade outside, kept below clipping.
        const float sky = 0.75f + 0.2f * (1.0f - v / 0.55f);
        r = sky * 0.85f; g = sky * 0.92f; b = sky;
        if (v > 0.42f) { r = 0.95f; g = 0.80f; b = 0.55f; }
      } else if (v > 0.7f) {
        // Floor: a light patch from the window, dark elsewhere; a rug.
        const float patch = Smooth(0.25f, 0.0f, std::fabs(u - 0.62f - (v - 0.7f) * 0.5f)) *
                            Smooth(1.0f, 0.85f, v);
        const bool rug = u > 0.12f && u < 0.42f && v > 0.78f && v < 0.94f;
        const float base = rug ? 0.012f : 0.02f;
        r = base * (rug ? 1.6f : 1.2f) + 0.55f * patch;
        g = base * (rug ? 0.5f : 0.9f) + 0.45f * patch;
        b = base * (rug ? 0.4f : 0.7f) + 0.30f * patch;
      } else {
        // Walls, darker away from the window; a picture frame on the left.
        const float falloff = 0.006f + 0.05f * Smooth(0.0f, 0.6f, u);
        const bool picture = u > 0.12f && u < 0.32f && v > 0.2f && v < 0.45f;
        if (picture) {
          const float stripe = 0.5f + 0.5f * std::sin(40.0f * u + 20.0f * v);
          r = 0.004f + 0.01f * stripe; g = 0.008f; b = 0.006f + 0.012f * (1 - stripe);
        } else {
          r = falloff * 0.95f; g = falloff * 0.9f; b = falloff * 0.8f;
        }
      }
      float* p = &f.rgba[(static_cast<size_t>(f.height - 1 - y) * f.width + x) * 4];
      p[0] = r; p[1] = g; p[2] = b; p[3] = 1.0f;
    }
  }
  return f;
}

// Reads a little-endian "PF" file; an ERROR-style line and false otherwise.
bool ReadPfm(const std::string& path, Frame* frame) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Refuse("%s is not a readable regular file", path.c_str());
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  long long width = 0, height = 0;
  double scale = 0;
  in >> magic >> width >> height >> scale;
  if (!in || magic != "PF" || in.get() != '\n') {
    Refuse("%s: not an RGB Portable Float Map (\"PF\", width, height, scale)", path.c_str());
    return false;
  }
  if (scale >= 0) {
    Refuse("%s: big-endian floats (positive scale) are not supported", path.c_str());
    return false;
  }
  if (width < kMinWidth || height < kMinHeight || width > kMaxSide || height > kMaxSide) {
    Refuse("%s: %lld x %lld is outside %d x %d .. %d x %d", path.c_str(), width, height,
           kMinWidth, kMinHeight, kMaxSide, kMaxSide);
    return false;
  }
  const long long header = static_cast<long long>(in.tellg());
  const long long expected = width * height * 3 * 4;
  if (st.st_size - header != expected) {
    Refuse("%s: %lld bytes of pixels, not the %lld of %lld x %lld RGB floats", path.c_str(),
           static_cast<long long>(st.st_size) - header, expected, width, height);
    return false;
  }
  std::vector<float> rgb(static_cast<size_t>(width * height * 3));
  in.read(reinterpret_cast<char*>(rgb.data()), expected);
  if (!in) {
    Refuse("%s: short read", path.c_str());
    return false;
  }
  frame->width = static_cast<int>(width);
  frame->height = static_cast<int>(height);
  frame->rgba.resize(static_cast<size_t>(width * height * 4));
  // PFM rows run bottom to top, as GL's do.
  for (size_t i = 0; i < static_cast<size_t>(width * height); ++i) {
    for (int c = 0; c < 3; ++c) {
      const float v = rgb[i * 3 + c];
      frame->rgba[i * 4 + c] = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
    }
    frame->rgba[i * 4 + 3] = 1.0f;
  }
  return true;
}

uint8_t Srgb(float linear) {
  const float v = std::clamp(linear, 0.0f, 1.0f);
  const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
  return static_cast<uint8_t>(std::lround(e * 255.0f));
}

float Luma(const float* p) { return 0.298828f * p[0] + 0.586914f * p[1] + 0.114258f * p[2]; }

}  // namespace

int main(int argc, char** argv) {
  host_common::SetProgramName("hdrnet_host");
  std::string out_dir = "hdrnet_host_out";
  std::string library = DEFAULT_LIBRARY;
  std::string file;
  float hdr_ratio = 8.0f;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else if ((arg == "--out-dir" || arg == "--library" || arg == "--hdr-ratio") &&
               i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--out-dir") out_dir = value;
      if (arg == "--library") library = value;
      if (arg == "--hdr-ratio") {
        char* end = nullptr;
        hdr_ratio = std::strtof(value.c_str(), &end);
        if (end == value.c_str() || *end != '\0' || !(hdr_ratio >= 1.0f && hdr_ratio <= 12.0f)) {
          return Refuse("--hdr-ratio %s is not a number from 1 to 12", value.c_str());
        }
      }
    } else if (!arg.empty() && arg[0] != '-' && file.empty()) {
      file = arg;
    } else {
      Usage();
      return Refuse("unexpected argument %s", arg.c_str());
    }
  }

  Frame frame;
  if (file.empty()) {
    frame = GeneratedScene();
    std::printf("scene: generated dim room with a bright window, %d x %d\n", frame.width,
                frame.height);
  } else {
    if (!ReadPfm(file, &frame)) return 2;
    std::printf("scene: %s, %d x %d\n", file.c_str(), frame.width, frame.height);
  }

  std::string error;
  if (!host_common::MakeContext(&error)) return Refuse("%s", error.c_str());
  void* handle = host_common::OpenLibrary(library);
  if (handle == nullptr) return Refuse("cannot load %s: %s", library.c_str(), dlerror());
  auto factory = reinterpret_cast<Factory>(dlvsym(handle, kFactorySymbol, kFactoryVersion));
  if (factory == nullptr) {
    return Refuse("%s has no %s@%s", library.c_str(), kFactorySymbol, kFactoryVersion);
  }
  std::printf("libvexa_kavo: %s\n", host_common::LoadedPath(handle, library).c_str());

  const int w = frame.width, h = frame.height;
  const HdrNetLinearRgbPipelineKavo::CreateOptions create{w, h, w, h, GL_RGBA16F, 1.0f, 12.0f};
  std::unique_ptr<HdrNetLinearRgbPipelineKavo> pipeline = factory(create, "");
  if (pipeline == nullptr) {
    std::fprintf(stderr, "hdrnet_host: the service refused to create the pipeline\n");
    return 1;
  }

  // The host's textures: the linear frame in, a half-float result out.
  GLuint textures[2] = {0, 0};
  glGenTextures(2, textures);
  glBindTexture(GL_TEXTURE_2D, textures[0]);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA16F, w, h);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, frame.rgba.data());
  glBindTexture(GL_TEXTURE_2D, textures[1]);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA16F, w, h);
  glBindTexture(GL_TEXTURE_2D, 0);
  const kavo::Texture2DDescriptor input{static_cast<GLint>(textures[0]), GL_RGBA16F, w, h};
  const kavo::Texture2DDescriptor output{static_cast<GLint>(textures[1]), GL_RGBA16F, w, h};

  const HdrNetLinearRgbPipelineKavo::RunOptions run{hdr_ratio, 0.0f, 0.0f, 0.0f,
                                                    0.5f,      0.5f, 0.0f};
  const auto start = std::chrono::steady_clock::now();
  const bool ok = pipeline->Run(input, {}, output, run);
  glFinish();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!ok) {
    std::fprintf(stderr, "hdrnet_host: the service refused Run\n");
    return 1;
  }
  std::printf("Run: %.1f ms (first frame, shaders warm from creation), HDR ratio %.2f\n", ms,
              hdr_ratio);

  // Read the result back through a framebuffer of the host's own.
  std::vector<float> result(static_cast<size_t>(w) * h * 4);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[1], 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, result.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  pipeline.reset();
  glDeleteTextures(2, textures);
  if (glGetError() != GL_NO_ERROR) return Refuse("GL reported an error");

  // Three panels: clipped, clipped x R, the service's result.
  host_common::RgbPicture picture(3 * w, h, 0);
  double mean_in = 0, mean_out = 0;
  size_t clipped_long = 0, dark_in = 0, dark_out = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = (static_cast<size_t>(h - 1 - y) * w + x) * 4;
      const float* in = &frame.rgba[i];
      const float* out = &result[i];
      for (int c = 0; c < 3; ++c) {
        picture.at(x, y)[c] = Srgb(in[c]);
        picture.at(w + x, y)[c] = Srgb(in[c] * hdr_ratio);
        picture.at(2 * w + x, y)[c] = Srgb(out[c]);
      }
      mean_in += Luma(in);
      mean_out += Luma(out);
      if (std::max({in[0], in[1], in[2]}) * hdr_ratio >= 1.0f) ++clipped_long;
      if (Luma(in) < 0.01f) ++dark_in;
      if (Luma(out) < 0.01f) ++dark_out;
    }
  }
  const double n = static_cast<double>(w) * h;
  std::printf("mean linear luma: frame %.4f, result %.4f\n", mean_in / n, mean_out / n);
  std::printf("pixels below luma 0.01: frame %.1f%%, result %.1f%%; clipped at x %.0f: %.1f%%\n",
              100 * dark_in / n, 100 * dark_out / n, hdr_ratio, 100 * clipped_long / n);

  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  const std::string path = out_dir + "/hdrnet.png";
  if (!host_common::WritePng(path, picture, &error)) return Refuse("%s", error.c_str());
  std::printf("wrote %s (left: frame clipped; middle: frame x %.0f clipped; right: HDRnet)\n",
              path.c_str(), hdr_ratio);
  return 0;
}
