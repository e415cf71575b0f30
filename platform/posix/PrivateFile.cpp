// Implements platform/PrivateFile.h for POSIX.
#include "platform/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int32_t PLAT_CreatePrivateFile(const char* path) {
  // O_EXCL also refuses a symbolic link of that name instead of following it.
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return -1;
  // A default ACL of the folder could grant others access; the mode settles it.
  const int rc = fchmod(fd, S_IRUSR | S_IWUSR);
  close(fd);
  return rc == 0 ? 0 : -1;
}

bool PLAT_IsPrivate(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && (st.st_mode & 077) == 0;
}
