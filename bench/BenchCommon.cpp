#include "bench/BenchCommon.h"

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

using namespace kvtest;
namespace fs = std::filesystem;

namespace kvbench {

namespace {

constexpr const char kKey[] = "q7hd2kzm4wp9xv1rn8tb3cj6ls5ey0ga";

}  // namespace

// sizeof kKey - 1 leaves out the terminating NUL, so 32 characters give 64 hex digits, high nibble
// first (a byte 0x7f becomes "7f").
std::string KeyHex() {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < sizeof kKey - 1; ++i) {
    s += digits[static_cast<unsigned char>(kKey[i]) >> 4];
    s += digits[static_cast<unsigned char>(kKey[i]) & 15];
  }
  return s;
}

const char* Verdict(bool ok) { return ok ? "PASS" : "FAIL"; }

double MiB(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

namespace {

// The high-water mark of process `pid` once it runs `name` (before its exec the child is
// still a copy of this program, whose memory does not count).
long VmHwmKiB(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  bool named = false;
  while (std::getline(in, line)) {
    // The kernel keeps only the first 15 characters of a process name, so only that much of `name`
    // is searched for. A status file that no longer exists or never matches gives 0.
    if (line.rfind("Name:", 0) == 0) named = line.find(name.substr(0, 15)) != std::string::npos;
    // The Name line comes before VmHWM, and strtol skips the padding: "VmHWM:    1234 kB" gives
    // 1234.
    if (named && line.rfind("VmHWM:", 0) == 0) return strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

}  // namespace

Sample RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
                const std::string& logFile) {
  std::vector<std::string> envText;
  // The child's environment is ours followed by the additions from `env`.
  for (char** e = environ; *e; ++e) envText.emplace_back(*e);
  envText.insert(envText.end(), env.begin(), env.end());
  std::vector<char*> envp, args;
  // execve takes non-const char*, so both arrays point into copies owned here, which stay alive
  // across fork and exec.
  for (std::string& e : envText) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::vector<std::string> argText = argv;
  for (std::string& a : argText) args.push_back(&a[0]);
  args.push_back(nullptr);

  const std::string name = fs::path(argv[0]).filename().string();
  Sample s;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // cwd is required: an empty one makes chdir fail and the child exits 126. Standard output and
    // error both go to the log file.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    FILE* log = fopen(logFile.c_str(), "wb");
    if (!log) _exit(126);
    dup2(fileno(log), 1);
    dup2(fileno(log), 2);
    // execve does no PATH search, so argv[0] must be a path.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // If fork fails, the returned Sample has zero figures and status -1.
  if (pid < 0) return s;
  int status = 0;
  struct rusage usage;
  memset(&usage, 0, sizeof usage);
  for (;;) {
    // WNOHANG polls instead of blocking, so memory can be sampled between checks. The loop ends
    // once the child is reaped or wait4 fails.
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid || done < 0) break;
    s.hwmKiB = std::max(s.hwmKiB, VmHwmKiB(pid, name));
    const struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // ru_maxrss also covers any growth after the last 5 ms sample, which hwmKiB may miss.
  s.maxrssKiB = usage.ru_maxrss;
  s.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return s;
}

double DownSeconds(const FixtureStation& station) {
  std::istringstream in(ReadFileBytes(station.Server("watchdog.times")));
  std::string sw;
  double t = 0, stopped = -1, started = -1;
  while (in >> sw >> t) {
    if (sw == "-stop") stopped = t;
    else if (sw == "-start") started = t;
  }
  // Example: "-stop 100.25" and "-start 103.75" give 3.5. The last stamp of each kind wins, and a
  // start earlier than the stop, or a missing stamp, gives -1.
  return stopped >= 0 && started >= stopped ? started - stopped : -1;
}

void UseTimedWatchdog(const FixtureStation& station) {
  // Each call's end stamped with the time: the span from "-stop" done to "-start" done is
  // the time the service was down.
  WriteFileBytes(station.Server("VMSCorvusWatchDog"),
                 StandInWatchdog("echo \"$1 $(date +%s.%N)\" >> \"$dir/watchdog.times\"\n"));
  fs::permissions(station.Server("VMSCorvusWatchDog"), fs::perms::owner_all | fs::perms::group_read |
                                                           fs::perms::group_exec | fs::perms::others_read |
                                                           fs::perms::others_exec);
}

void ClearWatchdog(const FixtureStation& station) {
  std::error_code ec;
  // ec turns missing files into no-ops, so clearing before the first run is fine.
  fs::remove(station.Server("watchdog.calls"), ec);
  fs::remove(station.Server("watchdog.times"), ec);
}

Sample RunAdminUtility(const FixtureStation& station, const std::vector<std::string>& args,
                       const std::string& console) {
  std::vector<std::string> argv = {station.Prog("AdminUtility")};
  argv.insert(argv.end(), args.begin(), args.end());
  // Runs in the station root, with the environment pointing at the station's registry.reg and its
  // root as the lock folder.
  return RunChild(argv, {"KV9020_REGISTRY=" + station.Root("registry.reg"), "KV9020_LOCK_DIR=" + station.Root("")},
                  station.Root(""), console);
}

}  // namespace kvbench
