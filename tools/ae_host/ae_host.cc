// A sample camera service for libvexa_kavo.so.
//
// It does what a host does with the auto-exposure service: loads the shared
// library with dlopen, creates the service through the exported, versioned
// factory, and for every preview frame passes the NV12 frame to the YUV
// road and the frame's IPU6 statistics grid to the statistics road, then
// prints the short and long TETs both roads chose. `ae_host --help` says
// how to run it; Usage() below is that text.
//
// Without a file it runs built-in scenes as a small closed loop: each scene
// is a map of linear radiance that is "captured" at the current TET (tone
// curve, BT.601 full-range NV12, a 64 x 48 grid of block averages), and the
// YUV road's short TET becomes the next frame's exposure. Beside the roads'
// answers it prints the ideal exposures the training set's labelling policy
// gives the same frame (from ae_host_ideal, run as a child process), limited
// to the simulated device's TET range, and the error of each answer in
// stops, and draws each scene at the chosen exposures.
//
// With a file it meters consecutive NV12 frames as captured at the exposure
// time, gain and faces given on the command line, and draws the last one
// re-exposed at the chosen exposures; the file is checked against the frame
// size before anything is allocated.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ae_host/host_scenes.h"
#include "host_common/frame_times.h"
#include "host_common/input_file.h"
#include "host_common/library_loader.h"
#include "host_common/options.h"
#include "host_common/pixel.h"
#include "host_common/png_file.h"
#include "host_common/refuse.h"
#include "kavo/vexa_ae.h"

namespace {

constexpr char kFactorySymbol[] = "_ZN4kavo6VexaAe14CreateInstanceEv";
constexpr char kFactoryVersion[] = "LIBVEXA_KAVO_1.0";

// What the simulated device can do.
constexpr kavo::TetRange kDeviceRange = {0.02f, 1000.0f};
constexpr float kMaxExposureTimeMs = 33.0f;
constexpr float kMaxHdrRatio = 8.0f;
constexpr float kSensitivity = 100.0f;
constexpr int kGridWidth = 64;
constexpr int kGridHeight = 48;

using ae_host::Rgb;
using host_common::Refuse;
using host_common::ToByte;
using ae_host::Scene;

// ---------------------------------------------------------------------------
// Frames

struct Nv12Frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> luma;    // width x height
  std::vector<uint8_t> chroma;  // width/2 pairs x height/2 rows

  kavo::YuvBuffer Buffer() const {
    kavo::YuvBuffer b;
    b.format = kavo::YuvFormat::kNv12;
    b.width = width;
    b.height = height;
    // The service reads the chroma plane's width as the number of U,V pairs.
    b.planes[0] = {width, height, width, luma.data()};
    b.planes[1] = {width / 2, height / 2, width, chroma.data()};
    return b;
  }
};


// Linear [0, 1] to display bytes through a 2.2 gamma, as a table.
const std::vector<uint8_t>& GammaTable() {
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(4096);
    for (int i = 0; i < 4096; ++i) t[i] = ToByte(255.0f * std::pow(i / 4095.0f, 1.0f / 2.2f));
    return t;
  }();
  return table;
}

uint8_t Display(float linear) {
  const float v = std::min(1.0f, std::max(0.0f, linear));
  return GammaTable()[static_cast<int>(v * 4095.0f + 0.5f)];
}

float Linear(uint8_t display) { return std::pow(display / 255.0f, 2.2f); }

// Linear RGB (clipped to 1) of a captured frame, row by row.
struct LinearImage {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;
  const Rgb& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Full-range BT.601 NV12 from display RGB; chroma is the mean of each 2 x 2
// block.
Nv12Frame ToNv12(const LinearImage& image) {
  Nv12Frame f;
  f.width = image.width;
  f.height = image.height;
  f.luma.resize(static_cast<size_t>(f.width) * f.height);
  f.chroma.resize(f.luma.size() / 2);
  for (int y = 0; y < f.height; y += 2) {
    for (int x = 0; x < f.width; x += 2) {
      float u = 0.0f, v = 0.0f;
      for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
          const Rgb& p = image.at(x + i, y + j);
          const float r = Display(p[0]), g = Display(p[1]), b = Display(p[2]);
          f.luma[static_cast<size_t>(y + j) * f.width + x + i] =
              ToByte(0.299f * r + 0.587f * g + 0.114f * b);
          u += -0.1687f * r - 0.3313f * g + 0.5f * b;
          v += 0.5f * r - 0.4187f * g - 0.0813f * b;
        }
      }
      uint8_t* pair = &f.chroma[static_cast<size_t>(y / 2) * f.width + x];
      pair[0] = ToByte(u / 4.0f + 128.0f);
      pair[1] = ToByte(v / 4.0f + 128.0f);
    }
  }
  return f;
}

// Linear RGB of one pixel of an NV12 frame (for frames read from a file),
// computed where it is needed so a large frame needs no second copy.
struct Nv12Pixels {
  const Nv12Frame& f;
  int width;
  int height;

  Rgb at(int x, int y) const {
    const float yy = f.luma[static_cast<size_t>(y) * f.width + x];
    const uint8_t* pair = &f.chroma[static_cast<size_t>(y / 2) * f.width + (x / 2) * 2];
    uint8_t rgb[3];
    host_common::Bt601ToRgb(yy, pair[0], pair[1], rgb);
    return {Linear(rgb[0]), Linear(rgb[1]), Linear(rgb[2])};
  }
};

