// One station database server for the whole program (tests/common/StationDb: the station
// tables with sample rows of this station and a neighbouring one), plus an account whose
// password is made of connection-string characters.
#pragma once
#include <string>

#include "tests/common/StationDb.h"

namespace kvtest {

// An account whose password holds every character that could end a connection-string value.
inline constexpr const char* kSpecialUser = "kvspecial";
inline constexpr const char* kSpecialPassword = "p;w}d={x} ' \"q\\";

// The running server (set up once by the program's environment).
StationDb& Station();

// Writes an ODBC file DSN for `database` on the test server (no account in it) to `path`.
void WriteFileDsn(const std::string& path, const std::string& database);

}  // namespace kvtest
