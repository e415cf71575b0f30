/*
 * Runs a private PostgreSQL cluster for tests. Start makes a temporary base folder, runs initdb
 * into its data subfolder and starts the server through Resume. Pause and Resume stop and restart
 * it on the same port; Stop kills it and deletes the folder. The server tools run through
 * AsServerUser, which switches to the postgres account under root. Psql and Query connect as
 * clients over TCP with the superuser password.
 */
#include "tests/common/PgCluster.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace kvtest {

namespace fs = std::filesystem;

int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

std::string PgCluster::BinDir() { return "/usr/lib/postgresql/15/bin"; }

RunResult PgCluster::AsServerUser(const std::vector<std::string>& argv) const {
  // Without root the tools run as the current user; as root, runuser wraps them to run as
  // postgres. Either way the working folder is "/".
  if (geteuid() != 0) return RunProgram(argv, {}, "/");
  std::vector<std::string> wrapped = {"/usr/sbin/runuser", "-u", "postgres", "--"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return RunProgram(wrapped, {}, "/");
}

bool PgCluster::Start(std::string* error) {
  char tmpl[] = "/tmp/kvpg.XXXXXX";
  if (!mkdtemp(tmpl)) {
    *error = "mkdtemp failed";
    return false;
  }
  m_strBaseDir = tmpl;
  const std::string data = m_strBaseDir + "/data";
  const std::string pwfile = m_strBaseDir + "/pw";
  WriteFileBytes(pwfile, std::string(SuperPassword()) + "\n");
  // Mode 0755 and, under root, the chown below let the postgres account reach the base folder and
  // read the password file.
  chmod(m_strBaseDir.c_str(), 0755);
  if (geteuid() == 0) {
    struct passwd* pw = getpwnam("postgres");
    if (!pw) {
      *error = "no postgres user";
      return false;
    }
    if (chown(m_strBaseDir.c_str(), pw->pw_uid, pw->pw_gid) != 0 || chown(pwfile.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
      *error = "chown failed";
      return false;
    }
  }
  RunResult r = AsServerUser({BinDir() + "/initdb", "-D", data, "-U", "postgres", "--pwfile=" + pwfile,
                              "--auth-local=trust", "--auth-host=scram-sha-256", "-E", "UTF8", "--no-sync",
                              "--locale=C"});
  if (r.exitCode != 0) {
    *error = "initdb failed: " + r.err;
    return false;
  }
  m_strDataDir = data;
  if (!Resume()) {
    *error = "pg_ctl start failed";
    Stop();
    return false;
  }
  return true;
}

bool PgCluster::Resume() {
  // A paused server comes back on its old port, so the station's settings stay valid.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The first attempt reuses a port already set, so Resume after Pause keeps it. A later
    // attempt, or the first start, probes a fresh port in case the old one was taken.
    if (attempt > 0 || m_nPort == 0) m_nPort = FreeLoopbackPort();
    // -k puts the server's Unix socket in the base folder. -w with -t 60 waits up to 60 seconds
    // for the server to accept connections.
    const std::string options = "-p " + std::to_string(m_nPort) + " -k " + m_strBaseDir +
                                " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=40";
    RunResult r = AsServerUser({BinDir() + "/pg_ctl", "-D", m_strDataDir, "-o", options, "-w", "-t", "60", "-l",
                                m_strBaseDir + "/server.log", "start"});
    if (r.exitCode == 0) return true;
  }
  return false;
}

bool PgCluster::Pause() {
  RunResult r = AsServerUser({BinDir() + "/pg_ctl", "-D", m_strDataDir, "-m", "fast", "-w", "stop"});
  return r.exitCode == 0;
}

void PgCluster::Stop() {
  if (!m_strDataDir.empty()) {
    // The result is ignored because the folder is deleted next either way.
    AsServerUser({BinDir() + "/pg_ctl", "-D", m_strDataDir, "-m", "immediate", "-w", "stop"});
    m_strDataDir.clear();
  }
  if (!m_strBaseDir.empty()) {
    std::error_code ec;
    fs::remove_all(m_strBaseDir, ec);
    m_strBaseDir.clear();
  }
}

RunResult PgCluster::Psql(const std::string& database, const std::string& sql) const {
  return RunProgram({BinDir() + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                     std::to_string(m_nPort), "-U", "postgres", "-d", database, "-f", "-"},
                    {std::string("PGPASSWORD=") + SuperPassword()}, "", sql);
}

std::string PgCluster::Query(const std::string& database, const std::string& sql) const {
  RunResult r = RunProgram({BinDir() + "/psql", "-X", "-q", "-A", "-t", "-h", "127.0.0.1", "-p",
                            std::to_string(m_nPort), "-U", "postgres", "-d", database, "-c", sql},
                           {std::string("PGPASSWORD=") + SuperPassword()});
  // -A -t print bare values, so dropping trailing CR/LF leaves just the value. A failed query
  // returns "" even if psql printed something.
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return r.exitCode == 0 ? out : "";
}

}  // namespace kvtest
