// The table list, the script writer, the manager choice and the version parsers.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/Resource.h"
#include "src/dbmanagers/DBManagerInterface.h"
#include "src/dbmanagers/PostgreSQLManager.h"
#include "src/dbmanagers/SQLServerManager.h"
#include "tests/common/CapturedLog.h"
#include "tests/src/dbmanagers/DBManagerTestSupport.h"

using namespace HLVN::KV9020::KVADMIN;

namespace {

// One expected table entry: the name, the serial column ("" when the table has none) and the value
// IsIgnoreGUID must report.
struct ExpectedTable {
  const char* name;
  const char* seq;
  bool ignoreGUID;
};

// The station's tables in the order every per-table step follows.
const ExpectedTable kStationTables[] = {
    {"userinfo", "userid", false},       {"cameragranted", "", false},
    {"schetimecard", "timecardid", false}, {"schetimeframe", "timeframeid", false},
    {"recorddbinfo", "", false},         {"channelinfo", "channelid", false},
    {"scheevttimecard", "", false},      {"scheevtaction", "", false},
    {"scherectimeframe", "", false},     {"schebaktimecard", "", false},
    {"schereccamlist", "", false},       {"scheevttrigger", "", false},
    {"schetimeinterval", "", false},     {"schedayentryinfo", "", false},
    {"recordpath", "recpathid", false},  {"scherecexteventlist", "", false},
    {"camcfgdescinfo", "descid", false}, {"camcfgsettingstock", "", false},
    {"camcfgtemplatemap", "templateid", false}, {"camcfgtemplatexml", "", false},
    {"cameramng", "camid", false},       {"channellastbackuptimerecord", "", false},
    {"emapinfo", "emapid", false},       {"layoutdescset", "", false},
    {"layoutmapset", "", false},         {"limitation", "", false},
    {"loginfo", "loginfoid", false},     {"loginhistory", "loginid", false},
    {"logparam", "", false},             {"nasserver", "nasserverid", false},
    {"prioritycommand", "cmdid", false}, {"recordingcfg", "reccfgid", false},
    {"relaycmd", "relaylogid", false},   {"smtpserver", "id", false},
    {"stationcfgint", "", false},        {"stationcfgstr", "", false},
    {"stationrevision", "", false},      {"substation", "", false},
    {"userhistory", "uhid", false},      {"didorefname", "", false},
    {"gsmmodem", "id", false},           {"shortmessagestore", "id", false},
    {"substationgranted", "", false},    {"storageinfo", "", true},
    {"matrixrecipientmng", "id", false},
};

// A PostgreSQL record whose tool path has no trailing separator; the record test below shows how
// the constructor completes it.
CDBInfo PgRecord() {
  CDBInfo info;
  info.m_nDBType = KV_DB_POSTGRESQL;
  info.m_strToolPath = "/opt/pg/bin";
  return info;
}

// Resets resource overrides after each test, so that XML resource 101 as replaced by one test
// cannot change what a later test's Initial reads. Take is called before each checked step, so
// only that step's log output is examined.
class TableListTest : public ::testing::Test {
 protected:
  void TearDown() override { PLAT_TestResetResources(); }

