// The station database access end to end: Config.xml, a file DSN and the secret store in
// a program directory, a real PostgreSQL server holding the cameras of several stations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "secretstore/SecretStore.h"
#include "stationdb/MainDB.h"
#include "stationdb/MainDBStatement.h"
#include "tests/common/TestUtil.h"
#include "tests/stationdb/StationPg.h"

namespace kvtest {
namespace {

// Raw status codes: a bad handle, a bad argument, no Config.xml in the current directory, and a
// required Config.xml property that is missing.
constexpr int32_t kInvalidHandle = static_cast<int32_t>(0x80000001u);
constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80000003u);
constexpr int32_t kNoConfig = static_cast<int32_t>(0x803A0001u);
constexpr int32_t kNoProperty = static_cast<int32_t>(0x803A0002u);

// The station's own GUID, given to CreateDatabase and written to Config.xml.
const char kGuid[] = "{11111111-2222-4333-8444-555555555555}";
// Belongs to a station whose camera 5 must never be listed.
const char kThirdGuid[] = "{99999999-0000-4000-8000-000000000003}";
const char kCameraDb[] = "kvcameras";
const std::string kLongPassword(64, 'P');  // fills the record's password field

// For example, Property("StationGUID", g) gives `<Property Key="StationGUID">g</Property>` on its
// own indented line. Values are inserted without escaping.
std::string ConfigXml(const std::string& properties) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Configuration>\n" + properties + "</Configuration>\n";
}

std::string Property(const std::string& key, const std::string& value) {
  return "  <Property Key=\"" + key + "\">" + value + "</Property>\n";
}

// A program directory to run from: Config.xml, the file DSN and the secret store.
class ProgramDir {
 public:
  // MainDB reads Config.xml from the current directory, so tests enter this directory. The file
  // DSN lets the ODBC interface reach kvcameras.
  explicit ProgramDir(const std::string& dbmsInterface, const std::string& guid = kGuid) {
    WriteFileBytes(m_dir / "Config.xml",
                   ConfigXml(Property("StationGUID", guid) + Property("DBMSInterface", dbmsInterface)));
    WriteFileDsn(m_dir / (std::string(kCameraDb) + ".dsn"), kCameraDb);
  }
  const TempDir& dir() const { return m_dir; }

  // Creates the secret store with these accounts (key, user, password) and opens it.
  SECR_HANDLE OpenStore(const std::vector<std::vector<std::string>>& accounts) {
    // The record is zeroed before its size and version are set, and both store files live in the
    // program directory. Create must come before Init, and the handle returned belongs to the
    // caller.
    SECR_INIT_PARAM param;
    memset(&param, 0, sizeof param);
    param.wSize = SECR_INIT_PARAM_SIZE;
    param.wVersion = SECR_RECORD_VERSION;
    snprintf(param.szHintPath, sizeof param.szHintPath, "%s", (m_dir / "Hint.dat").c_str());
    snprintf(param.szPwdPath, sizeof param.szPwdPath, "%s", (m_dir / "PWD.dat").c_str());
    SECR_HANDLE store = nullptr;
    EXPECT_RC_OK(eSecrSavOper_Create(&param));
    EXPECT_RC_OK(eSecrSavOper_Init(&store, &param));
    // Each account is {key, user, password}; keys take the form "C_<camid>".
    for (const auto& a : accounts) {
      SECR_ACCOUNT_INFO account;
      memset(&account, 0, sizeof account);
      account.wSize = SECR_ACCOUNT_INFO_SIZE;
      snprintf(account.szUserName, sizeof account.szUserName, "%s", a[1].c_str());
      // Copied without a terminator, so a 64-byte password fills the field and relies on the
      // zeroed record for anything shorter.
      memcpy(account.szPassword, a[2].data(), std::min(a[2].size(), sizeof account.szPassword));
      EXPECT_RC_OK(eSecrSavOper_SetAccount(store, a[0].c_str(), &account)) << a[0];
    }
    return store;
  }

 private:
  TempDir m_dir;
};

