// How the sample camera services open the file they read: a regular file
// or nothing, checked before a byte is read, so that a named pipe with no
// writer, a directory or a device is refused at once instead of blocking.
//
//   host_common::InputFile file;
//   if (!host_common::OpenInput(path, &file)) return 2;  // the line is printed
//   ... read(file.fd, ...), file.size ...
#ifndef VEXA_TOOLS_HOST_COMMON_INPUT_FILE_H_
#define VEXA_TOOLS_HOST_COMMON_INPUT_FILE_H_

#include <cstdint>

namespace host_common {

// An open input file; the descriptor is closed with the object.
struct InputFile {
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  int fd = -1;
  uint64_t size = 0;
};

// Opens `path` for reading without blocking (a named pipe with no writer
// would block open) and keeps it only when it is a regular file; then its
// reads block as usual. False after the refusal line ("cannot open PATH:
// <reason>" or "PATH is not a regular file").
bool OpenInput(const char* path, InputFile* file);

// Reads all of `n` bytes; false on an error or an early end.
bool ReadFully(int fd, void* data, uint64_t n);

}  // namespace host_common

#endif  // VEXA_TOOLS_HOST_COMMON_INPUT_FILE_H_
