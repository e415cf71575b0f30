// Puts right what an interrupted export or import left behind, as its journal tells, before
// a run does its own work: every run (export, import, collect) starts with it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "src/dbmanagers/DBInfo.h"
#include "src/pipelines/RunJournal.h"
#include "src/service/ServiceControl.h"

namespace HLVN::KV9020::KVADMIN {

class IDBManager;

class CRunRecovery {
 public:
  // Makes the database manager for the installation's record (the caller deletes it).
  using DBManagerFactory = std::function<IDBManager*(const CDBInfo&, const std::string& workDir)>;

  CRunRecovery(CRunJournal& journal, IServiceControl& service, DBManagerFactory factory = DBManagerFactory());

  // Nothing pending: returns 0 and prints nothing. Otherwise prints one line per action
  // on standard error and:
  // - export: removes the partial export file and the work directory, starts the service
  //   when the export had stopped it;
  // - import: puts the configuration files back from the safety copy; when the database
  //   restore had committed, finishes the import instead (the export's files again, the
  //   service started); when the manager cannot tell, or the run was putting the database
  //   back, puts the database back from the safety copy; then starts the service and
  //   removes the work directory.
  // Returns 0 once the journal is gone, or 0x805B011F when the station could not be put
  // right (the journal and the safety copy stay; the service is started all the same).
  [[nodiscard]] int32_t Run();

 private:
  [[nodiscard]] int32_t RecoverExport(const KV_JOURNAL_STATE& state);
  [[nodiscard]] int32_t RecoverImport(const KV_JOURNAL_STATE& state);
  // The database's state after an interrupted restore (KV_RESTORE_*); negative when it
  // cannot be found out.
  [[nodiscard]] int32_t DatabaseOutcome(const KV_JOURNAL_STATE& state, IDBManager** manager);
  // The database manager for the installation as its files now describe it.
  [[nodiscard]] int32_t OpenManager(const KV_JOURNAL_STATE& state, IDBManager** manager);
  [[nodiscard]] int32_t Pending(const KV_JOURNAL_STATE& state, const char* what);

  CRunJournal& m_rJournal;
  IServiceControl& m_rService;
  DBManagerFactory m_fnFactory;
};

}  // namespace HLVN::KV9020::KVADMIN
