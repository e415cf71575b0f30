// Both database interfaces against a real PostgreSQL server: the same cases run over
// libpq and over ODBC with a file DSN.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stationdb/DBMSI.h"
#include "tests/common/TestUtil.h"
#include "tests/stationdb/StationPg.h"

namespace kvtest {
namespace {

// Raw codes the interfaces return for a null handle and for a bad argument, such as column 0 or a
// null table pointer.
constexpr int32_t kInvalidHandle = static_cast<int32_t>(0x80000001u);
constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80000003u);

// The script runs once per process. TRUNCATE lets reruns begin from the same three rows. Row 2 is
// all NULL. Row 3 carries quotes, a semicolon, a backslash and a comment marker, along with an
// empty GUID. The GRANT lets the other roles used here read the table.
const char kTypedTable[] =
    "CREATE TABLE IF NOT EXISTS typed (id integer PRIMARY KEY, small smallint, port integer, name varchar(200),"
    " stamp timestamp, guid varchar(38), flag boolean);\n"
    "TRUNCATE typed;\n"
    "INSERT INTO typed VALUES"
    " (1, -5, 50000, 'first camera', '2024-05-01 10:20:30', '{0A1B2C3D-0000-4000-8000-00000000AA01}', true),"
    " (2, NULL, NULL, NULL, NULL, NULL, NULL),"
    " (3, 7, 80, 'O''Brien; \\x \"q\" -- end', '1999-12-31 23:59:59', '', false);\n"
    "GRANT SELECT ON typed TO PUBLIC;\n";

// One entry per interface. The name becomes the test-name suffix, and get fills a DBMSI table.
struct InterfaceCase {
  const char* name;
  // get takes the table to fill, the requested version and a final argument that these tests
  // always pass as 0.
  int32_t (*get)(DBMSI*, int32_t, uint32_t);
  // Connection string of the station database (for ODBC a file DSN in `dir`).
  std::string (*connectionString)(const TempDir& dir, const std::string& database);
};

std::string PgString(const TempDir&, const std::string& database) {
  return "//127.0.0.1:" + std::to_string(Station().port()) + "/" + database;
}

std::string OdbcString(const TempDir& dir, const std::string& database) {
  // The DSN file is written as "<dir>/db.dsn", but the string returned names "<dir>/db" without
  // the suffix.
  WriteFileDsn(dir / (database + ".dsn"), database);
  return "filedsn=" + (dir / database);
}

const InterfaceCase kInterfaces[] = {
    {"PGSQL", GetDBMSInterface_PGSQL, PgString},
    {"ODBC", GetDBMSInterface_ODBC, OdbcString},
};

class DbmsiTest : public ::testing::TestWithParam<InterfaceCase> {
 protected:
  void SetUp() override {
    // The flag is set only after the script succeeds, so a failed setup is retried by the next
    // test. Because it is static, both interface instantiations share it.
    static bool s_bTable = false;
    if (!s_bTable) {
      RunResult r = Station().Psql(kTypedTable);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      s_bTable = true;
    }
    // The table is zeroed and its size set before get is called, because get refuses any other
    // size.
    memset(&m_table, 0, sizeof m_table);
    m_table.dwSize = DBMSI_TABLE_SIZE;
    ASSERT_RC_OK(GetParam().get(&m_table, DBMSI_VERSION, 0));
  }
  void TearDown() override {
    // The statement is freed before its connection. Each free takes a pointer to the handle, and
    // the test expects the handle to come back null.
    if (m_pStmt) {
      EXPECT_RC_OK(m_table.pfnFreeStatement(&m_pStmt));
    }
    if (m_pConn) {
      EXPECT_RC_OK(m_table.pfnFreeConnection(&m_pConn));
    }
  }

