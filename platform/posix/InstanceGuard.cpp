// Implements platform/InstanceGuard.h for POSIX: an exclusive flock on a lock file.
#include "platform/InstanceGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/Path.h"

struct PLAT_INSTANCE_GUARD {
  int fd;
};

namespace {
// KV9020_LOCK_DIR lets tests give each fixture station its own lock.
int OpenLockFile(const char* name) {
  std::string dirs[3];
  int n = 0;
  if (const char* env = getenv("KV9020_LOCK_DIR"); env && *env) dirs[n++] = env;
  dirs[n++] = "/run/lock";
  dirs[n++] = "/tmp";
  for (int i = 0; i < n; ++i) {
    std::string path = PLAT_JoinPath(dirs[i], std::string(name) + ".lock");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
  }
  return -1;
}
}  // namespace

int32_t PLAT_InstanceGuardAcquire(const char* name, PLAT_INSTANCE_GUARD** guard) {
  int fd = OpenLockFile(name);
  if (fd < 0) return PLAT_GUARD_FAILED;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? PLAT_GUARD_ALREADY_HELD : PLAT_GUARD_FAILED;
  }
  *guard = new PLAT_INSTANCE_GUARD{fd};
  return PLAT_GUARD_ACQUIRED;
}

void PLAT_InstanceGuardRelease(PLAT_INSTANCE_GUARD* guard) {
  if (!guard) return;
  close(guard->fd);
  delete guard;
}
