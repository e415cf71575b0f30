// The PostgreSQL manager against a real PostgreSQL 15 server holding a station database,
// with the real pg_dump, pg_restore and psql run through the real kvcmd.
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>

#include "src/dbmanagers/PostgreSQLManager.h"
#include "tests/common/CapturedLog.h"
#include "tests/common/StationDb.h"
#include "tests/src/dbmanagers/DBManagerTestSupport.h"

using namespace HLVN::KV9020::KVADMIN;
using kvtest::Contains;

namespace {

// Shared by every test in the file. StationEnvironment creates it once before the first test and
// deletes it after the last, so tests only borrow it and must never free it.
kvtest::StationDb* g_pStation = nullptr;

// A gtest global environment that starts one station database for the whole test binary. It also
// sets COMSPEC to kvcmd, so every batch file the managers launch runs through it.
class StationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Set before any manager exists, so the very first command a manager starts already goes
    // through kvcmd.
    setenv("COMSPEC", kvtest::KvcmdPath().c_str(), 1);
    g_pStation = new kvtest::StationDb;
    std::string error;
    // The text Start wrote into error is appended to the failure message.
    ASSERT_TRUE(g_pStation->Start(&error)) << error;
  }
  void TearDown() override {
    delete g_pStation;
    g_pStation = nullptr;
  }
};
// Registered during static initialisation, so gtest owns the environment and runs its SetUp before
// any test. The pointer is kept only so the call has somewhere to go.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new StationEnvironment);

// The identifier given to target databases. UpdateStationGUID later rewrites their stationguid
// columns to this value.
const char kTargetGuid[] = "{11111111-2222-4333-8444-555555555555}";

// Every test starts from a reset station database, with fresh DB_Temp/ and BackupFiles/ folders
// inside its own temporary directory.
class PgManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g_pStation, nullptr);
    std::string error;
    // Resetting before each test keeps deleted rows, added rows or disabled triggers from one test
    // out of the next.
    ASSERT_TRUE(g_pStation->Reset(&error)) << error;
    // Both paths end in '/' because file names are appended directly, e.g. m_strDir + "KV9020.db".
    m_strTmp = m_objWork / "DB_Temp/";
    m_strDir = m_objWork / "BackupFiles/";
    kvtest::MakeDirs(m_strTmp);
    kvtest::MakeDirs(m_strDir);
    // Throws away anything logged during setup, so a test's later Take() shows only its own calls.
    m_objLog.Take();
  }

  // Returns the station's own connection record. A non-empty argument replaces only the database
  // name; an empty one keeps the station database.
  CDBInfo Record(const std::string& database = "") const {
    CDBInfo info;
    g_pStation->FillDBInfo(&info);
    if (!database.empty()) info.m_strDBName = database;
    return info;
  }

  // Builds a manager whose working folder is m_strTmp. A failed Initial() is recorded as a
  // nonfatal failure, but the manager is still returned.
  std::unique_ptr<CPostgreSQLManager> Manager(const CDBInfo& info) const {
    auto manager = std::make_unique<CPostgreSQLManager>(info, m_strTmp);
    EXPECT_RC_OK(manager->Initial());
    return manager;
  }

  // "table:md5 of its rows" for every station table, one line each.
  static std::string Digest(const std::string& database) {
    // Builds one UNION ALL query with one row per table. Each row sorts the table's rows as text,
    // joins them with '|' and hashes the result, so row order on disk does not change the digest.
    // coalesce gives an empty table the hash of '' instead of null.
    std::string sql;
    for (const std::string& table : Tables()) {
      if (!sql.empty()) sql += " UNION ALL ";
      sql += "SELECT '" + table + ":' || (SELECT md5(coalesce(string_agg(x::text, '|' ORDER BY x::text), '')) FROM " +
             table + " x)";
    }
    return g_pStation->Query(sql, database);
  }

  // Builds "SELECT 0 + (SELECT count(*) FROM a) + (SELECT count(*) FROM b) ...". The leading 0
  // means no separator check is needed, and a result of "0" means every table is empty.
  static std::string TotalRows(const std::string& database) {
    std::string sql = "SELECT 0";
    for (const std::string& table : Tables()) sql += " + (SELECT count(*) FROM " + table + ")";
    return g_pStation->Query(sql, database);
  }

  // Takes the table list from a manager built on an empty CDBInfo with "/" as its folder. The
  // tests therefore cover exactly the tables the manager itself handles, and Initial() must
  // succeed before GetTableList is read.
  static std::vector<std::string> Tables() {
    CPostgreSQLManager manager(CDBInfo(), "/");
    EXPECT_RC_OK(manager.Initial());
    std::vector<std::string> names;
    for (const CTableInfo& table : manager.GetTableList()) {
      std::string name;
      (void)table.GetName(&name);
      names.push_back(name);
    }
    return names;
  }

  // Triggers, foreign-key ones included, that are not enabled.
  static std::string DisabledTriggers(const std::string& database) {
    // In pg_trigger, tgenabled 'O' means the trigger fires normally. Every other value is counted,
    // internal constraint triggers included.
    return g_pStation->Query("SELECT count(*) FROM pg_trigger WHERE tgenabled <> 'O'", database);
  }

  // Take() returns what has been logged so far and empties it. Calling Take() and ignoring the
  // result is how tests discard earlier messages.
  kvtest::CapturedLog m_objLog;
  // A separate temporary directory per test. DB_Temp/ and BackupFiles/ are created inside it.
  kvtest::TempDir m_objWork;
  std::string m_strTmp, m_strDir;
};

