// Implements platform/InstanceGuard.h for POSIX: an exclusive flock on a lock file.
#include "platform/InstanceGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/Path.h"

struct PLAT_INSTANCE_GUARD {
  int fd;
};

namespace {
// The token this process holds, for PLAT_InstanceGuardShare.
int g_heldFd = -1;
}  // namespace

void PLAT_InstanceGuardShare(bool share) {
  if (g_heldFd < 0) return;
  const int flags = fcntl(g_heldFd, F_GETFD);
  if (flags >= 0) (void)fcntl(g_heldFd, F_SETFD, share ? (flags & ~FD_CLOEXEC) : (flags | FD_CLOEXEC));
}

namespace {
// KV9020_LOCK_DIR lets tests give each fixture station its own lock.
// No close-on-exec: every program a run starts holds the lock too, so a second run is
// refused while one of them still works, even when this process was killed.
// A link in the lock file's place is refused (-2), never followed.
int OpenLockFile(const char* name) {
  std::string dirs[3];
  int n = 0;
  if (const char* env = getenv("KV9020_LOCK_DIR"); env && *env) dirs[n++] = env;
  dirs[n++] = "/run/lock";
  dirs[n++] = "/tmp";
  for (int i = 0; i < n; ++i) {
    std::string path = PLAT_JoinPath(dirs[i], std::string(name) + ".lock");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      // A lock file left by an older run may be open to everyone; ours need not be.
      (void)fchmod(fd, S_IRUSR | S_IWUSR);
      return fd;
    }
    if (errno == ELOOP) return -2;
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
  g_heldFd = fd;
  return PLAT_GUARD_ACQUIRED;
}

void PLAT_InstanceGuardRelease(PLAT_INSTANCE_GUARD* guard) {
  if (!guard) return;
  // Unlocked for every sharer: a service a started program left running must not keep
  // the token once the run has ended in order.
  if (g_heldFd == guard->fd) g_heldFd = -1;
  (void)flock(guard->fd, LOCK_UN);
  close(guard->fd);
  delete guard;
}
