// The SQL Server manager against stand-in client tools (tests/data/sqlserver) that record
// their arguments and write the files the real ones would, run through the real kvcmd.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "src/dbmanagers/SQLServerManager.h"
#include "tests/common/CapturedLog.h"
#include "tests/src/dbmanagers/DBManagerTestSupport.h"

using namespace HLVN::KV9020::KVADMIN;
using kvtest::Contains;

namespace {

// Registry key whose BackupDirectory is expected for version 8 servers (bak8).
const char kKey8[] = "Software\\Microsoft\\MSSQLServer\\MSSQLServer";
// Registry key whose BackupDirectory is expected for version 9 servers (bak9).
const char kKey9[] = "SOFTWARE\\Microsoft\\Microsoft SQL Server\\MSSQL.1\\MSSQLServer";

using Call = std::vector<std::string>;

class SqlServerManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  // Empty folders, no recorded calls, no injected failures, both registry keys.
  void Fresh() {
    // The error_code overloads let missing folders or files pass silently instead of throwing.
    std::error_code ec;
    for (const char* name : {"DB_Temp", "BackupFiles", "bak8", "bak9", "empty"})
      std::filesystem::remove_all(m_objWork / name, ec);
    // Deleting the .args files clears runs recorded by earlier cases.
    std::filesystem::remove(m_objStandIn / "sqlcmd.args", ec);
    std::filesystem::remove(m_objStandIn / "bcp.args", ec);
    setenv("COMSPEC", kvtest::KvcmdPath().c_str(), 1);
    setenv("KV_STANDIN_DIR", m_objStandIn.path().c_str(), 1);
    // Clears every failure and version override, so each case sets only the ones it needs.
    for (const char* name : {"KV_STANDIN_FAIL_SCRIPT", "KV_STANDIN_VERSION", "KV_STANDIN_BCP_FAIL", "KV_STANDIN_BCP_SKIP"})
      unsetenv(name);
    m_strTmp = m_objWork / "DB_Temp/";
    m_strDir = m_objWork / "BackupFiles/";
    m_strBak8 = m_objWork / "bak8";
    m_strBak9 = m_objWork / "bak9";
    for (const std::string& d : {m_strTmp, m_strDir, m_strBak8, m_strBak9}) kvtest::MakeDirs(d);
    WriteRegistry(true);
    m_objLog.Take();
  }

  // Both backup-directory keys, or only the version 8 one.
  void WriteRegistry(bool withKey9) {
    // Writes a .reg text file with one BackupDirectory per key and points KV9020_REGISTRY at it.
    // Without key 9, version 9 lookups find nothing.
    std::string reg = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\" + std::string(kKey8) +
                      "]\r\n\"BackupDirectory\"=\"" + m_strBak8 + "\"\r\n\r\n";
    if (withKey9) reg += "[HKEY_LOCAL_MACHINE\\" + std::string(kKey9) + "]\r\n\"BackupDirectory\"=\"" + m_strBak9 + "\"\r\n";
    kvtest::WriteFileBytes(m_objWork / "registry.reg", reg);
    setenv("KV9020_REGISTRY", (m_objWork / "registry.reg").c_str(), 1);
  }

  // The version defaults to 9.00.1234. The tool path names sqlcmd.exe in the tools folder, and bcp
  // is expected beside it.
  static CDBInfo Record(int32_t auth, const std::string& version = "9.00.1234") {
    CDBInfo info;
    info.m_nDBType = KV_DB_SQLSERVER;
    info.m_strDBVersion = version;
    info.m_strToolPath = kvtest::StandInDir() + "/sqlcmd.exe";
    info.m_strDBName = "KV9020";
    info.m_strHost = "KVHOST\\SQLEXPRESS";
    info.m_strUserName = "sa";
    info.m_strPassword = "Pa55word";
    info.m_nAuthType = auth;
    return info;
  }

