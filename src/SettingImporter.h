/*
 * Declares a settings importer that holds copies of the station and database descriptions and a
 * directory string, with Initial and Import each returning an int32_t result code.
 */
#pragma once
#include <cstdint>
#include <string>

#include "src/DBInfo.h"
#include "src/KVInfo.h"

namespace HLVN::KV9020::KVADMIN {

class CSettingImporter {
 public:
  CSettingImporter(const CKVInfo& kvInfo, const CDBInfo& dbInfo, const std::string& directory);
  virtual ~CSettingImporter();
  int32_t Initial();
  int32_t Import(std::string file);

 private:
  CKVInfo m_objKVInfo;
  CDBInfo m_objDBInfo;
  std::string m_strDirectory;
};

}  // namespace HLVN::KV9020::KVADMIN