// The IPU6 grid of a captured frame: 8-bit block means of the Bayer
// channels (both greens from G) and the share of clipped pixels.
// `Image` has width, height and at(x, y) giving linear RGB.
template <typename Image>
std::unique_ptr<kavo::AeStatsIntelIpu6> ToStatsGrid(const Image& image) {
  auto stats = std::make_unique<kavo::AeStatsIntelIpu6>();
  stats->white_level = 255;
  stats->grid_width = kGridWidth;
  stats->grid_height = kGridHeight;
  for (int by = 0; by < kGridHeight; ++by) {
    for (int bx = 0; bx < kGridWidth; ++bx) {
      const int x0 = static_cast<int>(int64_t{bx} * image.width / kGridWidth);
      const int x1 = static_cast<int>(int64_t{bx + 1} * image.width / kGridWidth);
      const int y0 = static_cast<int>(int64_t{by} * image.height / kGridHeight);
      const int y1 = static_cast<int>(int64_t{by + 1} * image.height / kGridHeight);
      Rgb sum = {0.0f, 0.0f, 0.0f};
      int64_t clipped = 0;
      const float n = static_cast<float>(std::max<int64_t>(1, int64_t{x1 - x0} * (y1 - y0)));
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          const Rgb p = image.at(x, y);
          for (int c = 0; c < 3; ++c) sum[c] += p[c];
          clipped += std::max({p[0], p[1], p[2]}) >= 1.0f;
        }
      }
      const uint8_t g = ToByte(255.0f * sum[1] / n);
      stats->grid_blocks[by * kGridWidth + bx] = {g, ToByte(255.0f * sum[0] / n),
                                                   ToByte(255.0f * sum[2] / n), g,
                                                   ToByte(255.0f * clipped / n)};
    }
  }
  return stats;
}

// ---------------------------------------------------------------------------
LinearImage Capture(const Scene& scene, int width, int height, float tet) {
  LinearImage image{width, height, {}};
  image.pixels.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb r = scene.radiance((x + 0.5f) / width, (y + 0.5f) / height);
      Rgb& p = image.pixels[static_cast<size_t>(y) * width + x];
      for (int c = 0; c < 3; ++c) p[c] = std::min(1.0f, r[c] * tet / 100.0f);
    }
  }
  return image;
}

// The policy's ideal exposures of a built-in scene's frame.
struct Ideal {
  float short_tet = 0.0f;
  float long_tet = 0.0f;
  float portrait_tet = 0.0f;  // 0 without faces
  // What the device should apply: the long TET with faces lit when there
  // are faces, and a short TET never longer than that long one (the
  // capture's short frame is never longer than its long one). The errors
  // are measured against it.
  float target_short = 0.0f;
  float target_long = 0.0f;
};

// ae_host_ideal: beside this program in the build tree, under libexec once
// installed.
std::string IdealProgram() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  std::string dir(self);
  dir.erase(dir.rfind('/') + 1);
  for (const std::string& candidate :
       {dir + "ae_host_ideal", dir + VEXA_AE_HOST_IDEAL_INSTALLED}) {
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Runs ae_host_ideal (no shell; the arguments are our own numbers) and
// reads its one line. False when it cannot be run or says nothing usable.
bool IdealFor(int scene_index, float tet, Ideal* ideal) {
  static const std::string program = IdealProgram();
  if (program.empty()) return false;
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  const std::string index_arg = std::to_string(scene_index);
  char tet_arg[32];
  std::snprintf(tet_arg, sizeof(tet_arg), "%.9g", tet);
  char* const args[] = {const_cast<char*>(program.c_str()), const_cast<char*>(index_arg.c_str()),
                        tet_arg, nullptr};
  pid_t pid;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return false;
  }
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  if (std::sscanf(out.c_str(), "%f %f %f", &ideal->short_tet, &ideal->long_tet,
                  &ideal->portrait_tet) != 3) {
    return false;
  }
  auto clamp = [](float t) {
    return std::min(kDeviceRange.max_tet, std::max(kDeviceRange.min_tet, t));
  };
  ideal->long_tet = clamp(ideal->long_tet);
  ideal->short_tet = clamp(ideal->short_tet);
  if (ideal->portrait_tet > 0.0f) ideal->portrait_tet = clamp(ideal->portrait_tet);
  ideal->target_long = ideal->portrait_tet > 0.0f ? ideal->portrait_tet : ideal->long_tet;
  ideal->target_short = std::min(ideal->short_tet, ideal->target_long);
  return true;
}

// ---------------------------------------------------------------------------
// Command line

struct Options {
  std::string library = DEFAULT_LIBRARY;
  std::string out_dir = "ae_host_out";
  // The capture of a file's frames.
  float exposure_ms = 10.0f;
  float gain = 1.0f;
  std::vector<kavo::NormalizedRect> faces;
  bool exposure_given = false;
  bool gain_given = false;
  long max_frames = 0;  // 0: every frame of the file
  // The file; none for the built-in scenes.
  const char* path = nullptr;
  int width = 0;
  int height = 0;
};

// Frames the service can meter, and this host can grid: every block of the
// 64 x 48 statistics grid holds a pixel, and the YUV road's thumbnail is
// refused when the sides are more than 4 times apart.
constexpr int kMinWidth = kGridWidth;
constexpr int kMinHeight = kGridHeight;
constexpr int kMaxSide = 8192;
constexpr int kMaxAspect = 4;
// What the simulated camera can capture a file's frames at.
constexpr float kMinExposureMs = kDeviceRange.min_tet;
constexpr float kMaxFileExposureMs = 1000.0f;
constexpr float kMaxGain = 64.0f;
constexpr long kMaxFrames = 1L << 30;

