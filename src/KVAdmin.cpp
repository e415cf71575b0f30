// Process entry: single-instance guard, working directory, log, command line, and the
// three drivers that frame one operation each.
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <strings.h>

#include "platform/FileSystem.h"
#include "platform/InstanceGuard.h"
#include "platform/Interrupt.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "src/ConfigInfoCollector.h"
#include "src/InfoCollector.h"
#include "src/KVAdmin_Local.h"
#include "src/RunJournal.h"
#include "src/RunRecovery.h"
#include "src/ServiceControl.h"
#include "src/SettingExporter.h"
#include "src/SettingImporter.h"
#include "support/Bramble.h"
#include "support/LogTrace.h"
#include "support/ResultCodes.h"

using namespace HLVN::KV9020::KVADMIN;

namespace {

const char kRule[] = "-------------------------------------------\n";

// What tells one driver from another.
struct DriverText {
  const char* startLine;   // "... is started at %s\n"
  const char* firstStep;   // third console line
  const char* finishLine;  // "... is finished at %s\n"
  const char* resultFile;
  int32_t collectorMode;
  const char* workDirName;  // null: no work directory
  const char* newFailLog;
  const char* initialFailLog;
  const char* runFailLog;
};

// The pipeline object seen by the driver: Initial, then the one operation.
struct Pipeline {
  std::function<int32_t()> initial;
  std::function<int32_t()> run;
  std::function<bool()> keepWorkDir;  // null: the work directory goes when the run ends
};
using PipelineFactory = std::function<std::shared_ptr<void>(const CKVInfo&, const CDBInfo&, const std::string&,
                                                            CRunJournal*, Pipeline*)>;

// Beside the result files, in the program's directory.
const char kJournalName[] = "AdminUtility.journal";
const char kExportResult[] = "export_result.txt";
const char kImportResult[] = "import_result.txt";
const char kCollectResult[] = "collect_result.txt";

void PrintTimeLine(const char* format) {
  int64_t now = 0;
  char text[30] = {0};
  BRAMBLE_GetLocalTime(&now);
  BRAMBLE_FormatTime(now, text);
  fprintf(stderr, format, text);
}

void RunDriver(const DriverText& t, const char* file, int32_t debug, const PipelineFactory& create) {
  CDBInfo objDBInfo;
  CKVInfo objKVInfo;
  CConfigInfoCollector objCollector;

  std::string strCurrentDir;
  PLAT_GetCurrentDir(&strCurrentDir);
  const std::string strResultPath = PLAT_JoinPath(strCurrentDir, t.resultFile);
  // A run that dies leaves no result file rather than the previous run's.
  (void)RemoveResultFile(strResultPath.c_str());

  // Whatever an interrupted run left is put right before this run does anything.
  CRunJournal objJournal(PLAT_JoinPath(strCurrentDir, kJournalName));
  const int32_t nRecovery = CRunRecovery(objJournal, DefaultServiceControl()).Run();

  PrintTimeLine(t.startLine);
  fputs(kRule, stderr);
  fprintf(stderr, t.firstStep, file);

  std::string strWorkDir;
  int32_t nResult = KV_OK;
  bool bKeepWorkDir = false;

  do {
    if (nRecovery < 0) {
      fprintf(stderr, "  fail(%X)\n", nRecovery);
      nResult = nRecovery;
      break;
    }
    int32_t rc = objCollector.Initial(t.collectorMode);
    if (rc < 0) {
      KV_LOG_FAIL("CConfigInfoCollector Initial fail: %X", rc);
      fprintf(stderr, "  fail(%X)\n", rc);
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
        fprintf(stderr, "  fail(%X)\n", KV_E_CREATE_DIR);
        nResult = KV_E_CREATE_DIR;
        strWorkDir.clear();
        break;
      }
      strPipelineDir = strWorkDir + PLAT_PATH_SEP;
    }

    Pipeline pipeline;
    std::shared_ptr<void> owner = create(objKVInfo, objDBInfo, strPipelineDir, &objJournal, &pipeline);
    if (!owner) {
      KV_LOG_FAIL("%s", t.newFailLog);
      fprintf(stderr, "  fail(%X)\n", KV_E_NO_MEMORY);
      nResult = KV_E_NO_MEMORY;
      break;
    }
    rc = pipeline.initial();
    if (rc < 0) {
      KV_LOG_FAIL(t.initialFailLog, rc);
      fprintf(stderr, "  fail(%X)\n", rc);
      nResult = rc;
    } else if ((rc = pipeline.run()) < 0) {
      // The pipeline printed its own failure line.
      KV_LOG_FAIL(t.runFailLog, rc);
      nResult = rc;
    }
    bKeepWorkDir = pipeline.keepWorkDir && pipeline.keepWorkDir();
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
  PrintTimeLine(t.finishLine);
}

// `keep`, when given, tells after the run whether the work directory must stay.
template <typename T, typename Op>
PipelineFactory FactoryFor(Op op, bool (*keep)(const T*) = nullptr) {
  return [op, keep](const CKVInfo& kv, const CDBInfo& db, const std::string& dir, CRunJournal* journal,
                    Pipeline* p) -> std::shared_ptr<void> {
    std::shared_ptr<T> obj;
    if constexpr (std::is_constructible_v<T, const CKVInfo&, const CDBInfo&, const std::string&, CRunJournal*>)
      obj.reset(new (std::nothrow) T(kv, db, dir, journal));
    else
      obj.reset(new (std::nothrow) T(kv, db, dir));
    if (!obj) return nullptr;
    T* raw = obj.get();
    p->initial = [raw] { return raw->Initial(); };
    p->run = [raw, op] { return op(raw); };
    if (keep) p->keepWorkDir = [raw, keep] { return keep(raw); };
    return obj;
  };
}

}  // namespace