  std::unique_ptr<CSQLServerManager> Manager(const CDBInfo& info) {
    auto manager = std::make_unique<CSQLServerManager>(info, m_strTmp);
    EXPECT_RC_OK(manager->Initial());
    return manager;
  }

  // Every run of a stand-in tool, each as its argument list.
  std::vector<Call> Calls(const char* tool) const {
    // Each run starts with a "--" line followed by one argument per line. Lines before the first
    // "--" are dropped, and a last line without '\n' is still read, because find returns npos and
    // substr takes the rest. "--\na\nb\n--\nc\n" gives {{a,b},{c}}.
    std::vector<Call> calls;
    std::string text = kvtest::ReadFileBytes(m_objStandIn / (std::string(tool) + ".args"));
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      start = end == std::string::npos ? text.size() : end + 1;
      if (line == "--")
        calls.emplace_back();
      else if (!calls.empty())
        calls.back().push_back(line);
    }
    return calls;
  }

  // The script file each run of the query client was given (its -i argument).
  std::vector<std::string> ScriptsRun() const {
    std::vector<std::string> names;
    for (const Call& call : Calls("sqlcmd"))
      for (size_t i = 0; i + 1 < call.size(); ++i)
        if (call[i] == "-i") names.push_back(call[i + 1].substr(m_strTmp.size()));
    return names;
  }

  std::string Bcp() const { return kvtest::StandInDir() + "/bcp.exe"; }
  std::string Client() const { return kvtest::StandInDir() + "/sqlcmd.exe"; }

  kvtest::CapturedLog m_objLog;
  kvtest::TempDir m_objWork;
  kvtest::TempDir m_objStandIn;
  std::string m_strTmp, m_strDir, m_strBak8, m_strBak9;
};

TEST_F(SqlServerManagerTest, VerifyToolNeedsTheClientAndBcpWhateverTheMode) {
  struct Case {
    bool client, bcp;
    const char* missing;
  } cases[] = {{true, true, nullptr}, {false, true, "sqlcmd.exe"}, {true, false, "bcp.exe"}};
  for (const Case& tc : cases) {
    kvtest::TempDir tools;
    // Both files must exist in both modes; neither mode skips bcp.
    if (tc.client) kvtest::WriteFileBytes(tools / "sqlcmd", "");
    if (tc.bcp) kvtest::WriteFileBytes(tools / "bcp", "");
    CDBInfo info = Record(KV_AUTH_DATABASE);
    info.m_strToolPath = tools / "sqlcmd.exe";
    CSQLServerManager manager(info, m_strTmp);
    for (int32_t mode : {KV_VERIFY_EXPORT, KV_VERIFY_IMPORT}) {
      m_objLog.Take();
      if (!tc.missing) {
        EXPECT_RC_OK(manager.VerifyTool(mode));
      } else {
        EXPECT_RC(manager.VerifyTool(mode), KV_E_FAIL) << tc.missing << " mode " << mode;
        // The message carries the full path built from the tools folder.
        EXPECT_TRUE(Contains(m_objLog.Take(), "Could not find " + tools / tc.missing));
      }
    }
  }
}

