// Runs the HDRnet sample host as a user would: a command line it cannot run
// is refused with one line pointing to --help; a Portable Float Map keeps
// its high dynamic range (scaled to the service's white, the scale
// printed), and one holding NaN or infinity is refused; a file, output
// directory or library it cannot use is refused with one line before any
// work, leaving nothing behind; the embedded model keeps a coloured
// highlight's largest channel below white; the picture goes where --help
// says, the generated scene is a file the host reads (which a file run
// removes, but never a user's scene.pfm), and the time per frame is
// printed.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "host_common/host_test_support.h"

namespace {

using host_test::Scratch;

host_test::Run RunHost(const std::vector<std::string>& args) {
  return host_test::RunInScratch(HDRNET_HOST_PROGRAM, args);
}

// A little-endian RGB Portable Float Map of w x h, rgb(u, v) with v = 0 at
// the top (the file's rows run bottom to top).
std::string WritePfm(const std::string& name, int w, int h,
                     const std::function<std::vector<float>(float u, float v)>& rgb) {
  std::string bytes = "PF\n" + std::to_string(w) + " " + std::to_string(h) + "\n-1.0\n";
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      for (float value : rgb((x + 0.5f) / w, (y + 0.5f) / h)) {
        char le[4];
        std::memcpy(le, &value, 4);
        bytes.append(le, 4);
      }
    }
  }
  const std::string path = Scratch() + "/" + name;
  host_test::WriteFile(path, bytes);
  return path;
}

bool InWindow(float u, float v) { return u > 0.5f && u < 0.9f && v > 0.1f && v < 0.6f; }

// A lit room (0.5) with a window from 15 to 22 times brighter than white.
std::vector<float> HdrScene(float u, float v) {
  if (InWindow(u, v)) {
    const float l = 15.0f + 7.0f * (u - 0.5f) / 0.4f;
    return {l, l, l};
  }
  return {0.5f, 0.5f, 0.5f};
}

// "@name" in the arguments stands for the scratch file of that name.
using BadCase = host_test::Refusal;

class HdrnetHostRefusesTest : public testing::TestWithParam<BadCase> {};

