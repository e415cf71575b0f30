// Process entry: single-instance guard, working directory, log, command line, and the
// three drivers that frame one operation each.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/InstanceGuard.h"
#include "platform/Interrupt.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "src/collectors/ConfigInfoCollector.h"
#include "src/collectors/InfoCollector.h"
#include "src/drivers/KVAdmin_Local.h"
#include "src/drivers/Operation.h"
#include "src/pipelines/PipelineCommon.h"
#include "src/pipelines/RunJournal.h"
#include "src/pipelines/RunRecovery.h"
#include "src/service/ServiceControl.h"
#include "src/pipelines/SettingExporter.h"
#include "src/pipelines/SettingImporter.h"
#include "support/Bramble.h"
#include "support/LogTrace.h"
#include "support/Progress.h"
#include "support/ResultCodes.h"
#include "platform/StringCompare.h"

using namespace HLVN::KV9020::KVADMIN;

namespace {

const char kRule[] = "-------------------------------------------\n";

// What tells one driver from another: its console lines, files and log messages.
struct DriverText {
  std::string startLine;   // "... is started at %s\n"
  std::string firstStep;   // third console line
  std::string finishLine;  // "... is finished at %s\n"
  const char* resultFile = nullptr;
  int32_t secretStore = KV_SECRET_STORE_REQUIRED;
  const char* workDirName = nullptr;  // null: no work directory
  std::string newFailLog;
  std::string initialFailLog;  // formats with the code
  std::string runFailLog;      // formats with the code
  bool runPrintsFailure = true;  // false: the driver prints the failure line of the operation
};

// Makes the driver's operation for the station's records, its directory and the journal;
// null when it cannot be made.
using OperationFactory = std::unique_ptr<IOperation> (*)(const CKVInfo&, const CDBInfo&, const std::string& dir,
                                                         CRunJournal*, const std::string& file);

class CExportOperation : public IOperation {
 public:
  CExportOperation(const CKVInfo& kv, const CDBInfo& db, const std::string& dir, CRunJournal* journal,
                   const std::string& file)
      : m_objExporter(kv, db, dir, journal), m_strFile(file) {}
  int32_t Initial() override { return m_objExporter.Initial(); }
  int32_t Run() override { return m_objExporter.Export(m_strFile); }

 private:
  CSettingExporter m_objExporter;
  std::string m_strFile;
};

// Import, or with `verify` only its checks.
class CImportOperation : public IOperation {
 public:
  CImportOperation(const CKVInfo& kv, const CDBInfo& db, const std::string& dir, CRunJournal* journal,
                   const std::string& file, bool verify)
      : m_objImporter(kv, db, dir, journal), m_strFile(file), m_bVerify(verify) {}
  int32_t Initial() override { return m_objImporter.Initial(); }
  int32_t Run() override { return m_bVerify ? m_objImporter.Verify(m_strFile) : m_objImporter.Import(m_strFile); }
  bool KeepWorkDirectory() const override { return m_objImporter.KeepWorkDirectory(); }

 private:
  CSettingImporter m_objImporter;
  std::string m_strFile;
  bool m_bVerify;
};

class CCollectOperation : public IOperation {
 public:
  CCollectOperation(const CKVInfo& kv, const CDBInfo& db, const std::string& dir) : m_objCollector(kv, db, dir) {}
  int32_t Initial() override { return m_objCollector.Initial(); }
  int32_t Run() override { return m_objCollector.Collect(); }

