// A throwaway PostgreSQL 15 cluster on a free loopback port, for tests that need a real
// server. Runs as the "postgres" user when the tests run as root (initdb refuses root).
#pragma once
#include <string>

#include "tests/common/TestUtil.h"

namespace kvtest {

class PgCluster {
 public:
  PgCluster() = default;
  ~PgCluster() { Stop(); }
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // initdb + start. The superuser is "postgres" with password SuperPassword(), reachable
  // over TCP on 127.0.0.1:port(). Returns false with a reason in *error.
  bool Start(std::string* error);
  void Stop();
  bool Running() const { return !m_strDataDir.empty(); }

  int port() const { return m_nPort; }
  static std::string BinDir();  // the server's tools (psql, pg_dump, pg_restore, ...)
  static const char* SuperPassword() { return "pg-test-super"; }

  // Runs `sql` with psql as the superuser against `database` (ON_ERROR_STOP on).
  RunResult Psql(const std::string& database, const std::string& sql) const;
  // The single value of a one-row, one-column query ("" on failure).
  std::string Query(const std::string& database, const std::string& sql) const;
  // Stops the server without removing its files (to test "server down"); Start again with Resume().
  bool Pause();
  bool Resume();

 private:
  RunResult AsServerUser(const std::vector<std::string>& argv) const;
  std::string m_strDataDir;
  std::string m_strBaseDir;
  int m_nPort = 0;
};

// A free TCP port on 127.0.0.1 (bound to port 0 and released).
int FreeLoopbackPort();

}  // namespace kvtest