  // Each call creates a new connection in m_pConn and returns the connect status without asserting
  // it, so callers can test failure codes. The connection must be freed before the next call.
  int32_t Open(const std::string& user, const std::string& password, std::string database = "") {
    if (database.empty()) database = Station().database();
    EXPECT_RC_OK(m_table.pfnCreateConnection(nullptr, &m_pConn, DBMSI_VERSION));
    const std::string cs = GetParam().connectionString(m_dir, database);
    return m_table.pfnConnect(m_pConn, cs.c_str(), user.c_str(), password.c_str(), 0);
  }
  void OpenStation() {
    ASSERT_RC_OK(Open(Station().user(), Station().password())) << ErrorText();
    ASSERT_RC_OK(m_table.pfnCreateStatement(m_pConn, &m_pStmt));
  }
  std::string ErrorText() {
    char text[1024] = {0};
    // When there is no connection the text stays empty.
    if (m_pConn) m_table.pfnGetErrorText(m_pConn, text, sizeof text);
    return text;
  }
  std::string Placeholder(int32_t n) {
    // The interface supplies the marker for parameter n, so the same SQL text works over both
    // libpq and ODBC.
    char text[DBMSI_PLACEHOLDER_SIZE] = {0};
    EXPECT_RC_OK(m_table.pfnPlaceholder(n, text, sizeof text));
    return text;
  }

