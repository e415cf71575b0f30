// Implements platform/PrivateFile.h for Win32.
#include "platform/PrivateFile.h"

#include <string>

#include "platform/win32/Win32Util.h"

int32_t PLAT_CreatePrivateFile(const char* path) {
  PLATW_OwnerOnly security;
  if (!security.Attributes()) return -1;
  // CREATE_NEW refuses any existing entry of that name, a link included.
  HANDLE h = CreateFileW(PLATW_Wide(path).c_str(), GENERIC_WRITE, 0, security.Attributes(), CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  CloseHandle(h);
  return 0;
}
