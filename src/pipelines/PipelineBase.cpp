/*
 * Builds the state that export and import share. Null collaborators become the default service
 * control and a manager made for the database type, and the destructor deletes the manager either
 * way.
 */
#include "src/pipelines/PipelineBase.h"

#include "src/dbmanagers/DBManagerInterface.h"
#include "src/pipelines/PipelineCommon.h"

namespace HLVN::KV9020::KVADMIN {

CPipelineBase::CPipelineBase(const CKVInfo& kvInfo, const CDBInfo& dbInfo, const std::string& workDir,
                             CRunJournal* journal, IServiceControl* service, IDBManager* dbManager)
    : m_objKVInfo(kvInfo),
      m_strWorkDir(workDir),
      m_pobjJournal(journal),
      m_pobjService(service ? service : &DefaultServiceControl()) {
  // This may leave a null manager; Initial then returns KV_E_NO_DB_MANAGER rather than use it.
  m_pobjDBManager = dbManager ? dbManager : CreatePipelineDBManager(dbInfo, m_strWorkDir);
}

CPipelineBase::~CPipelineBase() { delete m_pobjDBManager; }

int32_t CPipelineBase::Initial() { return InitialPipeline(m_objConfigFileManager, m_pobjDBManager, m_objKVInfo); }

}  // namespace HLVN::KV9020::KVADMIN
