// What every database manager offers the export and import pipelines, the station table
// list they all work through, and the helpers they share for writing and running scripts.
// A manager never connects to the database itself: it writes batch and SQL files into
// its working directory and runs the database product's own tools through the command
// interpreter.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "src/dbmanagers/DBInfo.h"
#include "src/dbmanagers/TableInfo.h"

namespace HLVN::KV9020::KVADMIN {

enum : int32_t {
  KV_VERIFY_EXPORT = 1,
  KV_VERIFY_IMPORT = 2,
};

enum : int32_t {
  KV_RESTORE_NOT_APPLIED = 0,  // the database is as it was before the restore began
  KV_RESTORE_APPLIED = 1,      // the restore was committed whole
  KV_RESTORE_UNKNOWN = 2,      // the manager cannot tell: only the safety copy can say
};

// Told by a database restore when it is about to change the database, so that a run that
// is interrupted from then on can be finished by the next run.
class IRestoreObserver {
 public:
  virtual ~IRestoreObserver() = default;
  // `mark` names the pending change for RestoreOutcome (empty when the manager has no
  // such name). The restore goes on only when this returns 0 (the mark is then durable).
  [[nodiscard]] virtual int32_t BeforeChanges(const std::string& mark) = 0;
};

class IDBManager {
 public:
  // Copies the record and the working directory (which ends with a separator).
  IDBManager(const CDBInfo& dbInfo, const std::string& tempPath);
  virtual ~IDBManager();
  IDBManager(const IDBManager&) = delete;
  IDBManager& operator=(const IDBManager&) = delete;

  // Every operation returns 0 on success and a negative code on failure, after logging it.
  // The tools the operation `mode` (KV_VERIFY_EXPORT or KV_VERIFY_IMPORT) needs exist.
  [[nodiscard]] virtual int32_t VerifyTool(int32_t mode) = 0;
  // Exports the listed tables' data into `directory`.
  [[nodiscard]] virtual int32_t Backup(std::string directory) = 0;
  // Loads what Backup wrote in `directory` into the emptied tables.
  [[nodiscard]] virtual int32_t Restore(std::string directory) = 0;
  // Saves the whole station database as "KV9020.db".
  [[nodiscard]] virtual int32_t Backup_All(std::string directory) = 0;
  // Puts back the whole station database saved by Backup_All.
  [[nodiscard]] virtual int32_t Restore_All(std::string directory) = 0;
  // Deletes every row of every listed table, last table first.
  [[nodiscard]] virtual int32_t DeleteTables() = 0;
  // Sets StationGUID in every listed table not marked ignoreGUID.
  [[nodiscard]] virtual int32_t UpdateStationGUID(std::string guid) = 0;
  [[nodiscard]] virtual int32_t RebuildIndex() = 0;
  // True when RebuildIndex lets the station service work while it runs: the import then
  // rebuilds after starting the service instead of before. The base version: false.
  virtual bool RebuildsIndexOnline() const;
  // Asks the server product for its version and stores it in the record copy.
  [[nodiscard]] virtual int32_t GetDBVersion() = 0;
  // Deletes what Backup_All left outside the working directory.
  [[nodiscard]] virtual int32_t RemoveBackupFile() = 0;
  // Writes `script` to <working directory><name>.sql and runs it with the product's client.
  [[nodiscard]] virtual int32_t ExecuteSQLScript(std::string name, std::string& script) = 0;

