// The run command (scripts/run.sh) as a user meets it: a road it does not
// know (or an empty one, or --help with more) is refused in one line before
// anything is built, --help lists every road with every option its host
// takes, nothing is printed for configuring and building when the build is
// up to date, a road's files go under <host>_out/ in one place wherever it
// is run from, and the generated runs write the file roads' first inputs.
// The roads run here write under the test's own scratch directory
// (VEXA_OUT_DIR), never into the build's <host>_out folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host_common/host_test_support.h"

namespace {

using host_test::Scratch;

// This build, as it is: no configuring arguments of the caller's.
const std::vector<std::string> kEnvironment = {"VEXA_BUILD_DIR=" BUILD_DIR, "VEXA_CMAKE_ARGS="};

host_test::Run RunScript(const std::vector<std::string>& args) {
  host_test::RunOptions options;
  options.cwd = Scratch();
  options.env = kEnvironment;
  std::vector<std::string> bash_args = {RUN_SCRIPT};
  bash_args.insert(bash_args.end(), args.begin(), args.end());
  return host_test::RunProgram("/bin/bash", bash_args, options);
}

TEST(RunCommandTest, UnknownRoadsAreRefusedWithTheRoads) {
  for (const char* road : {"denoize", "hdr", "frames.nv12", "--out-dir", ""}) {
    SCOPED_TRACE(road);
    const host_test::Run run = RunScript({road, "1920", "1080"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "run.sh: '" + std::string(road) +
                           "' is not a road; the roads are ae, denoise and hdrnet (see bash "
                           "scripts/run.sh --help)\n");
  }
}

TEST(RunCommandTest, HelpTakesNoArguments) {
  const host_test::Run run = RunScript({"--help", "extra"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "run.sh: --help takes no arguments, not 'extra' (see bash scripts/run.sh "
                     "--help)\n");
}

// Every option a host's --help names appears in run.sh --help under its
// road; by default the files go under the build.
TEST(RunCommandTest, HelpListsTheRoadsAndTheirOptions) {
  const host_test::Run run = RunScript({"--help"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::regex option("--[a-z][a-z-]+");
  for (const auto& [road, program] :
       {std::pair<std::string, std::string>{"ae", AE_HOST_PROGRAM},
        {"denoise", DENOISE_HOST_PROGRAM},
        {"hdrnet", HDRNET_HOST_PROGRAM}}) {
    SCOPED_TRACE(road);
    // The road's entry: its line and the deeper indented ones after it.
    std::string entry;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("  " + road + " ", 0) == 0) {
        entry = line;
      } else if (!entry.empty() && line.rfind("    ", 0) == 0) {
        entry += line;
      } else if (!entry.empty()) {
        break;
      }
    }
    ASSERT_NE(entry, "") << run.out;
    const std::string help = host_test::RunProgram(program, {"--help"}).out;
    std::set<std::string> options;
    for (std::sregex_iterator i(help.begin(), help.end(), option), e; i != e; ++i) {
      options.insert(i->str());
    }
    options.erase("--help");
    EXPECT_FALSE(options.empty()) << help;
    for (const std::string& o : options) EXPECT_NE(entry.find(o), std::string::npos) << o;
  }
  EXPECT_NE(run.out.find("its files under " BUILD_DIR "/<host>_out/"), std::string::npos)
      << run.out;
}

// With the build up to date a road's help is all there is to read.
TEST(RunCommandTest, QuietWhenNothingChanged) {
  const host_test::Run run = RunScript({"hdrnet", "--help"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("usage: hdrnet_host", 0), 0u) << run.out;
  EXPECT_EQ(run.err, "");
}

// Run from elsewhere, with arguments: the files go under <host>_out in one
// place (here VEXA_OUT_DIR, the build by default), not into the working
// directory.
TEST(RunCommandTest, FilesGoUnderOnePlace) {
  const std::string work = Scratch() + "/work";
  const std::string outs = Scratch() + "/outs";
  std::filesystem::create_directories(work);
  const std::string frames = work + "/flat.nv12";
  host_test::WriteFile(frames, std::string(2 * 128 * 96 * 3 / 2, 'x'));
  host_test::RunOptions options;
  options.cwd = work;
  options.env = kEnvironment;
  options.env.push_back("VEXA_OUT_DIR=" + outs);
  for (const char* road : {"denoise", "ae"}) {
    SCOPED_TRACE(road);
    const host_test::Run run =
        host_test::RunProgram("/bin/bash", {RUN_SCRIPT, road, frames, "128", "96"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
  }
  EXPECT_TRUE(std::filesystem::exists(outs + "/denoise_host_out/noisy.y4m"));
  // The record of what the run wrote lies beside its files.
  EXPECT_TRUE(std::filesystem::exists(outs + "/denoise_host_out/denoise_host.written"));
  EXPECT_TRUE(std::filesystem::exists(outs + "/ae_host_out/flat.png"));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(work)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"flat.nv12"});
}

// The README's way to a first input for each file road: the denoise road's
// generated run writes noisy.nv12, which the ae and denoise roads read;
// the hdrnet road's writes scene.pfm, which it reads.
TEST(RunCommandTest, GeneratedRunsWriteTheFileRoadsFirstInputs) {
  const std::string outs = Scratch() + "/first";
  host_test::RunOptions options;
  options.cwd = Scratch();
  options.env = kEnvironment;
  options.env.push_back("VEXA_OUT_DIR=" + outs);
  auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> bash_args = {RUN_SCRIPT};
    bash_args.insert(bash_args.end(), args.begin(), args.end());
    return host_test::RunProgram("/bin/bash", bash_args, options);
  };
  const std::string nv12 = outs + "/denoise_host_out/noisy.nv12";
  const std::string pfm = outs + "/hdrnet_host_out/scene.pfm";

  host_test::Run r = run({"denoise"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run({"ae", nv12, "640", "480"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("12 frames of 640 x 480 NV12; metering 12"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::exists(outs + "/ae_host_out/noisy.png"));
  r = run({"denoise", nv12, "640", "480"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(nv12 + ": 12 frames of 640 x 480 NV12"), std::string::npos) << r.out;

  r = run({"hdrnet"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run({"hdrnet", pfm});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("scene: " + pfm + ", 1280 x 720"), std::string::npos) << r.out;
}

}  // namespace
