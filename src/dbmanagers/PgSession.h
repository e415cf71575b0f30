// One connection to the station's PostgreSQL server, for the restore that must happen in a
// single transaction: statements are the program's own, row data is streamed through COPY.
// The password goes to the library, never to a command line or a file.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "src/dbmanagers/DBInfo.h"

struct pg_conn;

namespace HLVN::KV9020::KVADMIN {

class CPgSession {
 public:
  CPgSession() = default;
  ~CPgSession();
  CPgSession(const CPgSession&) = delete;
  CPgSession& operator=(const CPgSession&) = delete;

  // Connects to the record's host, port, database and login. Returns 0 or -1 (logged,
  // with the server's reason).
  [[nodiscard]] int32_t Connect(const CDBInfo& dbInfo);
  void Close();
  bool Connected() const;

  // Runs one statement (no rows expected, or rows ignored); `params` are bound as text
  // ($1, $2, ...). Returns 0 or -1 (logged with the server's message).
  [[nodiscard]] int32_t Exec(const std::string& sql, const std::vector<std::string>& params = {});
  // The first column of the first row (empty for NULL or no row). Returns 0 or -1.
  [[nodiscard]] int32_t QueryValue(const std::string& sql, const std::vector<std::string>& params,
                                   std::string* value, bool* isNull = nullptr);
  // Every row's first column.
  [[nodiscard]] int32_t QueryColumn(const std::string& sql, const std::vector<std::string>& params,
                                    std::vector<std::string>* values);
  // Runs `copyStatement` (COPY ... FROM STDIN) and sends bytes [begin, end) of `path` as its
  // data. `interrupted` is asked between blocks; when it returns true the COPY is
  // abandoned. Returns 0, -1, or 0x805B011E when interrupted.
  [[nodiscard]] int32_t CopyIn(const std::string& copyStatement, const std::string& path, uint64_t begin,
                               uint64_t end, const std::function<bool()>& interrupted);

 private:
  pg_conn* m_pConn = nullptr;
};

// Whether the server answers at all (accepting connections), without logging in.
bool KV_PgServerReachable(const CDBInfo& dbInfo);

}  // namespace HLVN::KV9020::KVADMIN