TEST_F(SqlServerManagerTest, BackupAndRestoreRunOneBcpLinePerTableForEitherLogin) {
  struct Case {
    int32_t auth;
    const char* login;
    Call loginArgs;
  } cases[] = {{KV_AUTH_DATABASE, "-U sa -P Pa55word", {"-U", "sa", "-P", "Pa55word"}},
               {KV_AUTH_WINDOWS, "-T", {"-T"}}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.login);
    Fresh();
    kvtest::CommandRecorder recorder;
    auto manager = Manager(Record(tc.auth));
    ASSERT_RC_OK(manager->Backup(m_strDir));
    ASSERT_RC_OK(manager->Restore(m_strDir));
    EXPECT_FALSE(kvtest::FileExists(m_strTmp + "backup.bat"));
    EXPECT_FALSE(kvtest::FileExists(m_strTmp + "restore.bat"));
    // Exactly two batch files run, backup then restore, and both are deleted afterwards.
    EXPECT_EQ(recorder.Commands(), "\"" + m_strTmp + "backup.bat\"\n\"" + m_strTmp + "restore.bat\"\n");

    for (const char* direction : {"out", "in"}) {
      SCOPED_TRACE(direction);
      const bool out = std::string(direction) == "out";
      auto lines = kvtest::CrLfLines(recorder.Batch(out ? "backup.bat" : "restore.bat"));
      // One "@echo off" line, then a bcp line and an errorlevel check for each of 45 tables.
      ASSERT_EQ(lines.size(), 1u + 2 * 45);
      EXPECT_EQ(lines[0], "@echo off");
      // The "in" direction adds -E. Each table's bcp output goes to its own .res file in the
      // working folder.
      EXPECT_EQ(lines[1], "\"" + Bcp() + "\" KV9020.dbo.userinfo " + direction + " \"" + m_strDir +
                              "userinfo.db\" -q -n" + (out ? "" : " -E") + " -S KVHOST\\SQLEXPRESS " + tc.login +
                              " > \"" + m_strTmp + "userinfo.res\"");
      // Ends the batch with exit code 1 at the first failing bcp, so later tables are not run.
      EXPECT_EQ(lines[2], "if errorlevel 1 exit /b 1");
      EXPECT_TRUE(Contains(lines[89], "KV9020.dbo.matrixrecipientmng " + std::string(direction)));
      if (tc.auth == KV_AUTH_WINDOWS) {
        EXPECT_FALSE(Contains(recorder.Batch("backup.bat"), "Pa55word"));
      }
    }
    auto calls = Calls("bcp");
    // 45 runs out and 45 in.
    ASSERT_EQ(calls.size(), 90u);
    Call expected = {"KV9020.dbo.cameramng", "in", m_strDir + "cameramng.db", "-q", "-n", "-E", "-S", "KVHOST\\SQLEXPRESS"};
    expected.insert(expected.end(), tc.loginArgs.begin(), tc.loginArgs.end());
    // Index 45 + 20 is the 21st table, cameramng, in the import half. Its arguments arrive split
    // exactly as written, login ones last.
    EXPECT_EQ(calls[45 + 20], expected);
    // The data file holds what bcp wrote for that table.
    EXPECT_EQ(kvtest::ReadFileBytes(m_strDir + "storageinfo.db"), "native rows of storageinfo\n");
    EXPECT_TRUE(kvtest::FileExists(m_strTmp + "userinfo.res"));
  }
}

TEST_F(SqlServerManagerTest, BackupFailsOnAFailingOrMissingTable) {
  struct Case {
    const char* env;
    const char* table;
    size_t calls;
    std::string log;
  } cases[] = {
      {"KV_STANDIN_BCP_FAIL", "cameramng", 21, "system fail: \"" + m_strTmp + "backup.bat\""},
      {"KV_STANDIN_BCP_SKIP", "emapinfo", 45, "Could not find " + m_strDir + "emapinfo.db"},
  };
  for (const Case& tc : cases) {
    Fresh();
    setenv(tc.env, tc.table, 1);
    auto manager = Manager(Record(KV_AUTH_DATABASE));
    EXPECT_RC(manager->Backup(m_strDir), KV_E_FAIL) << tc.table;
    // The batch stops at the first failing table.
    EXPECT_EQ(Calls("bcp").size(), tc.calls) << tc.table;
    const std::string log = m_objLog.Take();
    EXPECT_TRUE(Contains(log, tc.log)) << log;
    EXPECT_FALSE(kvtest::FileExists(m_strTmp + "backup.bat"));
    unsetenv(tc.env);
  }
  // Restore without the data files fails at the first table.
  Fresh();
  auto manager = Manager(Record(KV_AUTH_DATABASE));
  // The empty folder holds no data files, so the first bcp in fails and the batch stops after one
  // run.
  EXPECT_RC(manager->Restore(m_objWork / "empty/"), KV_E_FAIL);
  EXPECT_EQ(Calls("bcp").size(), 1u);

  // The import checks for every data file before anything is stopped or deleted.
  ASSERT_RC_OK(manager->Backup(m_strDir));
  // With every data file present, PrepareRestore passes.
  EXPECT_RC_OK(manager->PrepareRestore(m_strDir));
  kvtest::MakeDirs(m_objWork / "partial");
  for (const char* kept : {"userinfo.db", "cameramng.db"})
    kvtest::WriteFileBytes(m_objWork / "partial/" + kept, kvtest::ReadFileBytes(m_strDir + kept));
  // Only two of the 45 files are present, so the import is refused and the folder is named in the
  // message.
  EXPECT_RC(manager->PrepareRestore(m_objWork / "partial/"), KV_E_DUMP_REFUSED);
  EXPECT_TRUE(Contains(m_objLog.Take(), "Dump refused: no data file " + (m_objWork / "partial/")));
}

