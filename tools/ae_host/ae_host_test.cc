// Runs the sample host as a user would, on small generated NV12 files:
// every unusable command line or file is refused with a message naming the
// problem and exit status 2 before anything is allocated or loaded, and
// each option of a file's capture changes what is metered.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Sanitizer runtimes reserve terabytes of address space up front; under
// them the address-space limit is left off.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct HostRun {
  int status = -1;  // exit status, or -1 when the program did not exit
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The test's scratch directory, made once and removed when the tests end.
const std::string& Scratch() {
  static const std::string dir = [] {
    std::string pattern = testing::TempDir() + "ae_host_test_XXXXXX";
    const char* made = mkdtemp(pattern.data());
    return std::string(made != nullptr ? made : "");
  }();
  return dir;
}

class RemoveScratch : public testing::Environment {
 public:
  void TearDown() override {
    if (!Scratch().empty()) std::filesystem::remove_all(Scratch());
  }
};
const testing::Environment* const kRemoveScratch =
    testing::AddGlobalTestEnvironment(new RemoveScratch);

// Runs ae_host with `args`; with `address_space_mb` > 0 the program may map
// no more than that, so an allocation sized by the command line instead of
// the file would fail it.
HostRun RunHost(const std::vector<std::string>& args, long address_space_mb = 0) {
  const std::string out_path = Scratch() + "/stdout", err_path = Scratch() + "/stderr";
  std::vector<char*> argv;
  std::string program = AE_HOST_PROGRAM;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (address_space_mb > 0 && !kSanitized) {
      const rlimit limit = {static_cast<rlim_t>(address_space_mb) << 20,
                            static_cast<rlim_t>(address_space_mb) << 20};
      setrlimit(RLIMIT_AS, &limit);
    }
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    unsetenv("VEXA_KAVO_LIBRARY");
    execv(argv[0], argv.data());
    _exit(127);
  }
  HostRun run;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  run.out = ReadFile(out_path);
  run.err = ReadFile(err_path);
  return run;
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
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

struct BadCase {
  const char* name;
  std::vector<std::string> args;  // "@name" stands for the scratch file name
  const char* message;            // a part of the one stderr line
};

class AeHostRefusesTest : public testing::TestWithParam<BadCase> {};

