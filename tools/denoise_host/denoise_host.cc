// A sample camera service for the denoiser of libvexa_kavo.so.
//
// It does what a host does: owns an OpenGL ES 3.0 context (surfaceless EGL,
// no window), loads the shared library with dlopen by its SONAME, creates
// the denoiser through the exported, versioned factory, once in burst mode
// and once in IIR mode, and feeds it an NV12 sequence: in burst mode every
// output frame merges the frame with its nearest neighbours (CPU planes in
// and out); in IIR mode the frames go one per call as textures of its own
// and come back from textures of its own.
//
// Without a file it generates a moving scene, keeps the clean frames and
// adds noise; it then prints the PSNR of the noisy and of both denoised
// sequences against the clean one. With a file it denoises the file's
// frames (no clean reference: it prints how far each road moved the
// frames). It writes the sequences as .y4m files and one frame before and
// after as a PNG. Usage() says how to run it.
#include <GLES3/gl3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host_common/egl_context.h"
#include "host_common/frame_times.h"
#include "host_common/gl_textures.h"
#include "host_common/input_file.h"
#include "host_common/library_loader.h"
#include "host_common/options.h"
#include "host_common/output_record.h"
#include "host_common/pixel.h"
#include "host_common/png_file.h"
#include "host_common/refuse.h"
#include "kavo/spatiotemporal_denoiser.h"

namespace {

using kavo::SpatiotemporalDenoiser;
using host_common::Refuse;
using host_common::ToByte;

constexpr char kFactorySymbol[] =
    "_ZN4kavo22SpatiotemporalDenoiser14CreateInstanceERKNS0_13CreateOptionsE";
constexpr char kFactoryVersion[] = "LIBVEXA_KAVO_1.0";
using Factory = std::unique_ptr<SpatiotemporalDenoiser> (*)(
    const SpatiotemporalDenoiser::CreateOptions&);

// The generated sequence.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 12;
constexpr float kLumaNoise = 10.0f;
constexpr float kChromaNoise = 6.0f;
// Frames merged per burst output (the frame and its nearest neighbours).
constexpr int kBurstFrames = 4;
// The run options of both roads.
constexpr SpatiotemporalDenoiser::RunOptions kBurstOptions{1.0f, 2.0f, 2, false};
constexpr SpatiotemporalDenoiser::RunOptions kIirOptions{0.75f, 2.0f, 2, false};

// One NV12 frame, tightly packed: width x height luma bytes, then
// height / 2 rows of width bytes of interleaved U, V.
struct Nv12 {
  Nv12(int w, int h)
      : width(w), height(h), luma(static_cast<size_t>(w) * h),
        chroma(static_cast<size_t>(w) * (h / 2)) {}

  // The record the denoiser reads: the chroma plane's width in bytes.
  kavo::YuvBuffer buffer() const {
    kavo::YuvBuffer b;
    b.width = width;
    b.height = height;
    b.planes[0] = {width, height, width, luma.data()};
    b.planes[1] = {width, height / 2, width, chroma.data()};
    return b;
  }

  int width, height;
  std::vector<uint8_t> luma, chroma;
};


// A moving scene: a soft colour gradient, stripes of rising frequency and
// a disk crossing the frame, in full-range BT.601 Y, U, V.
void SceneYuv(float x, float y, int t, float* Y, float* U, float* V) {
  const float fx = x / kWidth, fy = y / kHeight;
  *Y = 70 + 80 * fx + 30 * std::sin(0.02f * x * (1 + fy) + 0.3f * t) * (fy > 0.6f);
  *U = 128 + 40 * (fy - 0.5f);
  *V = 128 + 40 * (fx - 0.5f);
  const float cx = 120 + 32 * t, cy = 200 + 6 * t;
  const float d = std::hypot(x - cx, y - cy);
  if (d < 70) {
    const float w = std::clamp(70 - d, 0.0f, 1.0f);
    *Y += w * (200 - *Y);
    *U += w * (90 - *U);
    *V += w * (190 - *V);
  }
}

Nv12 CleanFrame(int t) {
  Nv12 f(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      float Y, U, V;
      SceneYuv(x + 0.5f, y + 0.5f, t, &Y, &U, &V);
      f.luma[static_cast<size_t>(y) * kWidth + x] = ToByte(Y);
    }
  }
  for (int y = 0; y < kHeight / 2; ++y) {
    for (int x = 0; x < kWidth / 2; ++x) {
      float Y, U, V;
      SceneYuv(2 * x + 1.0f, 2 * y + 1.0f, t, &Y, &U, &V);
      f.chroma[static_cast<size_t>(y) * kWidth + 2 * x] = ToByte(U);
      f.chroma[static_cast<size_t>(y) * kWidth + 2 * x + 1] = ToByte(V);
    }
  }
  return f;
}