  kvtest::CapturedLog m_objLog;
};

// With no override, Initial reads the embedded list. Every entry must match kStationTables by
// position, so adding or reordering a table there needs the same change in kStationTables. The "#"
// printed in a failure message is the 1-based position.
TEST_F(TableListTest, EmbeddedListHasTheStationTablesInOrder) {
  CPostgreSQLManager manager(PgRecord(), "/tmp/");
  ASSERT_RC_OK(manager.Initial());
  const auto& tables = manager.GetTableList();
  ASSERT_EQ(tables.size(), std::size(kStationTables));
  for (size_t i = 0; i < tables.size(); ++i) {
    std::string name, seq;
    EXPECT_RC_OK(tables[i].GetName(&name));
    EXPECT_RC_OK(tables[i].GetSeqField(&seq));
    EXPECT_EQ(name, kStationTables[i].name) << "#" << i + 1;
    EXPECT_EQ(seq, kStationTables[i].seq) << name;
    EXPECT_EQ(tables[i].IsIgnoreGUID(), kStationTables[i].ignoreGUID) << name;
  }
}

// One document given in place of the XML resource, with the code Initial must return and the
// tables it must leave. A null name stands for the 120-character name cut to 96.
struct DocumentCase {
  const char* label;
  std::string document;
  int32_t rc;
  std::vector<ExpectedTable> tables;
};

// "TRUE" and "1" set the flag, while "false" or no attribute clear it, and a missing SeqField
// reads as "". No table, a nameless table, another root element or unclosed XML all give
// KV_E_TABLE_LIST with an empty list, so a failed parse leaves no partial list behind.
TEST_F(TableListTest, DocumentsAreReadAsDescribed) {
  const std::string longName(120, 'n');
  const DocumentCase cases[] = {
      {"flag forms and a missing serial column",
       "<TableList><TableInfo><Name ignoreGUID=\"TRUE\">a</Name></TableInfo>"
       "<TableInfo><Name ignoreGUID=\"false\">b</Name><SeqField>bid</SeqField></TableInfo>"
       "<TableInfo><Name ignoreGUID=\"1\">c</Name><SeqField>cid</SeqField></TableInfo>"
       "<TableInfo><Name>d</Name></TableInfo></TableList>",
       0,
       {{"a", "", true}, {"b", "bid", false}, {"c", "cid", true}, {"d", "", false}}},
      {"a name longer than its field keeps 96 characters",
       "<TableList><TableInfo><Name>" + longName + "</Name><SeqField>id</SeqField></TableInfo></TableList>", 0,
       {{nullptr, "id", false}}},
      {"no table", "<TableList></TableList>", KV_E_TABLE_LIST, {}},
      {"a table without name", "<TableList><TableInfo><SeqField>x</SeqField></TableInfo></TableList>",
       KV_E_TABLE_LIST, {}},
      {"another document", "<FileList><TableInfo><Name>a</Name></TableInfo></FileList>", KV_E_TABLE_LIST, {}},
      {"broken XML", "<TableList><TableInfo><Name>a</Name></TableInfo>", KV_E_TABLE_LIST, {}},
  };
  for (const DocumentCase& tc : cases) {
    SCOPED_TRACE(tc.label);
    m_objLog.Take();
    // tc.document outlives the manager built below, so the data handed to the override stays valid
    // while Initial reads it.
    PLAT_TestOverrideResource("XML", 101, tc.document.data(), tc.document.size());
    CPostgreSQLManager manager(PgRecord(), "/tmp/");
    EXPECT_RC(manager.Initial(), tc.rc);
    const auto& tables = manager.GetTableList();
    // Stops the case before the loop indexes past the shorter list.
    ASSERT_EQ(tables.size(), tc.tables.size());
    for (size_t i = 0; i < tables.size(); ++i) {
      std::string name, seq;
      (void)tables[i].GetName(&name);
      (void)tables[i].GetSeqField(&seq);
      // The long-name case: 120 'n' characters must come back as longName.substr(0, 96).
      EXPECT_EQ(name, tc.tables[i].name ? std::string(tc.tables[i].name) : longName.substr(0, 96));
      EXPECT_EQ(seq, tc.tables[i].seq);
      EXPECT_EQ(tables[i].IsIgnoreGUID(), tc.tables[i].ignoreGUID) << name;
    }
    // Only failing documents must log the parser failure; succeeding cases make no claim about the
    // log.
    if (tc.rc != 0) {
      EXPECT_TRUE(kvtest::Contains(m_objLog.Take(), "InitGXParserAndParseFile fail: "));
    }
  }
}

// A null, zero-length resource counts as absent. Initial fails at the lookup ("FindResource fail")
// rather than at parsing, with the same KV_E_TABLE_LIST. The SQL Server manager, built from a
// default record, reports this the same way.
TEST_F(TableListTest, MissingDocumentFailsWithItsOwnCode) {
  PLAT_TestOverrideResource("XML", 101, nullptr, 0);
  CSQLServerManager manager(CDBInfo(), "/tmp/");
  EXPECT_RC(manager.Initial(), KV_E_TABLE_LIST);
  EXPECT_TRUE(manager.GetTableList().empty());
  EXPECT_TRUE(kvtest::Contains(m_objLog.Take(), "FindResource fail"));
}

// The file starts out longer than the new content, so the exact match proves the old bytes are
// gone. Each "\n" is written as "\r\n".
TEST(CreateTmpFileTest, WritesTextModeAndReportsAMissingFolder) {
  kvtest::TempDir dir;
  const std::string path = dir / "script.sql";
  kvtest::WriteFileBytes(path, "an older and longer content");
  ASSERT_RC_OK(CreateTmpFile(path, "line one\nline two\n"));
  EXPECT_EQ(kvtest::ReadFileBytes(path), "line one\r\nline two\r\n");
  // Batch files carry the password: owner-only, whatever the folder's mode.
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Compares only the permission bits, ignoring the file-type bits in st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link planted at the name is replaced, and what it points at is left alone.
  const std::string victim = dir / "victim";
  kvtest::WriteFileBytes(victim, "victim");
  const std::string linked = dir / "linked.bat";
  // The name is a link to another file. Afterwards the target keeps its bytes and the name holds
  // the new content, so CreateTmpFile writes a new file rather than following the link.
  ASSERT_EQ(symlink(victim.c_str(), linked.c_str()), 0);
  ASSERT_RC_OK(CreateTmpFile(linked, "echo\n"));
  EXPECT_EQ(kvtest::ReadFileBytes(victim), "victim");
  EXPECT_EQ(kvtest::ReadFileBytes(linked), "echo\r\n");

  // The log is captured only from here, so only the failed write's message is checked.
  kvtest::CapturedLog log;
  const std::string missing = dir / "no/such/folder.bat";
  EXPECT_RC(CreateTmpFile(missing, "x"), KV_E_FAIL);
  EXPECT_TRUE(kvtest::Contains(log.Text(), "Write file fail: " + missing));
}

// An absent path also returns success, so callers can clear leftovers without checking whether
// they exist first.
TEST(RemoveFileIfExistsTest, RemovesPresentFilesAndIgnoresAbsentOnes) {
  kvtest::TempDir dir;
  const std::string path = dir / "dump.bat";
  EXPECT_RC_OK(RemoveFileIfExists(path));
  kvtest::WriteFileBytes(path, "@echo off\r\n");
  EXPECT_RC_OK(RemoveFileIfExists(path));
  EXPECT_FALSE(kvtest::FileExists(path));
}

// Only KV_DB_POSTGRESQL selects the PostgreSQL manager. SQL Server, 0 and the unknown 7 all get
// the SQL Server manager, never null, and the temp path is kept as given, trailing separator
// included.
TEST(CreateDBManagerTest, ChoosesByDatabaseType) {
  struct Case {
    int32_t type;
    bool postgres;
  } cases[] = {{KV_DB_POSTGRESQL, true}, {KV_DB_SQLSERVER, false}, {0, false}, {7, false}};
  for (const Case& tc : cases) {
    CDBInfo info;
    info.m_nDBType = tc.type;
    std::unique_ptr<IDBManager> manager(CreateDBManager(info, "/work/DB_Temp/"));
    ASSERT_TRUE(manager) << tc.type;
    EXPECT_EQ(dynamic_cast<CPostgreSQLManager*>(manager.get()) != nullptr, tc.postgres) << tc.type;
    EXPECT_EQ(dynamic_cast<CSQLServerManager*>(manager.get()) != nullptr, !tc.postgres) << tc.type;
    EXPECT_EQ(manager->GetTempPath(), "/work/DB_Temp/");
  }
}

// The PostgreSQL constructor adds "/" only when the path lacks one, and an empty path stays empty,
// so it never becomes "/".
TEST(PostgreSQLManagerRecordTest, ToolPathEndsWithASeparatorAndRecordsRoundTrip) {
  struct Case {
    const char* given;
    const char* kept;
  } cases[] = {{"/usr/lib/postgresql/15/bin", "/usr/lib/postgresql/15/bin/"},
               {"/usr/lib/postgresql/15/bin/", "/usr/lib/postgresql/15/bin/"},
               {"", ""}};
  for (const Case& tc : cases) {
    CDBInfo info = PgRecord();
    info.m_strToolPath = tc.given;
    CPostgreSQLManager manager(info, "/tmp/");
    CDBInfo out;
    ASSERT_RC_OK(manager.GetDBInfo(&out));
    EXPECT_EQ(out.m_strToolPath, tc.kept) << tc.given;
  }
  // SQL Server keeps the client's path as recorded; SetDBInfo replaces every field.
  CDBInfo sql;
  sql.m_nDBType = KV_DB_SQLSERVER;
  sql.m_strToolPath = "/opt/mssql-tools/bin/sqlcmd";
  CSQLServerManager manager(sql, "/tmp/");
  CDBInfo replaced;
  replaced.m_nDBType = KV_DB_SQLSERVER;
  replaced.m_strHost = "backup-host";
  replaced.m_nPort = 1433;
  replaced.m_strUserName = "sa";
  replaced.m_nAuthType = KV_AUTH_WINDOWS;
  ASSERT_RC_OK(manager.SetDBInfo(replaced));
  CDBInfo out;
  ASSERT_RC_OK(manager.GetDBInfo(&out));
  // The replacement record had no tool path, so the earlier one is gone: SetDBInfo does not merge
  // the records.
  EXPECT_EQ(out.m_strToolPath, "");
  EXPECT_EQ(out.m_strHost, "backup-host");
  EXPECT_EQ(out.m_nPort, 1433);
  EXPECT_EQ(out.m_nAuthType, KV_AUTH_WINDOWS);
}

// The expected values require the token after the second space, up to the next space or line
// break. With fewer than two spaces, the whole line without its break comes back. Example: "psql
// (PostgreSQL) 15.18 (Debian …)" gives "15.18", "one space\n" gives "one space" and "" gives "".
TEST(VersionParseTest, PsqlOutput) {
  const std::pair<const char*, const char*> cases[] = {
      {"psql (PostgreSQL) 8.3.7\n", "8.3.7"},
      {"psql (PostgreSQL) 9.0.4\n", "9.0.4"},
      {"psql (PostgreSQL) 15.18 (Debian 15.18-0+deb12u1)\n", "15.18"},
      {"psql (PostgreSQL) 15.10", "15.10"},
      {"nospaces\n", "nospaces"},
      {"one space\n", "one space"},
      {"", ""},
  };
  for (const auto& [output, version] : cases) EXPECT_EQ(KV_ParsePsqlVersion(output), version) << output;
}

// The expected values require keeping at most the first ten characters before the line break, then
// dropping leading blanks. Example: " 10.50.1234.5" is cut to " 10.50.123", giving "10.50.123",
// and "9.00.1234.00" keeps "9.00.1234." with its trailing dot.
TEST(VersionParseTest, SqlServerOutput) {
  const std::pair<const char*, const char*> cases[] = {
      {" 9.00.1234.00\n", "9.00.1234"},
      {"9.00.1234.00\n", "9.00.1234."},
      {" 10.50.1234.5\n", "10.50.123"},
      {" 8.00.2039\n", "8.00.2039"},
      {"8.0\n", "8.0"},
      {"", ""},
  };
  for (const auto& [output, version] : cases) EXPECT_EQ(KV_ParseSqlServerVersion(output), version) << output;
}

}  // namespace
