// A sample camera service for the HDRnet tone mapping of libvexa_kavo.so.
//
// It does what a host does: owns an OpenGL ES 3.0 context (surfaceless EGL,
// no window), loads the shared library with dlopen by its SONAME, creates
// the pipeline through the exported, versioned factory, uploads a linear
// HDR frame into a texture of its own, runs the pipeline into another
// texture of its own and reads the result back. The frame is a generated
// high-dynamic-range scene, or a Portable Float Map (.pfm) file scaled so
// that a high percentile of its luma becomes white.
//
// It writes one PNG with three panels side by side, each display-encoded
// (sRGB): the frame as captured, clipped; the frame brightened by the HDR
// ratio and clipped (what a longer exposure would give); and the service's
// tone-mapped result. Usage() says how to run it.
#include <GLES3/gl3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hdrnet_host/hdrnet_factory.h"
#include "host_common/egl_context.h"
#include "host_common/frame_times.h"
#include "host_common/gl_textures.h"
#include "host_common/input_file.h"
#include "host_common/library_loader.h"
#include "host_common/options.h"
#include "host_common/output_record.h"
#include "host_common/png_file.h"
#include "host_common/refuse.h"
#include "kavo/hdrnet_linear_rgb_pipeline_kavo.h"

namespace {

using kavo::HdrNetLinearRgbPipelineKavo;
using host_common::Refuse;

// Frames the host accepts: the service downsamples the frame to the
// network's 256 x 192 input and cannot upsample it, so each side must reach
// the network's (a portrait frame too: 256 wide at least); a side beyond
// 8192 is more than this sample needs.
constexpr int kMinWidth = 256, kMinHeight = 192, kMaxSide = 8192;
// The HDR ratios the embedded model is made for.
constexpr float kMinRatio = 1.0f, kMaxRatio = 12.0f;
// A file's frame is scaled so that this percentile of its luma becomes 1.0
// (white): a few brighter pixels (the sun, speculars) may clip, but one
// of them cannot darken the whole frame.
constexpr double kWhitePercentile = 99.5;
// The frame is run this many times: the first frame apart, the others give
// the time per frame.
constexpr int kFrames = 5;

void Usage() {
  std::printf(
      "usage: hdrnet_host [--out-dir DIR] [--hdr-ratio R] [--library PATH] [FILE.pfm]\n"
      "\n"
      "A sample camera service: creates its own surfaceless OpenGL ES 3.0\n"
      "context, loads libvexa_kavo (by default by its SONAME %s,\n"
      "found through this program's RUNPATH, LD_LIBRARY_PATH or the system's\n"
      "directories) and tone-maps one linear HDR frame with\n"
      "kavo::HdrNetLinearRgbPipelineKavo (embedded model), %d times in a row.\n"
      "\n"
      "Without FILE it generates a 1280 x 720 scene: a dim room (linear values\n"
      "around 0.01) with a sunlit window near 1.0, exposed so that the window\n"
      "does not clip. FILE is a regular file holding a Portable Float Map:\n"
      "\"PF\" (RGB), width and height, a negative scale (little-endian floats),\n"
      "then the rows bottom to top; linear light, from %d x %d to %d x %d\n"
      "(each side at least the network's input: a portrait frame too must\n"
      "be at least %d wide). Its values may be of any range: the frame is\n"
      "scaled so that the %gth percentile of its luma becomes 1.0, the white\n"
      "the service expects (the scale is printed; brighter pixels clip). A\n"
      "file holding NaN or infinite values is refused; negative values are\n"
      "read as 0 (their count is printed). A first FILE: the generated run's\n"
      "DIR/scene.pfm.\n"
      "\n"
      "  --hdr-ratio R  how much brighter the shadows would want to be exposed,\n"
      "                 %g to %g in decimal (default 8); the service lifts them\n"
      "                 up to R\n"
      "  --out-dir DIR  where the files go (default ./hdrnet_host_out, made\n"
      "                 when missing): hdrnet.png and, without FILE, scene.pfm,\n"
      "                 the generated scene as a Portable Float Map;\n"
      "                 hdrnet_host.written, the record of the files this\n"
      "                 tool wrote there (their inode, size and time). A run\n"
      "                 with FILE removes scene.pfm only where that record\n"
      "                 shows this tool wrote it, unchanged since, and never\n"
      "                 the file it reads: a user's scene.pfm stays\n"
      "  --library PATH the library to load instead of the SONAME\n"
      "  -h, --help     this text\n"
      "\n"
      "hdrnet.png: left the frame clipped, middle the frame x R clipped (a\n"
      "longer exposure), right the service's result; each sRGB-encoded.\n"
      "The run prints the time per frame of Run (frames 2 to %d), then the\n"
      "files it wrote (its record aside).\n"
      "Exit status: 0 success; 1 the service refused; 2 usage, file, output\n"
      "directory, GL context or loading error. All of these are checked\n"
      "before the output directory is made or a line printed: a refused run\n"
      "leaves nothing.\n",
      DEFAULT_LIBRARY, kFrames, kMinWidth, kMinHeight, kMaxSide, kMaxSide, kMinWidth,
      kWhitePercentile, kMinRatio, kMaxRatio, kFrames);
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

float Luma(const float* p) { return 0.298828f * p[0] + 0.586914f * p[1] + 0.114258f * p[2]; }

// The next whitespace-separated token of a file's header and the one
// whitespace character after it; false at the end of the file or past 32
// characters.
bool HeaderToken(FILE* in, std::string* token) {
  token->clear();
  int c;
  while ((c = std::getc(in)) != EOF && std::isspace(c)) {
  }
  for (; c != EOF && !std::isspace(c); c = std::getc(in)) {
    if (token->size() == 32) return false;
    token->push_back(static_cast<char>(c));
  }
  return !token->empty() && c != EOF;
}

// Reads a little-endian "PF" file; false after its refusal line. Negative
// values become 0 (counted in `negatives`); a NaN or infinite value refuses
// the file, since no scale can place it.
bool ReadPfm(const std::string& path, Frame* frame, size_t* negatives) {
  host_common::InputFile file;
  if (!host_common::OpenInput(path.c_str(), &file)) return false;
  FILE* in = fdopen(file.fd, "rb");
  if (in == nullptr) {
    Refuse("cannot read %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  file.fd = -1;  // closed with `in`
  std::unique_ptr<FILE, decltype(&std::fclose)> closer(in, &std::fclose);
  std::string magic, width_text, height_text, scale_text;
  if (!HeaderToken(in, &magic) || (magic != "PF" && magic != "Pf")) {
    Refuse("%s is not a Portable Float Map (it does not start with \"PF\")", path.c_str());
    return false;
  }
  if (magic == "Pf") {
    Refuse("%s is a greyscale Portable Float Map (\"Pf\"); only RGB (\"PF\") is read",
           path.c_str());
    return false;
  }
  long width = 0, height = 0;
  if (!HeaderToken(in, &width_text) || !HeaderToken(in, &height_text) ||
      !host_common::ParseWhole(width_text.c_str(), 0, LONG_MAX, &width) ||
      !host_common::ParseWhole(height_text.c_str(), 0, LONG_MAX, &height)) {
    Refuse("%s: the header's width and height ('%s' and '%s') are not whole numbers",
           path.c_str(), width_text.c_str(), height_text.c_str());
    return false;
  }
  float scale = 0.0f;
  if (!HeaderToken(in, &scale_text) ||
      !host_common::ParseNumber(scale_text.c_str(), -FLT_MAX, FLT_MAX, &scale)) {
    Refuse("%s: the header's scale '%s' is not a number", path.c_str(), scale_text.c_str());
    return false;
  }
  if (scale == 0.0f) {
    Refuse("%s: the header's scale is 0; it must be negative (little-endian floats) or "
           "positive (big-endian)", path.c_str());
    return false;
  }
  if (scale > 0.0f) {
    Refuse("%s: big-endian floats (positive scale) are not supported", path.c_str());
    return false;
  }
  if (width < kMinWidth || height < kMinHeight || width > kMaxSide || height > kMaxSide) {
    Refuse("%s: %ld x %ld is outside %d x %d .. %d x %d (the network's input is %d x %d, "
           "and a frame is only ever downsampled to it)", path.c_str(), width, height,
           kMinWidth, kMinHeight, kMaxSide, kMaxSide, kMinWidth, kMinHeight);
    return false;
  }
  const long long header = std::ftell(in);
  const long long expected = static_cast<long long>(width) * height * 3 * 4;
  const long long pixel_bytes = static_cast<long long>(file.size) - header;
  if (pixel_bytes != expected) {
    Refuse("%s: %lld bytes of pixels, not the %lld of %ld x %ld RGB floats", path.c_str(),
           pixel_bytes, expected, width, height);
    return false;
  }
  std::vector<float> rgb(static_cast<size_t>(width) * height * 3);
  if (std::fread(rgb.data(), 1, expected, in) != static_cast<size_t>(expected)) {
    Refuse("cannot read the pixels of %s", path.c_str());
    return false;
  }
  size_t not_finite = 0, first = 0;
  for (size_t i = 0; i < rgb.size(); ++i) {
    if (!std::isfinite(rgb[i]) && not_finite++ == 0) first = i / 3;
  }
  if (not_finite > 0) {
    // PFM rows run bottom to top.
    Refuse("%s: %zu %s NaN or infinite, %sat x %ld, y %ld (from the top); such a frame "
           "cannot be tone-mapped", path.c_str(), not_finite,
           not_finite == 1 ? "value is" : "values are", not_finite == 1 ? "" : "the first ",
           static_cast<long>(first % width), height - 1 - static_cast<long>(first / width));
    return false;
  }
  frame->width = static_cast<int>(width);
  frame->height = static_cast<int>(height);
  frame->rgba.resize(static_cast<size_t>(width) * height * 4);
  *negatives = 0;
  // Rows stay bottom to top, as GL's run.
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    for (int c = 0; c < 3; ++c) {
      const float v = rgb[i * 3 + c];
      *negatives += v < 0.0f;
      frame->rgba[i * 4 + c] = std::max(v, 0.0f);
    }
    frame->rgba[i * 4 + 3] = 1.0f;
  }
  return true;
}

// Writes `frame` as a little-endian "PF" file (rows bottom to top, as it
// holds them): the file road's input.
bool WritePfm(const std::string& path, const Frame& frame, std::string* error) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fprintf(out, "PF\n%d %d\n-1.0\n", frame.width, frame.height) > 0;
  const size_t n = static_cast<size_t>(frame.width) * frame.height;
  std::vector<float> rgb(n * 3);
  for (size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = frame.rgba[i * 4 + c];
  }
  // Little-endian as this host is (x86-64 and ARM Linux).
  ok = ok && std::fwrite(rgb.data(), sizeof(float), rgb.size(), out) == rgb.size();
  ok = std::fclose(out) == 0 && ok;
  if (!ok) *error = "cannot write " + path;
  return ok;
}

// Scales `frame` so that the kWhitePercentile percentile of its luma
// becomes 1.0; returns that luma before scaling (0: a black frame, left as
// it is). Values beyond binary16's largest are held there, so the
// half-float texture stays finite.
double ScaleToWhite(Frame* frame, double* scale) {
  const size_t n = static_cast<size_t>(frame->width) * frame->height;
  std::vector<float> luma(n);
  for (size_t i = 0; i < n; ++i) luma[i] = Luma(&frame->rgba[i * 4]);
  const size_t k = std::min(n - 1, static_cast<size_t>(kWhitePercentile / 100.0 * n));
  std::nth_element(luma.begin(), luma.begin() + k, luma.end());
  const double white = luma[k];
  *scale = white > 0.0 ? 1.0 / white : 1.0;
  for (size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) {
      float& v = frame->rgba[i * 4 + c];
      v = static_cast<float>(std::min(65504.0, v * *scale));
    }
  }
  return white;
}

uint8_t Srgb(float linear) {
  const float v = std::clamp(linear, 0.0f, 1.0f);
  const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
  return static_cast<uint8_t>(std::lround(e * 255.0f));
}

}  // namespace

