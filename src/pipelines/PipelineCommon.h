// What the export and import pipelines share: the console step lines, the supported
// product version, and the database manager each owns.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "src/dbmanagers/DBInfo.h"
#include "src/collectors/KVInfo.h"

namespace HLVN::KV9020::KVADMIN {

class CServiceGuard;

class IDBManager;
class CConfigFileManager;

// Console lines of a pipeline step, on standard error.
void PrintStepLine(const char* format, const std::string& argument = std::string());
void PrintDone();
// Between steps: KV_E_INTERRUPTED when an interrupt was requested, otherwise `rc`.
[[nodiscard]] int32_t InterruptedOr(int32_t rc);
// The "Stop service" step after its console line: stops the service through `service`,
// prints "  done" and logs `doneStep`, or logs and prints the failure. Returns 0 or
// KV_E_STOP_SERVICE.
[[nodiscard]] int32_t StopServiceStep(CServiceGuard& service, const char* doneStep);
// "  fail(%X)", then a line with the code's meaning and where the log is.
void PrintFail(int32_t code);
// The log file PrintFail points at.
void SetConsoleLogPath(const std::string& path);

// The product version this program can export and import ("1.6.1.4").
std::string GetSupportedVersion();
// Compares the installed version with the supported one, character for character;
// logs "Version checking fail: %s" and returns false when they differ.
bool CheckProductVersion(const CKVInfo& kvInfo);

// Creates workDir + "DB_Temp" + separator and the manager for the database type in
// `dbInfo` working there. A directory that cannot be created is only logged; null
// (logged) when the manager cannot be allocated.
IDBManager* CreatePipelineDBManager(const CDBInfo& dbInfo, const std::string& workDir);

// Initial of a pipeline: the configuration file manager, then the database manager.
// Returns 0, their code, or 0x805B011D when no database manager exists.
[[nodiscard]] int32_t InitialPipeline(CConfigFileManager& configFileManager, IDBManager* dbManager, const CKVInfo& kvInfo);

}  // namespace HLVN::KV9020::KVADMIN

namespace HLVN::KV9020::KVADMIN {

// One place a step will write to, and how much.
struct KV_SPACE_NEED {
  std::string path;  // an existing folder on the file system written to
  uint64_t bytes;
};
// Fails with 0x805B0121 (logged with the figures) when a file system holding some of the
// places has less free space than their needs added up; a place whose free space cannot
// be read is not held against the run.
[[nodiscard]] int32_t CheckFreeSpace(const std::vector<KV_SPACE_NEED>& needs);
// A compressed dump of the station's rows takes well under half of the database's size
// on disk: the estimate the free-space checks use.
uint64_t EstimateDumpBytes(uint64_t databaseBytes);

// How long recovery waits for a database server that does not answer: 60 s, or the
// seconds in KV9020_RECOVERY_WAIT (0 to 3600).
constexpr int32_t kRecoveryWaitSeconds = 60;
int32_t RecoveryWaitSeconds();

// Whether the restore named by `mark` was applied (KV_RESTORE_*), asked of the manager once
// its server answers: a server that does not answer at once is waited for (bounded, with a
// console line), and the question is asked a second time when the first fails. Returns 0
// or the manager's negative code.
[[nodiscard]] int32_t AskRestoreOutcome(IDBManager& dbManager, const std::string& mark, int32_t* outcome);

}  // namespace HLVN::KV9020::KVADMIN
