#include "host_common/options.h"

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace host_common {

bool ParseWhole(const char* text, long min, long max, long* value) {
  if (!std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *value = v;
  return true;
}

bool ParseNumber(const char* text, float min, float max, float* value) {
  if (text[0] == '\0' || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  const float v = std::strtof(text, &end);
  // NaN fails both comparisons.
  if (*end != '\0' || !std::isfinite(v) || !(v >= min && v <= max)) return false;
  *value = v;
  return true;
}

bool PrepareOutDir(const std::string& dir, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *error = "cannot create the directory " + dir + ": " + ec.message();
    return false;
  }
  if (!std::filesystem::is_directory(dir, ec)) {
    *error = dir + " is not a directory";
    return false;
  }
  // Permissions alone do not say it (root writes anywhere, a read-only
  // mount refuses everyone): try.
  std::string probe = dir + "/.write_probe_XXXXXX";
  const int fd = mkstemp(probe.data());
  if (fd < 0) {
    *error = "cannot write in " + dir + ": " + std::strerror(errno);
    return false;
  }
  close(fd);
  unlink(probe.c_str());
  return true;
}

}  // namespace host_common
