// The ODBC database interface: the DBMSI operation table over the ODBC driver manager.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <utility>
#include <vector>
#include <new>
#include <string>

#include "platform/Compiler.h"
#include "stationdb/DBMSI.h"
#include "stationdb/DBMSIValue.h"
#include "platform/StringCompare.h"

// Exporting with C linkage keeps the unmangled name GetDBMSInterface_ODBC, so the library can be
// called by that name.
#define DBMSI_EXPORT extern "C" KV_EXPORT

namespace {

using HLVN::KV9020::KVADMIN::KV_E_INVALID_ARG;
using HLVN::KV9020::KVADMIN::KV_E_INVALID_HANDLE;
using HLVN::KV9020::KVADMIN::KV_E_NO_MEMORY;

// Each handle gets its tag when created, and the tag is set to zero just before the handle is
// deleted. ValidConnection and ValidStatement compare this tag, so they reject a statement passed
// as a connection, and the reverse.
constexpr uint32_t kConnectionTag = 0x4F444331;  // "ODC1"
constexpr uint32_t kStatementTag = 0x4F445331;   // "ODS1"
// Bounds the wait for a server that does not answer; a refused connection fails at once.
constexpr SQLULEN kLoginTimeoutSeconds = 30;

// One bound input value is kept inside the statement so that the address handed to the driver
// stays valid until SQLExecute reads it. INT16 and INT32 values keep their native width, and every
// other type is held as text. When bSet is false, that parameter number was never bound, and
// BindParameters reports a gap.
struct Parameter {
  bool bSet = false;
  bool bNull = true;
  int32_t nType = 0;
  int32_t nInteger = 0;  // integer values
  int16_t nShort = 0;
  std::string strValue;  // text values
  // The driver reads this at execute time: SQL_NULL_DATA for a null, 0 for an integer, or the byte
  // length of strValue. BindParameters fills it in.
  SQLLEN nIndicator = 0;
};

// One output column. For a text column the driver writes straight into the caller's pBuffer. For
// an integer column it writes into szInteger, and Fetch converts that into pBuffer.
struct BoundColumn {
  int32_t nNumber = 0;
  int32_t nType = 0;
  void* pBuffer = nullptr;
  int32_t nSize = 0;
  // Integers land here as the server's text first and are converted as the other
  // interface converts them, rather than by the driver's own rules.
  char szInteger[32] = {0};
  // SQLFetch writes this: SQL_NULL_DATA when the value is null, otherwise the data length.
  SQLLEN nIndicator = 0;
};

// SQL_SUCCESS_WITH_INFO, such as a truncation warning, counts as success, and its diagnostics are
// not collected.
bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

}  // namespace

// Owns the environment and connection handles. Both are allocated together in CreateConnection and
// released in FreeConnection. bConnected gates CreateStatement and Execute. strLastError is what
// GetErrorText returns, and statements write it through their pConnection.
struct DBMSI_CONNECTION {
  uint32_t dwTag = kConnectionTag;
  SQLHENV hEnv = SQL_NULL_HENV;
  SQLHDBC hDbc = SQL_NULL_HDBC;
  bool bConnected = false;
  std::string strLastError;
};

// bPrepared, bExecuted and bFetched enforce the call order Prepare, then Execute, then FetchFirst,
// then FetchNext. Any other order returns DBMSI_E_SEQUENCE.
struct DBMSI_STATEMENT {
  uint32_t dwTag = kStatementTag;
  DBMSI_CONNECTION* pConnection = nullptr;
  SQLHSTMT hStmt = SQL_NULL_HSTMT;
  bool bPrepared = false;
  bool bExecuted = false;
  bool bFetched = false;
  std::deque<Parameter> dqParams;  // a deque keeps the bound addresses stable
  std::deque<BoundColumn> dqColumns;
};

