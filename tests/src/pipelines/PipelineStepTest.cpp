// The export and import pipelines and the next run's recovery, step by step, with stand-ins
// for the database manager and the service, a real journal and a real installation folder.
// Every failing or interrupted step must give its code and console lines, ask the
// collaborators in order, bring a stopped service back exactly once, and leave the journal
// and the installation as the next run needs them.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Interrupt.h"
#include "secretstore/SecretStore.h"
#include "src/collectors/ConfigFileManager.h"
#include "src/dbmanagers/DBManagerInterface.h"
#include "src/pipelines/RunJournal.h"
#include "src/pipelines/RunRecovery.h"
#include "src/pipelines/SettingExporter.h"
#include "src/pipelines/SettingImporter.h"
#include "src/archive/Archive.h"
#include "src/archive/Crypt.h"
#include "tests/common/TestUtil.h"
#include "tests/common/ConfigTestInstall.h"
#include "xml/GXDocumentLists.h"
#include "xml/GenericXmlParser.h"

using namespace HLVN::KV9020::KVADMIN;

namespace {

// Shared by the Station's CKVInfo and the exported BackupInfo.xml, so the import sees an export
// from its own station. StationGuidMustBeAGuid also uses it as the valid case, and a lowercase
// copy there is valid too.
const char kGuid[] = "{5A1B2C3D-0001-4E5F-8899-AABBCCDDEEFF}";  // the fixture installation's Config.xml
// The mark ReplaceData hands to the importer's observer unless a row clears it. Rows expect it
// echoed back as "restore_outcome(txn 42)" and stored in the journal as "database(txn 42)".
const char kMark[] = "txn 42";

// What the stand-ins were asked, in order, and how they answer.
struct Script {
  // Names in call order. Call stores `shown` instead of the name when it is not empty, so a call
  // with an unexpected argument shows that argument inline.
  std::vector<std::string> calls;
  // A call that has no entry answers KV_OK.
  std::map<std::string, int32_t> fail;                  // call -> the code it returns
  // The hook runs before the answer is looked up. A row can therefore change files, or raise an
  // interrupt through InterruptDuring, while the call is still "running".
  std::map<std::string, std::function<void()>> during;  // call -> what happens while it runs
  // False means ReplaceData fails without telling the observer of any change. The journal then
  // never gets a mark and no outcome is asked for.
  bool announce = true;    // ReplaceData hands `mark` to its observer before anything else
  std::string mark = kMark;
  // Reported by RestoreOutcome only when that call answers KV_OK. The default of unknown makes the
  // import and the recovery put the database back with restore_all, as the rows show.
  int32_t outcome = KV_RESTORE_UNKNOWN;
  // Consumed from the front. For example {false, true} gives one failed wait, then a successful
  // one, and every later wait succeeds because the list is empty.
  std::vector<bool> server;  // WaitForServer's answers in turn, then true
  // Counted only when Stop answers a non-negative code. starts counts every attempt, so starts ==
  // stops checks that each successful stop is followed by exactly one start.
  int stops = 0;             // stops that succeeded
  int starts = 0;            // starts asked for

  // Runs the hook first and then returns the scripted code. A hook's side effects are therefore in
  // place before the caller sees the answer.
  int32_t Answer(const std::string& name) {
    auto hook = during.find(name);
    if (hook != during.end()) hook->second();
    auto f = fail.find(name);
    return f == fail.end() ? KV_OK : f->second;
  }
  int32_t Call(const std::string& name, const std::string& shown = std::string()) {
    calls.push_back(shown.empty() ? name : shown);
    return Answer(name);
  }
  // Comma-joined call list, or "" when nothing was called. This is the form every row's `calls`
  // column is written in.
  std::string Calls() const {
    std::string out;
    for (const std::string& c : calls) out += (out.empty() ? "" : ",") + c;
    return out;
  }
};

// Each override records one name in the shared Script and answers from it. The test still reads
// the record after the pipeline holds the manager.
class FakeDBManager : public IDBManager {
 public:
  FakeDBManager(const CDBInfo& db, const std::string& tempPath, Script& s) : IDBManager(db, tempPath), m_s(s) {}
  int32_t VerifyTool(int32_t) override { return m_s.Call("verify_tool"); }
  int32_t Backup(std::string) override { return m_s.Call("backup"); }
  int32_t Restore(std::string) override { return m_s.Call("restore"); }
  int32_t Backup_All(std::string) override { return m_s.Call("backup_all"); }
  int32_t Restore_All(std::string) override { return m_s.Call("restore_all"); }
  int32_t DeleteTables() override { return m_s.Call("delete_tables"); }
  int32_t UpdateStationGUID(std::string) override { return m_s.Call("update_guid"); }
  int32_t RebuildIndex() override { return m_s.Call("rebuild_index"); }
  // Sets 15.4 only on success. This differs from the 15.2 in the fixture export's manifest, so a
  // manifest holding 15.4 proves the version was asked of the manager.
  int32_t GetDBVersion() override {
    const int32_t rc = m_s.Call("get_db_version");
    if (rc == KV_OK) m_objDBInfo.m_strDBVersion = "15.4";
    return rc;
  }
  int32_t RemoveBackupFile() override { return m_s.Call("remove_backup_file"); }
  int32_t ExecuteSQLScript(std::string, std::string&) override { return m_s.Call("execute_sql"); }
  int32_t PrepareRestore(const std::string&) override { return m_s.Call("prepare_restore"); }
  // Records the call before BeforeChanges so that a failing observer still shows replace_data. A
  // negative answer from the observer is returned as is, without consulting `fail`. Hooks run only
  // after the announcement, so an interrupt during replace_data comes after the mark is journaled.
  int32_t ReplaceData(const std::string&, const std::string&, IRestoreObserver* observer) override {
    m_s.calls.push_back("replace_data");
    if (m_s.announce) {
      const int32_t rc = observer ? observer->BeforeChanges(m_s.mark) : KV_OK;
      if (rc < 0) return rc;
    }
    return m_s.Answer("replace_data");
  }
  // Records the mark it was given, so a row can check the mark that travelled through the journal.
  // *outcome is written only on KV_OK.
  int32_t RestoreOutcome(const std::string& mark, int32_t* outcome) override {
    const int32_t rc = m_s.Call("restore_outcome", "restore_outcome(" + mark + ")");
    if (rc == KV_OK) *outcome = m_s.outcome;
    return rc;
  }
  // Bypasses Answer, so neither `fail` nor `during` can affect it; only the `server` list can.
  bool WaitForServer(int32_t) override {
    m_s.calls.push_back("wait_for_server");
    if (m_s.server.empty()) return true;
    const bool up = m_s.server.front();
    m_s.server.erase(m_s.server.begin());
    return up;
  }

