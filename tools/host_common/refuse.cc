/*
 * Prints refusal lines on stderr, each starting with the name SetProgramName set ("vexa" until
 * then). Both entry points return 2.
 */
#include "host_common/refuse.h"

#include <cstdarg>
#include <cstdio>

namespace host_common {
namespace {
const char* program_name = "vexa";

// The caller starts `args` with va_start and ends it after this call.
void PrintLine(const char* format, va_list args, const char* tail) {
  std::fprintf(stderr, "%s: ", program_name);
  std::vfprintf(stderr, format, args);
  std::fprintf(stderr, "%s\n", tail);
}
}  // namespace

void SetProgramName(const char* name) { program_name = name; }

int Refuse(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintLine(format, args, "");
  va_end(args);
  return 2;
}

int UsageError(const char* format, ...) {
  char tail[96];
  // snprintf cuts off a long program name at the 96-byte buffer rather than overrunning it.
  std::snprintf(tail, sizeof(tail), " (see %s --help)", program_name);
  va_list args;
  va_start(args, format);
  PrintLine(format, args, tail);
  va_end(args);
  return 2;
}

}  // namespace host_common
