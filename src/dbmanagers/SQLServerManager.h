// The database manager for stations on SQL Server: table data moves with bcp.exe in native
// format, whole-database backups are made by the server into its own backup directory,
// and SQL scripts run through the command-line query client named by the tool path.
// Logins use the user name and password (authentication type 1) or the operating-system
// account (any other type).
#pragma once
#include <cstdint>
#include <string>

#include "src/dbmanagers/DBManagerInterface.h"

namespace HLVN::KV9020::KVADMIN {

class CSQLServerManager : public IDBManager {
 public:
  CSQLServerManager(const CDBInfo& dbInfo, const std::string& tempPath);
  ~CSQLServerManager() override;

  // The query client and bcp.exe beside it; the mode does not matter. 0 or -1.
  [[nodiscard]] int32_t VerifyTool(int32_t mode) override;
  // bcp out of every listed table into <directory><table>.db. 0, -1 or 0x805B0109.
  [[nodiscard]] int32_t Backup(std::string directory) override;
  // bcp in of every listed table, keeping identity values. 0, -1 or 0x805B0109.
  [[nodiscard]] int32_t Restore(std::string directory) override;
  // Every listed table's data file ("<table>.db") is a plain file in `directory`: bcp loads
  // them as data only, so a missing one is caught before anything is stopped. 0 or
  // 0x805B0120.
  [[nodiscard]] int32_t PrepareRestore(const std::string& directory) override;
  // BACKUP DATABASE into the server's backup directory (or `directory` when the registry
  // does not name one) as KV9020.db.
  [[nodiscard]] int32_t Backup_All(std::string directory) override;
  [[nodiscard]] int32_t Restore_All(std::string directory) override;
  [[nodiscard]] int32_t DeleteTables() override;
  // With constraint checking off for the update.
  [[nodiscard]] int32_t UpdateStationGUID(std::string guid) override;
  // DBCC DBREINDEX for a version 8 server, ALTER INDEX ... REBUILD for the others.
  [[nodiscard]] int32_t RebuildIndex() override;
  // Keeps the first ten characters of the server's product version (less one leading blank).
  [[nodiscard]] int32_t GetDBVersion() override;
  // Deletes KV9020.db from the server's backup directory. 0 or -1.
  [[nodiscard]] int32_t RemoveBackupFile() override;
  // Runs <name>.sql with the query client, output into <name>.out; a failing statement
  // fails the run. 0, -1 or 0x805B0109.
  [[nodiscard]] int32_t ExecuteSQLScript(std::string name, std::string& script) override;

  // The server's backup directory (ending with a separator) from the registry key of its
  // version. 0 or -1.
  [[nodiscard]] int32_t GetBackupDirPath(std::string* directory);
  [[nodiscard]] int32_t SetNoCheckConst();
  [[nodiscard]] int32_t SetCheckConst();

 private:
  bool IsSqlAuth() const { return m_objDBInfo.m_nAuthType == KV_AUTH_DATABASE; }
  // "-U <user> -P <password>" or "-E" for the query client; `masked` hides the password.
  std::string ClientLogin(bool masked) const;
  // "-U <user> -P <password>" or "-T" for bcp.exe.
  std::string BcpLogin() const;
  std::string BcpPath() const;
  // <database>.dbo.<table> as bcp.exe takes it.
  std::string BcpObject(const std::string& table) const;
  // [<database>].dbo.<table> inside a script.
  std::string ScriptObject(const std::string& table) const;
  [[nodiscard]] int32_t RunTableBatch(const char* fileName, const char* direction, const char* extraSwitch,
                                      const std::string& directory);
  [[nodiscard]] int32_t RunConstraintScript(const char* scriptName, const char* action);
  std::string BackupFilePath(const std::string& directory);
};

// The version text as kept from the client's output: at most its first ten characters,
// less one leading blank.
std::string KV_ParseSqlServerVersion(const std::string& output);

}  // namespace HLVN::KV9020::KVADMIN
