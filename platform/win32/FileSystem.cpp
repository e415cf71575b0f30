// Implements platform/FileSystem.h for Win32.
#include "platform/FileSystem.h"

// windows.h first: the other Win32 headers build on it.
#include "platform/win32/Win32Util.h"

#include <aclapi.h>

struct PLAT_DIR {
  HANDLE find;
  WIN32_FIND_DATAW data;
  bool pending;  // data holds an entry not yet reported
};

namespace {

// FILETIME counts 100 ns from 1601-01-01.
constexpr int64_t kEpochDifference = 11644473600LL;

int64_t UnixSeconds(const FILETIME& ft) {
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000000ULL) - kEpochDifference;
}

DWORD Attributes(const char* path) { return GetFileAttributesW(PLATW_Wide(path).c_str()); }

}  // namespace

int32_t PLAT_Stat(const char* path, PLAT_FILE_INFO* info) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(PLATW_Wide(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  // A reparse point (symbolic link, junction) is reported as itself, not followed.
  info->isSymlink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  info->isDir = !info->isSymlink && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info->readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  info->size = info->isDir ? 0 : (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info->modTimeUtc = UnixSeconds(data.ftLastWriteTime);
  return 0;
}

bool PLAT_Exists(const char* path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

bool PLAT_IsDirectory(const char* path) {
  const DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Owner only: work folders hold database dumps, the secret store and batch files with passwords.
int32_t PLAT_MakeDir(const char* path) {
  PLATW_OwnerOnly security;
  if (!security.Attributes()) return -1;
  return CreateDirectoryW(PLATW_Wide(path).c_str(), security.Attributes()) ? 0 : -1;
}

int32_t PLAT_RemoveEmptyDir(const char* path) { return RemoveDirectoryW(PLATW_Wide(path).c_str()) ? 0 : -1; }

int32_t PLAT_UnlinkFile(const char* path) {
  const std::wstring w = PLATW_Wide(path);
  if (DeleteFileW(w.c_str())) return 0;
  // As on POSIX, a read-only file goes when its folder allows it.
  const DWORD a = GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_READONLY) || (a & FILE_ATTRIBUTE_DIRECTORY)) return -1;
  if (!SetFileAttributesW(w.c_str(), a & ~FILE_ATTRIBUTE_READONLY)) return -1;
  if (DeleteFileW(w.c_str())) return 0;
  SetFileAttributesW(w.c_str(), a);
  return -1;
}

int32_t PLAT_RenameFile(const char* from, const char* to) {
  return MoveFileExW(PLATW_Wide(from).c_str(), PLATW_Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}

int32_t PLAT_MakeWritable(const char* path) {
  const std::wstring w = PLATW_Wide(path);
  const DWORD a = GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return -1;
  if (!(a & FILE_ATTRIBUTE_READONLY)) return 0;
  return SetFileAttributesW(w.c_str(), a & ~FILE_ATTRIBUTE_READONLY) ? 0 : -1;
}

int32_t PLAT_SetModTime(const char* path, int64_t modTimeUtc) {
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too.
  HANDLE h = CreateFileW(PLATW_Wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  const uint64_t ticks = static_cast<uint64_t>(modTimeUtc + kEpochDifference) * 10000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  const BOOL ok = SetFileTime(h, nullptr, &ft, &ft);
  CloseHandle(h);
  return ok ? 0 : -1;
}

int32_t PLAT_OpenDir(const char* path, PLAT_DIR** dir) {
  std::wstring pattern = PLATW_Wide(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  PLAT_DIR d{};
  d.find = FindFirstFileW(pattern.c_str(), &d.data);
  if (d.find == INVALID_HANDLE_VALUE) {
    // An empty drive root has no entries at all, not even "." and "..".
    if (GetLastError() != ERROR_FILE_NOT_FOUND || !PLAT_IsDirectory(path)) return -1;
    d.pending = false;
  } else {
    d.pending = true;
  }
  *dir = new PLAT_DIR(d);
  return 0;
}

int32_t PLAT_NextDirEntry(PLAT_DIR* dir, std::string* name) {
  if (!dir->pending) {
    if (dir->find == INVALID_HANDLE_VALUE) return 0;
    if (!FindNextFileW(dir->find, &dir->data)) return GetLastError() == ERROR_NO_MORE_FILES ? 0 : -1;
  }
  dir->pending = false;
  *name = PLATW_Utf8(dir->data.cFileName);
  return 1;
}

void PLAT_CloseDir(PLAT_DIR* dir) {
  if (!dir) return;
  if (dir->find != INVALID_HANDLE_VALUE) FindClose(dir->find);
  delete dir;
}

int32_t PLAT_ShareFolderWithServices(const char* folder) {
  // Windows lets every account pass through folders (the bypass-traverse right), so only the
  // folder itself changes: everyone may add a file and reach it, not list or read the rest.
  const std::wstring w = PLATW_Wide(folder);
  PACL oldAcl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &oldAcl,
                            nullptr, &sd) != ERROR_SUCCESS)
    return -1;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  int32_t rc = -1;
  if (AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = FILE_ADD_FILE | FILE_TRAVERSE | SYNCHRONIZE | FILE_READ_ATTRIBUTES;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    access.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    PACL newAcl = nullptr;
    if (SetEntriesInAclW(1, &access, oldAcl, &newAcl) == ERROR_SUCCESS) {
      if (SetNamedSecurityInfoW(const_cast<LPWSTR>(w.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, newAcl, nullptr) == ERROR_SUCCESS)
        rc = 0;
      LocalFree(newAcl);
    }
    FreeSid(everyone);
  }
  LocalFree(sd);
  return rc;
}

int32_t PLAT_FreeSpace(const char* path, uint64_t* freeBytes, uint64_t* fileSystemId) {
  const std::wstring w = PLATW_Wide(path);
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(w.c_str(), &available, nullptr, nullptr)) return -1;
  *freeBytes = available.QuadPart;
  // Volumes are told apart by their serial number.
  wchar_t volume[MAX_PATH + 1];
  DWORD serial = 0;
  if (!GetVolumePathNameW(w.c_str(), volume, MAX_PATH + 1) ||
      !GetVolumeInformationW(volume, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
    return -1;
  *fileSystemId = serial;
  return 0;
}

bool PLAT_CanCreateIn(const char* dir) {
  if (!PLAT_IsDirectory(dir)) return false;
  // Windows rights come from ACLs, inherited and by group: asking is trying.
  wchar_t name[64];
  swprintf(name, 64, L".kvprobe-%lu-%lu", static_cast<unsigned long>(GetCurrentProcessId()),
           static_cast<unsigned long>(GetTickCount()));
  std::wstring probe = PLATW_Wide(dir);
  if (!probe.empty() && probe.back() != L'\\' && probe.back() != L'/') probe += L'\\';
  probe += name;
  HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}
