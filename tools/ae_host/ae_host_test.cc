// Runs the sample host as a user would, on small generated NV12 files:
// every unusable command line, file, output directory or library is refused
// with one line naming the problem and exit status 2 before anything is
// allocated, loaded, printed or made, each
// option of a file's capture changes what is metered, the table measures
// frames with faces against the portrait ideal, and the pictures go where
// --help says.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host_common/host_test_support.h"

namespace {

using host_test::ReadFile;
using host_test::Scratch;

// Runs ae_host with `args` in the scratch directory, where its pictures go
// by default.
host_test::Run RunHost(const std::vector<std::string>& args) {
  return host_test::RunInScratch(AE_HOST_PROGRAM, args);
}

// `frames` NV12 frames of w x h: the left half dark, the right half bright,
// grey chroma; `extra` stray bytes after them.
std::string WriteNv12(const std::string& name, int w, int h, int frames, int extra = 0) {
  std::string bytes;
  for (int f = 0; f < frames; ++f) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) bytes += static_cast<char>(x < w / 2 ? 25 : 200 + (x + y) % 30);
    }
    bytes.append(static_cast<size_t>(w) * h / 2, static_cast<char>(128));
  }
  bytes.append(static_cast<size_t>(extra), '\0');
  const std::string path = Scratch() + "/" + name;
  host_test::WriteFile(path, bytes);
  return path;
}

// "@name" in the arguments stands for the scratch file of that name.
using BadCase = host_test::Refusal;

class AeHostRefusesTest : public testing::TestWithParam<BadCase> {};