TEST_P(HdrnetHostRefusesTest, RefusesWithOneLineAndStatus2BeforeAnyWork) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  WritePfm("scene.pfm", 256, 192, HdrScene);
  WritePfm("nan.pfm", 256, 192, [&](float u, float v) {
    return u > 0.5f && v > 0.5f ? std::vector<float>{0.5f, nan, 0.5f} : HdrScene(u, v);
  });
  WritePfm("inf.pfm", 256, 192, [&](float u, float v) {
    return u < 0.003f && v < 0.003f ? std::vector<float>{inf, 1.0f, 1.0f} : HdrScene(u, v);
  });
  WritePfm("portrait.pfm", 192, 256, HdrScene);
  // The pixels of scene.pfm after its header "PF\n256 192\n-1.0\n".
  const std::string pixels = host_test::ReadFile(Scratch() + "/scene.pfm").substr(16);
  host_test::WriteFile(Scratch() + "/text.pfm", "P6\n256 192\n255\n");
  host_test::WriteFile(Scratch() + "/zero_scale.pfm", "PF\n256 192\n0\n" + pixels);
  host_test::WriteFile(Scratch() + "/big_endian.pfm", "PF\n256 192\n1.0\n" + pixels);
  host_test::WriteFile(Scratch() + "/hex_scale.pfm", "PF\n256 192\n-0x1p0\n" + pixels);
  host_test::WriteFile(Scratch() + "/grey.pfm", "Pf\n256 192\n-1.0\n" + pixels);
  mkfifo((Scratch() + "/fifo.pfm").c_str(), 0600);
  std::vector<std::string> args;
  for (const std::string& a : GetParam().args) {
    args.push_back(!a.empty() && a[0] == '@' ? Scratch() + "/" + a.substr(1) : a);
  }
  // Each case runs in an empty directory of its own, where the default
  // ./hdrnet_host_out (or a relative --out-dir) would lie.
  host_test::ExpectRefused(host_test::RunRefusal(HDRNET_HOST_PROGRAM, args), "hdrnet_host",
                           GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, HdrnetHostRefusesTest,
    testing::Values(
        BadCase{"RatioWithoutValue", {"@scene.pfm", "--hdr-ratio"}, "--hdr-ratio needs a value",
                true},
        BadCase{"RatioBeyondTheModel", {"--hdr-ratio", "13"},
                "--hdr-ratio '13' is not a number from 1 to 12", true},
        BadCase{"RatioNotANumber", {"--hdr-ratio", "nan"}, "--hdr-ratio 'nan' is not a number",
                true},
        BadCase{"UnknownOption", {"--ratio", "4"}, "unknown option '--ratio'", true},
        BadCase{"TwoFiles", {"@scene.pfm", "@scene.pfm"}, "give one FILE.pfm", true},
        BadCase{"NanValues", {"@nan.pfm"},
                "nan.pfm: 12288 values are NaN or infinite, the first at x 128, y 191", false},
        BadCase{"InfiniteValue", {"@inf.pfm"},
                "inf.pfm: 1 value is NaN or infinite, at x 0, y 0", false},
        BadCase{"RatioInfinite", {"--hdr-ratio", "inf"}, "--hdr-ratio 'inf' is not a number",
                true},
        BadCase{"RatioInHexadecimal", {"--hdr-ratio", "0x8"},
                "--hdr-ratio '0x8' is not a number from 1 to 12", true},
        // A sign is taken (the refusal comes from the file), a space is not.
        BadCase{"SignedRatio", {"--hdr-ratio", "+8", "@none.pfm"}, "cannot open", false},
        BadCase{"RatioAfterASpace", {"--hdr-ratio", " 8"},
                "--hdr-ratio ' 8' is not a number from 1 to 12", true},
        BadCase{"EmptyOutDir", {"--out-dir", ""}, "--out-dir needs a directory", true},
        BadCase{"OutDirUnderAFile", {"--out-dir", "@scene.pfm/out"},
                "cannot create the directory", false},
        BadCase{"MissingFile", {"@none.pfm"}, "cannot open", false},
        BadCase{"FileUnderAFile", {"@scene.pfm/x"}, "scene.pfm/x: Not a directory", false},
        BadCase{"NamedPipe", {"@fifo.pfm"}, "fifo.pfm is not a regular file", false},
        BadCase{"Directory", {"--out-dir", "given", "@"}, "is not a regular file", false},
        BadCase{"ZeroScale", {"@zero_scale.pfm"},
                "zero_scale.pfm: the header's scale is 0; it must be negative (little-endian "
                "floats) or positive (big-endian)", false},
        BadCase{"BigEndian", {"@big_endian.pfm"},
                "big_endian.pfm: big-endian floats (positive scale) are not supported", false},
        BadCase{"ScaleInHexadecimal", {"@hex_scale.pfm"},
                "hex_scale.pfm: the header's scale '-0x1p0' is not a number", false},
        BadCase{"Greyscale", {"@grey.pfm"},
                "grey.pfm is a greyscale Portable Float Map (\"Pf\"); only RGB", false},
        BadCase{"NotAPfm", {"@text.pfm"},
                "text.pfm is not a Portable Float Map (it does not start with \"PF\")", false},
        // The service downsamples to the network's 256 x 192 and cannot
        // upsample: a portrait frame too must be 256 wide.
        BadCase{"PortraitBelowTheNetwork", {"@portrait.pfm"},
                "portrait.pfm: 192 x 256 is outside 256 x 192 .. 8192 x 8192", false},
        BadCase{"LibraryNotFound", {"--library", "/nonexistent/libvexa_kavo.so.1"},
                "cannot load /nonexistent/libvexa_kavo.so.1", false},
        BadCase{"LibraryNotFoundWithAFile",
                {"--out-dir", "given", "--library", "/nonexistent/libvexa_kavo.so.1",
                 "@scene.pfm"},
                "cannot load /nonexistent/libvexa_kavo.so.1", false},
        BadCase{"LibraryWithoutTheFactory", {"--library", "libc.so.6"},
                "libc.so.6 has no _ZN4kavo27HdrNetLinearRgbPipelineKavo14CreatePipeline", false}),
    host_test::RefusalName());

TEST(HdrnetHostHelpTest, SaysHowAFileIsScaledTheBoundsAndWhereFilesGo) {
  const host_test::Run run = RunHost({"--help"});
  EXPECT_EQ(run.status, 0);
  for (const char* part : {"99.5th percentile", "NaN or infinite values is", "1 to 12",
                           "default ./hdrnet_host_out", "time per frame", "Exit status:"}) {
    EXPECT_NE(run.out.find(part), std::string::npos) << part;
  }
}

// The window of 15 to 22 keeps its gradient instead of turning into a flat
// white area: the frame is scaled so that the 99.5th percentile of its luma
// (near 22) becomes white, and the scale is printed.
TEST(HdrnetHostFileTest, HdrFrameKeepsItsRange) {
  const std::string file = WritePfm("window.pfm", 512, 384, HdrScene);
  const host_test::Run run = RunHost({"--out-dir", Scratch() + "/hdr", file});
  ASSERT_EQ(run.status, 0) << run.err;
  float scale = 0.0f, white = 0.0f;
  const size_t at = run.out.find("scale: x ");
  ASSERT_NE(at, std::string::npos) << run.out;
  ASSERT_EQ(std::sscanf(run.out.c_str() + at, "scale: x %f (luma %f", &scale, &white), 2)
      << run.out;
  // The window is a fifth of the frame: its brightest 2.5 %.
  EXPECT_NEAR(white, 21.8f, 0.1f);
  EXPECT_NEAR(scale, 1.0f / white, 1e-3f);
  host_test::Png png;
  ASSERT_TRUE(host_test::ReadPng(Scratch() + "/hdr/hdrnet.png", &png));
  ASSERT_EQ(png.width, 3 * 512);
  // The result panel: the window's bytes rise from left to right, below
  // white but for its brightest part.
  int lowest = 255, highest = 0, white_pixels = 0, pixels = 0;
  for (int y = 0; y < png.height; ++y) {
    for (int x = 0; x < 512; ++x) {
      if (!InWindow((x + 0.5f) / 512, (y + 0.5f) / 384)) continue;
      const uint8_t grey = png.at(2 * 512 + x, y)[1];
      lowest = std::min<int>(lowest, grey);
      highest = std::max<int>(highest, grey);
      white_pixels += grey == 255;
      ++pixels;
    }
  }
  EXPECT_LT(lowest, 240);
  EXPECT_GT(highest - lowest, 20);
  EXPECT_LT(white_pixels, pixels / 4);
}

