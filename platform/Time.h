// Wall-clock time.
#pragma once
#include <cstdint>
#include <ctime>

// Seconds since 1970-01-01 00:00:00 UTC.
int64_t PLAT_UtcSeconds();
// How far local wall-clock time is ahead of UTC at `utcSeconds`, daylight time included.
int64_t PLAT_LocalOffsetSeconds(int64_t utcSeconds);
// The calendar fields of `utcSeconds` in UTC (tm_year from 1900, tm_mon from 0). Returns 0,
// or -1 when the time cannot be represented.
[[nodiscard]] int32_t PLAT_UtcFields(int64_t utcSeconds, struct tm* fields);