namespace {

bool ValidConnection(const DBMSI_CONNECTION* c) { return c && c->dwTag == kConnectionTag; }
bool ValidStatement(const DBMSI_STATEMENT* s) { return s && s->dwTag == kStatementTag; }

// Keeps the driver's diagnostics of `handle` as the connection's last error.
void KeepError(DBMSI_CONNECTION* c, SQLSMALLINT handleType, SQLHANDLE handle) {
  c->strLastError.clear();
  // Reads up to five diagnostic records and stops at the first one the driver does not return. It
  // joins them as "STATE: message", so two records give "HY000: first; 01000: second". A message
  // longer than the 512-byte buffer is cut by the driver.
  for (SQLSMALLINT i = 1; i <= 5; ++i) {
    SQLCHAR state[6] = {0};
    SQLCHAR message[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!Succeeded(SQLGetDiagRec(handleType, handle, i, state, &native, message, sizeof message, &length))) break;
    if (!c->strLastError.empty()) c->strLastError += "; ";
    c->strLastError += reinterpret_cast<const char*>(state);
    c->strLastError += ": ";
    c->strLastError += reinterpret_cast<const char*>(message);
  }
}

// An attribute value, in braces when it holds characters that could end it early.
std::string AttributeValue(const std::string& value) {
  // A value is plain when it has no ';', '{' or '}' and no leading or trailing space, because
  // ParseAttributes would trim that space. Otherwise it is braced, with each '}' doubled, so
  // "pa;ss}" becomes "{pa;ss}}}".
  const bool plain = value.find_first_of(";{}") == std::string::npos &&
                     (value.empty() || (value.front() != ' ' && value.back() != ' '));
  if (plain) return value;
  std::string out = "{";
  for (char ch : value) {
    out += ch;
    if (ch == '}') out += '}';
  }
  out += '}';
  return out;
}

std::string Trimmed(const std::string& text) {
  // An all-whitespace or empty text gives "". Otherwise the result runs from the first to the last
  // non-whitespace character.
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool SameKey(const std::string& a, const std::string& b) { return PLAT_StrCaseCmp(a.c_str(), b.c_str()) == 0; }

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Adds or replaces one attribute (keys compare without regard to case).
void SetAttribute(Attributes* list, const std::string& key, const std::string& value) {
  // Replacing in place keeps each key at the position where it first appeared. "DSN=a;dsn=b"
  // therefore yields a single entry, DSN=b.
  for (auto& kv : *list) {
    if (SameKey(kv.first, key)) {
      kv.second = value;
      return;
    }
  }
  list->emplace_back(key, value);
}

// "KEY=value;KEY={va;lue}" into its attributes. False when malformed.
bool ParseAttributes(const std::string& text, Attributes* list) {
  // Separators (';' and spaces) before a key are skipped. The key runs to the next '=' and is
  // trimmed. An unbraced value runs to the next ';' and is not trimmed. A braced value runs to a
  // single '}', with "}}" standing for '}', so "PWD={a;b}}c};X=1" gives PWD "a;b}c" and X "1".
  // Empty text is accepted with no attributes, which the caller rejects.
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ';' || text[i] == ' ') {
      ++i;
      continue;
    }
    const size_t eq = text.find('=', i);
    // A leftover fragment without '=' makes the whole string malformed.
    if (eq == std::string::npos) return false;
    const std::string key = Trimmed(text.substr(i, eq - i));
    if (key.empty()) return false;
    std::string value;
    i = eq + 1;
    if (i < text.size() && text[i] == '{') {
      for (++i;; ++i) {
        // A brace that is never closed makes the string malformed.
        if (i >= text.size()) return false;
        if (text[i] == '}') {
          if (i + 1 < text.size() && text[i + 1] == '}') {
            value += '}';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        value += text[i];
      }
    } else {
      // find returns npos for the last value, and min turns that into the end of the text.
      const size_t end = std::min(text.find(';', i), text.size());
      value = text.substr(i, end - i);
      i = end;
    }
    SetAttribute(list, key, value);
  }
  return true;
}

// The [ODBC] section of a file DSN. The name gains ".dsn" unless it has it, as the driver
// manager's own file DSN handling does.
bool ReadFileDsn(std::string path, Attributes* list, std::string* error) {
  // The suffix check ignores case, so "Main.DSN" is kept as is and "Main" becomes "Main.dsn".
  if (path.size() < 4 || PLAT_StrCaseCmp(path.c_str() + path.size() - 4, ".dsn") != 0) path += ".dsn";
  std::ifstream in(path);
  if (!in) {
    *error = "file DSN cannot be read: " + path;
    return false;
  }
  bool inOdbc = false;
  bool found = false;
  std::string line;
  // Lines are trimmed first. Empty lines and lines starting with ';' or '#' are skipped. A header
  // line is compared whole and without regard to case, so "[odbc]" matches but "[ ODBC ]" does
  // not. Each later [ODBC] header resumes collecting, and keys outside such a section are ignored.
  while (std::getline(in, line)) {
    line = Trimmed(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      inOdbc = SameKey(line, "[ODBC]");
      found = found || inOdbc;
      continue;
    }
    const size_t eq = line.find('=');
    if (!inOdbc || eq == std::string::npos) continue;
    SetAttribute(list, Trimmed(line.substr(0, eq)), Trimmed(line.substr(eq + 1)));
  }
  // found only records that a header matched, so an [ODBC] section with no keys still succeeds.
  if (!found) *error = "file DSN has no [ODBC] section: " + path;
  return found;
}

// The connection string handed to the driver manager. A file DSN is read here and its
// attributes sent with the rest, because the driver manager's own file DSN handling
// mangles values that need braces, such as a password holding ';' or '}'.
// Returns 0, DBMSI_E_CONN_STRING, or DBMSI_E_CONNECT when the file DSN cannot be read.
int32_t BuildConnectionString(const char* connectionString, const char* userName, const char* password,
                              std::string* text, std::string* error) {
  // Attributes are layered in this order: file DSN attributes first, then the given attributes
  // (except FILEDSN, which is dropped), then the UID and PWD arguments. With UID=a in the file,
  // "FILEDSN=x;UID=b" and userName "c", the result is UID=c. An empty userName or password leaves
  // any earlier UID or PWD in place.
  Attributes given;
  if (!ParseAttributes(connectionString, &given) || given.empty()) {
    *error = "connection string not understood";
    return DBMSI_E_CONN_STRING;
  }
  Attributes all;
  for (const auto& kv : given) {
    // Every FILEDSN entry is read in order, and keys from a later file replace those of an earlier
    // one.
    if (SameKey(kv.first, "FILEDSN") && !ReadFileDsn(kv.second, &all, error)) return DBMSI_E_CONNECT;
  }
  for (const auto& kv : given)
    if (!SameKey(kv.first, "FILEDSN")) SetAttribute(&all, kv.first, kv.second);
  if (userName && *userName) SetAttribute(&all, "UID", userName);
  if (password && *password) SetAttribute(&all, "PWD", password);
  text->clear();
  // The output keeps first-appearance order, and each value passes through AttributeValue, so
  // braced values survive the driver manager's parsing.
  for (const auto& kv : all) {
    if (!text->empty()) *text += ';';
    *text += kv.first + "=" + AttributeValue(kv.second);
  }
  return 0;
}

// The ODBC version is set on the environment before the connection handle is allocated, because
// the driver manager refuses a connection handle on an environment with no version set.
int32_t CreateConnection(void* /*environment*/, DBMSI_CONNECTION** connection, int32_t version) {
  if (!connection) return KV_E_INVALID_ARG;
  *connection = nullptr;
  if (version != DBMSI_VERSION) return DBMSI_E_TABLE;
  DBMSI_CONNECTION* c = new (std::nothrow) DBMSI_CONNECTION;
  if (!c) return KV_E_NO_MEMORY;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c->hEnv)) ||
      !Succeeded(SQLSetEnvAttr(c->hEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
      !Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, c->hEnv, &c->hDbc))) {
    // When any step fails, only the environment handle can exist, so freeing it is the whole
    // cleanup.
    if (c->hEnv != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, c->hEnv);
    delete c;
    return DBMSI_E_ENVIRONMENT;
  }
  // The result is not checked, so a driver that refuses the attribute still connects, using its
  // own wait.
  SQLSetConnectAttr(c->hDbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0);
  *connection = c;
  return 0;
}

