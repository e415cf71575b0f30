// Files and directories: what the support library and the archive need of the OS.
#pragma once
#include <cstdint>
#include <string>

struct PLAT_FILE_INFO {
  bool isDir = false;
  bool isSymlink = false;
  bool readOnly = false;  // no write permission for the owner
  uint64_t size = 0;
  int64_t modTimeUtc = 0;  // seconds since 1970, UTC
};

// On success fills *info (the entry itself, links not followed) and returns 0; -1 when absent.
int32_t PLAT_Stat(const char* path, PLAT_FILE_INFO* info);
bool PLAT_Exists(const char* path);
bool PLAT_IsDirectory(const char* path);

// Each returns 0 on success, -1 on failure.
int32_t PLAT_MakeDir(const char* path);         // one level, owner only; fails if it exists
int32_t PLAT_RemoveEmptyDir(const char* path);
int32_t PLAT_UnlinkFile(const char* path);
int32_t PLAT_RenameFile(const char* from, const char* to);  // replaces `to`
int32_t PLAT_MakeWritable(const char* path);    // gives the owner write permission
int32_t PLAT_SetModTime(const char* path, int64_t modTimeUtc);

// Bytes the program may still write on the file system that holds `path` (what is left for
// an unprivileged writer, not the blocks kept back for the administrator). Returns 0 with
// *bytes set, or -1 when the file system cannot be asked.
int32_t PLAT_FreeSpace(const char* path, uint64_t* bytes);

// Directory enumeration. Open returns 0, or -1 when the directory cannot be read.
// Next returns 1 with *name set, 0 at the end, -1 on an error; "." and ".." are reported too.
struct PLAT_DIR;
int32_t PLAT_OpenDir(const char* path, PLAT_DIR** dir);
int32_t PLAT_NextDirEntry(PLAT_DIR* dir, std::string* name);
void PLAT_CloseDir(PLAT_DIR* dir);

// Lets the database server's own account write a backup into `folder` (a folder the
// program made owner-only) without letting it list or read what else is there: the folder
// gets write and pass-through rights for others (files in it stay owner-only) and its
// parent pass-through only. Returns 0 or -1.
int32_t PLAT_ShareFolderWithServices(const char* folder);