// Export needs psql, pg_dump and pg_restore. Import needs psql and pg_restore only, so a missing
// pg_dump is not an error in import mode.
TEST_F(PgManagerTest, VerifyToolLooksForTheToolsOfTheMode) {
  struct Case {
    std::vector<const char*> tools;
    int32_t mode;
    const char* missing;  // null: all there
  } cases[] = {
      {{"psql", "pg_dump", "pg_restore"}, KV_VERIFY_EXPORT, nullptr},
      {{"psql", "pg_restore"}, KV_VERIFY_EXPORT, "pg_dump.exe"},
      {{"psql", "pg_restore"}, KV_VERIFY_IMPORT, nullptr},
      {{"psql", "pg_dump"}, KV_VERIFY_IMPORT, "pg_restore.exe"},
      {{"pg_dump", "pg_restore"}, KV_VERIFY_EXPORT, "psql.exe"},
      {{"pg_dump", "pg_restore.exe"}, KV_VERIFY_IMPORT, "psql.exe"},
  };
  // Each case gets a new tool folder, so files written for one case never satisfy a later one.
  for (const Case& tc : cases) {
    kvtest::TempDir bin;
    // The tool files are empty: VerifyTool only checks that they exist and never runs them.
    for (const char* tool : tc.tools) kvtest::WriteFileBytes(bin / tool, "");
    CDBInfo info = Record();
    info.m_strToolPath = bin.path();
    CPostgreSQLManager manager(info, m_strTmp);
    // Clears the log before each call so the message check below sees only this case.
    m_objLog.Take();
    if (!tc.missing) {
      EXPECT_RC_OK(manager.VerifyTool(tc.mode));
      continue;
    }
    EXPECT_RC(manager.VerifyTool(tc.mode), KV_E_FAIL) << tc.missing;
    const std::string log = m_objLog.Take();
    // Expected form: "Could not find psql.exe: <bin>/psql.exe", i.e. the tool name followed by the
    // full path made from the folder and that name.
    EXPECT_TRUE(Contains(log, std::string("Could not find ") + tc.missing + ": " + bin.path() + "/" + tc.missing))
        << log;
  }
  // Last of all, the station's real tool folder must pass in both modes.
  auto real = Manager(Record());
  EXPECT_RC_OK(real->VerifyTool(KV_VERIFY_EXPORT));
  EXPECT_RC_OK(real->VerifyTool(KV_VERIFY_IMPORT));
}