// Runs each test from its own program directory and puts the current directory back.
class MainDBTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // This static lives in a static function, so one flag covers every suite derived from this
    // fixture, and the database and extra rows are created once.
    static bool s_bDone = false;  // shared by the suites derived from this one
    if (s_bDone) return;
    s_bDone = true;
    std::string error;
    // Creates the camera database for the own station; the extra rows below are added to it.
    ASSERT_TRUE(Station().CreateDatabase(kCameraDb, kGuid, true, &error)) << error;
    // A third station, and an own camera with a name at the column's limit.
    RunResult r = Station().Psql(
        std::string("INSERT INTO cameramng (camid, camname, stationguid, camip, mac, protocol, camport, camhttpsport,"
                    " usessl, model) VALUES"
                    " (5, 'Third station', '") + kThirdGuid + "', '10.0.0.5', '0002D1000005', 0, 80, 443, 0, 'X'),"
                    " (7, '" + std::string(98, 'N') + "', '" + kGuid +
            "', 'cam7.example', '0002D1000007', 2, 8087, 8443, 1, 'MODEL-SIXTEEN-16');\n"
            "CREATE ROLE kvlimited LOGIN PASSWORD 'limited-pw';\n"
            "GRANT SELECT ON cameramng TO kvlimited;\n",
        kCameraDb);
    // Camera 5 belongs to the third station. Camera 7 is the own station's, with a 98-character
    // name. kvlimited may only read cameramng.
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // The directory is saved so TearDown can restore it after tests that change directory.
  void SetUp() override { ASSERT_EQ(PLAT_GetCurrentDir(&m_strSavedDir), 0); }
  // Cleanup order is query, then database, then store, then directory. Close functions null the
  // pointers, so anything already closed is skipped.
  void TearDown() override {
    if (m_pQuery) {
      EXPECT_RC_OK(MainDB_CloseCameraQuery(&m_pQuery));
    }
    if (m_pHandle) {
      EXPECT_RC_OK(MainDB_CloseDB(&m_pHandle));
    }
    if (m_pStore) {
      EXPECT_RC_OK(eSecrSavOper_Release(&m_pStore));
    }
    EXPECT_EQ(PLAT_SetCurrentDir(m_strSavedDir.c_str()), 0);
  }

  void EnterDir(const ProgramDir& dir) { ASSERT_EQ(PLAT_SetCurrentDir(dir.dir().path().c_str()), 0); }
  int32_t Open(const std::string& host, int32_t port, const std::string& user, const std::string& password,
               const std::string& database = kCameraDb) {
    return MainDB_OpenDB(&m_pHandle, host.c_str(), port, database.c_str(), user.c_str(), password.c_str());
  }
  // Opens kvcameras on the local server as the station's owner.
  int32_t OpenStation() { return Open("127.0.0.1", Station().port(), Station().user(), Station().password()); }

  // Reads the whole camera list; each entry's status is kept with the record.
  struct Read {
    int32_t status;
    MAINDB_CAMERA camera;
  };
  // Keeps reading while the status is 0 or SKIPPED, and a skipped camera is still listed. The
  // stopping status goes to endStatus, and the 100-round guard bounds the loop.
  std::vector<Read> ReadAll(int32_t* endStatus) {
    std::vector<Read> list;
    Read r;
    memset(&r.camera, 0, sizeof r.camera);
    r.status = MainDB_GetFirstCamera(m_pHandle, m_pStore, &m_pQuery, &r.camera);
    for (int guard = 0; (r.status == 0 || r.status == MAINDB_CAMERA_SKIPPED) && guard < 100; ++guard) {
      list.push_back(r);
      // Clears the record so that no field left over from the previous camera can pass a check.
      memset(&r.camera, 0, sizeof r.camera);
      r.status = MainDB_GetNextCamera(m_pQuery, m_pStore, &r.camera);
    }
    *endStatus = r.status;
    return list;
  }

  std::string m_strSavedDir;
  MAINDB_HANDLE* m_pHandle = nullptr;
  MAINDB_CAMERA_QUERY* m_pQuery = nullptr;
  SECR_HANDLE m_pStore = nullptr;
};