// bConnected is cleared before SQLDisconnect, so even after a failed disconnect, a second call
// returns DBMSI_E_NOT_CONNECTED.
int32_t Disconnect(DBMSI_CONNECTION* c) {
  if (!ValidConnection(c)) return KV_E_INVALID_HANDLE;
  if (!c->bConnected) return DBMSI_E_NOT_CONNECTED;
  c->bConnected = false;
  if (!Succeeded(SQLDisconnect(c->hDbc))) {
    KeepError(c, SQL_HANDLE_DBC, c->hDbc);
    return DBMSI_E_CONNECT;
  }
  return 0;
}

// A null *connection returns 0. An open connection is disconnected first. The connection handle is
// freed before its parent environment.
int32_t FreeConnection(DBMSI_CONNECTION** connection) {
  if (!connection) return KV_E_INVALID_ARG;
  DBMSI_CONNECTION* c = *connection;
  if (!c) return 0;
  if (!ValidConnection(c)) return KV_E_INVALID_HANDLE;
  if (c->bConnected) Disconnect(c);
  SQLFreeHandle(SQL_HANDLE_DBC, c->hDbc);
  SQLFreeHandle(SQL_HANDLE_ENV, c->hEnv);
  c->dwTag = 0;
  delete c;
  *connection = nullptr;
  return 0;
}

