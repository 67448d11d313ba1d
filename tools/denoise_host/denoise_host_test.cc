// Runs the denoiser's sample host as a user would: a command line it
// cannot run is refused with one line pointing to --help, an output
// directory it cannot write in before any work, its files go where --help
// says, and it prints each road's time per frame.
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

// "@file" in the arguments stands for two flat frames.
using BadCase = host_test::Refusal;

class DenoiseHostRefusesTest : public testing::TestWithParam<BadCase> {};

TEST_P(DenoiseHostRefusesTest, RefusesWithOneLineAndStatus2BeforeAnyWork) {
  std::vector<std::string> args;
  for (const std::string& a : GetParam().args) {
    args.push_back(a.rfind("@file", 0) == 0 ? TwoFrames() + a.substr(5) : a);
  }
  host_test::ExpectRefused(RunHost(args), "denoise_host", GetParam());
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
        BadCase{"OutDirUnderAFile", {"--out-dir", "@file/out"}, "cannot create the directory",
                false}),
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

}  // namespace
