// Implements platform/ReplaceFile.h for Win32: MoveFileEx with write-through.
#include "platform/ReplaceFile.h"

// windows.h first: the other Win32 headers build on it.
#include "platform/win32/Win32Util.h"

#include <aclapi.h>

#include <string>

struct PLAT_REPLACEMENT {
  HANDLE file;
};

namespace {

// Windows has no permission bits. A mode that keeps group and others out stays owner-only;
// one that lets them read, or the mode of a replaced file that is not owner-only, gets the
// access the folder hands down.
bool OwnerOnlyMode(const std::wstring& destination, int32_t mode) {
  if (mode != PLAT_MODE_OF_REPLACED) return (mode & 077) == 0;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(destination.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &sd) != ERROR_SUCCESS)
    return false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  const bool isProtected = GetSecurityDescriptorControl(sd, &control, &revision) && (control & SE_DACL_PROTECTED);
  LocalFree(sd);
  return isProtected;
}

}  // namespace

int32_t PLAT_ReplacementWrite(PLAT_REPLACEMENT* file, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    const DWORD chunk = len > 0x40000000 ? 0x40000000 : static_cast<DWORD>(len);
    DWORD written = 0;
    if (!WriteFile(file->file, p, chunk, &written, nullptr) || written == 0) return -1;
    p += written;
    len -= written;
  }
  return 0;
}

int32_t PLAT_ReplaceFileFrom(const char* destination, int32_t mode,
                             const std::function<int32_t(PLAT_REPLACEMENT*)>& writer) {
  if (!destination || !*destination || !writer) return -1;
  const std::wstring dest = PLATW_Wide(destination);
  const std::wstring temp = PLATW_Wide(std::string(destination) + PLAT_REPLACEMENT_SUFFIX);
  // Left by an interrupted run; DeleteFile removes a link itself, never what it points at.
  if (!DeleteFileW(temp.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileW(temp.c_str())) return -1;
  }
  PLATW_OwnerOnly security;
  if (!security.Attributes()) return -1;
  // CREATE_NEW: a link planted in the meantime is refused, not followed.
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, security.Attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  PLAT_REPLACEMENT file{h};
  bool ok = writer(&file) == 0 && FlushFileBuffers(h);
  if (!CloseHandle(h)) ok = false;
  // The final access only once the content is complete.
  if (ok && !OwnerOnlyMode(dest, mode)) ok = PLATW_InheritFolderAccess(temp) == 0;
  if (ok) {
    // A read-only file in the way is replaced, as a POSIX rename would.
    const DWORD a = GetFileAttributesW(dest.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(dest.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
    ok = MoveFileExW(temp.c_str(), dest.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }
  if (!ok) {
    DeleteFileW(temp.c_str());
    return -1;
  }
  return 0;
}

int32_t PLAT_ReplaceFileWith(const char* destination, const void* data, size_t len, int32_t mode) {
  return PLAT_ReplaceFileFrom(destination, mode,
                              [&](PLAT_REPLACEMENT* file) { return PLAT_ReplacementWrite(file, data, len); });
}

int32_t PLAT_SyncFile(const char* path) {
  // Flushing needs write access; the file's folder entry is flushed with it on NTFS.
  HANDLE h = CreateFileW(PLATW_Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  const bool ok = FlushFileBuffers(h) != 0;
  CloseHandle(h);
  return ok ? 0 : -1;
}
