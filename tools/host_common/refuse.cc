#include "host_common/refuse.h"

#include <cstdarg>
#include <cstdio>

namespace host_common {
namespace {
const char* program_name = "vexa";
}  // namespace

void SetProgramName(const char* name) { program_name = name; }

int Refuse(const char* format, ...) {
  std::fprintf(stderr, "%s: ", program_name);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputs("\n", stderr);
  return 2;
}

}  // namespace host_common
