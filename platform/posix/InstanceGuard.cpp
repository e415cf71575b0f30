// Implements platform/InstanceGuard.h for POSIX: an exclusive flock on a lock file.
#include "platform/InstanceGuard.h"

#include <fcntl.h>
#include <pwd.h>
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

const int kForeign = -2;

std::string OwnerName(uid_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buf[1024];
  if (getpwuid_r(uid, &entry, buf, sizeof buf, &found) == 0 && found) return found->pw_name;
  return std::to_string(uid);
}

// Whether what stands at the lock file's name is ours to use; describes it when not.
bool IsOwnLockFile(const std::string& path, const struct stat& st, PLAT_GUARD_REFUSAL* refusal) {
  if (S_ISREG(st.st_mode) && st.st_uid == geteuid()) return true;
  if (refusal) {
    refusal->path = path;
    refusal->owner = OwnerName(st.st_uid);
    refusal->regularFile = S_ISREG(st.st_mode);
  }
  return false;
}

// KV9020_LOCK_DIR lets tests give each fixture station its own lock.
// No close-on-exec: every program a run starts holds the lock too, so a second run is
// refused while one of them still works, even when this process was killed.
// Returns the descriptor, kForeign, or -1.
int OpenLockFile(const char* name, PLAT_GUARD_REFUSAL* refusal) {
  std::string dirs[3];
  int n = 0;
  if (const char* env = getenv("KV9020_LOCK_DIR"); env && *env) dirs[n++] = env;
  dirs[n++] = "/run/lock";
  dirs[n++] = "/tmp";
  for (int i = 0; i < n; ++i) {
    std::string path = PLAT_JoinPath(dirs[i], std::string(name) + ".lock");
    struct stat st;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      // Checked before anything is changed: another user's file is left exactly as it is.
      if (fstat(fd, &st) != 0 || !IsOwnLockFile(path, st, refusal)) {
        close(fd);
        return kForeign;
      }
      // A lock file left by an older run may be open to everyone; ours need not be.
      (void)fchmod(fd, S_IRUSR | S_IWUSR);
      return fd;
    }
    // Something there that cannot be opened (a link; another's file in a sticky folder)
    // is refused, never passed over: the next folder would let two runs go ahead at once.
    if (lstat(path.c_str(), &st) == 0 && !IsOwnLockFile(path, st, refusal)) return kForeign;
  }
  return -1;
}
}  // namespace

int32_t PLAT_InstanceGuardAcquire(const char* name, PLAT_INSTANCE_GUARD** guard, PLAT_GUARD_REFUSAL* refusal) {
  int fd = OpenLockFile(name, refusal);
  if (fd == kForeign) return PLAT_GUARD_FOREIGN;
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