// Parameterised by the DBMSInterface value written to Config.xml.
class MainDBInterfaceTest : public MainDBTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MainDBInterfaceTest, ListsTheOwnStationsCamerasInIdOrderWithTheirAccounts) {
  ProgramDir dir(GetParam());
  EnterDir(dir);
  // No account for camera 2: it is handed out as skipped.
  m_pStore = dir.OpenStore({{"C_1", "gate-user", "gate-pw"}, {"C_4", "root", kLongPassword},
                            {"C_7", "seven", "7;pw}"}, {"C_5", "third", "not-ours"}});
  // Camera 5 is absent from the list even though key C_5 has an account, because it belongs to
  // another station.
  ASSERT_RC_OK(OpenStation());
  int32_t end = 0;
  const std::vector<Read> list = ReadAll(&end);
  EXPECT_EQ(end, MAINDB_NO_MORE_ROWS);
  ASSERT_EQ(list.size(), 4u);
  const int32_t expectedIds[] = {1, 2, 4, 7};
  // The ids come back in ascending order.
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].camera.nCamID, expectedIds[i]) << i;

  const MAINDB_CAMERA& gate = list[0].camera;
  EXPECT_RC_OK(list[0].status);
  EXPECT_STREQ(gate.szCamName, "Gate");
  EXPECT_STREQ(gate.szAddress, "127.0.0.1");
  EXPECT_STREQ(gate.szMAC, "0002D1000001");
  EXPECT_EQ(gate.wHttpPort, 8081);
  EXPECT_EQ(gate.wHttpsPort, 443);
  EXPECT_EQ(gate.wProtocol, 0);
  EXPECT_STREQ(gate.szModel, "FD8169A");
  EXPECT_STREQ(gate.szUserName, "gate-user");
  EXPECT_STREQ(gate.szPassword, "gate-pw");

  const MAINDB_CAMERA& lobby = list[1].camera;
  EXPECT_EQ(list[1].status, MAINDB_CAMERA_SKIPPED);
  EXPECT_STREQ(lobby.szAddress, "127.0.0.1") << "the row's fields are there even without an account";
  EXPECT_EQ(lobby.wHttpPort, 8082);
  EXPECT_STREQ(lobby.szUserName, "");
  EXPECT_STREQ(lobby.szPassword, "");

  EXPECT_RC_OK(list[2].status);
  EXPECT_EQ(std::string(list[2].camera.szPassword), kLongPassword) << "all 64 bytes, then the zero byte";

  const MAINDB_CAMERA& seven = list[3].camera;
  EXPECT_RC_OK(list[3].status) << "looked up as C_7";
  EXPECT_STREQ(seven.szUserName, "seven");
  EXPECT_STREQ(seven.szPassword, "7;pw}");
  EXPECT_EQ(std::string(seven.szCamName), std::string(98, 'N'));
  EXPECT_STREQ(seven.szModel, "MODEL-SIXTEEN-16");
  EXPECT_EQ(seven.wProtocol, 2);
  EXPECT_EQ(seven.wHttpsPort, 8443);
  // Reserved bytes must be zero in every record, skipped ones included.
  for (const Read& r : list) {
    const uint8_t* rest = r.camera.abyReserved;
    EXPECT_EQ(std::vector<uint8_t>(rest, rest + sizeof r.camera.abyReserved),
              std::vector<uint8_t>(sizeof r.camera.abyReserved, 0));
  }

  // The query's own column selection never touches the constant table.
  for (const MAINDB_COLUMN& col : g_aCameraMngColumns) EXPECT_EQ(col.nSelected, 1) << col.szName;
  // Closing nulls each pointer, so TearDown has nothing left to close.
  EXPECT_RC_OK(MainDB_CloseCameraQuery(&m_pQuery));
  EXPECT_EQ(m_pQuery, nullptr);
  EXPECT_RC_OK(MainDB_CloseDB(&m_pHandle));
  EXPECT_EQ(m_pHandle, nullptr);
}

