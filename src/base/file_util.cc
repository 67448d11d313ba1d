/*
 * Looks up embedded files by exact name in a null-terminated table and reads whole files from
 * disk. Loading opens the file, asks a replaceable size query for the opened descriptor's size,
 * allocates exactly that much and reads until it is full. ScopedFd closes the descriptor on each
 * return path.
 */
#include "base/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"

namespace vexa {
namespace {

// Sizes the opened descriptor rather than the path, so the size and the bytes come from the same
// file.
int64_t DescriptorSize(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

// Closes the descriptor on every path out of LoadFileToString.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads up to `size` bytes; returns how many were read before end of file
// or an error.
size_t ReadFully(int fd, char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, data + done, size - done);
    // A read interrupted by a signal is retried; end of file (0) or any other error stops with the
    // count read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

absl::string_view GetContents(const FileToc* toc, absl::string_view filename) {
  if (toc == nullptr) return absl::string_view();
  // The scan stops at the first match, so a later entry with the same name is never returned.
  for (const FileToc* entry = toc; entry->name != nullptr; ++entry) {
    if (absl::string_view(entry->name) == filename) {
      return absl::string_view(entry->data, entry->size);
    }
  }
  return absl::string_view();
}

int64_t FileSize(absl::string_view path) {
  struct stat info;
  if (stat(std::string(path).c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

absl::StatusOr<std::string> LoadFileToString(absl::string_view filename) {
  return file_internal::LoadFileToStringWithSizeQuery(filename,
                                                      &DescriptorSize);
}

namespace file_internal {

absl::StatusOr<std::string> LoadFileToStringWithSizeQuery(
    absl::string_view filename, DescriptorSizeFn size_query) {
  int raw_fd;
  do {
    // Retries an open interrupted by a signal; O_CLOEXEC keeps the descriptor from passing into
    // programs started by exec.
    raw_fd = open(std::string(filename).c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw_fd < 0 && errno == EINTR);
  const ScopedFd fd(raw_fd);
  if (fd.get() < 0) {
    return absl::NotFoundError(
        absl::StrCat("Could not open file stream [", filename, "]"));
  }
  const int64_t size = size_query(fd.get());
  if (size < 0) {
    return absl::PermissionDeniedError(
        absl::StrCat("Could not get file size [", filename, "]"));
  }
  std::string contents;
  // Checked before resize so that a size beyond the string's limit yields a status instead of a
  // thrown length_error.
  if (static_cast<uint64_t>(size) > contents.max_size()) {
    return absl::ResourceExhaustedError(
        absl::StrCat("File too large to load [", filename, "]"));
  }
  try {
    contents.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return absl::ResourceExhaustedError(
        absl::StrCat("File too large to load [", filename, "]"));
  }
  // A file that shrank after the size query reads short and fails here; one that grew is cut at
  // the queried size.
  if (ReadFully(fd.get(), contents.data(), contents.size()) != contents.size()) {
    return absl::ResourceExhaustedError(
        absl::StrCat("Not all bytes could be read [", filename, "]"));
  }
  return contents;
}

}  // namespace file_internal
}  // namespace vexa
