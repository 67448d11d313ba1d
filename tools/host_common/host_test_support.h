// What the tests of the sample camera services share: running a program as
// a user would (arguments, working directory, an address-space limit) and
// reading what it wrote.
//
//   const host_test::Run run = host_test::RunProgram(DENOISE_HOST_PROGRAM, {"--help"});
//   EXPECT_EQ(run.status, 0);
#ifndef VEXA_TOOLS_HOST_COMMON_HOST_TEST_SUPPORT_H_
#define VEXA_TOOLS_HOST_COMMON_HOST_TEST_SUPPORT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace host_test {

struct Run {
  int status = -1;  // exit status, or -1 when the program did not exit
  std::string out;
  std::string err;
  // RunRefusal: what the program left in the empty directory it ran in.
  std::vector<std::string> left;
};

struct RunOptions {
  // The working directory; empty: the test's own.
  std::string cwd;
  // With a value above 0 the program may map no more than that many MB
  // (not under a sanitizer, whose runtime reserves terabytes up front).
  long address_space_mb = 0;
  // "NAME=VALUE" entries set for the program.
  std::vector<std::string> env;
  // With a value above 0 the program is killed after that many seconds (it
  // then did not exit), so that one that blocks fails its test.
  unsigned timeout_seconds = 0;
};

// Runs `program` with `args` and waits for it.
Run RunProgram(const std::string& program, const std::vector<std::string>& args,
               const RunOptions& options = {});

// RunProgram in a new empty directory (options.cwd is ignored), where a
// host's default output directory then lies, killed after a minute;
// `left` names what the program left there.
Run RunRefusal(const std::string& program, const std::vector<std::string>& args,
               RunOptions options = {});

// A command line or file a host must refuse: one line on standard error
// naming the problem, exit status 2, nothing on standard output and, run
// through RunRefusal, nothing left in its working directory (checked before
// any work, before a folder is made or a line printed).
struct Refusal {
  const char* name;               // the test case's name
  std::vector<std::string> args;  // "@..." names a file of the test's own
  const char* message;            // a part of the one line
  bool usage;                     // a command line: the line points to --help
};

// Checks that `run` of the program named `program` ("ae_host") refused as
// `refusal` says.
void ExpectRefused(const Run& run, const std::string& program, const Refusal& refusal);

// The test case names of a table of refusals.
struct RefusalName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return info.param.name;
  }
};

// RunProgram in the scratch directory, where a host's default output
// directory then lies.
Run RunInScratch(const std::string& program, const std::vector<std::string>& args);

// The test program's scratch directory, made once and removed when the
// tests end.
const std::string& Scratch();

// A host whose file run removes the generated run's own files from its
// output folder (denoise_host, hdrnet_host): only those its record shows
// it wrote, unchanged since.
struct Leftovers {
  std::string program;                // the host's path
  std::vector<std::string> names;     // every name a file run removes
  std::vector<std::string> file_run;  // a file run's arguments after --out-dir DIR
};

// The user's own files of every name in `names`, put in `dir` by the test
// (the host never wrote them, and no record of the host's lists them),
// are byte for byte the same after a file run in `dir`.
void ExpectUsersFilesStay(const Leftovers& host, const std::string& dir);

// In `dir`, a generated run then a file run: the generated run's files of
// `names` are gone. Then, for each name, a generated run, the user's file
// written over that one (other bytes, another size), a file run: the
// user's file stays as the user wrote it, the others are gone.
void ExpectOnlyItsOwnLeftoversGo(const Leftovers& host, const std::string& dir);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// The number of lines of `text`.
int Lines(const std::string& text);

// An 8-bit RGB PNG as read back; false when `path` is not one.
struct Png {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};
bool ReadPng(const std::string& path, Png* png);

}  // namespace host_test

#endif  // VEXA_TOOLS_HOST_COMMON_HOST_TEST_SUPPORT_H_
