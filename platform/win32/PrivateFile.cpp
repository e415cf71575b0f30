// Implements platform/PrivateFile.h for Win32.
#include "platform/PrivateFile.h"

#include <string>

// windows.h first: the other Win32 headers build on it.
#include "platform/win32/Win32Util.h"

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

namespace {
HANDLE CreatePrivate(const char* path, DWORD access) {
  PLATW_OwnerOnly security;
  if (!security.Attributes()) return INVALID_HANDLE_VALUE;
  // CREATE_NEW refuses any existing entry of that name, a link included.
  return CreateFileW(PLATW_Wide(path).c_str(), access, 0, security.Attributes(), CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

int32_t PLAT_CreatePrivateFile(const char* path) {
  HANDLE h = CreatePrivate(path, GENERIC_WRITE);
  if (h == INVALID_HANDLE_VALUE) return -1;
  CloseHandle(h);
  return 0;
}

FILE* PLAT_CreatePrivateStream(const char* path) {
  HANDLE h = CreatePrivate(path, GENERIC_READ | GENERIC_WRITE);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // The C runtime takes the handle over; from here on fclose (or _close) releases it.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    DeleteFileW(PLATW_Wide(path).c_str());
    return nullptr;
  }
  FILE* stream = _fdopen(fd, "w+b");
  if (!stream) {
    _close(fd);
    DeleteFileW(PLATW_Wide(path).c_str());
  }
  return stream;
}

namespace {
bool IsCurrentUser(PSID sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  unsigned char buf[256];
  DWORD size = 0;
  const bool same = GetTokenInformation(token, TokenUser, buf, sizeof buf, &size) &&
                    EqualSid(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, sid);
  CloseHandle(token);
  return same;
}
}  // namespace

bool PLAT_IsPrivate(const char* path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(PLATW_Wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return false;
  // The DACL read back holds what the folder passes down too, so the entries alone decide.
  // A missing DACL would grant everyone.
  bool isPrivate = dacl != nullptr;
  for (DWORD i = 0; isPrivate && i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) {
      isPrivate = false;
      break;
    }
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    isPrivate = IsCurrentUser(sid) || IsWellKnownSid(sid, WinLocalSystemSid) ||
                IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
  }
  LocalFree(sd);
  return isPrivate;
}
