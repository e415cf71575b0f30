/*
 * Wraps one libpq connection whose lifetime is owned by CPgSession. Connect builds keyword/value
 * arrays through ConnectParams and sends server notices to the log. Exec, QueryValue and
 * QueryColumn all go through Run, which binds the parameters as text, and through Succeeded, with
 * failures logged. CopyIn starts a COPY, streams a byte range of a file in chunks, and always ends
 * the COPY and drains its results so the connection can take the next statement.
 */
#include "src/dbmanagers/PgSession.h"

#include <libpq-fe.h>

#include <fstream>
#include <memory>

#include "support/LogTrace.h"
#include "support/ResultCodes.h"

namespace HLVN::KV9020::KVADMIN {

namespace {

// Each PQputCopyData call sends at most this many bytes, and the interruption callback is checked
// between chunks.
constexpr size_t kCopyChunk = 256 * 1024;
// libpq takes every connection parameter as a string, so the timeout is kept as text.
constexpr const char* kConnectTimeoutSeconds = "10";

// Lets Result free each PGresult through PQclear when it goes out of scope.
struct ResultClear {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultClear>;

// Messages end with a line feed; a log record is one line.
std::string OneLine(const char* text) {
  // A null message becomes an empty string.
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

struct ConnectParams {
  std::string port;
  std::vector<const char*> keys, values;
  // The pointers in keys and values refer to db's strings and to the port member, so both must
  // outlive the arrays handed to libpq.
  explicit ConnectParams(const CDBInfo& db) : port(std::to_string(db.m_nPort)) {
    // Every value goes in as a single keyword: a database name holding "=" stays a name.
    Add("host", db.m_strHost.c_str());
    Add("port", port.c_str());
    Add("dbname", db.m_strDBName.c_str());
    Add("user", db.m_strUserName.c_str());
    Add("password", db.m_strPassword.c_str());
    Add("connect_timeout", kConnectTimeoutSeconds);
    Add("application_name", "AdminUtility");
    // PQconnectdbParams reads the arrays up to a null key, so each array ends with one.
    keys.push_back(nullptr);
    values.push_back(nullptr);
  }
  void Add(const char* k, const char* v) {
    keys.push_back(k);
    values.push_back(v);
  }
};

}  // namespace

CPgSession::~CPgSession() { Close(); }

int32_t CPgSession::Connect(const CDBInfo& dbInfo) {
  // Any earlier connection is finished first, so calling Connect twice does not leak.
  Close();
  ConnectParams params(dbInfo);
  m_pConn = PQconnectdbParams(params.keys.data(), params.values.data(), 0);
  if (!m_pConn || PQstatus(m_pConn) != CONNECTION_OK) {
    // A null connection means libpq could not allocate one, so there is no error message to read.
    KV_LOG_FAIL("Connect to the database fail: %s", OneLine(m_pConn ? PQerrorMessage(m_pConn) : "no memory").c_str());
    // A failed connection object still has to be finished, which Close does.
    Close();
    return KV_E_FAIL;
  }
  // The server's notices (a shutdown's FATAL among them) go to the log, not into the
  // console's step lines.
  PQsetNoticeProcessor(
      m_pConn, [](void*, const char* message) { KV_LOG_FAIL("Database notice: %s", OneLine(message).c_str()); },
      nullptr);
  return KV_OK;
}

void CPgSession::Close() {
  // Close is safe to call repeatedly because the pointer is reset to null.
  if (m_pConn) PQfinish(m_pConn);
  m_pConn = nullptr;
}

bool CPgSession::Connected() const { return m_pConn && PQstatus(m_pConn) == CONNECTION_OK; }

namespace {

Result Run(pg_conn* conn, const std::string& sql, const std::vector<std::string>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const std::string& p : params) values.push_back(p.c_str());
  // Null types, lengths and formats make every parameter text, and the final 0 asks for text
  // results. The pointers in values stay valid while params lives.
  return Result(PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                             values.empty() ? nullptr : values.data(), nullptr, nullptr, 0));
}

bool Succeeded(const Result& r) {
  // A null result, such as one from an out-of-memory failure, counts as a fatal error.
  const ExecStatusType s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

}  // namespace

int32_t CPgSession::Exec(const std::string& sql, const std::vector<std::string>& params) {
  if (!m_pConn) return KV_E_FAIL;
  Result r = Run(m_pConn, sql, params);
  if (!Succeeded(r)) {
    KV_LOG_FAIL("SQL fail: %s: %s", sql.substr(0, 200).c_str(), OneLine(PQerrorMessage(m_pConn)).c_str());
    return KV_E_FAIL;
  }
  return KV_OK;
}

int32_t CPgSession::QueryColumn(const std::string& sql, const std::vector<std::string>& params,
                                std::vector<std::string>* values) {
  if (!m_pConn) return KV_E_FAIL;
  Result r = Run(m_pConn, sql, params);
  if (!Succeeded(r)) {
    KV_LOG_FAIL("SQL fail: %s: %s", sql.substr(0, 200).c_str(), OneLine(PQerrorMessage(m_pConn)).c_str());
    return KV_E_FAIL;
  }
  // *values is cleared only on success; after a failure it keeps its earlier contents.
  values->clear();
  // Only column 0 is read. libpq returns "" for NULL, so a NULL cell becomes an empty string.
  for (int i = 0; i < PQntuples(r.get()); ++i) values->push_back(PQgetvalue(r.get(), i, 0));
  return KV_OK;
}

int32_t CPgSession::QueryValue(const std::string& sql, const std::vector<std::string>& params, std::string* value,
                               bool* isNull) {
  if (!m_pConn) return KV_E_FAIL;
  Result r = Run(m_pConn, sql, params);
  if (!Succeeded(r)) {
    KV_LOG_FAIL("SQL fail: %s: %s", sql.substr(0, 200).c_str(), OneLine(PQerrorMessage(m_pConn)).c_str());
    return KV_E_FAIL;
  }
  // Example: zero rows gives value "" and isNull true, as does a single NULL cell.
  const bool none = PQntuples(r.get()) == 0 || PQgetisnull(r.get(), 0, 0);
  *value = none ? std::string() : PQgetvalue(r.get(), 0, 0);
  if (isNull) *isNull = none;
  return KV_OK;
}

int32_t CPgSession::CopyIn(const std::string& copyStatement, const std::string& path, uint64_t begin, uint64_t end,
                           const std::function<bool()>& interrupted) {
  if (!m_pConn) return KV_E_FAIL;
  std::ifstream file(path, std::ios::binary);
  // The file is opened and positioned before COPY starts, so a bad path never leaves the server
  // waiting for copy data.
  if (!file || !file.seekg(static_cast<std::streamoff>(begin))) {
    KV_LOG_FAIL("Open file fail: %s", path.c_str());
    return KV_E_FAIL;
  }
  {
    Result r(PQexec(m_pConn, copyStatement.c_str()));
    // The statement must put the connection into COPY IN state; anything else fails before any
    // data is sent.
    if (!r || PQresultStatus(r.get()) != PGRES_COPY_IN) {
      KV_LOG_FAIL("SQL fail: %s: %s", copyStatement.substr(0, 200).c_str(), OneLine(PQerrorMessage(m_pConn)).c_str());
      return KV_E_FAIL;
    }
  }
  std::vector<char> buffer(kCopyChunk);
  uint64_t left = end - begin;
  int32_t rc = KV_OK;
  const char* abandon = nullptr;
  while (left > 0) {
    if (interrupted && interrupted()) {
      rc = KV_E_INTERRUPTED;
      abandon = "interrupted";
      break;
    }
    const size_t want = left < buffer.size() ? static_cast<size_t>(left) : buffer.size();
    // A short read counts as zero bytes, so a file shorter than end is reported as a read failure.
    const size_t got = file.read(buffer.data(), static_cast<std::streamsize>(want)) ? want : 0;
    if (got != want) {
      KV_LOG_FAIL("Read file fail: %s", path.c_str());
      rc = KV_E_FAIL;
      abandon = "the rows cannot be read";
      break;
    }
    if (PQputCopyData(m_pConn, buffer.data(), static_cast<int>(got)) != 1) {
      rc = KV_E_FAIL;
      break;
    }
    left -= got;
  }
  // Ending with an error message makes the server discard everything this COPY sent.
  if (PQputCopyEnd(m_pConn, abandon) != 1 && rc == KV_OK) rc = KV_E_FAIL;
  Result r(PQgetResult(m_pConn));
  const bool ok = r && PQresultStatus(r.get()) == PGRES_COMMAND_OK;
  while (PGresult* more = PQgetResult(m_pConn)) PQclear(more);
  if (!ok && rc == KV_OK) rc = KV_E_FAIL;
  // Interruption is returned without logging the COPY failure.
  if (rc == KV_E_FAIL)
    KV_LOG_FAIL("COPY fail: %s: %s", copyStatement.substr(0, 200).c_str(), OneLine(PQerrorMessage(m_pConn)).c_str());
  return rc;
}

bool KV_PgServerReachable(const CDBInfo& dbInfo) {
  ConnectParams params(dbInfo);
  // PQpingParams reports whether the server accepts connections without requiring the login to
  // succeed.
  return PQpingParams(params.keys.data(), params.values.data(), 0) == PQPING_OK;
}

}  // namespace HLVN::KV9020::KVADMIN