int32_t Connect(DBMSI_CONNECTION* c, const char* connectionString, const char* userName, const char* password,
                uint32_t /*flags*/) {
  if (!ValidConnection(c)) return KV_E_INVALID_HANDLE;
  if (!connectionString) return KV_E_INVALID_ARG;
  // A second Connect on the same handle is refused until Disconnect has been called.
  if (c->bConnected) return DBMSI_E_BUSY;
  try {
    std::string text;
    std::string error;
    const int32_t built = BuildConnectionString(connectionString, userName, password, &text, &error);
    if (built != 0) {
      c->strLastError = error;
      return built;
    }
    // Receives the driver's completed connection string, which is not used further. A longer
    // string is cut to the 1024-byte buffer.
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    // SQLDriverConnect takes the length as SQLSMALLINT, and SQL_DRIVER_NOPROMPT makes a missing
    // attribute fail instead of opening a dialog.
    const SQLRETURN rc = SQLDriverConnect(c->hDbc, nullptr, reinterpret_cast<SQLCHAR*>(&text[0]),
                                          static_cast<SQLSMALLINT>(text.size()), out, sizeof out, &outLength,
                                          SQL_DRIVER_NOPROMPT);
    // The completed string holds the password: wipe both copies.
    memset(out, 0, sizeof out);
    std::fill(text.begin(), text.end(), '\0');
    if (!Succeeded(rc)) {
      KeepError(c, SQL_HANDLE_DBC, c->hDbc);
      return DBMSI_E_CONNECT;
    }
    // The error text from any earlier failed attempt is cleared only after a successful connect.
    c->bConnected = true;
    c->strLastError.clear();
    return 0;
  } catch (const std::bad_alloc&) {
    return KV_E_NO_MEMORY;
  }
}

// A statement needs a live connection. An allocation failure is recorded on the connection,
// because there is no statement handle yet.
int32_t CreateStatement(DBMSI_CONNECTION* c, DBMSI_STATEMENT** statement) {
  if (!statement) return KV_E_INVALID_ARG;
  *statement = nullptr;
  if (!ValidConnection(c)) return KV_E_INVALID_HANDLE;
  if (!c->bConnected) return DBMSI_E_NOT_CONNECTED;
  DBMSI_STATEMENT* s = new (std::nothrow) DBMSI_STATEMENT;
  if (!s) return KV_E_NO_MEMORY;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, c->hDbc, &s->hStmt))) {
    KeepError(c, SQL_HANDLE_DBC, c->hDbc);
    delete s;
    return DBMSI_E_ENVIRONMENT;
  }
  s->pConnection = c;
  *statement = s;
  return 0;
}