int main(int argc, char** argv) {
  using host_common::UsageError;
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
    } else if (arg == "--out-dir" || arg == "--library" || arg == "--hdr-ratio") {
      if (i + 1 >= argc) return UsageError("%s needs a value", arg.c_str());
      const char* value = argv[++i];
      if (arg == "--out-dir") {
        if (value[0] == '\0') return UsageError("--out-dir needs a directory");
        out_dir = value;
      } else if (arg == "--library") {
        library = value;
      } else if (!host_common::ParseNumber(value, kMinRatio, kMaxRatio, &hdr_ratio)) {
        return UsageError("--hdr-ratio '%s' is not a number from %g to %g", value, kMinRatio,
                          kMaxRatio);
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option '%s'", arg.c_str());
    } else if (!file.empty()) {
      return UsageError("give one FILE.pfm, not '%s' and '%s'", file.c_str(), arg.c_str());
    } else {
      file = arg;
    }
  }
  // Everything that can refuse the run is checked before a folder is made
  // or a line printed: the file, the output directory, the library, the GL
  // context.
  Frame frame;
  size_t negatives = 0;
  if (!file.empty() && !ReadPfm(file, &frame, &negatives)) return 2;
  std::string error;
  if (!host_common::CheckOutDir(out_dir, &error)) return Refuse("%s", error.c_str());
  void* handle = nullptr;
  auto factory = reinterpret_cast<hdrnet_host::Factory>(host_common::LoadSymbol(
      library, hdrnet_host::kFactorySymbol, hdrnet_host::kFactoryVersion, &handle));
  if (factory == nullptr) return 2;
  if (!host_common::MakeContext(&error)) return Refuse("%s", error.c_str());
  if (file.empty()) frame = GeneratedScene();
  if (!host_common::MakeOutDir(out_dir, &error)) return Refuse("%s", error.c_str());
  // The generated run's own file, which a run with FILE does not write:
  // removed only where this tool's record shows it wrote it and it is
  // unchanged since (never a user's scene.pfm, never the file the run
  // reads).
  host_common::OutputRecord record(out_dir, "hdrnet_host");
  if (!file.empty()) record.RemoveLeftovers({"scene.pfm"}, file.c_str());

  std::vector<std::string> written;
  if (file.empty()) {
    std::printf("scene: generated dim room with a bright window, %d x %d\n", frame.width,
                frame.height);
    // The scene as a file this host reads, before anything changes it.
    const std::string pfm = out_dir + "/scene.pfm";
    if (!WritePfm(pfm, frame, &error)) return Refuse("%s", error.c_str());
    record.Wrote("scene.pfm");
    written.push_back(pfm + " (the scene as a Portable Float Map: a FILE.pfm for this host)");
  } else {
    std::printf("scene: %s, %d x %d\n", file.c_str(), frame.width, frame.height);
    if (negatives > 0) std::printf("%zu negative values read as 0\n", negatives);
    double scale = 1.0;
    const double white = ScaleToWhite(&frame, &scale);
    if (white > 0.0) {
      std::printf("scale: x %.4g (luma %.4g, the %gth percentile, becomes 1.0)\n", scale, white,
                  kWhitePercentile);
    } else {
      std::printf("scale: x 1 (the %gth percentile of luma is 0: a black frame)\n",
                  kWhitePercentile);
    }
  }
  std::printf("libvexa_kavo: %s\n", host_common::LoadedPath(handle, library).c_str());

  const int w = frame.width, h = frame.height;
  HdrNetLinearRgbPipelineKavo::CreateOptions create{};
  create.input_width = create.output_width = w;
  create.input_height = create.output_height = h;
  create.intermediate_format = GL_RGBA16F;
  create.min_hdr_ratio = kMinRatio;
  create.max_hdr_ratio = kMaxRatio;
  std::unique_ptr<HdrNetLinearRgbPipelineKavo> pipeline = factory(create, "");
  if (pipeline == nullptr) {
    std::fprintf(stderr, "hdrnet_host: the service refused to create the pipeline\n");
    return 1;
  }

  // The host's textures: the linear frame in, a half-float result out.
  const GLuint textures[2] = {host_common::NewTexture(GL_RGBA16F, w, h, frame.rgba.data()),
                              host_common::NewTexture(GL_RGBA16F, w, h)};
  const kavo::Texture2DDescriptor input{static_cast<GLint>(textures[0]), GL_RGBA16F, w, h};
  const kavo::Texture2DDescriptor output{static_cast<GLint>(textures[1]), GL_RGBA16F, w, h};

  // The grid smoothed a little, no temporal blend: every frame is the same.
  HdrNetLinearRgbPipelineKavo::RunOptions run{};
  run.hdr_ratio = hdr_ratio;
  run.spatial_filter_sigma = 0.5f;
  run.range_filter_sigma = 0.5f;
  host_common::FrameTimes times;
  for (int i = 0; i < kFrames; ++i) {
    const auto start = host_common::Now();
    const bool ok = pipeline->Run(input, {}, output, run);
    glFinish();
    if (!ok) {
      std::fprintf(stderr, "hdrnet_host: the service refused Run\n");
      return 1;
    }
    times.Add(start);
  }
  std::printf("HDR ratio: %g\n", hdr_ratio);

  const std::vector<float> result = host_common::ReadRgbaFloat(textures[1], w, h);
  pipeline.reset();
  glDeleteTextures(2, textures);
  if (glGetError() != GL_NO_ERROR) return Refuse("GL reported an error");

  // Three panels: clipped, clipped x R, the service's result.
  host_common::RgbPicture picture(3 * w, h, 0);
  double mean_in = 0, mean_out = 0;
  size_t white_in = 0, white_long = 0, white_out = 0, dark_in = 0, dark_out = 0;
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
      const float in_max = std::max({in[0], in[1], in[2]});
      white_in += in_max >= 1.0f;
      white_long += in_max * hdr_ratio >= 1.0f;
      white_out += std::max({out[0], out[1], out[2]}) >= 1.0f;
      dark_in += Luma(in) < 0.01f;
      dark_out += Luma(out) < 0.01f;
    }
  }
  const double n = static_cast<double>(w) * h;
  std::printf("mean linear luma: frame %.4f, result %.4f\n", mean_in / n, mean_out / n);
  std::printf("pixels below luma 0.01: frame %.1f%%, result %.1f%%\n", 100 * dark_in / n,
              100 * dark_out / n);
  std::printf("pixels with a channel at white: frame %.1f%%, frame x %g %.1f%%, result %.1f%%\n",
              100 * white_in / n, hdr_ratio, 100 * white_long / n, 100 * white_out / n);
  std::printf("time per frame, Run: %s\n", times.Summary().c_str());

  const std::string path = out_dir + "/hdrnet.png";
  if (!host_common::WritePng(path, picture, &error)) return Refuse("%s", error.c_str());
  record.Wrote("hdrnet.png");
  std::printf("wrote %s (left: frame clipped; middle: frame x %g clipped; right: HDRnet)\n",
              path.c_str(), hdr_ratio);
  for (const std::string& line : written) std::printf("wrote %s\n", line.c_str());
  return 0;
}
