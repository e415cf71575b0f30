/*
 * Runs the station database's chores on SQL Server through two command-line tools: the client tool
 * at the recorded tool path runs SQL scripts written to temporary files, and bcp.exe from the same
 * directory copies each listed table to or from <directory><table>.db. The whole-database backup
 * and restore are BACKUP and RESTORE DATABASE scripts whose file lies in the server's registry
 * backup folder, or in the caller's directory when that lookup fails. Every command is built
 * twice, once with the real password and once masked. UpdateStationGUID relies on the order
 * unchecked constraints, update, checked constraints.
 */
#include "src/dbmanagers/SQLServerManager.h"

#include <cstring>

#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/Registry.h"
#include "platform/TextFile.h"
#include "support/BatchEscape.h"
#include "support/Bramble.h"
#include "support/LogTrace.h"
#include "support/ResultCodes.h"

namespace HLVN::KV9020::KVADMIN {

namespace {

const char kBackupFileName[] = "KV9020.db";
const char kMaskedPassword[] = "********";
constexpr size_t kRegistryTextMax = 384;  // a 385-byte buffer
// The version text is cut to its first ten characters before it is parsed, both here and in
// QueryToolVersion.
constexpr size_t kVersionTextMax = 10;

// The inside of [name]: a closing bracket is doubled.
std::string BracketInner(const std::string& name) {
  std::string out;
  for (char c : name) {
    // Doubling keeps the name inside one bracket pair: "a]b" becomes "a]]b".
    if (c == ']') out += ']';
    out += c;
  }
  return out;
}

// A database name written bare where the statement or bcp.exe takes it bare; a name that
// is not a plain identifier goes in brackets so it still names that database.
std::string DatabaseWord(const std::string& name) {
  // A plain name is non-empty, does not start with a digit or '$', and holds only letters, digits,
  // '_', '@', '#' and '$'. "KV9020" stays bare, while "9020KV" and "my db" become "[9020KV]" and
  // "[my db]".
  bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9') && name[0] != '$';
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '@' || c == '#' || c == '$';
    plain = plain && ok;
  }
  return plain ? name : "[" + BracketInner(name) + "]";
}

// Registry key of the server's backup directory by the first character of its version.
const char* BackupDirKey(const std::string& version) {
  // An empty version compares unequal to both prefixes and gets no key.
  if (version.compare(0, 1, "8") == 0) return "Software\\Microsoft\\MSSQLServer\\MSSQLServer";
  if (version.compare(0, 1, "9") == 0) return "SOFTWARE\\Microsoft\\Microsoft SQL Server\\MSSQL.1\\MSSQLServer";
  return nullptr;
}

}  // namespace

std::string KV_ParseSqlServerVersion(const std::string& output) {
  // Example: "9.00.1399\r\n" is cut to "9.00.1399\r", and the line-end cut below leaves
  // "9.00.1399"; only its first character is read by BackupDirKey and RebuildIndex.
  std::string text = output.substr(0, kVersionTextMax);
  // Stops the text at an embedded NUL, if there is one.
  text = text.substr(0, strnlen(text.c_str(), text.size()));
  // Only one leading blank is dropped.
  if (!text.empty() && text[0] == ' ') text.erase(0, 1);
  // A short version keeps no line end.
  text = text.substr(0, text.find_first_of("\r\n"));
  return text;
}

CSQLServerManager::CSQLServerManager(const CDBInfo& dbInfo, const std::string& tempPath)
    : IDBManager(dbInfo, tempPath) {}

CSQLServerManager::~CSQLServerManager() = default;

std::string CSQLServerManager::BcpPath() const {
  const std::string& tool = m_objDBInfo.m_strToolPath;
  const size_t cut = tool.rfind(PLAT_PATH_SEP);
  // bcp.exe is looked for beside the client tool: "C:\Tools\sqlcmd.exe" gives "C:\Tools\bcp.exe",
  // and a path with no separator gives a bare "bcp.exe".
  return (cut == std::string::npos ? std::string() : tool.substr(0, cut + 1)) + "bcp.exe";
}

std::string CSQLServerManager::ClientLogin(bool masked) const {
  // The client takes -E for a trusted login, while bcp takes -T (see BcpLogin).
  if (!IsSqlAuth()) return "-E";
  return "-U " + KV_BatchEscapeBare(m_objDBInfo.m_strUserName) + " -P " +
         (masked ? std::string(kMaskedPassword) : KV_BatchEscapeBare(m_objDBInfo.m_strPassword));
}

std::string CSQLServerManager::BcpLogin() const {
  if (!IsSqlAuth()) return "-T";
  return "-U " + KV_BatchEscapeBare(m_objDBInfo.m_strUserName) + " -P " +
         KV_BatchEscapeBare(m_objDBInfo.m_strPassword);
}