 private:
  Script& m_s;
};

// A call with another installation path than the station's shows up in the call list; a start
// is marked on the console, where it falls between the run's lines.
class FakeService : public IServiceControl {
 public:
  // Console output goes to stderr, the same stream the tests capture. "[start]" therefore lands
  // among the run's step lines exactly where the start happened.
  FakeService(Script& s, const std::string& installPath) : m_s(s), m_strPath(installPath) {}
  int32_t Start(const std::string& path) override {
    fputs("[start]\n", stderr);
    ++m_s.starts;
    // Calls made with the station's own install path are recorded under the plain name; any other
    // path is recorded as "start(path)".
    return m_s.Call("start", path == m_strPath ? "" : "start(" + path + ")");
  }
  int32_t Stop(const std::string& path) override {
    // A failed stop is recorded but not counted, so no start is owed for it.
    const int32_t rc = m_s.Call("stop", path == m_strPath ? "" : "stop(" + path + ")");
    if (rc >= 0) ++m_s.stops;
    return rc;
  }

 private:
  Script& m_s;
  std::string m_strPath;
};

// The fixture installation with every listed configuration file and recgroupdb.dif, a
// work directory, and an export file made from a folder holding the same files with other
// contents, so that each file afterwards tells whose it is.
class Station {
 public:
  // Lists the installation's configuration files through CConfigFileManager. It gives each file
  // distinct "installed"/"exported" bytes, packs the export folder, and fills the station's KV and
  // DB info.
  Station() {
    CConfigFileManager list;
    EXPECT_RC_OK(list.Initial(m_objInstall.InstallPath()));
    m_vecFiles = list.GetFileList();
    kvtest::MakeDirs(Work());
    const std::string exp = m_objRoot / "export";
    kvtest::MakeDirs(exp);
    kvtest::WriteTestSecretStore(exp);
    for (const std::string& name : m_vecFiles) {
      // The secret store files are not overwritten. The installation keeps the fixture's files,
      // and the export gets those made by WriteTestSecretStore.
      if (name != "Hint.dat" && name != "PWD.dat") {
        // Config.xml in the installation keeps the fixture's contents, holding the station GUID,
        // so ServerState expects it to stay "installed" even after an import.
        if (name != "Config.xml") kvtest::WriteFileBytes(Server(name), "installed " + name);
        kvtest::WriteFileBytes(exp + "/" + name, "exported " + name);
      }
      // Read back after writing, so both maps hold the exact bytes of files this constructor did
      // not write, such as the secret store files.
      m_mapInstalled[name] = kvtest::ReadFileBytes(Server(name));
      m_mapExported[name] = kvtest::ReadFileBytes(exp + "/" + name);
    }
    // ServerState reports ",dif" while this file exists. The rows expect it gone once an import
    // has finished and present otherwise.
    kvtest::WriteFileBytes(Server("recgroupdb.dif"), "dif");
    // The manifest an import reads. Its GUID matches the station, and its DBVersion of 15.2
    // differs from what GetDBVersion reports.
    kvtest::WriteFileBytes(exp + "/BackupInfo.xml",
                           std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<BackupInfo>\n"
                                       "  <KVType>Professional</KVType>\n  <KVVersion>1.6.1.4</KVVersion>\n"
                                       "  <StationGUID>") +
                               kGuid + "</StationGUID>\n  <DBType>PostgreSQL</DBType>\n"
                                       "  <DBVersion>15.2</DBVersion>\n</BackupInfo>\n");
    kvtest::WriteFileBytes(exp + "/KV9020.db", "");
    // Zipping and then encrypting produces the export file that Import(ExportFile()) unpacks.
    EXPECT_RC_OK(ZipDirectory(exp, m_objRoot / "export.zip"));
    EXPECT_RC_OK(EncryptFile(m_objRoot / "export.zip", ExportFile()));

    m_objKV.SetProductVersion("1.6.1.4");
    m_objKV.SetInstallPath(m_objInstall.InstallPath());
    m_objKV.SetStationGUID(kGuid);
    m_objDB.m_strDBName = "kvdb";
    // Host, port and work directory are what the recovery factory at RunRecovery checks before it
    // records a plain "create".
    m_objDB.m_strHost = "127.0.0.1";
    m_objDB.m_nPort = 5433;
    m_objDB.m_strUserName = "kvadmin";
    m_objDB.m_strPassword = "pa&ss";
  }

  // What an import interrupted after its safety copy leaves: the safety copy in Recovery/,
  // the unpacked export in RestoreFiles/, and the export's files in the Server folder.
  void LeaveInterruptedImport() const {
    // Recovery/ gets installed bytes and RestoreFiles/ gets exported bytes. The Server folder gets
    // exported bytes except for Config.xml, so the state starts as "exported,dif".
    kvtest::MakeDirs(Work() + "Recovery");
    kvtest::MakeDirs(Work() + "RestoreFiles");
    for (const std::string& name : m_vecFiles) {
      kvtest::WriteFileBytes(Work() + "Recovery/" + name, m_mapInstalled.at(name));
      kvtest::WriteFileBytes(Work() + "RestoreFiles/" + name, m_mapExported.at(name));
      if (name != "Config.xml") kvtest::WriteFileBytes(Server(name), m_mapExported.at(name));
    }
  }

  // "installed" or "exported" (Config.xml always stays the installation's), else each file
  // marked I, E or ?; ",dif" while recgroupdb.dif is there.
  std::string ServerState() const {
    // For example, after a finished import every file but Config.xml holds its exported bytes and
    // Config.xml its installed ones, which gives "exported". A missing file reads as "-" and is
    // marked "?".
    bool installed = true, exported = true;
    std::string each;
    for (const std::string& name : m_vecFiles) {
      const std::string bytes = kvtest::FileExists(Server(name)) ? kvtest::ReadFileBytes(Server(name)) : "-";
      const bool i = bytes == m_mapInstalled.at(name), e = bytes == m_mapExported.at(name);
      installed = installed && i;
      exported = exported && (name == "Config.xml" ? i : e);
      each += " " + name + "=" + (i ? "I" : e ? "E" : "?");
    }
    // "installed" is checked first. Config.xml counts toward "exported" only when it holds
    // installed bytes, so both labels cannot describe one folder unless the maps coincide.
    std::string state = installed ? "installed" : exported ? "exported" : "mixed:" + each;
    return state + (kvtest::FileExists(Server("recgroupdb.dif")) ? ",dif" : "");
  }

  std::string Server(const std::string& name) const { return m_objInstall.Server(name); }
  // Ends in "/" so callers append names directly, as in Work() + "Recovery".
  std::string Work() const { return m_objRoot / "Work/"; }
  std::string JournalPath() const { return m_objRoot / "AdminUtility.journal"; }
  std::string ExportFile() const { return m_objRoot / "station.kv"; }
  std::string Target() const { return m_objRoot / "out.kv"; }
  std::string Root(const std::string& name) const { return m_objRoot / name; }
  const kvtest::CTestInstall& Install() const { return m_objInstall; }
  const std::string& Installed(const std::string& name) const { return m_mapInstalled.at(name); }
  const CKVInfo& KV() const { return m_objKV; }
  const CDBInfo& DB() const { return m_objDB; }

