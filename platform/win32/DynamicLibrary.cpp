// Implements platform/DynamicLibrary.h for Win32 (LoadLibrary from the program directory).
#include "platform/DynamicLibrary.h"

#include <string>

#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/win32/Win32Util.h"

struct PLAT_LIBRARY {
  HMODULE handle;
};

PLAT_LIBRARY* PLAT_LoadLibrary(const char* baseName) {
  std::string dir;
  if (PLAT_GetProgramDir(&dir) != 0) return nullptr;
  const std::wstring path = PLATW_Wide(PLAT_JoinPath(dir, std::string(baseName) + ".dll"));
  // The library's own dependencies (libpq.dll beside it) are looked up in its folder first.
  HMODULE h = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!h) return nullptr;
  return new PLAT_LIBRARY{h};
}

void* PLAT_GetSymbol(PLAT_LIBRARY* library, const char* name) {
  if (!library) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(library->handle, name));
}

void PLAT_FreeLibrary(PLAT_LIBRARY* library) {
  if (!library) return;
  FreeLibrary(library->handle);
  delete library;
}