std::string CSQLServerManager::BcpObject(const std::string& table) const {
  // The whole database.dbo.table word is escaped for the batch interpreter; the table name goes in
  // as listed.
  return KV_BatchEscapeBare(DatabaseWord(m_objDBInfo.m_strDBName) + ".dbo." + table);
}

std::string CSQLServerManager::ScriptObject(const std::string& table) const {
  // Scripts always bracket the database name, whatever its characters.
  return "[" + BracketInner(m_objDBInfo.m_strDBName) + "].dbo." + table;
}

int32_t CSQLServerManager::VerifyTool(int32_t /*mode*/) {
  const std::string& tool = m_objDBInfo.m_strToolPath;
  // The mode is ignored, so every mode needs both the client tool and bcp.exe.
  if (tool.empty() || !PLAT_Exists(PLAT_ResolveExe(tool).c_str())) {
    KV_LOG_FAIL("Could not find %s", tool.c_str());
    return KV_E_FAIL;
  }
  const std::string bcp = BcpPath();
  if (!PLAT_Exists(PLAT_ResolveExe(bcp).c_str())) {
    KV_LOG_FAIL("Could not find %s", bcp.c_str());
    return KV_E_FAIL;
  }
  return KV_OK;
}

int32_t CSQLServerManager::ExecuteSQLScript(std::string name, std::string& script) {
  const std::string sqlPath = m_strTempPath + name + ".sql";
  int32_t rc = CreateTmpFile(sqlPath, script);
  // A script that cannot be written is reported as KV_E_WRITE_SCRIPT, not as the write's own code.
  if (rc < 0) {
    KV_LOG_FAIL("CreateTmpFile fail: %X", rc);
    return KV_E_WRITE_SCRIPT;
  }
  // -b: the client otherwise goes on after a failing statement and exits 0.
  auto command = [&](bool masked) {
    return "\"" + BatchQuoted(m_objDBInfo.m_strToolPath) + " -S " + KV_BatchEscapeBare(m_objDBInfo.m_strHost) + " " +
           ClientLogin(masked) + " -h-1 -b -i " + BatchQuoted(sqlPath) + " > " + BatchQuoted(m_strTempPath + name + ".out") +
           "\"";
  };
  return RunCommand(command(false), command(true));
}

int32_t CSQLServerManager::RunTableBatch(const char* fileName, const char* direction, const char* extraSwitch,
                                         const std::string& directory) {
  std::string batch = "@echo off\n";
  const std::string tool = BatchQuoted(BcpPath());
  std::string name;
  for (const CTableInfo& table : m_vecTableInfo) {
    (void)table.GetName(&name);
    // bcp's -n copies in native format and -q quotes identifiers. Each table's tool output goes to
    // <table>.res in the temporary folder.
    batch += tool + " " + BcpObject(name) + " " + direction + " " + BatchQuoted(directory + name + ".db") + " -q -n" +
             extraSwitch + " -S " + KV_BatchEscapeBare(m_objDBInfo.m_strHost) + " " + BcpLogin() + " > " +
             BatchQuoted(m_strTempPath + name + ".res") + "\n";
    // The interpreter reports only the last line's status: stop at the first failing table.
    batch += "if errorlevel 1 exit /b 1\n";
  }
  const std::string path = m_strTempPath + fileName;
  int32_t rc = CreateTmpFile(path, batch);
  if (rc < 0) {
    KV_LOG_FAIL("CreateTmpFile fail: %X", rc);
    (void)RemoveFileIfExists(path);
    return KV_E_WRITE_SCRIPT;
  }
  return RunBatchFile(path);
}

int32_t CSQLServerManager::Backup(std::string directory) {
  // After the batch succeeds, each table's file must also exist before the export counts as done.
  int32_t rc = RunTableBatch("backup.bat", "out", "", directory);
  if (rc < 0) return rc;
  std::string name;
  for (const CTableInfo& table : m_vecTableInfo) {
    (void)table.GetName(&name);
    const std::string file = directory + name + ".db";
    if (!PLAT_Exists(file.c_str())) {
      KV_LOG_FAIL("Could not find %s", file.c_str());
      return KV_E_FAIL;
    }
  }
  return KV_OK;
}

int32_t CSQLServerManager::Restore(std::string directory) {
  // bcp's -E keeps the identity values stored in the files instead of generating new ones.
  return RunTableBatch("restore.bat", "in", " -E", directory);
}

int32_t CSQLServerManager::PrepareRestore(const std::string& directory) {
  std::string name;
  for (const CTableInfo& table : m_vecTableInfo) {
    (void)table.GetName(&name);
    const std::string path = directory + name + ".db";
    PLAT_FILE_INFO info;
    // A missing file, a directory or a symbolic link in place of any table's file refuses the
    // dump; an empty table list passes.
    if (PLAT_Stat(path.c_str(), &info) != 0 || info.isDir || info.isSymlink) {
      KV_LOG_FAIL("Dump refused: no data file %s", path.c_str());
      return KV_E_DUMP_REFUSED;
    }
  }
  return KV_OK;
}