TEST_F(SqlServerManagerTest, ScriptsRunThroughTheClientWithTheirLogin) {
  struct Case {
    int32_t auth;
    const char* login;
  } cases[] = {{KV_AUTH_DATABASE, "-U sa -P Pa55word"}, {KV_AUTH_WINDOWS, "-E"}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.login);
    Fresh();
    kvtest::CommandRecorder recorder;
    auto manager = Manager(Record(tc.auth));
    ASSERT_RC_OK(manager->DeleteTables());
    // -h-1 drops headers, -b stops on error and -i names the script, with output sent to the
    // matching .out file. Windows login uses -E instead of -U/-P.
    EXPECT_EQ(recorder.Commands(), "\"\"" + Client() + "\" -S KVHOST\\SQLEXPRESS " + tc.login + " -h-1 -b -i \"" +
                                       m_strTmp + "DeleteTables.sql\" > \"" + m_strTmp + "DeleteTables.out\"\"\n");
    auto lines = kvtest::CrLfLines(kvtest::ReadFileBytes(m_strTmp + "DeleteTables.sql"));
    ASSERT_EQ(lines.size(), 45u);
    // Rows are deleted in the reverse of the backup's table order: matrixrecipientmng first,
    // userinfo last.
    EXPECT_EQ(lines.front(), "DELETE FROM [KV9020].dbo.matrixrecipientmng;");
    EXPECT_EQ(lines.back(), "DELETE FROM [KV9020].dbo.userinfo;");
    EXPECT_EQ(kvtest::ReadFileBytes(m_strTmp + "DeleteTables.out"), "(1 rows affected)\n");
  }
}

