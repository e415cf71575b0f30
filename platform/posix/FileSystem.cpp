// Implements platform/FileSystem.h for POSIX.
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/posix/OpenForWriting.h"

struct PLAT_DIR {
  DIR* dir;
};

struct PLAT_FOLDER {
  int fd;
};

namespace {

void FillInfo(const struct stat& st, PLAT_FILE_INFO* info) {
  info->isSymlink = S_ISLNK(st.st_mode);
  info->isDir = S_ISDIR(st.st_mode);
  info->readOnly = (st.st_mode & S_IWUSR) == 0;
  info->size = static_cast<uint64_t>(st.st_size);
  info->modTimeUtc = st.st_mtime;
}

int32_t OpenWriteStream(int dirFd, const char* name, bool append, FILE** stream) {
  const int fd = PLAT_OpenWriteDescriptor(dirFd, name, append);
  if (fd < 0) return fd;
  // fdopen never truncates: O_TRUNC at the open did that where wanted.
  FILE* fp = fdopen(fd, append ? "ab" : "wb");
  if (!fp) {
    close(fd);
    return -1;
  }
  *stream = fp;
  return 0;
}

// Opens the folder `name` in `parent`, never through a link: a missing folder is made, a
// link in its place removed and a folder made instead. Returns the descriptor or -1.
int EnterFolder(int parent, const char* name) {
  // Twice at most: as found, then once more after making the folder.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    struct stat st;
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // A file or anything else in the folder's place is not ours to remove.
      if (!S_ISLNK(st.st_mode) || unlinkat(parent, name, 0) != 0) return -1;
    } else if (errno != ENOENT) {
      return -1;
    }
    if (mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

int PLAT_OpenWriteDescriptor(int dirFd, const char* name, bool append) {
  // O_NONBLOCK only for the open: a named pipe without a reader fails it instead of
  // holding the program forever.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  const int fd = openat(dirFd, name, flags, 0666);
  if (fd < 0) {
    // ELOOP also means too many links further up the path; only a link here is reported as one.
    struct stat st;
    if (errno == ELOOP && fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return PLAT_E_LINK;
    return -1;
  }
  const int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int32_t PLAT_OpenForWriting(const char* path, bool append, FILE** stream) {
  if (!path || !*path || !stream) return -1;
  return OpenWriteStream(AT_FDCWD, path, append, stream);
}

int32_t PLAT_OpenFolderBelow(const char* base, const char* relative, PLAT_FOLDER** folder) {
  if (!base || !*base || !folder) return -1;
  int fd = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const std::string rel = relative ? relative : "";
  size_t start = 0;
  while (start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    const std::string name = rel.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    const int next = EnterFolder(fd, name.c_str());
    close(fd);
    if (next < 0) return -1;
    fd = next;
  }
  *folder = new PLAT_FOLDER{fd};
  return 0;
}

void PLAT_CloseFolder(PLAT_FOLDER* folder) {
  if (!folder) return;
  close(folder->fd);
  delete folder;
}

int32_t PLAT_StatIn(PLAT_FOLDER* folder, const char* name, PLAT_FILE_INFO* info) {
  struct stat st;
  if (fstatat(folder->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  FillInfo(st, info);
  return 0;
}

int32_t PLAT_UnlinkIn(PLAT_FOLDER* folder, const char* name) { return unlinkat(folder->fd, name, 0) == 0 ? 0 : -1; }

int32_t PLAT_RenameIn(PLAT_FOLDER* folder, const char* from, const char* to) {
  return renameat(folder->fd, from, folder->fd, to) == 0 ? 0 : -1;
}

int32_t PLAT_OpenForWritingIn(PLAT_FOLDER* folder, const char* name, bool append, FILE** stream) {
  if (!folder || !name || !*name || !stream) return -1;
  return OpenWriteStream(folder->fd, name, append, stream);
}

int32_t PLAT_Stat(const char* path, PLAT_FILE_INFO* info) {
  struct stat st;
  if (lstat(path, &st) != 0) return -1;
  FillInfo(st, info);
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

int32_t PLAT_FreeSpace(const char* path, uint64_t* freeBytes, uint64_t* fileSystemId) {
  struct statvfs vfs;
  if (statvfs(path, &vfs) != 0) return -1;
  *freeBytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  *fileSystemId = static_cast<uint64_t>(vfs.f_fsid);
  return 0;
}

bool PLAT_CanCreateIn(const char* dir) {
  struct stat st;
  return stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && access(dir, W_OK | X_OK) == 0;
}
