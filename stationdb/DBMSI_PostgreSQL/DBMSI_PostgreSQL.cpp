// The PostgreSQL database interface: the DBMSI operation table over libpq.
#include <libpq-fe.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/Compiler.h"
#include "stationdb/DBMSI.h"
#include "stationdb/DBMSIValue.h"

#define DBMSI_EXPORT extern "C" KV_EXPORT

namespace {

using HLVN::KV9020::KVADMIN::KV_E_INVALID_ARG;
using HLVN::KV9020::KVADMIN::KV_E_INVALID_HANDLE;
using HLVN::KV9020::KVADMIN::KV_E_NO_MEMORY;

// As in the ODBC interface, the tag is set on creation and zeroed before delete, and
// ValidConnection and ValidStatement check it.
constexpr uint32_t kConnectionTag = 0x50474331;  // "PGC1"
constexpr uint32_t kStatementTag = 0x50475331;   // "PGS1"
// Bounds the wait for a server that does not answer; a refused connection fails at once.
constexpr const char* kConnectTimeoutSeconds = "30";

// Every bound value is kept as text, because libpq takes parameters in text form. A null is passed
// as a null pointer.
struct Parameter {
  bool bSet = false;
  bool bNull = true;
  std::string strValue;
};

// Column values are read from the PGresult the statement keeps, so no staging buffer is needed.
struct BoundColumn {
  int32_t nNumber = 0;
  int32_t nType = 0;
  void* pBuffer = nullptr;
  int32_t nSize = 0;
};

}  // namespace

struct DBMSI_CONNECTION {
  uint32_t dwTag = kConnectionTag;
  PGconn* pConn = nullptr;
  std::string strLastError;
};

// An empty strText means nothing is prepared. pResult is owned by the statement and is released
// only through ClearResult.
struct DBMSI_STATEMENT {
  uint32_t dwTag = kStatementTag;
  DBMSI_CONNECTION* pConnection = nullptr;
  std::string strText;
  std::vector<Parameter> vecParams;
  std::vector<BoundColumn> vecColumns;
  PGresult* pResult = nullptr;
  int nRow = -1;  // the row last fetched; -1 before the first fetch
};

namespace {

bool ValidConnection(const DBMSI_CONNECTION* c) { return c && c->dwTag == kConnectionTag; }
bool ValidStatement(const DBMSI_STATEMENT* s) { return s && s->dwTag == kStatementTag; }

// Resetting nRow to -1 allows FetchFirst again on the next result.
void ClearResult(DBMSI_STATEMENT* s) {
  if (s->pResult) PQclear(s->pResult);
  s->pResult = nullptr;
  s->nRow = -1;
}

void KeepError(DBMSI_CONNECTION* c, const char* text) {
  // A null text becomes "". The trailing newlines and spaces that libpq messages end with are
  // stripped.
  c->strLastError = text ? text : "";
  while (!c->strLastError.empty() && (c->strLastError.back() == '\n' || c->strLastError.back() == ' '))
    c->strLastError.pop_back();
}

// Splits "//host:port/database" or "database". The host may be a bracketed IPv6 address.
bool ParseConnectionString(const std::string& text, std::string* host, std::string* port, std::string* database) {
  // "//host1:5433/main" gives host "host1", port "5433" and database "main". In "//[::1]:5432/x"
  // the last ':' lies after ']', so it splits off the port, and the brackets are then removed. In
  // "//[::1]/x" the last ':' lies before ']', so the whole "[::1]" is the host. "main" alone is
  // just a database. "//h:/x" and "//h" are rejected.
  host->clear();
  port->clear();
  if (text.compare(0, 2, "//") != 0) {
    *database = text;
    return true;
  }
  const size_t slash = text.find('/', 2);
  if (slash == std::string::npos) return false;
  const std::string authority = text.substr(2, slash - 2);
  *database = text.substr(slash + 1);
  const size_t close = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
    *host = authority.substr(0, colon);
    *port = authority.substr(colon + 1);
    if (port->empty()) return false;
  } else {
    *host = authority;
  }
  // Only a host both starting with '[' and ending with ']' loses its brackets.
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  return true;
}