TEST_F(SqlServerManagerTest, UpdateStationGUIDTurnsConstraintChecksOffAndOn) {
  auto manager = Manager(Record(KV_AUTH_DATABASE));
  // The apostrophe in the identifier must be doubled inside the SQL literal.
  ASSERT_RC_OK(manager->UpdateStationGUID("{GUID-o'brien}"));
  // Constraint checks are switched off, the update runs, then checks are switched back on, in that
  // order.
  EXPECT_EQ(ScriptsRun(), (std::vector<std::string>{"NocheckConstraint.sql", "UpdateStationGUID.sql",
                                                    "CheckConstraint.sql"}));
  auto update = kvtest::CrLfLines(kvtest::ReadFileBytes(m_strTmp + "UpdateStationGUID.sql"));
  // 44 lines: every table except storageinfo is updated.
  ASSERT_EQ(update.size(), 44u);
  EXPECT_EQ(update[0], "UPDATE [KV9020].dbo.userinfo SET StationGUID = '{GUID-o''brien}';");
  EXPECT_FALSE(Contains(kvtest::ReadFileBytes(m_strTmp + "UpdateStationGUID.sql"), "storageinfo"));
  auto nocheck = kvtest::CrLfLines(kvtest::ReadFileBytes(m_strTmp + "NocheckConstraint.sql"));
  ASSERT_EQ(nocheck.size(), 45u);
  EXPECT_EQ(nocheck[0], "ALTER TABLE [KV9020].dbo.userinfo NOCHECK CONSTRAINT ALL;");
  EXPECT_EQ(kvtest::CrLfLines(kvtest::ReadFileBytes(m_strTmp + "CheckConstraint.sql"))[44],
            "ALTER TABLE [KV9020].dbo.matrixrecipientmng CHECK CONSTRAINT ALL;");

  // A failing update still switches the checks back on.
  Fresh();
  // Makes the client fail whenever it runs the script named UpdateStationGUID.
  setenv("KV_STANDIN_FAIL_SCRIPT", "UpdateStationGUID", 1);
  manager = Manager(Record(KV_AUTH_DATABASE));
  EXPECT_RC(manager->UpdateStationGUID("{G}"), KV_E_FAIL);
  // Even after the failed update, the last script run is CheckConstraint.sql.
  EXPECT_EQ(ScriptsRun().back(), "CheckConstraint.sql");
  EXPECT_TRUE(Contains(m_objLog.Take(), "ExecuteSQLScript fail: UpdateStationGUID"));
  unsetenv("KV_STANDIN_FAIL_SCRIPT");
}

TEST_F(SqlServerManagerTest, VersionDecidesBackupDirectoryAndIndexStatements) {
  struct Case {
    const char* output;  // what the client prints for the version query
    const char* version;
    std::string backupDir;
    const char* firstIndexLine;
    bool removable;
    const char* log;
  } cases[] = {
      {" 8.00.2039", "8.00.2039", m_strBak8 + "/", "DBCC DBREINDEX('[KV9020].dbo.userinfo', '', 0);", true, nullptr},
      {" 9.00.1234.00", "9.00.1234", m_strBak9 + "/", "ALTER INDEX ALL ON [KV9020].dbo.userinfo REBUILD;", true,
       nullptr},
      {" 10.50.1600.1", "10.50.160", m_strDir, "ALTER INDEX ALL ON [KV9020].dbo.userinfo REBUILD;", false,
       "RegQueryValueEx fail: BackupDirectory"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.version);
    Fresh();
    setenv("KV_STANDIN_VERSION", tc.output, 1);
    auto manager = Manager(Record(KV_AUTH_DATABASE, ""));
    ASSERT_RC_OK(manager->GetDBVersion());
    CDBInfo info;
    ASSERT_RC_OK(manager->GetDBInfo(&info));
    EXPECT_EQ(info.m_strDBVersion, tc.version);

    // The backup lands in the version's BackupDirectory, or in our backup folder when the registry
    // has no key for it.
    const std::string file = tc.backupDir + "KV9020.db";
    ASSERT_RC_OK(manager->Backup_All(m_strDir));
    EXPECT_TRUE(kvtest::FileExists(file));
    // Without a backup folder of its own the server writes into ours: it may pass and add a
    // file there, not list or read it; the scripts stay the owner's alone.
    struct stat st {};
    ASSERT_EQ(stat(m_strDir.c_str(), &st), 0);
    // When the server writes into our folder, the mode must be 01733: the owner has full access,
    // others may only pass through and add files, and the sticky bit guards files against deletion
    // by others.
    EXPECT_EQ(st.st_mode & 07777, tc.removable ? (st.st_mode & 07777) : 01733u);
    ASSERT_EQ(stat((m_strTmp + "Backup_All.sql").c_str(), &st), 0);
    // Generated scripts are readable and writable by their owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(kvtest::ReadFileBytes(m_strTmp + "Backup_All.sql"),
              "BACKUP DATABASE [KV9020] TO DISK = '" + file + "' WITH INIT;");
    ASSERT_RC_OK(manager->Restore_All(m_strDir));
    EXPECT_EQ(kvtest::ReadFileBytes(m_strTmp + "Restore_ALL.sql"),
              "ALTER DATABASE KV9020 SET SINGLE_USER with ROLLBACK IMMEDIATE;\r\nRESTORE DATABASE [KV9020] FROM "
              "DISK = '" + file + "';\r\nALTER DATABASE KV9020 SET MULTI_USER;");
    ASSERT_RC_OK(manager->RebuildIndex());
    auto index = kvtest::CrLfLines(kvtest::ReadFileBytes(m_strTmp + "RebuildIndex.sql"));
    ASSERT_EQ(index.size(), 45u);
    // Version 8 uses DBCC DBREINDEX; later versions use ALTER INDEX ... REBUILD.
    EXPECT_EQ(index[0], tc.firstIndexLine);

    if (tc.removable) {
      EXPECT_RC_OK(manager->RemoveBackupFile());
      EXPECT_FALSE(kvtest::FileExists(file));
    } else {
      // A backup written into our own folder is not removed, and RemoveBackupFile reports a
      // failure.
      EXPECT_RC(manager->RemoveBackupFile(), KV_E_FAIL);
      EXPECT_TRUE(kvtest::FileExists(file));
    }
    const std::string log = m_objLog.Take();
    if (tc.log) {
      EXPECT_TRUE(Contains(log, tc.log));
      EXPECT_TRUE(Contains(log, "GetBackupDirPath fail: FFFFFFFF"));
    } else {
      // For versions with a registry key, nothing in the whole sequence logs a failure.
      EXPECT_FALSE(Contains(log, "fail")) << log;
    }
  }
  // A version whose key is absent from the registry.
  Fresh();
  // Only the version 8 key is written, so the 9.00 lookup fails when the key is opened.
  WriteRegistry(false);
  auto manager = Manager(Record(KV_AUTH_DATABASE, "9.00.1234"));
  std::string dir;
  EXPECT_RC(manager->GetBackupDirPath(&dir), KV_E_FAIL);
  EXPECT_TRUE(Contains(m_objLog.Take(), std::string("RegOpenKeyEx fail: ") + kKey9));
}