int32_t CSQLServerManager::GetBackupDirPath(std::string* directory) {
  const char* keyName = BackupDirKey(m_objDBInfo.m_strDBVersion);
  std::string value;
  bool found = false;
  if (keyName) {
    PLAT_REG_KEY* key = nullptr;
    if (PLAT_RegOpenKey(keyName, &key) != 0) {
      KV_LOG_FAIL("RegOpenKeyEx fail: %s", keyName);
      return KV_E_FAIL;
    }
    // Only a text that fits the value buffer names a folder: a number, an empty or a cut
    // value would send the backup (and its later removal) somewhere else.
    PLAT_REG_VALUE raw;
    // The value must be a string type, non-empty, at most kRegistryTextMax characters and free of
    // NUL characters.
    found = PLAT_RegQueryValue(key, "BackupDirectory", &raw) == 0 && raw.type == PLAT_REG_SZ && !raw.text.empty() &&
            raw.text.size() <= kRegistryTextMax && raw.text.find('\0') == std::string::npos;
    if (found) value = raw.text;
    PLAT_RegCloseKey(key);
  }
  // A version without a key fails here, as a missing value does.
  if (!found) {
    KV_LOG_FAIL("RegQueryValueEx fail: BackupDirectory");
    return KV_E_FAIL;
  }
  *directory = value + PLAT_PATH_SEP;
  return KV_OK;
}

std::string CSQLServerManager::BackupFilePath(const std::string& directory) {
  std::string backupDir;
  int32_t rc = GetBackupDirPath(&backupDir);
  if (rc < 0) {
    KV_LOG_FAIL("GetBackupDirPath fail: %X", rc);
    // Any lookup failure, such as a version starting with "1", falls back to the caller's
    // directory.
    backupDir = directory;
  }
  return backupDir + kBackupFileName;
}

int32_t CSQLServerManager::Backup_All(std::string directory) {
  const std::string backupFile = BackupFilePath(directory);
  // The server writes the backup under its own account: a folder of ours it must reach.
  if (backupFile == directory + kBackupFileName && PLAT_ShareFolderWithServices(directory.c_str()) != 0)
    KV_LOG_FAIL("Share folder fail: %s", directory.c_str());
  // WITH INIT overwrites any backup sets already in the file.
  std::string script = "BACKUP DATABASE [" + BracketInner(m_objDBInfo.m_strDBName) + "] TO DISK = " +
                       SqlLiteral(backupFile) + " WITH INIT;";
  int32_t rc = ExecuteSQLScript("Backup_All", script);
  if (rc < 0) {
    KV_LOG_FAIL("ExecuteSQLScript fail: Backup_All");
    return rc;
  }
  // A script that ran but left no file still fails.
  if (!PLAT_Exists(backupFile.c_str())) {
    KV_LOG_FAIL("Could not find %s", backupFile.c_str());
    return KV_E_FAIL;
  }
  return KV_OK;
}

int32_t CSQLServerManager::Restore_All(std::string directory) {
  const std::string backupFile = BackupFilePath(directory);
  const std::string bare = DatabaseWord(m_objDBInfo.m_strDBName);
  // SINGLE_USER with ROLLBACK IMMEDIATE rolls back other connections' open transactions so RESTORE
  // can get exclusive use; MULTI_USER reopens the database afterwards.
  std::string script = "ALTER DATABASE " + bare + " SET SINGLE_USER with ROLLBACK IMMEDIATE;\nRESTORE DATABASE [" +
                       BracketInner(m_objDBInfo.m_strDBName) + "] FROM DISK = " + SqlLiteral(backupFile) +
                       ";\nALTER DATABASE " + bare + " SET MULTI_USER;";
  int32_t rc = ExecuteSQLScript("Restore_ALL", script);
  if (rc < 0) {
    KV_LOG_FAIL("ExecuteSQLScript fail: Restore_All");
    return rc;
  }
  return KV_OK;
}

int32_t CSQLServerManager::RemoveBackupFile() {
  std::string backupDir;
  // The file is removed only from the registry's backup directory; a failed lookup returns
  // KV_E_FAIL without trying the caller's folder.
  if (GetBackupDirPath(&backupDir) < 0) return KV_E_FAIL;
  const std::string path = backupDir + kBackupFileName;
  if (BRAMBLE_RemoveFile(path.c_str()) < 0) {
    KV_LOG_FAIL("BRAMBLE_RemoveFile fail: %s", path.c_str());
    return KV_E_FAIL;
  }
  return KV_OK;
}

