// Export benchmark: a fixture station whose database holds N MiB of rows (1024 by default)
// is exported with AdminUtility, then the same work is done by hand on the same station
// with pg_dump -Fc, zip -8 and openssl enc. Prints both times, their ratio, how long the
// service was down, and AdminUtility's own peak memory.
//
//   export_bench [MiB] [--runs R]
//
// MiB: table data to generate (default 1024). R: runs of each side, the best counts
// (default 1); the export and the hand-run tools alternate.
// Targets: export <= 1.10x the hand-run tools, AdminUtility's peak memory < 64 MiB.
// Exit status: 0 both targets met, 1 a target missed, 2 the benchmark could not run.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/StationFill.h"
#include "tests/common/FixtureStation.h"

extern char** environ;

using namespace kvtest;
using kvbench::FillStation;
using kvbench::TableBytes;
using kvbench::ToU64;
namespace fs = std::filesystem;

namespace {

constexpr double kRatioTarget = 1.10;
constexpr double kPeakTargetMiB = 64.0;
constexpr const char kKey[] = "q7hd2kzm4wp9xv1rn8tb3cj6ls5ey0ga";

// The fixture's stand-in watchdog, which also stamps each call's end with the time, so
// the span from "-stop" done to "-start" done is the time the service was down.
const char kTimedWatchdog[] =
    "#!/bin/sh\n"
    "dir=$(dirname \"$0\")\n"
    "echo \"$1\" >> \"$dir/watchdog.calls\"\n"
    "[ -f \"$dir/watchdog.fail$1\" ] && exit 1\n"
    "case \"$1\" in -stop) echo stopped > \"$dir/service.state\";; -start) echo running > \"$dir/service.state\";; "
    "*) exit 2;; esac\n"
    "echo \"$1 $(date +%s.%N)\" >> \"$dir/watchdog.times\"\n"
    "exit 0\n";

std::string KeyHex() {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < sizeof kKey - 1; ++i) {
    s += digits[static_cast<unsigned char>(kKey[i]) >> 4];
    s += digits[static_cast<unsigned char>(kKey[i]) & 15];
  }
  return s;
}

double MiB(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

struct Sample {
  double seconds = 0;
  long hwmKiB = 0;      // the process's own high-water mark, sampled from /proc while it ran
  long maxrssKiB = 0;   // wait4: the larger of its own and its waited-for descendants' peak
  int status = -1;
};

// The high-water mark of process `pid` once it runs `name` (before its exec the child is
// still a copy of this program, whose memory does not count).
long VmHwmKiB(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  bool named = false;
  while (std::getline(in, line)) {
    if (line.rfind("Name:", 0) == 0) named = line.find(name.substr(0, 15)) != std::string::npos;
    if (named && line.rfind("VmHWM:", 0) == 0) return strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Runs argv (argv[0] a path) in `cwd` with `env` added to ours and standard output and
// error going to `logFile`; samples the child's memory every 5 ms until it ends.
Sample RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
                const std::string& logFile) {
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) envText.emplace_back(*e);
  envText.insert(envText.end(), env.begin(), env.end());
  std::vector<char*> envp, args;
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
    if (chdir(cwd.c_str()) != 0) _exit(126);
    FILE* log = fopen(logFile.c_str(), "wb");
    if (!log) _exit(126);
    dup2(fileno(log), 1);
    dup2(fileno(log), 2);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (pid < 0) return s;
  int status = 0;
  struct rusage usage;
  memset(&usage, 0, sizeof usage);
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid || done < 0) break;
    s.hwmKiB = std::max(s.hwmKiB, VmHwmKiB(pid, name));
    const struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  s.maxrssKiB = usage.ru_maxrss;
  s.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return s;
}

struct ExportRun {
  Sample sample;
  double downSeconds = -1;
  uint64_t fileBytes = 0;
};

// Seconds from the end of "-stop" to the end of "-start", from the watchdog's stamps.
double DownSeconds(const std::string& times) {
  std::istringstream in(times);
  std::string sw;
  double t = 0, stopped = -1, started = -1;
  while (in >> sw >> t) {
    if (sw == "-stop") stopped = t;
    else if (sw == "-start") started = t;
  }
  return stopped >= 0 && started >= stopped ? started - stopped : -1;
}