void Usage(FILE* out) {
  std::fprintf(out, R"(usage: ae_host [--library PATH] [--out-dir DIR]
       ae_host [--library PATH] [--out-dir DIR] [--exposure-ms MS] [--gain G]
               [--face L,T,R,B]... [--max-frames N] NV12_FILE WIDTH HEIGHT

A sample camera service: loads libvexa_kavo (by default by its SONAME,
%s, which the loader finds through this program's RUNPATH, LD_LIBRARY_PATH
or the system's directories) and meters frames through both roads of the
auto-exposure service.

Without a file it runs its built-in scenes, each as a 4-frame exposure loop
(the YUV road's short TET becomes the next frame's exposure), and prints
beside every answer the labelling policy's ideal and the error in stops.

With a file it meters the file's frames and prints the answers.
  The file: a regular file of raw NV12 frames back to back, no header. A
  WIDTH x HEIGHT frame is WIDTH*HEIGHT bytes of luma (Y, row by row)
  followed by WIDTH*HEIGHT/2 bytes of chroma (U,V pairs interleaved, half
  width, half height), full range BT.601, so the file's size must be a
  whole number of WIDTH*HEIGHT*3/2-byte frames. WIDTH (%d to %d) and
  HEIGHT (%d to %d) are even and not more than %d times apart. A first
  file: denoise_host's generated run writes its noisy frames as
  denoise_host_out/noisy.nv12 (640 x 480).
  Assumptions: every frame was captured at the same exposure time and
  analog gain (digital gain 1, sensitivity %g), with the faces given; the
  statistics road's IPU6 grid (%d x %d blocks) is derived from each frame
  through a 2.2 gamma.

Options (numbers in decimal, as 10, 0.5 or 2.5e1):
  --library PATH      load this file instead of the SONAME
  --out-dir DIR       where the pictures go (default ./ae_host_out, made
                      when missing): one PNG per built-in scene,
                      DIR/<scene>.png, or for a file DIR/<file name>.png of
                      its last metered frame; each shows the frame at the
                      chosen short (left) and long (right) TETs, one row
                      per road (built-in scenes: and the ideal), each panel
                      labelled with its TET. A picture of an earlier
                      run under another name stays; the run lists its own
  --exposure-ms MS    a file's exposure time in milliseconds, %g to %g
                      (default 10)
  --gain G            a file's analog gain, 1 to %g (default 1); the
                      TET MS x G must lie in the device's range below
  --face L,T,R,B      a face in the file's frames: left, top, right and
                      bottom edges as fractions 0..1 of the frame
                      (repeatable; default none)
  --max-frames N      meter at most the first N frames, 1 to %ld
                      (default: all)
  -h, --help          this text

Output: TET = exposure time (ms) x analog gain x digital gain. The device's
TET range is %g .. %g; an answer at or beyond a bound is marked '*' (the
device clamps it there), a refused call (the service's failure result,
with an ERROR line on standard error) reads 'refused'. 'ln br.' is the
natural log of the scene brightness (statistics road). 'err' is
log2(answer as the device applies it / ideal), in stops; on frames with
faces the ideal is the portrait one (the long TET with faces lit, which
also caps the short one). Then each road's time per frame, and the pictures
the run wrote.

Exit status: 0 when every call succeeded; 1 when the service refused a
call; 2 on a usage error, an unusable file, size or output directory, or
when the library cannot be loaded. All of these are checked before the
output directory is made or a line printed: a refused run leaves nothing.
)",
               DEFAULT_LIBRARY, kMinWidth, kMaxSide, kMinHeight, kMaxSide, kMaxAspect,
               kSensitivity, kGridWidth, kGridHeight, kMinExposureMs, kMaxFileExposureMs,
               kMaxGain, kMaxFrames, kDeviceRange.min_tet, kDeviceRange.max_tet);
}

