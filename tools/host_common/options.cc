#include "host_common/options.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace host_common {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal grammar of ParseNumber; strtof would also take hexadecimal,
// "inf", "nan" and leading spaces.
bool IsDecimal(const char* s) {
  if (*s == '+' || *s == '-') ++s;
  int digits = 0;
  for (; IsDigit(*s); ++s) ++digits;
  if (*s == '.') {
    for (++s; IsDigit(*s); ++s) ++digits;
  }
  if (digits == 0) return false;
  if (*s == 'e' || *s == 'E') {
    ++s;
    if (*s == '+' || *s == '-') ++s;
    if (!IsDigit(*s)) return false;
    while (IsDigit(*s)) ++s;
  }
  return *s == '\0';
}

// Tries to create in `dir` and removes what it made: permissions alone do
// not say it (root writes anywhere, a read-only mount refuses everyone).
bool CanCreateIn(const std::string& dir, std::string* reason) {
  std::string probe = dir + "/.write_probe_XXXXXX";
  if (mkdtemp(probe.data()) == nullptr) {
    *reason = std::strerror(errno);
    return false;
  }
  rmdir(probe.c_str());
  return true;
}

}  // namespace

bool ParseWhole(const char* text, long min, long max, long* value) {
  // The sign and digits of ParseNumber, without its point and exponent;
  // strtol would also take leading spaces.
  const char* digits = text[0] == '+' || text[0] == '-' ? text + 1 : text;
  if (!IsDigit(digits[0])) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *value = v;
  return true;
}

bool ParseNumber(const char* text, float min, float max, float* value) {
  if (!IsDecimal(text)) return false;
  char* end = nullptr;
  const float v = std::strtof(text, &end);
  if (*end != '\0' || !std::isfinite(v) || !(v >= min && v <= max)) return false;
  *value = v;
  return true;
}

bool CheckOutDir(const std::string& dir, std::string* error) {
  // The directory itself, or its nearest ancestor that exists.
  std::filesystem::path existing = dir;
  struct stat st;
  while (stat(existing.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      *error = "cannot create the directory " + dir + ": " + std::strerror(errno);
      return false;
    }
    std::filesystem::path parent = existing.parent_path();
    if (parent.empty()) parent = ".";
    if (parent == existing) break;
    existing = parent;
  }
  const bool is_dir = S_ISDIR(st.st_mode);
  if (existing == dir) {
    std::string reason;
    if (!is_dir) {
      *error = dir + " is not a directory";
      return false;
    }
    if (!CanCreateIn(dir, &reason)) {
      *error = "cannot write in " + dir + ": " + reason;
      return false;
    }
    return true;
  }
  std::string reason = std::strerror(ENOTDIR);
  if (!is_dir || !CanCreateIn(existing, &reason)) {
    *error = "cannot create the directory " + dir + ": " + reason;
    return false;
  }
  return true;
}

bool MakeOutDir(const std::string& dir, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *error = "cannot create the directory " + dir + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace host_common