// The import path: the other station's export replaces this station's data, which then
// carries this station's identifier.
TEST_F(PgManagerTest, ExportRestoresIntoAnotherStation) {
  std::string error;
  ASSERT_TRUE(g_pStation->CreateDatabase("kvtarget", kTargetGuid, true, &error)) << error;
  // The target's own history went further: its sequences are ahead of the export's rows.
  ASSERT_EQ(g_pStation->Psql("INSERT INTO userinfo (stationguid, username) VALUES ('x', 'local'); "
                             "SELECT setval('userinfo_userid_seq', 500); SELECT setval('cameramng_camid_seq', 90);",
                             "kvtarget")
                .exitCode,
            0);
  // Taken before the backup, so the restored copy is compared with the source exactly as it was
  // exported.
  const std::string sourceDigest = Digest(g_pStation->database());

  auto source = Manager(Record());
  ASSERT_RC_OK(source->Backup(m_strDir));
  // "PGDMP" is the signature at the start of a pg_dump custom-format archive, which shows Backup
  // wrote a dump rather than SQL text.
  EXPECT_EQ(kvtest::ReadFileBytes(m_strDir + "KV9020.db").substr(0, 5), "PGDMP");

  auto target = Manager(Record("kvtarget"));
  // Empties every station table, including the 'local' row inserted above. The row total proves
  // the restore starts from nothing.
  ASSERT_RC_OK(target->DeleteTables());
  EXPECT_EQ(TotalRows("kvtarget"), "0");

  ASSERT_RC_OK(target->Restore(m_strDir));
  EXPECT_EQ(Digest("kvtarget"), sourceDigest);
  // Every sequence continues after its column's largest value, so new rows get fresh numbers.
  for (const CTableInfo& table : target->GetTableList()) {
    std::string name, seq;
    (void)table.GetName(&name);
    (void)table.GetSeqField(&seq);
    // Tables without a sequence field, or still empty after the restore, are skipped. With no
    // rows, max() is null and the comparison could never give "t".
    if (seq.empty() || g_pStation->Query("SELECT count(*) FROM " + name, "kvtarget") == "0") continue;
    // When is_called is true the next value is last_value + 1, otherwise last_value itself. Either
    // way it must equal max + 1; a largest camid of 4 gives 5.
    EXPECT_EQ(g_pStation->Query("SELECT (SELECT CASE WHEN is_called THEN last_value + 1 ELSE last_value END FROM " +
                                    name + "_" + seq + "_seq) = (SELECT max(" + seq + ") + 1 FROM " + name + ")",
                                "kvtarget"),
              "t")
        << name;
  }
  EXPECT_EQ(g_pStation->Query("INSERT INTO cameramng (camname, stationguid, camip) VALUES ('new', 'g', '127.0.0.1') "
                              "RETURNING camid",
                              "kvtarget"),
            "5");

  ASSERT_RC_OK(target->UpdateStationGUID(kTargetGuid));
  for (const std::string& table : Tables()) {
    // storageinfo is left out of the check because its rows are not expected to carry the new
    // identifier.
    if (table == "storageinfo") continue;
    EXPECT_EQ(g_pStation->Query("SELECT count(*) FROM " + table + " WHERE stationguid <> '" + kTargetGuid + "'",
                                "kvtarget"),
              "0")
        << table;
  }
  // The station's triggers stayed out of the rewrite and are back on afterwards.
  EXPECT_EQ(g_pStation->Query("SELECT string_agg(DISTINCT revision::text, ',') FROM cameramng", "kvtarget"), "0");
  // Every trigger, foreign-key ones included, must be enabled again once the rewrite is over.
  EXPECT_EQ(DisabledTriggers("kvtarget"), "0");
  // This update must now be rejected, which shows the re-enabled triggers are acting again.
  EXPECT_NE(g_pStation->Psql("UPDATE userinfo SET stationguid = 'other'", "kvtarget").exitCode, 0);

  ASSERT_RC_OK(target->RebuildIndex());
  // The restored 'operator' row is still there, once, after the indexes are rebuilt.
  EXPECT_EQ(g_pStation->Query("SELECT count(*) FROM userinfo WHERE username = 'operator'", "kvtarget"), "1");
  // RemoveBackupFile must succeed here and still leave the exported KV9020.db in the backup
  // folder.
  EXPECT_RC_OK(target->RemoveBackupFile());
  EXPECT_TRUE(kvtest::FileExists(m_strDir + "KV9020.db"));
  // An empty log across the whole import path means no step reported a failure.
  EXPECT_EQ(m_objLog.Take(), "");
  // The extra database is dropped so it does not remain for later tests.
  EXPECT_TRUE(g_pStation->DropDatabase("kvtarget"));
}

