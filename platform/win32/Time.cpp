// Implements platform/Time.h for Win32.
#include "platform/Time.h"

#include "platform/win32/Win32Util.h"

namespace {
// FILETIME counts 100 ns from 1601-01-01; Unix time seconds from 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600LL;

// Turns Unix seconds into a broken-down UTC date: shift to the 1601 epoch, then scale to 100 ns
// ticks, so 0 becomes 116444736000000000 ticks, which is 1970-01-01 00:00.
SYSTEMTIME SystemTimeOf(int64_t utcSeconds) {
  const uint64_t ticks = static_cast<uint64_t>(utcSeconds + kEpochDifference) * 10000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME st{};
  FileTimeToSystemTime(&ft, &st);
  return st;
}

int64_t SecondsOf(const SYSTEMTIME& st) {
  FILETIME ft;
  // A date Windows cannot convert yields 0.
  if (!SystemTimeToFileTime(&st, &ft)) return 0;
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000000ULL) - kEpochDifference;
}
}  // namespace

int64_t PLAT_UtcSeconds() { return static_cast<int64_t>(time(nullptr)); }

int64_t PLAT_LocalOffsetSeconds(int64_t utcSeconds) {
  // A moment before 1601 has no FILETIME, so no offset is reported.
  if (utcSeconds + kEpochDifference < 0) return 0;
  const SYSTEMTIME utc = SystemTimeOf(utcSeconds);
  SYSTEMTIME local;
  // The time zone's rules for that moment's year, daylight time included.
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return 0;
  // Local wall time read back as if it were UTC, minus the real UTC: one hour ahead gives 3600.
  return SecondsOf(local) - utcSeconds;
}

int32_t PLAT_UtcFields(int64_t utcSeconds, struct tm* fields) {
  const time_t t = static_cast<time_t>(utcSeconds);
  // gmtime_s returns zero on success; any error becomes -1.
  return gmtime_s(fields, &t) == 0 ? 0 : -1;
}
