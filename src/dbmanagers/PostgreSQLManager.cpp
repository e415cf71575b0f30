#include "src/dbmanagers/PostgreSQLManager.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/Interrupt.h"
#include "platform/Path.h"
#include "platform/TextFile.h"
#include "support/BatchEscape.h"
#include "support/LogTrace.h"
#include "support/ResultCodes.h"

namespace HLVN::KV9020::KVADMIN {

namespace {

const char kDumpFileName[] = "KV9020.db";

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

}  // namespace

std::string KV_ParsePsqlVersion(const std::string& output) {
  const size_t first = output.find(' ');
  const size_t second = first == std::string::npos ? std::string::npos : output.find(' ', first + 1);
  if (second == std::string::npos) {
    std::string whole = output;
    if (!whole.empty() && whole.back() == '\n') whole.pop_back();
    if (!whole.empty() && whole.back() == '\r') whole.pop_back();
    return whole;
  }
  const size_t start = second + 1;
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
  return "@echo off\nset PGPASSWORD=" + KV_BatchEscapeBare(m_objDBInfo.m_strPassword) + "\n";
}

std::string CPostgreSQLManager::ConnectionSwitches() const {
  return " -h " + KV_BatchEscapeBare(m_objDBInfo.m_strHost) + " -p " + std::to_string(m_objDBInfo.m_nPort) +
         " -U " + KV_BatchEscapeBare(m_objDBInfo.m_strUserName);
}

std::string CPostgreSQLManager::DatabaseArgument() const {
  return KV_BatchEscapeBare(KV_PgDatabaseWord(m_objDBInfo.m_strDBName));
}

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
  // Uncompressed (-Z0): this runs while the service is stopped, and compressing at the
  // dump's own level on one core took most of that time. The export compresses the dump
  // when it packs it, after the service is back; a safety copy is local and short-lived.
  const std::string batch = BatchHeader() + BatchQuoted(ToolPath("pg_dump.exe")) + ConnectionSwitches() + " -Fc -Z0 " +
                            DatabaseArgument() + " > " + BatchQuoted(dump) + "\n";
  int32_t rc = WriteAndRunBatch("dump.bat", batch);
  if (rc < 0) return rc;
  if (!PLAT_Exists(dump.c_str())) {
    KV_LOG_FAIL("Could not find backup file: %s", dump.c_str());
    return KV_E_FAIL;
  }
  return KV_OK;
}

namespace {

const char kScriptFileName[] = "KV9020.sql";
const char kMarkPrefix[] = "pg-xact ";
// How long a server that went away mid-transaction gets to come back before the outcome
// of the commit is asked.
constexpr int32_t kCommitOutcomeWaitSeconds = 60;

bool Interrupted() { return PLAT_InterruptRequested() != 0; }

bool AllDigits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

std::string Qualified(const std::string& table) { return "public." + KV_QuotePgIdentifier(table); }

}  // namespace

int32_t CPostgreSQLManager::PrepareRestore(const std::string& directory) {
  m_strPreparedDir.clear();
  const std::string script = directory + kScriptFileName;
  // No connection switches: pg_restore only writes the dump's data out as text.
  const std::string batch = "@echo off\n" + BatchQuoted(ToolPath("pg_restore.exe")) + " -a -f " + BatchQuoted(script) +
                            " " + BatchQuoted(directory + kDumpFileName) + "\n";
  int32_t rc = WriteAndRunBatch("convert.bat", batch);
  if (rc < 0) return rc;

  std::set<std::string> tables;
  std::string name, reason;
  for (const CTableInfo& table : m_vecTableInfo) {
    (void)table.GetName(&name);
    tables.insert(name);
  }
  if ((rc = m_objScript.Scan(script, tables, &reason)) < 0) {
    if (rc == KV_E_DUMP_REFUSED) KV_LOG_FAIL("Dump refused: %s", reason.c_str());
    else KV_LOG_FAIL("Read file fail: %s", script.c_str());
    return rc;
  }
  // Every column the rows name must be one of the table's own.
  CPgSession session;
  if ((rc = session.Connect(m_objDBInfo)) < 0) return rc;
  for (const KV_PG_COPY_BLOCK& block : m_objScript.Blocks()) {
    std::vector<std::string> columns;
    if ((rc = session.QueryColumn("SELECT attname FROM pg_catalog.pg_attribute WHERE attrelid = "
                                  "pg_catalog.to_regclass($1) AND attnum > 0 AND NOT attisdropped",
                                  {Qualified(block.table)}, &columns)) < 0)
      return rc;
    const std::set<std::string> known(columns.begin(), columns.end());
    for (const std::string& column : block.columns) {
      if (!known.count(column)) {
        KV_LOG_FAIL("Dump refused: table %s has no column %s", block.table.c_str(), column.c_str());
        return KV_E_DUMP_REFUSED;
      }
    }
  }
  m_strPreparedDir = directory;
  return KV_OK;
}

