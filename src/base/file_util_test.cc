/*
 * Tests embedded-file lookup against two build-generated tables, and whole-file reads against
 * files in a scratch directory made for each test. The lookup tests check exact, case-sensitive
 * matching with no path handling, first match among duplicate names, and each entry's size,
 * terminator and digest. The read tests cover varied contents, a missing file, failures injected
 * through the size query, a directory, and permission cases run inside RunUnprivilegedChild,
 * skipped where privileges cannot be dropped.
 */
#include "base/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "absl/status/status.h"
#include "base/unprivileged_child_for_test.h"
#include "base_testdata.h"
#include "namespaced_testdata.h"

namespace vexa {
namespace {

TEST(GetContentsTest, MatchesWholeNamesOnly) {
  const FileToc* toc = base_testdata_create();
  // A null contents field means the lookup must return null data and size 0, the form GetContents
  // gives for not found.
  struct Case {
    const char* name;
    const char* contents;  // null: not found
  } cases[] = {
      {"hello.txt", "hello\n"},  // the first of the two hello.txt entries
      {"hello.tx", "hello.tx"},
      {"empty.txt", ""},
      {"hello", nullptr},
      {"hello.txt2", nullptr},
      {"HELLO.TXT", nullptr},
      {"testdata/hello.txt", nullptr},
      {"dup/hello.txt", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const absl::string_view found = GetContents(toc, c.name);
    if (c.contents == nullptr) {
      EXPECT_EQ(found.data(), nullptr) << c.name;
      EXPECT_EQ(found.size(), 0u) << c.name;
    } else {
      EXPECT_NE(found.data(), nullptr) << c.name;
      EXPECT_EQ(found, c.contents) << c.name;
    }
  }
}

TEST(GetContentsTest, EmptyAndNullTables) {
  // A table holding only its terminator matches nothing, not even the empty name.
  const FileToc empty[] = {{nullptr, nullptr, 0, {0}}};
  EXPECT_EQ(GetContents(empty, "hello.txt").data(), nullptr);
  EXPECT_EQ(GetContents(empty, "").data(), nullptr);
  EXPECT_EQ(GetContents(nullptr, "hello.txt").data(), nullptr);
  // An entry with an empty name is found by the empty name only.
  const FileToc unnamed[] = {{"", "x", 1, {0}}, {nullptr, nullptr, 0, {0}}};
  EXPECT_EQ(GetContents(unnamed, ""), "x");
  EXPECT_EQ(GetContents(unnamed, "x").data(), nullptr);
}

TEST(EmbeddedTableTest, NamespacedTableIsItsOwn) {
  const FileToc* toc = testing::namespaced_testdata_create();
  // Different pointers show the namespaced table is a separate table; it holds hello.tx but no
  // hello.txt.
  ASSERT_NE(toc, base_testdata_create());
  EXPECT_EQ(GetContents(toc, "hello.tx"), "hello.tx");
  EXPECT_EQ(GetContents(toc, "hello.txt").data(), nullptr);
}

TEST(EmbeddedTableTest, EntriesCarrySizeDigestAlignmentAndTerminator) {
  struct Expected {
    const char* name;
    std::string contents;
    unsigned char md5[16];
  } expected[] = {
      {"hello.txt", "hello\n",
       {0xb1, 0x94, 0x6a, 0xc9, 0x24, 0x92, 0xd2, 0x34, 0x7c, 0x62, 0x35, 0xb4,
        0xd2, 0x61, 0x11, 0x84}},
      {"empty.txt", "",
       {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04, 0xe9, 0x80, 0x09, 0x98,
        0xec, 0xf8, 0x42, 0x7e}},
      {"hello.tx", "hello.tx", {}},
      {"hello.txt", "second copy\n", {}},
  };
  const FileToc* toc = base_testdata_create();
  int i = 0;
  for (; toc[i].name != nullptr; ++i) {
    ASSERT_LT(i, 4);
    const FileToc& entry = toc[i];
    const Expected& want = expected[i];
    EXPECT_STREQ(entry.name, want.name);
    ASSERT_NE(entry.data, nullptr);
    EXPECT_EQ(std::string(entry.data, entry.size), want.contents) << i;
    // The byte just past size must be NUL, which lets text entries serve as C strings.
    EXPECT_EQ(entry.data[entry.size], '\0') << i;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(entry.data) % 4, 0u) << i;
    // Only the first two expected entries list a digest; the others are checked by contents alone.
    if (i < 2) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.md5digest), 16),
                std::string(reinterpret_cast<const char*>(want.md5), 16))
          << i;
    }
  }
  EXPECT_EQ(i, 4);
  EXPECT_EQ(toc[i].data, nullptr);
  EXPECT_EQ(toc[i].size, 0u);
}

// A scratch directory removed with its contents at the end of each test.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place with a unique name and creates the directory with
    // mode 0700.
    char pattern[] = "/tmp/vexa_file_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Others (the unprivileged child) may look inside.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  }
  void TearDown() override {
    // Removes the directory and everything written into it through the shell.
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string Write(const std::string& name, const std::string& contents) {
    const std::string path = dir_ + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    // A failed open is recorded as a test failure, but the path is still returned so the caller's
    // own checks also fail.
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
      std::fwrite(contents.data(), 1, contents.size(), file);
      std::fclose(file);
    }
    return path;
  }

  std::string dir_;
};

