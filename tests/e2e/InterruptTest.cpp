// Interrupted exports and imports of the real program on a station big enough to be caught
// mid-step (a real PostgreSQL server, the real tools): signals to the program, to its
// process group, kills of the program alone or of one of its tools, and a database server
// that restarts or stays away. After each, and after the next run, the station must be at
// one of its two states (as before, or as the export), with its service running.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "tests/common/FixtureStation.h"
#include "tests/common/StationDbEnvironment.h"

using namespace HLVN::KV9020::KVADMIN;
using namespace kvtest;
namespace fs = std::filesystem;

namespace {

const ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new StationDbEnvironment);

StationDb& Db() { return StationDbEnvironment::Db(); }

// Rows enough that deleting and loading them takes a noticeable time.
constexpr int kLoginRows = 400000;

std::map<std::string, std::string> Snapshot(const std::string& database) { return Db().TableDigests(database); }

// The configuration files an import restores (Config.xml never is).
std::map<std::string, std::string> RestoredFiles(const FixtureStation& station) {
  std::map<std::string, std::string> files;
  for (const char* name : kStationConfigFiles) files[name] = ReadFileBytes(station.Server(name));
  for (const char* name : {"Hint.dat", "PWD.dat"}) files[name] = ReadFileBytes(station.Server(name));
  return files;
}

// AdminUtility started in its own process group, its output kept in files.
class Background {
 public:
  Background(const FixtureStation& station, const std::vector<std::string>& args,
             const std::vector<std::string>& extraEnv = {})
      : m_strErr(station.Root("background.err")) {
    const std::vector<std::string> env = {"KV9020_REGISTRY=" + station.Root("registry.reg"),
                                          "KV9020_LOCK_DIR=" + station.Root("")};
    m_pid = fork();
    if (m_pid == 0) {
      setpgid(0, 0);
      FILE* err = freopen(m_strErr.c_str(), "w", stderr);
      FILE* out = freopen("/dev/null", "w", stdout);
      (void)err;
      (void)out;
      if (chdir(station.Root("").c_str()) != 0) _exit(126);
      for (const std::string& e : env) putenv(strdup(e.c_str()));
      for (const std::string& e : extraEnv) putenv(strdup(e.c_str()));
      std::vector<std::string> argv = {station.Prog("AdminUtility")};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> raw;
      for (std::string& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      execv(raw[0], raw.data());
      _exit(127);
    }
    setpgid(m_pid, m_pid);
  }
  ~Background() {
    if (m_pid > 0 && !m_bDone) {
      kill(m_pid, SIGKILL);
      Wait();
    }
  }
  bool Running() {
    if (m_bDone) return false;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) m_bDone = true;
    return !m_bDone;
  }
  void Wait() {
    if (m_bDone) return;
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_bDone = true;
  }
  pid_t pid() const { return m_pid; }
  std::string Err() const { return ReadFileBytes(m_strErr); }

 private:
  std::string m_strErr;
  pid_t m_pid = -1;
  bool m_bDone = false;
};

