// Implements platform/FileSystem.h for Win32.
#include "platform/FileSystem.h"

// windows.h first: the other Win32 headers build on it.
#include "platform/win32/Win32Util.h"

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

// The folder's path, and a handle that keeps it from being renamed or removed while open:
// names below are reached through a path that cannot be made to lead elsewhere meanwhile.
struct PLAT_FOLDER {
  std::string path;
  HANDLE handle;
};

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

bool IsReparsePoint(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Opens `path` for writing without following a reparse point in its last component (a
// link there gives PLAT_E_LINK); emptied unless `append`. Returns 0 with *stream set, or -1.
int32_t OpenWriteStream(const std::string& path, bool append, FILE** stream) {
  const std::wstring w = PLATW_Wide(path);
  HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return IsReparsePoint(GetFileAttributesW(w.c_str())) ? PLAT_E_LINK : -1;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    return -1;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    CloseHandle(h);
    return PLAT_E_LINK;
  }
  // Named pipes and devices are not files to write a report into.
  if (GetFileType(h) != FILE_TYPE_DISK || (!append && !SetEndOfFile(h))) {
    CloseHandle(h);
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY | (append ? _O_APPEND : 0));
  if (fd < 0) {
    CloseHandle(h);
    return -1;
  }
  FILE* fp = _fdopen(fd, append ? "ab" : "wb");
  if (!fp) {
    _close(fd);
    return -1;
  }
  *stream = fp;
  return 0;
}

// Opens the folder `path` with a handle that pins it: a missing folder is made owner-only,
// a link in its place removed and a folder made instead. Returns the handle or
// INVALID_HANDLE_VALUE.
HANDLE EnterFolder(const std::string& path) {
  const std::wstring w = PLATW_Wide(path);
  // Three looks at most: a link found and removed, the folder made, then opened.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
      if (PLAT_MakeDir(path.c_str()) != 0 && GetLastError() != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
      continue;
    }
    if (IsReparsePoint(a)) {
      // A folder link goes with RemoveDirectory, a file link with DeleteFile; never what it leads to.
      const BOOL removed = (a & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str());
      if (!removed) return INVALID_HANDLE_VALUE;
      continue;
    }
    // A file or anything else in the folder's place is not ours to remove.
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return INVALID_HANDLE_VALUE;
    HANDLE h = CreateFileW(w.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return h;
    CloseHandle(h);
  }
  return INVALID_HANDLE_VALUE;
}

std::string InFolder(const PLAT_FOLDER* folder, const char* name) { return folder->path + "\\" + name; }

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

int32_t PLAT_OpenForWriting(const char* path, bool append, FILE** stream) {
  if (!path || !*path || !stream) return -1;
  return OpenWriteStream(path, append, stream);
}

int32_t PLAT_OpenFolderBelow(const char* base, const char* relative, PLAT_FOLDER** folder) {
  if (!base || !*base || !folder) return -1;
  std::string path = base;
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  // The base is taken as it is: it must exist and be a folder.
  const DWORD a = Attributes(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return -1;
  HANDLE handle = CreateFileW(PLATW_Wide(path).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  const std::string rel = relative ? relative : "";
  size_t start = 0;
  while (start < rel.size()) {
    size_t end = rel.find_first_of("\\/", start);
    if (end == std::string::npos) end = rel.size();
    const std::string name = rel.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    path += "\\" + name;
    // The parent stays pinned until the child is open.
    HANDLE next = EnterFolder(path);
    CloseHandle(handle);
    if (next == INVALID_HANDLE_VALUE) return -1;
    handle = next;
  }
  *folder = new PLAT_FOLDER{path, handle};
  return 0;
}

void PLAT_CloseFolder(PLAT_FOLDER* folder) {
  if (!folder) return;
  CloseHandle(folder->handle);
  delete folder;
}

int32_t PLAT_StatIn(PLAT_FOLDER* folder, const char* name, PLAT_FILE_INFO* info) {
  return PLAT_Stat(InFolder(folder, name).c_str(), info);
}

int32_t PLAT_UnlinkIn(PLAT_FOLDER* folder, const char* name) { return PLAT_UnlinkFile(InFolder(folder, name).c_str()); }

int32_t PLAT_RenameIn(PLAT_FOLDER* folder, const char* from, const char* to) {
  return PLAT_RenameFile(InFolder(folder, from).c_str(), InFolder(folder, to).c_str());
}

int32_t PLAT_OpenForWritingIn(PLAT_FOLDER* folder, const char* name, bool append, FILE** stream) {
  if (!folder || !name || !*name || !stream) return -1;
  return OpenWriteStream(InFolder(folder, name), append, stream);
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
