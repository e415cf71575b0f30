// Import benchmark: a fixture station whose database holds N MiB of rows (512 by default)
// is exported once with AdminUtility; then, alternately, that export is imported with
// AdminUtility, and the least the same work takes by hand on the same station: pg_dump -Fc
// of the station (the safety copy), then pg_restore -a --single-transaction
// --disable-triggers of the export's dump into the station's emptied tables (emptying them
// is not counted). Prints the time the service was down during the import against the
// hand-run sum, the import's whole time, and AdminUtility's own peak memory.
//
//   import_bench [MiB] [--runs R]
//
// Targets: service down <= 0.7x the hand-run tools, AdminUtility's peak memory <= 32 MiB.
// Exit status: 0 every target met, 1 a target missed, 2 the benchmark could not run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchCommon.h"

using namespace kvtest;
using namespace kvbench;
namespace fs = std::filesystem;

namespace {

constexpr double kDownTarget = 0.7;
constexpr double kPeakTargetMiB = 32.0;

struct ImportRun {
  Sample sample;
  double downSeconds = -1;
};

bool RunImport(const FixtureStation& station, const std::string& exportFile, ImportRun* run, std::string* error) {
  ClearWatchdog(station);
  run->sample = RunAdminUtility(station, {"-import", exportFile}, station.Root("import.console"));
  if (run->sample.status != 0 || station.ResultFile("import_result.txt") != SuccessResult()) {
    *error = "the import failed (status " + std::to_string(run->sample.status) + "):\n" +
             ReadFileBytes(station.Root("import.console"));
    return false;
  }
  if (station.WatchdogCalls() != "-stop\n-start\n") {
    *error = "unexpected watchdog calls: " + station.WatchdogCalls();
    return false;
  }
  run->downSeconds = DownSeconds(station);
  return true;
}

struct HandRun {
  double dump = 0, restore = 0;
  double Total() const { return dump + restore; }
};

std::vector<std::string> Connection(const StationDb& db) {
  return {"-h", db.host(), "-p", std::to_string(db.port()), "-U", db.user()};
}

// Decrypts and unpacks the export with openssl and unzip, for the export's own dump.
bool UnpackByHand(const FixtureStation& station, const std::string& exportFile, const std::string& dir,
                  std::string* error) {
  const std::string log = station.Root("unpack.log");
  Sample s = RunChild({"/usr/bin/openssl", "enc", "-d", "-aes-256-ecb", "-nopad", "-K", KeyHex(), "-in", exportFile,
                       "-out", dir + "/archive.zip"},
                      {}, dir, log);
  if (s.status == 0) s = RunChild({"/usr/bin/unzip", "-q", "-o", "archive.zip", "KV9020.db"}, {}, dir, log);
  if (s.status != 0) *error = "unpacking the export failed: " + ReadFileBytes(log);
  return s.status == 0;
}

bool RunByHand(const StationDb& db, const FixtureStation& station, const std::string& exportDump, HandRun* run,
               std::string* error) {
  const std::string dir = station.Root("hand");
  const std::string log = dir + "/tools.log";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);

  std::vector<std::string> dump = {PgCluster::BinDir() + "/pg_dump"};
  for (const std::string& a : Connection(db)) dump.push_back(a);
  dump.insert(dump.end(), {"-Fc", "-f", dir + "/safety.db", db.database()});
  Sample s = RunChild(dump, {"PGPASSWORD=" + db.password()}, dir, log);
  if (s.status != 0) {
    *error = "pg_dump failed: " + ReadFileBytes(log);
    return false;
  }
  run->dump = s.seconds;

