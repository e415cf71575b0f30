// Implements platform/DynamicLibrary.h for POSIX (dlopen from the program directory).
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include <string>

#include "platform/Path.h"
#include "platform/Process.h"

struct PLAT_LIBRARY {
  void* handle;
};

// For baseName "foo" this loads only libfoo.so in the program's own folder, with no search path.
// RTLD_NOW makes a missing symbol fail the load here instead of at its first use.
PLAT_LIBRARY* PLAT_LoadLibrary(const char* baseName) {
  std::string dir;
  if (PLAT_GetProgramDir(&dir) != 0) return nullptr;
  const std::string path = PLAT_JoinPath(dir, std::string("lib") + baseName + ".so");
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return nullptr;
  return new PLAT_LIBRARY{h};
}

void* PLAT_GetSymbol(PLAT_LIBRARY* library, const char* name) {
  // A null library gives null without calling dlsym.
  return library ? dlsym(library->handle, name) : nullptr;
}

void PLAT_FreeLibrary(PLAT_LIBRARY* library) {
  if (!library) return;
  dlclose(library->handle);
  delete library;
}