int32_t CPostgreSQLManager::Prepared(const std::string& directory) {
  return m_strPreparedDir == directory ? KV_OK : PrepareRestore(directory);
}

int32_t CPostgreSQLManager::RunTransaction(IRestoreObserver* observer,
                                           const std::function<int32_t(CPgSession&)>& body) {
  CPgSession session;
  int32_t rc = session.Connect(m_objDBInfo);
  if (rc < 0) return rc;
  std::string mark;
  if ((rc = session.Exec("BEGIN")) < 0 ||
      (rc = session.QueryValue("SELECT txid_current()::text || ' ' || pg_backend_pid()::text", {}, &mark)) < 0)
    return rc;
  mark = kMarkPrefix + mark;
  if (observer && (rc = observer->BeforeChanges(mark)) < 0) return rc;
  if ((rc = body(session)) == KV_OK && Interrupted()) rc = KV_E_INTERRUPTED;
  if (rc < 0) {
    // Closing the connection discards the transaction even when ROLLBACK cannot be sent.
    (void)session.Exec("ROLLBACK");
    return rc;
  }
  if (session.Exec("COMMIT") == KV_OK) return KV_OK;
  if (session.Connected()) return KV_E_FAIL;
  // The connection broke during COMMIT: only the server knows whether it took effect.
  int32_t outcome = KV_RESTORE_UNKNOWN;
  if (WaitForServer(kCommitOutcomeWaitSeconds) && RestoreOutcome(mark, &outcome) == KV_OK &&
      outcome == KV_RESTORE_APPLIED) {
    KV_LOG_FAIL("COMMIT reply lost; the transaction was committed");
    return KV_OK;
  }
  return KV_E_FAIL;
}

int32_t CPostgreSQLManager::DeleteRows(CPgSession& session) const {
  std::string name, list;
  for (const CTableInfo& table : m_vecTableInfo) {
    (void)table.GetName(&name);
    list += (list.empty() ? "" : ", ") + Qualified(name);
  }
  // One TRUNCATE of every listed table: new empty files instead of marking each row
  // deleted, so the rows that follow go into fresh tables and indexes (and the old files
  // stay until COMMIT, so a rollback still has them). It is refused when a table outside
  // the list refers to one of them, or for a login that may not truncate; the rows are
  // then deleted one table at a time, last table first.
  if (list.empty()) return KV_OK;
  if (session.Exec("SAVEPOINT kv_empty") < 0) return KV_E_FAIL;
  if (session.Exec("TRUNCATE " + list) == KV_OK) return session.Exec("RELEASE SAVEPOINT kv_empty");
  KV_LOG_FAIL("TRUNCATE refused; the rows are deleted table by table");
  if (session.Exec("ROLLBACK TO SAVEPOINT kv_empty") < 0) return KV_E_FAIL;
  for (auto it = m_vecTableInfo.rbegin(); it != m_vecTableInfo.rend(); ++it) {
    (void)it->GetName(&name);
    if (session.Exec("DELETE FROM " + Qualified(name)) < 0) return KV_E_FAIL;
    if (Interrupted()) return KV_E_INTERRUPTED;
  }
  return KV_OK;
}

int32_t CPostgreSQLManager::LoadRows(CPgSession& session) const {
  if (session.Exec("SET client_encoding = '" + m_objScript.ClientEncoding() + "'") < 0) return KV_E_FAIL;
  std::string name;
  // The table list's order, so that rows referring to another table come after it.
  for (const CTableInfo& table : m_vecTableInfo) {
    (void)table.GetName(&name);
    for (const KV_PG_COPY_BLOCK& block : m_objScript.Blocks()) {
      if (block.table != name) continue;
      std::string columns;
      for (const std::string& column : block.columns)
        columns += (columns.empty() ? "" : ", ") + KV_QuotePgIdentifier(column);
      const int32_t rc = session.CopyIn("COPY " + Qualified(name) + " (" + columns + ") FROM STDIN",
                                        m_objScript.Path(), block.dataBegin, block.dataEnd, Interrupted);
      if (rc < 0) return rc;
    }
  }
  return KV_OK;
}

