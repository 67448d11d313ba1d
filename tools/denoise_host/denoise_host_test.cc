// Runs the denoiser's sample host as a user would: a command line it
// cannot run is refused with one line pointing to --help; a file, output
// directory or library it cannot use with one line before any work, leaving
// nothing behind; its files go where --help says, a file run leaves none of
// the generated run's files it wrote but every file of the user's, and it
// prints each road's time per frame.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host_common/host_test_support.h"

namespace {

using host_test::Scratch;

host_test::Run RunHost(const std::vector<std::string>& args) {
  return host_test::RunInScratch(DENOISE_HOST_PROGRAM, args);
}

// Two flat 64 x 48 NV12 frames.
std::string TwoFrames() {
  const std::string path = Scratch() + "/flat.nv12";
  host_test::WriteFile(path, std::string(2 * 64 * 48 * 3 / 2, 'x'));
  return path;
}

// "@file" in the arguments stands for two flat frames, "@fifo" for a named
// pipe with no writer, "@none" for a missing file.
using BadCase = host_test::Refusal;

class DenoiseHostRefusesTest : public testing::TestWithParam<BadCase> {};

// Each case runs in an empty directory of its own, where the default
// ./denoise_host_out (or a relative --out-dir) would lie.
TEST_P(DenoiseHostRefusesTest, RefusesWithOneLineAndStatus2BeforeAnyWork) {
  const std::string fifo = Scratch() + "/fifo.nv12";
  mkfifo(fifo.c_str(), 0600);
  std::vector<std::string> args;
  for (const std::string& a : GetParam().args) {
    if (a.rfind("@file", 0) == 0) {
      args.push_back(TwoFrames() + a.substr(5));
    } else if (a == "@fifo") {
      args.push_back(fifo);
    } else if (a == "@none") {
      args.push_back(Scratch() + "/none.nv12");
    } else {
      args.push_back(a);
    }
  }
  host_test::ExpectRefused(host_test::RunRefusal(DENOISE_HOST_PROGRAM, args), "denoise_host",
                           GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, DenoiseHostRefusesTest,
    testing::Values(
        BadCase{"UnknownOption", {"--outdir", "x"}, "unknown option '--outdir'", true},
        BadCase{"OptionWithoutValue", {"--out-dir"}, "--out-dir needs a value", true},
        BadCase{"NegativeWidth", {"@file", "-640", "48"},
                "WIDTH '-640' is not a multiple of 4 from 8 to 8192", true},
        BadCase{"WidthBeyondAFrame", {"@file", "99999999999", "48"},
                "WIDTH '99999999999' is not a multiple of 4 from 8 to 8192", true},
        BadCase{"OddHeight", {"@file", "64", "47"},
                "HEIGHT '47' is not an even whole number from 8 to 8192", true},
        BadCase{"OneFrameLimit", {"--max-frames", "1", "@file", "64", "48"},
                "--max-frames '1' is not a whole number from 2 to 1048576", true},
        BadCase{"FrameLimitWithoutAFile", {"--max-frames", "4"}, "describes a file", true},
        BadCase{"TwoOfThreeArguments", {"@file", "64"}, "give NV12_FILE WIDTH HEIGHT", true},
        BadCase{"EmptyOutDir", {"--out-dir", ""}, "--out-dir needs a directory", true},
        BadCase{"HexadecimalFrameLimit", {"--max-frames", "0x10", "@file", "64", "48"},
                "--max-frames '0x10' is not a whole number", true},
        // Whole numbers as decimals: a sign is taken (the refusal comes from
        // the file, read as 64 x 40 frames, up to 2), a space is not.
        BadCase{"SignedNumbers", {"--max-frames", "+2", "@file", "+64", "+40"},
                "has 9216 bytes, not a whole number of 64 x 40 NV12 frames", false},
        BadCase{"WidthAfterASpace", {"@file", " 64", "48"},
                "WIDTH ' 64' is not a multiple of 4 from 8 to 8192", true},
        BadCase{"HeightAfterASpace", {"@file", "64", " 48"},
                "HEIGHT ' 48' is not an even whole number from 8 to 8192", true},
        BadCase{"FrameLimitAfterASpace", {"--max-frames", " 2", "@file", "64", "48"},
                "--max-frames ' 2' is not a whole number from 2 to 1048576", true},
        BadCase{"NegativeFrameLimit", {"--max-frames", "-2", "@file", "64", "48"},
                "--max-frames '-2' is not a whole number from 2 to 1048576", true},
        BadCase{"WidthWithTwoSigns", {"@file", "+-64", "48"},
                "WIDTH '+-64' is not a multiple of 4 from 8 to 8192", true},
        BadCase{"OutDirUnderAFile", {"--out-dir", "@file/out"}, "cannot create the directory",
                false},
        BadCase{"MissingFile", {"@none", "64", "48"}, "none.nv12: No such file or directory",
                false},
        BadCase{"NamedPipe", {"@fifo", "64", "48"}, "fifo.nv12 is not a regular file", false},
        BadCase{"PartialFrames", {"--out-dir", "given", "@file", "64", "40"},
                "has 9216 bytes, not a whole number of 64 x 40 NV12 frames", false},
        BadCase{"OneFrame", {"@file", "64", "96"}, "holds one frame", false},
        BadCase{"LibraryNotFound", {"--library", "/nonexistent/libvexa_kavo.so.1"},
                "cannot load /nonexistent/libvexa_kavo.so.1", false},
        BadCase{"LibraryNotFoundWithAFile",
                {"--out-dir", "given", "--library", "/nonexistent/libvexa_kavo.so.1", "@file",
                 "64", "48"},
                "cannot load /nonexistent/libvexa_kavo.so.1", false},
        BadCase{"LibraryWithoutTheFactory", {"--library", "libc.so.6"},
                "libc.so.6 has no _ZN4kavo22SpatiotemporalDenoiser14CreateInstance", false}),
    host_test::RefusalName());

TEST(DenoiseHostHelpTest, SaysWhatItMergesItsBoundsAndWhereFilesGo) {
  const host_test::Run run = RunHost({"--help"});
  EXPECT_EQ(run.status, 0);
  for (const char* part :
       {"merges the frame with its 3 nearest frames", "each 8 to 8192", "2 to 1048576",
        "default ./denoise_host_out", "time per frame", "Exit status:"}) {
    EXPECT_NE(run.out.find(part), std::string::npos) << part;
  }
}

// Without --out-dir the files go to ./denoise_host_out, as --help says; the
// last --out-dir given wins.
TEST(DenoiseHostFileTest, FilesGoWhereHelpSaysAndTimesArePrinted) {
  const std::string file = TwoFrames();
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given ? "--out-dir" : "default");
    const std::string dir = Scratch() + (given ? "/chosen" : "/denoise_host_out");
    std::filesystem::remove_all(dir);
    std::vector<std::string> args = {file, "64", "48"};
    if (given) args = {"--out-dir", Scratch() + "/not_this", "--out-dir", dir, file, "64", "48"};
    const host_test::Run run = RunHost(args);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* name : {"noisy.y4m", "burst.y4m", "iir.y4m", "compare.png"}) {
      EXPECT_TRUE(std::filesystem::exists(dir + "/" + name)) << name;
    }
    EXPECT_NE(run.out.find("time per frame, burst road: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("time per frame, IIR road: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" ms (the second frame; the first "), std::string::npos) << run.out;
  }
  EXPECT_FALSE(std::filesystem::exists(Scratch() + "/not_this/noisy.y4m"));
}

