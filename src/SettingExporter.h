#pragma once
#include <cstdint>
#include <string>

#include "src/DBInfo.h"
#include "src/KVInfo.h"

namespace HLVN::KV9020::KVADMIN {

class CSettingExporter {
 public:
  CSettingExporter(const CKVInfo& kvInfo, const CDBInfo& dbInfo, const std::string& directory);
  virtual ~CSettingExporter();
  int32_t Initial();
  int32_t Export(std::string file);

 private:
  CKVInfo m_objKVInfo;
  CDBInfo m_objDBInfo;
  std::string m_strDirectory;
};

}  // namespace HLVN::KV9020::KVADMIN