 private:
  kvtest::CTestInstall m_objInstall;
  kvtest::TempDir m_objRoot;
  std::vector<std::string> m_vecFiles;
  std::map<std::string, std::string> m_mapInstalled, m_mapExported;
  CKVInfo m_objKV;
  CDBInfo m_objDB;
};

// Gives "unreadable" when Read fails and "none" when no journal exists. Otherwise it gives the
// phase, with any mark in parentheses; for example, phase "database" with mark "txn 42" gives
// "database(txn 42)".
std::string JournalPhase(const std::string& path) {
  CRunJournal journal(path);
  bool present = false;
  KV_JOURNAL_STATE state;
  if (journal.Read(&present, &state) < 0) return "unreadable";
  if (!present) return "none";
  return state.phase + (state.mark.empty() ? "" : "(" + state.mark + ")");
}

// What one run left.
struct Observed {
  int32_t rc = 0;
  std::string console, calls, journal, state;
  bool keep = false;
  int stops = 0, starts = 0;

  // Copies everything a run leaves in the Script and journal. rc, console, state and keep are set
  // by the caller.
  void Take(const Script& s, const std::string& journalPath) {
    calls = s.Calls();
    journal = JournalPhase(journalPath);
    stops = s.stops;
    starts = s.starts;
  }
  // Every field is prefixed with its length and a colon; for example, rc 0 becomes "1:0". Console
  // text holding colons or newlines therefore crosses the pipe unchanged.
  std::string Bytes() const {
    std::string out;
    for (const std::string& f : {std::to_string(rc), console, calls, journal, state, std::string(keep ? "1" : "0"),
                                 std::to_string(stops), std::to_string(starts)})
      out += std::to_string(f.size()) + ":" + f;
    return out;
  }
  // Walks length:bytes pairs. Anything other than exactly eight fields, including the empty string
  // a failed pipe or fork gives, yields "the child reported nothing" so the row's comparisons
  // fail.
  static Observed From(const std::string& bytes) {
    std::vector<std::string> f;
    for (size_t pos = 0; pos < bytes.size();) {
      const size_t colon = bytes.find(':', pos);
      const size_t n = std::stoul(bytes.substr(pos, colon - pos));
      f.push_back(bytes.substr(colon + 1, n));
      pos = colon + 1 + n;
    }
    Observed o;
    if (f.size() != 8) {
      o.console = "the child reported nothing";
      return o;
    }
    o.rc = static_cast<int32_t>(std::stol(f[0]));
    o.console = f[1];
    o.calls = f[2];
    o.journal = f[3];
    o.state = f[4];
    o.keep = f[5] == "1";
    o.stops = std::stoi(f[6]);
    o.starts = std::stoi(f[7]);
    return o;
  }
};

// Runs `body` in a child process and brings back what it observed: a noted interrupt can
// never be cleared, so it must not outlive the case.
Observed InChild(const std::function<Observed()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return Observed::From("");
  // Flushes stdio before forking so that buffered output is not written a second time by the
  // child.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return Observed::From("");
  }
  if (pid == 0) {
    close(fds[0]);
    // The row runs wholly in the child, and only its Observed returns. Every comparison is
    // therefore made in the parent.
    const std::string bytes = body().Bytes();
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // _exit skips the child's exit handlers and gtest teardown, which belong to the parent.
    _exit(0);
  }
  // The parent closes its write end first; otherwise read would never see end of file once the
  // child exits.
  close(fds[1]);
  std::string bytes;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that crashed or exited nonzero fails here, besides the empty report it gives.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return Observed::From(bytes);
}

// The interrupt arrives while `call` runs.
void InterruptDuring(Script& s, const std::string& call) {
  // Starts watching for the signal before the hook can raise it. Any hook already set for the
  // call, such as one from the row's arrange, is kept and runs first.
  PLAT_InterruptWatchStart();
  std::function<void()> before = s.during[call];
  s.during[call] = [before] {
    if (before) before();
    raise(SIGINT);
  };
}

// The failure line and the line that explains its code (no log path: the driver sets it).
std::string Fail(const char* code) {
  // For example, "805B0117" is parsed as hex and its meaning is taken from KV_ResultMeaning. The
  // two lines are indented as the pipeline prints them under its step line.
  const int32_t value = static_cast<int32_t>(std::stoul(code, nullptr, 16));
  return std::string("  fail(") + code + ")\n  " + code + ": " + KV_ResultMeaning(value) + ".\n";
}

// Replaces every occurrence, searching again from the start after each replacement.
std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (size_t at; (at = text.find(what)) != std::string::npos;) text.replace(at, what.size(), with);
  return text;
}

// Rows that set the recovery wait remove it at the end, so later tests do not inherit it.
void UnsetWait() { unsetenv("KV9020_RECOVERY_WAIT"); }

// ---------------------------------------------------------------------------------------
// Import

using Arrange = std::function<void(Script&, const Station&)>;

struct ImportRow {
  const char* name;
  Arrange arrange;
  int32_t code;
  std::string console;  // after the driver's "1.Verify import file(...)" line
  std::string calls;
  std::string journal;  // last phase (mark), or "none"
  std::string state;    // the Server folder afterwards
  // True only where both the installation and the safety copy were left unfinished.
  bool keep;            // the work directory holds the only copy of the former settings
  const char* interruptIn = nullptr;
};

// The row's arrange runs before InterruptDuring, so an interrupt hook wraps the row's own hook.
// Initial is not captured; the console holds only what Import prints.
Observed RunImport(const ImportRow& row, const Station& st) {
  Script s;
  if (row.arrange) row.arrange(s, st);
  if (row.interruptIn) InterruptDuring(s, row.interruptIn);
  CRunJournal journal(st.JournalPath());
  FakeService service(s, st.KV().GetInstallPath());
  CSettingImporter importer(st.KV(), st.DB(), st.Work(), &journal, &service, new FakeDBManager(st.DB(), st.Work(), s));
  Observed o;
  o.rc = importer.Initial();
  if (o.rc == KV_OK) {
    ::testing::internal::CaptureStderr();
    o.rc = importer.Import(st.ExportFile());
    o.console = ::testing::internal::GetCapturedStderr();
  }
  o.Take(s, st.JournalPath());
  o.state = st.ServerState();
  o.keep = importer.KeepWorkDirectory();
  return o;
}

// Replaces the whole fail map, so only the listed calls fail.
Arrange Failing(std::map<std::string, int32_t> codes) {
  return [codes](Script& s, const Station&) { s.fail = codes; };
}
// ReplaceData announces its change, then fails; the database then says `outcome`.
Arrange ChangedThenFailed(int32_t outcome, int32_t code = KV_E_FAIL) {
  return [outcome, code](Script& s, const Station&) {
    s.outcome = outcome;
    s.fail["replace_data"] = code;
  };
}