TEST_F(PgManagerTest, RestoreAllPutsTheSavedDatabaseBack) {
  const std::string before = Digest("");
  auto manager = Manager(Record());
  ASSERT_RC_OK(manager->Backup_All(m_strDir));
  // Rows gone, rows added, triggers left off (as an older, non-transactional import could).
  ASSERT_EQ(g_pStation->Psql("DELETE FROM cameragranted; DELETE FROM loginhistory; "
                             "INSERT INTO userinfo (stationguid, username) VALUES ('x', 'intruder'); "
                             "ALTER TABLE cameramng DISABLE TRIGGER ALL;")
                .exitCode,
            0);
  // Restore_All must bring back the deleted rows, remove the added 'intruder' row and switch
  // cameramng's triggers back on.
  ASSERT_RC_OK(manager->Restore_All(m_strDir));
  EXPECT_EQ(Digest(""), before);
  EXPECT_EQ(DisabledTriggers(""), "0");
  EXPECT_EQ(m_objLog.Take(), "");
}

TEST_F(PgManagerTest, GeneratedFilesHoldTheDocumentedLines) {
  // Records the batch files and commands the manager runs, so the test can read batch files the
  // manager has already deleted.
  kvtest::CommandRecorder recorder;
  auto manager = Manager(Record());
  const std::string bin = kvtest::PgCluster::BinDir() + "/";
  // The connection switches expected on the dump line; the port comes from the running station.
  const std::string conn = " -h 127.0.0.1 -p " + std::to_string(g_pStation->port()) + " -U kvstation";
  // The password reaches pg_dump through PGPASSWORD in the batch file rather than on its command
  // line.
  const std::string header = "@echo off\r\nset PGPASSWORD=Station-pw1\r\n";

  ASSERT_RC_OK(manager->Backup_All(m_strDir));
  // -Fc writes the custom format and -Z0 disables compression. Output is redirected into KV9020.db
  // in the backup folder, and each line ends in CRLF.
  EXPECT_EQ(recorder.Batch("dump.bat"),
            header + "\"" + bin + "pg_dump.exe\"" + conn + " -Fc -Z0 kvstation > \"" + m_strDir + "KV9020.db\"\r\n");
  // The export's dump is only turned into text: no connection switches, no password.
  ASSERT_RC_OK(manager->Restore_All(m_strDir));
  // pg_restore -a takes data only, and -f writes the SQL text to KV9020.sql next to the dump.
  EXPECT_EQ(recorder.Batch("convert.bat"), "@echo off\r\n\"" + bin + "pg_restore.exe\" -a -f \"" + m_strDir +
                                               "KV9020.sql\" \"" + m_strDir + "KV9020.db\"\r\n");

  ASSERT_RC_OK(manager->RebuildIndex());
  // The generated script must be exactly three CRLF-separated lines.
  const auto rebuild = kvtest::CrLfLines(kvtest::ReadFileBytes(m_strTmp + "RebuildIndex.sql"));
  ASSERT_EQ(rebuild.size(), 3u);
  EXPECT_EQ(rebuild[0], "SET client_min_messages = ERROR;");
  // The second line builds DROP INDEX CONCURRENTLY statements and runs each one through psql's
  // \gexec.
  EXPECT_TRUE(Contains(rebuild[1], "DROP INDEX CONCURRENTLY") && Contains(rebuild[1], "\\gexec")) << rebuild[1];
  EXPECT_EQ(rebuild[2], "REINDEX database CONCURRENTLY \"kvstation\";");

  ASSERT_RC_OK(manager->GetDBVersion());
  // The command is wrapped in an extra pair of quotes and writes its output to version.txt in the
  // working folder, with no connection switches.
  EXPECT_TRUE(Contains(recorder.Commands(),
                       "\n\"\"" + bin + "psql.exe\" --version > \"" + m_strTmp + "version.txt\"\"\n"));
  CDBInfo info;
  ASSERT_RC_OK(manager->GetDBInfo(&info));
  // The server is PostgreSQL 15, so the stored version must be "15." followed by a minor number.
  EXPECT_TRUE(std::regex_match(info.m_strDBVersion, std::regex("15\\.[0-9]+"))) << info.m_strDBVersion;
  // Every batch file is gone; scripts and outputs stay for the pipeline to remove.
  for (const char* name : {"dump.bat", "convert.bat", "RebuildIndex.bat"})
    EXPECT_FALSE(kvtest::FileExists(m_strTmp + name)) << name;
  // The psql output file survives even though the batch file is deleted.
  EXPECT_TRUE(kvtest::FileExists(m_strTmp + "RebuildIndex.out"));
}