int32_t CSQLServerManager::DeleteTables() {
  std::string script, name;
  // Deletes in the reverse of the table list, all in one script, so -b stops at the first DELETE
  // that fails.
  for (auto it = m_vecTableInfo.rbegin(); it != m_vecTableInfo.rend(); ++it) {
    (void)it->GetName(&name);
    script += "DELETE FROM " + ScriptObject(name) + ";\n";
  }
  int32_t rc = ExecuteSQLScript("DeleteTables", script);
  if (rc < 0) {
    KV_LOG_FAIL("ExecuteSQLScript fail: DeleteTables");
    return rc;
  }
  return KV_OK;
}

int32_t CSQLServerManager::RebuildIndex() {
  // Versions starting with "8" use DBCC DBREINDEX, where '' selects every index and 0 keeps each
  // index's fill factor. Other versions use ALTER INDEX ALL ... REBUILD.
  const bool version8 = m_objDBInfo.m_strDBVersion.compare(0, 1, "8") == 0;
  std::string script, name;
  for (const CTableInfo& table : m_vecTableInfo) {
    (void)table.GetName(&name);
    if (version8) {
      std::string literal = SqlLiteral(ScriptObject(name));
      script += "DBCC DBREINDEX(" + literal + ", '', 0);\n";
    } else {
      script += "ALTER INDEX ALL ON " + ScriptObject(name) + " REBUILD;\n";
    }
  }
  int32_t rc = ExecuteSQLScript("RebuildIndex", script);
  if (rc < 0) {
    KV_LOG_FAIL("ExecuteSQLScript fail: RebuildIndex");
    return rc;
  }
  return KV_OK;
}

int32_t CSQLServerManager::RunConstraintScript(const char* scriptName, const char* action) {
  std::string script, name;
  for (const CTableInfo& table : m_vecTableInfo) {
    (void)table.GetName(&name);
    // NOCHECK CONSTRAINT ALL turns off the table's foreign-key and check constraints, and CHECK
    // turns them back on without re-validating the rows already present.
    script += "ALTER TABLE " + ScriptObject(name) + " " + action + " CONSTRAINT ALL;\n";
  }
  return ExecuteSQLScript(scriptName, script);
}

int32_t CSQLServerManager::SetNoCheckConst() {
  int32_t rc = RunConstraintScript("NocheckConstraint", "NOCHECK");
  if (rc < 0) {
    KV_LOG_FAIL("ExecuteSQLScript fail: SetNoCheck");
    return rc;
  }
  return KV_OK;
}

int32_t CSQLServerManager::SetCheckConst() {
  int32_t rc = RunConstraintScript("CheckConstraint", "CHECK");
  if (rc < 0) {
    KV_LOG_FAIL("ExecuteSQLScript fail: SetCheck");
    return rc;
  }
  return KV_OK;
}

int32_t CSQLServerManager::UpdateStationGUID(std::string guid) {
  int32_t rc = SetNoCheckConst();
  if (rc < 0) {
    KV_LOG_FAIL("SetNoCheckConst fail: %X", rc);
    // The tables before the failing one are already unchecked: switch checking back on.
    (void)SetCheckConst();
    return rc;
  }
  // The GUID statements name each table in the same bracketed form as the other scripts.
  std::string script = StationGUIDScript(guid, [this](const std::string& name) { return ScriptObject(name); });
  rc = ExecuteSQLScript("UpdateStationGUID", script);
  if (rc < 0) {
    KV_LOG_FAIL("ExecuteSQLScript fail: UpdateStationGUID");
    // Never leave the station's tables without their constraint checks.
    (void)SetCheckConst();
    return rc;
  }
  // Checking comes back on only after the update script has run.
  rc = SetCheckConst();
  if (rc < 0) {
    KV_LOG_FAIL("SetCheckConst fail: %X", rc);
    return rc;
  }
  return KV_OK;
}

int32_t CSQLServerManager::GetDBVersion() {
  auto command = [&](bool masked) {
    // Unlike ExecuteSQLScript, this connects to the station database with -d and queries
    // SERVERPROPERTY('productversion'), writing the answer into VersionFile().
    return "\"" + BatchQuoted(m_objDBInfo.m_strToolPath) + " -S " + KV_BatchEscapeBare(m_objDBInfo.m_strHost) + " -d " +
           KV_BatchEscapeBare(m_objDBInfo.m_strDBName) + " " + ClientLogin(masked) +
           " -h-1 -Q \"SELECT SERVERPROPERTY('productversion')\" > " + BatchQuoted(VersionFile()) + "\"";
  };
  // The output is read back with the same ten-character limit and parsed by
  // KV_ParseSqlServerVersion.
  return QueryToolVersion(command(false), command(true), kVersionTextMax, KV_ParseSqlServerVersion);
}

}  // namespace HLVN::KV9020::KVADMIN
