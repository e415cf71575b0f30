/*
 * Reads the run journal and settles the interrupted run it describes, deleting the journal only
 * after that succeeds. An export is undone by deleting its partial output files and its work
 * directory, and by restarting the service if the journal was still in the stopping phase. An
 * import is settled by phase: configuration files and the database are put back from the work
 * directory's Recovery copy, or the import is finished forward when the database restore turns out
 * to have committed. Every failing step goes through Pending, which keeps the journal and the work
 * directory and returns the pending code.
 */
#include "src/pipelines/RunRecovery.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/ReplaceFile.h"
#include "src/collectors/ConfigFileManager.h"
#include "src/collectors/ConfigInfoCollector.h"
#include "src/dbmanagers/DBManagerInterface.h"
#include "src/pipelines/PipelineCommon.h"
#include "support/Bramble.h"
#include "support/LogTrace.h"
#include "support/ResultCodes.h"

namespace HLVN::KV9020::KVADMIN {

namespace {

// Every recovery line goes to standard error with the same prefix; `format` takes at most one %s,
// filled from `argument`.
void Say(const char* format, const std::string& argument = std::string()) {
  fputs("Recovery: ", stderr);
  fprintf(stderr, format, argument.c_str());
  fputc('\n', stderr);
}

// For example, "/w/" and "Recovery" give "/w/Recovery/".
std::string Dir(const std::string& workDir, const char* name) { return workDir + name + PLAT_PATH_SEP; }

// The work directory ends with a separator; the removal takes the folder's own name.
void RemoveWorkDir(const std::string& workDir) {
  std::string dir = workDir;
  if (!dir.empty() && dir.back() == PLAT_PATH_SEP) dir.pop_back();
  if (!dir.empty() && PLAT_Exists(dir.c_str())) (void)BRAMBLE_RemoveDir(dir.c_str());
}

}  // namespace

CRunRecovery::CRunRecovery(CRunJournal& journal, IServiceControl& service, DBManagerFactory factory)
    : m_rJournal(journal), m_rService(service), m_fnFactory(std::move(factory)) {
  // With no factory given, managers come from CreatePipelineDBManager for the journal's work
  // directory.
  if (!m_fnFactory) m_fnFactory = [](const CDBInfo& db, const std::string& dir) { return CreatePipelineDBManager(db, dir); };
}

int32_t CRunRecovery::Run() {
  bool present = false;
  KV_JOURNAL_STATE state;
  // An unreadable journal blocks the run: without its phase nothing can be settled, so the file is
  // left for the administrator.
  if (m_rJournal.Read(&present, &state) < 0) {
    fprintf(stderr, "Recovery: the journal %s cannot be read; remove it once the station is checked.\n",
            m_rJournal.Path().c_str());
    return KV_E_RECOVERY_PENDING;
  }
  if (!present) return KV_OK;
  KV_LOG_FAIL("Interrupted %s found, phase %s", state.operation.c_str(), state.phase.c_str());
  fprintf(stderr, "Recovery: an interrupted %s was found (%s).\n", state.operation.c_str(), state.phase.c_str());
  // Any operation other than "export" is handled as an import.
  const int32_t rc = state.operation == "export" ? RecoverExport(state) : RecoverImport(state);
  if (rc < 0) return rc;
  (void)m_rJournal.Remove();
  return KV_OK;
}

int32_t CRunRecovery::RecoverExport(const KV_JOURNAL_STATE& state) {
  // The encryption writes beside the export file (earlier versions under the first free of
  // "<file>.part", ".part1", ...).
  std::vector<std::string> partials;
  if (!state.target.empty()) {
    partials.push_back(state.target + PLAT_REPLACEMENT_SUFFIX);
    // The candidates are target + PLAT_REPLACEMENT_SUFFIX, then target.part, target.part1 up to
    // target.part99; i == 0 gives the plain ".part".
    for (int i = 0; i < 100; ++i) partials.push_back(state.target + ".part" + (i ? std::to_string(i) : std::string()));
  }
  for (const std::string& part : partials)
    if (PLAT_Exists(part.c_str()) && BRAMBLE_RemoveFile(part.c_str()) == KV_OK) Say("removed %s", part);
  RemoveWorkDir(state.workDir);
  // Only in the stopping phase can the service still be down; by the packing phase it was already
  // started again.
  if (state.phase == KV_PHASE_STOPPING) {
    if (m_rService.Start(state.installPath) < 0) return Pending(state, "the service cannot be started");
    Say("service started");
  }
  return KV_OK;
}

int32_t CRunRecovery::OpenManager(const KV_JOURNAL_STATE& state, IDBManager** manager) {
  // The files are the safety copy's again, so the secret store read here is the station's own.
  CConfigInfoCollector collector;
  int32_t rc = collector.Initial(KV_SECRET_STORE_REQUIRED);
  if (rc < 0) {
    KV_LOG_FAIL("CConfigInfoCollector Initial fail: %X", rc);
    return rc;
  }
  CDBInfo dbInfo;
  collector.GetDBInfo(&dbInfo);
  *manager = m_fnFactory(dbInfo, state.workDir);
  // *manager is set before Initial, so the caller deletes it whether or not Initial succeeds.
  if (!*manager) return KV_E_NO_DB_MANAGER;
  return (*manager)->Initial();
}

int32_t CRunRecovery::DatabaseOutcome(const KV_JOURNAL_STATE& state, IDBManager** manager) {
  int32_t rc = OpenManager(state, manager);
  if (rc < 0) return rc;
  // Without a mark the manager could not name its change: only the safety copy can say.
  if (state.mark.empty()) return KV_RESTORE_UNKNOWN;
  int32_t outcome = KV_RESTORE_UNKNOWN;
  if ((rc = AskRestoreOutcome(**manager, state.mark, &outcome)) < 0) return rc;
  return outcome;
}

int32_t CRunRecovery::RecoverImport(const KV_JOURNAL_STATE& state) {
  const std::string recoveryDir = Dir(state.workDir, "Recovery");
  const std::string unpackDir = Dir(state.workDir, "RestoreFiles");
  CConfigFileManager files;
  // In the stopping phase nothing was changed yet, and in the committed phase the export's files
  // are the wanted ones, so only the other phases put the safety copy's files back.
  if (state.phase != KV_PHASE_STOPPING && state.phase != KV_PHASE_COMMITTED) {
    if (files.Initial(state.installPath) < 0 || files.Restore(recoveryDir) < 0)
      return Pending(state, "the configuration files cannot be put back");
    Say("configuration files put back from %s", recoveryDir);
  }
  bool finished = state.phase == KV_PHASE_COMMITTED;
  if (state.phase == KV_PHASE_PUTTING_BACK) {
    IDBManager* raw = nullptr;
    const int32_t rc = OpenManager(state, &raw);
    std::unique_ptr<IDBManager> manager(raw);
    // When OpenManager fails, rc < 0 stops the condition before manager-> is reached, so a null
    // manager is never used.
    if (rc < 0 || manager->Restore_All(recoveryDir) < 0) return Pending(state, "the database cannot be put back");
    Say("database put back from %s", recoveryDir);
  }
  if (state.phase == KV_PHASE_DATABASE) {
    IDBManager* raw = nullptr;
    const int32_t outcome = DatabaseOutcome(state, &raw);
    std::unique_ptr<IDBManager> manager(raw);
    if (outcome < 0) return Pending(state, "the database cannot be checked");
    // The database holds the export's data, so the files just put back from Recovery are replaced
    // again by the export's own from RestoreFiles.
    if (outcome == KV_RESTORE_APPLIED) {
      finished = true;
      if (files.Restore(unpackDir) < 0) return Pending(state, "the exported configuration files cannot be restored");
      Say("the database restore had been committed: the import was finished");
    } else if (outcome == KV_RESTORE_NOT_APPLIED) {
      Say("the database was not changed");
    } else {
      if (manager->Restore_All(recoveryDir) < 0) return Pending(state, "the database cannot be put back");
      Say("database put back from %s", recoveryDir);
    }
  }
  if (finished) {
    const std::string dif = state.installPath + PLAT_PATH_SEP + "Server" + PLAT_PATH_SEP + "recgroupdb.dif";
    if (PLAT_Exists(dif.c_str())) (void)BRAMBLE_RemoveFile(dif.c_str());
  }
  // The service is started in every phase, including stopping, where nothing else was needed.
  if (m_rService.Start(state.installPath) < 0) return Pending(state, "the service cannot be started");
  Say("service started");
  // The work directory goes only after success; Pending leaves it so the safety copy survives.
  RemoveWorkDir(state.workDir);
  return KV_OK;
}

int32_t CRunRecovery::Pending(const KV_JOURNAL_STATE& state, const char* what) {
  KV_LOG_FAIL("Recovery fail: %s", what);
  // Whatever failed, the station must not stay without its service.
  if (state.operation == "import" || state.phase == KV_PHASE_STOPPING) (void)m_rService.Start(state.installPath);
  fprintf(stderr, "Recovery failed: %s. The safety copy is kept in %s; run AdminUtility again once the database "
          "server is running.\n", what, state.workDir.c_str());
  return KV_E_RECOVERY_PENDING;
}

}  // namespace HLVN::KV9020::KVADMIN