// A concurrent rebuild cut short leaves invalid _ccnew/_ccold copies behind: the next rebuild
// drops them, and keeps valid indexes whatever their names.
TEST_F(PgManagerTest, RebuildDropsTheInvalidCopiesOfARebuildCutShort) {
  // kv_keep_ccnew is a valid index despite its name. The table is handed to kvstation so the
  // manager's user can drop and rebuild its indexes.
  ASSERT_EQ(g_pStation->Psql("CREATE TABLE kv_dup (x int); INSERT INTO kv_dup VALUES (1), (1); "
                             "CREATE INDEX kv_keep_ccnew ON kv_dup (x); ALTER TABLE kv_dup OWNER TO kvstation;")
                .exitCode,
            0);
  // A unique index built concurrently over duplicate rows fails and stays, invalid.
  for (const char* sql : {"CREATE UNIQUE INDEX CONCURRENTLY kv_dup_x_idx_ccnew ON kv_dup (x)",
                          "CREATE UNIQUE INDEX CONCURRENTLY kv_dup_x_idx_ccold1 ON kv_dup (x)"})
    ASSERT_NE(g_pStation->Psql(sql).exitCode, 0) << sql;
  // Both concurrent builds failed on the duplicate rows, leaving exactly two invalid indexes
  // behind.
  ASSERT_EQ(g_pStation->Query("SELECT count(*) FROM pg_index WHERE NOT indisvalid"), "2");

  // Only the valid index may remain on kv_dup. The invalid ones are dropped because they are
  // invalid, whatever their suffix.
  ASSERT_RC_OK(Manager(Record())->RebuildIndex());
  EXPECT_EQ(g_pStation->Query("SELECT string_agg(indexrelid::regclass::text, ',') FROM pg_index "
                              "WHERE indrelid = 'kv_dup'::regclass"),
            "kv_keep_ccnew");
  EXPECT_EQ(m_objLog.Take(), "");
}

TEST_F(PgManagerTest, AServerThatIsDownOrRefusesThePasswordFails) {
  auto manager = Manager(Record());
  CDBInfo wrong = Record();
  wrong.m_strPassword = "not-the-password";
  // Built while the server is still up; its password is wrong.
  auto refused = Manager(wrong);

  // While the cluster is paused, anything that needs a connection fails. GetDBVersion still
  // succeeds because only the local client is asked.
  ASSERT_TRUE(g_pStation->cluster().Pause());
  EXPECT_RC(manager->Backup_All(m_strDir), KV_E_FAIL);
  EXPECT_RC(manager->DeleteTables(), KV_E_FAIL);
  // The version comes from the client alone.
  EXPECT_RC_OK(manager->GetDBVersion());
  ASSERT_TRUE(g_pStation->cluster().Resume());
  std::string log = m_objLog.Take();
  // The failing dump logs the batch path in quotes, and DeleteTables logs a connection failure.
  EXPECT_TRUE(Contains(log, "system fail: \"" + m_strTmp + "dump.bat\"")) << log;
  EXPECT_TRUE(Contains(log, "Connect to the database fail: "));

  // The cluster moved to a new port: both managers must use it.
  CDBInfo info = Record();
  ASSERT_RC_OK(manager->SetDBInfo(info));
  // Only the port is copied, so this record keeps its wrong password.
  wrong.m_nPort = info.m_nPort;
  ASSERT_RC_OK(refused->SetDBInfo(wrong));
  m_objLog.Take();
  EXPECT_RC(refused->Backup_All(m_strDir), KV_E_FAIL);
  EXPECT_RC(refused->DeleteTables(), KV_E_FAIL);
  EXPECT_RC(refused->UpdateStationGUID("{G}"), KV_E_FAIL);
  log = m_objLog.Take();
  EXPECT_TRUE(Contains(log, "password authentication failed")) << log;
  // The server's refusal is logged, but the wrong password itself never appears.
  EXPECT_FALSE(Contains(log, "not-the-password"));
  // Nothing was deleted or rewritten: userinfo still has its three rows.
  EXPECT_EQ(g_pStation->Query("SELECT count(*) FROM userinfo"), "3");
  // The manager with the right password works again once it has the updated record.
  EXPECT_RC_OK(manager->Backup_All(m_strDir));
}