bool ParseFace(const char* text, kavo::NormalizedRect* face) {
  float v[4];
  std::string rest = text;
  for (int i = 0; i < 4; ++i) {
    const size_t comma = rest.find(',');
    if ((comma == std::string::npos) != (i == 3)) return false;
    const std::string field = rest.substr(0, comma);
    if (!host_common::ParseNumber(field.c_str(), 0.0f, 1.0f, &v[i])) return false;
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
  if (!(v[0] < v[2]) || !(v[1] < v[3])) return false;
  *face = {v[0], v[2], v[1], v[3]};
  return true;
}

// Parses the command line into `options`; returns -1 to go on, or the exit
// status.
int ParseCommandLine(int argc, char** argv, Options* options) {
  using host_common::ParseNumber;
  using host_common::ParseWhole;
  using host_common::UsageError;
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      Usage(stdout);
      return 0;
    }
    const bool takes_value = arg == "--library" || arg == "--out-dir" ||
                             arg == "--exposure-ms" || arg == "--gain" || arg == "--face" ||
                             arg == "--max-frames";
    if (takes_value) {
      if (i + 1 >= argc) return UsageError("%s needs a value", arg.c_str());
      const char* value = argv[++i];
      if (arg == "--library") {
        options->library = value;
      } else if (arg == "--out-dir") {
        if (value[0] == '\0') return UsageError("--out-dir needs a directory");
        options->out_dir = value;
      } else if (arg == "--exposure-ms") {
        if (!ParseNumber(value, kMinExposureMs, kMaxFileExposureMs, &options->exposure_ms)) {
          return UsageError("--exposure-ms '%s' is not a number of milliseconds from %g to %g",
                            value, kMinExposureMs, kMaxFileExposureMs);
        }
        options->exposure_given = true;
      } else if (arg == "--gain") {
        if (!ParseNumber(value, 1.0f, kMaxGain, &options->gain)) {
          return UsageError("--gain '%s' is not a number from 1 to %g", value, kMaxGain);
        }
        options->gain_given = true;
      } else if (arg == "--face") {
        kavo::NormalizedRect face;
        if (!ParseFace(value, &face)) {
          return UsageError("--face '%s' is not LEFT,TOP,RIGHT,BOTTOM with 0 <= LEFT < RIGHT "
                            "<= 1 and 0 <= TOP < BOTTOM <= 1", value);
        }
        options->faces.push_back(face);
      } else {
        if (!ParseWhole(value, 1, kMaxFrames, &options->max_frames)) {
          return UsageError("--max-frames '%s' is not a whole number from 1 to %ld", value,
                            kMaxFrames);
        }
      }
    } else if (arg.size() > 1 && arg[0] == '-' &&
               !std::isdigit(static_cast<unsigned char>(arg[1]))) {
      return UsageError("unknown option '%s'", arg.c_str());
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.empty()) {
    if (options->exposure_given || options->gain_given || !options->faces.empty() ||
        options->max_frames != 0) {
      return UsageError("--exposure-ms, --gain, --face and --max-frames describe a file; "
                        "give NV12_FILE WIDTH HEIGHT");
    }
    return -1;
  }
  if (positional.size() != 3) {
    return UsageError("give NV12_FILE WIDTH HEIGHT, or nothing for the built-in scenes");
  }
  const float tet = options->exposure_ms * options->gain;
  if (tet > kDeviceRange.max_tet) {
    return UsageError("--exposure-ms %g x --gain %g is a TET of %g, beyond the device's "
                      "range %g .. %g", options->exposure_ms, options->gain, tet,
                      kDeviceRange.min_tet, kDeviceRange.max_tet);
  }
  options->path = positional[0];
  const char* names[2] = {"WIDTH", "HEIGHT"};
  const long mins[2] = {kMinWidth, kMinHeight};
  long side[2];
  for (int i = 0; i < 2; ++i) {
    if (!ParseWhole(positional[1 + i], mins[i], kMaxSide, &side[i]) || side[i] % 2 != 0) {
      return UsageError("%s '%s' is not an even whole number from %ld to %d", names[i],
                        positional[1 + i], mins[i], kMaxSide);
    }
  }
  if (side[0] > kMaxAspect * side[1] || side[1] > kMaxAspect * side[0]) {
    return UsageError("%ld x %ld: the service cannot meter sides more than %d times apart",
                      side[0], side[1], kMaxAspect);
  }
  options->width = static_cast<int>(side[0]);
  options->height = static_cast<int>(side[1]);
  return -1;
}

// ---------------------------------------------------------------------------
// The table

constexpr float kFailedBrightness = -999.0f;

bool Succeeded(const kavo::AeResult& r) { return r.short_tet > 0.0f && r.long_tet > 0.0f; }

float ClampToDevice(float tet) {
  return std::min(kDeviceRange.max_tet, std::max(kDeviceRange.min_tet, tet));
}

// The TETs a device applies for an answer: each clamped to its range, and
// the short frame never longer than the long one.
struct Applied {
  float short_tet;
  float long_tet;
};

Applied AppliedTets(const kavo::AeResult& r) {
  const float long_tet = ClampToDevice(r.long_tet);
  return {std::min(ClampToDevice(r.short_tet), long_tet), long_tet};
}

// A TET in 9 columns: 3 decimals while they fit, fewer for long ones.
std::string FormatTet(float tet) {
  char cell[32];
  if (tet < 1e5f) {
    std::snprintf(cell, sizeof(cell), "%9.3f", tet);
  } else if (tet < 1e9f) {
    std::snprintf(cell, sizeof(cell), "%9.0f", tet);
  } else {
    std::snprintf(cell, sizeof(cell), "%9.3g", tet);
  }
  return cell;
}

// A TET in 10 columns: the number and '*' when at or beyond a bound.
std::string TetCell(float tet) {
  const bool bound = tet <= kDeviceRange.min_tet || tet >= kDeviceRange.max_tet;
  return FormatTet(tet) + (bound ? "*" : " ");
}

std::string ErrorCell(float tet, float ideal) {
  char cell[32];
  std::snprintf(cell, sizeof(cell), "%+6.2f", std::log2(tet / ideal));
  return cell;
}

void PrintLegend(bool with_ideal) {
  std::printf(
      "TET = exposure time (ms) x analog gain x digital gain; device TET range %g .. %g\n"
      "  (* = at or beyond a bound of that range: the device clamps it there).\n"
      "ln br. = natural log of the scene brightness (statistics road).\n",
      kDeviceRange.min_tet, kDeviceRange.max_tet);
  if (with_ideal) {
    std::printf(
        "ideal = the training set's labelling policy on the same frame; portrait = its long\n"
        "  TET with faces lit. err = log2(TET the device applies / ideal), in stops; on a\n"
        "  frame with faces the ideal long TET is the portrait one, which also caps the\n"
        "  ideal short one.\n");
  }
  std::printf("\n%-14s %5s %10s |", "", "", "");
  if (with_ideal) {
    std::printf(" %-34s | %-42s | %s\n", "YUV road (NV12)", "statistics road (IPU6 grid)",
                "ideal");
    std::printf("%-14s %5s %9s  | %9s  %9s  %6s %6s | %9s  %9s  %6s %6s %7s | %9s  %9s  %9s\n",
                "scene", "frame", "TET in", "short", "long", "err s", "err l", "short", "long",
                "err s", "err l", "ln br.", "short", "long", "portrait");
  } else {
    std::printf(" %-21s | %-29s\n", "YUV road (NV12)", "statistics road (IPU6 grid)");
    std::printf("%-14s %5s %9s  | %9s  %9s  | %9s  %9s  %7s\n", "", "frame", "TET in", "short",
                "long", "short", "long", "ln br.");
  }
}