TEST(ImportSteps, EachStepsFailureAndInterruptEndsAsTheNextRunNeeds) {
  // The 7 appears in the expected "Waiting for the database server (up to 7 s)" lines.
  setenv("KV9020_RECOVERY_WAIT", "7", 1);
  const std::string D = "  done\n";
  const std::string s2 = "2.Prerequisites checking...\n", s3 = "3.Stop service...\n",
                    s4 = "4.Backup current settings...\n", s5 = "5.Restore configuraiton files...\n",
                    s6 = "6.Restore database...\n", s7 = "7.Start service...\n";
  // The console up to the step 4 header, with the service already stopped. Failures from here on
  // print "[start]" after their fail lines.
  const std::string toBackup = D + s2 + D + s3 + D + s4;  // the service is down
  const std::string toDatabase = toBackup + D + s5 + D + s6;
  const std::string filesBack = "\nRecover configuraiton files...\ndone\n";
  const std::string databaseBack = "\nRecover database...\ndone\n";
  const std::string databaseNotBack = "\nRecover database...\nfail(805B010B)\n";
  // Checks made before the service is touched; a refused dump stops after these with no stop call.
  const std::string checks = "verify_tool,get_db_version,prepare_restore";
  const std::string toReplace = checks + ",stop,backup_all,replace_data";
  // After a change was announced and ReplaceData failed, the importer waits for the server and
  // then asks the outcome, passing the journaled mark.
  const std::string asked = ",wait_for_server,restore_outcome(txn 42)";
  const std::string up = "[start]\n";
  // A complete import prints "[start]" inside step 7, before that step's "done".
  const std::string whole = toDatabase + D + s7 + up + D;

  const ImportRow rows[] = {
      {"the whole import", nullptr, KV_OK, whole, toReplace + ",rebuild_index,remove_backup_file,start", "committed",
       "exported", false},
      {"a failing index rebuild and cleanup are only logged",
       Failing({{"rebuild_index", KV_E_FAIL}, {"remove_backup_file", KV_E_FAIL}}), KV_OK, whole,
       toReplace + ",rebuild_index,remove_backup_file,start", "committed", "exported", false},
      {"a refused dump stops the run before the service", Failing({{"prepare_restore", KV_E_DUMP_REFUSED}}),
       KV_E_DUMP_REFUSED, D + s2 + Fail("805B0120"), checks, "none", "installed,dif", false},
      {"stop fails", Failing({{"stop", KV_E_FAIL}}), KV_E_STOP_SERVICE, D + s2 + D + s3 + Fail("805B0117"),
       checks + ",stop", "stopping", "installed,dif", false},
      {"the configuration safety copy fails",
       [](Script& s, const Station& st) {
         // A directory in the place of a safety-copy file makes step 4's copy fail, after the
         // service has stopped.
         s.during["stop"] = [&st] { kvtest::MakeDirs(st.Work() + "Recovery/shttpd.conf"); };
       },
       KV_E_CONFIG_BACKUP, toBackup + Fail("805B0119") + up, checks + ",stop,start", "stopping", "installed,dif", false},
      {"Backup_All fails", Failing({{"backup_all", KV_E_FAIL}}), KV_E_DB_BACKUP, toBackup + Fail("805B010A") + up,
       checks + ",stop,backup_all,start", "stopping", "installed,dif", false},
      {"restoring the configuration fails half-way",
       [](Script& s, const Station& st) {
         // Removing one unpacked file makes step 5 fail part-way. The safety copy is whole, so the
         // files are put back ("filesBack").
         s.during["backup_all"] = [&st] { unlink((st.Work() + "RestoreFiles/streamingserver.xml").c_str()); };
       },
       KV_E_CONFIG_RESTORE, toBackup + D + s5 + Fail("805B011A") + filesBack + up, checks + ",stop,backup_all,start",
       "files", "installed,dif", false},
      {"restoring the configuration fails and so does putting it back",
       [](Script& s, const Station& st) {
         // With the safety copy's file gone too, putting back fails, and the work directory must
         // be kept as the only copy.
         s.during["backup_all"] = [&st] {
           unlink((st.Work() + "RestoreFiles/streamingserver.xml").c_str());
           unlink((st.Work() + "Recovery/streamingserver.xml").c_str());
         };
       },
       KV_E_CONFIG_RESTORE, toBackup + D + s5 + Fail("805B011A") + "\nRecover configuraiton files...\nfail(805B011A)\n" + up,
       checks + ",stop,backup_all,start", "files", "installed,dif", true},
      {"ReplaceData fails before any change",
       [](Script& s, const Station&) {
         // With no announcement the journal stays at "files" and no outcome is asked. The database
         // is reported back without restore_all.
         s.announce = false;
         s.fail["replace_data"] = KV_E_FAIL;
       },
       KV_E_DB_RESTORE, toDatabase + Fail("805B010B") + filesBack + databaseBack + up, toReplace + ",start", "files",
       "installed,dif", false},
      {"ReplaceData fails after a change that was not applied", ChangedThenFailed(KV_RESTORE_NOT_APPLIED),
       KV_E_DB_RESTORE, toDatabase + Fail("805B010B") + filesBack + databaseBack + up, toReplace + asked + ",start",
       "database(txn 42)", "installed,dif", false},
      {"ReplaceData fails after a change that was applied", ChangedThenFailed(KV_RESTORE_APPLIED), KV_E_DB_RESTORE,
       toDatabase + Fail("805B010B") + filesBack + databaseBack + up, toReplace + asked + ",restore_all,start",
       "putting-back", "installed,dif", false},
      {"ReplaceData fails with an outcome the database cannot tell", ChangedThenFailed(KV_RESTORE_UNKNOWN),
       KV_E_DB_RESTORE, toDatabase + Fail("805B010B") + filesBack + databaseBack + up,
       toReplace + asked + ",restore_all,start", "putting-back", "installed,dif", false},
      {"ReplaceData rolled back on an interrupt", ChangedThenFailed(KV_RESTORE_NOT_APPLIED, KV_E_INTERRUPTED),
       KV_E_INTERRUPTED, toDatabase + Fail("805B011E") + filesBack + databaseBack + up, toReplace + asked + ",start",
       "database(txn 42)", "installed,dif", false},
      {"ReplaceData fails after a change it cannot name",
       [](Script& s, const Station&) {
         // An empty mark is announced, so there is nothing to ask about. The importer goes
         // straight to restore_all, and the journal moves to "putting-back".
         s.mark.clear();
         s.fail["replace_data"] = KV_E_FAIL;
       },
       KV_E_DB_RESTORE, toDatabase + Fail("805B010B") + filesBack + databaseBack + up,
       toReplace + ",restore_all,start",
       "putting-back", "installed,dif", false},
      {"the outcome cannot be asked",
       [](Script& s, const Station&) {
         // The query fails, is tried a second time (asked twice in the calls), and then gives up.
         // The journal keeps the mark, and the work directory is kept.
         s.fail["replace_data"] = KV_E_FAIL;
         s.fail["restore_outcome"] = KV_E_FAIL;
       },
       KV_E_DB_RESTORE, toDatabase + Fail("805B010B") + filesBack + databaseNotBack + up,
       toReplace + asked + asked + ",start", "database(txn 42)", "installed,dif", true},
      {"the database server answers late",
       [](Script& s, const Station&) {
         // One failed wait, then one successful wait, prints the waiting line before the outcome
         // is asked.
         s.fail["replace_data"] = KV_E_FAIL;
         s.outcome = KV_RESTORE_NOT_APPLIED;
         s.server = {false, true};
       },
       KV_E_DB_RESTORE,
       toDatabase + Fail("805B010B") + filesBack +
           "\nRecover database...\nWaiting for the database server (up to 7 s)...\ndone\n" + up,
       toReplace + ",wait_for_server" + asked + ",start", "database(txn 42)", "installed,dif", false},
      {"the database safety copy cannot be put back",
       Failing({{"replace_data", KV_E_FAIL}, {"restore_all", KV_E_FAIL}}), KV_E_DB_RESTORE,
       toDatabase + Fail("805B010B") + filesBack + databaseNotBack + up, toReplace + asked + ",restore_all,start",
       "putting-back", "installed,dif", true},
      {"start fails", Failing({{"start", KV_E_FAIL}}), KV_E_START_SERVICE, toDatabase + D + s7 + up + Fail("805B0118"),
       toReplace + ",rebuild_index,remove_backup_file,start", "committed", "exported", false},
      // An interrupt is acted on at the next step boundary.
      {"interrupted during the checks", nullptr, KV_E_INTERRUPTED, D + s2 + Fail("805B011E"), checks, "none",
       "installed,dif", false, "prepare_restore"},
      {"interrupted while the service stops", nullptr, KV_E_INTERRUPTED, toBackup + Fail("805B011E") + up,
       checks + ",stop,start", "stopping", "installed,dif", false, "stop"},
      {"interrupted during the safety copy", nullptr, KV_E_INTERRUPTED, toBackup + Fail("805B011E") + up,
       checks + ",stop,backup_all,start", "files", "installed,dif", false, "backup_all"},
      {"interrupted while the data is replaced, which then commits: the run is finished", nullptr, KV_OK, whole,
       toReplace + ",rebuild_index,remove_backup_file,start", "committed", "exported", false, "replace_data"},
  };
  // Each row gets a fresh Station. Rows with an interrupt run in a child, because a noted
  // interrupt would stay for every later row.
  for (const ImportRow& tc : rows) {
    Station st;
    const Observed o = tc.interruptIn ? InChild([&] { return RunImport(tc, st); }) : RunImport(tc, st);
    EXPECT_RC(o.rc, tc.code) << tc.name;
    EXPECT_EQ(o.console, tc.console) << tc.name;
    EXPECT_EQ(o.calls, tc.calls) << tc.name;
    // Covers every row, including those where the service was never stopped and both counts are
    // zero.
    EXPECT_EQ(o.starts, o.stops) << tc.name << ": a stopped service is started again exactly once";
    EXPECT_EQ(o.journal, tc.journal) << tc.name;
    EXPECT_EQ(o.state, tc.state) << tc.name;
    EXPECT_EQ(o.keep, tc.keep) << tc.name;
  }
  UnsetWait();
}

