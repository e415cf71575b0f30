/*
 * Helpers shared by the export and import pipelines, grouped around three concerns. Console and
 * log output: step lines end the progress ticker, and failures point at the log path that
 * SetConsoleLogPath stores. Database-manager setup: CreatePipelineDBManager makes the scratch
 * folder and the manager, and InitialPipeline then loads the configuration file list before
 * initialising the manager. Safety checks: the version gate, waiting for the server before asking
 * how a restore ended, the free-space check and the service stop return codes for the caller to
 * pass on.
 */
#include "src/pipelines/PipelineCommon.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>

#include "platform/FileSystem.h"
#include "platform/Interrupt.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "src/collectors/ConfigFileManager.h"
#include "src/dbmanagers/DBManagerInterface.h"
#include "src/service/ServiceGuard.h"
#include "support/Bramble.h"
#include "support/LogTrace.h"
#include "support/Progress.h"
#include "support/ResultCodes.h"

namespace HLVN::KV9020::KVADMIN {

void PrintStepLine(const char* format, const std::string& argument) { fprintf(stderr, format, argument.c_str()); }
void PrintDone() {
  KV_ProgressEnd();
  fputs("  done\n", stderr);
}
namespace {
// A function-local static, so it exists before any use. It stays empty until SetConsoleLogPath,
// and PrintFail then adds no log hint.
std::string& ConsoleLogPath() {
  static std::string path;
  return path;
}
}  // namespace

void SetConsoleLogPath(const std::string& path) { ConsoleLogPath() = path; }

void PrintFail(int32_t code) {
  KV_ProgressEnd();
  fprintf(stderr, "  fail(%X)\n", static_cast<uint32_t>(code));
  const char* meaning = KV_ResultMeaning(code);
  // An empty meaning gets the generic library text. The code prints as unsigned hex, so -1 shows
  // as FFFFFFFF.
  fprintf(stderr, "  %X: %s.", static_cast<uint32_t>(code), *meaning ? meaning : "a failure reported by a library");
  if (!ConsoleLogPath().empty()) fprintf(stderr, " Log: %s", ConsoleLogPath().c_str());
  fputc('\n', stderr);
}

std::string GetSupportedVersion() {
  char text[17] = {0};
  BRAMBLE_SafeFormat(text, sizeof text, "%d.%d.%d.%d", 1, 6, 1, 4);
  return text;
}

bool CheckProductVersion(const CKVInfo& kvInfo) {
  if (kvInfo.GetProductVersion() == GetSupportedVersion()) return true;
  KV_LOG_FAIL("Version checking fail: %s", kvInfo.GetProductVersion().c_str());
  return false;
}

IDBManager* CreatePipelineDBManager(const CDBInfo& dbInfo, const std::string& workDir) {
  // tempPath ends with a separator, but the folder is created without it. A failed create is only
  // logged, and the manager is still made.
  const std::string tempPath = workDir + "DB_Temp" + PLAT_PATH_SEP;
  const int32_t rc = BRAMBLE_CreateDir((workDir + "DB_Temp").c_str());
  if (rc < 0) KV_LOG_FAIL("BRAMBLE_CreateDir fail: %X", rc);
  IDBManager* manager = CreateDBManager(dbInfo, tempPath);
  if (!manager) KV_LOG_FAIL("Create m_pobjDBManager fail");
  return manager;
}

int32_t InitialPipeline(CConfigFileManager& configFileManager, IDBManager* dbManager, const CKVInfo& kvInfo) {
  int32_t rc = configFileManager.Initial(kvInfo.GetInstallPath());
  if (rc < 0) {
    KV_LOG_FAIL("ConfigFileManager Initial fail: %X", rc);
    return rc;
  }
  // Without a manager no database step could run; stop here rather than use it.
  if (!dbManager) {
    KV_LOG_FAIL("DBManager Initial fail: %X", KV_E_NO_DB_MANAGER);
    return KV_E_NO_DB_MANAGER;
  }
  rc = dbManager->Initial();
  if (rc < 0) {
    KV_LOG_FAIL("DBManager Initial fail: %X", rc);
    return rc;
  }
  return KV_OK;
}

}  // namespace HLVN::KV9020::KVADMIN

