/*
 * Base behaviour of the database managers and the helpers they share. Initial fills the table list
 * from an embedded XML document. The record copy and working directory are set at construction and
 * reached through the accessors. The optional virtuals have defaults here that report success or
 * "unknown". Commands go through the platform command line, with the password-free text used in
 * the log, and scripts are written as owner-only text files that replace any file at their path.
 * CreateDBManager picks the concrete manager from the record's type.
 */
#include "src/dbmanagers/DBManagerInterface.h"

#include <cstring>
#include <new>

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/ReplaceFile.h"
#include "platform/TextFile.h"
#include "src/dbmanagers/PostgreSQLManager.h"
#include "src/dbmanagers/SQLServerManager.h"
#include "support/BatchEscape.h"
#include "support/Bramble.h"
#include "support/LogTrace.h"
#include "support/ResultCodes.h"
#include "xml/EmbeddedDocument.h"
#include "xml/GXDocumentLists.h"
#include "xml/GenericXmlParser.h"

namespace HLVN::KV9020::KVADMIN {

namespace {
// Identifier of the embedded table-list document.
constexpr int32_t kTableListResourceId = 101;
}  // namespace

IDBManager::IDBManager(const CDBInfo& dbInfo, const std::string& tempPath)
    : m_objDBInfo(dbInfo), m_strTempPath(tempPath) {}

IDBManager::~IDBManager() = default;

int32_t IDBManager::Initial() {
  GX_PARSER* parser = nullptr;
  void* structure = nullptr;
  // On a negative bind result the function returns at once; only the later paths release the
  // parser.
  if (GX_BindEmbeddedDocument(kTableListResourceId, g_gxTableListDesc, &parser, &structure) < 0)
    return KV_E_TABLE_LIST;
  const GX_TABLE_LIST_DOC* list = static_cast<const GX_TABLE_LIST_DOC*>(structure);
  if (!list) {
    // Another document element: nothing matched, so there is no list.
    KV_LOG_FAIL("InitGXParserAndParseFile fail: %X", KV_E_TABLE_LIST);
    (void)GenericXmlParser_Release(&parser);
    return KV_E_TABLE_LIST;
  }
  // Entries are appended to whatever the list already holds; it is not cleared first.
  for (int32_t i = 0; i < list->arrTableInfo.nCount; ++i) {
    const GX_TABLE_INFO_ITEM& item = list->arrTableInfo.pItems[i];
    // Name and sequence field are copied into owned strings before the parser is released below.
    m_vecTableInfo.emplace_back(std::string(item.szName), std::string(item.szSeqField), item.bIgnoreGUID != 0);
  }
  (void)GenericXmlParser_Release(&parser);
  return KV_OK;
}

int32_t IDBManager::GetDBInfo(CDBInfo* dbInfo) const {
  *dbInfo = m_objDBInfo;
  return KV_OK;
}

int32_t IDBManager::SetDBInfo(const CDBInfo& dbInfo) {
  m_objDBInfo = dbInfo;
  return KV_OK;
}

bool IDBManager::RebuildsIndexOnline() const { return false; }

int32_t IDBManager::QueryToolVersion(const std::string& command, const std::string& loggedCommand, size_t maxChars,
                                     std::string (*parse)(const std::string& output)) {
  // A negative code from the command is returned unchanged, and the version file is not opened.
  int32_t rc = RunCommand(command, loggedCommand);
  if (rc < 0) return rc;
  const std::string versionFile = VersionFile();
  PLAT_TEXT_FILE* file = nullptr;
  if (PLAT_TextOpen(versionFile.c_str(), "r", &file) != 0) {
    KV_LOG_FAIL("Open file fail: %s", versionFile.c_str());
    return KV_E_FAIL;
  }
  // Reads until maxChars characters are in, a read fails, or a read returns nothing.
  std::string text(maxChars, '\0');
  size_t total = 0, got = 0;
  while (total < maxChars && PLAT_TextRead(file, &text[total], maxChars - total, &got) == 0 && got > 0) total += got;
  (void)PLAT_TextClose(file);
  // Cut at the first zero byte within what was read: if "abc\0de" was read, the text is "abc".
  text.resize(strnlen(text.c_str(), total));
  const std::string version = parse(text);
  if (version.empty()) {
    // Nothing to compare with: the callers stop on a failed version query.
    KV_LOG_FAIL("Version not found: %s", versionFile.c_str());
    return KV_E_FAIL;
  }
  // The stored version changes only when the parse gave a non-empty result.
  m_objDBInfo.m_strDBVersion = version;
  return KV_OK;
}

int32_t IDBManager::PrepareRestore(const std::string&) { return KV_OK; }

int32_t IDBManager::ReplaceData(const std::string& directory, const std::string& guid, IRestoreObserver* observer) {
  // The base manager has no name for its change and passes an empty mark. A negative answer stops
  // before any table is touched.
  int32_t rc = observer ? observer->BeforeChanges(std::string()) : KV_OK;
  if (rc < 0) return rc;
  if ((rc = DeleteTables()) < 0) {
    KV_LOG_FAIL("DBManager DeleteTables fail: %X", rc);
    return rc;
  }
  if ((rc = Restore(directory)) < 0) {
    KV_LOG_FAIL("DBManager Restore fail: %X", rc);
    return rc;
  }
  // An empty guid skips the stamping step.
  if (!guid.empty() && (rc = UpdateStationGUID(guid)) < 0) {
    KV_LOG_FAIL("DBManager UpdateStationGUID fail: %X", rc);
    return rc;
  }
  return KV_OK;
}

int32_t IDBManager::RestoreOutcome(const std::string&, int32_t* outcome) {
  *outcome = KV_RESTORE_UNKNOWN;
  return KV_OK;
}

bool IDBManager::WaitForServer(int32_t) { return true; }

int32_t IDBManager::CheckConnection(uint64_t* bytes) {
  *bytes = 0;
  return KV_OK;
}

// Any non-zero status counts as failure. The masked text replaces the real command in the log only
// when one was given.
int32_t IDBManager::RunCommand(const std::string& command, const std::string& loggedCommand) const {
  int32_t status = PLAT_RunCommandLine(command);
  if (status != 0) {
    KV_LOG_FAIL("system fail: %s", (loggedCommand.empty() ? command : loggedCommand).c_str());
    return KV_E_FAIL;
  }
  return KV_OK;
}

int32_t IDBManager::RunBatchFile(const std::string& path) const {
  // The path is quoted and escaped as BatchQuoted does. The removal's result is discarded, so the
  // command's result is what returns.
  int32_t rc = RunCommand("\"" + KV_BatchEscapeQuoted(path) + "\"");
  (void)RemoveFileIfExists(path);
  return rc;
}

int32_t CreateTmpFile(const std::string& path, const std::string& content) {
  // Owner-only whatever the folder allows (batch files carry the password), and replaced
  // whole, never written through a link planted at the name.
  const std::string bytes = PLAT_ToTextMode(content);
  // Mode 0600: readable and writable by the owner only.
  if (PLAT_ReplaceFileWith(path.c_str(), bytes.data(), bytes.size(), 0600) != 0) {
    KV_LOG_FAIL("Write file fail: %s", path.c_str());
    return KV_E_FAIL;
  }
  return KV_OK;
}

int32_t RemoveFileIfExists(const std::string& path) {
  // A missing file counts as success.
  if (!PLAT_Exists(path.c_str())) return KV_OK;
  return BRAMBLE_RemoveFile(path.c_str());
}

IDBManager* CreateDBManager(const CDBInfo& dbInfo, const std::string& tempPath) {
  // nothrow new gives null on allocation failure. Type 1 selects PostgreSQL; every other value
  // selects SQL Server.
  if (dbInfo.m_nDBType == KV_DB_POSTGRESQL) return new (std::nothrow) CPostgreSQLManager(dbInfo, tempPath);
  return new (std::nothrow) CSQLServerManager(dbInfo, tempPath);
}

std::string IDBManager::StationGUIDScript(const std::string& guid,
                                          const std::function<std::string(const std::string&)>& tableName) const {
  std::string script, name;
  // The literal is built once and used in every statement.
  const std::string value = SqlLiteral(guid);
  for (const CTableInfo& table : m_vecTableInfo) {
    if (table.IsIgnoreGUID()) continue;
    (void)table.GetName(&name);
    script += "UPDATE " + tableName(name) + " SET StationGUID = " + value + ";\n";
  }
  return script;
}

// The same quoting RunBatchFile applies to a batch file's path.
std::string BatchQuoted(const std::string& path) { return "\"" + KV_BatchEscapeQuoted(path) + "\""; }

std::string SqlLiteral(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    // Each single quote is written twice, so it's becomes 'it''s'.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

}  // namespace HLVN::KV9020::KVADMIN