// Bound column numbers start at 1, while libpq's start at 0. A null zero-fills the whole buffer.
// Any other value is libpq's text form, converted and range-checked by DBMSI_StoreText.
int32_t StoreValue(const BoundColumn& col, const PGresult* result, int row) {
  if (PQgetisnull(result, row, col.nNumber - 1)) {
    memset(col.pBuffer, 0, static_cast<size_t>(col.nSize));
    return 0;
  }
  return DBMSI_StoreText(col.nType, PQgetvalue(result, row, col.nNumber - 1), col.pBuffer, col.nSize)
             ? 0
             : DBMSI_E_FETCH;
}

int32_t StoreRow(DBMSI_STATEMENT* s) {
  for (const BoundColumn& col : s->vecColumns) {
    // The field count is checked on every row, because columns may be bound before Execute, when
    // BindColumn has no result to check against. The row stops at the first failure, leaving
    // earlier columns already written.
    if (col.nNumber > PQnfields(s->pResult)) return DBMSI_E_FETCH;
    const int32_t rc = StoreValue(col, s->pResult, s->nRow);
    if (rc != 0) return rc;
  }
  return 0;
}

// No libpq object exists until Connect, so this only allocates the handle.
int32_t CreateConnection(void* /*environment*/, DBMSI_CONNECTION** connection, int32_t version) {
  if (!connection) return KV_E_INVALID_ARG;
  *connection = nullptr;
  if (version != DBMSI_VERSION) return DBMSI_E_TABLE;
  *connection = new (std::nothrow) DBMSI_CONNECTION;
  return *connection ? 0 : KV_E_NO_MEMORY;
}

int32_t Disconnect(DBMSI_CONNECTION* c) {
  if (!ValidConnection(c)) return KV_E_INVALID_HANDLE;
  if (!c->pConn) return DBMSI_E_NOT_CONNECTED;
  // PQfinish releases the PGconn. Statements keep their DBMSI_CONNECTION pointer, and their
  // Execute then returns DBMSI_E_NOT_CONNECTED.
  PQfinish(c->pConn);
  c->pConn = nullptr;
  return 0;
}

int32_t FreeConnection(DBMSI_CONNECTION** connection) {
  if (!connection) return KV_E_INVALID_ARG;
  if (!*connection) return 0;
  if (!ValidConnection(*connection)) return KV_E_INVALID_HANDLE;
  if ((*connection)->pConn) Disconnect(*connection);
  (*connection)->dwTag = 0;
  delete *connection;
  *connection = nullptr;
  return 0;
}

int32_t Connect(DBMSI_CONNECTION* c, const char* connectionString, const char* userName, const char* password,
                uint32_t /*flags*/) {
  if (!ValidConnection(c)) return KV_E_INVALID_HANDLE;
  if (!connectionString) return KV_E_INVALID_ARG;
  if (c->pConn) return DBMSI_E_BUSY;
  try {
    std::string host, port, database;
    if (!ParseConnectionString(connectionString, &host, &port, &database)) {
      KeepError(c, "connection string not understood");
      return DBMSI_E_CONN_STRING;
    }
    std::vector<const char*> keys, values;
    // Empty values are not passed, so libpq falls back to its own defaults, such as its
    // environment variables, for the host, port, database or user. The pointers refer to locals
    // that outlive PQconnectdbParams.
    auto add = [&](const char* key, const std::string& value) {
      if (value.empty()) return;
      keys.push_back(key);
      values.push_back(value.c_str());
    };
    const std::string user = userName ? userName : "";
    const std::string pass = password ? password : "";
    const std::string timeout = kConnectTimeoutSeconds;
    const std::string application = "KVAdmin";
    add("host", host);
    add("port", port);
    add("dbname", database);
    add("user", user);
    add("password", pass);
    add("connect_timeout", timeout);
    add("application_name", application);
    // libpq expects both arrays to end with a null entry.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // expand_dbname 0: a database name is only ever a name, never a further connection string.
    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 0);
    // libpq returns no PGconn only when it cannot allocate one.
    if (!conn) {
      KeepError(c, "out of memory");
      return KV_E_NO_MEMORY;
    }
    if (PQstatus(conn) != CONNECTION_OK) {
      KeepError(c, PQerrorMessage(conn));
      // A PGconn that failed to connect must still be released with PQfinish.
      PQfinish(conn);
      return DBMSI_E_CONNECT;
    }
    c->pConn = conn;
    c->strLastError.clear();
    return 0;
  } catch (const std::bad_alloc&) {
    return KV_E_NO_MEMORY;
  }
}