// Each case runs in an empty directory of its own, where the default
// ./ae_host_out (or a relative --out-dir) would lie: a refused run leaves
// nothing there. A named pipe with no writer is refused, not waited on.
TEST_P(AeHostRefusesTest, RefusesWithOneLineAndStatus2BeforeAllocating) {
  WriteNv12("one.nv12", 128, 96, 1);
  WriteNv12("partial.nv12", 128, 96, 1, 10);
  WriteNv12("wide.nv12", 640, 96, 1);
  WriteNv12("empty.nv12", 128, 96, 0);
  mkfifo((Scratch() + "/fifo.nv12").c_str(), 0600);
  std::vector<std::string> args;
  for (const std::string& a : GetParam().args) {
    args.push_back(a == "@dir"                   ? Scratch()
                   : !a.empty() && a[0] == '@' ? Scratch() + "/" + a.substr(1)
                                               : a);
  }
  // 64 MB of address space holds the program with room to spare, but not
  // a frame sized from the command line (8192 x 8192 is 96 MB).
  host_test::RunOptions options;
  options.address_space_mb = 64;
  const host_test::Run run = host_test::RunRefusal(AE_HOST_PROGRAM, args, options);
  host_test::ExpectRefused(run, "ae_host", GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, AeHostRefusesTest,
    testing::Values(
        BadCase{"WidthWithLetters", {"@one.nv12", "1920abc", "96"},
                "WIDTH '1920abc' is not an even whole number from 64 to 8192", true},
        BadCase{"HeightWithDecimals", {"@one.nv12", "128", "96.0"},
                "HEIGHT '96.0' is not an even whole number from 48 to 8192", true},
        BadCase{"NegativeWidth", {"@one.nv12", "-640", "96"},
                "WIDTH '-640' is not an even whole number from 64 to 8192", true},
        BadCase{"WidthBeyondAFrame", {"@one.nv12", "99999999999", "96"},
                "WIDTH '99999999999' is not an even whole number from 64 to 8192", true},
        // Whole numbers as decimals: a sign is taken (the refusal comes
        // from the file, read as 128 x 96 frames), a space is not.
        BadCase{"SignedNumbers",
                {"--exposure-ms", "+10", "--gain", "+2", "--max-frames", "+1", "@partial.nv12",
                 "+128", "+96"},
                "partial.nv12 holds 18442 bytes, not a whole number of 128 x 96 NV12 frames",
                false},
        BadCase{"WidthAfterASpace", {"@one.nv12", " 128", "96"},
                "WIDTH ' 128' is not an even whole number from 64 to 8192", true},
        BadCase{"HeightAfterASpace", {"@one.nv12", "128", " 96"},
                "HEIGHT ' 96' is not an even whole number from 48 to 8192", true},
        BadCase{"FrameLimitAfterASpace", {"--max-frames", " 1", "@one.nv12", "128", "96"},
                "--max-frames ' 1' is not a whole number from 1 to 1073741824", true},
        BadCase{"OddWidth", {"@one.nv12", "127", "96"},
                "WIDTH '127' is not an even whole number", true},
        BadCase{"BelowTheMeterableSize", {"@one.nv12", "32", "32"},
                "WIDTH '32' is not an even whole number from 64 to 8192", true},
        BadCase{"SidesTooFarApart", {"@wide.nv12", "640", "96"},
                "640 x 96: the service cannot meter sides more than 4 times apart", true},
        BadCase{"PartialFrame", {"@partial.nv12", "128", "96"},
                "partial.nv12 holds 18442 bytes, not a whole number of 128 x 96 NV12 frames "
                "(18432 bytes each: 1 frames and 10 bytes over)", false},
        BadCase{"FrameLargerThanTheFile", {"@one.nv12", "8192", "8192"},
                "one.nv12 holds 18432 bytes, less than one 8192 x 8192 NV12 frame "
                "(100663296 bytes)", false},
        BadCase{"EmptyFile", {"@empty.nv12", "128", "96"}, "empty.nv12 is empty", false},
        BadCase{"MissingFile", {"@none.nv12", "128", "96"}, "cannot open", false},
        BadCase{"MissingFileWithOutDir", {"--out-dir", "given", "@none.nv12", "128", "96"},
                "none.nv12: No such file or directory", false},
        BadCase{"Directory", {"@dir", "128", "96"}, "is not a regular file", false},
        BadCase{"NamedPipe", {"@fifo.nv12", "64", "48"}, "fifo.nv12 is not a regular file",
                false},
        BadCase{"ZeroExposure", {"--exposure-ms", "0", "@one.nv12", "128", "96"},
                "--exposure-ms '0' is not a number of milliseconds from 0.02 to 1000", true},
        BadCase{"ExposureBeyondACamera", {"--exposure-ms", "1e30", "@one.nv12", "128", "96"},
                "--exposure-ms '1e30' is not a number of milliseconds from 0.02 to 1000", true},
        BadCase{"ExposureWithUnit", {"--exposure-ms", "10ms", "@one.nv12", "128", "96"},
                "--exposure-ms '10ms' is not a number", true},
        BadCase{"NanExposure", {"--exposure-ms", "nan", "@one.nv12", "128", "96"},
                "--exposure-ms 'nan' is not a number", true},
        BadCase{"InfiniteExposure", {"--exposure-ms", "inf", "@one.nv12", "128", "96"},
                "--exposure-ms 'inf' is not a number", true},
        BadCase{"HexadecimalExposure", {"--exposure-ms", "0x10", "@one.nv12", "128", "96"},
                "--exposure-ms '0x10' is not a number", true},
        BadCase{"ExposureAfterASpace", {"--exposure-ms", " 10", "@one.nv12", "128", "96"},
                "--exposure-ms ' 10' is not a number", true},
        BadCase{"ExponentWithoutDigits", {"--exposure-ms", "1e", "@one.nv12", "128", "96"},
                "--exposure-ms '1e' is not a number", true},
        BadCase{"HexadecimalGain", {"--gain", "0x2", "@one.nv12", "128", "96"},
                "--gain '0x2' is not a number from 1 to 64", true},
        BadCase{"HexadecimalFace", {"--face", "0x0.2,0.1,0.5,0.5", "@one.nv12", "128", "96"},
                "--face '0x0.2,0.1,0.5,0.5' is not", true},
        BadCase{"HexadecimalFrameLimit", {"--max-frames", "0x40", "@one.nv12", "128", "96"},
                "--max-frames '0x40' is not a whole number", true},
        BadCase{"GainBelowOne", {"--gain", "0.5", "@one.nv12", "128", "96"},
                "--gain '0.5' is not a number from 1 to 64", true},
        BadCase{"GainBeyondASensor", {"--gain", "100", "@one.nv12", "128", "96"},
                "--gain '100' is not a number from 1 to 64", true},
        BadCase{"TetBeyondTheDevice",
                {"--exposure-ms", "500", "--gain", "4", "@one.nv12", "128", "96"},
                "--exposure-ms 500 x --gain 4 is a TET of 2000, beyond the device's range "
                "0.02 .. 1000", true},
        BadCase{"FaceOutsideTheFrame", {"--face", "0.2,0.2,1.5,0.6", "@one.nv12", "128", "96"},
                "--face '0.2,0.2,1.5,0.6' is not LEFT,TOP,RIGHT,BOTTOM", true},
        BadCase{"FaceInsideOut", {"--face", "0.6,0.2,0.4,0.6", "@one.nv12", "128", "96"},
                "--face '0.6,0.2,0.4,0.6' is not", true},
        BadCase{"FaceWithThreeEdges", {"--face", "0.1,0.2,0.3", "@one.nv12", "128", "96"},
                "--face '0.1,0.2,0.3' is not", true},
        BadCase{"ZeroFrameLimit", {"--max-frames", "0", "@one.nv12", "128", "96"},
                "--max-frames '0' is not a whole number from 1 to 1073741824", true},
        BadCase{"UnknownOption", {"--exposure", "10", "@one.nv12", "128", "96"},
                "unknown option '--exposure'", true},
        BadCase{"OptionWithoutValue", {"@one.nv12", "128", "96", "--gain"},
                "--gain needs a value", true},
        BadCase{"CaptureOptionsWithoutAFile", {"--gain", "2"}, "describe a file", true},
        BadCase{"TwoOfThreeArguments", {"@one.nv12", "128"}, "give NV12_FILE WIDTH HEIGHT", true},
        BadCase{"EmptyOutDir", {"--out-dir", ""}, "--out-dir needs a directory", true},
        BadCase{"OutDirUnderAFile", {"--out-dir", "@one.nv12/pictures"},
                "cannot create the directory", false},
        BadCase{"OutDirIsAFile", {"--out-dir", "@one.nv12"}, "one.nv12 is not a directory",
                false},
        BadCase{"OutDirUnderAFileWithAFile",
                {"--out-dir", "@one.nv12/pictures", "@one.nv12", "128", "96"},
                "cannot create the directory", false},
        BadCase{"LibraryNotFound",
                {"--library", "/nonexistent/libvexa_kavo.so.1", "@one.nv12", "128", "96"},
                "cannot load /nonexistent/libvexa_kavo.so.1", false},
        BadCase{"LibraryNotFoundForTheScenes", {"--library", "/nonexistent/libvexa_kavo.so.1"},
                "cannot load /nonexistent/libvexa_kavo.so.1", false},
        BadCase{"LibraryNotFoundWithOutDir",
                {"--out-dir", "given/pictures", "--library", "/nonexistent/libvexa_kavo.so.1"},
                "cannot load /nonexistent/libvexa_kavo.so.1", false},
        BadCase{"LibraryWithoutTheFactory", {"--library", "libc.so.6"},
                "libc.so.6 has no _ZN4kavo6VexaAe14CreateInstanceEv@LIBVEXA_KAVO_1.0", false}),
    host_test::RefusalName());

// The metered rows of a file: TET in and the four TETs (0 when refused).
struct Row {
  float tet_in = 0.0f;
  float yuv_short = 0.0f, yuv_long = 0.0f, grid_short = 0.0f, grid_long = 0.0f;
  bool refused = false;
};

std::vector<Row> FileRows(const std::string& out) {
  std::vector<Row> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("file ", 0) != 0) continue;
    Row r;
    r.refused = line.find("refused") != std::string::npos;
    if (!r.refused) {
      for (char& c : line) {
        if (c == '|' || c == '*') c = ' ';
      }
      int index = 0;
      EXPECT_EQ(std::sscanf(line.c_str(), "file %d %f %f %f %f %f", &index, &r.tet_in,
                            &r.yuv_short, &r.yuv_long, &r.grid_short, &r.grid_long),
                6)
          << line;
    }
    rows.push_back(r);
  }
  return rows;
}

