// The record of what a sample camera service wrote in its folder: a
// leftover goes only while it is the very file the tool wrote, unchanged
// (same device, inode, size and modification time to the nanosecond); a
// file of the same name that is anything else stays, and so does every
// file when the record is missing, malformed, too long, another program's,
// a symlink or not a regular file.
#include "host_common/output_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

using host_common::OutputRecord;

class OutputRecordTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "output_record_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& name) const {
    struct stat st;
    return lstat(Path(name).c_str(), &st) == 0;
  }
  // Sets the file's modification time to `mtime_ns`.
  void SetMtime(const std::string& name, int64_t mtime_ns) const {
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(mtime_ns / 1000000000),
                                static_cast<long>(mtime_ns % 1000000000)}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  OutputRecord::Identity Identity(const std::string& name) const {
    OutputRecord::Identity id;
    EXPECT_TRUE(OutputRecord::Lstat(Path(name), &id)) << name;
    return id;
  }

  // The tool's run: writes scene.pfm and records it.
  OutputRecord::Identity ToolWritesScene() const {
    Write("scene.pfm", "the tool's scene");
    OutputRecord(dir_, "hdrnet_host").Wrote("scene.pfm");
    return Identity("scene.pfm");
  }
  // A later file run of the tool.
  void FileRun(const char* input = nullptr) const {
    OutputRecord(dir_, "hdrnet_host").RemoveLeftovers({"scene.pfm"}, input);
  }

  std::string dir_;
};

TEST_F(OutputRecordTest, TheToolsOwnUnchangedFileGoes) {
  ToolWritesScene();
  FileRun();
  EXPECT_FALSE(Exists("scene.pfm"));
}

TEST_F(OutputRecordTest, WithoutARecordNothingGoes) {
  Write("scene.pfm", "the user's scene");
  FileRun();
  EXPECT_EQ(Read("scene.pfm"), "the user's scene");
}

// Same name, same size, same modification time: another inode (the user
// moved a file of their own there).
TEST_F(OutputRecordTest, SameNameOtherInodeStays) {
  const OutputRecord::Identity tool = ToolWritesScene();
  Write("mine", "the user's scene");  // as long as the tool's
  SetMtime("mine", tool.mtime_ns);
  std::filesystem::rename(Path("mine"), Path("scene.pfm"));
  const OutputRecord::Identity now = Identity("scene.pfm");
  ASSERT_EQ(now.size, tool.size);
  ASSERT_EQ(now.mtime_ns, tool.mtime_ns);
  ASSERT_NE(now.ino, tool.ino);
  FileRun();
  EXPECT_EQ(Read("scene.pfm"), "the user's scene");
}

// Same inode and modification time, another size (written over in place,
// the time set back).
TEST_F(OutputRecordTest, SameInodeOtherSizeStays) {
  const OutputRecord::Identity tool = ToolWritesScene();
  Write("scene.pfm", "the user's longer scene");
  SetMtime("scene.pfm", tool.mtime_ns);
  ASSERT_EQ(Identity("scene.pfm").ino, tool.ino);
  FileRun();
  EXPECT_EQ(Read("scene.pfm"), "the user's longer scene");
}

// Same inode and size, a modification time one nanosecond later.
TEST_F(OutputRecordTest, SameInodeAndSizeOtherTimeStays) {
  const OutputRecord::Identity tool = ToolWritesScene();
  Write("scene.pfm", "the user's scene");
  SetMtime("scene.pfm", tool.mtime_ns + 1);
  const OutputRecord::Identity now = Identity("scene.pfm");
  ASSERT_EQ(now.ino, tool.ino);
  ASSERT_EQ(now.size, tool.size);
  FileRun();
  EXPECT_EQ(Read("scene.pfm"), "the user's scene");
}

// A symlink of the name is not followed and not removed, even to the very
// file the tool wrote.
TEST_F(OutputRecordTest, SymlinkStays) {
  ToolWritesScene();
  std::filesystem::rename(Path("scene.pfm"), Path("kept.pfm"));
  std::filesystem::create_symlink("kept.pfm", Path("scene.pfm"));
  FileRun();
  EXPECT_TRUE(std::filesystem::is_symlink(Path("scene.pfm")));
  EXPECT_EQ(Read("kept.pfm"), "the tool's scene");
}