// Back to a statement without cursor, bindings or parameters.
void ResetStatement(DBMSI_STATEMENT* s) {
  // The cursor, the column bindings and the parameter bindings are dropped in the driver before
  // the deques are cleared, because the driver holds pointers into them.
  SQLFreeStmt(s->hStmt, SQL_CLOSE);
  SQLFreeStmt(s->hStmt, SQL_UNBIND);
  SQLFreeStmt(s->hStmt, SQL_RESET_PARAMS);
  s->dqParams.clear();
  s->dqColumns.clear();
  s->bPrepared = s->bExecuted = s->bFetched = false;
}

// Prepare drops all earlier parameters and column bindings, so the caller binds again after each
// Prepare. A negative length means NUL-terminated. Otherwise the text stops at the first NUL
// within length, so length 10 on "abc" sends 3 bytes.
int32_t Prepare(DBMSI_STATEMENT* s, const char* text, int32_t length) {
  if (!ValidStatement(s)) return KV_E_INVALID_HANDLE;
  if (!text) return KV_E_INVALID_ARG;
  ResetStatement(s);
  const SQLINTEGER n = length < 0 ? SQL_NTS : static_cast<SQLINTEGER>(strnlen(text, static_cast<size_t>(length)));
  if (!Succeeded(SQLPrepare(s->hStmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)), n))) {
    KeepError(s->pConnection, SQL_HANDLE_STMT, s->hStmt);
    return DBMSI_E_PREPARE;
  }
  s->bPrepared = true;
  return 0;
}

int32_t Placeholder(int32_t number, char* buffer, int32_t size) {
  // ODBC placeholders are positional, so every number yields "?", and number only has to be at
  // least 1.
  if (!buffer || number < 1 || size < DBMSI_PLACEHOLDER_SIZE) return KV_E_INVALID_ARG;
  snprintf(buffer, static_cast<size_t>(size), "?");
  return 0;
}