// The generated run writes its scene as a Portable Float Map, a file the
// host reads (kept by a run that reads it); a run of another file leaves
// it not beside its picture.
TEST(HdrnetHostFileTest, GeneratedSceneIsAFileAndAFileRunLeavesItNot) {
  const std::string dir = Scratch() + "/generated";
  const host_test::Run generated = RunHost({"--out-dir", dir});
  ASSERT_EQ(generated.status, 0) << generated.err;
  const std::string scene = dir + "/scene.pfm";
  EXPECT_NE(generated.out.find("wrote " + scene + " (the scene as a Portable Float Map"),
            std::string::npos)
      << generated.out;
  EXPECT_EQ(host_test::ReadFile(scene).substr(0, 17), "PF\n1280 720\n-1.0\n");

  const host_test::Run again = RunHost({"--out-dir", dir, scene});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("scene: " + scene + ", 1280 x 720\n"), std::string::npos)
      << again.out;
  // The window, near 1.0, is the frame's brightest part: the scale is
  // about 1.
  float scale = 0.0f;
  const size_t at = again.out.find("scale: x ");
  ASSERT_NE(at, std::string::npos) << again.out;
  ASSERT_EQ(std::sscanf(again.out.c_str() + at, "scale: x %f", &scale), 1) << again.out;
  EXPECT_NEAR(scale, 1.0f, 0.25f);
  EXPECT_TRUE(std::filesystem::exists(scene)) << "the file it reads stays";

  const std::string other = WritePfm("other.pfm", 256, 192, HdrScene);
  const host_test::Run third = RunHost({"--out-dir", dir, other});
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_FALSE(std::filesystem::exists(scene));
  EXPECT_TRUE(std::filesystem::exists(dir + "/hdrnet.png"));
}

// The user's own scene.pfm in the folder stays as it is after a file run;
// the generated run's goes, but one the user wrote over stays.
host_test::Leftovers Leftovers() {
  return {HDRNET_HOST_PROGRAM, {"scene.pfm"}, {WritePfm("other.pfm", 256, 192, HdrScene)}};
}

TEST(HdrnetHostFileTest, AFileRunKeepsTheUsersSceneFile) {
  host_test::ExpectUsersFilesStay(Leftovers(), Scratch() + "/mine");
}

TEST(HdrnetHostFileTest, AFileRunRemovesOnlyTheGeneratedSceneUnchanged) {
  host_test::ExpectOnlyItsOwnLeftoversGo(Leftovers(), Scratch() + "/own");
}

// The generated scene: the window's yellow half (0.95, 0.80, 0.55) keeps
// its red channel below white at every ratio; the picture goes to
// ./hdrnet_host_out by default, and Run's time per frame is printed.
TEST(HdrnetHostSceneTest, YellowHighlightKeepsItsColour) {
  for (const char* ratio : {"8", "12"}) {
    SCOPED_TRACE(ratio);
    std::filesystem::remove_all(Scratch() + "/hdrnet_host_out");
    const host_test::Run run = RunHost({"--hdr-ratio", ratio});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("time per frame, Run: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" ms (mean of frames 2 to 5; the first "), std::string::npos)
        << run.out;
    host_test::Png png;
    ASSERT_TRUE(host_test::ReadPng(Scratch() + "/hdrnet_host_out/hdrnet.png", &png));
    ASSERT_EQ(png.width, 3 * 1280);
    ASSERT_EQ(png.height, 720);
    int reddest = 0;
    for (int y = static_cast<int>(0.43f * 720); y < static_cast<int>(0.54f * 720); ++y) {
      for (int x = static_cast<int>(0.56f * 1280); x < static_cast<int>(0.84f * 1280); ++x) {
        if (std::fabs((x + 0.5f) / 1280 - 0.70f) < 0.01f) continue;  // the mullion
        reddest = std::max<int>(reddest, png.at(2 * 1280 + x, y)[0]);
      }
    }
    EXPECT_LT(reddest, 255);
    EXPECT_GT(reddest, 240);
  }
}

}  // namespace
