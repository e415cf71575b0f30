// Collect benchmark: a fixture station with 64 cameras on loopback, 8 of which take the
// connection and never answer, collected by the real AdminUtility. Prints the run's wall
// time beside one camera time-out as the program uses it (15 s), and their ratio: asked one
// after another the 8 dead cameras alone would cost 8 time-outs.
//
//   collect_bench [--runs R]
//
// R: runs, the best counts (default 1). Each run's report and counter are checked too.
// Target: the run takes at most 1.5 time-outs.
// Exit status: 0 target met, 1 target missed (or a wrong report), 2 the benchmark could not run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/collectors/ServerManagerWrapper.h"
#include "tests/common/CameraStub.h"
#include "tests/common/FixtureStation.h"

using namespace kvtest;

namespace {

constexpr int kCameras = 64;
constexpr int kDeadCameras = 8;  // every 8th camera, the 4th, 12th, ... 60th
constexpr double kRatioTarget = 1.5;
constexpr double kTimeoutSeconds = HLVN::KV9020::KVADMIN::CServerManagerWrapper::kRequestTimeoutMs / 1000.0;

bool IsDead(int id) { return id % 8 == 4; }

struct Collect {
  double seconds = 0;
  RunResult result;
};

Collect RunCollect(const FixtureStation& station) {
  Collect c;
  const auto start = std::chrono::steady_clock::now();
  c.result = station.Run({"-collect"});
  c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return c;
}

bool Succeeded(const FixtureStation& station, const Collect& c, std::string* error) {
  if (c.result.exitCode == 0 && station.ResultFile("collect_result.txt") == SuccessResult()) return true;
  *error = "the collect failed (status " + std::to_string(c.result.exitCode) + "):\n" + c.result.err +
           "log:\n" + station.Log();
  return false;
}

// The report holds every camera in camera order, the dead ones with the time-out line and
// the others with their parameter reply, and the counter went 1 to 64 in order.
bool ReportIsRight(const FixtureStation& station, const Collect& c, const std::vector<int>& ports,
                   std::string* why) {
  std::string counter;
  for (int i = 1; i <= kCameras; ++i) counter += "  " + std::to_string(i) + " / " + std::to_string(kCameras) + "\n";
  if (c.result.out != counter) {
    *why = "counter lines: " + c.result.out;
    return false;
  }
  const std::string report = ReadFileBytes(station.Prog("Logs/CameraInfo.txt"));
  size_t at = 0;
  for (int id = 1; id <= kCameras; ++id) {
    char model[16];
    snprintf(model, sizeof model, "%s%02d", IsDead(id) ? "Dead" : "Live", id);
    const std::string head = "\r\n127.0.0.1:" + std::to_string(ports[id - 1]) + " admin/admin123 " + model + "\r\n";
    if (report.compare(at, head.size(), head) != 0) {
      *why = std::string("entry of camera ") + model + " missing or out of order";
      return false;
    }
    at += head.size();
    const size_t end = std::min(report.find("\r\n127.0.0.1:", at), report.size());
    const std::string reply = report.substr(at, end - at);
    const bool ok = IsDead(id) ? reply == "Error : TIMEOUT\r\n"
                               : reply.rfind("system_hostname='Cam'\r\n", 0) == 0 && reply.size() > 5000;
    if (!ok) {
      *why = std::string("reply of camera ") + model + ": " + reply.substr(0, 80);
      return false;
    }
    at = end;
  }
  if (at != report.size()) {
    *why = "text after the last entry";
    return false;
  }
  return true;
}

const char* Verdict(bool ok) { return ok ? "PASS" : "FAIL"; }

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, atoi(argv[++i]));
    } else {
      fprintf(stderr, "usage: collect_bench [--runs R]\n");
      return 2;
    }
  }
  fprintf(stderr, "collect_bench: %d cameras, %d never answer; %d run(s)\n", kCameras, kDeadCameras, runs);

  StationDb db;
  std::string error;
  if (!db.Start(&error)) {
    fprintf(stderr, "collect_bench: %s\n", error.c_str());
    return 2;
  }
  if (db.Psql("DELETE FROM cameramng;").exitCode != 0) {
    fprintf(stderr, "collect_bench: cannot empty the camera table\n");
    return 2;
  }
  FixtureStation station(db);
  // The reports go to the program folder's Logs; without it no camera is asked.
  MakeDirs(station.Prog("Logs"));
  // The station database's interface is read from the program folder's Config.xml, which
  // is the Server folder's on a station (the program sits there).
  WriteFileBytes(station.Prog("Config.xml"), ReadFileBytes(station.Server("Config.xml")));

  // The station without cameras: what the rest of the collect costs (database, host report).
  const Collect bare = RunCollect(station);
  if (!Succeeded(station, bare, &error)) {
    fprintf(stderr, "collect_bench: %s\n", error.c_str());
    return 2;
  }

  // Two stand-ins, each serving its cameras on ports of their own: the live cameras ask for
  // digest authentication and send their 6 KB of parameters; the dead ones take the
  // connection and the request and never send a byte.
  const int lifetime = 60 + runs * 60;
  CameraStubOptions liveOptions;
  liveOptions.cameras = kCameras - kDeadCameras;
  liveOptions.lifetimeSeconds = lifetime;
  CameraStubOptions deadOptions;
  deadOptions.auth = "none";
  deadOptions.mode = "hang";
  deadOptions.cameras = kDeadCameras;
  deadOptions.lifetimeSeconds = lifetime;
  CameraStub live(liveOptions), dead(deadOptions);
  if (static_cast<int>(live.ports().size()) != liveOptions.cameras ||
      static_cast<int>(dead.ports().size()) != deadOptions.cameras) {
    fprintf(stderr, "collect_bench: the camera stand-ins did not start\n");
    return 2;
  }
  std::vector<int> ports;
  std::string sql;
  size_t nextLive = 0, nextDead = 0;
  for (int id = 1; id <= kCameras; ++id) {
    ports.push_back(IsDead(id) ? dead.ports()[nextDead++] : live.ports()[nextLive++]);
    char model[16];
    snprintf(model, sizeof model, "%s%02d", IsDead(id) ? "Dead" : "Live", id);
    sql += "INSERT INTO cameramng (camid, camname, stationguid, camip, camport, model) VALUES (" + std::to_string(id) +
           ", 'Cam', " + StationDb::SqlLiteral(db.guid()) + ", '127.0.0.1', " + std::to_string(ports.back()) + ", '" +
           model + "');\n";
    const RunResult r = RunProgram({station.Prog("kvsecret"), "set-account", station.Server(),
                                    "C_" + std::to_string(id), "--user", "admin", "--password", "admin123"});
    if (r.exitCode != 0) {
      fprintf(stderr, "collect_bench: kvsecret set-account: %s\n", r.err.c_str());
      return 2;
    }
  }
  if (db.Psql(sql).exitCode != 0) {
    fprintf(stderr, "collect_bench: cannot add the cameras\n");
    return 2;
  }

  double best = 1e300;
  bool reportsRight = true;
  std::string why;
  for (int i = 0; i < runs; ++i) {
    const Collect c = RunCollect(station);
    if (!Succeeded(station, c, &error)) {
      fprintf(stderr, "collect_bench: %s\n", error.c_str());
      return 2;
    }
    const bool right = ReportIsRight(station, c, ports, &why);
    fprintf(stderr, "  run %d: %.2f s, report %s\n", i + 1, c.seconds, right ? "right" : why.c_str());
    reportsRight = reportsRight && right;
    best = std::min(best, c.seconds);
  }

  const double ratio = best / kTimeoutSeconds;
  const bool timeOk = ratio <= kRatioTarget;
  printf("cameras              : %d on loopback, %d take the connection and never answer\n", kCameras, kDeadCameras);
  printf("collect, no cameras  : %8.2f s\n", bare.seconds);
  printf("AdminUtility -collect: %8.2f s\n", best);
  printf("one camera time-out  : %8.2f s (as the program uses it)\n", kTimeoutSeconds);
  printf("one after another    : %8.2f s at least (%d time-outs)\n", kDeadCameras * kTimeoutSeconds, kDeadCameras);
  printf("ratio                : %8.3f   (target <= %.2f)  %s\n", ratio, kRatioTarget, Verdict(timeOk));
  printf("report and counter   : %s\n", reportsRight ? "in camera order, every entry right" : why.c_str());
  printf("result               : %s\n", Verdict(timeOk && reportsRight));
  return timeOk && reportsRight ? 0 : 1;
}
