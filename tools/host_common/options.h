// What the sample camera services' command lines share: bounded numbers and
// the directory their files go to.
#ifndef VEXA_TOOLS_HOST_COMMON_OPTIONS_H_
#define VEXA_TOOLS_HOST_COMMON_OPTIONS_H_

#include <string>

namespace host_common {

// Decimal digits only (no sign, no spaces), from `min` to `max`. False,
// `value` untouched, otherwise.
bool ParseWhole(const char* text, long min, long max, long* value);

// A finite decimal number with nothing before or after it, from `min` to
// `max`. False, `value` untouched, otherwise.
bool ParseNumber(const char* text, float min, float max, float* value);

// Makes `dir` (with its parents) when missing and checks that a file can be
// created in it, so that a run is refused before its work rather than
// after. False, with `error` saying why, when it cannot.
bool PrepareOutDir(const std::string& dir, std::string* error);

}  // namespace host_common

#endif  // VEXA_TOOLS_HOST_COMMON_OPTIONS_H_