  // Checks, before anything is stopped, that the export's data in `directory` can be
  // restored and holds nothing but station table data. The base version checks nothing.
  // Returns 0, or a negative code (0x805B0120 for data that is refused).
  [[nodiscard]] virtual int32_t PrepareRestore(const std::string& directory);
  // Replaces the listed tables' rows with the data in `directory` and, when `guid` is not
  // empty, stamps it into them. `observer` (may be null) hears the mark before the first
  // change. The base version runs DeleteTables, Restore and UpdateStationGUID, each
  // logged on failure ("DBManager DeleteTables fail: %X", ...), and returns the failing
  // one's code; managers that can do it in one transaction override it.
  [[nodiscard]] virtual int32_t ReplaceData(const std::string& directory, const std::string& guid, IRestoreObserver* observer);
  // After an interrupted ReplaceData: stores in *outcome whether the change named by
  // `mark` was applied (KV_RESTORE_*). Returns 0, or a negative code when the database
  // cannot be asked. The base version answers KV_RESTORE_UNKNOWN.
  [[nodiscard]] virtual int32_t RestoreOutcome(const std::string& mark, int32_t* outcome);
  // True once the database server accepts connections, waiting up to `seconds`. The base
  // version cannot ask and answers true.
  virtual bool WaitForServer(int32_t seconds);
  // Logs in as the record says and stores the database's size on disk in *bytes (0 when
  // the manager cannot tell). Returns 0 or a negative code (logged). The base version
  // cannot ask: 0 bytes, 0.
  [[nodiscard]] virtual int32_t CheckConnection(uint64_t* bytes);

  // Loads the table list from the embedded document (type "XML", identifier 101) and
  // appends it to the manager's list. Returns 0 or 0x805B0104; called once.
  [[nodiscard]] int32_t Initial();
  // Copies the record copy, every field, into *dbInfo. Returns 0.
  [[nodiscard]] int32_t GetDBInfo(CDBInfo* dbInfo) const;
  // Replaces the record copy, every field. Returns 0.
  [[nodiscard]] int32_t SetDBInfo(const CDBInfo& dbInfo);
  const std::vector<CTableInfo>& GetTableList() const { return m_vecTableInfo; }
  const std::string& GetTempPath() const { return m_strTempPath; }

 protected:
  // Runs `command` through the command interpreter. A non-zero status is logged as
  // "system fail: %s" and gives -1; otherwise 0. A command that holds the password is
  // logged as `loggedCommand`, the same text with the password masked.
  [[nodiscard]] int32_t RunCommand(const std::string& command, const std::string& loggedCommand = std::string()) const;
  // Runs the batch file as the command "<path>" and removes it afterwards, whatever the
  // outcome. Returns 0 or -1.
  [[nodiscard]] int32_t RunBatchFile(const std::string& path) const;
  // Where a version query's output goes: <working directory>version.txt.
  std::string VersionFile() const { return m_strTempPath + "version.txt"; }
  // Runs `command` (which sends its output to VersionFile()), reads back at most
  // `maxChars` characters of that file in text mode, up to a zero byte, and stores what
  // `parse` makes of them as the record's version. Returns 0, the command's code, or -1
  // (logged) when the file cannot be read or holds no version.
  [[nodiscard]] int32_t QueryToolVersion(const std::string& command, const std::string& loggedCommand, size_t maxChars,
                                         std::string (*parse)(const std::string& output));
  // "UPDATE <table> SET StationGUID = '<guid>';" for every listed table not marked
  // ignoreGUID, first to last; `tableName` gives a table's name as the script spells it.
  std::string StationGUIDScript(const std::string& guid,
                                const std::function<std::string(const std::string&)>& tableName) const;

  CDBInfo m_objDBInfo;
  std::vector<CTableInfo> m_vecTableInfo;
  std::string m_strTempPath;
};

// Writes `content` to `path` in text mode (each LF stored as CR LF), owner-only, replacing
// any file (or link) there whole. Returns 0, or -1 after logging "Write file fail: %s".
[[nodiscard]] int32_t CreateTmpFile(const std::string& path, const std::string& content);

// Removes the file when it exists: 0 when it does not, otherwise BRAMBLE_RemoveFile's result.
[[nodiscard]] int32_t RemoveFileIfExists(const std::string& path);

// A path between double quotes in a batch line, escaped so it reaches the tool unchanged.
std::string BatchQuoted(const std::string& path);
// An SQL text literal: 'value' with its single quotes doubled.
std::string SqlLiteral(const std::string& value);

// The manager for the record's database type: type 1 gets the PostgreSQL manager, every
// other type the SQL Server manager. `tempPath` is its working directory (ending with a
// separator), which the caller creates. Null when the object cannot be created; the
// caller deletes it.
IDBManager* CreateDBManager(const CDBInfo& dbInfo, const std::string& tempPath);

}  // namespace HLVN::KV9020::KVADMIN
