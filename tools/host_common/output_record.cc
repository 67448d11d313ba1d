#include "host_common/output_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace host_common {
namespace {

// A plain file name of the folder: no directory, no space.
bool IsPlainName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (const char c : name) {
    if (c == '/' || c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\0') return false;
  }
  return true;
}

// A decimal field (an optional '-' where `sign` allows it, then digits)
// up to the next space; advances `s` past the space.
template <typename T>
bool Field(const char*& s, bool sign, T* value) {
  const char* start = s;
  if (sign && *s == '-') ++s;
  if (*s < '0' || *s > '9') return false;
  while (*s >= '0' && *s <= '9') ++s;
  if (*s != ' ') return false;
  errno = 0;
  char* end = nullptr;
  const T v = sign ? static_cast<T>(std::strtoll(start, &end, 10))
                   : static_cast<T>(std::strtoull(start, &end, 10));
  if (errno != 0 || end != s) return false;
  *value = v;
  ++s;
  return true;
}

// The whole record, or false when it is no record: a symlink, not a
// regular file, longer than the bound, unreadable.
bool ReadRecord(const std::string& path, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= OutputRecord::kMaxBytes;
  // One byte more than the bound shows a file that grew since fstat.
  char buffer[OutputRecord::kMaxBytes + 1];
  size_t got = 0;
  while (ok && got < sizeof(buffer)) {
    const ssize_t n = read(fd, buffer + got, sizeof(buffer) - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (!ok || got > static_cast<size_t>(OutputRecord::kMaxBytes)) return false;
  text->assign(buffer, got);
  return true;
}

}  // namespace

bool OutputRecord::Lstat(const std::string& path, Identity* identity) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  identity->dev = static_cast<uint64_t>(st.st_dev);
  identity->ino = static_cast<uint64_t>(st.st_ino);
  identity->size = static_cast<int64_t>(st.st_size);
  identity->mtime_ns =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

OutputRecord::OutputRecord(std::string dir, const std::string& program)
    : dir_(std::move(dir)),
      path_(dir_ + "/" + program + ".written"),
      header_(program + " wrote these files here: st_dev st_ino size mtime_ns name") {
  std::string text;
  if (!ReadRecord(path_, &text)) return;
  // The header line, the entries, "end": anything else is no record.
  std::map<std::string, Identity> listed;
  size_t at = 0;
  bool header = true, ended = false;
  while (at < text.size()) {
    const size_t newline = text.find('\n', at);
    if (newline == std::string::npos || ended) return;
    const std::string line = text.substr(at, newline - at);
    at = newline + 1;
    if (header) {
      if (line != header_) return;
      header = false;
      continue;
    }
    if (line == "end") {
      ended = true;
      continue;
    }
    Identity identity;
    const char* s = line.c_str();
    if (!Field(s, false, &identity.dev) || !Field(s, false, &identity.ino) ||
        !Field(s, false, &identity.size) || !Field(s, true, &identity.mtime_ns)) {
      return;
    }
    const std::string name = s;
    if (!IsPlainName(name) || name.size() != line.size() - (s - line.c_str())) return;
    listed[name] = identity;
  }
  if (!ended) return;
  // Only what is still as the record lists it.
  for (const auto& [name, identity] : listed) {
    Identity now;
    if (Lstat(dir_ + "/" + name, &now) && now == identity) files_[name] = identity;
  }
}

void OutputRecord::RemoveLeftovers(const std::vector<std::string>& names,
                                   const char* input_path) {
  struct stat input;
  const bool have_input = input_path != nullptr && stat(input_path, &input) == 0;
  for (const std::string& name : names) {
    const auto listed = files_.find(name);
    if (listed == files_.end()) continue;
    const std::string path = dir_ + "/" + name;
    Identity now;
    if (!Lstat(path, &now) || !(now == listed->second)) {
      files_.erase(listed);
      continue;
    }
    // The run's input stays, and stays recorded: a later run may remove it.
    if (have_input && now.dev == static_cast<uint64_t>(input.st_dev) &&
        now.ino == static_cast<uint64_t>(input.st_ino)) {
      continue;
    }
    if (unlink(path.c_str()) == 0 || errno == ENOENT) files_.erase(listed);
  }
  Save();
}

void OutputRecord::Wrote(const std::string& name) {
  Identity identity;
  if (IsPlainName(name) && Lstat(dir_ + "/" + name, &identity)) {
    files_[name] = identity;
  } else {
    files_.erase(name);
  }
  Save();
}

void OutputRecord::Save() const {
  std::string text = header_ + "\n";
  for (const auto& [name, id] : files_) {
    char line[128];
    std::snprintf(line, sizeof(line), "%llu %llu %lld %lld ",
                  static_cast<unsigned long long>(id.dev), static_cast<unsigned long long>(id.ino),
                  static_cast<long long>(id.size), static_cast<long long>(id.mtime_ns));
    text += line + name + "\n";
  }
  text += "end\n";
  if (text.size() > static_cast<size_t>(kMaxBytes)) return;
  // Not truncated on opening: a FIFO, a device or a directory of the
  // record's name is left alone, a symlink is not followed, and a file
  // that is not empty is rewritten only when it starts as this program's
  // record does (a file of the user's of that name stays as it is).
  const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                      0644);
  if (fd < 0) return;
  struct stat st;
  bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ours && st.st_size > 0) {
    const std::string start = header_ + "\n";
    std::string head(start.size(), '\0');
    ours = pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
           head == start;
  }
  if (ours && ftruncate(fd, 0) == 0) {
    // A record cut short (no "end" line) is read as none.
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  close(fd);
}

}  // namespace host_common
