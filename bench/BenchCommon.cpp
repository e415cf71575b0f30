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

}  // namespace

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

uint64_t ToU64(const std::string& text) { return text.empty() ? 0 : strtoull(text.c_str(), nullptr, 10); }

uint64_t TableBytes(const StationDb& db) {
  return ToU64(db.Query(
      "SELECT sum(pg_table_size(c.oid)) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
      "WHERE n.nspname = 'public' AND c.relkind = 'r'"));
}

namespace {

// One batch of log-like rows, numbered from `first`: the camera and system log, the
// users' action history and the login history, in roughly 7 : 2 : 1 parts by size.
std::string BatchSql(const std::string& guidLiteral, uint64_t first, uint64_t logRows) {
  const std::string lo = std::to_string(first);
  const std::string logHi = std::to_string(first + logRows - 1);
  const std::string userHi = std::to_string(first + logRows / 2 - 1);
  const std::string loginHi = std::to_string(first + logRows / 2 - 1);
  return "SET synchronous_commit = off;\n"
         "INSERT INTO loginfo (stationguid, logtime, message)\n"
         "SELECT " + guidLiteral + ", timestamp '2023-01-01' + i * interval '3 seconds',\n"
         "  format('Camera %s (%s %s): %s; clip %s saved to D:\\Record\\CH%s\\%s\\%s.vdo, %s frames, "
         "operator %s at 10.%s.%s.%s%s',\n"
         "    1 + i % 64,\n"
         "    (ARRAY['Lobby','Parking','Entrance','Gate','Corridor','Office','Warehouse','Loading dock'])[1 + i % 8],\n"
         "    (ARRAY['north','south','east','west','upper','lower'])[1 + (i / 8) % 6],\n"
         "    (ARRAY['motion detected','video loss','video restored','recording started','recording stopped',"
         "'digital input 1 triggered','tamper alarm','disk quota reached'])[1 + (i * 7) % 8],\n"
         "    substr(md5(i::text), 1, 16), lpad((1 + i % 64)::text, 3, '0'),\n"
         "    to_char(timestamp '2023-01-01' + i * interval '3 seconds', 'YYYYMMDD'), md5((i * 31)::text),\n"
         "    100 + (i * 13) % 9000, (ARRAY['admin','operator','guard1','guard2','supervisor'])[1 + i % 5],\n"
         "    (i / 65536) % 256, (i / 256) % 256, i % 256, repeat(' (retried)', (i % 3)::int))\n"
         "FROM generate_series(" + lo + "::bigint, " + logHi + ") AS i;\n"
         "INSERT INTO userhistory (stationguid, userid, action, actiontime)\n"
         "SELECT " + guidLiteral + ", 1 + i % 2,\n"
         "  format('%s camera %s from 10.%s.%s.%s (session %s)',\n"
         "    (ARRAY['Playback','Live view','Export clip','PTZ move','Change settings','Snapshot'])[1 + i % 6],\n"
         "    1 + (i * 5) % 64, (i / 65536) % 256, (i / 256) % 256, i % 256, substr(md5((i * 7)::text), 1, 10)),\n"
         "  timestamp '2023-01-01' + i * interval '6 seconds'\n"
         "FROM generate_series(" + lo + "::bigint, " + userHi + ") AS i;\n"
         "INSERT INTO loginhistory (stationguid, userid, logintime)\n"
         "SELECT " + guidLiteral + ", 1 + i % 2, timestamp '2023-01-01' + i * interval '6 seconds'\n"
         "FROM generate_series(" + lo + "::bigint, " + loginHi + ") AS i;\n";
}

}  // namespace

// In batches of about 1/16 of the target (4 to 32 MiB).
bool FillStation(const StationDb& db, uint64_t target, std::string* error) {
  const uint64_t batchBytes = std::min<uint64_t>(32u << 20, std::max<uint64_t>(4u << 20, target / 16));
  // About 330 bytes of table per loginfo row, with its share of the other two tables.
  const uint64_t logRows = std::max<uint64_t>(1000, batchBytes / 330);
  const std::string guid = StationDb::SqlLiteral(db.guid());
  const uint64_t maxBatches = target / (batchBytes / 4) + 4;  // bounded even if rows come out small
  uint64_t first = 1000000, have = TableBytes(db);
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t batch = 0; have < target && batch < maxBatches; ++batch) {
    RunResult r = db.Psql(BatchSql(guid, first, logRows));
    if (r.exitCode != 0) {
      *error = "filling the station database failed: " + r.err;
      return false;
    }
    first += logRows;
    have = TableBytes(db);
    fprintf(stderr, "\r  filling: %.0f of %.0f MiB", MiB(have), MiB(target));
  }
  fprintf(stderr, " (%.0f s)\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  RunResult r = db.Psql("VACUUM (FREEZE, ANALYZE);\nCHECKPOINT;\n");
  if (r.exitCode != 0) {
    *error = "vacuum failed: " + r.err;
    return false;
  }
  return true;
}

namespace {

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

}  // namespace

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

double DownSeconds(const FixtureStation& station) {
  std::istringstream in(ReadFileBytes(station.Server("watchdog.times")));
  std::string sw;
  double t = 0, stopped = -1, started = -1;
  while (in >> sw >> t) {
    if (sw == "-stop") stopped = t;
    else if (sw == "-start") started = t;
  }
  return stopped >= 0 && started >= stopped ? started - stopped : -1;
}

void UseTimedWatchdog(const FixtureStation& station) {
  WriteFileBytes(station.Server("VMSCorvusWatchDog"), kTimedWatchdog);
  fs::permissions(station.Server("VMSCorvusWatchDog"), fs::perms::owner_all | fs::perms::group_read |
                                                           fs::perms::group_exec | fs::perms::others_read |
                                                           fs::perms::others_exec);
}

void ClearWatchdog(const FixtureStation& station) {
  std::error_code ec;
  fs::remove(station.Server("watchdog.calls"), ec);
  fs::remove(station.Server("watchdog.times"), ec);
}

Sample RunAdminUtility(const FixtureStation& station, const std::vector<std::string>& args,
                       const std::string& console) {
  std::vector<std::string> argv = {station.Prog("AdminUtility")};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunChild(argv, {"KV9020_REGISTRY=" + station.Root("registry.reg"), "KV9020_LOCK_DIR=" + station.Root("")},
                  station.Root(""), console);
}

}  // namespace kvbench
