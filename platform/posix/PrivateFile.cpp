// Implements platform/PrivateFile.h for POSIX.
#include "platform/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns the descriptor of the new owner-only file, or -1.
int CreatePrivate(const char* path, int access) {
  // O_EXCL (with O_NOFOLLOW for good measure) refuses a symbolic link of that name instead
  // of following it.
  const int fd = open(path, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return -1;
  // A default ACL of the folder could grant others access; the mode settles it.
  if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    close(fd);
    unlink(path);
    return -1;
  }
  return fd;
}

}  // namespace

int32_t PLAT_CreatePrivateFile(const char* path) {
  const int fd = CreatePrivate(path, O_WRONLY);
  if (fd < 0) return -1;
  close(fd);
  return 0;
}

FILE* PLAT_CreatePrivateStream(const char* path) {
  const int fd = CreatePrivate(path, O_RDWR);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, "w+b");
  if (!stream) {
    close(fd);
    unlink(path);
  }
  return stream;
}

bool PLAT_IsPrivate(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && (st.st_mode & 077) == 0;
}
