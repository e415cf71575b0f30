// Finds out what is installed and how its database is reached: registry, Config.xml,
// secret store, in that order.
#pragma once
#include <cstdint>

#include "src/DBInfo.h"
#include "src/KVInfo.h"

namespace HLVN::KV9020::KVADMIN {

enum : int32_t {
  KV_COLLECT_MODE_EXPORT = 1,  // export and collect: the secret store must be readable
  KV_COLLECT_MODE_IMPORT = 2,  // import: an unreadable secret store leaves the connection empty
};

class CConfigInfoCollector {
 public:
  CConfigInfoCollector() = default;
  // Fills both records. Returns 0, 0x805B0101, 0x805B0102 or 0x805B0103.
  int32_t Initial(int32_t mode);
  void GetKVInfo(CKVInfo* info) const { *info = m_objKVInfo; }
  void GetDBInfo(CDBInfo* info) const { *info = m_objDBInfo; }

  int32_t GetRegistryInfo();
  int32_t GetConfigFileInfo();
  int32_t GetSecretInfo();

 private:
  CKVInfo m_objKVInfo;
  CDBInfo m_objDBInfo;
};

}  // namespace HLVN::KV9020::KVADMIN