namespace HLVN::KV9020::KVADMIN {

int32_t RecoveryWaitSeconds() {
  std::string text;
  if (!PLAT_GetEnv("KV9020_RECOVERY_WAIT", &text) || text.empty()) return kRecoveryWaitSeconds;
  const long seconds = strtol(text.c_str(), nullptr, 10);
  // The value is clamped to 0..3600. strtol gives 0 for non-numeric text, so "abc" means no wait,
  // and "9999" becomes 3600.
  return seconds < 0 ? 0 : seconds > 3600 ? 3600 : static_cast<int32_t>(seconds);
}

int32_t AskRestoreOutcome(IDBManager& dbManager, const std::string& mark, int32_t* outcome) {
  int32_t rc = KV_E_FAIL;
  const int32_t wait = RecoveryWaitSeconds();
  // At most two tries. An unreachable server or a failed RestoreOutcome moves on to the next try,
  // and the last code is returned, which is KV_E_FAIL when the server never answered.
  for (int attempt = 0; attempt < 2 && rc < 0; ++attempt) {
    // A zero-second probe comes first, so the waiting message appears only when the server is not
    // already up.
    if (!dbManager.WaitForServer(0)) {
      fprintf(stderr, "Waiting for the database server (up to %d s)...\n", wait);
      if (!dbManager.WaitForServer(wait)) {
        KV_LOG_FAIL("Database server not reachable");
        continue;
      }
    }
    if ((rc = dbManager.RestoreOutcome(mark, outcome)) < 0) KV_LOG_FAIL("DBManager RestoreOutcome fail: %X", rc);
  }
  return rc;
}

}  // namespace HLVN::KV9020::KVADMIN

namespace HLVN::KV9020::KVADMIN {

// Half the database size: 10 GB gives 5 GB, and integer division drops an odd byte.
uint64_t EstimateDumpBytes(uint64_t databaseBytes) { return databaseBytes / 2; }

int32_t CheckFreeSpace(const std::vector<KV_SPACE_NEED>& needs) {
  // Needs on the same file system add up against its free space. Two 3 GB needs on one disk with 5
  // GB free fail, though each would fit alone.
  std::map<uint64_t, std::pair<uint64_t, uint64_t>> byFileSystem;  // id -> (free, needed)
  std::map<uint64_t, std::string> where;
  for (const KV_SPACE_NEED& need : needs) {
    uint64_t free = 0, id = 0;
    // A path whose free space cannot be read is skipped, not failed.
    if (PLAT_FreeSpace(need.path.c_str(), &free, &id) != 0) continue;
    auto& entry = byFileSystem[id];
    // The last reading of free space for this file system is kept.
    entry.first = free;
    entry.second += need.bytes;
    where[id] += (where[id].empty() ? "" : ", ") + need.path;
  }
  for (const auto& [id, entry] : byFileSystem) {
    // Need equal to free space passes.
    if (entry.second <= entry.first) continue;
    KV_LOG_FAIL("Free space fail: %s needs %llu bytes, %llu free", where[id].c_str(),
                static_cast<unsigned long long>(entry.second), static_cast<unsigned long long>(entry.first));
    return KV_E_DISK_SPACE;
  }
  return KV_OK;
}

// A pending interrupt replaces any code, success included.
int32_t InterruptedOr(int32_t rc) { return PLAT_InterruptRequested() != 0 ? KV_E_INTERRUPTED : rc; }

int32_t StopServiceStep(CServiceGuard& service, const char* doneStep) {
  const int32_t rc = service.Stop();
  if (rc < 0) {
    KV_LOG_FAIL("StopService fail: %X", rc);
    // The service's own code goes only to the log; the console and the caller get
    // KV_E_STOP_SERVICE.
    PrintFail(KV_E_STOP_SERVICE);
    return KV_E_STOP_SERVICE;
  }
  PrintDone();
  KV_LOG_STEP("%s", doneStep);
  return KV_OK;
}

}  // namespace HLVN::KV9020::KVADMIN