TEST_F(FileTest, LoadsWholeFiles) {
  std::string binary(70000, '\0');
  // Because 7 and 256 share no factor, i × 7 cycles through every byte value, NUL included, and
  // the file exceeds 65536 bytes.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
  const std::string cases[] = {"", "x", "two\nlines\n", binary};
  int n = 0;
  for (const std::string& contents : cases) {
    const std::string path = Write("f" + std::to_string(n++), contents);
    const absl::StatusOr<std::string> loaded = LoadFileToString(path);
    ASSERT_TRUE(loaded.ok()) << loaded.status();
    EXPECT_EQ(*loaded, contents);
    EXPECT_EQ(FileSize(path), static_cast<int64_t>(contents.size()));
  }
}

TEST_F(FileTest, MissingFileIsNotFound) {
  const std::string path = dir_ + "/missing.pb";
  const absl::StatusOr<std::string> loaded = LoadFileToString(path);
  EXPECT_EQ(loaded.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(loaded.status().message(), "Could not open file stream [" + path + "]");
  EXPECT_EQ(FileSize(path), -1);
}

// The size query on the opened file is replaced to reach the failures that
// follow a successful open.
int64_t FailedSize(int fd) { return -1; }
int64_t StaleSize(int fd) { return 1000; }  // the file has since shrunk
// The huge size fails either the max_size check or the allocation; both give the same "too large"
// status.
int64_t HugeSize(int fd) { return std::numeric_limits<int64_t>::max(); }

TEST_F(FileTest, FailuresAfterOpening) {
  const std::string path = Write("model.pb", "short");
  struct Case {
    file_internal::DescriptorSizeFn size_query;
    absl::StatusCode code;
    std::string message;
  } cases[] = {
      {&FailedSize, absl::StatusCode::kPermissionDenied,
       "Could not get file size [" + path + "]"},
      {&StaleSize, absl::StatusCode::kResourceExhausted,
       "Not all bytes could be read [" + path + "]"},
      {&HugeSize, absl::StatusCode::kResourceExhausted,
       "File too large to load [" + path + "]"},
  };
  // StaleSize claims 1000 bytes for a 5-byte file, so ReadFully stops at 5 and the short read is
  // reported.
  for (const Case& c : cases) {
    const absl::StatusOr<std::string> loaded =
        file_internal::LoadFileToStringWithSizeQuery(path, c.size_query);
    EXPECT_EQ(loaded.status().code(), c.code);
    EXPECT_EQ(loaded.status().message(), c.message);
  }
}

TEST_F(FileTest, DirectoryCannotBeReadWhole) {
  // A directory opens, but reading its reported size fails.
  if (FileSize(dir_) <= 0) GTEST_SKIP() << "directory reports no size here";
  const absl::StatusOr<std::string> loaded = LoadFileToString(dir_);
  EXPECT_EQ(loaded.status().code(), absl::StatusCode::kResourceExhausted);
  EXPECT_EQ(loaded.status().message(),
            "Not all bytes could be read [" + dir_ + "]");
}

TEST_F(FileTest, UnreadableFileIsNotFoundAndHiddenFileHasNoSize) {
  const std::string unreadable = Write("secret.pb", "1234");
  // Mode 0 removes read permission for all users, but a privileged process could still open the
  // file, hence the checks run in the child.
  ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
  const std::string hidden_dir = dir_ + "/private";
  // Mode 0700 denies other users search permission, so the child cannot even stat the file inside.
  ASSERT_EQ(mkdir(hidden_dir.c_str(), 0700), 0);
  const std::string hidden = Write("private/model.pb", "abc");

  // The lambda reports through its boolean result and stderr messages; the call returns a
  // ChildOutcome, compared below.
  const ChildOutcome outcome = RunUnprivilegedChild([&] {
    bool ok = true;
    const absl::StatusOr<std::string> loaded = LoadFileToString(unreadable);
    if (loaded.status().code() != absl::StatusCode::kNotFound ||
        loaded.status().message() !=
            "Could not open file stream [" + unreadable + "]") {
      std::fprintf(stderr, "unreadable file: %s\n",
                   loaded.status().ToString().c_str());
      ok = false;
    }
    // The size needs no read permission, only search permission on the way.
    if (FileSize(unreadable) != 4) {
      std::fprintf(stderr, "size of unreadable file: %lld\n",
                   static_cast<long long>(FileSize(unreadable)));
      ok = false;
    }
    if (FileSize(hidden) != -1) {
      std::fprintf(stderr, "size behind a closed directory: %lld\n",
                   static_cast<long long>(FileSize(hidden)));
      ok = false;
    }
    return ok;
  });
  // Where privileges cannot be dropped the permission checks would prove nothing, so the test is
  // skipped instead of failed.
  if (outcome == ChildOutcome::kCannotDropPrivileges) {
    GTEST_SKIP() << "cannot run as an unprivileged user here";
  }
  EXPECT_EQ(outcome, ChildOutcome::kPassed);
}

}  // namespace
}  // namespace vexa
