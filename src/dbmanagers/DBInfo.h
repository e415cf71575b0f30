// How the station database is reached. A plain record, copied whole wherever it goes.
#pragma once
#include <cstdint>
#include <string>

namespace HLVN::KV9020::KVADMIN {

enum : int32_t {
  KV_DB_POSTGRESQL = 1,
  KV_DB_SQLSERVER = 2,  // every value other than 1 is treated as SQL Server
};

enum : int32_t {
  KV_AUTH_DATABASE = 1,  // user name and password
  KV_AUTH_WINDOWS = 2,   // the operating-system account (SQL Server only)
};

class CDBInfo {
 public:
  int32_t m_nDBType = KV_DB_POSTGRESQL;
  std::string m_strDBVersion;
  std::string m_strToolPath;
  std::string m_strDBName;
  std::string m_strHost;
  int32_t m_nPort = 0;
  std::string m_strUserName;
  std::string m_strPassword;
  int32_t m_nAuthType = KV_AUTH_DATABASE;
  std::string m_strConnDBName;

  // "PostgreSQL" for type 1, "SQLServer" for any other.
  const char* GetTypeName() const { return m_nDBType == KV_DB_POSTGRESQL ? "PostgreSQL" : "SQLServer"; }
};

}  // namespace HLVN::KV9020::KVADMIN
