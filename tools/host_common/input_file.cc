/*
 * Opens input files without blocking on a pipe or device. OpenInput opens non-blocking, keeps the
 * descriptor only for a regular file, then clears O_NONBLOCK so later reads wait as usual. Each
 * failure prints its refusal line through Refuse.
 */
#include "host_common/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host_common/refuse.h"

namespace host_common {

InputFile::~InputFile() {
  if (fd >= 0) close(fd);
}

bool OpenInput(const char* path, InputFile* file) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    Refuse("cannot open %s: %s", path, std::strerror(errno));
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    Refuse("cannot stat %s: %s", path, std::strerror(errno));
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    Refuse("%s is not a regular file", path);
    close(fd);
    return false;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file->fd = fd;
  file->size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool ReadFully(int fd, void* data, uint64_t n) {
  auto* bytes = static_cast<unsigned char*>(data);
  while (n > 0) {
    const ssize_t got = read(fd, bytes, n);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended before `n` bytes and a negative value is an error; both return
    // false, with part of `data` possibly already filled.
    if (got <= 0) return false;
    bytes += got;
    n -= static_cast<uint64_t>(got);
  }
  return true;
}

}  // namespace host_common
