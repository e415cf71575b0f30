// Implements platform/Process.h for POSIX.
#include "platform/Process.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>

#include "platform/Path.h"
#include "platform/posix/OpenForWriting.h"

int32_t PLAT_GetProgramPath(std::string* path) {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return -1;
  path->assign(buf, static_cast<size_t>(n));
  return 0;
}

int32_t PLAT_GetProgramDir(std::string* dir) {
  std::string path;
  if (PLAT_GetProgramPath(&path) != 0) return -1;
  size_t cut = path.rfind(PLAT_PATH_SEP);
  if (cut == std::string::npos) return -1;
  *dir = path.substr(0, cut == 0 ? 1 : cut);
  return 0;
}

int32_t PLAT_GetCurrentDir(std::string* dir) {
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return -1;
  *dir = buf;
  return 0;
}

int32_t PLAT_SetCurrentDir(const char* dir) { return chdir(dir) == 0 ? 0 : -1; }

bool PLAT_GetEnv(const char* name, std::string* value) {
  const char* v = getenv(name);
  if (!v) return false;
  *value = v;
  return true;
}

int32_t PLAT_SetEnv(const char* name, const char* value) { return setenv(name, value, 1) == 0 ? 0 : -1; }

namespace {

void (*g_waitTicker)(int64_t) = nullptr;

// A child ended by a signal reads as 128 + the signal, as shells report it: positive, so a
// batch file's "if errorlevel 1" sees the failure.
int32_t StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

// A link at the target is refused, never written through.
int OpenTarget(const std::string& path, bool append) {
  return PLAT_OpenWriteDescriptor(AT_FDCWD, path.c_str(), append);
}

bool HasSeparator(const std::string& s) { return s.find(PLAT_PATH_SEP) != std::string::npos; }

}  // namespace

int32_t PLAT_SpawnProgram(const std::vector<std::string>& argv, const PLAT_REDIRECTS& redirects,
                          int32_t* exitStatus) {
  if (argv.empty()) return PLAT_SPAWN_FAILED;
  std::string program = PLAT_ResolveExe(argv[0]);
  if (HasSeparator(program) && access(program.c_str(), X_OK) != 0) return PLAT_SPAWN_NOT_FOUND;

  int outFd = -1, errFd = -1;
  if (!redirects.stdoutPath.empty() && (outFd = OpenTarget(redirects.stdoutPath, redirects.stdoutAppend)) < 0)
    return PLAT_SPAWN_REDIRECT;
  if (!redirects.stderrPath.empty() && (errFd = OpenTarget(redirects.stderrPath, redirects.stderrAppend)) < 0) {
    if (outFd >= 0) close(outFd);
    return PLAT_SPAWN_REDIRECT;
  }

  // The child reports a failed exec through this pipe, so "not found" is told apart
  // from a program that ran and exited 127.
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    if (outFd >= 0) close(outFd);
    if (errFd >= 0) close(errFd);
    return PLAT_SPAWN_FAILED;
  }

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  args.push_back(const_cast<char*>(program.c_str()));
  for (size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
  args.push_back(nullptr);

  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (outFd >= 0) close(outFd);
    if (errFd >= 0) close(errFd);
    return PLAT_SPAWN_FAILED;
  }
  if (pid == 0) {
    // Its own process group: Ctrl-C or a hang-up sent to the terminal's foreground group
    // must not stop a database tool in the middle of a write.
    setpgid(0, 0);
    // Out of the foreground group, a tool touching the terminal would be stopped and never
    // end; ignored, the read fails instead. SIGPIPE may be ignored by this program, but a
    // tool expects the default.
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    signal(SIGPIPE, SIG_DFL);
    if (outFd >= 0) dup2(outFd, 1);
    if (errFd >= 0) dup2(errFd, 2);
    else if (redirects.stderrToStdout) dup2(1, 2);
    execvp(args[0], args.data());
    int err = errno;
    (void)!write(pipeFds[1], &err, sizeof err);
    _exit(127);
  }
  // Also done here, so the group exists whichever of the two runs first (an error only
  // means the child has already done it, exec'd or ended).
  (void)setpgid(pid, pid);
  close(pipeFds[1]);
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  int execErr = 0;
  ssize_t got;
  do {
    got = read(pipeFds[0], &execErr, sizeof execErr);
  } while (got < 0 && errno == EINTR);
  close(pipeFds[0]);
  int status = 0;
  if (g_waitTicker) {
    // A thread waits for the child and wakes this one the moment it ends; this one ticks
    // every 250 ms meanwhile. (Polling instead would add up to a tick to every tool run,
    // and the service is stopped during several of them.)
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    bool failed = false;
    std::thread waiter([&] {
      int childStatus = 0;
      pid_t r;
      while ((r = waitpid(pid, &childStatus, 0)) < 0 && errno == EINTR) {
      }
      std::lock_guard<std::mutex> guard(lock);
      status = childStatus;
      failed = r < 0;
      done = true;
      ended.notify_one();
    });
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> held(lock);
    while (!ended.wait_for(held, std::chrono::milliseconds(250), [&] { return done; })) {
      held.unlock();
      g_waitTicker(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                       .count());
      held.lock();
    }
    held.unlock();
    waiter.join();
    if (failed) return PLAT_SPAWN_FAILED;
  } else {
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return PLAT_SPAWN_FAILED;
    }
  }
  if (got == static_cast<ssize_t>(sizeof execErr)) return PLAT_SPAWN_NOT_FOUND;
  *exitStatus = StatusOf(status);
  return PLAT_SPAWN_OK;
}

int32_t PLAT_RunCommandLine(const std::string& line) {
  std::string interpreter;
  if (!PLAT_GetEnv("COMSPEC", &interpreter) || interpreter.empty()) {
    std::string dir;
    if (PLAT_GetProgramDir(&dir) != 0) return -1;
    interpreter = PLAT_JoinPath(dir, "kvcmd");
  }
  int32_t status = -1;
  if (PLAT_SpawnProgram({interpreter, "/c", line}, PLAT_REDIRECTS{}, &status) != PLAT_SPAWN_OK) return -1;
  return status;
}

bool PLAT_StderrIsTerminal() { return isatty(2) == 1; }

void PLAT_SetWaitTicker(void (*ticker)(int64_t elapsedMs)) { g_waitTicker = ticker; }