TEST_F(SqlServerManagerTest, GetDBVersionAsksTheServerWithItsLogin) {
  struct Case {
    int32_t auth;
    const char* login;
  } cases[] = {{KV_AUTH_DATABASE, "-U sa -P Pa55word"}, {KV_AUTH_WINDOWS, "-E"}};
  for (const Case& tc : cases) {
    Fresh();
    kvtest::CommandRecorder recorder;
    auto manager = Manager(Record(tc.auth, ""));
    ASSERT_RC_OK(manager->GetDBVersion());
    // The query names the database with -d and asks for productversion, with the answer redirected
    // into version.txt.
    EXPECT_EQ(recorder.Commands(), "\"\"" + Client() + "\" -S KVHOST\\SQLEXPRESS -d KV9020 " + tc.login +
                                       " -h-1 -Q \"SELECT SERVERPROPERTY('productversion')\" > \"" + m_strTmp +
                                       "version.txt\"\"\n");
  }
  // Nothing printed: no version to compare with.
  Fresh();
  // An empty answer is a failure, even though the record already holds a version.
  setenv("KV_STANDIN_VERSION", "", 1);
  auto manager = Manager(Record(KV_AUTH_DATABASE, "9.00.1234"));
  EXPECT_RC(manager->GetDBVersion(), KV_E_FAIL);
  unsetenv("KV_STANDIN_VERSION");
}