TEST_P(AeHostRefusesTest, RefusesWithAMessageAndStatus2BeforeAllocating) {
  WriteNv12("one.nv12", 128, 96, 1);
  WriteNv12("partial.nv12", 128, 96, 1, 10);
  WriteNv12("small.nv12", 32, 32, 1);
  WriteNv12("wide.nv12", 640, 96, 1);
  WriteNv12("empty.nv12", 128, 96, 0);
  std::vector<std::string> args;
  for (const std::string& a : GetParam().args) {
    args.push_back(a == "@dir" ? Scratch() : a[0] == '@' ? Scratch() + "/" + a.substr(1) : a);
  }
  // 256 MB of address space holds the program with room to spare, but not
  // a frame sized from the command line (100000 x 100000 is 15 GB).
  const HostRun run = RunHost(args, /*address_space_mb=*/256);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.err.rfind("ae_host: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(run.out, "") << "nothing is metered or printed";
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, AeHostRefusesTest,
    testing::Values(
        BadCase{"WidthWithLetters", {"@one.nv12", "1920abc", "96"},
                "WIDTH '1920abc' is not a whole number"},
        BadCase{"HeightWithDecimals", {"@one.nv12", "128", "96.0"},
                "HEIGHT '96.0' is not a whole number"},
        BadCase{"NegativeWidth", {"@one.nv12", "-128", "96"}, "WIDTH '-128' is not a whole number"},
        BadCase{"WidthBeyondInt", {"@one.nv12", "99999999999", "96"},
                "WIDTH '99999999999' is not a whole number"},
        BadCase{"OddWidth", {"@one.nv12", "127", "96"}, "127 x 96: NV12 frames need an even"},
        BadCase{"BelowTheMeterableSize", {"@small.nv12", "32", "32"},
                "32 x 32 is below what the service can meter here: at least 64 x 48"},
        BadCase{"SidesTooFarApart", {"@wide.nv12", "640", "96"},
                "640 x 96: the service cannot meter sides more than 4 times apart"},
        BadCase{"PartialFrame", {"@partial.nv12", "128", "96"},
                "partial.nv12 holds 18442 bytes, not a whole number of 128 x 96 NV12 frames "
                "(18432 bytes each: 1 frames and 10 bytes over)"},
        BadCase{"FrameLargerThanTheFile", {"@one.nv12", "100000", "100000"},
                "one.nv12 holds 18432 bytes, less than one 100000 x 100000 NV12 frame "
                "(15000000000 bytes)"},
        BadCase{"EmptyFile", {"@empty.nv12", "128", "96"}, "empty.nv12 is empty"},
        BadCase{"MissingFile", {"@none.nv12", "128", "96"}, "cannot open"},
        BadCase{"Directory", {"@dir", "128", "96"}, "is not a regular file"},
        BadCase{"ZeroExposure", {"--exposure-ms", "0", "@one.nv12", "128", "96"},
                "--exposure-ms '0' is not a positive number of milliseconds"},
        BadCase{"ExposureWithUnit", {"--exposure-ms", "10ms", "@one.nv12", "128", "96"},
                "--exposure-ms '10ms' is not a positive number"},
        BadCase{"NanExposure", {"--exposure-ms", "nan", "@one.nv12", "128", "96"},
                "--exposure-ms 'nan' is not a positive number"},
        BadCase{"GainBelowOne", {"--gain", "0.5", "@one.nv12", "128", "96"},
                "--gain '0.5' is not a number of at least 1"},
        BadCase{"FaceOutsideTheFrame", {"--face", "0.2,0.2,1.5,0.6", "@one.nv12", "128", "96"},
                "--face '0.2,0.2,1.5,0.6' is not LEFT,TOP,RIGHT,BOTTOM"},
        BadCase{"FaceInsideOut", {"--face", "0.6,0.2,0.4,0.6", "@one.nv12", "128", "96"},
                "--face '0.6,0.2,0.4,0.6' is not"},
        BadCase{"FaceWithThreeEdges", {"--face", "0.1,0.2,0.3", "@one.nv12", "128", "96"},
                "--face '0.1,0.2,0.3' is not"},
        BadCase{"ZeroFrameLimit", {"--max-frames", "0", "@one.nv12", "128", "96"},
                "--max-frames '0' is not a whole number of at least 1"},
        BadCase{"UnknownOption", {"--exposure", "10", "@one.nv12", "128", "96"},
                "unknown option '--exposure'"},
        BadCase{"OptionWithoutValue", {"@one.nv12", "128", "96", "--gain"},
                "--gain needs a value"},
        BadCase{"CaptureOptionsWithoutAFile", {"--gain", "2"}, "describe a file"},
        BadCase{"PicturesOfAFile", {"--out-dir", "@pictures", "@one.nv12", "128", "96"},
                "--out-dir draws the built-in scenes"},
        BadCase{"TwoOfThreeArguments", {"@one.nv12", "128"}, "give NV12_FILE WIDTH HEIGHT"},
        BadCase{"LibraryNotFound",
                {"--library", "/nonexistent/libvexa_kavo.so.1", "@one.nv12", "128", "96"},
                "cannot load /nonexistent/libvexa_kavo.so.1"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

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
  const HostRun run = RunHost({path, "128", "96"});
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
  const HostRun run = RunHost({"--max-frames", "2", path, "128", "96"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("3 frames of 128 x 96 NV12; metering 2"), std::string::npos) << run.out;
  EXPECT_EQ(FileRows(run.out).size(), 2u) << run.out;
}

// The same pixels captured at 4 times the TET show a 4 times darker scene:
// both roads answer with longer exposures.
TEST(AeHostFileTest, ExposureAndGainAreTheFramesCapture) {
  const std::string path = WriteNv12("one.nv12", 128, 96, 1);
  const HostRun base = RunHost({path, "128", "96"});
  const HostRun longer = RunHost({"--exposure-ms", "20", "--gain", "2", path, "128", "96"});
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
  const HostRun without = RunHost({path, "128", "96"});
  // A face on the dark half asks for more light.
  const HostRun with = RunHost({"--face", "0.1,0.3,0.4,0.7", path, "128", "96"});
  ASSERT_EQ(with.status, 0) << with.err;
  EXPECT_NE(with.out.find("face: left 0.1 top 0.3 right 0.4 bottom 0.7"), std::string::npos)
      << with.out;
  const std::vector<Row> a = FileRows(without.out), b = FileRows(with.out);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_NE(b[0].grid_short, a[0].grid_short) << with.out;
}

TEST(AeHostFileTest, ClampedAndRefusedAnswersAreMarked) {
  // Black frames want far more light than the device has: the statistics
  // road's answer sits at the top of the range.
  const std::string black = Scratch() + "/black.nv12";
  std::ofstream(black, std::ios::binary)
      << std::string(128 * 96, '\0') << std::string(128 * 96 / 2, static_cast<char>(128));
  const HostRun dark = RunHost({black, "128", "96"});
  ASSERT_EQ(dark.status, 0) << dark.err;
  EXPECT_NE(dark.out.find("1000.000*  1000.000*"), std::string::npos) << dark.out;
  // A capture whose TET overflows is refused by the service: the rows say
  // so instead of printing zeros, and the exit status is 1.
  const HostRun refused = RunHost({"--exposure-ms", "3e38", "--gain", "2", black, "128", "96"});
  EXPECT_EQ(refused.status, 1) << refused.err;
  const std::vector<Row> rows = FileRows(refused.out);
  ASSERT_EQ(rows.size(), 1u) << refused.out;
  EXPECT_TRUE(rows[0].refused) << refused.out;
  EXPECT_EQ(refused.out.find("0.000"), std::string::npos) << refused.out;
}

TEST(AeHostHelpTest, DescribesFormatOptionsAndExitCodes) {
  const HostRun run = RunHost({"--help"});
  EXPECT_EQ(run.status, 0);
  for (const char* part : {"NV12_FILE WIDTH HEIGHT", "WIDTH*HEIGHT*3/2", "Assumptions:",
                           "--exposure-ms MS", "--gain G", "--face L,T,R,B", "--max-frames N",
                           "--out-dir DIR", "(default 10)", "Exit status:"}) {
    EXPECT_NE(run.out.find(part), std::string::npos) << part;
  }
}

// The built-in scenes: a summary per scene and one PNG picture each.
TEST(AeHostScenesTest, SummariesAndPictures) {
  const std::string dir = Scratch() + "/pictures";
  const HostRun run = RunHost({"--out-dir", dir});
  ASSERT_EQ(run.status, 0) << run.err;
  size_t summaries = 0;
  for (size_t at = 0; (at = run.out.find("mean |err| in stops", at)) != std::string::npos; ++at) {
    ++summaries;
  }
  EXPECT_EQ(summaries, 5u) << run.out;
  for (const char* name : {"grey_card", "backlit_window", "sunset", "night_street", "portrait"}) {
    const std::string path = dir + "/" + name + ".png";
    EXPECT_NE(run.out.find(path), std::string::npos) << run.out;
    const std::string png = ReadFile(path);
    ASSERT_GT(png.size(), 24u) << path;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << path;
    // IHDR: 2 panels of 320 and 3 gaps across, 3 panels of 180 and 4 gaps down.
    auto be32 = [&](size_t at) {
      return (static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24) |
             (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 1])) << 16) |
             (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 2])) << 8) |
             static_cast<uint32_t>(static_cast<uint8_t>(png[at + 3]));
    };
    EXPECT_EQ(be32(16), 658u) << path;
    EXPECT_EQ(be32(20), 564u) << path;
  }
}

}  // namespace