 private:
  CInfoCollector m_objCollector;
};

std::unique_ptr<IOperation> NewExport(const CKVInfo& kv, const CDBInfo& db, const std::string& dir,
                                      CRunJournal* journal, const std::string& file) {
  return std::unique_ptr<IOperation>(new (std::nothrow) CExportOperation(kv, db, dir, journal, file));
}
std::unique_ptr<IOperation> NewImport(const CKVInfo& kv, const CDBInfo& db, const std::string& dir,
                                      CRunJournal* journal, const std::string& file) {
  return std::unique_ptr<IOperation>(new (std::nothrow) CImportOperation(kv, db, dir, journal, file, false));
}
std::unique_ptr<IOperation> NewVerify(const CKVInfo& kv, const CDBInfo& db, const std::string& dir,
                                      CRunJournal* journal, const std::string& file) {
  return std::unique_ptr<IOperation>(new (std::nothrow) CImportOperation(kv, db, dir, journal, file, true));
}
std::unique_ptr<IOperation> NewCollect(const CKVInfo& kv, const CDBInfo& db, const std::string& dir, CRunJournal*,
                                       const std::string&) {
  return std::unique_ptr<IOperation>(new (std::nothrow) CCollectOperation(kv, db, dir));
}

// Beside the result files, in the program's directory.
const char kJournalName[] = "AdminUtility.journal";
const char kExportResult[] = "export_result.txt";
const char kImportResult[] = "import_result.txt";
const char kCollectResult[] = "collect_result.txt";
const char kVerifyResult[] = "verify_result.txt";

void PrintTimeLine(const char* format) {
  int64_t now = 0;
  char text[30] = {0};
  (void)BRAMBLE_GetLocalTime(&now);
  (void)BRAMBLE_FormatTime(now, text);
  fprintf(stderr, format, text);
}

void RunDriver(const DriverText& t, const char* file, int32_t debug, OperationFactory create) {
  CDBInfo objDBInfo;
  CKVInfo objKVInfo;
  CConfigInfoCollector objCollector;

  std::string strCurrentDir;
  (void)PLAT_GetCurrentDir(&strCurrentDir);  // unknown: the names below stay relative to it
  const std::string strResultPath = PLAT_JoinPath(strCurrentDir, t.resultFile);
  // Someone watching on a terminal sees how long a tool has been running.
  PLAT_SetWaitTicker(KV_ProgressTick);
  SetConsoleLogPath(PLAT_JoinPath(PLAT_JoinPath(PLAT_JoinPath(strCurrentDir, "Logs"), "AdminUtility"), "AdminUtility.log"));
  // A run that dies leaves no result file rather than the previous run's.
  (void)RemoveResultFile(strResultPath.c_str());

  // Whatever an interrupted run left is put right before this run does anything.
  CRunJournal objJournal(PLAT_JoinPath(strCurrentDir, kJournalName));
  const int32_t nRecovery = CRunRecovery(objJournal, DefaultServiceControl()).Run();

  PrintTimeLine(t.startLine.c_str());
  fputs(kRule, stderr);
  fprintf(stderr, t.firstStep.c_str(), file);

  std::string strWorkDir;
  int32_t nResult = KV_OK;
  bool bKeepWorkDir = false;

  do {
    if (nRecovery < 0) {
      PrintFail(nRecovery);
      nResult = nRecovery;
      break;
    }
    int32_t rc = objCollector.Initial(t.secretStore);
    if (rc < 0) {
      KV_LOG_FAIL("CConfigInfoCollector Initial fail: %X", rc);
      PrintFail(rc);
      nResult = rc;
      break;
    }
    objCollector.GetKVInfo(&objKVInfo);
    objCollector.GetDBInfo(&objDBInfo);

    std::string strPipelineDir = strCurrentDir + PLAT_PATH_SEP;
    if (t.workDirName) {
      strWorkDir = PLAT_JoinPath(strCurrentDir, t.workDirName);
      (void)BRAMBLE_RemoveDir(strWorkDir.c_str());
      rc = BRAMBLE_CreateDir(strWorkDir.c_str());
      if (rc < 0) {
        KV_LOG_FAIL("BRAMBLE_CreateDir fail: %X", rc);
        PrintFail(KV_E_CREATE_DIR);
        nResult = KV_E_CREATE_DIR;
        strWorkDir.clear();
        break;
      }
      strPipelineDir = strWorkDir + PLAT_PATH_SEP;
    }

    const std::unique_ptr<IOperation> operation = create(objKVInfo, objDBInfo, strPipelineDir, &objJournal, file);
    if (!operation) {
      KV_LOG_FAIL("%s", t.newFailLog.c_str());
      PrintFail(KV_E_NO_MEMORY);
      nResult = KV_E_NO_MEMORY;
      break;
    }
    rc = operation->Initial();
    if (rc < 0) {
      KV_LOG_FAIL(t.initialFailLog.c_str(), rc);
      PrintFail(rc);
      nResult = rc;
    } else if ((rc = operation->Run()) < 0) {
      KV_LOG_FAIL(t.runFailLog.c_str(), rc);
      if (!t.runPrintsFailure) PrintFail(rc);
      nResult = rc;
    }
    bKeepWorkDir = operation->KeepWorkDirectory();
  } while (false);

  if (bKeepWorkDir) {
    // The safety copy could not be put back: it is the only copy left, so it stays, and the
    // journal with it, for the next run to finish the recovery.
    KV_LOG_FAIL("Work directory kept: %s", strWorkDir.c_str());
    fprintf(stderr, "The safety copy is kept in %s\n", strWorkDir.c_str());
  } else if (nRecovery == KV_OK) {
    if (!strWorkDir.empty() && debug != 1) (void)BRAMBLE_RemoveDir(strWorkDir.c_str());
    (void)objJournal.Remove();
  }
  (void)WriteResultFile(strResultPath.c_str(), nResult < 0 ? nResult : KV_OK);

  fputs(kRule, stderr);
  PrintTimeLine(t.finishLine.c_str());
}

}  // namespace

