// The database manager for stations on PostgreSQL: every operation runs psql, pg_dump or
// pg_restore from the recorded tool directory through a generated batch file; the
// password reaches the tools only through PGPASSWORD set inside the batch file.
#pragma once
#include <cstdint>
#include <string>

#include "src/DBManagerInterface.h"

namespace HLVN::KV9020::KVADMIN {

class CPostgreSQLManager : public IDBManager {
 public:
  // The tool path gets a trailing separator when it lacks one (an empty path stays empty,
  // so VerifyTool fails rather than look in the root directory).
  CPostgreSQLManager(const CDBInfo& dbInfo, const std::string& tempPath);
  ~CPostgreSQLManager() override;

  // psql, and pg_dump for export (mode 1) or pg_restore for any other mode. 0 or -1.
  int32_t VerifyTool(int32_t mode) override;
  // The exported station data is the whole-database dump: same as Backup_All.
  int32_t Backup(std::string directory) override;
  // Loads each listed table's rows from <directory>KV9020.db, first table first, then
  // resets the sequences. 0, -1, 0x805B0109 or ResetSequence's result.
  int32_t Restore(std::string directory) override;
  // pg_dump -Fc into <directory>KV9020.db. 0, -1 (also when the file is absent) or 0x805B0109.
  int32_t Backup_All(std::string directory) override;
  // pg_restore -c of <directory>KV9020.db. 0, -1 or 0x805B0109.
  int32_t Restore_All(std::string directory) override;
  int32_t DeleteTables() override;
  // With every trigger of the listed tables disabled for the update.
  int32_t UpdateStationGUID(std::string guid) override;
  int32_t RebuildIndex() override;
  // Runs psql --version and keeps the version number (as "15.18") in the record copy.
  int32_t GetDBVersion() override;
  // The dump lies in the pipeline's directory: nothing to do, returns 0.
  int32_t RemoveBackupFile() override;
  // <name>.sql run by psql from <name>.bat, output into <name>.out; the first failing
  // statement fails the run. 0, -1 or 0x805B0109.
  int32_t ExecuteSQLScript(std::string name, std::string& script) override;

  // Sets every serial sequence to the largest value of its column.
  int32_t ResetSequence();
  int32_t DisableTrigger();
  int32_t EnableTrigger();

 private:
  // "set PGPASSWORD=..." and the connection switches, escaped for the interpreter.
  std::string BatchHeader() const;
  std::string ConnectionSwitches() const;
  std::string DatabaseArgument() const;
  std::string ToolPath(const char* tool) const;
  int32_t WriteAndRunBatch(const std::string& fileName, const std::string& content);
  int32_t RunTriggerScript(const char* scriptName, const char* action);
};

// The version number in psql --version output: the word after the second blank, up to the
// next blank or the line end ("psql (PostgreSQL) 15.18 (Debian ...)" gives "15.18"); text
// without two blanks gives the whole text less its line end.
std::string KV_ParsePsqlVersion(const std::string& output);

}  // namespace HLVN::KV9020::KVADMIN
