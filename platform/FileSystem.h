// Files and directories: what the support library and the archive need of the OS.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

struct PLAT_FILE_INFO {
  bool isDir = false;
  bool isSymlink = false;
  bool readOnly = false;  // no write permission for the owner
  uint64_t size = 0;
  int64_t modTimeUtc = 0;  // seconds since 1970, UTC
};

// On success fills *info (the entry itself, links not followed) and returns 0; -1 when absent.
[[nodiscard]] int32_t PLAT_Stat(const char* path, PLAT_FILE_INFO* info);
bool PLAT_Exists(const char* path);
bool PLAT_IsDirectory(const char* path);

// Each returns 0 on success, -1 on failure.
[[nodiscard]] int32_t PLAT_MakeDir(const char* path);         // one level, owner only; fails if it exists
[[nodiscard]] int32_t PLAT_RemoveEmptyDir(const char* path);
[[nodiscard]] int32_t PLAT_UnlinkFile(const char* path);
[[nodiscard]] int32_t PLAT_RenameFile(const char* from, const char* to);  // replaces `to`
[[nodiscard]] int32_t PLAT_MakeWritable(const char* path);    // gives the owner write permission
[[nodiscard]] int32_t PLAT_SetModTime(const char* path, int64_t modTimeUtc);

enum : int32_t {
  PLAT_E_LINK = -2,  // a symbolic link stands where a file or folder is to be opened
};

// Opens `path` for writing, creating it with 0666 less the umask when absent: at its end
// with `append`, else emptied. Never through a link in its last component: a link there is
// refused with PLAT_E_LINK and left for the caller to remove or not. A named pipe without a
// reader is refused (-1) rather than waited for. Returns 0 with *stream set, or -1.
[[nodiscard]] int32_t PLAT_OpenForWriting(const char* path, bool append, FILE** stream);

// A folder held open: names in it are reached through the folder itself, wherever its path
// may be made to lead meanwhile.
struct PLAT_FOLDER;
// Opens the folder `relative` below the folder `base` (taken as it is), creating each
// missing folder on the way owner-only. None of the folders of `relative` is entered
// through a link: a link in place of one is removed and a folder made there. An empty
// `relative` opens `base` itself. Returns 0 with *folder set, or -1.
[[nodiscard]] int32_t PLAT_OpenFolderBelow(const char* base, const char* relative, PLAT_FOLDER** folder);
void PLAT_CloseFolder(PLAT_FOLDER* folder);
// PLAT_Stat, PLAT_UnlinkFile, PLAT_RenameFile and PLAT_OpenForWriting for names (no
// separator) in an open folder; the same results.
[[nodiscard]] int32_t PLAT_StatIn(PLAT_FOLDER* folder, const char* name, PLAT_FILE_INFO* info);
[[nodiscard]] int32_t PLAT_UnlinkIn(PLAT_FOLDER* folder, const char* name);
[[nodiscard]] int32_t PLAT_RenameIn(PLAT_FOLDER* folder, const char* from, const char* to);
[[nodiscard]] int32_t PLAT_OpenForWritingIn(PLAT_FOLDER* folder, const char* name, bool append, FILE** stream);

// Directory enumeration. Open returns 0, or -1 when the directory cannot be read.
// Next returns 1 with *name set, 0 at the end, -1 on an error; "." and ".." are reported too.
struct PLAT_DIR;
[[nodiscard]] int32_t PLAT_OpenDir(const char* path, PLAT_DIR** dir);
[[nodiscard]] int32_t PLAT_NextDirEntry(PLAT_DIR* dir, std::string* name);
void PLAT_CloseDir(PLAT_DIR* dir);

// Lets the database server's own account write a backup into `folder` (a folder the
// program made owner-only) without letting it list or read what else is there: the folder
// gets write and pass-through rights for others (files in it stay owner-only) and its
// parent pass-through only. Returns 0 or -1.
[[nodiscard]] int32_t PLAT_ShareFolderWithServices(const char* folder);

// Bytes the running user may still write on the file system that holds `path` (a folder
// or file that exists), and a number telling file systems apart. Returns 0 or -1.
[[nodiscard]] int32_t PLAT_FreeSpace(const char* path, uint64_t* freeBytes, uint64_t* fileSystemId);
// True when `dir` is a folder in which the running user may create files.
bool PLAT_CanCreateIn(const char* dir);