int32_t CPostgreSQLManager::ResetSequences(CPgSession& session) const {
  std::string name, seq, next;
  for (const CTableInfo& table : m_vecTableInfo) {
    (void)table.GetSeqField(&seq);
    if (seq.empty()) continue;
    (void)table.GetName(&name);
    bool empty = false;
    if (session.QueryValue("SELECT (max(" + KV_QuotePgIdentifier(seq) + ") + 1)::text FROM " + Qualified(name), {},
                           &next, &empty) < 0)
      return KV_E_FAIL;
    // An empty table leaves its sequence where it is. RESTART, unlike setval, is undone
    // with the transaction.
    if (empty) continue;
    if (!AllDigits(next) ||
        session.Exec("ALTER SEQUENCE " + Qualified(name + "_" + seq + "_seq") + " RESTART WITH " + next) < 0)
      return KV_E_FAIL;
  }
  return KV_OK;
}

int32_t CPostgreSQLManager::SwitchTriggers(CPgSession& session, const char* action, const char** which) const {
  std::string name;
  const auto all = [&](const char* kind) -> int32_t {
    for (const CTableInfo& table : m_vecTableInfo) {
      (void)table.GetName(&name);
      if (session.Exec("ALTER TABLE " + Qualified(name) + " " + action + " TRIGGER " + kind) < 0) return KV_E_FAIL;
    }
    return KV_OK;
  };
  if (*which) return all(*which);
  // Only a superuser may switch the foreign-key triggers; a login that owns the tables
  // switches its own triggers and lets the foreign keys check the rows.
  if (session.Exec("SAVEPOINT kv_triggers") < 0) return KV_E_FAIL;
  *which = "ALL";
  if (all("ALL") == KV_OK) return session.Exec("RELEASE SAVEPOINT kv_triggers");
  KV_LOG_FAIL("%s TRIGGER ALL refused; the user triggers only", action);
  *which = "USER";
  if (session.Exec("ROLLBACK TO SAVEPOINT kv_triggers") < 0) return KV_E_FAIL;
  return all("USER");
}

int32_t CPostgreSQLManager::UpdateGUIDs(CPgSession& session, const std::string& guid) const {
  std::string name;
  for (const CTableInfo& table : m_vecTableInfo) {
    if (table.IsIgnoreGUID()) continue;
    (void)table.GetName(&name);
    if (session.Exec("UPDATE " + Qualified(name) + " SET stationguid = $1", {guid}) < 0) return KV_E_FAIL;
  }
  return KV_OK;
}

int32_t CPostgreSQLManager::StampGUID(CPgSession& session, const std::string& guid) const {
  const char* which = nullptr;
  if (SwitchTriggers(session, "DISABLE", &which) < 0) {
    KV_LOG_FAIL("DisableTrigger fail: %X", KV_E_FAIL);
    return KV_E_FAIL;
  }
  if (UpdateGUIDs(session, guid) < 0) return KV_E_FAIL;
  if (SwitchTriggers(session, "ENABLE", &which) < 0) {
    KV_LOG_FAIL("EnableTrigger fail: %X", KV_E_FAIL);
    return KV_E_FAIL;
  }
  return KV_OK;
}

int32_t CPostgreSQLManager::CheckForeignKeys(CPgSession& session) const {
  std::vector<std::string> tables;
  std::string name;
  for (const CTableInfo& table : m_vecTableInfo) {
    (void)table.GetName(&name);
    tables.push_back(Qualified(name));
  }
  std::string array = "{";
  for (size_t i = 0; i < tables.size(); ++i) {
    array += (i ? "," : "") + std::string("\"");
    for (char c : tables[i]) array += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    array += "\"";
  }
  array += "}";
  // For each foreign key of a listed table, one query that finds a row whose key columns
  // are all set and match no row of the referenced table (MATCH SIMPLE, as the server's own
  // check reads it): the text is built by the server from its catalog, never from the dump.
  std::vector<std::string> checks;
  if (session.QueryColumn(
          "SELECT format('SELECT %L::text FROM ONLY %s x WHERE %s AND NOT EXISTS (SELECT 1 FROM ONLY %s y WHERE %s) "
          "LIMIT 1', c.conname, c.conrelid::regclass, "
          "(SELECT string_agg(format('x.%I IS NOT NULL', a.attname), ' AND ') FROM unnest(c.conkey) k(n) "
          "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.conrelid AND a.attnum = k.n), "
          "c.confrelid::regclass, "
          "(SELECT string_agg(format('y.%I = x.%I', pa.attname, ca.attname), ' AND ') "
          "FROM unnest(c.confkey, c.conkey) k(pn, cn) "
          "JOIN pg_catalog.pg_attribute pa ON pa.attrelid = c.confrelid AND pa.attnum = k.pn "
          "JOIN pg_catalog.pg_attribute ca ON ca.attrelid = c.conrelid AND ca.attnum = k.cn)) "
          "FROM pg_catalog.pg_constraint c WHERE c.contype = 'f' AND c.conrelid = ANY($1::regclass[])",
          {array}, &checks) < 0)
    return KV_E_FAIL;
  for (const std::string& check : checks) {
    // A row that breaks the key brings back the key's name.
    std::vector<std::string> broken;
    if (session.QueryColumn(check, {}, &broken) < 0) return KV_E_FAIL;
    if (!broken.empty()) {
      KV_LOG_FAIL("Restored rows break the foreign key %s", broken.front().c_str());
      return KV_E_FAIL;
    }
    if (Interrupted()) return KV_E_INTERRUPTED;
  }
  return KV_OK;
}