Nv12 Noisy(const Nv12& clean, std::mt19937& rng) {
  std::normal_distribution<float> luma_noise(0.0f, kLumaNoise);
  std::normal_distribution<float> chroma_noise(0.0f, kChromaNoise);
  Nv12 f = clean;
  for (uint8_t& v : f.luma) v = ToByte(v + luma_noise(rng));
  for (uint8_t& v : f.chroma) v = ToByte(v + chroma_noise(rng));
  return f;
}

// PSNR in dB of all bytes of the sequence (Y, U and V) against `reference`.
double Psnr(const std::vector<Nv12>& frames, const std::vector<Nv12>& reference) {
  double sum = 0;
  double n = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    for (const auto& [a, b] : {std::make_pair(&frames[i].luma, &reference[i].luma),
                               std::make_pair(&frames[i].chroma, &reference[i].chroma)}) {
      for (size_t k = 0; k < a->size(); ++k) {
        const double d = static_cast<double>((*a)[k]) - (*b)[k];
        sum += d * d;
      }
      n += a->size();
    }
  }
  if (sum == 0) return 99.0;
  return 10 * std::log10(255.0 * 255.0 * n / sum);
}

// Writes the sequence as a YUV4MPEG2 file (planar 4:2:0, full range).
bool WriteY4m(const std::string& path, const std::vector<Nv12>& frames, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  const int w = frames[0].width, h = frames[0].height;
  std::fprintf(file, "YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C420jpeg XCOLORRANGE=FULL\n", w, h);
  std::vector<uint8_t> u(static_cast<size_t>(w / 2) * (h / 2)), v(u.size());
  bool ok = true;
  for (const Nv12& f : frames) {
    for (size_t i = 0; i < u.size(); ++i) {
      u[i] = f.chroma[2 * i];
      v[i] = f.chroma[2 * i + 1];
    }
    ok = ok && std::fputs("FRAME\n", file) >= 0 &&
         std::fwrite(f.luma.data(), 1, f.luma.size(), file) == f.luma.size() &&
         std::fwrite(u.data(), 1, u.size(), file) == u.size() &&
         std::fwrite(v.data(), 1, v.size(), file) == v.size();
  }
  ok = std::fclose(file) == 0 && ok;
  if (!ok) *error = "cannot write " + path;
  return ok;
}

// Draws `f` (full-range BT.601) into `picture` at column x0.
void DrawFrame(const Nv12& f, int x0, host_common::RgbPicture* picture) {
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      const float Y = f.luma[static_cast<size_t>(y) * f.width + x];
      const size_t c = static_cast<size_t>(y / 2) * f.width + (x / 2) * 2;
      host_common::Bt601ToRgb(Y, f.chroma[c], f.chroma[c + 1], picture->at(x0 + x, y));
    }
  }
}


// Frame sizes this host takes: the burst road needs a width that is a
// multiple of 4; a side beyond 8192 is more than a camera frame.
constexpr long kMinSide = 8;
constexpr long kMaxSide = 8192;
constexpr long kMaxFrames = 1L << 20;