// ---------------------------------------------------------------------------------------
// Export

struct ExportRow {
  const char* name;
  Arrange arrange;
  int32_t code;
  std::string console;  // after the driver's "1.Prerequisites checking..." line; {file}: the target
  std::string calls;
  std::string journal;
  bool written;  // the export file exists
  const char* interruptIn = nullptr;
};

// "+part" is added while target + ".kvnew" exists. Rows compare against "written" or "none" alone,
// so a leftover partial file fails the row.
Observed RunExport(const ExportRow& row, const Station& st) {
  Script s;
  if (row.arrange) row.arrange(s, st);
  if (row.interruptIn) InterruptDuring(s, row.interruptIn);
  CRunJournal journal(st.JournalPath());
  FakeService service(s, st.KV().GetInstallPath());
  CSettingExporter exporter(st.KV(), st.DB(), st.Work(), &journal, &service, new FakeDBManager(st.DB(), st.Work(), s));
  Observed o;
  o.rc = exporter.Initial();
  if (o.rc == KV_OK) {
    ::testing::internal::CaptureStderr();
    o.rc = exporter.Export(st.Target());
    o.console = ::testing::internal::GetCapturedStderr();
  }
  o.Take(s, st.JournalPath());
  o.state = std::string(kvtest::FileExists(st.Target()) ? "written" : "none") +
            (kvtest::FileExists(st.Target() + ".kvnew") ? "+part" : "");
  return o;
}