void ExportSettings(const char* file, int32_t debug) {
  static const DriverText t = {"Export is started at %s\n", "1.Prerequisites checking...\n",
                               "Export is finished at %s\n", kExportResult, KV_COLLECT_MODE_EXPORT,
                               "Export_Temp", "new CSettingExporter() fail", "CSettingExporter Initial fail: %X",
                               "CSettingExporter Export fail: %X"};
  const std::string strFile = file;
  // An export or import finishes or rolls back its step when interrupted, then stops.
  PLAT_InterruptWatchStart();
  RunDriver(t, file, debug, FactoryFor<CSettingExporter>([strFile](CSettingExporter* e) { return e->Export(strFile); }));
}

void ImportSettings(const char* file, int32_t debug) {
  static const DriverText t = {"Import is started at %s\n", "1.Verify import file(%s)...\n",
                               "Import is finished at %s\n", kImportResult, KV_COLLECT_MODE_IMPORT,
                               "Import_Temp", "new CSettingImporter() fail", "CSettingImporter Initial fail: %X",
                               "CSettingImporter Import fail: %X"};
  const std::string strFile = file;
  PLAT_InterruptWatchStart();
  RunDriver(t, file, debug,
            FactoryFor<CSettingImporter>([strFile](CSettingImporter* i) { return i->Import(strFile); },
                                         [](const CSettingImporter* i) { return i->KeepWorkDirectory(); }));
}

void CollectInformation() {
  static const DriverText t = {"Collect is started at %s\n", "1.Prerequisites checking...\n",
                               "Collect is finished at %s\n", kCollectResult, KV_COLLECT_MODE_EXPORT,
                               nullptr, "new CInfoCollector() fail", "pobjInfoCollector Initial fail: %X",
                               "pobjInfoCollector Collect fail: %X"};
  RunDriver(t, "", 0, FactoryFor<CInfoCollector>([](CInfoCollector* c) { return c->Collect(); }));
}

void SetWorkingDirectory() {
  std::string dir;
  if (PLAT_GetProgramDir(&dir) != 0) return;
  PLAT_SetCurrentDir(dir.c_str());
}

namespace {

void PrintUsage() {
  fputs("usage: AdminUtility [OPTIONS]\n", stderr);
  fputs("  -export\t\t Export settings\n", stderr);
  fputs("  -import\t\t Import settings\n", stderr);
  fputs("  -collect\t\t Collect camera & system information\n", stderr);
  fputs("  -D\t\t\t Debug mode\n", stderr);
}

// -export and -import run with a file, optionally followed by -D.
bool IsFileCommandLine(int argc, char** argv) { return argc == 3 || (argc == 4 && strcasecmp(argv[3], "-D") == 0); }

// The result file of the run these arguments start, or null when they start none.
const char* ResultFileOf(int argc, char** argv) {
  if (argc < 2 || (argv[1][0] != '-' && argv[1][0] != '/')) return nullptr;
  const char* command = argv[1] + 1;
  if (strcasecmp(command, "export") == 0) return IsFileCommandLine(argc, argv) ? kExportResult : nullptr;
  if (strcasecmp(command, "import") == 0) return IsFileCommandLine(argc, argv) ? kImportResult : nullptr;
  if (strcasecmp(command, "collect") == 0) return argc == 2 ? kCollectResult : nullptr;
  return nullptr;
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
  if (const char* name = ResultFileOf(argc, argv)) {
    SetWorkingDirectory();
    std::string strCurrentDir;
    if (PLAT_GetCurrentDir(&strCurrentDir) == 0)
      (void)RemoveResultFile(PLAT_JoinPath(strCurrentDir, name).c_str());
  }
}

// -export and -import share their argument rules.
void RunFileCommand(int argc, char** argv, void (*driver)(const char*, int32_t), const char* shortUsage,
                    const char* debugUsage) {
  if (argc == 2) {
    fputs(shortUsage, stderr);
  } else if (IsFileCommandLine(argc, argv)) {
    driver(argv[2], argc == 4 ? 1 : 0);
  } else {
    fputs(debugUsage, stderr);
  }
}

void Dispatch(int argc, char** argv) {
  if (argc == 1 || (argv[1][0] != '-' && argv[1][0] != '/')) {
    PrintUsage();
    return;
  }
  const char* command = argv[1] + 1;
  if (strcasecmp(command, "export") == 0) {
    RunFileCommand(argc, argv, ExportSettings, "usage: AdminUtility -export [file] \n",
                   "usage: AdminUtility -export [file] -D \n");
  } else if (strcasecmp(command, "import") == 0) {
    RunFileCommand(argc, argv, ImportSettings, "usage: AdminUtility -import [file]\n",
                   "usage: AdminUtility -import [file] -D \n");
  } else if (strcasecmp(command, "collect") == 0) {
    if (argc == 2) CollectInformation();
  }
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
  if (rc != PLAT_GUARD_ACQUIRED) return 0;
  SetWorkingDirectory();
  InitLogTrace();
  Dispatch(argc, argv);
  PLAT_InstanceGuardRelease(guard);
  return 0;
}