bool RunExport(const FixtureStation& station, ExportRun* run, std::string* error) {
  const std::string out = station.Root("bench.kv");
  std::error_code ec;
  fs::remove(out, ec);
  fs::remove(station.Server("watchdog.calls"), ec);
  fs::remove(station.Server("watchdog.times"), ec);
  run->sample = RunChild({station.Prog("AdminUtility"), "-export", out},
                         {"KV9020_REGISTRY=" + station.Root("registry.reg"), "KV9020_LOCK_DIR=" + station.Root("")},
                         station.Root(""), station.Root("export.console"));
  if (run->sample.status != 0 || station.ResultFile("export_result.txt") != SuccessResult()) {
    *error = "the export failed (status " + std::to_string(run->sample.status) + "):\n" +
             ReadFileBytes(station.Root("export.console"));
    return false;
  }
  if (station.WatchdogCalls() != "-stop\n-start\n") {
    *error = "unexpected watchdog calls: " + station.WatchdogCalls();
    return false;
  }
  run->downSeconds = DownSeconds(ReadFileBytes(station.Server("watchdog.times")));
  run->fileBytes = fs::file_size(out, ec);
  if (ec || run->fileBytes % 16 != 0) {
    *error = "the export file is missing or not whole blocks";
    return false;
  }
  fs::remove(out, ec);
  return true;
}

struct HandRun {
  double dump = 0, zip = 0, enc = 0;
  uint64_t dumpBytes = 0, fileBytes = 0;
  double Total() const { return dump + zip + enc; }
};

// The same work by hand: dump the database into a staging folder holding copies of the
// configuration files and a manifest, pack it with zip -8, encrypt it with openssl.
bool RunByHand(const StationDb& db, const FixtureStation& station, HandRun* run, std::string* error) {
  const std::string dir = station.Root("hand");
  const std::string staging = dir + "/BackupFiles";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(staging);
  std::vector<std::string> names = {"Config.xml", "Hint.dat", "PWD.dat"};
  names.insert(names.end(), std::begin(kStationConfigFiles), std::end(kStationConfigFiles));
  for (const std::string& name : names)
    if (FileExists(station.Server(name))) fs::copy_file(station.Server(name), staging + "/" + name, ec);
  WriteFileBytes(staging + "/BackupInfo.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<BackupInfo>\r\n  <StationGUID>" + db.guid() +
                     "</StationGUID>\r\n</BackupInfo>\r\n");

  const std::string log = dir + "/tools.log";
  Sample s = RunChild({PgCluster::BinDir() + "/pg_dump", "-h", db.host(), "-p", std::to_string(db.port()), "-U",
                       db.user(), "-Fc", "-f", staging + "/KV9020.db", db.database()},
                      {"PGPASSWORD=" + db.password()}, dir, log);
  if (s.status != 0) {
    *error = "pg_dump failed: " + ReadFileBytes(log);
    return false;
  }
  run->dump = s.seconds;
  run->dumpBytes = fs::file_size(staging + "/KV9020.db", ec);

  std::vector<std::string> zip = {"/usr/bin/zip", "-q", "-8", "-X", "-j", dir + "/archive.zip"};
  for (const auto& e : fs::directory_iterator(staging)) zip.push_back(e.path().string());
  s = RunChild(zip, {}, dir, log);
  if (s.status != 0) {
    *error = "zip failed: " + ReadFileBytes(log);
    return false;
  }
  run->zip = s.seconds;

  // openssl's own block padding costs the same as zero-padding a copy and using -nopad.
  s = RunChild({"/usr/bin/openssl", "enc", "-e", "-aes-256-ecb", "-K", KeyHex(), "-in", dir + "/archive.zip", "-out",
                dir + "/hand.kv"},
               {}, dir, log);
  if (s.status != 0) {
    *error = "openssl failed: " + ReadFileBytes(log);
    return false;
  }
  run->enc = s.seconds;
  run->fileBytes = fs::file_size(dir + "/hand.kv", ec);
  fs::remove_all(dir, ec);
  return true;
}