int32_t CreateStatement(DBMSI_CONNECTION* c, DBMSI_STATEMENT** statement) {
  if (!statement) return KV_E_INVALID_ARG;
  *statement = nullptr;
  if (!ValidConnection(c)) return KV_E_INVALID_HANDLE;
  if (!c->pConn) return DBMSI_E_NOT_CONNECTED;
  *statement = new (std::nothrow) DBMSI_STATEMENT;
  if (!*statement) return KV_E_NO_MEMORY;
  (*statement)->pConnection = c;
  return 0;
}

// Only the text is stored. Nothing reaches the server before Execute, so syntax errors show up
// there. Empty text leaves Execute returning DBMSI_E_SEQUENCE.
int32_t Prepare(DBMSI_STATEMENT* s, const char* text, int32_t length) {
  if (!ValidStatement(s)) return KV_E_INVALID_HANDLE;
  if (!text) return KV_E_INVALID_ARG;
  try {
    ClearResult(s);
    s->vecParams.clear();
    s->vecColumns.clear();
    s->strText = length < 0 ? std::string(text) : std::string(text, strnlen(text, static_cast<size_t>(length)));
    return 0;
  } catch (const std::bad_alloc&) {
    return KV_E_NO_MEMORY;
  }
}

int32_t Placeholder(int32_t number, char* buffer, int32_t size) {
  if (!buffer || number < 1 || size < DBMSI_PLACEHOLDER_SIZE) return KV_E_INVALID_ARG;
  // libpq placeholders are numbered, so number 3 gives "$3".
  snprintf(buffer, static_cast<size_t>(size), "$%d", number);
  return 0;
}

int32_t BindParameter(DBMSI_STATEMENT* s, int32_t number, int32_t type, const void* value, int32_t size) {
  if (!ValidStatement(s)) return KV_E_INVALID_HANDLE;
  if (number < 1 || number > 1000 || size < 0) return KV_E_INVALID_ARG;
  try {
    Parameter p;
    p.bSet = true;
    p.bNull = value == nullptr;
    // A null value is stored without a type check, because its text is never built.
    if (value && !DBMSI_ValueToText(type, value, size, &p.strValue)) return DBMSI_E_TYPE;
    if (s->vecParams.size() < static_cast<size_t>(number)) s->vecParams.resize(static_cast<size_t>(number));
    s->vecParams[static_cast<size_t>(number) - 1] = std::move(p);
    return 0;
  } catch (const std::bad_alloc&) {
    return KV_E_NO_MEMORY;
  }
}

// The parameter count is the highest number bound, and an unbound number in between fails with
// DBMSI_E_BIND. Parameters and results both use text format, and the whole result set is held in
// memory until the next Execute, Prepare or FreeStatement.
int32_t Execute(DBMSI_STATEMENT* s) {
  if (!ValidStatement(s)) return KV_E_INVALID_HANDLE;
  DBMSI_CONNECTION* c = s->pConnection;
  if (!c->pConn) return DBMSI_E_NOT_CONNECTED;
  if (s->strText.empty()) return DBMSI_E_SEQUENCE;
  try {
    ClearResult(s);
    std::vector<const char*> values;
    for (const Parameter& p : s->vecParams) {
      if (!p.bSet) return DBMSI_E_BIND;  // a gap in the parameter numbers
      values.push_back(p.bNull ? nullptr : p.strValue.c_str());
    }
    // Parameter types are left to the server, which takes them from the columns compared.
    PGresult* result = PQexecParams(c->pConn, s->strText.c_str(), static_cast<int>(values.size()), nullptr,
                                    values.data(), nullptr, nullptr, 0);
    // A missing result counts as a fatal error and takes its message from the connection.
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      KeepError(c, result ? PQresultErrorMessage(result) : PQerrorMessage(c->pConn));
      if (result) PQclear(result);
      return DBMSI_E_EXECUTE;
    }
    s->pResult = result;
    return 0;
  } catch (const std::bad_alloc&) {
    return KV_E_NO_MEMORY;
  }
}

