// The run command (scripts/run.sh) as a user meets it: a road it does not
// know is refused with the list of roads before anything is built, --help
// lists every road with every option its host takes, nothing is printed
// for configuring and building when the build is up to date, and a road's
// files go under <build>/<host>_out/ wherever it is run from.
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
  for (const char* road : {"denoize", "hdr", "frames.nv12", "--out-dir"}) {
    SCOPED_TRACE(road);
    const host_test::Run run = RunScript({road, "1920", "1080"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "run.sh: '" + std::string(road) +
                           "' is not a road; the roads are ae, denoise and hdrnet (see bash "
                           "scripts/run.sh --help)\n");
  }
}

// Every option a host's --help names appears in run.sh --help under its
// road.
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
}

// With the build up to date a road's help is all there is to read.
TEST(RunCommandTest, QuietWhenNothingChanged) {
  const host_test::Run run = RunScript({"hdrnet", "--help"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("usage: hdrnet_host", 0), 0u) << run.out;
  EXPECT_EQ(run.err, "");
}

// Run from elsewhere, with arguments: the files go under the build's
// <host>_out, not into the working directory.
TEST(RunCommandTest, FilesGoUnderTheBuild) {
  const std::string work = Scratch() + "/work";
  std::filesystem::create_directories(work);
  const std::string frames = work + "/flat.nv12";
  host_test::WriteFile(frames, std::string(2 * 128 * 96 * 3 / 2, 'x'));
  const std::string out = std::string(BUILD_DIR) + "/denoise_host_out";
  std::filesystem::remove(out + "/noisy.y4m");
  std::filesystem::remove(std::string(BUILD_DIR) + "/ae_host_out/flat.png");
  host_test::RunOptions options;
  options.cwd = work;
  options.env = kEnvironment;
  for (const char* road : {"denoise", "ae"}) {
    SCOPED_TRACE(road);
    const host_test::Run run =
        host_test::RunProgram("/bin/bash", {RUN_SCRIPT, road, frames, "128", "96"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
  }
  EXPECT_TRUE(std::filesystem::exists(out + "/noisy.y4m"));
  EXPECT_TRUE(std::filesystem::exists(std::string(BUILD_DIR) + "/ae_host_out/flat.png"));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(work)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"flat.nv12"});
}

}  // namespace