// The value is copied at once, so the caller's buffer may change after the call. Binding number 3
// first grows the deque to three entries, with numbers 1 and 2 unset, and Execute then fails with
// DBMSI_E_BIND until those are bound. A null value binds SQL NULL, and binding a number again
// replaces it.
int32_t BindParameter(DBMSI_STATEMENT* s, int32_t number, int32_t type, const void* value, int32_t size) {
  if (!ValidStatement(s)) return KV_E_INVALID_HANDLE;
  if (number < 1 || number > 1000 || size < 0) return KV_E_INVALID_ARG;
  if (!DBMSI_KnownType(type, size)) return DBMSI_E_TYPE;
  try {
    // Growing a deque at its end keeps references to existing elements valid, so earlier parameter
    // addresses stay put.
    if (s->dqParams.size() < static_cast<size_t>(number)) s->dqParams.resize(static_cast<size_t>(number));
    Parameter& p = s->dqParams[static_cast<size_t>(number) - 1];
    p = Parameter{};
    p.bSet = true;
    p.bNull = value == nullptr;
    p.nType = type;
    if (value) {
      // Integers are copied raw in native byte order. DBMSI_KnownType has already accepted the
      // type, and the header says DBMSI_ValueToText fails only for an unknown type.
      if (type == DBMSI_TYPE_INT16) memcpy(&p.nShort, value, sizeof p.nShort);
      else if (type == DBMSI_TYPE_INT32) memcpy(&p.nInteger, value, sizeof p.nInteger);
      else DBMSI_ValueToText(type, value, size, &p.strValue);
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return KV_E_NO_MEMORY;
  }
}

// Hands the kept parameter copies to the driver; they stay put until the next Prepare.
int32_t BindParameters(DBMSI_STATEMENT* s) {
  // Every parameter is bound again on each Execute, numbered from 1 in deque order, pointing at
  // the copies held in the deque.
  SQLUSMALLINT number = 0;
  for (Parameter& p : s->dqParams) {
    ++number;
    if (!p.bSet) return DBMSI_E_BIND;  // a gap in the parameter numbers
    SQLRETURN rc;
    if (p.nType == DBMSI_TYPE_INT16) {
      p.nIndicator = p.bNull ? SQL_NULL_DATA : 0;
      rc = SQLBindParameter(s->hStmt, number, SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT, 0, 0, &p.nShort, 0,
                            &p.nIndicator);
    } else if (p.nType == DBMSI_TYPE_INT32) {
      p.nIndicator = p.bNull ? SQL_NULL_DATA : 0;
      rc = SQLBindParameter(s->hStmt, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &p.nInteger, 0,
                            &p.nIndicator);
    } else {
      p.nIndicator = p.bNull ? SQL_NULL_DATA : static_cast<SQLLEN>(p.strValue.size());
      // The column size is kept at least 1, so an empty text is bound with size 1 and indicator 0.
      // &strValue[0] is valid even for an empty string.
      const SQLULEN columnSize = p.strValue.empty() ? 1 : p.strValue.size();
      rc = SQLBindParameter(s->hStmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, columnSize, 0,
                            &p.strValue[0], static_cast<SQLLEN>(p.strValue.size()), &p.nIndicator);
    }
    if (!Succeeded(rc)) {
      KeepError(s->pConnection, SQL_HANDLE_STMT, s->hStmt);
      return DBMSI_E_BIND;
    }
  }
  return 0;
}

// Any open cursor is closed first, so the same prepared statement can be executed again. The flags
// are cleared before binding, so a failed Execute also blocks fetches.
int32_t Execute(DBMSI_STATEMENT* s) {
  if (!ValidStatement(s)) return KV_E_INVALID_HANDLE;
  if (!s->pConnection->bConnected) return DBMSI_E_NOT_CONNECTED;
  if (!s->bPrepared) return DBMSI_E_SEQUENCE;
  SQLFreeStmt(s->hStmt, SQL_CLOSE);
  s->bExecuted = s->bFetched = false;
  const int32_t bound = BindParameters(s);
  if (bound != 0) return bound;
  const SQLRETURN rc = SQLExecute(s->hStmt);
  // SQL_NO_DATA comes back for an UPDATE or DELETE that touched no rows, and it counts as success.
  if (!Succeeded(rc) && rc != SQL_NO_DATA) {
    KeepError(s->pConnection, SQL_HANDLE_STMT, s->hStmt);
    return DBMSI_E_EXECUTE;
  }
  s->bExecuted = true;
  return 0;
}

int32_t FreeStatement(DBMSI_STATEMENT** statement) {
  if (!statement) return KV_E_INVALID_ARG;
  DBMSI_STATEMENT* s = *statement;
  if (!s) return 0;
  if (!ValidStatement(s)) return KV_E_INVALID_HANDLE;
  // Freeing the statement handle releases the driver's bindings along with it. The connection is
  // not touched.
  SQLFreeHandle(SQL_HANDLE_STMT, s->hStmt);
  s->dwTag = 0;
  delete s;
  *statement = nullptr;
  return 0;
}

// Binding the same number again replaces the earlier buffer. Integer columns are bound as text
// into szInteger. Text columns are bound as SQL_C_CHAR straight to the caller's buffer, where the
// driver writes at most size - 1 characters plus a NUL.
int32_t BindColumn(DBMSI_STATEMENT* s, int32_t number, int32_t type, void* buffer, int32_t size) {
  if (!ValidStatement(s)) return KV_E_INVALID_HANDLE;
  if (number < 1 || number > 1000 || !buffer || size < 1) return KV_E_INVALID_ARG;
  if (!DBMSI_KnownType(type, size)) return DBMSI_E_TYPE;
  try {
    BoundColumn* col = nullptr;
    for (BoundColumn& c : s->dqColumns)
      if (c.nNumber == number) col = &c;
    const bool added = col == nullptr;
    if (added) {
      s->dqColumns.emplace_back();
      col = &s->dqColumns.back();
    }
    *col = BoundColumn{number, type, buffer, size, {0}, 0};
    SQLRETURN rc;
    if (type == DBMSI_TYPE_INT16 || type == DBMSI_TYPE_INT32)
      rc = SQLBindCol(s->hStmt, static_cast<SQLUSMALLINT>(number), SQL_C_CHAR, col->szInteger,
                      sizeof col->szInteger, &col->nIndicator);
    else
      rc = SQLBindCol(s->hStmt, static_cast<SQLUSMALLINT>(number), SQL_C_CHAR, buffer, size, &col->nIndicator);
    if (!Succeeded(rc)) {
      KeepError(s->pConnection, SQL_HANDLE_STMT, s->hStmt);
      // A newly added entry is removed again, so a failed binding leaves no column behind for
      // Fetch to process.
      if (added) s->dqColumns.pop_back();
      return DBMSI_E_BIND;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return KV_E_NO_MEMORY;
  }
}

int32_t Fetch(DBMSI_STATEMENT* s) {
  const SQLRETURN rc = SQLFetch(s->hStmt);
  if (rc == SQL_NO_DATA) return DBMSI_NO_MORE_ROWS;
  if (!Succeeded(rc)) {  // a cut text is only a warning
    KeepError(s->pConnection, SQL_HANDLE_STMT, s->hStmt);
    return DBMSI_E_FETCH;
  }
  // Columns are processed in binding order. The first integer that DBMSI_StoreText rejects, such
  // as "70000" for INT16, returns DBMSI_E_FETCH, and later columns of that row are left as the
  // driver wrote them.
  for (BoundColumn& col : s->dqColumns) {
    if (col.nIndicator == SQL_NULL_DATA) {
      // A null value zero-fills the whole bound buffer, for integers as well as texts.
      memset(col.pBuffer, 0, static_cast<size_t>(col.nSize));
    } else if (col.nType == DBMSI_TYPE_INT16 || col.nType == DBMSI_TYPE_INT32) {
      if (!DBMSI_StoreText(col.nType, col.szInteger, col.pBuffer, col.nSize)) return DBMSI_E_FETCH;
    } else {
      // Zero the bytes after the text, as the other interface does.
      char* text = static_cast<char*>(col.pBuffer);
      // The text is capped at nSize - 1. With nSize 8 and "abc", n is 3, and bytes 3 through 7 are
      // zeroed.
      const size_t n = strnlen(text, static_cast<size_t>(col.nSize) - 1);
      memset(text + n, 0, static_cast<size_t>(col.nSize) - n);
    }
  }
  return 0;
}

int32_t FetchFirst(DBMSI_STATEMENT* s) {
  if (!ValidStatement(s)) return KV_E_INVALID_HANDLE;
  if (!s->bExecuted || s->bFetched) return DBMSI_E_SEQUENCE;
  // bFetched is set before fetching, so a second FetchFirst is refused even when the first one
  // found no rows. Only a new Execute restarts the cursor.
  s->bFetched = true;
  return Fetch(s);
}

int32_t FetchNext(DBMSI_STATEMENT* s) {
  if (!ValidStatement(s)) return KV_E_INVALID_HANDLE;
  // FetchFirst must come first, and FetchNext then calls SQLFetch again each time, even after
  // DBMSI_NO_MORE_ROWS.
  if (!s->bExecuted || !s->bFetched) return DBMSI_E_SEQUENCE;
  return Fetch(s);
}

int32_t GetErrorText(DBMSI_CONNECTION* c, char* buffer, int32_t size) {
  if (!ValidConnection(c)) return KV_E_INVALID_HANDLE;
  if (!buffer || size < 1) return KV_E_INVALID_ARG;
  // The text is cut to size - 1 bytes and always terminated.
  snprintf(buffer, static_cast<size_t>(size), "%s", c->strLastError.c_str());
  return 0;
}

}  // namespace

// The caller sets dwSize before calling. On a size or version mismatch, DBMSI_E_TABLE is returned
// and no entry of the table is written.
DBMSI_EXPORT int32_t GetDBMSInterface_ODBC(DBMSI* table, int32_t version, uint32_t /*flags*/) {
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