TEST(AeHostFileTest, DefaultsArePrintedAndEveryFrameIsMetered) {
  const std::string path = WriteNv12("three.nv12", 128, 96, 3);
  const host_test::Run run = RunHost({path, "128", "96"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("3 frames of 128 x 96 NV12; metering 3"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("10 ms exposure (default), analog gain 1 (default)"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("device TET range 0.02 .. 1000"), std::string::npos) << run.out;
  const std::vector<Row> rows = FileRows(run.out);
  ASSERT_EQ(rows.size(), 3u) << run.out;
  for (const Row& r : rows) {
    EXPECT_FLOAT_EQ(r.tet_in, 10.0f);
    EXPECT_GT(r.yuv_short, 0.0f);
    EXPECT_GT(r.grid_short, 0.0f);
  }
}

TEST(AeHostFileTest, FrameLimitBoundsTheFrames) {
  const std::string path = WriteNv12("three.nv12", 128, 96, 3);
  const host_test::Run run = RunHost({"--max-frames", "2", path, "128", "96"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("3 frames of 128 x 96 NV12; metering 2"), std::string::npos) << run.out;
  EXPECT_EQ(FileRows(run.out).size(), 2u) << run.out;
}

// The same pixels captured at 4 times the TET show a 4 times darker scene:
// both roads answer with longer exposures.
TEST(AeHostFileTest, ExposureAndGainAreTheFramesCapture) {
  const std::string path = WriteNv12("one.nv12", 128, 96, 1);
  const host_test::Run base = RunHost({path, "128", "96"});
  const host_test::Run longer = RunHost({"--exposure-ms", "20", "--gain", "2", path, "128", "96"});
  ASSERT_EQ(base.status, 0) << base.err;
  ASSERT_EQ(longer.status, 0) << longer.err;
  EXPECT_NE(longer.out.find("20 ms exposure, analog gain 2, digital gain 1 (TET 40)"),
            std::string::npos)
      << longer.out;
  const std::vector<Row> a = FileRows(base.out), b = FileRows(longer.out);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_FLOAT_EQ(b[0].tet_in, 40.0f);
  // Not 4 times: the engine keeps darker scenes darker.
  EXPECT_GT(b[0].yuv_short, 1.5f * a[0].yuv_short);
  EXPECT_GT(b[0].grid_short, 1.5f * a[0].grid_short);
}

TEST(AeHostFileTest, FacesAreMetered) {
  const std::string path = WriteNv12("one.nv12", 128, 96, 1);
  const host_test::Run without = RunHost({path, "128", "96"});
  // A face on the dark half asks for more light.
  const host_test::Run with = RunHost({"--face", "0.1,0.3,0.4,0.7", path, "128", "96"});
  ASSERT_EQ(with.status, 0) << with.err;
  EXPECT_NE(with.out.find("face: left 0.1 top 0.3 right 0.4 bottom 0.7"), std::string::npos)
      << with.out;
  const std::vector<Row> a = FileRows(without.out), b = FileRows(with.out);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_NE(b[0].grid_short, a[0].grid_short) << with.out;
}

TEST(AeHostFileTest, ClampedAnswersAreMarked) {
  // Black frames want far more light than the device has: the statistics
  // road's answer sits at the top of the range.
  const std::string black = Scratch() + "/black.nv12";
  host_test::WriteFile(black, std::string(128 * 96, '\0') +
                                  std::string(128 * 96 / 2, static_cast<char>(128)));
  const host_test::Run dark = RunHost({black, "128", "96"});
  ASSERT_EQ(dark.status, 0) << dark.err;
  EXPECT_NE(dark.out.find("1000.000*  1000.000*"), std::string::npos) << dark.out;
}

// A file's last frame re-exposed at each road's answers: by default under
// ./ae_host_out, as --help says, or under --out-dir (the last one given).
TEST(AeHostFileTest, PictureOfTheLastFrame) {
  const std::string path = WriteNv12("two frames.nv12", 128, 96, 2);
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given ? "--out-dir" : "default");
    const std::string dir = given ? Scratch() + "/chosen" : Scratch() + "/ae_host_out";
    std::filesystem::remove_all(dir);
    std::vector<std::string> args = {path, "128", "96"};
    if (given) args = {"--out-dir", Scratch() + "/not_this", "--out-dir", dir, path, "128", "96"};
    const host_test::Run run = RunHost(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string picture = dir + "/two_frames.png";
    EXPECT_NE(run.out.find(given ? picture : "\n  ae_host_out/two_frames.png\n"),
              std::string::npos)
        << run.out;
    host_test::Png png;
    ASSERT_TRUE(host_test::ReadPng(picture, &png)) << picture;
    // 2 panels of 320 and 3 gaps across; 2 rows (the roads) of 240 (the
    // frame's 4:3) and 3 gaps down.
    EXPECT_EQ(png.width, 658);
    EXPECT_EQ(png.height, 498);
    // The frame's dark left half and bright right half show in the YUV
    // road's short panel.
    EXPECT_LT(png.at(6 + 40, 6 + 120)[1], png.at(6 + 280, 6 + 120)[1]);
  }
  EXPECT_FALSE(std::filesystem::exists(Scratch() + "/not_this/two_frames.png"));
}

TEST(AeHostHelpTest, DescribesFormatOptionsBoundsAndExitCodes) {
  const host_test::Run run = RunHost({"--help"});
  EXPECT_EQ(run.status, 0);
  for (const char* part :
       {"NV12_FILE WIDTH HEIGHT", "WIDTH*HEIGHT*3/2", "Assumptions:", "--exposure-ms MS",
        "--gain G", "--face L,T,R,B", "--max-frames N", "--out-dir DIR", "(default 10)",
        "WIDTH (64 to 8192)", "HEIGHT (48 to 8192)", "0.02 to 1000", "1 to 64",
        "1 to 1073741824", "default ./ae_host_out", "portrait", "time per frame",
        "Exit status:"}) {
    EXPECT_NE(run.out.find(part), std::string::npos) << part;
  }
}

// The built-in scenes: a summary per scene, one PNG picture each (by
// default under ./ae_host_out), and each road's time per frame.
TEST(AeHostScenesTest, SummariesPicturesAndTimes) {
  const std::string dir = Scratch() + "/ae_host_out";
  std::filesystem::remove_all(dir);
  const host_test::Run run = RunHost({});
  ASSERT_EQ(run.status, 0) << run.err;
  size_t summaries = 0;
  for (size_t at = 0; (at = run.out.find("mean |err| in stops", at)) != std::string::npos; ++at) {
    ++summaries;
  }
  EXPECT_EQ(summaries, 5u) << run.out;
  for (const char* name : {"grey_card", "backlit_window", "sunset", "night_street", "portrait"}) {
    const std::string path = "ae_host_out/" + std::string(name) + ".png";
    EXPECT_NE(run.out.find(path), std::string::npos) << run.out;
    host_test::Png png;
    ASSERT_TRUE(host_test::ReadPng(Scratch() + "/" + path, &png)) << path;
    // 2 panels of 320 and 3 gaps across, 3 panels of 180 and 4 gaps down.
    EXPECT_EQ(png.width, 658) << path;
    EXPECT_EQ(png.height, 564) << path;
  }
  // 5 scenes of 4 frames.
  for (const char* road : {"YUV road", "statistics road"}) {
    EXPECT_NE(run.out.find("time per frame, " + std::string(road) + ": "), std::string::npos)
        << road;
  }
  EXPECT_NE(run.out.find(" ms (mean of frames 2 to 20; the first "), std::string::npos)
      << run.out;
}

// On a frame with faces the ideal long TET is the portrait one (faces lit),
// which also caps the ideal short TET; the errors are measured against
// them, and the legend says so.
TEST(AeHostScenesTest, FacesAreMeasuredAgainstThePortraitIdeal) {
  const host_test::Run run = RunHost({"--out-dir", Scratch() + "/portrait"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("on a\n  frame with faces the ideal long TET is the portrait one"),
            std::string::npos)
      << run.out;
  std::istringstream lines(run.out);
  int rows = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("portrait ", 0) != 0) continue;
    for (char& c : line) {
      if (c == '|' || c == '*') c = ' ';
    }
    int frame = 0;
    float tet_in, yuv_short, yuv_long, yuv_err_s, yuv_err_l, grid_short, grid_long, grid_err_s,
        grid_err_l, brightness, ideal_short, ideal_long, portrait;
    ASSERT_EQ(std::sscanf(line.c_str(), "portrait %d %f %f %f %f %f %f %f %f %f %f %f %f %f",
                          &frame, &tet_in, &yuv_short, &yuv_long, &yuv_err_s, &yuv_err_l,
                          &grid_short, &grid_long, &grid_err_s, &grid_err_l, &brightness,
                          &ideal_short, &ideal_long, &portrait),
              14)
        << line;
    ++rows;
    SCOPED_TRACE(line);
    EXPECT_LE(ideal_short, portrait);
    // The answers lie inside the device's range here, so they are applied
    // as printed; the errors are rounded to 0.01.
    EXPECT_NEAR(yuv_err_l, std::log2(yuv_long / portrait), 0.006);
    EXPECT_NEAR(grid_err_l, std::log2(grid_long / portrait), 0.006);
    EXPECT_NEAR(yuv_err_s, std::log2(std::min(yuv_short, yuv_long) / ideal_short), 0.006);
    EXPECT_NEAR(grid_err_s, std::log2(std::min(grid_short, grid_long) / ideal_short), 0.006);
    // Measured against the no-face ideal the errors would differ.
    EXPECT_GT(std::fabs(std::log2(portrait / ideal_long)), 0.1);
  }
  EXPECT_EQ(rows, 4) << run.out;
}

}  // namespace
