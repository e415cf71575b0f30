// Turns the running station's settings into one encrypted export file.
#pragma once
#include <cstdint>
#include <string>

#include "src/pipelines/PipelineBase.h"

namespace HLVN::KV9020::KVADMIN {

class IDBManager;

class CSettingExporter : public CPipelineBase {
 public:
  // As CPipelineBase: collaborators left null are the real ones.
  CSettingExporter(const CKVInfo& kvInfo, const CDBInfo& dbInfo, const std::string& workDir,
                   CRunJournal* journal = nullptr, IServiceControl* service = nullptr, IDBManager* dbManager = nullptr);
  // Stops the service, stages the database dump, the configuration files and the
  // manifest, restarts the service, and packs and encrypts the staging folder into
  // `file`. Prints each step; returns 0 or the failing step's code (0x805B011E when
  // interrupted; 0x805B0102 from the prerequisites, before the service is touched, when
  // the station's GUID is not "{8-4-4-4-12 hexadecimal digits}"). An export file inside the
  // work folder, however spelled, fails the first step with 0x805B010E. The service is
  // started again on every way out once it was stopped; the journal says so from just
  // before the stop.
  [[nodiscard]] int32_t Export(std::string file);
  // Writes directory + "BackupInfo.xml", every value escaped as XML text. Returns 0,
  // 0x805B011C (no database version) or -1.
  [[nodiscard]] int32_t StoreBackupInfo(const std::string& directory);

 private:
  [[nodiscard]] int32_t CheckPrerequisites(const std::string& stagingDir, const std::string& file);

};

}  // namespace HLVN::KV9020::KVADMIN
