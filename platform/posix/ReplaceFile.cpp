// Implements platform/ReplaceFile.h for POSIX.
#include "platform/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

struct PLAT_REPLACEMENT {
  int fd;
};

namespace {

mode_t CurrentUmask() {
  // Read, not set and put back: umask is process-wide and another thread may create a file.
  if (FILE* status = fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned int mask = 0;
    while (fgets(line, sizeof line, status)) {
      if (sscanf(line, "Umask: %o", &mask) == 1) {
        fclose(status);
        return static_cast<mode_t>(mask & 0777);
      }
    }
    fclose(status);
  }
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

mode_t FinalMode(const char* destination, int32_t mode) {
  if (mode != PLAT_MODE_OF_REPLACED) return static_cast<mode_t>(mode) & 0777;
  struct stat st;
  // Set-id bits are not carried over: a copy never needs them.
  if (lstat(destination, &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
  return 0666 & ~CurrentUmask();
}

std::string FolderOf(const std::string& path) {
  const size_t cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

// Makes the folder's entries (a rename) durable. A file system that cannot sync a folder
// says EINVAL; there is nothing more to do on it.
int32_t SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int rc = fsync(fd);
  const int err = errno;
  close(fd);
  return rc == 0 || err == EINVAL ? 0 : -1;
}

}  // namespace

int32_t PLAT_ReplacementWrite(PLAT_REPLACEMENT* file, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = write(file->fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

int32_t PLAT_ReplaceFileFrom(const char* destination, int32_t mode,
                             const std::function<int32_t(PLAT_REPLACEMENT*)>& writer) {
  if (!destination || !*destination || !writer) return -1;
  const std::string temp = std::string(destination) + PLAT_REPLACEMENT_SUFFIX;
  // Left by an interrupted run; unlink removes a link itself, never what it points at.
  if (unlink(temp.c_str()) != 0 && errno != ENOENT) return -1;
  // O_EXCL with O_NOFOLLOW: a link planted in the meantime is refused, not followed.
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return -1;
  PLAT_REPLACEMENT file{fd};
  // A default ACL of the folder could open the partial file to others; the mode settles it.
  bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writer(&file) == 0;
  // The final bits only once the content is complete; set before the flush so it covers them.
  ok = ok && fchmod(fd, FinalMode(destination, mode)) == 0 && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (!ok || rename(temp.c_str(), destination) != 0) {
    unlink(temp.c_str());
    return -1;
  }
  return SyncFolder(FolderOf(destination));
}

int32_t PLAT_ReplaceFileWith(const char* destination, const void* data, size_t len, int32_t mode) {
  return PLAT_ReplaceFileFrom(destination, mode,
                              [&](PLAT_REPLACEMENT* file) { return PLAT_ReplacementWrite(file, data, len); });
}

int32_t PLAT_SyncFile(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok ? SyncFolder(FolderOf(path)) : -1;
}