void ExportSettings(const char* file, int32_t debug) {
  DriverText t;
  t.startLine = "Export is started at %s\n";
  t.firstStep = "1.Prerequisites checking...\n";
  t.finishLine = "Export is finished at %s\n";
  t.resultFile = kExportResult;
  t.workDirName = "Export_Temp";
  t.newFailLog = "new CSettingExporter() fail";
  t.initialFailLog = "CSettingExporter Initial fail: %X";
  t.runFailLog = "CSettingExporter Export fail: %X";
  // An export or import finishes or rolls back its step when interrupted, then stops.
  PLAT_InterruptWatchStart();
  RunDriver(t, file, debug, NewExport);
}

namespace {
// Import and verify share their lines but for the verb: "Import"/"Verify".
DriverText ImporterText(const char* verb, const char* resultFile, const char* workDirName) {
  DriverText t;
  t.startLine = std::string(verb) + " is started at %s\n";
  t.firstStep = "1.Verify import file(%s)...\n";
  t.finishLine = std::string(verb) + " is finished at %s\n";
  t.resultFile = resultFile;
  t.secretStore = KV_SECRET_STORE_OPTIONAL;
  t.workDirName = workDirName;
  t.newFailLog = "new CSettingImporter() fail";
  t.initialFailLog = "CSettingImporter Initial fail: %X";
  t.runFailLog = std::string("CSettingImporter ") + verb + " fail: %X";
  return t;
}
}  // namespace

void ImportSettings(const char* file, int32_t debug) {
  PLAT_InterruptWatchStart();
  RunDriver(ImporterText("Import", kImportResult, "Import_Temp"), file, debug, NewImport);
}

void VerifySettings(const char* file, int32_t debug) {
  RunDriver(ImporterText("Verify", kVerifyResult, "Verify_Temp"), file, debug, NewVerify);
}

void CollectInformation() {
  DriverText t;
  t.startLine = "Collect is started at %s\n";
  t.firstStep = "1.Prerequisites checking...\n";
  t.finishLine = "Collect is finished at %s\n";
  t.resultFile = kCollectResult;
  t.newFailLog = "new CInfoCollector() fail";
  t.initialFailLog = "pobjInfoCollector Initial fail: %X";
  t.runFailLog = "pobjInfoCollector Collect fail: %X";
  t.runPrintsFailure = false;
  RunDriver(t, "", 0, NewCollect);
}

void SetWorkingDirectory() {
  std::string dir;
  if (PLAT_GetProgramDir(&dir) != 0) return;
  (void)PLAT_SetCurrentDir(dir.c_str());  // as when the folder is unknown: the run stays where it started
}

namespace {

void PrintUsage() {
  fputs("usage: AdminUtility [OPTIONS]\n", stderr);
  fputs("  -export\t\t Export settings\n", stderr);
  fputs("  -import\t\t Import settings\n", stderr);
  fputs("  -collect\t\t Collect camera & system information\n", stderr);
  fputs("  -verify\t\t Check an export file without changing anything\n", stderr);
  fputs("  -D\t\t\t Debug mode\n", stderr);
}

// A word that names an option: "-x" or "/x" with something after the marker.
bool IsOptionWord(const std::string& w) { return w.size() > 1 && (w[0] == '-' || w[0] == '/'); }

bool SameWord(const std::string& a, const char* b) { return PLAT_StrCaseCmp(a.c_str(), b) == 0; }

struct FileCommand {
  const char* name;
  void (*driver)(const char*, int32_t);  // null: collect, which takes no file
  const char* shortUsage;
  const char* debugUsage;
  const char* resultFile;
};

const FileCommand kCommands[] = {
    {"export", ExportSettings, "usage: AdminUtility -export [file] \n", "usage: AdminUtility -export [file] -D \n",
     kExportResult},
    {"import", ImportSettings, "usage: AdminUtility -import [file]\n", "usage: AdminUtility -import [file] -D \n",
     kImportResult},
    {"verify", VerifySettings, "usage: AdminUtility -verify [file]\n", "usage: AdminUtility -verify [file] -D \n",
     kVerifyResult},
    {"collect", nullptr, "usage: AdminUtility -collect\n", "usage: AdminUtility -collect\n", kCollectResult},
};

// What the words ask for. The command may stand anywhere, as may -D; the one other word is
// the file. A word that starts with "/" is an option only when it names one, so absolute
// paths stay files.
struct CommandLine {
  bool empty = false;
  bool help = false;
  const FileCommand* command = nullptr;
  bool twoCommands = false;
  bool unknown = false;
  int debug = 0;
  std::vector<std::string> files;

