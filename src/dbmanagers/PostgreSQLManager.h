// The database manager for stations on PostgreSQL. Dumps, the dump's conversion to text,
// the version and re-indexing run pg_dump, pg_restore and psql from the recorded tool
// directory through a generated batch file (the password reaches the tools only through
// PGPASSWORD set inside it). Every change to the station's rows is made over one
// connection in one transaction, with statements of the program's own; the export's rows
// are streamed in as COPY data and never run as SQL.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "src/dbmanagers/DBManagerInterface.h"
#include "src/dbmanagers/PgDataScript.h"
#include "src/dbmanagers/PgSession.h"

namespace HLVN::KV9020::KVADMIN {

class CPostgreSQLManager : public IDBManager {
 public:
  // The tool path gets a trailing separator when it lacks one (an empty path stays empty,
  // so VerifyTool fails rather than look in the root directory).
  CPostgreSQLManager(const CDBInfo& dbInfo, const std::string& tempPath);
  ~CPostgreSQLManager() override;

  // psql, and pg_dump for export (mode 1) or pg_restore for any other mode. 0 or -1.
  [[nodiscard]] int32_t VerifyTool(int32_t mode) override;
  // The exported station data is the whole-database dump: same as Backup_All.
  [[nodiscard]] int32_t Backup(std::string directory) override;
  // Loads the listed tables' rows from <directory>KV9020.db (checked as PrepareRestore
  // does) and moves each serial sequence past its column's largest value, in one
  // transaction. 0, -1, 0x805B0109, 0x805B011E or 0x805B0120.
  [[nodiscard]] int32_t Restore(std::string directory) override;
  // pg_dump -Fc into <directory>KV9020.db. 0, -1 (also when the file is absent) or 0x805B0109.
  [[nodiscard]] int32_t Backup_All(std::string directory) override;
  // Puts back the listed tables' rows and sequences saved by Backup_All in one transaction
  // (the import changes nothing else). 0, -1, 0x805B0109, 0x805B011E or 0x805B0120.
  [[nodiscard]] int32_t Restore_All(std::string directory) override;
  // Deletes every listed table's rows, last table first, in one transaction. 0 or -1.
  [[nodiscard]] int32_t DeleteTables() override;
  // In one transaction with the tables' triggers disabled for the update (every trigger
  // when the login may, otherwise the user triggers, so the foreign keys still hold).
  [[nodiscard]] int32_t UpdateStationGUID(std::string guid) override;
  [[nodiscard]] int32_t RebuildIndex() override;
  bool RebuildsIndexOnline() const override;
  // Runs psql --version and keeps the version number (as "15.18") in the record copy.
  [[nodiscard]] int32_t GetDBVersion() override;
  // The dump lies in the pipeline's directory: nothing to do, returns 0.
  [[nodiscard]] int32_t RemoveBackupFile() override;
  // <name>.sql run by psql from <name>.bat, output into <name>.out; the first failing
  // statement fails the run. 0, -1 or 0x805B0109.
  [[nodiscard]] int32_t ExecuteSQLScript(std::string name, std::string& script) override;

  // Turns <directory>KV9020.db into <directory>KV9020.sql with pg_restore (no database
  // connection), reads that text as CPgDataScript does and checks every table's columns
  // against the station database. 0, -1, 0x805B0109 or 0x805B0120.
  [[nodiscard]] int32_t PrepareRestore(const std::string& directory) override;
  // Deletes, loads, resets the sequences and stamps the GUID in one transaction; an
  // interruption at any point leaves the database as it was. The mark names the
  // transaction ("pg-xact <xid> <backend pid>").
  [[nodiscard]] int32_t ReplaceData(const std::string& directory, const std::string& guid, IRestoreObserver* observer) override;
  // Asks the server whether the marked transaction committed; a backend of the marked
  // transaction that is still running (its client was killed) is ended first.
  [[nodiscard]] int32_t RestoreOutcome(const std::string& mark, int32_t* outcome) override;
  bool WaitForServer(int32_t seconds) override;
  [[nodiscard]] int32_t CheckConnection(uint64_t* bytes) override;

 private:
  struct Transaction;
  // "set PGPASSWORD=..." and the connection switches, escaped for the interpreter.
  std::string BatchHeader() const;
  std::string ConnectionSwitches() const;
  std::string DatabaseArgument() const;
  std::string ToolPath(const char* tool) const;
  [[nodiscard]] int32_t WriteAndRunBatch(const std::string& fileName, const std::string& content);
  // Runs `body` in one transaction: connect, begin, tell `observer`, body, commit.
  [[nodiscard]] int32_t RunTransaction(IRestoreObserver* observer, const std::function<int32_t(CPgSession&)>& body);
  [[nodiscard]] int32_t DeleteRows(CPgSession& session) const;
  [[nodiscard]] int32_t LoadRows(CPgSession& session) const;
  [[nodiscard]] int32_t ResetSequences(CPgSession& session) const;
  [[nodiscard]] int32_t StampGUID(CPgSession& session, const std::string& guid) const;
  // The UPDATEs of StampGUID, with the triggers as they are.
  [[nodiscard]] int32_t UpdateGUIDs(CPgSession& session, const std::string& guid) const;
  // Every foreign key of a listed table holds for all its rows: one query per key.
  // Returns 0, -1 when a row breaks one (logged), or 0x805B011E when interrupted.
  [[nodiscard]] int32_t CheckForeignKeys(CPgSession& session) const;
  // ALTER TABLE ... <action> TRIGGER for every listed table: *which names the kind ("ALL"
  // or "USER"); null picks ALL when the login may, otherwise USER, and stores the choice.
  [[nodiscard]] int32_t SwitchTriggers(CPgSession& session, const char* action, const char** which) const;
  // PrepareRestore unless `directory` was prepared already.
  [[nodiscard]] int32_t Prepared(const std::string& directory);

  CPgDataScript m_objScript;
  std::string m_strPreparedDir;
};

// A database name as the PostgreSQL tools' database argument. They read a name holding "="
// or starting with a URI prefix as a connection string, and one starting with "-" as a
// switch; such a name is handed over as dbname='...' so it still means the database of
// that name.
std::string KV_PgDatabaseWord(const std::string& name);

// The version number in psql --version output: the word after the second blank, up to the
// next blank or the line end ("psql (PostgreSQL) 15.18 (Debian ...)" gives "15.18"); text
// without two blanks gives the whole text less its line end.
std::string KV_ParsePsqlVersion(const std::string& output);

}  // namespace HLVN::KV9020::KVADMIN
