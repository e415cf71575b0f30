// What the benchmarks share: a station database filled with log-like rows, a fixture
// station whose watchdog stamps its calls, a child run with its peak memory sampled, and
// the figures' formatting.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/FixtureStation.h"

namespace kvbench {

// The export file's key, for the tools run by hand.
std::string KeyHex();

double MiB(uint64_t bytes);
uint64_t ToU64(const std::string& text);
const char* Verdict(bool ok);

// Bytes of row data (heap and out-of-line values, no indexes) in the station's tables.
uint64_t TableBytes(const kvtest::StationDb& db);
// Fills the station's tables with log-like rows up to `target` bytes, then freezes and
// analyses them so that no run pays for first-read work.
bool FillStation(const kvtest::StationDb& db, uint64_t target, std::string* error);
// Puts the stand-in watchdog that stamps the end of each call into the station.
void UseTimedWatchdog(const kvtest::FixtureStation& station);
// Seconds from the end of "-stop" to the end of "-start", from the watchdog's stamps; -1
// when either is missing.
double DownSeconds(const kvtest::FixtureStation& station);
// Forgets the watchdog's calls and stamps before a run.
void ClearWatchdog(const kvtest::FixtureStation& station);

struct Sample {
  double seconds = 0;
  long hwmKiB = 0;     // the process's own high-water mark, sampled from /proc while it ran
  long maxrssKiB = 0;  // wait4: the larger of its own and its waited-for descendants' peak
  int status = -1;
};

// Runs argv (argv[0] a path) in `cwd` with `env` added to ours and standard output and
// error going to `logFile`; samples the child's memory every 5 ms until it ends.
Sample RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
                const std::string& logFile);

// Runs AdminUtility with `args` at the station, console to `console`.
Sample RunAdminUtility(const kvtest::FixtureStation& station, const std::vector<std::string>& args,
                       const std::string& console);

}  // namespace kvbench