// Mean absolute errors in stops of one scene, per road and mode.
struct ErrorSums {
  double sum[2][2] = {{0.0, 0.0}, {0.0, 0.0}};  // [road][short, long]
  int count[2] = {0, 0};
  int refused[2] = {0, 0};
};

// The cells of one road's answer: TETs and, with an ideal, errors.
std::string RoadCells(const kavo::AeResult& r, const Ideal* ideal, int road, ErrorSums* sums) {
  const int width = ideal != nullptr ? 35 : 21;
  if (!Succeeded(r)) {
    if (sums != nullptr) ++sums->refused[road];
    char cell[64];
    std::snprintf(cell, sizeof(cell), "%*s", width, "refused");
    return cell;
  }
  std::string cells = TetCell(r.short_tet) + " " + TetCell(r.long_tet);
  if (ideal != nullptr) {
    const Applied applied = AppliedTets(r);
    cells += " " + ErrorCell(applied.short_tet, ideal->target_short) + " " +
             ErrorCell(applied.long_tet, ideal->target_long);
    sums->sum[road][0] += std::fabs(std::log2(applied.short_tet / ideal->target_short));
    sums->sum[road][1] += std::fabs(std::log2(applied.long_tet / ideal->target_long));
    ++sums->count[road];
  }
  return cells;
}

std::string MeanError(const ErrorSums& sums, int road, int mode) {
  if (sums.count[road] == 0) return "-";
  char cell[32];
  std::snprintf(cell, sizeof(cell), "%.2f", sums.sum[road][mode] / sums.count[road]);
  return cell;
}

std::string BrightnessCell(const kavo::AeResult& r) {
  char cell[32];
  if (!Succeeded(r) || r.log_scene_brightness == kFailedBrightness) {
    std::snprintf(cell, sizeof(cell), "%7s", "-");
  } else {
    std::snprintf(cell, sizeof(cell), "%7.3f", r.log_scene_brightness);
  }
  return cell;
}

// What both roads answered for one frame.
struct Answers {
  kavo::AeResult yuv;
  kavo::AeResult grid;
};

// The time each road's calls took.
struct RoadTimes {
  host_common::FrameTimes yuv;
  host_common::FrameTimes grid;

  void Print() const {
    std::printf("time per frame, YUV road: %s\n", yuv.Summary().c_str());
    std::printf("time per frame, statistics road: %s\n", grid.Summary().c_str());
  }
};

Answers MeterFrame(kavo::VexaAe& ae, const kavo::AeFrameMetadata& metadata,
                   const Nv12Frame& frame, const kavo::AeStatsIntelIpu6& stats,
                   RoadTimes* times) {
  const kavo::AwbInfo awb;  // unity gains, identity matrix
  Answers answers;
  auto start = host_common::Now();
  answers.yuv = ae.ComputeLinearizedVexaAe(metadata, frame.Buffer(), kMaxHdrRatio);
  times->yuv.Add(start);
  start = host_common::Now();
  answers.grid = ae.ComputeVexaAe(frame.width, frame.height, metadata, awb, stats, kDeviceRange,
                                  kMaxHdrRatio);
  times->grid.Add(start);
  return answers;
}

// ---------------------------------------------------------------------------
// Pictures

// Linear RGB of a frame at (u, v) in [0, 1) x [0, 1) as captured at `tet`,
// before the sensor clips it.
using Exposure = std::function<Rgb(float u, float v, float tet)>;

// The frame captured at `tet` (the device's clamped TET) into a panel of
// `picture` at (x0, y0); a missing answer (tet <= 0) is drawn as grey
// stripes.
void DrawPanel(const Exposure& exposure, float tet, int x0, int y0, int w, int h,
               host_common::RgbPicture* picture) {
  if (!(tet > 0.0f)) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint8_t v = ((x + y) / 8) % 2 == 0 ? 96 : 64;
        uint8_t* p = picture->at(x0 + x, y0 + y);
        p[0] = p[1] = p[2] = v;
      }
    }
    return;
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Rgb c = exposure((x + 0.5f) / w, (y + 0.5f) / h, tet);
      uint8_t* p = picture->at(x0 + x, y0 + y);
      for (int k = 0; k < 3; ++k) p[k] = Display(c[k]);
    }
  }
}