TEST_P(MainDBInterfaceTest, StationWithoutCamerasEndsAtOnceAndTheQueryStillCloses) {
  // No camera carries this GUID, so the first read ends at once.
  ProgramDir dir(GetParam(), "{00000000-0000-4000-8000-0000000000FF}");
  EnterDir(dir);
  ASSERT_RC_OK(OpenStation());
  MAINDB_CAMERA camera;
  memset(&camera, 0, sizeof camera);
  // A null store is accepted. The query object is still created, and it must be closed.
  EXPECT_EQ(MainDB_GetFirstCamera(m_pHandle, nullptr, &m_pQuery, &camera), MAINDB_NO_MORE_ROWS);
  ASSERT_NE(m_pQuery, nullptr);
  EXPECT_EQ(camera.nCamID, 0);
  EXPECT_RC_OK(MainDB_CloseCameraQuery(&m_pQuery));
}

TEST_P(MainDBInterfaceTest, RefusedLoginLeavesNoHandle) {
  ProgramDir dir(GetParam());
  EnterDir(dir);
  // The interface's connect code is passed through, and no handle is left behind.
  EXPECT_EQ(Open("127.0.0.1", Station().port(), Station().user(), "wrong-password"), DBMSI_E_CONNECT);
  EXPECT_EQ(m_pHandle, nullptr);
}

