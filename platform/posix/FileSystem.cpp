// Implements platform/FileSystem.h for POSIX.
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

struct PLAT_DIR {
  DIR* dir;
};

int32_t PLAT_Stat(const char* path, PLAT_FILE_INFO* info) {
  struct stat st;
  if (lstat(path, &st) != 0) return -1;
  info->isSymlink = S_ISLNK(st.st_mode);
  info->isDir = S_ISDIR(st.st_mode);
  info->readOnly = (st.st_mode & S_IWUSR) == 0;
  info->size = static_cast<uint64_t>(st.st_size);
  info->modTimeUtc = st.st_mtime;
  return 0;
}

bool PLAT_Exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

bool PLAT_IsDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Owner only: work folders hold database dumps, the secret store and batch files with passwords.
int32_t PLAT_MakeDir(const char* path) { return mkdir(path, 0700) == 0 ? 0 : -1; }
int32_t PLAT_RemoveEmptyDir(const char* path) { return rmdir(path) == 0 ? 0 : -1; }
int32_t PLAT_UnlinkFile(const char* path) { return unlink(path) == 0 ? 0 : -1; }
int32_t PLAT_RenameFile(const char* from, const char* to) { return rename(from, to) == 0 ? 0 : -1; }

int32_t PLAT_MakeWritable(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return -1;
  if (S_ISLNK(st.st_mode)) return 0;
  return chmod(path, (st.st_mode & 07777) | S_IWUSR) == 0 ? 0 : -1;
}

int32_t PLAT_SetModTime(const char* path, int64_t modTimeUtc) {
  struct timeval tv[2];
  tv[0].tv_sec = tv[1].tv_sec = static_cast<time_t>(modTimeUtc);
  tv[0].tv_usec = tv[1].tv_usec = 0;
  return utimes(path, tv) == 0 ? 0 : -1;
}

int32_t PLAT_FreeSpace(const char* path, uint64_t* bytes) {
  struct statvfs fs;
  if (statvfs(path, &fs) != 0) return -1;
  *bytes = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
  return 0;
}

int32_t PLAT_OpenDir(const char* path, PLAT_DIR** dir) {
  DIR* d = opendir(path);
  if (!d) return -1;
  *dir = new PLAT_DIR{d};
  return 0;
}

int32_t PLAT_NextDirEntry(PLAT_DIR* dir, std::string* name) {
  errno = 0;
  struct dirent* e = readdir(dir->dir);
  if (!e) return errno == 0 ? 0 : -1;
  *name = e->d_name;
  return 1;
}

void PLAT_CloseDir(PLAT_DIR* dir) {
  if (!dir) return;
  closedir(dir->dir);
  delete dir;
}

int32_t PLAT_ShareFolderWithServices(const char* folder) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t cut = path.rfind('/');
  const std::string parent = cut == std::string::npos ? "." : (cut == 0 ? "/" : path.substr(0, cut));
  struct stat st;
  if (stat(parent.c_str(), &st) != 0 || chmod(parent.c_str(), (st.st_mode & 07777) | S_IXGRP | S_IXOTH) != 0) return -1;
  // Sticky: the server may add its backup, but not remove or rename the owner's files.
  return chmod(path.c_str(), S_ISVTX | S_IRWXU | S_IWGRP | S_IXGRP | S_IWOTH | S_IXOTH) == 0 ? 0 : -1;
}
