// A sample camera service for libvexa_kavo.so.
//
// It does what a host does with the auto-exposure service: loads the shared
// library with dlopen, creates the service through the exported, versioned
// factory, and for every preview frame passes the NV12 frame to the YUV
// road and the frame's IPU6 statistics grid to the statistics road, then
// prints the short and long TETs both roads chose.
//
//   ae_host [--library PATH] [NV12_FILE WIDTH HEIGHT]
//
// Without a file it runs built-in scenes as a small closed loop: each scene
// is a map of linear radiance that is "captured" at the current TET (tone
// curve, BT.601 full-range NV12, a 64 x 48 grid of block averages), and the
// YUV road's short TET becomes the next frame's exposure. Beside the roads'
// answers it prints the ideal exposures the training set's labelling policy
// gives the same frame (from ae_host_ideal, run as a child process), limited
// to the simulated device's TET range. With a file it
// reads consecutive WIDTH x HEIGHT NV12 frames (Y plane, then interleaved
// UV) and meters each as captured at 10 ms and gain 1, with a statistics
// grid derived from the frame itself.
//
// Exit status: 0 when every call succeeded, 1 when a call failed, 2 on a
// usage, file or loading error.
#include <dlfcn.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ae_host/host_scenes.h"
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

uint8_t ToByte(float v) {
  return static_cast<uint8_t>(std::lround(std::min(255.0f, std::max(0.0f, v))));
}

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

// Linear RGB back from an NV12 frame (for frames read from a file).
LinearImage FromNv12(const Nv12Frame& f) {
  LinearImage image{f.width, f.height, {}};
  image.pixels.resize(static_cast<size_t>(f.width) * f.height);
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      const float yy = f.luma[static_cast<size_t>(y) * f.width + x];
      const uint8_t* pair = &f.chroma[static_cast<size_t>(y / 2) * f.width + (x / 2) * 2];
      const float u = pair[0] - 128.0f, v = pair[1] - 128.0f;
      image.pixels[static_cast<size_t>(y) * f.width + x] = {
          Linear(ToByte(yy + 1.402f * v)), Linear(ToByte(yy - 0.344136f * u - 0.714136f * v)),
          Linear(ToByte(yy + 1.772f * u))};
    }
  }
  return image;
}