  TempDir m_dir;
  DBMSI m_table{};
  DBMSI_CONNECTION* m_pConn = nullptr;
  DBMSI_STATEMENT* m_pStmt = nullptr;
};

// The row buffer the typed table is read into; the texts are deliberately small so
// long values are cut.
struct TypedRow {
  // Bound as INT32 to column 1.
  int32_t id;
  int16_t small;
  // Bound as INT16 although it is unsigned: 50000 comes back as the same 16 bits.
  uint16_t port;
  // Eight bytes, so "first camera" becomes 7 characters plus a zero byte.
  char name[8];
  // Holds the 19-character timestamp text.
  char stamp[30];
  // 38 GUID characters plus the zero byte fill it exactly.
  char guid[39];
  // The boolean column is read as 0 or 1.
  int16_t flag;
};

TEST_P(DbmsiTest, ReadsEveryValueTypeRowByRowAndEndsWithNoMoreRows) {
  OpenStation();
  const std::string sql = "SELECT id, small, port, name, stamp, guid, flag FROM typed ORDER BY id";
  // The exact length is passed here; later tests pass -1 with zero-terminated text.
  ASSERT_RC_OK(m_table.pfnPrepare(m_pStmt, sql.c_str(), static_cast<int32_t>(sql.size())));
  ASSERT_RC_OK(m_table.pfnExecute(m_pStmt)) << ErrorText();
  TypedRow row;
  memset(&row, 0x5A, sizeof row);  // bytes a NULL value or a short text must overwrite
  // Columns are bound after Execute and before the first fetch, and each fetch writes into these
  // buffers.
  ASSERT_RC_OK(m_table.pfnBindColumn(m_pStmt, 1, DBMSI_TYPE_INT32, &row.id, sizeof row.id));
  ASSERT_RC_OK(m_table.pfnBindColumn(m_pStmt, 2, DBMSI_TYPE_INT16, &row.small, sizeof row.small));
  ASSERT_RC_OK(m_table.pfnBindColumn(m_pStmt, 3, DBMSI_TYPE_INT16, &row.port, sizeof row.port));
  ASSERT_RC_OK(m_table.pfnBindColumn(m_pStmt, 4, DBMSI_TYPE_TEXT, row.name, sizeof row.name));
  ASSERT_RC_OK(m_table.pfnBindColumn(m_pStmt, 5, DBMSI_TYPE_DATETIME, row.stamp, sizeof row.stamp));
  ASSERT_RC_OK(m_table.pfnBindColumn(m_pStmt, 6, DBMSI_TYPE_GUID, row.guid, sizeof row.guid));
  ASSERT_RC_OK(m_table.pfnBindColumn(m_pStmt, 7, DBMSI_TYPE_INT16, &row.flag, sizeof row.flag));

  ASSERT_RC_OK(m_table.pfnFetchFirst(m_pStmt)) << ErrorText();
  EXPECT_EQ(row.id, 1);
  EXPECT_EQ(row.small, -5);
  EXPECT_EQ(row.port, 50000) << "a port above 32767 keeps its unsigned value";
  EXPECT_EQ(std::string(row.name, sizeof row.name), std::string("first c\0", 8)) << "cut to size - 1";
  EXPECT_STREQ(row.stamp, "2024-05-01 10:20:30");
  EXPECT_STREQ(row.guid, "{0A1B2C3D-0000-4000-8000-00000000AA01}");
  EXPECT_EQ(row.flag, 1);

  ASSERT_RC_OK(m_table.pfnFetchNext(m_pStmt)) << ErrorText();
  EXPECT_EQ(row.id, 2);
  // NULL sets integers to 0 and zeroes the whole text buffer, replacing both the 0x5A fill and row
  // 1's values.
  EXPECT_EQ(row.small, 0);
  EXPECT_EQ(row.port, 0);
  EXPECT_EQ(std::string(row.name, sizeof row.name), std::string(8, '\0')) << "NULL text is zero bytes";
  EXPECT_EQ(std::string(row.stamp, sizeof row.stamp), std::string(30, '\0'));
  EXPECT_EQ(std::string(row.guid, sizeof row.guid), std::string(39, '\0'));

  ASSERT_RC_OK(m_table.pfnFetchNext(m_pStmt)) << ErrorText();
  EXPECT_EQ(row.id, 3);
  EXPECT_EQ(row.port, 80);
  // The 8-byte cut of row 3's name is exactly "O'Brien".
  EXPECT_STREQ(row.name, "O'Brien");
  EXPECT_EQ(row.flag, 0);

  // Past the last row, the status is DBMSI_NO_MORE_ROWS rather than an error.
  EXPECT_EQ(m_table.pfnFetchNext(m_pStmt), DBMSI_NO_MORE_ROWS);
  EXPECT_EQ(m_table.pfnFetchNext(m_pStmt), DBMSI_NO_MORE_ROWS) << "the end stays the end";
}

TEST_P(DbmsiTest, ParametersReachTheServerAsValuesNeverAsSql) {
  OpenStation();
  struct Case {
    int32_t type;
    std::string value;  // text, or the integer's decimal form
    int32_t expectedId;  // 0: no row
  } cases[] = {
      {DBMSI_TYPE_TEXT, "O'Brien; \\x \"q\" -- end", 3},
      {DBMSI_TYPE_TEXT, "first camera' OR '1'='1", 0},
      {DBMSI_TYPE_GUID, "{0A1B2C3D-0000-4000-8000-00000000AA01}", 1},
      {DBMSI_TYPE_INT32, "3", 3},
      {DBMSI_TYPE_INT16, "-5", 1},
  };
  for (const Case& tc : cases) {
    const char* column = tc.type == DBMSI_TYPE_GUID    ? "guid"
                         : tc.type == DBMSI_TYPE_INT32 ? "id"
                         : tc.type == DBMSI_TYPE_INT16 ? "small"
                                                       : "name";
    const std::string sql = std::string("SELECT id FROM typed WHERE ") + column + " = " + Placeholder(1);
    // Every case prepares the same statement object again with a new WHERE clause.
    ASSERT_RC_OK(m_table.pfnPrepare(m_pStmt, sql.c_str(), -1)) << sql;
    // atoi turns "-5" into -5; the cast to int16_t keeps it as -5.
    const int32_t i32 = std::atoi(tc.value.c_str());
    const int16_t i16 = static_cast<int16_t>(i32);
    const void* value = tc.type == DBMSI_TYPE_INT32 ? static_cast<const void*>(&i32)
                        : tc.type == DBMSI_TYPE_INT16 ? static_cast<const void*>(&i16)
                                                      : tc.value.c_str();
    // Integers are passed at their exact width. Text is passed with its terminating zero, so "3"
    // as text would be 2 bytes.
    const int32_t size = tc.type == DBMSI_TYPE_INT32   ? 4
                         : tc.type == DBMSI_TYPE_INT16 ? 2
                                                       : static_cast<int32_t>(tc.value.size() + 1);
    ASSERT_RC_OK(m_table.pfnBindParameter(m_pStmt, 1, tc.type, value, size)) << tc.value;
    ASSERT_RC_OK(m_table.pfnExecute(m_pStmt)) << tc.value << ": " << ErrorText();
    int32_t id = -1;
    // The column is bound again after each Execute because the statement was prepared again.
    ASSERT_RC_OK(m_table.pfnBindColumn(m_pStmt, 1, DBMSI_TYPE_INT32, &id, sizeof id));
    const int32_t rc = m_table.pfnFetchFirst(m_pStmt);
    if (tc.expectedId == 0) {
      EXPECT_EQ(rc, DBMSI_NO_MORE_ROWS) << tc.value;
    } else {
      EXPECT_RC_OK(rc) << tc.value;
      EXPECT_EQ(id, tc.expectedId) << tc.value;
      // Exactly one row may match.
      EXPECT_EQ(m_table.pfnFetchNext(m_pStmt), DBMSI_NO_MORE_ROWS) << tc.value;
    }
  }
  // Three rows remain, so no parameter text ran as SQL.
  EXPECT_EQ(Station().Query("SELECT count(*) FROM typed"), "3");
}

TEST_P(DbmsiTest, LoginFailuresAreConnectFailuresThatDoNotShowThePassword) {
  struct Case {
    const char* what;
    std::string user, password, database;
  } cases[] = {
      {"wrong password", Station().user(), "not-the-password", Station().database()},
      {"unknown user", "nobody", "whatever-secret", Station().database()},
      {"unknown database", Station().user(), Station().password(), "nodb"},
  };
  for (const Case& tc : cases) {
    // All three login failures give the same code, so the caller cannot tell them apart.
    EXPECT_EQ(Open(tc.user, tc.password, tc.database), DBMSI_E_CONNECT) << tc.what;
    const std::string error = ErrorText();
    EXPECT_FALSE(error.empty()) << tc.what;
    // The password must not appear anywhere in the error text.
    EXPECT_EQ(error.find(tc.password), std::string::npos) << tc.what << ": " << error;
    DBMSI_STATEMENT* stmt = nullptr;
    // A connection whose connect failed refuses statements and Disconnect, yet it must still be
    // freed. Freeing nulls m_pConn, so the next case's Open starts afresh.
    EXPECT_EQ(m_table.pfnCreateStatement(m_pConn, &stmt), DBMSI_E_NOT_CONNECTED) << tc.what;
    EXPECT_EQ(m_table.pfnDisconnect(m_pConn), DBMSI_E_NOT_CONNECTED) << tc.what;
    EXPECT_RC_OK(m_table.pfnFreeConnection(&m_pConn));
    EXPECT_EQ(m_pConn, nullptr);
  }
}

TEST_P(DbmsiTest, PasswordWithConnectionStringCharactersLogsIn) {
  ASSERT_RC_OK(Open(kSpecialUser, kSpecialPassword)) << ErrorText();
  // Connect on a connection that is already connected is refused as busy, whatever arguments it
  // gets.
  EXPECT_EQ(m_table.pfnConnect(m_pConn, "x", "y", "z", 0), DBMSI_E_BUSY);
  // After the disconnect, TearDown still frees the connection.
  EXPECT_RC_OK(m_table.pfnDisconnect(m_pConn));
}

TEST_P(DbmsiTest, FreeingAConnectedConnectionClosesIt) {
  ASSERT_RC_OK(Open(kSpecialUser, kSpecialPassword)) << ErrorText();
  // Counts the server sessions held by this user.
  const std::string count = std::string("SELECT count(*) FROM pg_stat_activity WHERE usename = '") + kSpecialUser + "'";
  EXPECT_EQ(Station().Query(count), "1");
  ASSERT_RC_OK(m_table.pfnFreeConnection(&m_pConn));
  // The server notices the closed socket a moment later; bound the wait.
  std::string now;
  // Polls up to 100 times with 0.05 s sleeps, about 5 s in all, until the session count reaches 0.
  for (int i = 0; i < 100 && (now = Station().Query(count)) != "0"; ++i)
    Station().Query("SELECT pg_sleep(0.05)");
  EXPECT_EQ(now, "0");
}

TEST_P(DbmsiTest, ServerErrorsAndMisuseGiveCodes) {
  OpenStation();
  // A failing statement, then the same statement object works again.
  ASSERT_RC_OK(m_table.pfnPrepare(m_pStmt, "SELECT nosuchcolumn FROM typed", -1));
  // The failed Execute leaves no result, so the fetch that follows is a sequence error. The error
  // text names the bad column.
  EXPECT_EQ(m_table.pfnExecute(m_pStmt), DBMSI_E_EXECUTE);
  EXPECT_NE(ErrorText().find("nosuchcolumn"), std::string::npos) << ErrorText();
  EXPECT_EQ(m_table.pfnFetchFirst(m_pStmt), DBMSI_E_SEQUENCE);
  // A new Prepare resets the statement, so it can be used again.
  ASSERT_RC_OK(m_table.pfnPrepare(m_pStmt, "SELECT id FROM typed WHERE id < 0", -1));
  EXPECT_EQ(m_table.pfnFetchFirst(m_pStmt), DBMSI_E_SEQUENCE) << "fetch before execute";
  ASSERT_RC_OK(m_table.pfnExecute(m_pStmt)) << ErrorText();
  // FetchNext must follow FetchFirst. On an empty result, FetchFirst gives NO_MORE_ROWS.
  EXPECT_EQ(m_table.pfnFetchNext(m_pStmt), DBMSI_E_SEQUENCE) << "next before first";
  EXPECT_EQ(m_table.pfnFetchFirst(m_pStmt), DBMSI_NO_MORE_ROWS);

  // A text column read into an integer is a fetch failure, not a made-up number.
  ASSERT_RC_OK(m_table.pfnPrepare(m_pStmt, "SELECT name FROM typed WHERE id = 1", -1));
  ASSERT_RC_OK(m_table.pfnExecute(m_pStmt));
  int32_t number = 0;
  ASSERT_RC_OK(m_table.pfnBindColumn(m_pStmt, 1, DBMSI_TYPE_INT32, &number, sizeof number));
  // "first camera" cannot become an integer, so the fetch fails instead of yielding a value.
  EXPECT_EQ(m_table.pfnFetchFirst(m_pStmt), DBMSI_E_FETCH);

  char buffer[8];
  // 99 is not a known type, and a 2-byte buffer is too small for INT32: both are type errors.
  // Column 0 is a bad argument, so columns start at 1.
  EXPECT_EQ(m_table.pfnBindColumn(m_pStmt, 1, 99, buffer, sizeof buffer), DBMSI_E_TYPE);
  EXPECT_EQ(m_table.pfnBindColumn(m_pStmt, 1, DBMSI_TYPE_INT32, buffer, 2), DBMSI_E_TYPE) << "too small";
  EXPECT_EQ(m_table.pfnBindColumn(m_pStmt, 0, DBMSI_TYPE_TEXT, buffer, sizeof buffer), kInvalidArg);
  EXPECT_EQ(m_table.pfnBindColumn(nullptr, 1, DBMSI_TYPE_TEXT, buffer, sizeof buffer), kInvalidHandle);
  EXPECT_EQ(m_table.pfnExecute(nullptr), kInvalidHandle);
  EXPECT_EQ(m_table.pfnFetchFirst(nullptr), kInvalidHandle);
  EXPECT_EQ(m_table.pfnConnect(nullptr, "x", "", "", 0), kInvalidHandle);
  // Passing a null pointer-to-handle is a bad argument, but a pointer to a null handle frees
  // nothing and succeeds.
  EXPECT_EQ(m_table.pfnFreeConnection(nullptr), kInvalidArg);
  DBMSI_CONNECTION* none = nullptr;
  EXPECT_RC_OK(m_table.pfnFreeConnection(&none)) << "freeing nothing is harmless";
}

TEST_P(DbmsiTest, TableOfAnotherSizeOrVersionIsRefused) {
  DBMSI table{};
  table.dwSize = 64;
  // A refused table is left unfilled, as the null pfnConnect shows.
  EXPECT_EQ(GetParam().get(&table, DBMSI_VERSION, 0), DBMSI_E_TABLE);
  EXPECT_EQ(table.pfnConnect, nullptr);
  table.dwSize = DBMSI_TABLE_SIZE;
  // Version 2 is refused even with the right size.
  EXPECT_EQ(GetParam().get(&table, 2, 0), DBMSI_E_TABLE);
  EXPECT_EQ(GetParam().get(nullptr, DBMSI_VERSION, 0), kInvalidArg);
  ASSERT_RC_OK(GetParam().get(&table, DBMSI_VERSION, 0));
  // Reads every pointer-sized slot from pfnCreateConnection up to pReserved, not including it, and
  // each one must be filled.
  for (void* const* p = reinterpret_cast<void* const*>(&table.pfnCreateConnection); p < &table.pReserved; ++p)
    EXPECT_NE(*p, nullptr) << "entry " << (p - reinterpret_cast<void* const*>(&table.pfnCreateConnection));
}

// Test names end in PGSQL or ODBC.
INSTANTIATE_TEST_SUITE_P(Interfaces, DbmsiTest, ::testing::ValuesIn(kInterfaces),
                         [](const ::testing::TestParamInfo<InterfaceCase>& info) { return info.param.name; });

// Connection strings only the PostgreSQL interface understands.
TEST(DbmsiPgsqlTest, ConnectionStringForms) {
  DBMSI table{};
  table.dwSize = DBMSI_TABLE_SIZE;
  ASSERT_RC_OK(GetDBMSInterface_PGSQL(&table, DBMSI_VERSION, 0));
  const std::string port = std::to_string(Station().port());
  // A name alone goes to the client library's default server, taken here from PGHOST/PGPORT.
  setenv("PGHOST", "127.0.0.1", 1);
  setenv("PGPORT", port.c_str(), 1);
  struct Case {
    std::string text;
    int32_t rc;
  } cases[] = {
      {"//127.0.0.1:" + port + "/" + Station().database(), 0},
      {"//localhost:" + port + "/" + Station().database(), 0},
      {Station().database(), 0},
      {"//127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/" + Station().database(), DBMSI_E_CONNECT},
      // A database name is a name, never further connection options.
      {"//127.0.0.1:" + port + "/host=elsewhere dbname=" + Station().database(), DBMSI_E_CONNECT},
      {"//127.0.0.1:" + port, DBMSI_E_CONN_STRING},
      {"//127.0.0.1:/" + Station().database(), DBMSI_E_CONN_STRING},
  };
  for (const Case& tc : cases) {
    DBMSI_CONNECTION* conn = nullptr;
    // Each case gets a new connection, which is freed whatever the result.
    ASSERT_RC_OK(table.pfnCreateConnection(nullptr, &conn, DBMSI_VERSION));
    EXPECT_EQ(table.pfnConnect(conn, tc.text.c_str(), Station().user().c_str(), Station().password().c_str(), 0), tc.rc) << tc.text;
    EXPECT_RC_OK(table.pfnFreeConnection(&conn));
  }
  unsetenv("PGHOST");
  unsetenv("PGPORT");
}

TEST(DbmsiOdbcTest, MissingFileDsnIsAConnectFailure) {
  TempDir dir;
  DBMSI table{};
  table.dwSize = DBMSI_TABLE_SIZE;
  ASSERT_RC_OK(GetDBMSInterface_ODBC(&table, DBMSI_VERSION, 0));
  DBMSI_CONNECTION* conn = nullptr;
  ASSERT_RC_OK(table.pfnCreateConnection(nullptr, &conn, DBMSI_VERSION));
  const std::string cs = "filedsn=" + (dir / "absent");
  // A missing DSN file is a connect failure. An empty string is refused earlier, as a malformed
  // connection string, on the same connection.
  EXPECT_EQ(table.pfnConnect(conn, cs.c_str(), Station().user().c_str(), Station().password().c_str(), 0), DBMSI_E_CONNECT);
  EXPECT_EQ(table.pfnConnect(conn, "", Station().user().c_str(), Station().password().c_str(), 0), DBMSI_E_CONN_STRING);
  EXPECT_RC_OK(table.pfnFreeConnection(&conn));
}

}  // namespace
}  // namespace kvtest