// The file the run reads stays, and stays recorded: a later run of
// another file removes it.
TEST_F(OutputRecordTest, TheInputStaysUntilAnotherRun) {
  ToolWritesScene();
  FileRun(Path("scene.pfm").c_str());
  EXPECT_EQ(Read("scene.pfm"), "the tool's scene");
  FileRun(Path("other.pfm").c_str());
  EXPECT_FALSE(Exists("scene.pfm"));
}

// A name the record lists but the run was not asked to remove stays.
TEST_F(OutputRecordTest, OnlyTheNamesGivenGo) {
  Write("hdrnet.png", "the tool's picture");
  OutputRecord(dir_, "hdrnet_host").Wrote("hdrnet.png");
  FileRun();
  EXPECT_EQ(Read("hdrnet.png"), "the tool's picture");
}

// Records that are none: each leaves the tool's own file in place (the
// file the record lists, unchanged), so only the record's shape keeps it.
TEST_F(OutputRecordTest, ARecordThatIsNoneRemovesNothing) {
  const struct {
    const char* name;
    std::function<void(const std::string& record, const std::string& text)> make;
  } cases[] = {
      {"missing", [](const std::string& record, const std::string&) {
         std::filesystem::remove(record);
       }},
      {"without its end line", [](const std::string& record, const std::string& text) {
         std::ofstream(record, std::ios::binary) << text.substr(0, text.size() - 4);
       }},
      {"with a line after its end", [](const std::string& record, const std::string& text) {
         std::ofstream(record, std::ios::binary) << text << "x\n";
       }},
      {"with a field of letters", [](const std::string& record, const std::string& text) {
         std::string bad = text;
         bad.insert(bad.find('\n') + 1, "1x");
         std::ofstream(record, std::ios::binary) << bad;
       }},
      {"another program's", [](const std::string& record, const std::string& text) {
         std::ofstream(record, std::ios::binary) << "denoise" << text.substr(6);
       }},
      {"beyond its bound", [](const std::string& record, const std::string& text) {
         // Valid lines, more of them than the bound takes.
         std::string big = text.substr(0, text.find('\n') + 1);
         for (int i = 0; big.size() <= OutputRecord::kMaxBytes; ++i) {
           big += "1 2 3 4 padding" + std::to_string(i) + "\n";
         }
         std::ofstream(record, std::ios::binary) << big << text.substr(text.find('\n') + 1);
       }},
      {"a symlink to a record", [](const std::string& record, const std::string& text) {
         std::ofstream(record + ".elsewhere", std::ios::binary) << text;
         std::filesystem::remove(record);
         std::filesystem::create_symlink(record + ".elsewhere", record);
       }},
      {"a named pipe", [](const std::string& record, const std::string&) {
         std::filesystem::remove(record);
         ASSERT_EQ(mkfifo(record.c_str(), 0600), 0);
       }},
      {"a directory", [](const std::string& record, const std::string&) {
         std::filesystem::remove(record);
         std::filesystem::create_directory(record);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The control: the record as the tool wrote it removes the scene.
    ToolWritesScene();
    FileRun();
    ASSERT_FALSE(Exists("scene.pfm"));
    ToolWritesScene();
    const std::string record = Path("hdrnet_host.written");
    const std::string text = Read("hdrnet_host.written");
    ASSERT_EQ(text.rfind("hdrnet_host wrote", 0), 0u) << text;
    ASSERT_EQ(text.substr(text.size() - 4), "end\n");
    c.make(record, text);
    FileRun();
    EXPECT_EQ(Read("scene.pfm"), "the tool's scene");
    // A symlink of the record's name is not followed.
    if (std::filesystem::is_symlink(record)) {
      EXPECT_EQ(Read("hdrnet_host.written.elsewhere"), text);
    }
    std::filesystem::remove(record);
    std::filesystem::remove(Path("scene.pfm"));
  }
}

// A file of the user's under the record's name is neither read as a
// record nor written over; nothing is recorded, and so nothing removed.
TEST_F(OutputRecordTest, AUsersFileOfTheRecordsNameStays) {
  Write("hdrnet_host.written", "the user's notes\n");
  ToolWritesScene();
  FileRun();
  EXPECT_EQ(Read("hdrnet_host.written"), "the user's notes\n");
  EXPECT_EQ(Read("scene.pfm"), "the tool's scene");
}

}  // namespace
