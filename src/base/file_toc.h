// One entry of a table of contents of files compiled into the library.
// Tables are generated at build time (cmake/VexaHelpers.cmake,
// vexa_embed_files) and end with an entry whose name is null.
#ifndef VEXA_BASE_FILE_TOC_H_
#define VEXA_BASE_FILE_TOC_H_

#include <cstddef>

struct FileToc {
  // Plain file name, e.g. "start_release.dat"; null ends the table.
  const char* name;
  // The contents, 64-byte aligned and followed by one NUL byte that `size`
  // does not count, so text files are also C strings.
  const char* data;
  size_t size;
  // MD5 digest of the contents.
  unsigned char md5digest[16];
};

#endif  // VEXA_BASE_FILE_TOC_H_
