// Filling a station database with log-like rows for the benchmarks that dump it.
#pragma once
#include <cstdint>
#include <string>

#include "tests/common/StationDb.h"

namespace kvbench {

uint64_t ToU64(const std::string& text);
// Bytes of row data (heap and out-of-line values, no indexes) in the station's tables.
uint64_t TableBytes(const kvtest::StationDb& db);
// Fills the station's tables with log-like rows up to `target` bytes, then freezes and
// analyses them. False with *error when a statement fails.
bool FillStation(const kvtest::StationDb& db, uint64_t target, std::string* error);

}  // namespace kvbench
