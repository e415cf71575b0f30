#include "bench/StationFill.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace kvbench {

namespace {

double MiB(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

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

uint64_t ToU64(const std::string& text) { return text.empty() ? 0 : strtoull(text.c_str(), nullptr, 10); }

// Bytes of row data (heap and out-of-line values, no indexes) in the station's tables.
uint64_t TableBytes(const kvtest::StationDb& db) {
  return ToU64(db.Query(
      "SELECT sum(pg_table_size(c.oid)) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
      "WHERE n.nspname = 'public' AND c.relkind = 'r'"));
}

// Fills the station's tables up to `target` bytes of rows, in batches of about 1/16 of it
// (4 to 32 MiB), then freezes and analyses them so that no run pays for first-read work.
bool FillStation(const kvtest::StationDb& db, uint64_t target, std::string* error) {
  const uint64_t batchBytes = std::min<uint64_t>(32u << 20, std::max<uint64_t>(4u << 20, target / 16));
  // About 330 bytes of table per loginfo row, with its share of the other two tables.
  const uint64_t logRows = std::max<uint64_t>(1000, batchBytes / 330);
  const std::string guid = kvtest::StationDb::SqlLiteral(db.guid());
  const uint64_t maxBatches = target / (batchBytes / 4) + 4;  // bounded even if rows come out small
  uint64_t first = 1000000, have = TableBytes(db);
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t batch = 0; have < target && batch < maxBatches; ++batch) {
    kvtest::RunResult r = db.Psql(BatchSql(guid, first, logRows));
    if (r.exitCode != 0) {
      *error = "filling the station database failed: " + r.err;
      return false;
    }
    first += logRows;
    have = TableBytes(db);
    fprintf(stderr, "\r  filling: %.0f of %.0f MiB", MiB(have), MiB(target));
  }
  fprintf(stderr, " (%.0f s)\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  kvtest::RunResult r = db.Psql("VACUUM (FREEZE, ANALYZE);\nCHECKPOINT;\n");
  if (r.exitCode != 0) {
    *error = "vacuum failed: " + r.err;
    return false;
  }
  return true;
}

}  // namespace kvbench
