// Loading libvexa_kavo.so the way a camera service does: dlopen by name,
// found where the dynamic loader finds this program's own dependencies.
//
//   void* handle = nullptr;
//   void* factory = host_common::LoadSymbol("libvexa_kavo.so.1", symbol, version, &handle);
//   if (factory == nullptr) return 2;  // the refusal line is printed
//   std::printf("libvexa_kavo: %s\n", host_common::LoadedPath(handle, name).c_str());
#ifndef VEXA_TOOLS_HOST_COMMON_LIBRARY_LOADER_H_
#define VEXA_TOOLS_HOST_COMMON_LIBRARY_LOADER_H_

#include <string>
#include <vector>

namespace host_common {

// The directories the dynamic loader searches for this program's own
// dependencies, in its order: LD_LIBRARY_PATH, the RUNPATH with $ORIGIN
// expanded, the system's directories.
std::vector<std::string> ProgramSearchPath();

// Opens the library by path, or a bare name the way the loader finds this
// program's dependencies. dlopen given a bare name searches the RUNPATH of
// its caller, which is not this program when a sanitizer runtime wraps
// dlopen; so the search is done here, with dlopen's own as the last resort
// (it also consults the loader's cache). Null on failure (see dlerror()).
void* OpenLibrary(const std::string& name);

// Opens `library` (OpenLibrary) and finds `symbol` of `version` in it: the
// symbol, with the library's handle in `handle`, or null after the refusal
// line ("cannot load ..." or "... has no symbol@version").
void* LoadSymbol(const std::string& library, const char* symbol, const char* version,
                 void** handle);

// The path the loader opened `handle` from, or `fallback` when it does not
// say.
std::string LoadedPath(void* handle, const std::string& fallback);

}  // namespace host_common

#endif  // VEXA_TOOLS_HOST_COMMON_LIBRARY_LOADER_H_