int32_t FreeStatement(DBMSI_STATEMENT** statement) {
  if (!statement) return KV_E_INVALID_ARG;
  if (!*statement) return 0;
  if (!ValidStatement(*statement)) return KV_E_INVALID_HANDLE;
  ClearResult(*statement);
  (*statement)->dwTag = 0;
  delete *statement;
  *statement = nullptr;
  return 0;
}

int32_t BindColumn(DBMSI_STATEMENT* s, int32_t number, int32_t type, void* buffer, int32_t size) {
  if (!ValidStatement(s)) return KV_E_INVALID_HANDLE;
  if (number < 1 || !buffer || size < 1) return KV_E_INVALID_ARG;
  if (!DBMSI_KnownType(type, size)) return DBMSI_E_TYPE;
  // This check runs only when a result already exists. Otherwise StoreRow checks the column number
  // on each fetch.
  if (s->pResult && number > PQnfields(s->pResult)) return DBMSI_E_BIND;
  try {
    for (BoundColumn& col : s->vecColumns) {
      if (col.nNumber == number) {
        col = BoundColumn{number, type, buffer, size};
        return 0;
      }
    }
    s->vecColumns.push_back(BoundColumn{number, type, buffer, size});
    return 0;
  } catch (const std::bad_alloc&) {
    return KV_E_NO_MEMORY;
  }
}

int32_t FetchFirst(DBMSI_STATEMENT* s) {
  if (!ValidStatement(s)) return KV_E_INVALID_HANDLE;
  if (!s->pResult || s->nRow != -1) return DBMSI_E_SEQUENCE;
  // nRow becomes 0 even for an empty result, so a second FetchFirst is refused, and FetchNext then
  // reports no more rows.
  s->nRow = 0;
  if (PQntuples(s->pResult) == 0) return DBMSI_NO_MORE_ROWS;
  return StoreRow(s);
}

int32_t FetchNext(DBMSI_STATEMENT* s) {
  if (!ValidStatement(s)) return KV_E_INVALID_HANDLE;
  if (!s->pResult || s->nRow < 0) return DBMSI_E_SEQUENCE;
  const int rows = PQntuples(s->pResult);
  // With 3 rows, nRow goes 0, 1, 2. The next call sees 3 >= 3, sets nRow to 3 and returns
  // DBMSI_NO_MORE_ROWS, and so does every call after it.
  if (s->nRow + 1 >= rows) {
    s->nRow = rows;  // stays past the end
    return DBMSI_NO_MORE_ROWS;
  }
  ++s->nRow;
  return StoreRow(s);
}

int32_t GetErrorText(DBMSI_CONNECTION* c, char* buffer, int32_t size) {
  if (!ValidConnection(c)) return KV_E_INVALID_HANDLE;
  if (!buffer || size < 1) return KV_E_INVALID_ARG;
  // The text is cut to size - 1 bytes and always terminated.
  snprintf(buffer, static_cast<size_t>(size), "%s", c->strLastError.c_str());
  return 0;
}

}  // namespace

// The caller sets dwSize before calling. On a mismatch, DBMSI_E_TABLE is returned and nothing is
// written.
DBMSI_EXPORT int32_t GetDBMSInterface_PGSQL(DBMSI* table, int32_t version, uint32_t /*flags*/) {
  if (!table) return KV_E_INVALID_ARG;
  if (table->dwSize != DBMSI_TABLE_SIZE || version != DBMSI_VERSION) return DBMSI_E_TABLE;
  table->pfnCreateConnection = CreateConnection;
  table->pfnFreeConnection = FreeConnection;
  table->pfnConnect = Connect;
  table->pfnDisconnect = Disconnect;
  table->pfnCreateStatement = CreateStatement;
  table->pfnPrepare = Prepare;
  table->pfnPlaceholder = Placeholder;
  table->pfnBindParameter = BindParameter;
  table->pfnExecute = Execute;
  table->pfnFreeStatement = FreeStatement;
  table->pfnBindColumn = BindColumn;
  table->pfnFetchFirst = FetchFirst;
  table->pfnFetchNext = FetchNext;
  table->pfnGetErrorText = GetErrorText;
  return 0;
}
