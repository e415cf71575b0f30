// Export benchmark: a fixture station whose database holds N MiB of rows (1024 by default)
// is exported with AdminUtility, then the same work is done by hand on the same station
// with pg_dump -Fc, zip -8 and openssl enc. Prints both times, their ratio, how long the
// service was down against the hand-run pg_dump, the two files' sizes, and AdminUtility's
// own peak memory.
//
//   export_bench [MiB] [--runs R]
//
// MiB: table data to generate (default 1024). R: runs of each side, the best counts
// (default 1); the export and the hand-run tools alternate.
// Targets: service down <= 0.5x the hand-run pg_dump -Fc, export file <= 1.15x the
// hand-made one, export <= 1.0x the hand-run tools, AdminUtility's peak memory <= 32 MiB.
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

constexpr double kRatioTarget = 1.0;
constexpr double kDownTarget = 0.5;
constexpr double kSizeTarget = 1.15;
constexpr double kPeakTargetMiB = 32.0;

struct ExportRun {
  Sample sample;
  double downSeconds = -1;
  uint64_t fileBytes = 0;
};

bool RunExport(const FixtureStation& station, ExportRun* run, std::string* error) {
  const std::string out = station.Root("bench.kv");
  std::error_code ec;
  fs::remove(out, ec);
  ClearWatchdog(station);
  run->sample = RunAdminUtility(station, {"-export", out}, station.Root("export.console"));
  if (run->sample.status != 0 || station.ResultFile("export_result.txt") != SuccessResult()) {
    *error = "the export failed (status " + std::to_string(run->sample.status) + "):\n" +
             ReadFileBytes(station.Root("export.console"));
    return false;
  }
  if (station.WatchdogCalls() != "-stop\n-start\n") {
    *error = "unexpected watchdog calls: " + station.WatchdogCalls();
    return false;
  }
  run->downSeconds = DownSeconds(station);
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
  UseTimedWatchdog(station);

  ExportRun best;
  HandRun bestHand;
  best.sample.seconds = bestHand.dump = 1e300;
  long hwm = 0, maxrss = 0;
  double bestDown = 1e300;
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
    if (run.downSeconds >= 0) bestDown = std::min(bestDown, run.downSeconds);
    if (hand.Total() < bestHand.Total()) bestHand = hand;
  }

  const double ratio = best.sample.seconds / bestHand.Total();
  const double downRatio = bestDown / bestHand.dump;
  const double sizeRatio = static_cast<double>(best.fileBytes) / static_cast<double>(bestHand.fileBytes);
  const double peakMiB = static_cast<double>(hwm) / 1024.0;
  const bool timeOk = ratio <= kRatioTarget;
  const bool downOk = downRatio <= kDownTarget;
  const bool sizeOk = sizeRatio <= kSizeTarget;
  const bool memOk = peakMiB <= kPeakTargetMiB;
  printf("station database    : %.1f MiB of rows (%s rows generated), %.1f MiB on disk\n", MiB(tableBytes),
         rows.c_str(), MiB(dbBytes));
  printf("AdminUtility -export: %8.2f s\n", best.sample.seconds);
  printf("  pg_dump -Fc       : %8.2f s\n", bestHand.dump);
  printf("  zip -8            : %8.2f s\n", bestHand.zip);
  printf("  openssl enc       : %8.2f s\n", bestHand.enc);
  printf("hand-run tools      : %8.2f s\n", bestHand.Total());
  printf("ratio               : %8.3f   (target <= %.2f)  %s\n", ratio, kRatioTarget, Verdict(timeOk));
  printf("service down        : %8.2f s, %.3f of pg_dump -Fc (target <= %.2f)  %s\n", bestDown, downRatio,
         kDownTarget, Verdict(downOk));
  printf("export file         : %8.1f MiB, %.3f of the hand-made %.1f MiB (target <= %.2f)  %s\n",
         MiB(best.fileBytes), sizeRatio, MiB(bestHand.fileBytes), kSizeTarget, Verdict(sizeOk));
  printf("AdminUtility peak   : %8.1f MiB (target <= %.0f MiB)  %s\n", peakMiB, kPeakTargetMiB, Verdict(memOk));
  printf("  with its children : %8.1f MiB (largest of AdminUtility and the tools it waited for)\n",
         static_cast<double>(maxrss) / 1024.0);
  const bool ok = timeOk && downOk && sizeOk && memOk;
  printf("result              : %s\n", Verdict(ok));
  return ok ? 0 : 1;
}