// A 5 x 7 pixel glyph per character of the pictures' labels, one row per
// entry, the leftmost pixel in bit 4; characters without one are blanks.
const uint8_t* Glyph(char c) {
  struct Entry {
    char c;
    uint8_t rows[7];
  };
  static const Entry kFont[] = {
      {'A', {14, 17, 17, 31, 17, 17, 17}}, {'C', {14, 17, 16, 16, 16, 17, 14}},
      {'D', {30, 17, 17, 17, 17, 17, 30}}, {'E', {31, 16, 16, 30, 16, 16, 31}},
      {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}},
      {'I', {14, 4, 4, 4, 4, 4, 14}},      {'L', {16, 16, 16, 16, 16, 16, 31}},
      {'N', {17, 25, 21, 19, 17, 17, 17}}, {'O', {14, 17, 17, 17, 17, 17, 14}},
      {'R', {30, 17, 17, 30, 20, 18, 17}}, {'S', {15, 16, 16, 14, 1, 1, 30}},
      {'T', {31, 4, 4, 4, 4, 4, 4}},       {'U', {17, 17, 17, 17, 17, 17, 14}},
      {'V', {17, 17, 17, 10, 10, 4, 4}},  {'W', {17, 17, 17, 21, 21, 21, 10}},
      {'Y', {17, 17, 10, 4, 4, 4, 4}},     {'0', {14, 17, 19, 21, 25, 17, 14}},
      {'1', {4, 12, 4, 4, 4, 4, 14}},      {'2', {14, 17, 1, 2, 4, 8, 31}},
      {'3', {31, 2, 4, 2, 1, 17, 14}},     {'4', {2, 6, 10, 18, 31, 2, 2}},
      {'5', {31, 16, 30, 1, 1, 17, 14}},   {'6', {6, 8, 16, 30, 17, 17, 14}},
      {'7', {31, 1, 2, 4, 8, 8, 8}},       {'8', {14, 17, 17, 14, 17, 17, 14}},
      {'9', {14, 17, 17, 15, 1, 2, 12}},   {'.', {0, 0, 0, 0, 0, 12, 12}},
      {'*', {0, 4, 21, 14, 21, 4, 0}},
  };
  static const uint8_t kBlank[7] = {};
  for (const Entry& e : kFont) {
    if (e.c == c) return e.rows;
  }
  return kBlank;
}

// White text at twice the glyph size on a black box at (x0, y0), cut at
// `max_width`.
void DrawLabel(const std::string& text, int x0, int y0, int max_width,
               host_common::RgbPicture* picture) {
  constexpr int kScale = 2;
  constexpr int kAdvance = 6 * kScale;
  constexpr int kPad = 3;
  const int w = std::min({picture->width - x0, max_width,
                          static_cast<int>(text.size()) * kAdvance + 2 * kPad - kScale});
  const int h = std::min(picture->height - y0, 7 * kScale + 2 * kPad);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = picture->at(x0 + x, y0 + y);
      p[0] = p[1] = p[2] = 0;
    }
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t* rows = Glyph(text[i]);
    for (int gy = 0; gy < 7 * kScale; ++gy) {
      for (int gx = 0; gx < 5 * kScale; ++gx) {
        const int x = kPad + static_cast<int>(i) * kAdvance + gx, y = kPad + gy;
        if (x >= w || y >= h || ((rows[gy / kScale] >> (4 - gx / kScale)) & 1) == 0) continue;
        uint8_t* p = picture->at(x0 + x, y0 + y);
        p[0] = p[1] = p[2] = 255;
      }
    }
  }
}

std::string PanelLabel(const char* road, const char* mode, float tet) {
  if (!(tet > 0.0f)) return std::string(road) + " " + mode + " NO ANSWER";
  char number[32];
  std::snprintf(number, sizeof(number), "%.3f", tet);
  return std::string(road) + " " + mode + " " + number;
}

// One row of a picture: a road and the TETs it chose (0: no answer).
struct PictureRow {
  const char* road;
  Applied tets;
};

Applied PictureTets(const kavo::AeResult& r) {
  return Succeeded(r) ? AppliedTets(r) : Applied{0.0f, 0.0f};
}

// One row per road, columns short and long, each panel labelled with its
// answer.
bool WritePicture(const std::string& path, const Exposure& exposure, int panel_height,
                  const std::vector<PictureRow>& rows, std::string* error) {
  constexpr int kPanelWidth = 320;
  constexpr int kGap = 6;
  const int count = static_cast<int>(rows.size());
  host_common::RgbPicture picture(2 * kPanelWidth + 3 * kGap,
                                  count * panel_height + (count + 1) * kGap, 255);
  for (int row = 0; row < count; ++row) {
    const int y0 = kGap + row * (panel_height + kGap);
    const int x_long = 2 * kGap + kPanelWidth;
    const Applied& tets = rows[row].tets;
    DrawPanel(exposure, tets.short_tet, kGap, y0, kPanelWidth, panel_height, &picture);
    DrawPanel(exposure, tets.long_tet, x_long, y0, kPanelWidth, panel_height, &picture);
    DrawLabel(PanelLabel(rows[row].road, "SHORT", tets.short_tet), kGap, y0, kPanelWidth,
              &picture);
    DrawLabel(PanelLabel(rows[row].road, "LONG", tets.long_tet), x_long, y0, kPanelWidth,
              &picture);
  }
  return host_common::WritePng(path, picture, error);
}