TEST_F(PgManagerTest, ATableMissingFromTheDatabaseChangesNothing) {
  auto source = Manager(Record());
  ASSERT_RC_OK(source->Backup(m_strDir));

  std::string error;
  ASSERT_TRUE(g_pStation->CreateDatabase("kvmissing", kTargetGuid, true, &error)) << error;
  // kvmissing now lacks a table that the dump holds data for.
  ASSERT_EQ(g_pStation->Psql("DROP TABLE limitation", "kvmissing").exitCode, 0);
  const std::string before = g_pStation->Query("SELECT count(*) FROM cameramng", "kvmissing");
  auto target = Manager(Record("kvmissing"));
  // The dump names a table the database lacks: refused before anything is loaded.
  EXPECT_RC(target->Restore(m_strDir), KV_E_DUMP_REFUSED);
  // The message names the missing table, and the check runs before any data is loaded.
  EXPECT_TRUE(Contains(m_objLog.Take(), "Dump refused: table limitation has no column"));
  // Deleting stops at the missing table and takes back the deletes before it.
  EXPECT_RC(target->DeleteTables(), KV_E_FAIL);
  // The row count matches the earlier one, and that count is non-zero, so the comparison really
  // shows the deletes were taken back.
  EXPECT_EQ(g_pStation->Query("SELECT count(*) FROM cameramng", "kvmissing"), before);
  EXPECT_NE(before, "0");
  EXPECT_TRUE(g_pStation->DropDatabase("kvmissing"));
}

TEST_F(PgManagerTest, AFailedIdentityRewriteLeavesTheTriggersOn) {
  auto manager = Manager(Record());
  // Longer than the column: the first UPDATE fails.
  EXPECT_RC(manager->UpdateStationGUID(std::string(60, 'g')), KV_E_FAIL);
  // Triggers are enabled again even though the rewrite failed.
  EXPECT_EQ(DisabledTriggers(""), "0");
  // All three userinfo rows keep the station's identifier, so nothing was partly rewritten.
  EXPECT_EQ(g_pStation->Query("SELECT count(*) FROM userinfo WHERE stationguid = '" + g_pStation->guid() + "'"), "3");
  EXPECT_TRUE(Contains(m_objLog.Take(), "SQL fail: UPDATE public.\"userinfo\""));

  // Quotes in the identifier are data, not SQL.
  const std::string guid = "{x'); DROP TABLE userinfo; --}";
  // The quote-laden identifier is stored literally, and userinfo still exists to be queried.
  ASSERT_RC_OK(manager->UpdateStationGUID(guid));
  EXPECT_EQ(g_pStation->Query("SELECT DISTINCT stationguid FROM userinfo"), guid);
}

TEST_F(PgManagerTest, ADumpMissingAfterASuccessfulRunIsAFailure) {
  // A dump tool that reports success but leaves no file behind.
  kvtest::TempDir bin;
  // The script resolves its redirected stdout through /proc/$$/fd/1, deletes that file and exits
  // 0, so only a file check can catch the failure.
  kvtest::WriteFileBytes(bin / "pg_dump", "#!/bin/sh\nrm -f \"$(readlink /proc/$$/fd/1)\"\nexit 0\n");
  // The script must be executable for kvcmd to run it.
  ASSERT_EQ(chmod((bin / "pg_dump").c_str(), 0755), 0);
  CDBInfo info = Record();
  info.m_strToolPath = bin.path();
  auto manager = Manager(info);
  // An exit code of 0 is not enough: the manager also checks that KV9020.db exists.
  EXPECT_RC(manager->Backup_All(m_strDir), KV_E_FAIL);
  EXPECT_TRUE(Contains(m_objLog.Take(), "Could not find backup file: " + m_strDir + "KV9020.db"));
}