void Usage() {
  std::printf(R"(usage: denoise_host [--out-dir DIR] [--library PATH]
       denoise_host [--out-dir DIR] [--library PATH] [--max-frames N] NV12_FILE WIDTH HEIGHT

A sample camera service for the denoiser of libvexa_kavo: makes its own
OpenGL ES 3.0 context (surfaceless EGL), loads the library (by default by
its SONAME %s, found through this program's RUNPATH, LD_LIBRARY_PATH or the
system's directories), creates kavo::SpatiotemporalDenoiser through the
exported factory in burst mode and in IIR mode, and denoises a sequence
with both:
  burst: each output frame merges the frame with its %d nearest frames
         (convergence %g, strength %g, %d spatial passes);
  IIR:   one frame per call as GL_R8 / GL_RG8 textures, the state kept
         from call to call (convergence %g, strength %g, %d spatial passes).

Without a file: a generated %d x %d sequence of %d frames (a moving disk
over gradients and stripes) with Gaussian noise (sigma %g on Y, %g on U, V);
it prints the PSNR of the noisy and both denoised sequences against the
clean one, and the gains.
With a file: a regular file of raw NV12 frames back to back (each a WIDTH x
HEIGHT luma plane, then HEIGHT / 2 rows of WIDTH bytes of interleaved U, V);
WIDTH a multiple of 4 and HEIGHT even, each %ld to %ld; at least 2 frames.
It prints how far each road moved the frames (there is no clean
reference). A first file: the generated run's DIR/noisy.nv12 (%d x %d).

Options:
  --out-dir DIR     where the files go (default ./denoise_host_out, made
                    when missing): noisy.y4m, burst.y4m, iir.y4m (and
                    clean.y4m without a file), full-range 4:2:0 YUV4MPEG2
                    that common players open; compare.png, the middle
                    frame noisy, burst-denoised and IIR-denoised side by
                    side; without a file noisy.nv12, the noisy frames as
                    raw NV12; denoise_host.written, the record of the
                    files this tool wrote there (their inode, size and
                    time). A file run removes the generated run's
                    clean.y4m and noisy.nv12 only where that record shows
                    this tool wrote them, unchanged since, and never the
                    file it reads: the user's files of those names stay
  --library PATH    the library to load instead of the SONAME
  --max-frames N    denoise only the first N frames of the file, 2 to %ld
  -h, --help        this text

The run prints each road's time per frame, then the files it wrote (its
record aside).
Exit status: 0 success; 1 the service refused a call; 2 usage, file,
output directory, GL context or loading error. All of these are checked
before the output directory is made or a line printed: a refused run
leaves nothing.
)",
               DEFAULT_LIBRARY, kBurstFrames - 1, kBurstOptions.iir_temporal_convergence,
               kBurstOptions.spatial_strength, kBurstOptions.num_spatial_passes,
               kIirOptions.iir_temporal_convergence, kIirOptions.spatial_strength,
               kIirOptions.num_spatial_passes, kWidth, kHeight, kFrames, kLumaNoise,
               kChromaNoise, kMinSide, kMaxSide, kWidth, kHeight, kMaxFrames);
}

struct Options {
  std::string library = DEFAULT_LIBRARY;
  std::string out_dir = "denoise_host_out";
  const char* path = nullptr;
  int width = 0;
  int height = 0;
  long max_frames = 0;
};

// -1 to go on; otherwise the exit status.
int ParseCommandLine(int argc, char** argv, Options* options) {
  using host_common::ParseWhole;
  using host_common::UsageError;
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    }
    if (arg == "--out-dir" || arg == "--library" || arg == "--max-frames") {
      if (i + 1 >= argc) return UsageError("%s needs a value", arg.c_str());
      const char* value = argv[++i];
      if (arg == "--out-dir") {
        if (value[0] == '\0') return UsageError("--out-dir needs a directory");
        options->out_dir = value;
      } else if (arg == "--library") {
        options->library = value;
      } else if (!ParseWhole(value, 2, kMaxFrames, &options->max_frames)) {
        return UsageError("--max-frames '%s' is not a whole number from 2 to %ld", value,
                          kMaxFrames);
      }
    } else if (arg.size() > 1 && arg[0] == '-' &&
               !std::isdigit(static_cast<unsigned char>(arg[1]))) {
      return UsageError("unknown option '%s'", arg.c_str());
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.empty()) {
    if (options->max_frames != 0) {
      return UsageError("--max-frames describes a file; give NV12_FILE WIDTH HEIGHT");
    }
    return -1;
  }
  if (positional.size() != 3) {
    return UsageError("give NV12_FILE WIDTH HEIGHT, or nothing for the generated sequence");
  }
  long w = 0, h = 0;
  if (!ParseWhole(positional[1], kMinSide, kMaxSide, &w) || w % 4 != 0) {
    return UsageError("WIDTH '%s' is not a multiple of 4 from %ld to %ld", positional[1],
                      kMinSide, kMaxSide);
  }
  if (!ParseWhole(positional[2], kMinSide, kMaxSide, &h) || h % 2 != 0) {
    return UsageError("HEIGHT '%s' is not an even whole number from %ld to %ld", positional[2],
                      kMinSide, kMaxSide);
  }
  options->path = positional[0];
  options->width = static_cast<int>(w);
  options->height = static_cast<int>(h);
  return -1;
}