  const std::string tables = db.Query(
      "SELECT string_agg(format('%I.%I', schemaname, tablename), ', ') FROM pg_tables WHERE schemaname = 'public'");
  RunResult emptied = db.Psql("TRUNCATE " + tables + ";\nCHECKPOINT;\n");
  if (emptied.exitCode != 0) {
    *error = "emptying the tables failed: " + emptied.err;
    return false;
  }
  // The station's login is a superuser, as --disable-triggers needs.
  std::vector<std::string> restore = {PgCluster::BinDir() + "/pg_restore"};
  for (const std::string& a : Connection(db)) restore.push_back(a);
  restore.insert(restore.end(), {"-d", db.database(), "-a", "--single-transaction", "--disable-triggers", exportDump});
  s = RunChild(restore, {"PGPASSWORD=" + db.password()}, dir, log);
  if (s.status != 0) {
    *error = "pg_restore failed: " + ReadFileBytes(log);
    return false;
  }
  run->restore = s.seconds;
  fs::remove_all(dir, ec);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = 512;
  int runs = 1;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, atoi(argv[++i]));
    else if (argv[i][0] >= '1' && argv[i][0] <= '9') mib = strtoull(argv[i], nullptr, 10);
    else {
      fprintf(stderr, "usage: import_bench [MiB] [--runs R]\n");
      return 2;
    }
  }

  fprintf(stderr, "import_bench: %llu MiB of rows, %d run(s) each\n", static_cast<unsigned long long>(mib), runs);
  StationDb db;
  std::string error;
  if (!db.Start(&error) || !FillStation(db, mib << 20, &error)) {
    fprintf(stderr, "import_bench: %s\n", error.c_str());
    return 2;
  }
  const uint64_t tableBytes = TableBytes(db);
  const uint64_t dbBytes = ToU64(db.Query("SELECT pg_database_size(current_database())"));

  FixtureStation station(db);
  UseTimedWatchdog(station);
  const std::string exportFile = station.Root("bench.kv");
  const std::string unpacked = station.Root("unpacked");
  fs::create_directories(unpacked);
  const Sample exported = RunAdminUtility(station, {"-export", exportFile}, station.Root("export.console"));
  if (exported.status != 0 || !UnpackByHand(station, exportFile, unpacked, &error)) {
    fprintf(stderr, "import_bench: %s\n%s", error.c_str(), ReadFileBytes(station.Root("export.console")).c_str());
    return 2;
  }
  std::error_code ec;
  const uint64_t exportBytes = fs::file_size(exportFile, ec);

  ImportRun best;
  HandRun bestHand;
  best.sample.seconds = bestHand.dump = 1e300;
  double bestDown = 1e300;
  long hwm = 0, maxrss = 0;
  for (int i = 0; i < runs; ++i) {
    ImportRun run;
    HandRun hand;
    if (!RunImport(station, exportFile, &run, &error) ||
        !RunByHand(db, station, unpacked + "/KV9020.db", &hand, &error)) {
      fprintf(stderr, "import_bench: %s\n", error.c_str());
      return 2;
    }
    fprintf(stderr, "  run %d: import %.2f s (service down %.2f s), hand-run tools %.2f s\n", i + 1,
            run.sample.seconds, run.downSeconds, hand.Total());
    hwm = std::max(hwm, run.sample.hwmKiB);
    maxrss = std::max(maxrss, run.sample.maxrssKiB);
    if (run.sample.seconds < best.sample.seconds) best = run;
    if (run.downSeconds >= 0) bestDown = std::min(bestDown, run.downSeconds);
    if (hand.Total() < bestHand.Total()) bestHand = hand;
  }

  const double downRatio = bestDown / bestHand.Total();
  const double peakMiB = static_cast<double>(hwm) / 1024.0;
  const bool downOk = downRatio <= kDownTarget;
  const bool memOk = peakMiB <= kPeakTargetMiB;
  printf("station database    : %.1f MiB of rows, %.1f MiB on disk; export file %.1f MiB\n", MiB(tableBytes),
         MiB(dbBytes), MiB(exportBytes));
  printf("AdminUtility -import: %8.2f s\n", best.sample.seconds);
  printf("service down        : %8.2f s\n", bestDown);
  printf("  pg_dump -Fc       : %8.2f s\n", bestHand.dump);
  printf("  pg_restore -a -1  : %8.2f s\n", bestHand.restore);
  printf("hand-run tools      : %8.2f s\n", bestHand.Total());
  printf("down / hand-run     : %8.3f   (target <= %.2f)  %s\n", downRatio, kDownTarget, Verdict(downOk));
  printf("AdminUtility peak   : %8.1f MiB (target <= %.0f MiB)  %s\n", peakMiB, kPeakTargetMiB, Verdict(memOk));
  printf("  with its children : %8.1f MiB (largest of AdminUtility and the tools it waited for)\n",
         static_cast<double>(maxrss) / 1024.0);
  const bool ok = downOk && memOk;
  printf("result              : %s\n", Verdict(ok));
  return ok ? 0 : 1;
}