const char* Verdict(bool ok) { return ok ? "PASS" : "FAIL"; }

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = 1024;
  int runs = 1;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, atoi(argv[++i]));
    else if (argv[i][0] >= '1' && argv[i][0] <= '9') mib = strtoull(argv[i], nullptr, 10);
    else {
      fprintf(stderr, "usage: export_bench [MiB] [--runs R]\n");
      return 2;
    }
  }

  fprintf(stderr, "export_bench: %llu MiB of rows, %d run(s) each\n", static_cast<unsigned long long>(mib), runs);
  StationDb db;
  std::string error;
  if (!db.Start(&error) || !FillStation(db, mib << 20, &error)) {
    fprintf(stderr, "export_bench: %s\n", error.c_str());
    return 2;
  }
  const uint64_t tableBytes = TableBytes(db);
  const uint64_t dbBytes = ToU64(db.Query("SELECT pg_database_size(current_database())"));
  const std::string rows = db.Query("SELECT (SELECT count(*) FROM loginfo) + (SELECT count(*) FROM userhistory) + "
                                    "(SELECT count(*) FROM loginhistory)");

  FixtureStation station(db);
  WriteFileBytes(station.Server("VMSCorvusWatchDog"), kTimedWatchdog);
  fs::permissions(station.Server("VMSCorvusWatchDog"), fs::perms::owner_all | fs::perms::group_read |
                                                           fs::perms::group_exec | fs::perms::others_read |
                                                           fs::perms::others_exec);

  ExportRun best;
  HandRun bestHand;
  best.sample.seconds = bestHand.dump = 1e300;
  long hwm = 0, maxrss = 0;
  for (int i = 0; i < runs; ++i) {
    ExportRun run;
    HandRun hand;
    if (!RunExport(station, &run, &error) || !RunByHand(db, station, &hand, &error)) {
      fprintf(stderr, "export_bench: %s\n", error.c_str());
      return 2;
    }
    fprintf(stderr, "  run %d: export %.2f s, hand-run tools %.2f s\n", i + 1, run.sample.seconds, hand.Total());
    hwm = std::max(hwm, run.sample.hwmKiB);
    maxrss = std::max(maxrss, run.sample.maxrssKiB);
    if (run.sample.seconds < best.sample.seconds) best = run;
    if (hand.Total() < bestHand.Total()) bestHand = hand;
  }

  const double ratio = best.sample.seconds / bestHand.Total();
  const double peakMiB = static_cast<double>(hwm) / 1024.0;
  const bool timeOk = ratio <= kRatioTarget;
  const bool memOk = peakMiB < kPeakTargetMiB;
  printf("station database    : %.1f MiB of rows (%s rows generated), %.1f MiB on disk\n", MiB(tableBytes),
         rows.c_str(), MiB(dbBytes));
  printf("export file         : %.1f MiB (dump %.1f MiB)\n", MiB(best.fileBytes), MiB(bestHand.dumpBytes));
  printf("AdminUtility -export: %8.2f s\n", best.sample.seconds);
  printf("  pg_dump -Fc       : %8.2f s\n", bestHand.dump);
  printf("  zip -8            : %8.2f s\n", bestHand.zip);
  printf("  openssl enc       : %8.2f s\n", bestHand.enc);
  printf("hand-run tools      : %8.2f s\n", bestHand.Total());
  printf("ratio               : %8.3f   (target <= %.2f)  %s\n", ratio, kRatioTarget, Verdict(timeOk));
  printf("service down        : %8.2f s\n", best.downSeconds);
  printf("AdminUtility peak   : %8.1f MiB (target < %.0f MiB)  %s\n", peakMiB, kPeakTargetMiB, Verdict(memOk));
  printf("  with its children : %8.1f MiB (largest of AdminUtility and the tools it waited for)\n",
         static_cast<double>(maxrss) / 1024.0);
  printf("result              : %s\n", Verdict(timeOk && memOk));
  return timeOk && memOk ? 0 : 1;
}
