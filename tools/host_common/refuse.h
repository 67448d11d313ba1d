// How the sample camera services refuse a command line or a file: one line
// on standard error naming the problem, exit status 2.
#ifndef VEXA_TOOLS_HOST_COMMON_REFUSE_H_
#define VEXA_TOOLS_HOST_COMMON_REFUSE_H_

namespace host_common {

// The name every refusal line starts with ("ae_host: ..."); set once at the
// start of main.
void SetProgramName(const char* name);

// Prints "<program>: <formatted message>" and a newline; returns 2.
int Refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A command line the program cannot run: prints "<program>: <formatted
// message> (see <program> --help)" and a newline; returns 2.
int UsageError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace host_common

#endif  // VEXA_TOOLS_HOST_COMMON_REFUSE_H_
