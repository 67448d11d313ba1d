// vexa::StrFormat: absl::StrFormat with the same type-checked format
// strings, but safe when the process runs out of memory.
//
//   std::string s = vexa::StrFormat("invalid TET: %f", tet);
//
// The system's absl::StrFormat cannot pass an exception through its
// formatter: a failed allocation inside it ends the process. This version
// formats with absl::SNPrintF (which does not allocate) into a buffer and
// builds the string itself, so std::bad_alloc reaches the caller like any
// other.
#ifndef VEXA_BASE_STR_FORMAT_H_
#define VEXA_BASE_STR_FORMAT_H_

#include <cstddef>
#include <string>

#include "absl/strings/str_format.h"

namespace vexa {

template <typename... Args>
std::string StrFormat(const absl::FormatSpec<Args...>& format, const Args&... args) {
  char buffer[256];
  const int n = absl::SNPrintF(buffer, sizeof(buffer), format, args...);
  if (n <= 0) return std::string();
  const size_t size = static_cast<size_t>(n);
  if (size < sizeof(buffer)) return std::string(buffer, size);
  std::string out(size + 1, '\0');
  absl::SNPrintF(out.data(), out.size(), format, args...);
  out.resize(size);
  return out;
}

}  // namespace vexa

#endif  // VEXA_BASE_STR_FORMAT_H_
