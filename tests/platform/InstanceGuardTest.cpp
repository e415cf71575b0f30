#include "platform/InstanceGuard.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/Process.h"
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

// Waits, a bounded number of short rounds, for the guard to be free; returns the last answer.
int32_t AcquireWhenFree(PLAT_INSTANCE_GUARD** guard) {
  int32_t rc = PLAT_GUARD_ALREADY_HELD;
  for (int i = 0; i < 500 && rc == PLAT_GUARD_ALREADY_HELD; ++i) {
    rc = PLAT_InstanceGuardAcquire("KVTEST_Guard", guard);
    if (rc == PLAT_GUARD_ALREADY_HELD) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return rc;
}

// The pid a started shell wrote into `path`, once it is there; 0 if it never comes.
pid_t PidWrittenTo(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    const std::string text = kvtest::FileExists(path) ? kvtest::ReadFileBytes(path) : "";
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(atol(text.c_str()));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// A tool the run started keeps the guard after the run itself was killed, until it ends:
// a second run must not work on the database beside it.
TEST_F(InstanceGuard, AStartedProgramKeepsItAfterTheHolderIsKilled) {
  static std::string s_pidFile;
  s_pidFile = m_dir / "tool.pid";
  const pid_t holder = ChildHolding([] {
    int32_t status = 0;
    (void)PLAT_SpawnProgram({"/bin/sh", "-c", "echo $$ > \"$0\"; exec sleep 30", s_pidFile}, PLAT_REDIRECTS{}, &status);
  });
  ASSERT_GT(holder, 0);
  const pid_t tool = PidWrittenTo(s_pidFile);
  ASSERT_GT(tool, 0);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);

  PLAT_INSTANCE_GUARD* guard = nullptr;
  EXPECT_EQ(PLAT_InstanceGuardAcquire("KVTEST_Guard", &guard), PLAT_GUARD_ALREADY_HELD);
  kill(tool, SIGKILL);
  ASSERT_EQ(AcquireWhenFree(&guard), PLAT_GUARD_ACQUIRED);
  PLAT_InstanceGuardRelease(guard);
}

// A service a started program leaves running shares the lock too, but a run that ends in
// order gives the guard back all the same.
TEST_F(InstanceGuard, ReleaseFreesItWhileAStartedProgramStillRuns) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    close(fds[0]);
    PLAT_INSTANCE_GUARD* held = nullptr;
    if (PLAT_InstanceGuardAcquire("KVTEST_Guard", &held) != PLAT_GUARD_ACQUIRED) _exit(1);
    const pid_t service = fork();
    if (service == 0) {
      execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      _exit(127);
    }
    PLAT_InstanceGuardRelease(held);
    (void)!write(fds[1], &service, sizeof service);
    _exit(0);
  }
  close(fds[1]);
  pid_t service = 0;
  EXPECT_EQ(read(fds[0], &service, sizeof service), static_cast<ssize_t>(sizeof service));
  close(fds[0]);
  waitpid(holder, nullptr, 0);
  ASSERT_GT(service, 0);
  PLAT_INSTANCE_GUARD* guard = nullptr;
  EXPECT_EQ(PLAT_InstanceGuardAcquire("KVTEST_Guard", &guard), PLAT_GUARD_ACQUIRED);
  EXPECT_EQ(kill(service, 0), 0) << "the service is still running";
  if (guard) PLAT_InstanceGuardRelease(guard);
  kill(service, SIGKILL);
}

TEST_F(InstanceGuard, LockFileIsOwnerOnlyAndWhatIsNotOursIsRefused) {
  PLAT_INSTANCE_GUARD* guard = nullptr;
  ASSERT_EQ(PLAT_InstanceGuardAcquire("KVTEST_Guard", &guard), PLAT_GUARD_ACQUIRED);
  struct stat st {};
  ASSERT_EQ(lstat((m_dir / "KVTEST_Guard.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  PLAT_InstanceGuardRelease(guard);

  // What stands at the lock file's name and is not a regular file of ours is refused,
  // described, and left as it is; nothing is created or opened through a link.
  kvtest::WriteFileBytes(m_dir / "elsewhere", "keep");
  chmod((m_dir / "elsewhere").c_str(), 0644);
  const bool root = geteuid() == 0;
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
    bool regularFile;
    const char* owner;
  } cases[] = {
      {"dangling link", [&](const std::string& p) { ASSERT_EQ(symlink((m_dir / "none").c_str(), p.c_str()), 0); },
       false, nullptr},
      {"link to a file", [&](const std::string& p) { ASSERT_EQ(symlink((m_dir / "elsewhere").c_str(), p.c_str()), 0); },
       false, nullptr},
      {"folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, false, nullptr},
      {"another user's file",
       [](const std::string& p) {
         kvtest::WriteFileBytes(p, "");
         ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
         chmod(p.c_str(), 0644);
       },
       true, "nobody"},
  };
  int n = 0;
  for (const Case& tc : cases) {
    if (tc.owner && !root) continue;  // only root can give a file away
    const std::string name = "KVTEST_Foreign" + std::to_string(n++);
    const std::string path = m_dir / (name + ".lock");
    tc.plant(path);
    struct stat before {};
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    PLAT_GUARD_REFUSAL refusal;
    guard = nullptr;
    EXPECT_EQ(PLAT_InstanceGuardAcquire(name.c_str(), &guard, &refusal), PLAT_GUARD_FOREIGN) << tc.what;
    EXPECT_EQ(guard, nullptr) << tc.what;
    EXPECT_EQ(refusal.path, path) << tc.what;
    EXPECT_EQ(refusal.regularFile, tc.regularFile) << tc.what;
    if (tc.owner) {
      EXPECT_EQ(refusal.owner, tc.owner) << tc.what;
    }
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << tc.what;
    EXPECT_EQ(after.st_uid, before.st_uid) << tc.what;
  }
  EXPECT_FALSE(kvtest::FileExists(m_dir / "none"));
  ASSERT_EQ(stat((m_dir / "elsewhere").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(kvtest::ReadFileBytes(m_dir / "elsewhere"), "keep");
}

}  // namespace