TEST_F(SqlServerManagerTest, FailuresAreReportedAndThePasswordIsNotLogged) {
  setenv("KV_STANDIN_FAIL_SCRIPT", "DeleteTables", 1);
  auto manager = Manager(Record(KV_AUTH_DATABASE));
  EXPECT_RC(manager->DeleteTables(), KV_E_FAIL);
  std::string log = m_objLog.Take();
  // The logged command shows the password as ********.
  EXPECT_TRUE(Contains(log, "system fail: \"\"" + Client() + "\" -S KVHOST\\SQLEXPRESS -U sa -P ******** -h-1"))
      << log;
  EXPECT_TRUE(Contains(log, "ExecuteSQLScript fail: DeleteTables"));
  EXPECT_FALSE(Contains(log, "Pa55word"));
  unsetenv("KV_STANDIN_FAIL_SCRIPT");

  // An unwritable working directory.
  kvtest::WriteFileBytes(m_objWork / "file", "");
  CDBInfo info = Record(KV_AUTH_DATABASE);
  CSQLServerManager blocked(info, m_objWork / "file/");
  ASSERT_RC_OK(blocked.Initial());
  m_objLog.Take();
  EXPECT_RC(blocked.Backup(m_strDir), KV_E_WRITE_SCRIPT);
  EXPECT_RC(blocked.Restore(m_strDir), KV_E_WRITE_SCRIPT);
  EXPECT_RC(blocked.DeleteTables(), KV_E_WRITE_SCRIPT);
  // UpdateStationGUID fails at its first script, the constraint-off step, as the SetNoCheckConst
  // line shows.
  EXPECT_RC(blocked.UpdateStationGUID("{G}"), KV_E_WRITE_SCRIPT);
  log = m_objLog.Take();
  EXPECT_TRUE(Contains(log, "CreateTmpFile fail: FFFFFFFF"));
  EXPECT_TRUE(Contains(log, "SetNoCheckConst fail: 805B0109"));
  // No bcp ran, because the backup and restore batch files could not be written.
  EXPECT_TRUE(Calls("bcp").empty());
}

TEST_F(SqlServerManagerTest, SpecialCharactersReachTheToolsUnchanged) {
  CDBInfo info = Record(KV_AUTH_DATABASE);
  info.m_strPassword = "p&w \"q\"%PATH%^|<>(x)";
  info.m_strUserName = "kv user";
  // The database name contains a space, a ']' and a '&'.
  info.m_strDBName = "KV 9020]&";
  auto manager = Manager(info);
  ASSERT_RC_OK(manager->Backup(m_strDir));
  auto calls = Calls("bcp");
  ASSERT_EQ(calls.size(), 45u);
  // Inside brackets the ']' is doubled. Every value, the password included, arrives as one
  // unchanged argument.
  EXPECT_EQ(calls[0], (Call{"[KV 9020]]&].dbo.userinfo", "out", m_strDir + "userinfo.db", "-q", "-n", "-S",
                            "KVHOST\\SQLEXPRESS", "-U", "kv user", "-P", "p&w \"q\"%PATH%^|<>(x)"}));
  ASSERT_RC_OK(manager->DeleteTables());
  Call client = Calls("sqlcmd").at(0);
  // Arguments 2 to 5 of the first client run are the login pair.
  EXPECT_EQ(Call(client.begin() + 2, client.begin() + 6), (Call{"-U", "kv user", "-P", "p&w \"q\"%PATH%^|<>(x)"}));
  EXPECT_EQ(kvtest::CrLfLines(kvtest::ReadFileBytes(m_strTmp + "DeleteTables.sql"))[0],
            "DELETE FROM [KV 9020]]&].dbo.matrixrecipientmng;");

  setenv("KV_STANDIN_FAIL_SCRIPT", "RebuildIndex", 1);
  EXPECT_RC(manager->RebuildIndex(), KV_E_FAIL);
  // Even when a script fails, no part of the password appears in the log.
  EXPECT_FALSE(Contains(m_objLog.Take(), "PATH%"));
  unsetenv("KV_STANDIN_FAIL_SCRIPT");
}

}  // namespace
