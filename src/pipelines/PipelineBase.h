// What the export and the import share: the station's records, its configuration files,
// the work folder and the collaborators a run is built from.
#pragma once
#include <cstdint>
#include <string>

#include "src/collectors/ConfigFileManager.h"
#include "src/collectors/KVInfo.h"
#include "src/dbmanagers/DBInfo.h"
#include "src/pipelines/RunJournal.h"
#include "src/service/ServiceControl.h"

namespace HLVN::KV9020::KVADMIN {

class IDBManager;

class CPipelineBase {
 public:
  // `workDir` ends with a separator; the database manager's scratch folder is made below it.
  // Collaborators left null are the real ones: the watchdog, and the manager for the
  // record's database type (a manager handed in is owned by the pipeline). Without a
  // journal nothing is recorded for the next run.
  CPipelineBase(const CKVInfo& kvInfo, const CDBInfo& dbInfo, const std::string& workDir, CRunJournal* journal,
                IServiceControl* service, IDBManager* dbManager);
  virtual ~CPipelineBase();
  CPipelineBase(const CPipelineBase&) = delete;
  CPipelineBase& operator=(const CPipelineBase&) = delete;

  // Loads the file list and the table list. Returns 0 or the failing call's code
  // (0x805B011D when the database manager could not be created).
  [[nodiscard]] int32_t Initial();

 protected:
  CKVInfo m_objKVInfo;
  CConfigFileManager m_objConfigFileManager;
  IDBManager* m_pobjDBManager = nullptr;
  std::string m_strWorkDir;
  CRunJournal* m_pobjJournal = nullptr;
  IServiceControl* m_pobjService = nullptr;
};

}  // namespace HLVN::KV9020::KVADMIN
