/*
 * Drives psql, pg_dump and pg_restore for a station database by generating batch files. Every
 * operation builds its batch text from BatchHeader, a quoted tool path from ToolPath,
 * ConnectionSwitches and DatabaseArgument, then hands it to WriteAndRunBatch, which writes it
 * under m_strTempPath and runs it. SQL work goes through ExecuteSQLScript, which writes <name>.sql
 * first and then a batch that runs psql on it. Restore, ResetSequence, DeleteTables and the
 * trigger scripts walk m_vecTableInfo, and only DeleteTables walks it backwards.
 */
#include "src/PostgreSQLManager.h"

#include <cstring>

#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/TextFile.h"
#include "support/BatchEscape.h"
#include "support/LogTrace.h"
#include "support/ResultCodes.h"

namespace HLVN::KV9020::KVADMIN {

namespace {

// Backup_All and both restores append this name directly to their directory, so the directory must
// end in a separator.
const char kDumpFileName[] = "KV9020.db";

// "name" with its double quotes doubled.
std::string SqlIdentifier(const std::string& name) {
  // Used only by RebuildIndex: the name my"db becomes "my""db", and the quoting keeps upper-case
  // letters as written.
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A string shorter than the prefix compares unequal, so it gives false.
bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

// The PostgreSQL tools read a database name holding "=" or starting with a URI prefix as a
// connection string, and one starting with "-" as a switch; such a name is handed over as
// dbname='...' so it still means the database of that name.
std::string DatabaseWord(const std::string& name) {
  // KV9020 goes through unchanged, while a=b becomes dbname='a=b' and -x becomes dbname='-x'.
  if (name.find('=') == std::string::npos && !StartsWith(name, "postgresql://") && !StartsWith(name, "postgres://") &&
      !StartsWith(name, "-"))
    return name;
  std::string out = "dbname='";
  for (char c : name) {
    // Inside the quoted value, a quote or backslash gets a backslash before it: o'k=1 gives
    // dbname='o\'k=1'.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

// Trace: in psql (PostgreSQL) 15.18 followed by a line feed, the blanks are at 4 and 17, so the
// word runs from 18 to the line feed and gives 15.18.
std::string KV_ParsePsqlVersion(const std::string& output) {
  const size_t first = output.find(' ');
  const size_t second = first == std::string::npos ? std::string::npos : output.find(' ', first + 1);
  // At most one line feed and then one carriage return come off, so 15.18 with CR LF gives 15.18;
  // empty output gives empty, which GetDBVersion rejects.
  if (second == std::string::npos) {
    std::string whole = output;
    if (!whole.empty() && whole.back() == '\n') whole.pop_back();
    if (!whole.empty() && whole.back() == '\r') whole.pop_back();
    return whole;
  }
  const size_t start = second + 1;
  // With no blank or line end after the word, it runs to the end of the text.
  const size_t end = output.find_first_of(" \t\r\n", start);
  return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

CPostgreSQLManager::CPostgreSQLManager(const CDBInfo& dbInfo, const std::string& tempPath)
    : IDBManager(dbInfo, tempPath) {
  std::string& tools = m_objDBInfo.m_strToolPath;
  if (!tools.empty() && tools.back() != PLAT_PATH_SEP) tools += PLAT_PATH_SEP;
}

CPostgreSQLManager::~CPostgreSQLManager() = default;

std::string CPostgreSQLManager::ToolPath(const char* tool) const {
  // A record handed in later through SetDBInfo may lack the separator too.
  std::string bin = m_objDBInfo.m_strToolPath;
  if (!bin.empty() && bin.back() != PLAT_PATH_SEP) bin += PLAT_PATH_SEP;
  return bin + tool;
}

std::string CPostgreSQLManager::BatchHeader() const {
  // @echo off stops the interpreter from echoing each command, so the password line is not
  // printed.
  return "@echo off\nset PGPASSWORD=" + KV_BatchEscapeBare(m_objDBInfo.m_strPassword) + "\n";
}

std::string CPostgreSQLManager::ConnectionSwitches() const {
  // The port is a number and goes in unescaped; the host and user name pass through the escape.
  return " -h " + KV_BatchEscapeBare(m_objDBInfo.m_strHost) + " -p " + std::to_string(m_objDBInfo.m_nPort) +
         " -U " + KV_BatchEscapeBare(m_objDBInfo.m_strUserName);
}

std::string CPostgreSQLManager::DatabaseArgument() const {
  // DatabaseWord runs before the escape, so the added dbname='...' wrapper is escaped for the
  // interpreter too.
  return KV_BatchEscapeBare(DatabaseWord(m_objDBInfo.m_strDBName));
}

// A failed write removes any partial file and reports KV_E_WRITE_SCRIPT; otherwise RunBatchFile's
// result is returned unchanged.
int32_t CPostgreSQLManager::WriteAndRunBatch(const std::string& fileName, const std::string& content) {
  const std::string path = m_strTempPath + fileName;
  int32_t rc = CreateTmpFile(path, content);
  if (rc < 0) {
    KV_LOG_FAIL("CreateTmpFile fail: %X", rc);
    (void)RemoveFileIfExists(path);
    return KV_E_WRITE_SCRIPT;
  }
  return RunBatchFile(path);
}

// Only existence is checked, after PLAT_ResolveExe, and the first missing tool ends the check with
// -1.
int32_t CPostgreSQLManager::VerifyTool(int32_t mode) {
  const std::string psql = ToolPath("psql.exe");
  if (!PLAT_Exists(PLAT_ResolveExe(psql).c_str())) {
    KV_LOG_FAIL("Could not find psql.exe: %s", psql.c_str());
    return KV_E_FAIL;
  }
  if (mode == KV_VERIFY_EXPORT) {
    const std::string dump = ToolPath("pg_dump.exe");
    if (!PLAT_Exists(PLAT_ResolveExe(dump).c_str())) {
      KV_LOG_FAIL("Could not find pg_dump.exe: %s", dump.c_str());
      return KV_E_FAIL;
    }
  } else {
    const std::string restore = ToolPath("pg_restore.exe");
    if (!PLAT_Exists(PLAT_ResolveExe(restore).c_str())) {
      KV_LOG_FAIL("Could not find pg_restore.exe: %s", restore.c_str());
      return KV_E_FAIL;
    }
  }
  return KV_OK;
}

int32_t CPostgreSQLManager::Backup(std::string directory) { return Backup_All(directory); }

int32_t CPostgreSQLManager::Backup_All(std::string directory) {
  const std::string dump = directory + kDumpFileName;
  // -Fc writes the custom archive that pg_restore reads, including with its -t and -c options; the
  // interpreter redirects pg_dump's output into the dump file.
  const std::string batch = BatchHeader() + BatchQuoted(ToolPath("pg_dump.exe")) + ConnectionSwitches() + " -Fc " +
                            DatabaseArgument() + " > " + BatchQuoted(dump) + "\n";
  int32_t rc = WriteAndRunBatch("dump.bat", batch);
  if (rc < 0) return rc;
  // A batch that reports success but leaves no dump file still fails.
  if (!PLAT_Exists(dump.c_str())) {
    KV_LOG_FAIL("Could not find backup file: %s", dump.c_str());
    return KV_E_FAIL;
  }
  return KV_OK;
}

int32_t CPostgreSQLManager::Restore_All(std::string directory) {
  // --if-exists: without it -c fails on every object the damaged database no longer has,
  // and reports the complete restore that follows as a failure.
  const std::string batch = BatchHeader() + BatchQuoted(ToolPath("pg_restore.exe")) + ConnectionSwitches() + " -d " +
                            DatabaseArgument() + " -c --if-exists " + BatchQuoted(directory + kDumpFileName) + "\n";
  return WriteAndRunBatch("restore_all.bat", batch);
}

int32_t CPostgreSQLManager::Restore(std::string directory) {
  std::string batch = BatchHeader();
  const std::string tool = BatchQuoted(ToolPath("pg_restore.exe"));
  const std::string dump = BatchQuoted(directory + kDumpFileName);
  std::string name;
  // One data-only (-a) pg_restore per table, in list order; with an empty list the batch holds
  // only its header, and ResetSequence still runs.
  for (const CTableInfo& table : m_vecTableInfo) {
    (void)table.GetName(&name);
    batch += tool + ConnectionSwitches() + " -d " + DatabaseArgument() + " -a -t " + KV_BatchEscapeBare(name) + " " +
             dump + "\n";
    // The interpreter reports only the last line's status: stop at the first failing table.
    batch += "if errorlevel 1 exit /b 1\n";
  }
  int32_t rc = WriteAndRunBatch("restore.bat", batch);
  if (rc < 0) return rc;
  // Reached only after the batch succeeded, which means every table loaded.
  rc = ResetSequence();
  if (rc < 0) {
    KV_LOG_FAIL("ResetSequence fail: %X", rc);
    return rc;
  }
  return KV_OK;
}

int32_t CPostgreSQLManager::ResetSequence() {
  std::string script, name, seq;
  for (const CTableInfo& table : m_vecTableInfo) {
    (void)table.GetSeqField(&seq);
    if (seq.empty()) continue;
    (void)table.GetName(&name);
    // Follows the serial naming rule table_field_seq: table camera with field id gives
    // setval('camera_id_seq', (SELECT max(id) FROM camera)). Tables without a sequence field are
    // skipped.
    script += "SELECT setval('" + name + "_" + seq + "_seq', (SELECT max(" + seq + ") FROM " + name + "));\n";
  }
  int32_t rc = ExecuteSQLScript("ResetSequence", script);
  if (rc < 0) {
    KV_LOG_FAIL("ExecuteSQLScript fail: ResetSequence");
    return rc;
  }
  return KV_OK;
}

int32_t CPostgreSQLManager::DeleteTables() {
  std::string script, name;
  // Walks the list backwards, the reverse of Restore's load order, and all deletes go into one
  // script.
  for (auto it = m_vecTableInfo.rbegin(); it != m_vecTableInfo.rend(); ++it) {
    (void)it->GetName(&name);
    script += "DELETE FROM " + name + ";\n";
  }
  int32_t rc = ExecuteSQLScript("DeleteTables", script);
  if (rc < 0) {
    KV_LOG_FAIL("ExecuteSQLScript fail: DeleteTables");
    return rc;
  }
  return KV_OK;
}

int32_t CPostgreSQLManager::RunTriggerScript(const char* scriptName, const char* action) {
  std::string script, name;
  for (const CTableInfo& table : m_vecTableInfo) {
    (void)table.GetName(&name);
    // DISABLE TRIGGER ALL also switches off the internal foreign-key triggers; with ON_ERROR_STOP
    // the script stops at the first failing table.
    script += "ALTER TABLE " + name + " " + action + " TRIGGER ALL;\n";
  }
  return ExecuteSQLScript(scriptName, script);
}

int32_t CPostgreSQLManager::DisableTrigger() {
  int32_t rc = RunTriggerScript("DisableTriggers", "DISABLE");
  if (rc < 0) {
    KV_LOG_FAIL("ExecuteSQLScript fail: DisableTrigger");
    return rc;
  }
  return KV_OK;
}

int32_t CPostgreSQLManager::EnableTrigger() {
  int32_t rc = RunTriggerScript("EnableTriggers", "ENABLE");
  // Logs nothing itself; each caller logs its own failure.
  return rc < 0 ? rc : KV_OK;
}

int32_t CPostgreSQLManager::UpdateStationGUID(std::string guid) {
  int32_t rc = DisableTrigger();
  if (rc < 0) {
    KV_LOG_FAIL("DisableTrigger fail: %X", rc);
    // The tables before the failing one are already without triggers: switch them back on.
    (void)EnableTrigger();
    return rc;
  }
  // The identity lambda hands each table name to StationGUIDScript as it stands.
  std::string script = StationGUIDScript(guid, [](const std::string& name) { return name; });
  rc = ExecuteSQLScript("UpdateStationGUID", script);
  if (rc < 0) {
    KV_LOG_FAIL("ExecuteSQLScript fail: UpdateStationGUID");
    // Never leave the station's tables without their triggers and foreign-key checks.
    (void)EnableTrigger();
    return rc;
  }
  rc = EnableTrigger();
  if (rc < 0) {
    KV_LOG_FAIL("EnableTrigger fail: %X", rc);
    return rc;
  }
  return KV_OK;
}

int32_t CPostgreSQLManager::RebuildIndex() {
  // client_min_messages = ERROR silences the notices that REINDEX sends for each index; REINDEX
  // DATABASE works on the database psql is connected to through -d.
  std::string script =
      "SET client_min_messages = ERROR;\nREINDEX database " + SqlIdentifier(m_objDBInfo.m_strDBName) + ";\n";
  int32_t rc = ExecuteSQLScript("RebuildIndex", script);
  if (rc < 0) {
    KV_LOG_FAIL("ExecuteSQLScript fail: RebuildIndex");
    return rc;
  }
  return KV_OK;
}

int32_t CPostgreSQLManager::GetDBVersion() {
  const std::string versionFile = m_strTempPath + "version.txt";
  // psql --version needs no connection, so this command has no header and no connection switches.
  int32_t rc = RunCommand("\"" + BatchQuoted(ToolPath("psql.exe")) + " --version > " + BatchQuoted(versionFile) + "\"");
  if (rc < 0) return rc;
  PLAT_TEXT_FILE* file = nullptr;
  if (PLAT_TextOpen(versionFile.c_str(), "r", &file) != 0) {
    KV_LOG_FAIL("Open file fail: %s", versionFile.c_str());
    return KV_E_FAIL;
  }
  // The extra byte stays zero, and strnlen below cuts the text at the first zero byte read.
  char buffer[1025] = {};
  size_t got = 0;
  size_t total = 0;
  // Up to 1024 characters: enough for the one line psql prints.
  while (total < sizeof buffer - 1 && PLAT_TextRead(file, buffer + total, sizeof buffer - 1 - total, &got) == 0 &&
         got > 0)
    total += got;
  (void)PLAT_TextClose(file);
  const std::string version = KV_ParsePsqlVersion(std::string(buffer, strnlen(buffer, total)));
  if (version.empty()) {
    // Nothing to compare with: the callers stop on a failed version query.
    KV_LOG_FAIL("Version not found: %s", versionFile.c_str());
    return KV_E_FAIL;
  }
  m_objDBInfo.m_strDBVersion = version;
  return KV_OK;
}

int32_t CPostgreSQLManager::RemoveBackupFile() { return KV_OK; }

int32_t CPostgreSQLManager::ExecuteSQLScript(std::string name, std::string& script) {
  const std::string sqlPath = m_strTempPath + name + ".sql";
  int32_t rc = CreateTmpFile(sqlPath, script);
  if (rc < 0) {
    KV_LOG_FAIL("CreateTmpFile fail: %X", rc);
    return KV_E_WRITE_SCRIPT;
  }
  // ON_ERROR_STOP: psql otherwise goes on after a failing statement and exits 0.
  const std::string batch = BatchHeader() + BatchQuoted(ToolPath("psql.exe")) + ConnectionSwitches() + " -d " +
                            DatabaseArgument() + " -v ON_ERROR_STOP=1 -f " + BatchQuoted(sqlPath) + " > " +
                            BatchQuoted(m_strTempPath + name + ".out") + "\n";
  return WriteAndRunBatch(name + ".bat", batch);
}

}  // namespace HLVN::KV9020::KVADMIN
