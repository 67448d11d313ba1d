// What the sample camera services' command lines share: one grammar of
// numbers, and the directory their files go to.
#ifndef VEXA_TOOLS_HOST_COMMON_OPTIONS_H_
#define VEXA_TOOLS_HOST_COMMON_OPTIONS_H_

#include <string>

namespace host_common {

// A whole number and nothing else: an optional sign, then decimal digits
// (the grammar of ParseNumber without a point or an exponent; no spaces,
// no hexadecimal), from `min` to `max`. False, `value` untouched,
// otherwise.
bool ParseWhole(const char* text, long min, long max, long* value);

// A decimal number and nothing else: an optional sign, digits with an
// optional point (at least one digit), an optional exponent (e or E, an
// optional sign, digits), from `min` to `max`. No hexadecimal, no "inf" or
// "nan", no spaces. False, `value` untouched, otherwise.
bool ParseNumber(const char* text, float min, float max, float* value);

// Checks, without creating anything, that `dir` is a directory a file can
// be created in, or that it can be made (its nearest existing ancestor is a
// directory one can create in), so that a run is refused before its work
// rather than after and a refused run leaves nothing behind. False, with
// `error` saying why, when it cannot.
bool CheckOutDir(const std::string& dir, std::string* error);

// Makes `dir` (with its parents) when missing; the last step of a run's
// checks, once nothing else can refuse it. False, with `error` saying why.
bool MakeOutDir(const std::string& dir, std::string* error);

}  // namespace host_common

#endif  // VEXA_TOOLS_HOST_COMMON_OPTIONS_H_
