// What the station benchmarks share besides the filling (bench/StationFill.h): a fixture
// station whose watchdog stamps its calls, a child run with its peak memory sampled, and
// the figures' formatting.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/StationFill.h"
#include "tests/common/FixtureStation.h"

namespace kvbench {

// The export file's key, for the tools run by hand.
std::string KeyHex();

double MiB(uint64_t bytes);
const char* Verdict(bool ok);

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
