#include "platform/InstanceGuard.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/common/TestUtil.h"

namespace {

class InstanceGuard : public ::testing::Test {
 protected:
  void SetUp() override { setenv("KV9020_LOCK_DIR", m_dir.path().c_str(), 1); }
  void TearDown() override { unsetenv("KV9020_LOCK_DIR"); }

  // Forks a child that takes the guard, reports it on a pipe, then runs `then` (never returns).
  pid_t ChildHolding(void (*then)()) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      PLAT_INSTANCE_GUARD* guard = nullptr;
      char ok = PLAT_InstanceGuardAcquire("KVTEST_Guard", &guard) == PLAT_GUARD_ACQUIRED ? 'y' : 'n';
      (void)!write(fds[1], &ok, 1);
      then();
      _exit(0);
    }
    close(fds[1]);
    char ok = 'n';
    EXPECT_EQ(read(fds[0], &ok, 1), 1);
    close(fds[0]);
    EXPECT_EQ(ok, 'y');
    return pid;
  }

  kvtest::TempDir m_dir;
};

TEST_F(InstanceGuard, SecondAcquireIsAlreadyHeldUntilReleased) {
  PLAT_INSTANCE_GUARD* first = nullptr;
  PLAT_INSTANCE_GUARD* second = nullptr;
  ASSERT_EQ(PLAT_InstanceGuardAcquire("KVTEST_Guard", &first), PLAT_GUARD_ACQUIRED);
  EXPECT_TRUE(kvtest::FileExists(m_dir / "KVTEST_Guard.lock"));
  EXPECT_EQ(PLAT_InstanceGuardAcquire("KVTEST_Guard", &second), PLAT_GUARD_ALREADY_HELD);
  // Another name is another guard.
  ASSERT_EQ(PLAT_InstanceGuardAcquire("KVTEST_Other", &second), PLAT_GUARD_ACQUIRED);
  PLAT_InstanceGuardRelease(second);
  PLAT_InstanceGuardRelease(first);
  ASSERT_EQ(PLAT_InstanceGuardAcquire("KVTEST_Guard", &second), PLAT_GUARD_ACQUIRED);
  PLAT_InstanceGuardRelease(second);
}

TEST_F(InstanceGuard, AKilledHolderReleasesIt) {
  const pid_t pid = ChildHolding([] {
    for (;;) pause();
  });
  ASSERT_GT(pid, 0);
  PLAT_INSTANCE_GUARD* guard = nullptr;
  EXPECT_EQ(PLAT_InstanceGuardAcquire("KVTEST_Guard", &guard), PLAT_GUARD_ALREADY_HELD);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_EQ(PLAT_InstanceGuardAcquire("KVTEST_Guard", &guard), PLAT_GUARD_ACQUIRED);
  PLAT_InstanceGuardRelease(guard);
}

// A program the holder starts (a database tool, the watchdog) must not keep the guard
// alive after the holder is gone: the lock does not pass through exec.
TEST_F(InstanceGuard, NotInheritedByStartedPrograms) {
  const pid_t pid = ChildHolding([] { execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr)); });
  ASSERT_GT(pid, 0);
  PLAT_INSTANCE_GUARD* guard = nullptr;
  int32_t rc = PLAT_GUARD_ALREADY_HELD;
  for (int i = 0; i < 500 && rc == PLAT_GUARD_ALREADY_HELD; ++i) {
    rc = PLAT_InstanceGuardAcquire("KVTEST_Guard", &guard);
    if (rc == PLAT_GUARD_ALREADY_HELD) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the started program is still running";
  EXPECT_EQ(rc, PLAT_GUARD_ACQUIRED);
  if (rc == PLAT_GUARD_ACQUIRED) PLAT_InstanceGuardRelease(guard);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace
