// Wall-clock time.
#pragma once
#include <cstdint>

// Seconds since 1970-01-01 00:00:00 UTC.
int64_t PLAT_UtcSeconds();
// How far local wall-clock time is ahead of UTC at `utcSeconds`, daylight time included.
int64_t PLAT_LocalOffsetSeconds(int64_t utcSeconds);