// The generated run writes its noisy frames as raw NV12, a file the file
// road reads; a file run leaves none of the generated run's own files
// (clean.y4m, noisy.nv12) beside its outputs, except the file it reads.
TEST(DenoiseHostFileTest, GeneratedFramesAreAFileAndAFileRunLeavesNoneOfTheirs) {
  const std::string dir = Scratch() + "/generated";
  const host_test::Run generated = RunHost({"--out-dir", dir});
  ASSERT_EQ(generated.status, 0) << generated.err;
  const std::string raw = dir + "/noisy.nv12";
  EXPECT_EQ(std::filesystem::file_size(raw), 12u * 640 * 480 * 3 / 2);
  EXPECT_NE(generated.out.find("wrote " + raw + " (the noisy frames as raw NV12"),
            std::string::npos)
      << generated.out;
  EXPECT_TRUE(std::filesystem::exists(dir + "/clean.y4m"));

  const host_test::Run again = RunHost({"--out-dir", dir, raw, "640", "480"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find(raw + ": 12 frames of 640 x 480 NV12"), std::string::npos)
      << again.out;
  EXPECT_FALSE(std::filesystem::exists(dir + "/clean.y4m"));
  EXPECT_TRUE(std::filesystem::exists(raw)) << "the file it reads stays";

  const host_test::Run other = RunHost({"--out-dir", dir, TwoFrames(), "64", "48"});
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_FALSE(std::filesystem::exists(raw));
  for (const char* name : {"noisy.y4m", "burst.y4m", "iir.y4m", "compare.png"}) {
    EXPECT_TRUE(std::filesystem::exists(dir + "/" + name)) << name;
  }
}

// The user's own clean.y4m and noisy.nv12 in the folder stay as they are
// after a file run; the generated run's go, but one the user wrote over
// stays.
host_test::Leftovers Leftovers() {
  return {DENOISE_HOST_PROGRAM, {"clean.y4m", "noisy.nv12"}, {TwoFrames(), "64", "48"}};
}

TEST(DenoiseHostFileTest, AFileRunKeepsTheUsersFilesOfTheGeneratedRunsNames) {
  host_test::ExpectUsersFilesStay(Leftovers(), Scratch() + "/mine");
}

TEST(DenoiseHostFileTest, AFileRunRemovesOnlyTheGeneratedRunsFilesUnchanged) {
  host_test::ExpectOnlyItsOwnLeftoversGo(Leftovers(), Scratch() + "/own");
}

}  // namespace