int32_t CPostgreSQLManager::ReplaceData(const std::string& directory, const std::string& guid,
                                        IRestoreObserver* observer) {
  int32_t rc = Prepared(directory);
  if (rc < 0) {
    KV_LOG_FAIL("DBManager PrepareRestore fail: %X", rc);
    return rc;
  }
  return RunTransaction(observer, [&](CPgSession& session) -> int32_t {
    int32_t r = DeleteRows(session);
    if (r < 0) {
      KV_LOG_FAIL("DBManager DeleteTables fail: %X", r);
      return r;
    }
    // The rows go in with the triggers off, as the server's own restore tool loads them:
    // a row-by-row foreign-key check costs more than the load. The keys are then checked
    // in one query each. A login that may switch only its own triggers keeps the checks.
    const char* which = nullptr;
    if (SwitchTriggers(session, "DISABLE", &which) < 0) {
      KV_LOG_FAIL("DisableTrigger fail: %X", KV_E_FAIL);
      return KV_E_FAIL;
    }
    if ((r = LoadRows(session)) < 0 || (r = ResetSequences(session)) < 0) {
      KV_LOG_FAIL("DBManager Restore fail: %X", r);
      return r;
    }
    if (!guid.empty() && (r = UpdateGUIDs(session, guid)) < 0) {
      KV_LOG_FAIL("DBManager UpdateStationGUID fail: %X", r);
      return r;
    }
    if (SwitchTriggers(session, "ENABLE", &which) < 0) {
      KV_LOG_FAIL("EnableTrigger fail: %X", KV_E_FAIL);
      return KV_E_FAIL;
    }
    if (strcmp(which, "ALL") == 0 && (r = CheckForeignKeys(session)) < 0) {
      KV_LOG_FAIL("DBManager Restore fail: %X", r);
      return r;
    }
    return KV_OK;
  });
}

int32_t CPostgreSQLManager::Restore_All(std::string directory) {
  int32_t rc = Prepared(directory);
  if (rc < 0) return rc;
  return RunTransaction(nullptr, [&](CPgSession& session) -> int32_t {
    int32_t r = DeleteRows(session);
    if (r == KV_OK) r = LoadRows(session);
    if (r == KV_OK) r = ResetSequences(session);
    // Whatever switched the triggers off before, the station gets them back.
    const char* which = nullptr;
    if (r == KV_OK) r = SwitchTriggers(session, "ENABLE", &which);
    return r;
  });
}

int32_t CPostgreSQLManager::Restore(std::string directory) {
  int32_t rc = Prepared(directory);
  if (rc < 0) return rc;
  return RunTransaction(nullptr, [&](CPgSession& session) -> int32_t {
    int32_t r = LoadRows(session);
    return r == KV_OK ? ResetSequences(session) : r;
  });
}

int32_t CPostgreSQLManager::DeleteTables() {
  return RunTransaction(nullptr, [&](CPgSession& session) -> int32_t { return DeleteRows(session); });
}

int32_t CPostgreSQLManager::UpdateStationGUID(std::string guid) {
  return RunTransaction(nullptr, [&](CPgSession& session) -> int32_t { return StampGUID(session, guid); });
}

