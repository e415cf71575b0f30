// Implements platform/Environment.h for Win32.
#include "platform/Environment.h"

#include <cstdlib>

#include "platform/win32/Win32Util.h"

int32_t PLAT_UnsetEnv(const char* name) {
  const std::wstring w = PLATW_Wide(name);
  // Both copies: the process's, which started programs get, and the C runtime's, getenv's.
  if (!SetEnvironmentVariableW(w.c_str(), nullptr) && GetLastError() != ERROR_ENVVAR_NOT_FOUND) return -1;
  return _wputenv_s(w.c_str(), L"") == 0 ? 0 : -1;
}

std::vector<std::string> PLAT_EnvNames() {
  std::vector<std::string> names;
  LPWCH block = GetEnvironmentStringsW();
  if (!block) return names;
  for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
    // "=C:=C:\dir" entries are the shell's per-drive folders, not variables.
    if (*e == L'=') continue;
    const wchar_t* eq = wcschr(e, L'=');
    names.push_back(PLATW_Utf8(std::wstring(e, eq ? static_cast<size_t>(eq - e) : wcslen(e))));
  }
  FreeEnvironmentStringsW(block);
  return names;
}