std::string PictureName(const char* scene_name) {
  std::string name;
  for (const char* c = scene_name; *c != '\0'; ++c) {
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return name + ".png";
}

// ---------------------------------------------------------------------------

kavo::AeFrameMetadata MetadataFor(float exposure_ms, float gain,
                                  const std::vector<kavo::NormalizedRect>& faces) {
  kavo::AeFrameMetadata m;
  m.actual_exposure_time_ms = exposure_ms;
  m.actual_analog_gain = gain;
  m.applied_digital_gain = 1.0f;
  m.sensor_sensitivity = kSensitivity;
  m.crop = {0.0f, 1.0f, 0.0f, 1.0f};
  m.faces = faces;
  m.exposure_compensation = 0.0f;
  return m;
}

// The simulated device reaches a TET with exposure time first, then gain.
kavo::AeFrameMetadata SceneMetadataFor(float tet, const std::vector<kavo::NormalizedRect>& faces) {
  const float exposure_ms = std::min(tet, kMaxExposureTimeMs);
  return MetadataFor(exposure_ms, tet / exposure_ms, faces);
}

int RunScenes(kavo::VexaAe& ae, const std::string& out_dir) {
  constexpr int kWidth = 1280;
  constexpr int kHeight = 720;
  constexpr int kFramesPerScene = 4;
  bool all_ok = true;
  PrintLegend(/*with_ideal=*/true);
  const std::vector<Scene> scenes = ae_host::BuiltInScenes();
  std::vector<std::string> pictures;
  RoadTimes times;
  for (size_t s = 0; s < scenes.size(); ++s) {
    const Scene& scene = scenes[s];
    ErrorSums sums;
    float tet = 10.0f;
    Answers answers;
    Ideal ideal;
    bool have_ideal = false;
    for (int i = 0; i < kFramesPerScene; ++i) {
      const LinearImage captured = Capture(scene, kWidth, kHeight, tet);
      const Nv12Frame frame = ToNv12(captured);
      const auto stats = ToStatsGrid(captured);
      answers = MeterFrame(ae, SceneMetadataFor(tet, scene.faces), frame, *stats, &times);
      all_ok = all_ok && Succeeded(answers.yuv) && Succeeded(answers.grid);
      have_ideal = IdealFor(static_cast<int>(s), tet, &ideal);
      const Ideal* ideal_or_null = have_ideal ? &ideal : nullptr;
      std::printf("%-14s %5d %s | %s | %s %s |", scene.name, i, TetCell(tet).c_str(),
                  RoadCells(answers.yuv, ideal_or_null, 0, &sums).c_str(),
                  RoadCells(answers.grid, ideal_or_null, 1, &sums).c_str(),
                  BrightnessCell(answers.grid).c_str());
      if (have_ideal) {
        std::printf(" %s %s", TetCell(ideal.target_short).c_str(),
                    TetCell(ideal.long_tet).c_str());
        if (ideal.portrait_tet > 0.0f) {
          std::printf(" %s", TetCell(ideal.portrait_tet).c_str());
        } else {
          std::printf(" %9s ", "-");
        }
      } else {
        std::printf(" %9s  %9s  %9s", "-", "-", "-");
      }
      std::printf("\n");
      // The next frame is captured at the chosen short TET, as a preview
      // loop would.
      if (Succeeded(answers.yuv)) tet = AppliedTets(answers.yuv).short_tet;
    }
    std::printf("%-14s mean |err| in stops: YUV road short %s long %s; statistics road "
                "short %s long %s",
                "", MeanError(sums, 0, 0).c_str(), MeanError(sums, 0, 1).c_str(),
                MeanError(sums, 1, 0).c_str(), MeanError(sums, 1, 1).c_str());
    if (sums.refused[0] + sums.refused[1] > 0) {
      std::printf("; refused: YUV road %d, statistics road %d", sums.refused[0], sums.refused[1]);
    }
    std::printf("\n\n");
    const std::string path = out_dir + "/" + PictureName(scene.name);
    const Exposure exposure = [&scene](float u, float v, float t) {
      return ae_host::Scale(scene.radiance(u, v), t / 100.0f);
    };
    const std::vector<PictureRow> rows = {
        {"YUV", PictureTets(answers.yuv)},
        {"STATISTICS", PictureTets(answers.grid)},
        {"IDEAL", have_ideal ? Applied{ideal.target_short, ideal.target_long}
                             : Applied{0.0f, 0.0f}}};
    std::string error;
    if (!WritePicture(path, exposure, /*panel_height=*/180, rows, &error)) {
      return Refuse("%s", error.c_str());
    }
    pictures.push_back(path);
  }
  times.Print();
  std::printf("Pictures (each scene's last frame at the chosen TETs; columns short, long; "
              "rows YUV road, statistics road, ideal; grey stripes: no answer):\n");
  for (const std::string& p : pictures) std::printf("  %s\n", p.c_str());
  return all_ok ? 0 : 1;
}

// The input file's size, checked to hold a whole number of frames.
// Returns -1 to go on (with the frame count in `frames`), or the exit
// status.
int CheckFile(uint64_t size, const Options& options, uint64_t frame_bytes, uint64_t* frames) {
  if (size == 0) return Refuse("%s is empty", options.path);
  if (size < frame_bytes) {
    return Refuse("%s holds %llu bytes, less than one %d x %d NV12 frame (%llu bytes)",
                  options.path, static_cast<unsigned long long>(size), options.width,
                  options.height, static_cast<unsigned long long>(frame_bytes));
  }
  if (size % frame_bytes != 0) {
    return Refuse("%s holds %llu bytes, not a whole number of %d x %d NV12 frames (%llu bytes "
                  "each: %llu frames and %llu bytes over)",
                  options.path, static_cast<unsigned long long>(size), options.width,
                  options.height, static_cast<unsigned long long>(frame_bytes),
                  static_cast<unsigned long long>(size / frame_bytes),
                  static_cast<unsigned long long>(size % frame_bytes));
  }
  *frames = size / frame_bytes;
  return -1;
}

int RunFile(kavo::VexaAe& ae, int fd, const Options& options, uint64_t frames) {
  const uint64_t to_meter =
      options.max_frames > 0 ? std::min<uint64_t>(frames, options.max_frames) : frames;
  std::printf("%s: %llu frames of %d x %d NV12; metering %llu\n", options.path,
              static_cast<unsigned long long>(frames), options.width, options.height,
              static_cast<unsigned long long>(to_meter));
  const char* kDefault = " (default)";
  std::printf("Every frame taken as captured at %g ms exposure%s, analog gain %g%s, digital "
              "gain 1 (TET %g), sensitivity %g, with %zu face(s)%s.\n",
              options.exposure_ms, options.exposure_given ? "" : kDefault, options.gain,
              options.gain_given ? "" : kDefault, options.exposure_ms * options.gain,
              kSensitivity, options.faces.size(), options.faces.empty() ? kDefault : "");
  for (const kavo::NormalizedRect& f : options.faces) {
    std::printf("  face: left %g top %g right %g bottom %g\n", f.x0, f.y0, f.x1, f.y1);
  }
  PrintLegend(/*with_ideal=*/false);
  const kavo::AeFrameMetadata metadata =
      MetadataFor(options.exposure_ms, options.gain, options.faces);
  Nv12Frame frame;
  frame.width = options.width;
  frame.height = options.height;
  frame.luma.resize(static_cast<size_t>(options.width) * options.height);
  frame.chroma.resize(frame.luma.size() / 2);
  bool all_ok = true;
  RoadTimes times;
  Answers answers;
  const Nv12Pixels pixels{frame, frame.width, frame.height};
  for (uint64_t index = 0; index < to_meter; ++index) {
    if (!host_common::ReadFully(fd, frame.luma.data(), frame.luma.size()) ||
        !host_common::ReadFully(fd, frame.chroma.data(), frame.chroma.size())) {
      return Refuse("cannot read frame %llu of %s", static_cast<unsigned long long>(index),
                    options.path);
    }
    const auto stats = ToStatsGrid(pixels);
    answers = MeterFrame(ae, metadata, frame, *stats, &times);
    all_ok = all_ok && Succeeded(answers.yuv) && Succeeded(answers.grid);
    std::printf("%-14s %5llu %s | %s | %s %s\n", "file", static_cast<unsigned long long>(index),
                TetCell(options.exposure_ms * options.gain).c_str(),
                RoadCells(answers.yuv, nullptr, 0, nullptr).c_str(),
                RoadCells(answers.grid, nullptr, 1, nullptr).c_str(),
                BrightnessCell(answers.grid).c_str());
  }
  times.Print();
  // The last frame re-exposed: its linear light (through the 2.2 gamma the
  // statistics assume) scaled by the answer's TET over the capture's.
  const float tet_in = options.exposure_ms * options.gain;
  const Exposure exposure = [&](float u, float v, float tet) {
    const int x = std::min(frame.width - 1, static_cast<int>(u * frame.width));
    const int y = std::min(frame.height - 1, static_cast<int>(v * frame.height));
    return ae_host::Scale(pixels.at(x, y), tet / tet_in);
  };
  const std::string stem = std::filesystem::path(options.path).stem().string();
  const std::string path = options.out_dir + "/" + PictureName(stem.empty() ? "file" : stem.c_str());
  std::string error;
  if (!WritePicture(path, exposure, std::lround(320.0 * frame.height / frame.width),
                    {{"YUV", PictureTets(answers.yuv)}, {"STATISTICS", PictureTets(answers.grid)}},
                    &error)) {
    return Refuse("%s", error.c_str());
  }
  std::printf("Picture (the last frame at the chosen TETs; columns short, long; rows YUV road, "
              "statistics road; grey stripes: no answer):\n  %s\n", path.c_str());
  return all_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  host_common::SetProgramName("ae_host");
  Options options;
  const int parsed = ParseCommandLine(argc, argv, &options);
  if (parsed >= 0) return parsed;

  // Everything that can refuse the run is checked before a folder is made
  // or a line printed: the file (against the frame size, before any frame
  // is allocated), the directory the pictures go to, the library.
  host_common::InputFile file;
  uint64_t frames = 0;
  if (options.path != nullptr) {
    if (!host_common::OpenInput(options.path, &file)) return 2;
    const uint64_t frame_bytes = static_cast<uint64_t>(options.width) * options.height * 3 / 2;
    const int checked = CheckFile(file.size, options, frame_bytes, &frames);
    if (checked >= 0) return checked;
  }
  std::string error;
  if (!host_common::CheckOutDir(options.out_dir, &error)) return Refuse("%s", error.c_str());
  void* handle = nullptr;
  using Factory = std::unique_ptr<kavo::VexaAe> (*)();
  auto factory = reinterpret_cast<Factory>(
      host_common::LoadSymbol(options.library, kFactorySymbol, kFactoryVersion, &handle));
  if (factory == nullptr) return 2;
  if (!host_common::MakeOutDir(options.out_dir, &error)) return Refuse("%s", error.c_str());

  // Where the loader found it (the name alone is searched for like any
  // library: RUNPATH, LD_LIBRARY_PATH, the system's directories).
  std::printf("libvexa_kavo: %s\n", host_common::LoadedPath(handle, options.library).c_str());
  int status;
  {
    std::unique_ptr<kavo::VexaAe> ae = factory();
    status = file.fd >= 0 ? RunFile(*ae, file.fd, options, frames)
                          : RunScenes(*ae, options.out_dir);
  }
  // The service is gone; the library stays loaded for the process (it is
  // built not to unload, since its worker pool outlives every call).
  dlclose(handle);
  return status;
}