int32_t CPostgreSQLManager::RestoreOutcome(const std::string& mark, int32_t* outcome) {
  *outcome = KV_RESTORE_UNKNOWN;
  const std::string rest = mark.compare(0, strlen(kMarkPrefix), kMarkPrefix) == 0 ? mark.substr(strlen(kMarkPrefix)) : "";
  const size_t blank = rest.find(' ');
  const std::string xid = rest.substr(0, blank);
  const std::string pid = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
  if (!AllDigits(xid) || !AllDigits(pid)) {
    KV_LOG_FAIL("Restore mark not understood: %s", mark.c_str());
    return KV_E_INVALID_ARG;
  }
  CPgSession session;
  int32_t rc = session.Connect(m_objDBInfo);
  if (rc < 0) return rc;
  for (int attempt = 0; attempt < 60; ++attempt) {
    std::string status;
    bool unknown = false;
    if ((rc = session.QueryValue("SELECT txid_status($1::bigint)", {xid}, &status, &unknown)) < 0) return rc;
    if (status == "committed") {
      *outcome = KV_RESTORE_APPLIED;
      return KV_OK;
    }
    // Aborted, or so old that the server no longer knows it: it never committed, since the
    // mark is written before the first change and COMMIT is only sent after.
    if (unknown || status == "aborted") {
      *outcome = KV_RESTORE_NOT_APPLIED;
      return KV_OK;
    }
    // Still in progress: its client is gone, so its backend is ended (it rolls back).
    if (attempt == 0 &&
        (rc = session.Exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid = $1::int AND "
                           "application_name = 'AdminUtility'",
                           {pid})) < 0)
      return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  KV_LOG_FAIL("Transaction %s still in progress", xid.c_str());
  return KV_E_TIMEOUT;
}

int32_t CPostgreSQLManager::CheckConnection(uint64_t* bytes) {
  *bytes = 0;
  CPgSession session;
  std::string size;
  int32_t rc = session.Connect(m_objDBInfo);
  if (rc == KV_OK) rc = session.QueryValue("SELECT pg_database_size(current_database())::text", {}, &size);
  if (rc < 0) return rc;
  *bytes = strtoull(size.c_str(), nullptr, 10);
  return KV_OK;
}

bool CPostgreSQLManager::WaitForServer(int32_t seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (true) {
    if (KV_PgServerReachable(m_objDBInfo)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

bool CPostgreSQLManager::RebuildsIndexOnline() const { return true; }

int32_t CPostgreSQLManager::RebuildIndex() {
  // The import rebuilds once the service is back: from version 12 on the server rebuilds
  // beside the old indexes (CONCURRENTLY) and the service works on meanwhile; an older one
  // holds each table's writers while its indexes are rebuilt.
  std::string version;
  CPgSession session;
  if (session.Connect(m_objDBInfo) < 0 || session.QueryValue("SHOW server_version_num", {}, &version) < 0)
    return KV_E_FAIL;
  session.Close();
  const bool concurrently = strtol(version.c_str(), nullptr, 10) >= 120000;
  std::string script = "SET client_min_messages = ERROR;\n";
  // A concurrent rebuild cut short (a killed run, a server restart) leaves its invalid
  // <index>_ccnew copy, or the replaced <index>_ccold, which writers keep updating and no
  // rebuild removes: the server's own advice is to drop them, as is done here first.
  if (concurrently)
    script += "SELECT format('DROP INDEX CONCURRENTLY IF EXISTS %I.%I', n.nspname, c.relname) FROM pg_index i "
              "JOIN pg_class c ON c.oid = i.indexrelid JOIN pg_namespace n ON n.oid = c.relnamespace "
              "WHERE NOT i.indisvalid AND c.relname ~ '_cc(new|old)[0-9]*$' AND pg_has_role(c.relowner, 'USAGE') "
              "AND n.nspname NOT IN ('pg_catalog', 'pg_toast', 'information_schema') \\gexec\n";
  script += "REINDEX database " + std::string(concurrently ? "CONCURRENTLY " : "") +
            KV_QuotePgIdentifier(m_objDBInfo.m_strDBName) + ";\n";
  int32_t rc = ExecuteSQLScript("RebuildIndex", script);
  if (rc < 0) {
    KV_LOG_FAIL("ExecuteSQLScript fail: RebuildIndex");
    return rc;
  }
  return KV_OK;
}

int32_t CPostgreSQLManager::GetDBVersion() {
  // Up to 1024 characters: enough for the one line psql prints.
  return QueryToolVersion("\"" + BatchQuoted(ToolPath("psql.exe")) + " --version > " + BatchQuoted(VersionFile()) + "\"",
                          std::string(), 1024, KV_ParsePsqlVersion);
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

std::string KV_PgDatabaseWord(const std::string& name) {
  if (name.find('=') == std::string::npos && !StartsWith(name, "postgresql://") && !StartsWith(name, "postgres://") &&
      !StartsWith(name, "-"))
    return name;
  std::string out = "dbname='";
  for (char c : name) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace HLVN::KV9020::KVADMIN