// Checks the input file against the frame size: -1 to go on, with the
// number of frames to denoise in `count`; otherwise the exit status.
int CheckFile(const Options& options, const host_common::InputFile& file, uint64_t* count) {
  const uint64_t frame_bytes = static_cast<uint64_t>(options.width) * options.height * 3 / 2;
  if (file.size == 0 || file.size % frame_bytes != 0) {
    return Refuse("%s has %llu bytes, not a whole number of %d x %d NV12 frames (%llu bytes each)",
                  options.path, static_cast<unsigned long long>(file.size), options.width,
                  options.height, static_cast<unsigned long long>(frame_bytes));
  }
  *count = file.size / frame_bytes;
  if (options.max_frames > 0) *count = std::min<uint64_t>(*count, options.max_frames);
  if (*count < 2) return Refuse("%s holds one frame; the burst road needs at least 2", options.path);
  return -1;
}

// Reads `count` frames of the checked file: -1 to go on, otherwise the exit
// status.
int ReadFrames(const Options& options, int fd, uint64_t count, std::vector<Nv12>* frames) {
  for (uint64_t i = 0; i < count; ++i) {
    Nv12 f(options.width, options.height);
    if (!host_common::ReadFully(fd, f.luma.data(), f.luma.size()) ||
        !host_common::ReadFully(fd, f.chroma.data(), f.chroma.size())) {
      return Refuse("cannot read frame %llu of %s", static_cast<unsigned long long>(i),
                    options.path);
    }
    frames->push_back(std::move(f));
  }
  return -1;
}

// Writes the frames as raw NV12, back to back: the file roads' input.
bool WriteNv12(const std::string& path, const std::vector<Nv12>& frames, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = true;
  for (const Nv12& f : frames) {
    ok = ok && std::fwrite(f.luma.data(), 1, f.luma.size(), file) == f.luma.size() &&
         std::fwrite(f.chroma.data(), 1, f.chroma.size(), file) == f.chroma.size();
  }
  ok = std::fclose(file) == 0 && ok;
  if (!ok) *error = "cannot write " + path;
  return ok;
}

// The burst road: output frame i merges frame i (the reference) with its
// nearest neighbours.
bool RunBurst(SpatiotemporalDenoiser& denoiser, const std::vector<Nv12>& noisy,
              std::vector<Nv12>* out, host_common::FrameTimes* times) {
  const int n = static_cast<int>(noisy.size());
  for (int i = 0; i < n; ++i) {
    std::vector<kavo::YuvBuffer> inputs = {noisy[i].buffer()};
    for (int d = 1; static_cast<int>(inputs.size()) < std::min(kBurstFrames, n); ++d) {
      if (i - d >= 0) inputs.push_back(noisy[i - d].buffer());
      if (i + d < n && static_cast<int>(inputs.size()) < kBurstFrames) {
        inputs.push_back(noisy[i + d].buffer());
      }
    }
    out->emplace_back(noisy[i].width, noisy[i].height);
    const auto start = host_common::Now();
    if (!denoiser.RunBurstDenoise(inputs, out->back().buffer(), kBurstOptions)) return false;
    times->Add(start);
  }
  return true;
}

kavo::Texture2DDescriptor Describe(GLuint id, GLenum format, int w, int h) {
  kavo::Texture2DDescriptor d;
  d.id = static_cast<GLint>(id);
  d.internal_format = format;
  d.width = w;
  d.height = h;
  return d;
}

