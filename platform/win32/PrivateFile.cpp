// Implements platform/PrivateFile.h for Win32.
#include "platform/PrivateFile.h"

#include <string>

// windows.h first: the other Win32 headers build on it.
#include "platform/win32/Win32Util.h"

#include <aclapi.h>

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
