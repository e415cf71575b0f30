// Finds out what is installed and how its database is reached: the installation's
// registry key, the station's Config.xml and the secret store, in that order.
#pragma once
#include <cstdint>

#include "src/dbmanagers/DBInfo.h"
#include "src/collectors/KVInfo.h"

namespace HLVN::KV9020::KVADMIN {

// What an unreadable secret store means to the run (the argument of Initial).
enum : int32_t {
  KV_SECRET_STORE_REQUIRED = 1,  // export and collect: the run stops
  KV_SECRET_STORE_OPTIONAL = 2,  // import and verify: the connection stays empty
};

class CConfigInfoCollector {
 public:
  CConfigInfoCollector() = default;
  virtual ~CConfigInfoCollector() = default;

  // Fills both records; `secretStore` is KV_SECRET_STORE_REQUIRED or _OPTIONAL. Returns 0,
  // 0x805B0101 (registry), 0x805B0102 (Config.xml) or 0x805B0103 (secret store: unreadable
  // when required; holding a control character in any case). Registry paths holding a control character or a double quote,
  // and other registry texts holding a control character, are refused as 0x805B0101:
  // such a value cannot be written into a batch line.
  [[nodiscard]] int32_t Initial(int32_t secretStore);
  // Whole copies of the records.
  void GetKVInfo(CKVInfo* info) const { *info = m_objKVInfo; }
  void GetDBInfo(CDBInfo* info) const { *info = m_objDBInfo; }

  // The three sources, each returning 0 or the failing call's code (-1 for the
  // registry; 0x805B0103 for a secret-store value holding a control character, which
  // leaves the connection unfilled). Fields read before a failure stay filled.
  // BUNDLED, DB_TYPE and SQL_SERVER_AUTH_TYPE may be numbers, read as the untyped
  // Windows read sees them; every other value must be text.
  [[nodiscard]] int32_t GetRegistryInfo();
  [[nodiscard]] int32_t GetConfigFileInfo();
  [[nodiscard]] int32_t GetSecretInfo();

 private:
  CKVInfo m_objKVInfo;
  CDBInfo m_objDBInfo;
};

}  // namespace HLVN::KV9020::KVADMIN