// The IPU6 grid of a captured frame: 8-bit block means of the Bayer
// channels (both greens from G) and the share of clipped pixels.
std::unique_ptr<kavo::AeStatsIntelIpu6> ToStatsGrid(const LinearImage& image) {
  auto stats = std::make_unique<kavo::AeStatsIntelIpu6>();
  stats->white_level = 255;
  stats->grid_width = kGridWidth;
  stats->grid_height = kGridHeight;
  for (int by = 0; by < kGridHeight; ++by) {
    for (int bx = 0; bx < kGridWidth; ++bx) {
      const int x0 = bx * image.width / kGridWidth, x1 = (bx + 1) * image.width / kGridWidth;
      const int y0 = by * image.height / kGridHeight, y1 = (by + 1) * image.height / kGridHeight;
      Rgb sum = {0.0f, 0.0f, 0.0f};
      int clipped = 0;
      const int n = std::max(1, (x1 - x0) * (y1 - y0));
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          const Rgb& p = image.at(x, y);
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
  // The capture's short frame is never longer than its long one.
  ideal->long_tet = clamp(ideal->long_tet);
  ideal->short_tet = std::min(clamp(ideal->short_tet), ideal->long_tet);
  if (ideal->portrait_tet > 0.0f) ideal->portrait_tet = clamp(ideal->portrait_tet);
  return true;
}

// ---------------------------------------------------------------------------

kavo::AeFrameMetadata MetadataFor(float tet, const std::vector<kavo::NormalizedRect>& faces) {
  kavo::AeFrameMetadata m;
  m.actual_exposure_time_ms = std::min(tet, kMaxExposureTimeMs);
  m.actual_analog_gain = tet / m.actual_exposure_time_ms;
  m.applied_digital_gain = 1.0f;
  m.sensor_sensitivity = kSensitivity;
  m.crop = {0.0f, 1.0f, 0.0f, 1.0f};
  m.faces = faces;
  m.exposure_compensation = 0.0f;
  return m;
}

bool Succeeded(const kavo::AeResult& r) { return r.short_tet > 0.0f && r.long_tet > 0.0f; }

// Meters one frame through both roads and prints one line; with
// `scene_index` >= 0, the policy's ideal exposures of that built-in scene's
// frame follow ("-" when they could not be had). Returns the YUV road's
// result.
kavo::AeResult MeterFrame(kavo::VexaAe& ae, const char* name, int index, float tet,
                          const Nv12Frame& frame, const kavo::AeStatsIntelIpu6& stats,
                          const std::vector<kavo::NormalizedRect>& faces, int scene_index,
                          bool* all_ok) {
  const kavo::AeFrameMetadata metadata = MetadataFor(tet, faces);
  const kavo::AwbInfo awb;  // unity gains, identity matrix
  const kavo::AeResult yuv = ae.ComputeLinearizedVexaAe(metadata, frame.Buffer(), kMaxHdrRatio);
  const kavo::AeResult grid = ae.ComputeVexaAe(frame.width, frame.height, metadata, awb, stats,
                                               kDeviceRange, kMaxHdrRatio);
  *all_ok = *all_ok && Succeeded(yuv) && Succeeded(grid);
  std::printf("%-16s %5d %10.3f | %10.3f %10.3f | %10.3f %10.3f %8.3f", name, index, tet,
              yuv.short_tet, yuv.long_tet, grid.short_tet, grid.long_tet,
              grid.log_scene_brightness);
  if (scene_index >= 0) {
    Ideal ideal;
    if (IdealFor(scene_index, tet, &ideal)) {
      std::printf(" | %10.3f %10.3f", ideal.short_tet, ideal.long_tet);
      if (ideal.portrait_tet > 0.0f) std::printf(" %8.3f", ideal.portrait_tet);
    } else {
      std::printf(" | %10s %10s", "-", "-");
    }
  }
  std::printf("\n");
  return yuv;
}

void PrintHeader(bool with_ideal) {
  std::printf("%-16s %5s %10s | %21s | %30s", "", "", "", "YUV road (NV12)",
              "statistics road (IPU6 grid)");
  if (with_ideal) std::printf(" | %30s", "ideal (labelling policy)");
  std::printf("\n%-16s %5s %10s | %10s %10s | %10s %10s %8s", "scene", "frame", "TET in",
              "short", "long", "short", "long", "log br.");
  if (with_ideal) std::printf(" | %10s %10s %8s", "short", "long", "portrait");
  std::printf("\n");
}

int RunScenes(kavo::VexaAe& ae) {
  constexpr int kWidth = 1280;
  constexpr int kHeight = 720;
  constexpr int kFramesPerScene = 4;
  bool all_ok = true;
  PrintHeader(/*with_ideal=*/true);
  const std::vector<Scene> scenes = ae_host::BuiltInScenes();
  for (size_t s = 0; s < scenes.size(); ++s) {
    const Scene& scene = scenes[s];
    float tet = 10.0f;
    for (int i = 0; i < kFramesPerScene; ++i) {
      const LinearImage captured = Capture(scene, kWidth, kHeight, tet);
      const Nv12Frame frame = ToNv12(captured);
      const auto stats = ToStatsGrid(captured);
      const kavo::AeResult yuv = MeterFrame(ae, scene.name, i, tet, frame, *stats, scene.faces,
                                            static_cast<int>(s), &all_ok);
      // The next frame is captured at the chosen short TET, as a preview
      // loop would.
      if (Succeeded(yuv)) {
        tet = std::min(kDeviceRange.max_tet, std::max(kDeviceRange.min_tet, yuv.short_tet));
      }
    }
  }
  return all_ok ? 0 : 1;
}

int RunFile(kavo::VexaAe& ae, const char* path, int width, int height) {
  if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) {
    std::fprintf(stderr, "NV12 frames need a positive, even width and height\n");
    return 2;
  }
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "Cannot open %s: %s\n", path, std::strerror(errno));
    return 2;
  }
  bool all_ok = true;
  PrintHeader(/*with_ideal=*/false);
  int index = 0;
  for (;; ++index) {
    Nv12Frame frame;
    frame.width = width;
    frame.height = height;
    frame.luma.resize(static_cast<size_t>(width) * height);
    frame.chroma.resize(frame.luma.size() / 2);
    if (std::fread(frame.luma.data(), 1, frame.luma.size(), file) != frame.luma.size() ||
        std::fread(frame.chroma.data(), 1, frame.chroma.size(), file) != frame.chroma.size()) {
      break;
    }
    const auto stats = ToStatsGrid(FromNv12(frame));
    MeterFrame(ae, "file", index, 10.0f, frame, *stats, {}, -1, &all_ok);
  }
  std::fclose(file);
  if (index == 0) {
    std::fprintf(stderr, "%s holds no complete %dx%d NV12 frame\n", path, width, height);
    return 2;
  }
  return all_ok ? 0 : 1;
}

void Usage(const char* argv0) {
  std::fprintf(stderr,
               "usage: %s [--library PATH] [NV12_FILE WIDTH HEIGHT]\n"
               "  Without a file, runs the built-in scenes.\n",
               argv0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string library = VEXA_KAVO_DEFAULT_LIBRARY;
  if (const char* env = std::getenv("VEXA_KAVO_LIBRARY")) library = env;
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--library" && i + 1 < argc) {
      library = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      Usage(argv[0]);
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      Usage(argv[0]);
      return 2;
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (!positional.empty() && positional.size() != 3) {
    Usage(argv[0]);
    return 2;
  }

  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "Cannot load %s: %s\n", library.c_str(), dlerror());
    return 2;
  }
  using Factory = std::unique_ptr<kavo::VexaAe> (*)();
  auto factory = reinterpret_cast<Factory>(dlvsym(handle, kFactorySymbol, kFactoryVersion));
  if (factory == nullptr) {
    std::fprintf(stderr, "%s has no %s@%s\n", library.c_str(), kFactorySymbol, kFactoryVersion);
    return 2;
  }
  // Where the loader found it (the name alone is searched for like any
  // library: RUNPATH, LD_LIBRARY_PATH, the system's directories).
  const struct link_map* map = nullptr;
  const bool located = dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
                       map->l_name != nullptr && map->l_name[0] != '\0';
  std::printf("libvexa_kavo: %s\n", located ? map->l_name : library.c_str());
  int status;
  {
    std::unique_ptr<kavo::VexaAe> ae = factory();
    status = positional.empty()
                 ? RunScenes(*ae)
                 : RunFile(*ae, positional[0], std::atoi(positional[1]), std::atoi(positional[2]));
  }
  // The service is gone; the library stays loaded for the process (it is
  // built not to unload, since its worker pool outlives every call).
  dlclose(handle);
  return status;
}