// The IIR road: each frame uploaded into the host's textures, denoised
// into two more and read back; each transfer sets the GL state it needs
// itself, as a host does in the middle of its own rendering.
bool RunIir(SpatiotemporalDenoiser& denoiser, const std::vector<Nv12>& noisy,
            std::vector<Nv12>* out, host_common::FrameTimes* times) {
  const int w = noisy[0].width, h = noisy[0].height;
  using host_common::NewTexture;
  const GLuint in_y = NewTexture(GL_R8, w, h), in_uv = NewTexture(GL_RG8, w / 2, h / 2);
  const GLuint out_y = NewTexture(GL_R8, w, h), out_uv = NewTexture(GL_RG8, w / 2, h / 2);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  bool ok = true;
  for (size_t i = 0; i < noisy.size() && ok; ++i) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, in_y);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED, GL_UNSIGNED_BYTE, noisy[i].luma.data());
    glBindTexture(GL_TEXTURE_2D, in_uv);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w / 2, h / 2, GL_RG, GL_UNSIGNED_BYTE,
                    noisy[i].chroma.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    SpatiotemporalDenoiser::RunOptions options = kIirOptions;
    options.reset_temporal_buffer = i == 0;
    // The call, and the GPU work it queued.
    const auto start = host_common::Now();
    ok = denoiser.RunIirDenoise(Describe(in_y, GL_R8, w, h), Describe(in_uv, GL_RG8, w / 2, h / 2),
                                Describe(out_y, GL_R8, w, h),
                                Describe(out_uv, GL_RG8, w / 2, h / 2), options);
    glFinish();
    times->Add(start);
    if (!ok) break;
    // Read back as RGBA (the one format GLES always reads 8-bit targets in).
    Nv12 f(w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, out_y, 0);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    for (size_t k = 0; k < f.luma.size(); ++k) f.luma[k] = rgba[4 * k];
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, out_uv, 0);
    glReadPixels(0, 0, w / 2, h / 2, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    for (size_t k = 0; k < f.chroma.size() / 2; ++k) {
      f.chroma[2 * k] = rgba[4 * k];
      f.chroma[2 * k + 1] = rgba[4 * k + 1];
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    out->push_back(std::move(f));
  }
  glDeleteFramebuffers(1, &fbo);
  const GLuint textures[] = {in_y, in_uv, out_y, out_uv};
  glDeleteTextures(4, textures);
  if (glGetError() != GL_NO_ERROR) {
    std::fprintf(stderr, "denoise_host: GL reported an error on the IIR road\n");
    return false;
  }
  return ok;
}

// Mean absolute difference of the luma bytes of two sequences.
double MeanLumaChange(const std::vector<Nv12>& a, const std::vector<Nv12>& b) {
  double sum = 0, n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t k = 0; k < a[i].luma.size(); ++k) sum += std::abs(a[i].luma[k] - b[i].luma[k]);
    n += a[i].luma.size();
  }
  return sum / n;
}

}  // namespace

