/*
 * Opens a shared library where the dynamic loader finds this program's own dependencies and
 * resolves a versioned symbol from it. ProgramSearchPath asks the loader for its directory list
 * through dlinfo, OpenLibrary tries each directory for a bare name before plain dlopen, and
 * LoadSymbol prints a refusal line on failure.
 */
#include "host_common/library_loader.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "host_common/refuse.h"

namespace host_common {

std::vector<std::string> ProgramSearchPath() {
  std::vector<std::string> dirs;
  void* self = dlopen(nullptr, RTLD_NOW);
  Dl_serinfo size;
  if (self == nullptr || dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0) return dirs;
  std::unique_ptr<Dl_serinfo, decltype(&std::free)> info(
      static_cast<Dl_serinfo*>(std::malloc(size.dls_size)), &std::free);
  if (info == nullptr) return dirs;
  *info = size;
  // RTLD_DI_SERINFO needs dls_size and dls_cnt already set in the buffer, which copying `size`
  // into it provides.
  if (dlinfo(self, RTLD_DI_SERINFO, info.get()) == 0) {
    for (unsigned i = 0; i < info->dls_cnt; ++i) dirs.push_back(info->dls_serpath[i].dls_name);
  }
  return dirs;
}

void* OpenLibrary(const std::string& name) {
  if (name.find('/') == std::string::npos) {
    for (const std::string& dir : ProgramSearchPath()) {
      const std::string path = dir + "/" + name;
      // The first directory holding a file of that name wins even if dlopen then fails on it;
      // later directories are not tried.
      if (access(path.c_str(), F_OK) == 0) return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  }
  return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* LoadSymbol(const std::string& library, const char* symbol, const char* version,
                 void** handle) {
  *handle = OpenLibrary(library);
  if (*handle == nullptr) {
    Refuse("cannot load %s: %s", library.c_str(), dlerror());
    return nullptr;
  }
  void* found = dlvsym(*handle, symbol, version);
  if (found == nullptr) Refuse("%s has no %s@%s", library.c_str(), symbol, version);
  return found;
}

std::string LoadedPath(void* handle, const std::string& fallback) {
  const struct link_map* map = nullptr;
  const bool located = dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
                       map->l_name != nullptr && map->l_name[0] != '\0';
  return located ? map->l_name : fallback;
}

}  // namespace host_common
