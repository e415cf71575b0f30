// A complete station for end-to-end runs of the real program: a program directory copied
// from build/bin, an installation folder with Server/Config.xml, the secret store (written
// with kvsecret), the other configuration files and a stand-in watchdog, a registry file
// pointing at it all, and a database on a running StationDb.
//
//   kvtest::FixtureStation station(db);               // db: a started StationDb
//   RunResult r = station.Run({"-export", "out.kv"});  // in the program directory
//   station.ResultFile("export_result.txt");           // "0" + seven zero bytes
//   station.WatchdogCalls();                            // "-stop\n-start\n"
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "tests/common/StationDb.h"
#include "tests/common/TestUtil.h"

namespace kvtest {

// The configuration files of a station's Server folder besides Config.xml and the store.
extern const char* const kStationConfigFiles[11];

// The stand-in watchdog's script: records each call in watchdog.calls and keeps the stand-in
// service's state in service.state; a file watchdog.fail<switch> makes that switch fail.
// `afterCall` (shell lines) runs after each call that succeeds.
std::string StandInWatchdog(const std::string& afterCall = "");

struct FixtureStationOptions {
  std::string database;  // empty: the StationDb's main database
  std::string guid;      // empty: the StationDb's GUID
  bool bundled = false;
  std::string version = "1.6.1.4";
};

class FixtureStation {
 public:
  explicit FixtureStation(const StationDb& db, const FixtureStationOptions& options = FixtureStationOptions());

  const std::string& ProgDir() const { return m_strProg; }
  const std::string& InstallDir() const { return m_strInstall; }
  std::string Server(const std::string& name = "") const { return m_strInstall + "/Server/" + name; }
  std::string Prog(const std::string& name) const { return m_strProg + "/" + name; }
  std::string Root(const std::string& name) const { return m_objRoot / name; }

  // Rewrites the registry with one value replaced (or removed with a null literal);
  // literals are in .reg notation ("\"text\"" or "dword:00000001").
  void SetRegistryValue(const std::string& name, const char* literal);
  // Rewrites the secret store's database connection.
  void WriteSecretStore(const std::string& host, int port, const std::string& user, const std::string& password,
                        const std::string& database) const;
  // Makes the stand-in watchdog fail for "-stop" or "-start".
  void FailWatchdog(const std::string& switchName) const;
  // What the watchdog was called with, one switch a line.
  std::string WatchdogCalls() const;
  // "running" or "stopped": the stand-in service's state as the watchdog left it.
  std::string ServiceState() const;

  // Runs AdminUtility with `args` from an unrelated current directory.
  RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) const;
  std::string ResultFile(const std::string& name) const { return ReadFileBytes(Prog(name)); }
  std::string Log() const { return ReadFileBytes(Prog("Logs/AdminUtility/AdminUtility.log")); }

 private:
  void WriteRegistry() const;

  TempDir m_objRoot;
  std::string m_strProg;
  std::string m_strInstall;
  std::vector<std::pair<std::string, std::string>> m_vecRegistry;
};

// Export files by hand with the real tools: openssl (AES-256-ECB under the export key,
// zero padding) and Info-ZIP. Unpack fails the test on error; Pack packs every file of
// `dir`, folders included, with bare names.
void UnpackExport(const std::string& exportFile, const std::string& dir);
void PackExport(const std::string& dir, const std::string& exportFile,
                const std::string& key = "q7hd2kzm4wp9xv1rn8tb3cj6ls5ey0ga");
// Zero-pads an archive to whole blocks and encrypts it as an export file.
void EncryptAsExport(const std::string& archive, const std::string& exportFile,
                     const std::string& key = "q7hd2kzm4wp9xv1rn8tb3cj6ls5ey0ga");

// Console text without the lines the database tools print on their own (pg_...: and
// their tab-indented continuation lines) and without the line that explains a failure
// code ("  805B010B: <meaning>. Log: <path>").
std::string OwnLines(const std::string& text);
bool IsExplanationLine(const std::string& line);

// The result file of a successful run: "0" and seven zero bytes.
std::string SuccessResult();
// A failure code as the result file holds it: eight hexadecimal digits.
std::string ResultOf(int32_t code);
// Console text with every "YYYY-MM-DD hh:mm:ss" replaced by "<time>".
std::string MaskTimes(const std::string& text);

}  // namespace kvtest