// Waits until `ready` holds while the run is still going; false when the run ended first.
bool WaitWhileRunning(Background& run, const std::function<bool()>& ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    if (!run.Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

bool JournalSays(const FixtureStation& station, const std::string& phase) {
  return ReadFileBytes(station.Prog("AdminUtility.journal")).find("phase=" + phase + "\r\n") != std::string::npos;
}

// The pid of a running program whose command line holds `text`, or 0.
pid_t ToolWith(const std::string& text) {
  RunResult r = RunProgram({"/usr/bin/pgrep", "-f", "--", text});
  return r.exitCode == 0 ? static_cast<pid_t>(std::stol(r.out)) : 0;
}

// The next run: an import of a file that does not exist, which first puts right whatever
// the interrupted run left. Runs refused while an orphaned tool holds the lock are retried.
RunResult NextRun(const FixtureStation& station, const std::vector<std::string>& extraEnv = {}) {
  RunResult r;
  for (int i = 0; i < 300; ++i) {
    r = station.Run({"-import", station.Root("no-such.kv")}, extraEnv);
    if (r.err.find("already running") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return r;
}

enum class Act { kSigint, kSigtermGroup, kSighup, kKillProgram, kKillGroup, kKillTool, kRestartDatabase };

struct Case {
  const char* name;
  const char* operation;  // "-import" or "-export"
  const char* phase;      // journal phase to wait for, or null
  const char* tool;       // "dump" (pg_dump of the station) or "convert" (pg_restore -f), or null
  Act act;
};

class InterruptE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(Db().CreateDatabase("interrupt", Db().guid(), true, &error)) << error;
    ASSERT_EQ(Db().Psql("INSERT INTO loginhistory (stationguid, userid, logintime) SELECT stationguid, userid, "
                        "timestamp '2020-01-01' + i * interval '1 minute' FROM userinfo, generate_series(1, " +
                            std::to_string(kLoginRows / 3) + ") AS i;",
                        "interrupt").exitCode, 0);
  }

  void SetUp() override {
    FixtureStationOptions options;
    options.database = "interrupt";
    m_pStation = std::make_unique<FixtureStation>(Db(), options);
    const std::string file = m_pStation->Root("a.kv");
    RunResult r = m_pStation->Run({"-export", file});
    ASSERT_EQ(m_pStation->ResultFile("export_result.txt"), SuccessResult()) << r.err;
    m_strExport = file;
    m_mapExportedRows = Snapshot("interrupt");
    m_mapExportedFiles = RestoredFiles(*m_pStation);
  }

  // Work after the export, so that "before the import" and "as the export" differ.
  void MakeLaterChanges() {
    ASSERT_EQ(Db().Psql("UPDATE cameramng SET camname = 'after export'; DELETE FROM loginhistory WHERE loginid % 7 = 0;",
                        "interrupt").exitCode, 0);
    WriteFileBytes(m_pStation->Server("shttpd.conf"), "after export");
    m_mapRowsBefore = Snapshot("interrupt");
    m_mapFilesBefore = RestoredFiles(*m_pStation);
    fs::remove(m_pStation->Server("watchdog.calls"));
  }

  // The station after the interrupted run and the next one.
  void ExpectOneOfTheTwoStates(const std::string& what) {
    const auto rows = Snapshot("interrupt");
    const auto files = RestoredFiles(*m_pStation);
    const bool before = rows == m_mapRowsBefore && files == m_mapFilesBefore;
    const bool exported = rows == m_mapExportedRows && files == m_mapExportedFiles;
    EXPECT_TRUE(before || exported) << what << ": rows before " << (rows == m_mapRowsBefore) << ", rows exported "
                                    << (rows == m_mapExportedRows) << ", files before " << (files == m_mapFilesBefore)
                                    << ", files exported " << (files == m_mapExportedFiles);
    EXPECT_EQ(Db().Query("SELECT count(*) FROM pg_trigger WHERE tgenabled <> 'O'", "interrupt"), "0") << what;
    EXPECT_EQ(m_pStation->ServiceState(), "running") << what;
    EXPECT_FALSE(FileExists(m_pStation->Prog("AdminUtility.journal"))) << what;
    EXPECT_FALSE(FileExists(m_pStation->Prog("Import_Temp"))) << what;
    EXPECT_FALSE(FileExists(m_pStation->Prog("Export_Temp"))) << what;
  }

  std::unique_ptr<FixtureStation> m_pStation;
  std::string m_strExport;
  std::map<std::string, std::string> m_mapExportedRows, m_mapExportedFiles, m_mapRowsBefore, m_mapFilesBefore;
};

// This station's own tool: other tests may be dumping their databases at the same time.
std::string ToolPattern(const FixtureStation& station, const char* tool) {
  return std::string(tool) == "dump" ? "pg_dump.* -Fc interrupt"
                                     : "pg_restore -a -f " + station.Prog("Import_Temp");
}

void Perform(Act act, Background& run, const Case& tc, const FixtureStation& station) {
  switch (act) {
    case Act::kSigint: kill(run.pid(), SIGINT); break;
    case Act::kSighup: kill(run.pid(), SIGHUP); break;
    case Act::kSigtermGroup: kill(-run.pid(), SIGTERM); break;
    case Act::kKillProgram: kill(run.pid(), SIGKILL); break;
    case Act::kKillGroup: kill(-run.pid(), SIGKILL); break;
    case Act::kKillTool: {
      const pid_t tool = ToolWith(ToolPattern(station, tc.tool));
      if (tool > 0) kill(tool, SIGKILL);
      break;
    }
    case Act::kRestartDatabase:
      // A fast stop ends every session at once; the server is back a moment later.
      ASSERT_TRUE(Db().cluster().Pause());
      ASSERT_TRUE(Db().cluster().Resume());
      break;
  }
}

}  // namespace

TEST_F(InterruptE2E, EveryInterruptionLeavesTheStationAtOneOfItsTwoStates) {
  const Case cases[] = {
      {"import: SIGINT while the safety copy is taken", "-import", "stopping", nullptr, Act::kSigint},
      {"import: SIGKILL of the program during the safety copy", "-import", nullptr, "dump", Act::kKillProgram},
      {"import: SIGKILL of the safety copy's pg_dump", "-import", nullptr, "dump", Act::kKillTool},
      {"import: SIGKILL of pg_restore converting the dump", "-import", nullptr, "convert", Act::kKillTool},
      {"import: SIGINT while files are restored", "-import", "files", nullptr, Act::kSigint},
      {"import: SIGKILL of the program while files are restored", "-import", "files", nullptr, Act::kKillProgram},
      {"import: SIGINT during the database restore", "-import", "database", nullptr, Act::kSigint},
      {"import: SIGHUP during the database restore", "-import", "database", nullptr, Act::kSighup},
      {"import: SIGTERM to the group during the database restore", "-import", "database", nullptr, Act::kSigtermGroup},
      {"import: SIGKILL of the program during the database restore", "-import", "database", nullptr, Act::kKillProgram},
      {"import: SIGKILL of the group during the database restore", "-import", "database", nullptr, Act::kKillGroup},
      {"import: database server restarted during the restore", "-import", "database", nullptr, Act::kRestartDatabase},
      {"import: SIGINT after the commit", "-import", "committed", nullptr, Act::kSigint},
      {"import: SIGKILL of the program after the commit", "-import", "committed", nullptr, Act::kKillProgram},
      {"export: SIGINT during the dump", "-export", "stopping", nullptr, Act::kSigint},
      {"export: SIGKILL of the program during the dump", "-export", nullptr, "dump", Act::kKillProgram},
      {"export: SIGKILL of the group during the dump", "-export", nullptr, "dump", Act::kKillGroup},
      {"export: SIGINT while packing", "-export", "packing", nullptr, Act::kSigint},
      {"export: SIGKILL of the program while packing", "-export", "packing", nullptr, Act::kKillProgram},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    MakeLaterChanges();
    const bool isImport = std::string(tc.operation) == "-import";
    const std::string target = isImport ? m_strExport : m_pStation->Root("b.kv");
    const std::string resultFile = isImport ? "import_result.txt" : "export_result.txt";
    fs::remove(target + ".kvnew");
    if (!isImport) fs::remove(target);

    Background run(*m_pStation, {tc.operation, target});
    const bool caught = WaitWhileRunning(run, [&] {
      return tc.phase ? JournalSays(*m_pStation, tc.phase) : ToolWith(ToolPattern(*m_pStation, tc.tool)) > 0;
    });
    if (caught) Perform(tc.act, run, tc, *m_pStation);
    run.Wait();
    const bool graceful = tc.act != Act::kKillProgram && tc.act != Act::kKillGroup;
    if (graceful) {
      // The run itself finished or rolled back, started the service and wrote its result.
      EXPECT_EQ(m_pStation->ResultFile(resultFile).size(), 8u) << run.Err();
      EXPECT_EQ(m_pStation->ServiceState(), "running") << run.Err();
    }
    if (caught && tc.act == Act::kSigint && (!tc.phase || std::string(tc.phase) != "committed")) {
      EXPECT_EQ(m_pStation->ResultFile(resultFile), ResultOf(KV_E_INTERRUPTED)) << run.Err();
    }
    if (!isImport) {
      EXPECT_FALSE(FileExists(target + ".kvnew"));
      // An export file that is there is a whole one.
      if (FileExists(target)) {
        EXPECT_EQ(m_pStation->ResultFile(resultFile), SuccessResult()) << run.Err();
      }
    }
    // A killed run that left its journal must be reported on by the next run (a kill that
    // came after the run had settled leaves nothing to put right).
    const bool leftJournal = FileExists(m_pStation->Prog("AdminUtility.journal"));
    RunResult next = NextRun(*m_pStation);
    ExpectOneOfTheTwoStates(std::string(tc.name) + (caught ? "" : " (the run ended before it was caught)") + "\n" +
                            run.Err() + next.err);
    // The next run reports what it put right.
    if (leftJournal) {
      EXPECT_NE(next.err.find("Recovery: "), std::string::npos) << next.err;
    }
    if (caught && !graceful && tc.phase) {
      EXPECT_TRUE(leftJournal) << "killed in phase " << tc.phase;
    }
    EXPECT_EQ(m_pStation->ResultFile("import_result.txt"), ResultOf(KV_E_DECRYPT)) << next.err;
  }
}

// The database server goes away during the restore and stays away: the in-run recovery
// cannot find out what happened, so the safety copy and the journal stay, runs refuse to
// do anything else, and the first run after the server is back puts everything right.
TEST_F(InterruptE2E, ADatabaseThatStaysAwayKeepsTheSafetyCopyUntilRecovered) {
  MakeLaterChanges();
  const std::vector<std::string> shortWait = {"KV9020_RECOVERY_WAIT=1"};
  Background run(*m_pStation, {"-import", m_strExport}, shortWait);
  ASSERT_TRUE(WaitWhileRunning(run, [&] { return JournalSays(*m_pStation, "database"); })) << run.Err();
  ASSERT_TRUE(Db().cluster().Pause());
  run.Wait();
  const std::string err = OwnLines(MaskTimes(run.Err()));
  EXPECT_NE(err.find("6.Restore database...\n  fail(805B010B)\n\nRecover configuraiton files...\ndone\n\n"
                     "Recover database...\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Waiting for the database server (up to 1 s)...\nfail(805B010B)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("The safety copy is kept in " + m_pStation->Prog("Import_Temp") + "\n"), std::string::npos) << err;
  EXPECT_EQ(m_pStation->ResultFile("import_result.txt"), ResultOf(KV_E_DB_RESTORE));
  EXPECT_EQ(m_pStation->ServiceState(), "running");
  EXPECT_TRUE(FileExists(m_pStation->Prog("Import_Temp/Recovery/KV9020.db")));
  EXPECT_TRUE(FileExists(m_pStation->Prog("AdminUtility.journal")));
  EXPECT_NE(m_pStation->Log().find("Work directory kept: "), std::string::npos);

  // A mistyped import while the server is still away changes nothing and keeps the copy.
  RunResult r = m_pStation->Run({"-import", m_pStation->Root("mistyped.kv")}, shortWait);
  EXPECT_NE(r.err.find("Recovery failed: "), std::string::npos) << r.err;
  EXPECT_EQ(m_pStation->ResultFile("import_result.txt"), ResultOf(KV_E_RECOVERY_PENDING));
  EXPECT_TRUE(FileExists(m_pStation->Prog("Import_Temp/Recovery/KV9020.db")));

  ASSERT_TRUE(Db().cluster().Resume());
  r = m_pStation->Run({"-import", m_pStation->Root("mistyped.kv")});
  EXPECT_NE(r.err.find("Recovery: the database was not changed\n"), std::string::npos) << r.err;
  EXPECT_EQ(Snapshot("interrupt"), m_mapRowsBefore);
  ExpectOneOfTheTwoStates("after the server came back");
}