TEST(ExportSteps, EachStepsFailureAndInterruptEndsAsTheNextRunNeeds) {
  const std::string D = "  done\n";
  const std::string e2 = "2.Stop service...\n", e3 = "3.Backup database...\n",
                    e4 = "4.Backup configuration files...\n", e5 = "5.Start service...\n",
                    e6 = "6.Create backup information file...\n", e7 = "7.Create export file({file})...\n";
  const std::string up = "[start]\n";
  const std::string toDump = D + e2 + D + e3;
  const std::string toManifest = toDump + D + e4 + D + e5 + up + D + e6;
  // The DB-manager and service calls of an export up to the service restart. The manifest step
  // then adds get_db_version.
  const std::string calls = "verify_tool,stop,backup,start";

  // On a failure in steps 3 and 4 the service comes back before the failure line.
  const ExportRow rows[] = {
      {"the whole export", nullptr, KV_OK, toManifest + D + e7 + D, calls + ",get_db_version", "packing", true},
      {"a database tool is missing", Failing({{"verify_tool", KV_E_FAIL}}), KV_E_DB_TOOL, Fail("805B0106"),
       "verify_tool", "none", false},
      {"stop fails", Failing({{"stop", KV_E_FAIL}}), KV_E_STOP_SERVICE, D + e2 + Fail("805B0117"), "verify_tool,stop",
       "stopping", false},
      {"the dump fails", Failing({{"backup", KV_E_FAIL}}), KV_E_DB_BACKUP, toDump + up + Fail("805B010A"), calls,
       "stopping", false},
      {"the configuration copy fails",
       [](Script& s, const Station& st) {
         // A directory in BackupFiles/ makes step 4's copy fail after the dump. The service comes
         // back before the fail line, as the console shows.
         s.during["backup"] = [&st] { kvtest::MakeDirs(st.Work() + "BackupFiles/shttpd.conf"); };
       },
       KV_E_CONFIG_BACKUP, toDump + D + e4 + up + Fail("805B0119"), calls, "stopping", false},
      // The service may still be down: the journal keeps saying so.
      {"start fails", Failing({{"start", KV_E_FAIL}}), KV_E_START_SERVICE,
       toDump + D + e4 + D + e5 + up + Fail("805B0118"), calls, "stopping", false},
      {"the manifest cannot be written", Failing({{"get_db_version", KV_E_FAIL}}), KV_E_MANIFEST_WRITE,
       toManifest + Fail("805B0110"), calls + ",get_db_version", "packing", false},
      {"interrupted during the checks", nullptr, KV_E_INTERRUPTED, D + e2 + Fail("805B011E"), "verify_tool",
       "stopping", false, "verify_tool"},
      {"interrupted while the service stops", nullptr, KV_E_INTERRUPTED, toDump + Fail("805B011E") + up,
       "verify_tool,stop,start", "stopping", false, "stop"},
      {"interrupted during the dump", nullptr, KV_E_INTERRUPTED, toDump + D + e4 + up + Fail("805B011E"), calls,
       "stopping", false, "backup"},
      {"interrupted before packing", nullptr, KV_E_INTERRUPTED, toManifest + D + e7 + Fail("805B011E"),
       calls + ",get_db_version", "packing", false, "get_db_version"},
  };
  for (const ExportRow& tc : rows) {
    Station st;
    const Observed o = tc.interruptIn ? InChild([&] { return RunExport(tc, st); }) : RunExport(tc, st);
    EXPECT_RC(o.rc, tc.code) << tc.name;
    // The step 7 line names the target path, which differs for each Station.
    EXPECT_EQ(o.console, Replace(tc.console, "{file}", st.Target())) << tc.name;
    EXPECT_EQ(o.calls, tc.calls) << tc.name;
    EXPECT_EQ(o.starts, o.stops) << tc.name << ": a stopped service is started again exactly once";
    EXPECT_EQ(o.journal, tc.journal) << tc.name;
    EXPECT_EQ(o.state, tc.written ? "written" : "none") << tc.name;
    // Unpacks only when the file was expected and was written, so a missing file is reported once,
    // by the comparison above.
    if (tc.written && o.state == "written") {
      // The file holds the manifest and the installation's files as they were.
      const std::string out = st.Root("unpacked");
      ASSERT_RC_OK(DecryptFile(st.Target(), st.Root("out.zip")));
      ASSERT_RC_OK(UnzipFile(st.Root("out.zip"), out));
      const std::string manifest = kvtest::ReadFileBytes(out + "/BackupInfo.xml");
      EXPECT_NE(manifest.find(std::string("<StationGUID>") + kGuid + "</StationGUID>"), std::string::npos) << manifest;
      // 15.4 can come only from FakeDBManager::GetDBVersion, never from the exported fixture
      // manifest.
      EXPECT_NE(manifest.find("<DBVersion>15.4</DBVersion>"), std::string::npos) << manifest;
      // Bytes equal to the installed copies show the export packed the installation's files, not
      // the fixture export's.
      for (const char* name : {"Hint.dat", "PWD.dat", "Config.xml", "shttpd.conf", "WebLogSetting.xml"})
        EXPECT_EQ(kvtest::ReadFileBytes(out + "/" + name), st.Installed(name)) << name;
    }
  }
}

// Config.xml's StationGUID goes into the manifest: anything but "{8-4-4-4-12 hex}" stops the
// export in its prerequisites, before the service is touched.
TEST(ExportSteps, StationGuidMustBeAGuid) {
  // Valid: a braced 8-4-4-4-12 hex form in either letter case. Rejected: markup injection, empty,
  // missing braces or dashes, a short group, a non-hex digit, a trailing space, a wrong separator,
  // wrong brackets and an over-long value.
  const struct {
    std::string guid;
    bool ok;
  } cases[] = {
      {kGuid, true},
      {"{5a1b2c3d-0001-4e5f-8899-aabbccddeeff}", true},
      {std::string(kGuid) + "</StationGUID><KVType>Bundle</KVType>", false},
      {"", false},
      {"5A1B2C3D-0001-4E5F-8899-AABBCCDDEEFF", false},
      {"{5A1B2C3D00014E5F8899AABBCCDDEEFF}", false},
      {"{5A1B2C3D-0001-4E5F-8899-AABBCCDDEEF}", false},
      {"{5A1B2C3D-0001-4E5F-8899-AABBCCDDEEFG}", false},
      {"{5A1B2C3D-0001-4E5F-8899-AABBCCDDEEFF} ", false},
      {"{5A1B2C3D-0001-4E5F-8899_AABBCCDDEEFF}", false},
      {"(5A1B2C3D-0001-4E5F-8899-AABBCCDDEEFF)", false},
      {std::string(256, 'g'), false},
  };
  for (const auto& tc : cases) {
    Station st;
    CKVInfo kv = st.KV();
    kv.SetStationGUID(tc.guid);
    Script s;
    FakeService service(s, kv.GetInstallPath());
    // Runs with no journal; the check is made before anything the journal would record.
    CSettingExporter exporter(kv, st.DB(), st.Work(), nullptr, &service, new FakeDBManager(st.DB(), st.Work(), s));
    ASSERT_RC_OK(exporter.Initial());
    ::testing::internal::CaptureStderr();
    const int32_t rc = exporter.Export(st.Target());
    const std::string console = ::testing::internal::GetCapturedStderr();
    if (tc.ok) {
      EXPECT_RC_OK(rc) << tc.guid;
      continue;
    }
    EXPECT_RC(rc, KV_E_CONFIG_XML) << tc.guid;
    EXPECT_EQ(console, Fail("805B0102")) << tc.guid;
    // Not even verify_tool is called, so the GUID check comes before the database tool check that
    // otherwise fails first.
    EXPECT_EQ(s.Calls(), "") << tc.guid;
    EXPECT_FALSE(kvtest::FileExists(st.Target())) << tc.guid;
  }
}

// Every manifest value is written as XML text: whatever it holds, the import reads back
// the same five elements and values.
TEST(ExportSteps, ManifestValuesAreEscaped) {
  Station st;
  CKVInfo kv = st.KV();
  kv.SetProductVersion("1&2<3>\"4'");
  // Would close the element and open another if written raw. A single "<KVType>" in the file shows
  // it was written as text.
  kv.SetStationGUID("</StationGUID><KVType>&amp;");
  Script s;
  FakeService service(s, kv.GetInstallPath());
  CSettingExporter exporter(kv, st.DB(), st.Work(), nullptr, &service, new FakeDBManager(st.DB(), st.Work(), s));
  // StoreBackupInfo writes BackupInfo.xml into the given directory without a full Export run.
  ASSERT_RC_OK(exporter.StoreBackupInfo(st.Work()));
  const std::string text = kvtest::ReadFileBytes(st.Work() + "BackupInfo.xml");
  EXPECT_NE(text.find("<KVVersion>1&amp;2&lt;3&gt;&quot;4&apos;</KVVersion>"), std::string::npos) << text;
  EXPECT_EQ(text.find("<KVType>"), text.rfind("<KVType>")) << text;

  GX_PARSER* parser = nullptr;
  void* whole = nullptr;
  const std::string path = st.Work() + "BackupInfo.xml";
  // Parses with the same description the import uses, so the values read back are what an import
  // would see.
  ASSERT_RC_OK(InitGXParserAndParseFile(&parser, GX_SOURCE_FILE, path.c_str(), g_gxBackupInfoDesc, &whole));
  ASSERT_NE(whole, nullptr);
  const auto* manifest = static_cast<const GX_BACKUP_INFO_DOC*>(whole);
  EXPECT_STREQ(manifest->szKVType, "Professional");
  EXPECT_STREQ(manifest->szKVVersion, "1&2<3>\"4'");
  EXPECT_STREQ(manifest->szStationGUID, "</StationGUID><KVType>&amp;");
  EXPECT_STREQ(manifest->szDBType, "PostgreSQL");
  // The DB version read back is the manager's 15.4, so StoreBackupInfo asks it.
  EXPECT_STREQ(manifest->szDBVersion, "15.4");
  EXPECT_RC_OK(GenericXmlParser_Release(&parser));
}