  // The run may start: one command with what it takes, nothing more.
  bool Runs() const {
    if (empty || help || !command || twoCommands || unknown) return false;
    return command->driver ? files.size() == 1 && debug <= 1 : files.empty() && debug == 0;
  }
};

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  line.empty = argc == 1;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (SameWord(word, "-h") || SameWord(word, "/h") || SameWord(word, "-?") || SameWord(word, "/?") ||
        SameWord(word, "--help") || SameWord(word, "-help") || SameWord(word, "/help")) {
      line.help = true;
      continue;
    }
    if (SameWord(word, "-D") || SameWord(word, "/D")) {
      ++line.debug;
      continue;
    }
    const FileCommand* named = nullptr;
    if (IsOptionWord(word))
      for (const FileCommand& c : kCommands)
        if (SameWord(word.substr(1), c.name)) named = &c;
    if (named) {
      line.twoCommands = line.twoCommands || (line.command && line.command != named);
      line.command = named;
    } else if (word.size() > 1 && word[0] == '-') {
      line.unknown = true;
    } else {
      line.files.push_back(word);
    }
  }
  return line;
}

// A run that cannot start must not leave an earlier run's result to be read as its own.
void RemoveResult(const char* name) {
  std::string dir;
  if (PLAT_GetCurrentDir(&dir) == 0) (void)RemoveResultFile(PLAT_JoinPath(dir, name).c_str());
}

// A lock file someone else put in the lock's place keeps every run out until it is removed.
// Only the message, and no earlier result of the refused command left to be taken for this
// run's: the result file goes, as the driver would remove it first.
void RefuseForeignLock(const PLAT_GUARD_REFUSAL& refusal, int argc, char** argv) {
  if (refusal.regularFile)
    fprintf(stderr, "AdminUtility cannot run: its lock file %s belongs to %s, not to the user running it.\n",
            refusal.path.c_str(), refusal.owner.c_str());
  else
    fprintf(stderr, "AdminUtility cannot run: its lock file %s is not a regular file (owner %s).\n",
            refusal.path.c_str(), refusal.owner.c_str());
  fputs("Remove it and run AdminUtility again.\n", stderr);
  const CommandLine line = ParseCommandLine(argc, argv);
  if (line.Runs()) {
    SetWorkingDirectory();
    RemoveResult(line.command->resultFile);
  }
}

void Dispatch(int argc, char** argv) {
  const CommandLine line = ParseCommandLine(argc, argv);
  if (line.empty || line.help) {
    PrintUsage();
    return;
  }
  if (!line.command || line.twoCommands) {
    // Most likely a mistyped command: no result file may pass for this run's.
    PrintUsage();
    for (const FileCommand& c : kCommands) RemoveResult(c.resultFile);
    return;
  }
  if (line.Runs()) {
    if (line.command->driver) line.command->driver(line.files[0].c_str(), line.debug);
    else CollectInformation();
    return;
  }
  fputs(line.command->driver && line.files.empty() ? line.command->shortUsage : line.command->debugUsage, stderr);
  RemoveResult(line.command->resultFile);
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stderr, nullptr, _IONBF, 0);
  PLAT_INSTANCE_GUARD* guard = nullptr;
  PLAT_GUARD_REFUSAL refusal;
  const int32_t rc = PLAT_InstanceGuardAcquire("HLVN_KV9020_Admin", &guard, &refusal);
  if (rc == PLAT_GUARD_ALREADY_HELD) {
    fputs("AdminUtility is already running.\n", stderr);
    return 0;
  }
  if (rc == PLAT_GUARD_FOREIGN) {
    RefuseForeignLock(refusal, argc, argv);
    return 0;
  }
  if (rc != PLAT_GUARD_ACQUIRED) {
    // Without the lock two runs could change the station at once: say so, change nothing.
    fputs("AdminUtility cannot run: its lock file cannot be created (/run/lock, /tmp).\n", stderr);
    return 0;
  }
  SetWorkingDirectory();
  InitLogTrace();
  Dispatch(argc, argv);
  PLAT_InstanceGuardRelease(guard);
  return 0;
}