int main(int argc, char** argv) {
  host_common::SetProgramName("denoise_host");
  Options options;
  const int parsed = ParseCommandLine(argc, argv, &options);
  if (parsed >= 0) return parsed;

  // Everything that can refuse the run is checked before a folder is made
  // or a line printed: the file, the output directory, the library, the GL
  // context.
  host_common::InputFile file;
  uint64_t count = 0;
  if (options.path != nullptr) {
    if (!host_common::OpenInput(options.path, &file)) return 2;
    const int checked = CheckFile(options, file, &count);
    if (checked >= 0) return checked;
  }
  std::string error;
  if (!host_common::CheckOutDir(options.out_dir, &error)) return Refuse("%s", error.c_str());
  void* handle = nullptr;
  auto factory = reinterpret_cast<Factory>(
      host_common::LoadSymbol(options.library, kFactorySymbol, kFactoryVersion, &handle));
  if (factory == nullptr) return 2;
  if (!host_common::MakeContext(&error)) return Refuse("%s", error.c_str());
  std::vector<Nv12> clean, noisy;
  if (options.path != nullptr) {
    const int read = ReadFrames(options, file.fd, count, &noisy);
    if (read >= 0) return read;
  } else {
    std::mt19937 rng(2027);
    for (int t = 0; t < kFrames; ++t) {
      clean.push_back(CleanFrame(t));
      noisy.push_back(Noisy(clean.back(), rng));
    }
  }
  if (!host_common::MakeOutDir(options.out_dir, &error)) return Refuse("%s", error.c_str());
  // The generated run's own files, which a file run does not write: removed
  // only where this tool's record shows it wrote them and they are
  // unchanged since (never a user's file of those names, never the file
  // the run reads).
  host_common::OutputRecord record(options.out_dir, "denoise_host");
  if (options.path != nullptr) record.RemoveLeftovers({"clean.y4m", "noisy.nv12"}, options.path);

  if (options.path != nullptr) {
    std::printf("%s: %zu frames of %d x %d NV12\n", options.path, noisy.size(), options.width,
                options.height);
  } else {
    std::printf("generated: %d frames of %d x %d NV12, noise sigma %g (Y) and %g (U, V)\n",
                kFrames, kWidth, kHeight, kLumaNoise, kChromaNoise);
  }
  std::printf("libvexa_kavo: %s\n", host_common::LoadedPath(handle, options.library).c_str());
  const int width = noisy[0].width, height = noisy[0].height;

  std::vector<Nv12> burst, iir;
  host_common::FrameTimes burst_times, iir_times;
  bool ok;
  {
    auto denoiser = factory({width, height, SpatiotemporalDenoiser::Mode::kBurstMode});
    ok = denoiser != nullptr && RunBurst(*denoiser, noisy, &burst, &burst_times);
  }
  if (ok) {
    auto denoiser = factory({width, height, SpatiotemporalDenoiser::Mode::kIirMode});
    ok = denoiser != nullptr && RunIir(*denoiser, noisy, &iir, &iir_times);
  }
  if (!ok) {
    std::fprintf(stderr, "denoise_host: the denoiser refused a call (its ERROR line above)\n");
    return 1;
  }

  if (!clean.empty()) {
    const double noisy_psnr = Psnr(noisy, clean);
    const double burst_psnr = Psnr(burst, clean);
    const double iir_psnr = Psnr(iir, clean);
    std::printf("PSNR against the clean sequence (Y, U and V):\n");
    std::printf("  noisy  %6.2f dB\n", noisy_psnr);
    std::printf("  burst  %6.2f dB  (gain %+.2f dB)\n", burst_psnr, burst_psnr - noisy_psnr);
    std::printf("  IIR    %6.2f dB  (gain %+.2f dB)\n", iir_psnr, iir_psnr - noisy_psnr);
  } else {
    std::printf("mean |change| of luma: burst %.2f, IIR %.2f (of 255)\n",
                MeanLumaChange(burst, noisy), MeanLumaChange(iir, noisy));
  }
  std::printf("time per frame, burst road: %s\n", burst_times.Summary().c_str());
  std::printf("time per frame, IIR road: %s\n", iir_times.Summary().c_str());

  std::vector<std::pair<std::string, const std::vector<Nv12>*>> sequences = {
      {"noisy.y4m", &noisy}, {"burst.y4m", &burst}, {"iir.y4m", &iir}};
  if (!clean.empty()) sequences.insert(sequences.begin(), {"clean.y4m", &clean});
  for (const auto& [name, frames] : sequences) {
    const std::string path = options.out_dir + "/" + name;
    if (!WriteY4m(path, *frames, &error)) return Refuse("%s", error.c_str());
    record.Wrote(name);
    std::printf("wrote %s\n", path.c_str());
  }
  const size_t middle = noisy.size() / 2;
  host_common::RgbPicture picture(3 * width, height, 0);
  DrawFrame(noisy[middle], 0, &picture);
  DrawFrame(burst[middle], width, &picture);
  DrawFrame(iir[middle], 2 * width, &picture);
  const std::string png = options.out_dir + "/compare.png";
  if (!host_common::WritePng(png, picture, &error)) return Refuse("%s", error.c_str());
  record.Wrote("compare.png");
  std::printf("wrote %s (frame %zu: noisy | burst | IIR)\n", png.c_str(), middle);
  if (!clean.empty()) {
    // The noisy frames as a file the file roads read.
    const std::string raw = options.out_dir + "/noisy.nv12";
    if (!WriteNv12(raw, noisy, &error)) return Refuse("%s", error.c_str());
    record.Wrote("noisy.nv12");
    std::printf("wrote %s (the noisy frames as raw NV12, %d x %d: an NV12_FILE for the file "
                "roads)\n", raw.c_str(), width, height);
  }
  return 0;
}