// ---------------------------------------------------------------------------------------
// Recovery

struct RecoveryRow {
  const char* name;
  const char* operation;  // null: no journal; "?": a journal that cannot be read
  const char* phase;
  const char* mark;
  Arrange arrange;
  int32_t code;
  std::string console;  // {work}, {rec}, {part}, {journal} stand for the fixture's paths
  std::string calls;
  bool journalKept;
  bool workKept;
  std::string state;
};

Observed RunRecovery(const RecoveryRow& row, const Station& st) {
  Script s;
  // An import journal needs the files such a run leaves behind. Other operations start from the
  // clean fixture.
  if (row.operation && std::string(row.operation) == "import") st.LeaveInterruptedImport();
  // A half-written file beside the target. Every export row prints its removal, and every row
  // expects it gone afterwards.
  if (row.operation && std::string(row.operation) == "export") {
    kvtest::MakeDirs(st.Work() + "BackupFiles");
    // The name an earlier version wrote beside the export file; the current one is covered
    // by the export runs above.
    kvtest::WriteFileBytes(st.Target() + ".part", "half");
  }
  // A journal CRunJournal cannot read, which recovery reports and keeps.
  if (row.operation && std::string(row.operation) == "?") kvtest::WriteFileBytes(st.JournalPath(), "phase=files\n");
  if (row.operation && row.operation[0] != '?') {
    KV_JOURNAL_STATE state;
    state.operation = row.operation;
    state.phase = row.phase;
    state.installPath = st.KV().GetInstallPath();
    state.workDir = st.Work();
    // Only an export journal names a target; recovery removes the partial file beside that target.
    state.target = std::string(row.operation) == "export" ? st.Target() : "";
    state.mark = row.mark;
    CRunJournal writer(st.JournalPath());
    EXPECT_RC_OK(writer.Write(state));
  }
  // Recovery takes the installation from the fixture's registry. One row unlinks that file to see
  // recovery fail to check the database.
  st.Install().UseRegistry();
  if (row.arrange) row.arrange(s, st);
  CRunJournal journal(st.JournalPath());
  FakeService service(s, st.KV().GetInstallPath());
  // The manager must be made for the installation's own connection, in the run's work directory.
  CRunRecovery recovery(journal, service, [&](const CDBInfo& db, const std::string& dir) -> IDBManager* {
    // A plain "create" in the calls proves the manager was made for the station's host and port in
    // the journal's work directory. Anything else shows its host and directory.
    const bool expected = db.m_strHost == "127.0.0.1" && db.m_nPort == 5433 && dir == st.Work();
    s.calls.push_back(expected ? "create" : "create(" + db.m_strHost + ", " + dir + ")");
    return new FakeDBManager(db, dir, s);
  });
  Observed o;
  ::testing::internal::CaptureStderr();
  o.rc = recovery.Run();
  o.console = ::testing::internal::GetCapturedStderr();
  o.calls = s.Calls();
  // Unlike the pipeline runs, only whether the journal and work directory remain is recorded, not
  // the journal's phase.
  o.journal = kvtest::FileExists(st.JournalPath()) ? "kept" : "removed";
  o.keep = kvtest::FileExists(st.Work());
  o.state = st.ServerState();
  return o;
}

