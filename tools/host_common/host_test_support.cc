/*
 * Runs a host as its own process and checks what it did. RunProgram forks and execs, sending
 * standard output and error to numbered files in one shared scratch directory, then reads them
 * back. RunRefusal and RunInScratch pick the working directory, and ExpectRefused and the leftover
 * checks turn results into gtest expectations. The scratch directory is made on first use and
 * removed by a global environment after all tests.
 */
#include "host_common/host_test_support.h"

#include <fcntl.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace host_test {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// True under GCC's AddressSanitizer or ThreadSanitizer macros or, through __has_feature, Clang's
// address, thread or memory sanitizer; RunProgram then sets no address-space limit.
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

class RemoveScratch : public testing::Environment {
 public:
  void TearDown() override {
    if (!Scratch().empty()) std::filesystem::remove_all(Scratch());
  }
};
// Registered during static initialization, so gtest calls TearDown once after all tests; gtest
// owns the environment object.
const testing::Environment* const kRemoveScratch =
    testing::AddGlobalTestEnvironment(new RemoveScratch);

}  // namespace

const std::string& Scratch() {
  // A function-local static, so mkdtemp runs only on the first call; when it fails the name is
  // empty and TearDown removes nothing.
  static const std::string dir = [] {
    std::string pattern = testing::TempDir() + "host_test_XXXXXX";
    const char* made = mkdtemp(pattern.data());
    return std::string(made != nullptr ? made : "");
  }();
  return dir;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

Run RunProgram(const std::string& program, const std::vector<std::string>& args,
               const RunOptions& options) {
  // Each run writes files of its own.
  static int runs = 0;
  // One counter for all calls gives each run its own files: the third run writes run3.stdout and
  // run3.stderr.
  const std::string base = Scratch() + "/run" + std::to_string(++runs);
  const std::string out_path = base + ".stdout", err_path = base + ".stderr";
  std::vector<std::string> copies = {program};
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (options.address_space_mb > 0 && !kSanitized) {
      // Megabytes to bytes by a shift of 20: 512 MB becomes 536870912 bytes, set as both the soft
      // and hard limit.
      const rlim_t bytes = static_cast<rlim_t>(options.address_space_mb) << 20;
      const rlimit limit = {bytes, bytes};
      setrlimit(RLIMIT_AS, &limit);
    }
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // Status 126 marks a failed chdir and 127 a failed execv, so both reach the test as exit
    // statuses.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    for (const std::string& entry : options.env) putenv(const_cast<char*>(entry.c_str()));
    // A pending alarm survives exec; its signal ends the program.
    if (options.timeout_seconds > 0) alarm(options.timeout_seconds);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Run run;
  int status = 0;
  // Only a normal exit sets status; a signal such as the timeout alarm, or a failed fork or wait,
  // leaves it at -1, and the output files are read regardless.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  run.out = ReadFile(out_path);
  run.err = ReadFile(err_path);
  return run;
}

Run RunRefusal(const std::string& program, const std::vector<std::string>& args,
               RunOptions options) {
  static int dirs = 0;
  // Each call gets a new directory, refusal1, refusal2 and so on, so whatever is listed afterwards
  // came from this run alone.
  options.cwd = Scratch() + "/refusal" + std::to_string(++dirs);
  std::filesystem::create_directories(options.cwd);
  options.timeout_seconds = 60;
  Run run = RunProgram(program, args, options);
  for (const auto& entry : std::filesystem::directory_iterator(options.cwd)) {
    run.left.push_back(entry.path().filename().string());
  }
  return run;
}

Run RunInScratch(const std::string& program, const std::vector<std::string>& args) {
  RunOptions options;
  options.cwd = Scratch();
  return RunProgram(program, args, options);
}

void ExpectRefused(const Run& run, const std::string& program, const Refusal& refusal) {
  EXPECT_EQ(run.status, 2) << run.err;
  // rfind from position 0 tests for a prefix: the line must begin with the program name and a
  // colon.
  EXPECT_EQ(run.err.rfind(program + ": ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(refusal.message), std::string::npos) << run.err;
  EXPECT_EQ(Lines(run.err), 1) << run.err;
  const bool points_to_help = run.err.find("(see " + program + " --help)") != std::string::npos;
  EXPECT_EQ(points_to_help, refusal.usage) << run.err;
  EXPECT_EQ(run.out, "") << "no work is done";
  // left[0] is streamed only when the expectation fails, that is when the list has at least one
  // entry.
  EXPECT_TRUE(run.left.empty()) << "a refused run leaves nothing, not " << run.left[0];
}

namespace {

Run RunInFolder(const Leftovers& host, const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"--out-dir", dir});
  return RunInScratch(host.program, args);
}

}  // namespace

void ExpectUsersFilesStay(const Leftovers& host, const std::string& dir) {
  std::filesystem::create_directories(dir);
  for (const std::string& name : host.names) {
    WriteFile(dir + "/" + name, "the user's own " + name + "\n");
  }
  const Run run = RunInFolder(host, dir, host.file_run);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const std::string& name : host.names) {
    EXPECT_EQ(ReadFile(dir + "/" + name), "the user's own " + name + "\n") << name;
  }
}

void ExpectOnlyItsOwnLeftoversGo(const Leftovers& host, const std::string& dir) {
  // The generated run must leave every listed file, otherwise finding them gone after the file run
  // would prove nothing.
  Run run = RunInFolder(host, dir, {});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const std::string& name : host.names) {
    ASSERT_TRUE(std::filesystem::exists(dir + "/" + name)) << name;
  }
  run = RunInFolder(host, dir, host.file_run);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const std::string& name : host.names) {
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + name)) << name;
  }
  for (const std::string& mine : host.names) {
    SCOPED_TRACE("the user's " + mine);
    run = RunInFolder(host, dir, {});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string bytes = "the user's " + mine + ", written over the generated one\n";
    // A different size makes sure the user's overwrite changes the file's recorded size, not only
    // its bytes.
    ASSERT_NE(std::filesystem::file_size(dir + "/" + mine), bytes.size());
    WriteFile(dir + "/" + mine, bytes);
    run = RunInFolder(host, dir, host.file_run);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string& name : host.names) {
      if (name == mine) {
        EXPECT_EQ(ReadFile(dir + "/" + name), bytes);
      } else {
        EXPECT_FALSE(std::filesystem::exists(dir + "/" + name)) << name;
      }
    }
  }
}

bool ReadPng(const std::string& path, Png* png) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Setting the format after the header is read asks libpng for 8-bit RGB whatever the file holds;
  // PNG_IMAGE_SIZE then gives width x height x 3 bytes, and a row stride of 0 means packed rows.
  image.format = PNG_FORMAT_RGB;
  png->width = static_cast<int>(image.width);
  png->height = static_cast<int>(image.height);
  png->rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, png->rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  return true;
}

}  // namespace host_test