TEST_F(PgManagerTest, AnUnwritableWorkingDirectoryFailsEveryScriptStep) {
  // A regular file called "file" makes "file/" unusable as a folder, so creating any script inside
  // it fails.
  kvtest::WriteFileBytes(m_objWork / "file", "");
  CPostgreSQLManager manager(Record(), m_objWork / "file/");
  // Initial still succeeds; the folder problem surfaces only when a step writes a file.
  ASSERT_RC_OK(manager.Initial());
  struct Case {
    const char* name;
    std::function<int32_t()> run;
  } cases[] = {
      {"Backup", [&] { return manager.Backup(m_strDir); }},
      {"Backup_All", [&] { return manager.Backup_All(m_strDir); }},
      {"Restore", [&] { return manager.Restore(m_strDir); }},
      {"Restore_All", [&] { return manager.Restore_All(m_strDir); }},
      {"RebuildIndex", [&] { return manager.RebuildIndex(); }},
  };
  for (const Case& tc : cases) {
    m_objLog.Take();
    // Every script-writing step returns KV_E_WRITE_SCRIPT and logs the CreateTmpFile failure.
    EXPECT_RC(tc.run(), KV_E_WRITE_SCRIPT) << tc.name;
    EXPECT_TRUE(Contains(m_objLog.Take(), "CreateTmpFile fail: FFFFFFFF")) << tc.name;
  }
  // GetDBVersion fails with the general KV_E_FAIL, not the write code.
  EXPECT_RC(manager.GetDBVersion(), KV_E_FAIL);
  // No step changed data: userinfo still has its three rows.
  EXPECT_EQ(g_pStation->Query("SELECT count(*) FROM userinfo"), "3");
}

TEST_F(PgManagerTest, SpecialCharactersInLoginAndNamesReachTheToolsUnchanged) {
  // The password holds cmd metacharacters, double and single quotes, a %PATH% reference, a caret,
  // a pipe, redirects and parentheses.
  const std::string password = "p&w \"q\"%PATH%^|<>(x) 'y'";
  // The role name contains a space and an ampersand. It is created from the postgres database as a
  // superuser so it can work in every test database.
  ASSERT_EQ(g_pStation->Psql("DROP ROLE IF EXISTS \"kv odd&user\"; CREATE ROLE \"kv odd&user\" LOGIN SUPERUSER "
                             "PASSWORD " + kvtest::StationDb::SqlLiteral(password) + ";",
                             "postgres")
                .exitCode,
            0);
  // Database names with cmd metacharacters, an '=' and a leading dash that a tool could mistake
  // for an option.
  for (const std::string database : {"st&db \"x\" %PATH%", "x=y", "-dash"}) {
    SCOPED_TRACE(database);
    std::string error;
    ASSERT_TRUE(g_pStation->CreateDatabase(database, kTargetGuid, true, &error)) << error;
    const std::string digest = Digest(database);
    CDBInfo info = Record(database);
    info.m_strUserName = "kv odd&user";
    info.m_strPassword = password;
    auto manager = Manager(info);
    // Runs the full backup, delete, restore, rebuild and full-restore cycle for each name; both
    // restores must reproduce the digest.
    ASSERT_RC_OK(manager->Backup_All(m_strDir));
    ASSERT_RC_OK(manager->DeleteTables());
    EXPECT_EQ(TotalRows(database), "0");
    ASSERT_RC_OK(manager->Restore(m_strDir));
    EXPECT_EQ(Digest(database), digest);
    ASSERT_RC_OK(manager->RebuildIndex());
    ASSERT_RC_OK(manager->Restore_All(m_strDir));
    EXPECT_EQ(Digest(database), digest);
    EXPECT_TRUE(g_pStation->DropDatabase(database));
  }
}

}  // namespace