TEST(RunRecovery, EachJournalIsPutRightOrKeptForTheNextRun) {
  setenv("KV9020_RECOVERY_WAIT", "7", 1);
  // The line recovery prints first for any journal it can read, naming the operation and the
  // phase.
  const auto Found = [](const char* op, const char* phase) {
    return std::string("Recovery: an interrupted ") + op + " was found (" + phase + ").\n";
  };
  // {work} is replaced with the work directory, which these failures keep.
  const auto Pending = [](const char* what) {
    return std::string("Recovery failed: ") + what +
           ". The safety copy is kept in {work}; run AdminUtility again once the database server is running.\n";
  };
  const std::string started = "[start]\nRecovery: service started\n";
  const std::string removed = "Recovery: removed {part}\n";
  const std::string filesBack = "Recovery: configuration files put back from {rec}\n";
  // Recovery makes a manager, waits for the server, then asks the outcome with the journaled mark.
  const std::string asked = "create,wait_for_server,restore_outcome(txn 42)";

  const RecoveryRow rows[] = {
      {"no journal", nullptr, "", "", nullptr, KV_OK, "", "", false, true, "installed,dif"},
      {"a journal that cannot be read", "?", "", "", nullptr, KV_E_RECOVERY_PENDING,
       "Recovery: the journal {journal} cannot be read; remove it once the station is checked.\n", "", true, true,
       "installed,dif"},
      {"export while the service was down", "export", "stopping", "", nullptr, KV_OK,
       Found("export", "stopping") + removed + started, "start", false, false, "installed,dif"},
      {"export while packing", "export", "packing", "", nullptr, KV_OK, Found("export", "packing") + removed, "",
       false, false, "installed,dif"},
      {"export whose service cannot be started", "export", "stopping", "", Failing({{"start", KV_E_FAIL}}),
       KV_E_RECOVERY_PENDING, Found("export", "stopping") + removed + "[start]\n[start]\n" + Pending("the service cannot be started"),
       "start,start", true, false, "installed,dif"},
      {"import before any change", "import", "stopping", "", nullptr, KV_OK, Found("import", "stopping") + started,
       "start", false, false, "exported,dif"},
      {"import while the files changed", "import", "files", "", nullptr, KV_OK,
       Found("import", "files") + filesBack + started, "start", false, false, "installed,dif"},
      {"import whose database change was not applied", "import", "database", kMark,
       [](Script& s, const Station&) { s.outcome = KV_RESTORE_NOT_APPLIED; }, KV_OK,
       Found("import", "database") + filesBack + "Recovery: the database was not changed\n" + started,
       asked + ",start", false, false, "installed,dif"},
      {"import whose database change was applied is finished", "import", "database", kMark,
       [](Script& s, const Station&) { s.outcome = KV_RESTORE_APPLIED; }, KV_OK,
       Found("import", "database") + filesBack +
           "Recovery: the database restore had been committed: the import was finished\n" + started,
       asked + ",start", false, false, "exported"},
      {"import whose database change cannot be told", "import", "database", kMark, nullptr, KV_OK,
       Found("import", "database") + filesBack + "Recovery: database put back from {rec}\n" + started,
       asked + ",restore_all,start", false, false, "installed,dif"},
      {"import whose database change had no name", "import", "database", "", nullptr, KV_OK,
       Found("import", "database") + filesBack + "Recovery: database put back from {rec}\n" + started,
       "create,restore_all,start", false, false, "installed,dif"},
      {"import whose database server answers late", "import", "database", kMark,
       [](Script& s, const Station&) {
         // One failed wait shows the waiting line, and the second wait lets the outcome be asked.
         s.outcome = KV_RESTORE_NOT_APPLIED;
         s.server = {false, true};
       },
       KV_OK,
       Found("import", "database") + filesBack + "Waiting for the database server (up to 7 s)...\n" +
           "Recovery: the database was not changed\n" + started,
       "create,wait_for_server,wait_for_server,restore_outcome(txn 42),start", false, false, "installed,dif"},
      {"import whose database cannot be asked", "import", "database", kMark,
       Failing({{"restore_outcome", KV_E_FAIL}}), KV_E_RECOVERY_PENDING,
       Found("import", "database") + filesBack + "[start]\n" + Pending("the database cannot be checked"),
       asked + ",wait_for_server,restore_outcome(txn 42),start", true, true, "installed,dif"},
      {"import whose installation cannot be read", "import", "database", kMark,
       [](Script&, const Station& st) { unlink(st.Install().RegistryPath().c_str()); }, KV_E_RECOVERY_PENDING,
       Found("import", "database") + filesBack + "[start]\n" + Pending("the database cannot be checked"),
       "start", true, true,
       "installed,dif"},
      {"import whose database safety copy cannot be put back", "import", "database", kMark,
       Failing({{"restore_all", KV_E_FAIL}}), KV_E_RECOVERY_PENDING,
       Found("import", "database") + filesBack + "[start]\n" + Pending("the database cannot be put back"),
       asked + ",restore_all,start", true, true, "installed,dif"},
      {"import whose safety copy is incomplete", "import", "files", "",
       [](Script&, const Station& st) { unlink((st.Work() + "Recovery/shttpd.conf").c_str()); },
       KV_E_RECOVERY_PENDING, Found("import", "files") + "[start]\n" + Pending("the configuration files cannot be put back"),
       "start", true, true,
       "mixed: Hint.dat=I PWD.dat=I Config.xml=I shttpd.conf=E BakLogSetting.xml=E CfgLogSetting.xml=E "
       "DefaultLDS.xml=E DSSLogSetting.xml=E EventLogSetting.xml=E RecLogSetting.xml=E AdminLogSetting.xml=E "
       "streamingserver.xml=E UWDLogSetting.xml=E WebLogSetting.xml=E,dif"},
      {"import whose service cannot be started", "import", "files", "", Failing({{"start", KV_E_FAIL}}),
       KV_E_RECOVERY_PENDING, Found("import", "files") + filesBack + "[start]\n[start]\n" + Pending("the service cannot be started"),
       "start,start", true, true, "installed,dif"},
      {"import committed", "import", "committed", "", nullptr, KV_OK, Found("import", "committed") + started, "start",
       false, false, "exported"},
  };
  for (const RecoveryRow& tc : rows) {
    Station st;
    const Observed o = RunRecovery(tc, st);
    // Expectations name paths by placeholder because each row's Station has its own temporary
    // folder.
    std::string console = Replace(tc.console, "{work}", st.Work());
    console = Replace(console, "{rec}", st.Work() + "Recovery/");
    console = Replace(console, "{part}", st.Target() + ".part");
    console = Replace(console, "{journal}", st.JournalPath());
    EXPECT_RC(o.rc, tc.code) << tc.name;
    EXPECT_EQ(o.console, console) << tc.name;
    EXPECT_EQ(o.calls, tc.calls) << tc.name;
    EXPECT_EQ(o.journal, tc.journalKept ? "kept" : "removed") << tc.name;
    EXPECT_EQ(o.keep, tc.workKept) << tc.name;
    EXPECT_EQ(o.state, tc.state) << tc.name;
    // Holds for every row, whether or not the partial file was made.
    EXPECT_FALSE(kvtest::FileExists(st.Target() + ".part")) << tc.name;
  }
  UnsetWait();
  // Removes the registry setting the recovery runs relied on, so later tests do not read this
  // fixture's registry.
  unsetenv("KV9020_REGISTRY");
}

// The import's transaction committed but was reported failed, and putting the database back
// from the safety copy failed too: the next run must finish putting the station back, since
// the database may be half put back and the safety copy is the only good copy left.
// Disabled while it fails: the journal still says "database" with the import's mark, so
// the recovery hears "applied", takes the import forward and removes the safety copy.
TEST(ImportRollback, AFailedPutBackIsFinishedBackwardsByTheNextRun) {
  Station st;
  {
    Script s;
    s.outcome = KV_RESTORE_APPLIED;
    // The transaction committed but ReplaceData reports failure, and putting the database back
    // fails as well.
    s.fail = {{"replace_data", KV_E_FAIL}, {"restore_all", KV_E_FAIL}};
    CRunJournal journal(st.JournalPath());
    FakeService service(s, st.KV().GetInstallPath());
    CSettingImporter importer(st.KV(), st.DB(), st.Work(), &journal, &service, new FakeDBManager(st.DB(), st.Work(), s));
    ASSERT_RC_OK(importer.Initial());
    ::testing::internal::CaptureStderr();
    EXPECT_RC(importer.Import(st.ExportFile()), KV_E_DB_RESTORE);
    (void)::testing::internal::GetCapturedStderr();
    // The first run leaves its work directory as the only copy of the former settings, with the
    // files already put back.
    ASSERT_TRUE(importer.KeepWorkDirectory());
    ASSERT_EQ(st.ServerState(), "installed,dif");
  }
  // The next run: the database server is back, and the import's transaction is still the
  // committed one it was.
  Script s;
  // The database still reports the import's transaction as applied. The expectations require
  // recovery to call restore_all all the same.
  s.outcome = KV_RESTORE_APPLIED;
  st.Install().UseRegistry();
  CRunJournal journal(st.JournalPath());
  FakeService service(s, st.KV().GetInstallPath());
  CRunRecovery recovery(journal, service,
                        [&](const CDBInfo& db, const std::string& dir) { return new FakeDBManager(db, dir, s); });
  ::testing::internal::CaptureStderr();
  const int32_t rc = recovery.Run();
  const std::string console = ::testing::internal::GetCapturedStderr();
  // Unset before the checks so that the registry setting never outlives this test.
  unsetenv("KV9020_REGISTRY");
  EXPECT_RC_OK(rc) << console;
  // The safety copy must still be put back into the database, not removed.
  EXPECT_NE(s.Calls().find("restore_all"), std::string::npos) << s.Calls() << "\n" << console;
  EXPECT_EQ(st.ServerState(), "installed,dif") << console;
}

}  // namespace
