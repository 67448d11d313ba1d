/*
 * Reads one wire-format protobuf message into a caller's message, from a path, from an entry of an
 * embedded FileToc, or from a regular file under a size cap. Both path readers load the whole file
 * into a string and hand it to ParseFileBytes, which holds the shared parse step and its error.
 * The FileToc reader parses the entry's bytes where they lie and builds its own error messages.
 * LoadRegularFileToString opens one descriptor, checks the file's type and size through fstat on
 * that descriptor and reads exactly that many bytes; the Descriptor wrapper closes it on every
 * return.
 */
#include "hdrnet/binary_proto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "absl/strings/str_cat.h"
#include "base/file_util.h"

namespace vexa {
namespace {

absl::Status ParseFileBytes(absl::string_view path, const std::string& bytes,
                            google::protobuf::MessageLite* proto) {
  // ParseFromArray takes an int length, so buffers longer than INT_MAX are refused before the cast
  // rather than passed on as a wrapped or negative size; that refusal and a parse failure give the
  // same error.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      !proto->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return absl::FailedPreconditionError(
        absl::StrCat("Could not parse file contents of ", path,
                     " as wire-format protobuf of type ", proto->GetTypeName()));
  }
  return absl::OkStatus();
}

// Owns one raw descriptor and closes it on destruction, so each early return in
// LoadRegularFileToString releases it; a negative value from a failed open is kept but never
// closed. Copies are deleted so the descriptor is closed once.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

absl::Status GetBinaryProto(absl::string_view path,
                            google::protobuf::MessageLite* proto) {
  absl::StatusOr<std::string> bytes = LoadFileToString(path);
  // The load's own status is returned untouched, so callers see LoadFileToString's code and
  // message, not a parse error.
  if (!bytes.ok()) return bytes.status();
  return ParseFileBytes(path, *bytes, proto);
}

absl::Status GetBinaryProto(const FileToc* toc, absl::string_view path,
                            google::protobuf::MessageLite* proto) {
  const absl::string_view contents = GetContents(toc, path);
  // A null data pointer is how a missing entry is told apart; an entry with data and size 0 goes
  // on to the parse.
  if (contents.data() == nullptr) {
    return absl::NotFoundError(
        absl::StrCat("Could not read file from FileToc: ", path));
  }
  if (contents.size() > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      !proto->ParseFromArray(contents.data(),
                             static_cast<int>(contents.size()))) {
    return absl::FailedPreconditionError(absl::StrCat(
        "Could not parse file contents of: ", path,
        " when read from FileToc as wire-format protobuf of type ",
        proto->GetTypeName()));
  }
  return absl::OkStatus();
}

absl::StatusOr<std::string> LoadRegularFileToString(absl::string_view path,
                                                    size_t max_bytes) {
  const std::string name(path);
  int raw_fd;
  // The open is retried only while a signal interrupts it (EINTR); every other failure, whatever
  // errno holds, becomes the NotFound below.
  do {
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait.
    raw_fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (raw_fd < 0 && errno == EINTR);
  // Wrapped before the check so that every later return closes the descriptor.
  const Descriptor fd(raw_fd);
  if (fd.get() < 0) {
    return absl::NotFoundError(
        absl::StrCat("Could not open file stream [", path, "]"));
  }
  struct stat info;
  // fstat on the open descriptor, not stat on the path, so the type and size checked belong to the
  // same file that is then read, even if the path is replaced in between.
  if (fstat(fd.get(), &info) != 0) {
    return absl::PermissionDeniedError(
        absl::StrCat("Could not get file size [", path, "]"));
  }
  if (!S_ISREG(info.st_mode)) {
    return absl::FailedPreconditionError(
        absl::StrCat("Not a regular file [", path, "]"));
  }
  // st_size is signed, so a negative value is refused before the cast. With max_bytes 1024, a
  // 1024-byte file passes and a 1025-byte file gives ResourceExhausted.
  if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > max_bytes) {
    return absl::ResourceExhaustedError(
        absl::StrCat("File larger than ", max_bytes, " bytes [", path, "]"));
  }
  // Exactly the size fstat gave, which is within the cap; bytes appended
  // meanwhile are not read.
  std::string contents(static_cast<size_t>(info.st_size), '\0');
  size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n =
        read(fd.get(), contents.data() + done, contents.size() - done);
    // An interrupted read is retried. A return of 0, meaning end of file before the size fstat
    // reported (for example a file truncated meanwhile), or any other error ends with
    // ResourceExhausted.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return absl::ResourceExhaustedError(
          absl::StrCat("Not all bytes could be read [", path, "]"));
    }
    done += static_cast<size_t>(n);
  }
  return contents;
}

absl::Status GetBinaryProtoFromRegularFile(
    absl::string_view path, size_t max_bytes,
    google::protobuf::MessageLite* proto) {
  absl::StatusOr<std::string> bytes = LoadRegularFileToString(path, max_bytes);
  if (!bytes.ok()) return bytes.status();
  return ParseFileBytes(path, *bytes, proto);
}

}  // namespace vexa