// Runs the interface tests once for each of "PGSQL" and "ODBC".
INSTANTIATE_TEST_SUITE_P(Interfaces, MainDBInterfaceTest, ::testing::Values("PGSQL", "ODBC"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(MainDBTest, DbmsInterfacePropertyChoosesTheInterface) {
  // The directory holds no file DSN, so only the PostgreSQL interface can connect.
  struct Case {
    const char* property;  // null: no such property
    int32_t rc;
  } cases[] = {
      {"PGSQL", 0}, {"pgsql", 0}, {"PgSql", 0}, {"ODBC", DBMSI_E_CONNECT}, {"odbc", DBMSI_E_CONNECT},
      {"MSSQL", DBMSI_E_CONNECT}, {"", DBMSI_E_CONNECT}, {"PGSQL2", DBMSI_E_CONNECT}, {nullptr, kNoProperty},
  };
  for (const Case& tc : cases) {
    const std::string shown = tc.property ? tc.property : "(none)";
    TempDir dir;
    WriteFileBytes(dir / "Config.xml", ConfigXml(Property("StationGUID", kGuid) +
                                                 (tc.property ? Property("DBMSInterface", tc.property) : "")));
    ASSERT_EQ(PLAT_SetCurrentDir(dir.path().c_str()), 0);
    EXPECT_EQ(OpenStation(), tc.rc) << shown;
    // A handle exists exactly when the open succeeds.
    EXPECT_EQ(m_pHandle != nullptr, tc.rc == 0) << shown;
    if (m_pHandle) {
      EXPECT_RC_OK(MainDB_CloseDB(&m_pHandle));
    }
  }
}

TEST_F(MainDBTest, ConfigurationProblemsFailTheOpen) {
  struct Case {
    const char* what;
    const char* document;  // null: no Config.xml
    int32_t rc;
  } cases[] = {
      {"no Config.xml", nullptr, kNoConfig},
      {"no StationGUID", "<Configuration><Property Key=\"DBMSInterface\">PGSQL</Property></Configuration>",
       kNoProperty},
  };
  for (const Case& tc : cases) {
    TempDir dir;
    if (tc.document) WriteFileBytes(dir / "Config.xml", tc.document);
    ASSERT_EQ(PLAT_SetCurrentDir(dir.path().c_str()), 0);
    // Both problems stop the open before any connection is made, and leave the handle null.
    EXPECT_EQ(OpenStation(), tc.rc) << tc.what;
    EXPECT_EQ(m_pHandle, nullptr) << tc.what;
  }
}

TEST_F(MainDBTest, EmptyHostUsesTheDatabaseNameAlone) {
  ProgramDir dir("PGSQL");
  EnterDir(dir);
  // With the name alone the client library's defaults apply; the port passed is not used.
  const std::string port = std::to_string(Station().port());
  setenv("PGHOST", "127.0.0.1", 1);
  setenv("PGPORT", port.c_str(), 1);
  // Port 1 is ignored; the connection reaches the server only through PGHOST and PGPORT.
  EXPECT_RC_OK(Open("", 1, Station().user(), Station().password()));
  unsetenv("PGHOST");
  unsetenv("PGPORT");
}

TEST_F(MainDBTest, FileDsnPathBeyondTheLimitIsRefused) {
  // 370 characters: Config.xml is still within reach, "filedsn=" + dir + "/kvcameras" is not.
  TempDir base;
  std::string deep = base.path();
  while (deep.size() < 370) deep += "/" + std::string(std::min<size_t>(200, 370 - deep.size() - 1), 'd');
  ASSERT_EQ(deep.size(), 370u);
  MakeDirs(deep);
  WriteFileBytes(deep + "/Config.xml", ConfigXml(Property("StationGUID", kGuid) + Property("DBMSInterface", "ODBC")));
  ASSERT_EQ(PLAT_SetCurrentDir(deep.c_str()), 0);
  // A path too long for the connection string makes the open fail with -1 before anything
  // connects.
  EXPECT_EQ(OpenStation(), -1);
  EXPECT_EQ(m_pHandle, nullptr);
}

// Connections are counted by the server: a failing open or query must leave none behind.
TEST_F(MainDBTest, ConnectionLimitsShowEveryFailureCleansUp) {
  ProgramDir dir("PGSQL");
  EnterDir(dir);
  const std::string count = "SELECT count(*) FROM pg_stat_activity WHERE usename = 'kvlimited'";
  auto settle = [&]() {
    std::string now;
    for (int i = 0; i < 100 && (now = Station().Query(count)) != "0"; ++i) Station().Query("SELECT pg_sleep(0.05)");
    return now;
  };
  // One connection allowed: the handle connects, its statement context is refused.
  ASSERT_EQ(Station().Psql("ALTER ROLE kvlimited CONNECTION LIMIT 1;").exitCode, 0);
  // With one connection allowed, the handle connects but its statement context needs a second
  // connection. The open fails with DBMSI_E_CONNECT and the first connection is closed.
  EXPECT_EQ(Open("127.0.0.1", Station().port(), "kvlimited", "limited-pw"), DBMSI_E_CONNECT);
  EXPECT_EQ(m_pHandle, nullptr);
  EXPECT_EQ(settle(), "0") << "the handle's own connection was closed";

  // Two allowed: the database opens, the query's own context is refused.
  ASSERT_EQ(Station().Psql("ALTER ROLE kvlimited CONNECTION LIMIT 2;").exitCode, 0);
  // Two connections allow the open; the query then needs a third.
  ASSERT_RC_OK(Open("127.0.0.1", Station().port(), "kvlimited", "limited-pw"));
  MAINDB_CAMERA camera;
  memset(&camera, 0, sizeof camera);
  // The query pointer is set to non-null garbage on purpose, so the test can see the failed first
  // read set it back to null.
  MAINDB_CAMERA_QUERY* query = reinterpret_cast<MAINDB_CAMERA_QUERY*>(&camera);  // must be reset
  EXPECT_EQ(MainDB_GetFirstCamera(m_pHandle, nullptr, &query, &camera), DBMSI_E_CONNECT);
  EXPECT_EQ(query, nullptr);
  // After the query fails, the database still closes, and the session count falls back to 0.
  EXPECT_RC_OK(MainDB_CloseDB(&m_pHandle));
  EXPECT_EQ(settle(), "0");
}

TEST_F(MainDBTest, NullAndEmptyArgumentsGiveStatuses) {
  MAINDB_HANDLE* handle = nullptr;
  MAINDB_CAMERA_QUERY* query = nullptr;
  MAINDB_CAMERA camera;
  EXPECT_EQ(MainDB_OpenDB(nullptr, "h", 1, "db", "u", "p"), kInvalidArg);
  EXPECT_EQ(MainDB_OpenDB(&handle, "h", 1, nullptr, "u", "p"), kInvalidArg);
  EXPECT_EQ(MainDB_CloseDB(nullptr), kInvalidArg);
  // A pointer to a null handle is an invalid handle here, and for a query it is an invalid
  // argument. This is unlike DBMSI's FreeConnection, which accepts one.
  EXPECT_EQ(MainDB_CloseDB(&handle), kInvalidHandle);
  EXPECT_EQ(MainDB_GetFirstCamera(nullptr, nullptr, &query, &camera), kInvalidArg);
  EXPECT_EQ(MainDB_GetNextCamera(nullptr, nullptr, &camera), kInvalidArg);
  EXPECT_EQ(MainDB_CloseCameraQuery(nullptr), kInvalidArg);
  EXPECT_EQ(MainDB_CloseCameraQuery(&query), kInvalidArg);
}

// The SELECT text as the two interfaces' placeholders make it.
TEST(MainDBComposeTest, SelectText) {
  MAINDB_COLUMN columns[MAINDB_CAMERAMNG_COLUMNS];
  // Works on a copy so the shared column table is never changed.
  memcpy(columns, g_aCameraMngColumns, sizeof columns);
  const char* const selected[] = {"CamID",    "CamName", "StationGUID",  "CamIP",  "MAC",
                                  "Protocol", "CamPort", "CamHTTPSPort", "UseSSL", "Model"};
  for (MAINDB_COLUMN& c : columns) {
    c.nSelected = 0;
    // A column is selected when its name is in the list.
    for (const char* name : selected) c.nSelected |= strcmp(c.szName, name) == 0;
  }
  int32_t byGuid[MAINDB_CAMERAMNG_COLUMNS] = {0};
  // The flags mark which columns go into the WHERE clause; placeholders are numbered in column
  // order, so CamID is $1 and CamName is $2.
  byGuid[MAINDB_CAM_STATIONGUID] = 1;
  int32_t byIdOrName[MAINDB_CAMERAMNG_COLUMNS] = {0};
  byIdOrName[MAINDB_CAM_CAMNAME] = byIdOrName[MAINDB_CAM_CAMID] = 1;
  const std::string list = "SELECT CamID, CamName, StationGUID, CamIP, MAC, Protocol, CamPort, CamHTTPSPort, UseSSL, "
                           "Model FROM CameraMng";
  struct Case {
    const int32_t* condition;
    int32_t useOr;
    const char* trailer;
    DBMSI_PFN_PLACEHOLDER placeholder;
    std::string expected;
  };
  DBMSI pg{}, odbc{};
  pg.dwSize = odbc.dwSize = DBMSI_TABLE_SIZE;
  ASSERT_RC_OK(GetDBMSInterface_PGSQL(&pg, DBMSI_VERSION, 0));
  ASSERT_RC_OK(GetDBMSInterface_ODBC(&odbc, DBMSI_VERSION, 0));
  // The trailer begins with a space, which gives the two spaces after "$1". useOr chooses OR or
  // AND, and a null condition leaves out the WHERE clause.
  const Case cases[] = {
      {byGuid, 0, " Order by CamID", pg.pfnPlaceholder, list + " WHERE StationGUID = $1  Order by CamID"},
      {byGuid, 0, " Order by CamID", odbc.pfnPlaceholder, list + " WHERE StationGUID = ?  Order by CamID"},
      {byIdOrName, 1, nullptr, pg.pfnPlaceholder, list + " WHERE CamID = $1 OR CamName = $2"},
      {byIdOrName, 0, nullptr, odbc.pfnPlaceholder, list + " WHERE CamID = ? AND CamName = ?"},
      {nullptr, 0, nullptr, pg.pfnPlaceholder, list},
  };
  for (const Case& tc : cases) {
    std::string text;
    ASSERT_RC_OK(MainDBStmt_ComposeSelect("CameraMng", columns, MAINDB_CAMERAMNG_COLUMNS, tc.condition, tc.useOr,
                                          tc.trailer, tc.placeholder, &text));
    EXPECT_EQ(text, tc.expected);
  }
  // With no column selected there is nothing to list, and composing fails as a bad argument.
  for (MAINDB_COLUMN& c : columns) c.nSelected = 0;
  std::string text;
  EXPECT_EQ(MainDBStmt_ComposeSelect("CameraMng", columns, MAINDB_CAMERAMNG_COLUMNS, nullptr, 0, nullptr,
                                     pg.pfnPlaceholder, &text),
            kInvalidArg)
      << "nothing selected";
}

}  // namespace
}  // namespace kvtest
