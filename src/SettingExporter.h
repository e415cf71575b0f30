// Turns the running station's settings into one encrypted export file.
#pragma once
#include <cstdint>
#include <string>

#include "src/ConfigFileManager.h"
#include "src/DBInfo.h"
#include "src/KVInfo.h"

namespace HLVN::KV9020::KVADMIN {

class IDBManager;

class CSettingExporter {
 public:
  // `workDir` ends with a separator; the database manager's scratch folder is made below it.
  CSettingExporter(const CKVInfo& kvInfo, const CDBInfo& dbInfo, const std::string& workDir);
  virtual ~CSettingExporter();
  CSettingExporter(const CSettingExporter&) = delete;
  CSettingExporter& operator=(const CSettingExporter&) = delete;

  // Loads the file list and the table list. Returns 0 or the failing call's code
  // (0x805B011D when the database manager could not be created).
  int32_t Initial();
  // Stops the service, stages the database dump, the configuration files and the
  // manifest, restarts the service, and packs and encrypts the staging folder into
  // `file`. Prints each step; returns 0 or the failing step's code.
  int32_t Export(std::string file);
  // Writes directory + "BackupInfo.xml". Returns 0, 0x805B011C (no database version) or -1.
  int32_t StoreBackupInfo(const std::string& directory);

 private:
  int32_t CheckPrerequisites(const std::string& stagingDir);

  CKVInfo m_objKVInfo;
  CConfigFileManager m_objConfigFileManager;
  IDBManager* m_pobjDBManager = nullptr;
  std::string m_strWorkDir;
};

}  // namespace HLVN::KV9020::KVADMIN
